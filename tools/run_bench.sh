#!/usr/bin/env bash
# Builds and runs every benchmark, then prints one table: each figure and its ratio against the
# reference measured in the same run.
#
# Every tools/bench/*.sh takes the build folder and prints rows "label<TAB>figure<TAB>ratio";
# they run in file-name order.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
build=$(realpath -m "${1:-build}")
rows=$(mktemp)
trap 'rm -f "$rows"' EXIT
status=0
for script in "$here"/bench/*.sh; do
  name=$(basename "$script" .sh)
  echo "running ${name#*_} ..." >&2
  if ! bash "$script" "$build" >>"$rows"; then
    printf '%s\tFAILED\t-\n' "${name#*_}" >>"$rows"
    status=1
  fi
done
# The first column is as wide as the longest label.
awk -F'\t' '
  { label[NR] = $1; figure[NR] = $2; ratio[NR] = $3; if (length($1) > width) width = length($1) }
  END {
    if (width < 9) width = 9
    printf "\n%-*s %16s  %s\n", width, "benchmark", "figure", "ratio"
    for (i = 1; i <= NR; ++i) printf "%-*s %16s  %s\n", width, label[i], figure[i], ratio[i]
  }' "$rows"
exit $status
