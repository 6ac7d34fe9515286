#!/usr/bin/env bash
# The main job: builds the module and runs the example that drives it, with
# one CPython from 3.9 on: pyenv's 3.9 where present, else the python3 on PATH.
set -euo pipefail
. "$(dirname "$0")/setup.sh"
python="${PYTHON39:-$(command -v python3 || true)}"
if [ -z "$python" ]; then
  echo "run.sh: no interpreter: neither pyenv's CPython 3.9 nor a python3 on PATH" >&2
  exit 1
fi
echo "using $python ($("$python" -V 2>&1))"
configure_and_build "$ROOT/build" -DPython_EXECUTABLE="$python" -DPYZEL_TESTS=OFF -DPYZEL_BENCHMARKS=OFF
PYTHONPATH="$ROOT/build" "$python" "$ROOT/examples/main.py"
