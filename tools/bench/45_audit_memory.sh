#!/usr/bin/env bash
# The audit of tools/bench/40_audit.sh run 20 times in one program: resident memory after the
# first, tenth and last audit (it must stay flat once the PDF text cache is full) and the peak.
set -euo pipefail
build=$1
cmake --build "$build" -j "$(nproc)" --target corvane-kelvo bench_audit >/dev/null
install_dir="$build/bench-install"
rm -rf "$install_dir"
cmake --install "$build" --prefix "$install_dir" >/dev/null
env -u DISPLAY -u WAYLAND_DISPLAY CK_TEST_INSTALL_DIR="$install_dir" \
  "$build/bench_audit" --repeat "${CK_BENCH_AUDITS:-20}"
