#!/usr/bin/env bash
# Installs what the build and the tests need, where it is missing, and tells
# the other scripts where the interpreters are. Source it: `. scripts/setup.sh`.
set -euo pipefail

# A CPython with its headers for the build (any from 3.9 on; pyenv's are
# preferred where present), and the tools and libraries of the tests.
packages=(cmake g++ make python3 python3-dev libgtest-dev libgmock-dev libbenchmark-dev
          valgrind binutils util-linux python3-pytest python3-hypothesis
          python3-exceptiongroup python3-tomli)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
# as_root <command...>: runs it as root, through sudo when not root already.
as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  as_root apt-get update -qq
  as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}" > /dev/null
fi

PYENV_ROOT="${PYENV_ROOT:-$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")}"

# pyenv_python <minor version, like 3.13>: the newest pyenv interpreter of
# that version, or nothing.
pyenv_python() {
  local found
  found=("$PYENV_ROOT"/versions/"$1".*/bin/python"$1")
  [ -x "${found[0]}" ] || return 0
  printf '%s\n' "${found[@]}" | sort -V | tail -n 1
}
PYTHON39="$(pyenv_python 3.9)"
PYTHON312="$(pyenv_python 3.12)"
PYTHON313="$(pyenv_python 3.13)"

# require_pythons <name>...: stops with the list of the named interpreters
# (PYTHON39, PYTHON312, PYTHON313) that are missing.
require_pythons() {
  local name digits lacking_list lacking=()
  for name in "$@"; do
    digits="${name#PYTHON}"
    [ -n "${!name}" ] || lacking+=("CPython ${digits:0:1}.${digits:1}")
  done
  if [ ${#lacking[@]} -gt 0 ]; then
    printf -v lacking_list '%s, ' "${lacking[@]}"
    echo "missing interpreters: ${lacking_list%, } (looked in $PYENV_ROOT/versions)" >&2
    exit 1
  fi
}

# pyenv's interpreters find Debian's pytest and hypothesis here.
DEBIAN_PACKAGES=/usr/lib/python3/dist-packages
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export PYENV_ROOT PYTHON39 PYTHON312 PYTHON313 DEBIAN_PACKAGES ROOT

# configure <build dir> [cmake options...]: with pyenv's CPython 3.9 where
# present (a -DPython_EXECUTABLE option may name another), else with what
# CMake finds.
configure() {
  local dir="$1"
  shift
  local options=() option python="" cached="" fresh=()
  [ -n "$PYTHON39" ] && options=(-DPython_EXECUTABLE="$PYTHON39")
  options+=("$@")
  for option in "${options[@]}"; do
    case "$option" in -DPython_EXECUTABLE=*) python="${option#*=}" ;; esac
  done
  # A build folder keeps the interpreter it was configured with: another
  # interpreter needs a fresh configure.
  if [ -f "$dir/CMakeCache.txt" ]; then
    cached="$(sed -n 's/^PYZEL_PYTHON:INTERNAL=//p' "$dir/CMakeCache.txt")"
  fi
  # A folder configured before it recorded its interpreter needs one too.
  if [ -f "$dir/CMakeCache.txt" ] && { [ -z "$cached" ] || { [ -n "$python" ] && [ "$python" != "$cached" ]; }; }; then
    fresh=(--fresh)
  fi
  cmake "${fresh[@]}" -S "$ROOT" -B "$dir" "${options[@]}" > /dev/null
}

# configure_and_build <build dir> [cmake options...]: configures, then builds
# every target; CMAKE_BUILD_PARALLEL_LEVEL, if set, bounds the jobs.
configure_and_build() {
  configure "$@"
  cmake --build "$1" -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
}
