#!/usr/bin/env bash
# Installs what the build and the tests need, where it is missing, and tells
# the other scripts where the interpreters are. Source it: `. scripts/setup.sh`.
set -euo pipefail

packages=(cmake g++ make libgtest-dev libgmock-dev libbenchmark-dev valgrind binutils
          util-linux python3-pytest python3-hypothesis python3-exceptiongroup python3-tomli)
missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
  "${sudo_cmd[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get install -y -qq "${missing[@]}" > /dev/null
fi

PYENV_ROOT="${PYENV_ROOT:-$(pyenv root 2>/dev/null || echo "$HOME/.pyenv")}"
PYTHON39="$PYENV_ROOT/versions/3.9.18/bin/python3.9"
PYTHON313="$(ls -d "$PYENV_ROOT"/versions/3.13*/bin/python3.13 2>/dev/null | sort -V | tail -n 1)"
for python in "$PYTHON39" "$PYTHON313"; do
  [ -x "$python" ] || { echo "missing interpreter: ${python:-CPython 3.13} (pyenv)" >&2; exit 1; }
done
# pyenv's interpreters find Debian's pytest and hypothesis here.
DEBIAN_PACKAGES=/usr/lib/python3/dist-packages
ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
export PYENV_ROOT PYTHON39 PYTHON313 DEBIAN_PACKAGES ROOT

# configure_and_build <build dir> [cmake options...]
configure_and_build() {
  local dir="$1"
  shift
  cmake -S "$ROOT" -B "$dir" -DPYZEL_PYTHON39="$PYENV_ROOT/versions/3.9.18" "$@" > /dev/null
  cmake --build "$dir" -j "$(nproc)"
}
