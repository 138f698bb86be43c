#!/usr/bin/env bash
# Extraction on a 2 MB and a 20 MB manuscript; growth must stay linear.
set -euo pipefail
build=$1
cmake --build "$build" -j "$(nproc)" --target bench_extraction >/dev/null
"$build/bench_extraction" --benchmark_format=csv 2>/dev/null | awk -F, '
  /^"BM_ExtractCitations\/2\// { small = $3 }
  /^"BM_ExtractCitations\/20\// { large = $3 }
  END {
    printf "extraction, 2 MB manuscript\t%.1f ms\t1.00 (reference)\n", small
    r = large / small
    printf "extraction, 20 MB manuscript\t%.1f ms\t%.2fx (linear, target at most 12x: %s)\n", large, r, (r <= 12 ? "met" : "not met")
  }'
