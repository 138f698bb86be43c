#!/usr/bin/env bash
# An audit of 500 citations end to end through the installed program: first run, cached second
# run, peak memory and a check of the report. Details of the set-up go to stderr.
set -euo pipefail
build=$1
cmake --build "$build" -j "$(nproc)" --target corvane-kelvo bench_audit >/dev/null
install_dir="$build/bench-install"
rm -rf "$install_dir"
cmake --install "$build" --prefix "$install_dir" >/dev/null
env -u DISPLAY -u WAYLAND_DISPLAY CK_TEST_INSTALL_DIR="$install_dir" "$build/bench_audit"
