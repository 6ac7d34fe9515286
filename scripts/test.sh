#!/usr/bin/env bash
# Builds everything and runs every test: the C++ and native tests, the Python
# tests on CPython 3.9 and 3.13 against one built module, the install checks
# (scripts/test_install.sh), the C++ tests and the Python tests on 3.9
# against a copy built with AddressSanitizer and UndefinedBehaviorSanitizer,
# and the stress test on 3.9 against a copy built with ThreadSanitizer.
# Every stage runs even when one before it failed, and says how long it took;
# the last lines list the failures, or say that all passed. A build that
# fails stops the run.
# CMAKE_BUILD_PARALLEL_LEVEL and CTEST_PARALLEL_LEVEL, if set, bound the jobs.
set -euo pipefail
. "$(dirname "$0")/setup.sh"
require_pythons PYTHON39 PYTHON312 PYTHON313

took() {  # took <start, in $SECONDS>: the time since, as "2 min 05 s"
  local seconds=$((SECONDS - $1))
  if [ $seconds -lt 60 ]; then
    printf '%d s' $seconds
  else
    printf '%d min %02d s' $((seconds / 60)) $((seconds % 60))
  fi
}

started=$SECONDS
stages=0
failed=()
stage() {  # stage <name> <command...>: runs it, says how long it took, notes a failure
  local start=$SECONDS
  echo "== $1"
  stages=$((stages + 1))
  if "${@:2}"; then
    echo "== $1: passed in $(took $start)"
  else
    echo "== $1: FAILED after $(took $start)"
    failed+=("$1")
  fi
}

build() {  # build <build dir> [cmake options...]: configures and builds; a failure stops the run
  local start=$SECONDS
  echo "== build $(basename "$1")"
  configure_and_build "$@"
  echo "== build $(basename "$1"): done in $(took $start)"
}

pytest() {  # pytest <python> <build dir> <tests> [environment...] [launcher...]
  local python="$1" build="$2" tests="$3"
  shift 3
  env PYZEL_BUILD="$build" PYTHONPATH="$build:$DEBIAN_PACKAGES" "$@" \
    "$python" -m pytest -q -p no:cacheprovider -W ignore::DeprecationWarning "$tests"
}

build "$ROOT/build" -DPYZEL_WERROR=ON -DPYZEL_TESTS=ON -DPYZEL_BENCHMARKS=ON
stage "ctest" ctest --test-dir "$ROOT/build" --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}"

# The instrumented stages take the test helpers from the plain build.
helpers=(PYZEL_SHIM="$ROOT/build/tests/libpthread_create_shim.so"
         PYZEL_STRESS_WORKLOAD="$ROOT/build/tests/libstress_workload.so")
for python in "$PYTHON39" "$PYTHON313"; do
  stage "pytest on $("$python" -V)" pytest "$python" "$ROOT/build" "$ROOT/tests/py" "${helpers[@]}"
done

stage "install: virtual environments of $("$PYTHON312" -V) and $("$PYTHON313" -V), Debian's system python" \
  bash "$ROOT/scripts/test_install.sh"

build "$ROOT/build-sanitize" -DPYZEL_WERROR=ON -DPYZEL_SANITIZE=ON \
  -DPYZEL_TESTS=ON -DPYZEL_BENCHMARKS=OFF
stage "ctest, sanitizers" env ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$ROOT/build-sanitize" --output-on-failure -j "${CTEST_PARALLEL_LEVEL:-$(nproc)}"
stage "pytest on $("$PYTHON39" -V), sanitizers" \
  pytest "$PYTHON39" "$ROOT/build-sanitize" "$ROOT/tests/py" "${helpers[@]}" \
  LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libstdc++.so)" \
  PYTHONMALLOC=malloc PYZEL_SANITIZED=1 \
  ASAN_OPTIONS=detect_leaks=1 \
  UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1

build "$ROOT/build-tsan" -DPYZEL_WERROR=ON -DPYZEL_TSAN=ON \
  -DPYZEL_TESTS=OFF -DPYZEL_BENCHMARKS=OFF
# Run without address randomisation: on some kernels it maps memory where
# ThreadSanitizer's shadow must go.
stage "stress test on $("$PYTHON39" -V), ThreadSanitizer" \
  pytest "$PYTHON39" "$ROOT/build-tsan" "$ROOT/tests/py/test_stress.py" "${helpers[@]}" \
  LD_PRELOAD="$(g++ -print-file-name=libtsan.so)" PYZEL_SANITIZED=1 \
  TSAN_OPTIONS=halt_on_error=1:exitcode=66 \
  setarch "$(uname -m)" -R

if [ ${#failed[@]} -gt 0 ]; then
  printf 'failed: %s\n' "${failed[@]}" >&2
  echo "${#failed[@]} of $stages stages failed ($(took $started) in all)" >&2
  exit 1
fi
echo "all $stages stages passed in $(took $started)"
