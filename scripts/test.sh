#!/usr/bin/env bash
# Builds everything and runs every test: the C++ tests, the Python tests on
# CPython 3.9 and 3.13 against one built module, and the Python tests on 3.9
# against a copy built with AddressSanitizer and UndefinedBehaviorSanitizer.
set -euo pipefail
. "$(dirname "$0")/setup.sh"

configure_and_build "$ROOT/build" -DPYZEL_WERROR=ON -DPYZEL_TESTS=ON -DPYZEL_BENCHMARKS=ON
(cd "$ROOT/build" && ctest --output-on-failure -j "$(nproc)")

pytest() {  # pytest <python> <build dir> [environment...]
  local python="$1" build="$2"
  shift 2
  env PYZEL_BUILD="$build" PYTHONPATH="$build:$DEBIAN_PACKAGES" "$@" \
    "$python" -m pytest -q -p no:cacheprovider -W ignore::DeprecationWarning "$ROOT/tests/py"
}
for python in "$PYTHON39" "$PYTHON313"; do
  echo "== pytest on $("$python" -V)"
  pytest "$python" "$ROOT/build" PYZEL_SHIM="$ROOT/build/tests/libpthread_create_shim.so"
done

echo "== pytest on $("$PYTHON39" -V), sanitizers"
configure_and_build "$ROOT/build-sanitize" -DPYZEL_WERROR=ON -DPYZEL_SANITIZE=ON \
  -DPYZEL_TESTS=OFF -DPYZEL_BENCHMARKS=OFF
pytest "$PYTHON39" "$ROOT/build-sanitize" \
  LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)" \
  PYTHONMALLOC=malloc PYZEL_SANITIZED=1 \
  PYZEL_SHIM="$ROOT/build/tests/libpthread_create_shim.so" \
  ASAN_OPTIONS=detect_leaks=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
