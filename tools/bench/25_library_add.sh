#!/usr/bin/env bash
# Adding 40 typeset papers (texlive-publishers-doc) to the custom library through
# POST /api/library/add of the installed program, against `mutool draw -F txt` on the same files.
# Target: ours <= 0.8x of mutool, peak resident memory under 400 MiB. Per-run details go to
# stderr. CK_BENCH_BASELINE_INSTALL_DIR=<an installed program> adds it as a third contender.
set -euo pipefail
build=$1
cmake --build "$build" -j "$(nproc)" --target corvane-kelvo bench_library_add >/dev/null
install_dir="$build/bench-install"
rm -rf "$install_dir"
cmake --install "$build" --prefix "$install_dir" >/dev/null
CK_TEST_INSTALL_DIR="$install_dir" "$build/bench_library_add" | awk -F'\t' '
  { v[$1] = $2 }
  function failed(key) { return v[key "_failures"] > 0 ? "; FAILED in " v[key "_failures"] " run(s)" : "" }
  END {
    if (v["files"] == 0) {
      why = v["typeset_installed"] ? "no PDF of texlive-publishers-doc opens" : "not installed: make bench-deps (apt-get install texlive-publishers-doc)"
      printf "Library add, typeset papers\tskipped\t%s\n", why
      exit
    }
    set = sprintf("Library add over HTTP, %d papers (%d pp, %.1f MB):", v["files"], v["pages"], v["pdf_bytes"] / 1048576)
    r = v["ours_ms"] / v["mutool_ms"]
    printf "%s ours\t%.0f ms\t%.2fx of mutool (target <= 0.8x: %s; CPU %.0f ms on %d cores)%s\n", set, v["ours_ms"], r, (r <= 0.8 ? "met" : "not met"), v["ours_cpu_ms"], v["cores"], failed("ours")
    printf "%s mutool draw\t%.0f ms\t1.00 (reference; one process per file)%s\n", set, v["mutool_ms"], failed("mutool")
    m = v["ours_peak_rss_mib"]
    printf "%s ours, peak resident memory\t%.0f MiB\ttarget < 400 MiB: %s\n", set, m, (m < 400 ? "met" : "not met")
    if ("baseline_ms" in v) {
      b = v["baseline_ms"] / v["mutool_ms"]
      printf "%s baseline build\t%.0f ms\t%.2fx of mutool; ours %.2fx of it (CPU %.0f ms, peak %.0f MiB)%s\n", set, v["baseline_ms"], b, v["ours_ms"] / v["baseline_ms"], v["baseline_cpu_ms"], v["baseline_peak_rss_mib"], failed("baseline")
    }
  }'
