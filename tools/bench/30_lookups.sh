#!/usr/bin/env bash
# 1,000 citations against 1,000 and 10,000 custom entries and a 5,000-item Zotero library.
set -euo pipefail
build=$1
cmake --build "$build" -j "$(nproc)" --target bench_lookups >/dev/null
"$build/bench_lookups"
