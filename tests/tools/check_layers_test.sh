#!/usr/bin/env bash
# The layer check passes on the real tree, and fails on a tree with one planted upward include.
set -u
here=$(cd "$(dirname "$0")/../.." && pwd)
check="$here/tools/check_layers.sh"
fail() { echo "FAIL: $*" >&2; exit 1; }

"$check" "$here/src" || fail "the real tree has an upward include"

tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
mkdir -p "$tmp/src/core" "$tmp/src/extraction" "$tmp/src/audit" "$tmp/src/evidence" "$tmp/src/ai_review"
printf '#include "core/a.h"\n' >"$tmp/src/extraction/b.cpp"
printf '#pragma once\n' >"$tmp/src/core/a.h"
printf '#include "extraction/b.h"\n#include "core/a.h"\n' >"$tmp/src/audit/c.cpp"
"$check" "$tmp/src" 2>/dev/null || fail "a clean tree was refused"

while IFS='|' read -r file include; do
  cp -r "$tmp/src" "$tmp/planted"
  printf '#include "%s"\n' "$include" >>"$tmp/planted/$file"
  if "$check" "$tmp/planted" 2>/dev/null; then fail "planted $include in $file passed"; fi
  rm -rf "$tmp/planted"
done <<'CASES'
core/a.h|extraction/records.h
extraction/b.cpp|audit/pipeline.h
evidence/d.cpp|ai_review/review.h
ai_review/e.cpp|evidence/passages.h
audit/c.cpp|server/startup.h
CASES
echo "layer check: passes clean trees, refuses every planted upward include"
