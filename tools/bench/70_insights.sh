#!/usr/bin/env bash
# Insights for 60 citations against a 1,000-entry library, beyond the audit (index current), and
# the first indexing of that library. Times are CPU time, which a busy machine disturbs less.
set -euo pipefail
build=$1
cmake --build "$build" -j "$(nproc)" --target bench_insights >/dev/null
"$build/bench_insights" | awk '
  $1 == "sync" { sync = $2; sync_cpu = $3 }
  $1 == "insights" { ins = $2; ins_cpu = $3 }
  $1 == "peak_rss_mib" { rss = $2 }
  END {
    if (ins == "") { printf "insights, 60 citations\tFAILED\tno figures\n"; exit 1 }
    printf "insights: 60 citations, 1,000 PDFs\t%.0f ms\tCPU %.0f ms (target < 500: %s)\n", ins, ins_cpu, ins_cpu < 500 ? "met" : "MISSED"
    printf "insights: first indexing of that library\t%.0f ms\tCPU %.0f ms, peak RSS %d MiB\n", sync, sync_cpu, rss
  }'
