#!/usr/bin/env bash
# The command line on real typeset papers (texlive-publishers-doc, the first 40 that pdftotext
# reads a first page of text from, sorted by path): `corvane-kelvo audit` of all 40, each as a
# manuscript, into JSON reports, against `pdftotext` reading the same files one after another.
# Both include their process start-up; their CPU times are shown beside. The program runs from
# an installed copy with an empty HOME: no Zotero library and an empty custom library.
# Target: <= 0.5x of pdftotext's wall time.
set -euo pipefail
build=$1
papers=40
cmake --build "$build" -j "$(nproc)" --target corvane-kelvo >/dev/null
command -v pdftotext >/dev/null || { printf 'command line, %d papers\tskipped\tpdftotext is not installed (apt-get install poppler-utils)\n' "$papers"; exit 0; }
[ -x /usr/bin/time ] || { printf 'command line, %d papers\tskipped\t/usr/bin/time is not installed (apt-get install time)\n' "$papers"; exit 0; }
list=/var/lib/dpkg/info/texlive-publishers-doc.list
[ -r "$list" ] || { printf 'command line, %d papers\tskipped\tnot installed: make bench-deps (apt-get install texlive-publishers-doc)\n' "$papers"; exit 0; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$build" --prefix "$work/app" >/dev/null
mkdir -p "$work/home" "$work/out"

files=()
while IFS= read -r pdf && [ "${#files[@]}" -lt "$papers" ]; do
  [ -f "$pdf" ] || continue
  if [ -n "$(pdftotext -q -l 1 "$pdf" - 2>/dev/null | tr -d '[:space:]' | head -c 1)" ]; then
    files+=("$pdf")
  fi
done < <(grep -i '\.pdf$' "$list" | sort -u)
[ "${#files[@]}" -eq "$papers" ] || { printf 'command line, %d papers\tskipped\tonly %d readable PDFs found\n' "$papers" "${#files[@]}"; exit 0; }

# Wall and CPU seconds (user + system) of a command, written to the named file.
timed() {
  local into=$1
  shift
  /usr/bin/time -f '%e %U %S' -o "$into" "$@"
}

# Warm the page cache for both sides alike.
cat "${files[@]}" >/dev/null

printf '%s\0' "${files[@]}" >"$work/files"
timed "$work/pdftotext.time" bash -c \
  'xargs -0 -n 1 sh -c '\''pdftotext -q "$0" - >/dev/null || true'\'' <"$1"' _ "$work/files"

status=0
timed "$work/cli.time" env -u DISPLAY -u WAYLAND_DISPLAY -u CORVANE_KELVO_AI_KEY \
  HOME="$work/home" "$work/app/corvane-kelvo" audit "${files[@]}" --format json \
  --out "$work/out" 2>"$work/progress.txt" || status=$?
tail -n 1 "$work/progress.txt" >&2
if [ "$status" -ge 2 ]; then
  printf 'command line, %d papers\tFAILED\texit status %d\n' "$papers" "$status"
  exit 1
fi
reports=$(find "$work/out" -name '*.json' | wc -l)

# A command that ended with a non-zero status has a line saying so first.
read -r ref_wall ref_user ref_sys < <(tail -n 1 "$work/pdftotext.time")
read -r cli_wall cli_user cli_sys < <(tail -n 1 "$work/cli.time")
awk -v cw="$cli_wall" -v cc="$(awk -v u="$cli_user" -v s="$cli_sys" 'BEGIN { print u + s }')" \
    -v rw="$ref_wall" -v rc="$(awk -v u="$ref_user" -v s="$ref_sys" 'BEGIN { print u + s }')" \
    -v n="$papers" -v reports="$reports" 'BEGIN {
  r = cw / rw
  printf "command line, %d papers: audit\t%.0f ms\t%.2fx of pdftotext (target <= 0.5x: %s); %d reports\n", n, cw * 1000, r, (r <= 0.5 ? "met" : "not met"), reports
  printf "command line, %d papers: pdftotext\t%.0f ms\t1.00 (reference; %d start-ups included)\n", n, rw * 1000, n
  printf "command line, %d papers: CPU time\t%.0f ms\t%.2fx of pdftotext'"'"'s %.0f ms\n", n, cc * 1000, cc / rc, rc * 1000
}'
