#!/usr/bin/env bash
# A researcher's whole library: 5,000 typeset papers (CK_BENCH_PAPERS to change) added to one
# running program in batches of 50 through POST /api/library/add, then a 60-citation audit.
# Targets: the last batches at most 2x the first, peak resident memory under 1 GiB, the audit
# under 1 s. Takes minutes; per-batch details go to stderr.
set -euo pipefail
build=$1
cmake --build "$build" -j "$(nproc)" --target corvane-kelvo bench_big_library >/dev/null
install_dir="$build/bench-install"
rm -rf "$install_dir"
cmake --install "$build" --prefix "$install_dir" >/dev/null
env -u DISPLAY -u WAYLAND_DISPLAY CK_TEST_INSTALL_DIR="$install_dir" "$build/bench_big_library" | awk -F'\t' '
  { v[$1] = $2 }
  function verdict(met) { return met ? "met" : "not met" }
  END {
    if (v["sources"] == 0) {
      why = v["typeset_installed"] ? "no PDF of texlive-publishers-doc opens" : "not installed: make bench-deps (apt-get install texlive-publishers-doc)"
      printf "Big library, typeset papers\tskipped\t%s\n", why
      exit
    }
    set = sprintf("Big library, %d papers from %d files in %d batches (index %.0f MB):", v["papers"], v["sources"], v["batches"], v["index_bytes"] / 1048576)
    printf "%s first batches\t%.2f s\t1.00 (reference; %d added, %d failed)\n", set, v["first_batches_s"], v["added"], v["failed"]
    r = v["last_batches_s"] / v["first_batches_s"]
    printf "%s last batches\t%.2f s\t%.2fx of the first (target <= 2x: %s)\n", set, v["last_batches_s"], r, verdict(r <= 2)
    m = v["peak_rss_mib"]
    printf "%s peak resident memory\t%.0f MiB\ttarget < 1024 MiB: %s (%.0f MiB after the adds)\n", set, m, verdict(m < 1024), v["add_peak_rss_mib"]
    printf "%s audit, 60 citations\t%.2f s\ttarget < 1 s: %s (%d points, %d found in the library)\n", set, v["audit_s"], verdict(v["audit_s"] < 1 && v["audit_points"] > 0), v["audit_points"], v["audit_custom_found"]
  }'
