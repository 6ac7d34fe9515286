#!/usr/bin/env bash
# The install check: a build of the module alone, configured with the python
# of a fresh virtual environment of CPython 3.12, is installed with
# `cmake --install` into that environment, then under a --prefix; the
# environment's python imports each from a folder outside the tree and uses it.
set -euo pipefail
. "$(dirname "$0")/setup.sh"
require_pythons PYTHON312

build="$ROOT/build-install"
venv="$build/venv"
outside="$(mktemp -d)"
trap 'rm -rf "$outside"' EXIT

"$PYTHON312" -m venv --clear --without-pip "$venv"
configure "$build" -DPython_EXECUTABLE="$venv/bin/python" -DPYZEL_TESTS=OFF -DPYZEL_BENCHMARKS=OFF
cmake --build "$build" --target _pyzel -j "${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}"

cmake --install "$build"
(cd "$outside" && "$venv/bin/python" -I - < "$ROOT/tests/install/installed.py")

cmake --install "$build" --prefix "$outside/prefix"
(cd "$outside" && "$venv/bin/python" -I - "$outside/prefix" < "$ROOT/tests/install/installed.py")
