#!/usr/bin/env bash
# The evidence viewer's page picture at scale 1.5 against mutool draw -r 108 -F png.
set -euo pipefail
build=$1
cmake --build "$build" -j "$(nproc)" --target bench_page_render >/dev/null
"$build/bench_page_render"
