#!/usr/bin/env bash
# Builds and runs every benchmark, then prints one table: each figure and its ratio against the
# reference measured in the same run.
set -euo pipefail
build=${1:-build}
cmake --build "$build" -j "$(nproc)" --target bench_extraction >/dev/null
"$build/bench_extraction" --benchmark_format=csv 2>/dev/null | awk -F, '
  /^"BM_ExtractCitations\/2\// { small = $3 }
  /^"BM_ExtractCitations\/20\// { large = $3 }
  END {
    printf "%-36s %14s %10s\n", "benchmark", "figure", "ratio"
    printf "%-36s %12.1fms %10s\n", "extraction, 2 MB manuscript", small, "1.00"
    printf "%-36s %12.1fms %9.2fx  (linear: at most 12x)\n", "extraction, 20 MB manuscript", large, large / small
  }'
