#!/usr/bin/env bash
# Extraction on a 2 MB and a 20 MB manuscript: in process (growth must stay linear), and over
# HTTP from POST /api/analyze-text to its answer against the same rules written plainly in
# Python (tools/bench/reference_extract.py), whose points must equal ours.
set -euo pipefail
build=$1
here=$(cd "$(dirname "$0")" && pwd)
cmake --build "$build" -j "$(nproc)" --target bench_extraction bench_extraction_http corvane-kelvo >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$build/bench_extraction" --benchmark_format=csv 2>/dev/null | tee "$work/inproc.csv" | awk -F, '
  /^"BM_ExtractCitations\/2\// { small = $3 }
  /^"BM_ExtractCitations\/20\// { large = $3 }
  END {
    printf "extraction in process, 2 MB manuscript\t%.1f ms\t1.00 (reference)\n", small
    r = large / small
    printf "extraction in process, 20 MB manuscript\t%.1f ms\t%.2fx (linear, target at most 12x: %s)\n", large, r, (r <= 12 ? "met" : "not met")
  }'

"$build/bench_extraction" --write "$work"
install_dir="$build/bench-install"
rm -rf "$install_dir"
cmake --install "$build" --prefix "$install_dir" >/dev/null

rounds=${CK_BENCH_EXTRACTION_ROUNDS:-5}
env -u DISPLAY -u WAYLAND_DISPLAY CK_TEST_INSTALL_DIR="$install_dir" \
  "$build/bench_extraction_http" "$rounds" "$work/manuscript_2mb.txt" "$work/manuscript_20mb.txt" \
  >"$work/http.tsv"
for mb in 2 20; do
  # The reference's count and best time; a point that differs from ours fails the bench.
  if ! python3 "$here/reference_extract.py" "$work/manuscript_${mb}mb.txt" \
    --points "$work/points_${mb}mb.json" --rounds "$([ "$mb" = 2 ] && echo 3 || echo 1)" \
    >"$work/python_${mb}.tsv"; then
    echo "extraction: the Python reference and the program disagree on the ${mb} MB manuscript" >&2
    exit 1
  fi
done

awk -F'\t' -v work="$work" '
  FNR == 1 { file++ }
  file == 1 { if ($1 ~ /_2mb/) { ours2 = $3; n2 = $2 } else { ours20 = $3; n20 = $2 } }
  file == 2 { py2 = $2; pn2 = $1; pycpu2 = $3 }
  file == 3 { py20 = $2; pn20 = $1 }
  file == 4 && /^"BM_ExtractCitations\/2\// { split($0, f, ","); cpu2 = f[4] }
  END {
    if (n2 != pn2 || n20 != pn20) {
      printf "extraction: counts differ over HTTP (%s, %s) and in Python (%s, %s)\n", n2, n20, pn2, pn20 > "/dev/stderr"
      exit 1
    }
    r = py2 / ours2
    printf "extraction 2 MB vs interpreted (HTTP, %d points)\t%.1f ms\t%.1fx faster than Python re (%.1f ms; target at least 10x: %s)\n", n2, ours2 * 1000, r, py2 * 1000, (r >= 10 ? "met" : "not met")
    g = ours20 / ours2
    printf "extraction 20 MB over HTTP\t%.1f ms\t%.2fx of 2 MB (target at most 11x: %s; Python %.0f ms)\n", ours20 * 1000, g, (g <= 11 ? "met" : "not met"), py20 * 1000
    printf "extraction 2 MB, processor time in process\t%.1f ms\t%.1fx less than Python re (%.1f ms; independent of load)\n", cpu2, pycpu2 * 1000 / cpu2, pycpu2 * 1000
  }' "$work/http.tsv" "$work/python_2.tsv" "$work/python_20.tsv" "$work/inproc.csv"
