#!/usr/bin/env bash
# The main job: builds the module and runs the example that drives it.
set -euo pipefail
. "$(dirname "$0")/setup.sh"
configure_and_build "$ROOT/build" -DPYZEL_TESTS=OFF -DPYZEL_BENCHMARKS=OFF
PYTHONPATH="$ROOT/build" "$PYTHON39" "$ROOT/examples/main.py"
