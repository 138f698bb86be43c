#!/usr/bin/env bash
# Passage index on 40 typeset papers: indexing against extracting their text, and 60 claims
# searched over 1,000 documents. Ratios use CPU time, which a busy machine disturbs less.
# A library add indexes the files it added in one transaction once its job is done (put_many);
# that row carries the target. One transaction per paper (put) is shown beside it.
set -euo pipefail
build=$1
cmake --build "$build" -j "$(nproc)" --target bench_passage_index >/dev/null
# Console rows (the CSV reporter refuses benchmarks with different counters):
# "BM_Name/args/iterations:N  <real> ms  <cpu> ms  <iterations>  counters..."
"$build/bench_passage_index" --benchmark_color=false 2>/dev/null | awk '
  $3 != "ms" || $5 != "ms" { next }
  /^BM_ExtractText/ { ex = $2; ex_cpu = $4 }
  /^BM_IndexPapers\/0/ { one = $2; one_cpu = $4 }
  /^BM_IndexPapers\/1/ { batch = $2; batch_cpu = $4 }
  /^BM_Search\/0/ { all = $2; all_cpu = $4 }
  /^BM_Search\/1/ { within = $2; within_cpu = $4 }
  function verdict(ok) { return ok ? "met" : "MISSED" }
  END {
    if (ex == "" || one == "" || batch == "" || all == "" || within == "") { printf "passage index, 40 papers\tFAILED\tmissing rows (is texlive-publishers-doc installed? make bench-deps)\n"; exit 1 }
    printf "passages: text of 40 papers\t%.0f ms\t1.00 (reference, CPU %.0f ms)\n", ex, ex_cpu
    r = batch_cpu / ex_cpu
    printf "passages: index them as an add does, one put_many\t%.0f ms\t%.2fx of the text CPU (target <= 0.25: %s)\n", batch, r, verdict(r <= 0.25)
    printf "passages: index them one put each\t%.0f ms\t%.2fx of the text CPU\n", one, one_cpu / ex_cpu
    printf "passages: 60 claims, 1,000 documents\t%.0f ms\tCPU %.0f ms (target < 500: %s)\n", all, all_cpu, verdict(all_cpu < 500)
    printf "passages: 60 claims, each in its source\t%.0f ms\tCPU %.0f ms (target < 500: %s)\n", within, within_cpu, verdict(within_cpu < 500)
  }'
