#!/usr/bin/env bash
# The install check, as a new user meets it. Each interpreter imports the
# module from where `cmake --install` put it, from a folder outside the tree,
# and uses it:
# - A build of the module alone for a fresh virtual environment A (CPython
#   3.12) installs into A, then under a --prefix.
# - The same folder asked for another environment B (CPython 3.13) without
#   --fresh is refused with a message that leads with --fresh, and is left as
#   it was: the next build and install are A's, and B gets nothing.
# - A build for Debian's system python installs where that interpreter reads
#   locally installed modules (/usr/local/lib/python3.X/dist-packages), not
#   into the package manager's folder, then under a --prefix. What it installs
#   into the system is removed at the end.
set -euo pipefail
. "$(dirname "$0")/setup.sh"
require_pythons PYTHON312 PYTHON313

build="$ROOT/build-install"
venv_a="$build/venv-a"
venv_b="$build/venv-b"
system_build="$ROOT/build-install-system"
system_python=/usr/bin/python3
outside="$(mktemp -d)"
system_install=""  # what the system install made: the module, or the folder it made for it
cleanup() {
  if [ -n "$system_install" ]; then
    as_root rm -rf "$system_install"
    if [ -e "$outside/kept.so" ]; then as_root mv "$outside/kept.so" "$installed"; fi
  fi
  rm -rf "$outside"
}
trap cleanup EXIT

fail() {
  echo "test_install: $*" >&2
  exit 1
}

build_module() {  # build_module <build dir>
  cmake --build "$1" --target _pyzel -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"
}

imports() {  # imports <python> [prefix]: the installed module imports and works
  (cd "$outside" && "$1" -I - "${@:2}" < "$ROOT/tests/install/installed.py")
}

platlib() {  # platlib <python>: where that interpreter's own installs go
  "$1" -I -c 'import sysconfig; print(sysconfig.get_path("platlib"))'
}

echo "-- a virtual environment: install, then under a --prefix"
"$PYTHON312" -m venv --clear --without-pip "$venv_a"
"$PYTHON313" -m venv --clear --without-pip "$venv_b"
configure "$build" -DPython_EXECUTABLE="$venv_a/bin/python" -DPYZEL_TESTS=OFF -DPYZEL_BENCHMARKS=OFF
build_module "$build"
cmake --install "$build"
imports "$venv_a/bin/python"
cmake --install "$build" --prefix "$outside/prefix"
imports "$venv_a/bin/python" "$outside/prefix"

echo "-- the same folder asked for another environment without --fresh"
for hint in -DPython_EXECUTABLE="$venv_b/bin/python" -DPython_ROOT_DIR="$venv_b"; do
  if cmake -S "$ROOT" -B "$build" "$hint" > "$outside/refused" 2>&1; then
    fail "configuring $build with $hint was not refused"
  fi
  sed -n '/^CMake Error/,/^Call Stack/p' "$outside/refused"
  # CMake prints the message on the line after "CMake Error at ...".
  sed -n '/^CMake Error/{n;p;q}' "$outside/refused" | grep -q '^  --fresh ' ||
    { cat "$outside/refused" >&2; fail "the refusal of $hint does not lead with --fresh"; }
  build_module "$build"
  cmake --install "$build" | tee "$outside/installed"
  grep -qF "$(platlib "$venv_a/bin/python")/_pyzel.abi3.so" "$outside/installed" ||
    fail "after the refusal of $hint, the install is not into A"
  imports "$venv_a/bin/python"
  if [ -n "$(find "$venv_b" -name '_pyzel*' -print -quit)" ] ||
     (cd "$outside" && "$venv_b/bin/python" -I -c 'import _pyzel' 2> /dev/null); then
    fail "after the refusal of $hint, B has the module"
  fi
done

echo "-- Debian's system python"
system_platlib="$(platlib "$system_python")"
installed="$system_platlib/_pyzel.abi3.so"
configure "$system_build" -DPython_EXECUTABLE="$system_python" -DPYZEL_TESTS=OFF -DPYZEL_BENCHMARKS=OFF
build_module "$system_build"
# One test command at a time installs into the system. A module found there
# is put back at the end, and a folder made for the install is removed.
exec {lock}> "${TMPDIR:-/tmp}/pyzel-system-install.lock"
flock "$lock"
system_install="$system_platlib"
while [ ! -e "$(dirname "$system_install")" ]; do system_install="$(dirname "$system_install")"; done
if [ -e "$system_install" ]; then
  system_install="$installed"
  if [ -e "$installed" ]; then as_root mv "$installed" "$outside/kept.so"; fi
fi
as_root cmake --install "$system_build"
imports "$system_python"
if [ -e "$DEBIAN_PACKAGES/_pyzel.abi3.so" ]; then
  fail "the module went into the package manager's folder, $DEBIAN_PACKAGES"
fi
cmake --install "$system_build" --prefix "$outside/prefix"
imports "$system_python" "$outside/prefix"
