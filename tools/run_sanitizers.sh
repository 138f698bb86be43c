#!/usr/bin/env bash
# Runs the whole CTest suite (unit, black-box, window and browser tests) under the sanitizers:
# once built with AddressSanitizer + UndefinedBehaviorSanitizer, once with ThreadSanitizer
# (the two cannot share a build). Every report is written to a file, also from the programs
# the black-box tests start, and any report fails the run even when the tests passed.
#
#   SANITIZERS   which runs, space-separated: "address" and/or "thread" (default both)
#   ASAN_BUILD   build folder of the address run (default build-asan)
#   TSAN_BUILD   build folder of the thread run (default build-tsan)
#   JOBS         parallel compile and test jobs (default: the number of processors)
set -uo pipefail
cd "$(dirname "$0")/.."
# Leaks and unseen synchronisation of the desktop libraries that only the window test loads.
lsan_suppressions=$(pwd)/tools/lsan_suppressions.txt
tsan_suppressions=$(pwd)/tools/tsan_suppressions.txt
jobs=${JOBS:-$(nproc)}
status=0

for kind in ${SANITIZERS:-address thread}; do
  case $kind in
    address) build=${ASAN_BUILD:-build-asan}; flag=-DSANITIZE=ON ;;
    thread) build=${TSAN_BUILD:-build-tsan}; flag=-DSANITIZE_THREAD=ON ;;
    *) echo "unknown sanitizer run: $kind (address or thread)" >&2; exit 2 ;;
  esac
  echo "== $kind: building in $build"
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$flag" -DCK_BUILD_BENCH=OFF \
    >/dev/null || exit 1
  cmake --build "$build" -j "$jobs" >/dev/null || exit 1

  reports=$(mktemp -d)
  echo "== $kind: running the suite (reports in $reports)"
  if ! (cd "$build" &&
        ASAN_OPTIONS="log_path=$reports/asan:abort_on_error=0" \
        LSAN_OPTIONS="suppressions=$lsan_suppressions:print_suppressions=0" \
        UBSAN_OPTIONS="log_path=$reports/ubsan:print_stacktrace=1" \
        TSAN_OPTIONS="log_path=$reports/tsan:second_deadlock_stack=1:suppressions=$tsan_suppressions" \
        ctest -j "$jobs" --timeout 1800 --output-on-failure); then
    echo "== $kind: tests FAILED"
    status=1
  fi
  if compgen -G "$reports/*" >/dev/null; then
    echo "== $kind: sanitizer reports:"
    for report in "$reports"/*; do
      echo "--- $report"
      head -n 80 "$report"
    done
    status=1
  else
    echo "== $kind: clean, no sanitizer report"
    rm -rf "$reports"
  fi
done
exit $status
