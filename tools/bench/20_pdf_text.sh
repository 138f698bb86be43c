#!/usr/bin/env bash
# PDF text: our reader against `mutool draw -F txt` and `pdftotext` on a generated 300-page PDF
# and on a fixed set of typeset papers (texlive-publishers-doc). The tools' times include their
# process start-up, shown beside them; ours runs in-process. Per-run details go to stderr.
set -euo pipefail
build=$1
cmake --build "$build" -j "$(nproc)" --target bench_pdf_text >/dev/null
"$build/bench_pdf_text" | awk -F'\t' '
  { v[$1] = $2 }
  function verdict(ok) { return ok ? "met" : "not met" }
  function failed(key) { return v[key "_failures"] > 0 ? "; FAILED on " v[key "_failures"] " file(s)" : "" }
  END {
    gen = sprintf("PDF text, %d pages:", v["generated_pages"])
    r = v["ours_ms"] / v["mutool_ms"]
    printf "%s ours\t%.1f ms\t%.2fx of mutool (target <= 1.1x: %s)%s\n", gen, v["ours_ms"], r, verdict(r <= 1.1), failed("ours")
    printf "%s mutool draw\t%.1f ms\t1.00 (reference; start-up %.1f ms included)%s\n", gen, v["mutool_ms"], v["mutool_startup_ms"], failed("mutool")
    f = v["pdftotext_ms"] / v["ours_ms"]
    printf "%s pdftotext\t%.1f ms\tours %.2fx faster (target >= 2x: %s; start-up %.1f ms included)%s\n", gen, v["pdftotext_ms"], f, verdict(f >= 2), v["pdftotext_startup_ms"], failed("pdftotext")
    printf "%s ours, cached re-read\t%.1f us\t1/%.0f of an uncached read\n", gen, v["cached_us"], v["ours_ms"] * 1000 / v["cached_us"]
    if (v["typeset_files"] == 0) {
      why = v["typeset_installed"] ? "no PDF of texlive-publishers-doc opens" : "not installed: make bench-deps (apt-get install texlive-publishers-doc)"
      printf "PDF text, typeset papers\tskipped\t%s\n", why
      exit
    }
    set = sprintf("PDF text, %d papers (%d pp):", v["typeset_files"], v["typeset_pages"])
    r = v["typeset_ours_ms"] / v["typeset_mutool_ms"]
    printf "%s ours\t%.1f ms\t%.2fx of mutool (target <= 1.1x: %s)%s\n", set, v["typeset_ours_ms"], r, verdict(r <= 1.1), failed("typeset_ours")
    printf "%s mutool draw\t%.1f ms\t1.00 (reference; %d start-ups of %.1f ms included)%s\n", set, v["typeset_mutool_ms"], v["typeset_files"], v["mutool_startup_ms"], failed("typeset_mutool")
    f = v["typeset_pdftotext_ms"] / v["typeset_ours_ms"]
    printf "%s pdftotext\t%.1f ms\tours %.2fx faster (target >= 2x: %s; %d start-ups of %.1f ms included)%s\n", set, v["typeset_pdftotext_ms"], f, verdict(f >= 2), v["typeset_files"], v["pdftotext_startup_ms"], failed("typeset_pdftotext")
  }'
