#!/usr/bin/env bash
# Builds the libFuzzer targets of fuzz/ with clang (ASan + UBSan) in their own build folder and
# runs each for a bounded time on a scratch copy of its seed corpus; new inputs never land in
# the repository. Exits non-zero when a target crashes, leaks, runs out of memory or hangs, and
# names the input that did it.
#
#   FUZZ_SECONDS   time per target (default 60)
#   FUZZ_TARGETS   targets to run, space-separated (default: every fuzz/*_fuzzer.cpp)
#   FUZZ_PARALLEL  targets run at the same time (default 1)
#   FUZZ_TIMEOUT   seconds one input may take before it counts as a hang (default 30)
#   FUZZ_RSS_MB    memory limit of a target process in MB (default 2048)
#   FUZZ_MAX_LEN   largest input in bytes (default 16384); inputs may use it all from the
#                  start (-len_control=0), since slow growth on long texts is what we look for
#   FUZZ_FLAGS     more libFuzzer options, appended
#   FUZZ_BUILD     build folder (default build-fuzz); FUZZ_WORK scratch folder
#                  (default $FUZZ_BUILD/fuzz-work, emptied per target at its start)
#   JOBS           parallel compile jobs (default: the number of processors)
set -uo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
seconds=${FUZZ_SECONDS:-60}
timeout=${FUZZ_TIMEOUT:-30}
rss_mb=${FUZZ_RSS_MB:-2048}
max_len=${FUZZ_MAX_LEN:-16384}
parallel=${FUZZ_PARALLEL:-1}
build=$(realpath -m "${FUZZ_BUILD:-build-fuzz}")
work=$(realpath -m "${FUZZ_WORK:-$build/fuzz-work}")
targets=${FUZZ_TARGETS:-$(ls fuzz/*_fuzzer.cpp | sed 's|.*/||; s|_fuzzer\.cpp$||' | tr '\n' ' ')}

for tool in clang clang++; do
  command -v $tool >/dev/null || { echo "run_fuzz: $tool not found (run 'make deps')" >&2; exit 2; }
done

echo "configuring and building the fuzz targets in $build ..." >&2
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCK_FUZZ=ON \
  -DCK_BUILD_TESTS=OFF -DCK_BUILD_BENCH=OFF \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >/dev/null || exit 2
build_targets=()
for t in $targets; do build_targets+=("fuzz_$t"); done
cmake --build "$build" -j "${JOBS:-$(nproc)}" --target "${build_targets[@]}" >/dev/null || {
  echo "run_fuzz: the build failed; rerun 'cmake --build $build --target ${build_targets[*]}'" >&2
  exit 2
}

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

# The token dictionary of a target, if it has one: the text targets share theirs.
dictionary_of() {
  local file="fuzz/dicts/$1.dict"
  case $1 in citations | reference_entry) file=fuzz/dicts/text.dict ;; esac
  if [ -f "$file" ]; then echo "-dict=$root/$file"; fi
}

# Runs one target and writes "<target> <executions> <corpus files> <corpus KB> <outcome>" to
# its summary file; the outcome names the input that failed, if any.
run_target() {
  local t=$1 dir="$work/$1"
  rm -rf "$dir"
  mkdir -p "$dir/corpus" "$dir/tmp"
  if [ -d "fuzz/corpus/$t" ]; then cp -R "fuzz/corpus/$t/." "$dir/corpus/"; fi
  local rc=0
  # The outer time limit only catches a fuzzer that stops answering its own alarm.
  TMPDIR="$dir/tmp" timeout -k 10 $((seconds + 2 * timeout + 120)) \
    "$build/fuzz_$t" -max_total_time="$seconds" -timeout="$timeout" -rss_limit_mb="$rss_mb" \
    -max_len="$max_len" -len_control=0 -artifact_prefix="$dir/" -print_final_stats=1 \
    $(dictionary_of "$t") ${FUZZ_FLAGS:-} "$dir/corpus" >"$dir/log" 2>&1 || rc=$?
  local runs files kb outcome
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/log" | tail -1)
  files=$(find "$dir/corpus" -type f | wc -l)
  kb=$(find "$dir/corpus" -type f -printf '%s\n' | awk '{ s += $1 } END { print int(s / 1024) }')
  if [ "$rc" = 0 ]; then
    outcome=ok
  else
    local found
    found=$(find "$dir" -maxdepth 1 -type f \( -name 'crash-*' -o -name 'leak-*' \
      -o -name 'timeout-*' -o -name 'oom-*' \) | tr '\n' ' ')
    outcome="FAILED(rc=$rc) ${found:-no input saved} log: $dir/log"
  fi
  echo "$t ${runs:-?} $files ${kb}KB $outcome" >"$dir/summary"
}

mkdir -p "$work"
running=0
for t in $targets; do
  echo "fuzzing $t for ${seconds}s ..." >&2
  run_target "$t" &
  running=$((running + 1))
  if [ "$running" -ge "$parallel" ]; then
    wait -n
    running=$((running - 1))
  fi
done
wait

status=0
printf '\n%-18s %12s %14s  %s\n' target executions corpus outcome
for t in $targets; do
  if [ ! -f "$work/$t/summary" ]; then
    printf '%-18s %12s %14s  %s\n' "$t" '?' '?' "FAILED (no summary)"
    status=1
    continue
  fi
  read -r name runs files kb outcome <"$work/$t/summary"
  printf '%-18s %12s %14s  %s\n' "$name" "$runs" "$files/$kb" "$outcome"
  if [ "$outcome" != ok ]; then
    status=1
    grep -m1 -E '^(==[0-9]+==ERROR|SUMMARY|.*runtime error|ALARM|==[0-9]+== ERROR)' \
      "$work/$t/log" | sed 's/^/    /'
  fi
done
exit $status
