#!/usr/bin/env bash
# Fails when a file under src/ includes a header of a higher layer. Layers, bottom to top;
# layers on one line sit side by side and may not include each other.
set -u
src="${1:-$(cd "$(dirname "$0")/.." && pwd)/src}"
layers=(
  "core"
  "runtime"
  "extraction"
  "intake"
  "libraries"
  "matching"
  "ai_review evidence"
  "audit"
  "server"
)
declare -A rank
for i in "${!layers[@]}"; do
  for layer in ${layers[$i]}; do rank[$layer]=$i; done
done

status=0
while IFS= read -r -d '' file; do
  rel=${file#"$src"/}
  if [[ $rel == */* ]]; then
    own=${rel%%/*}
  else
    own=main  # main.cpp sits above every layer
  fi
  if [[ $own != main && -z ${rank[$own]+x} ]]; then
    echo "$rel: folder '$own' is not a known layer" >&2
    status=1
    continue
  fi
  while IFS= read -r line; do
    header=$(sed -E 's/^#include "([^"]+)".*/\1/' <<<"$line")
    [[ $header == */* ]] || continue
    theirs=${header%%/*}
    [[ -n ${rank[$theirs]+x} ]] || continue
    [[ $own == main || $own == "$theirs" ]] && continue
    if ((rank[$theirs] >= rank[$own])); then
      echo "$rel includes $header: '$theirs' is not below '$own'" >&2
      status=1
    fi
  done < <(grep -E '^#include "' "$file")
done < <(find "$src" -type f \( -name '*.h' -o -name '*.cpp' \) -print0)

if ((status == 0)); then echo "layers: every include points down"; fi
exit $status
