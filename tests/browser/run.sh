#!/usr/bin/env bash
# Browser tests: starts a copy of the installed program headless with a temporary HOME, drives
# its page with Debian's Chromium through Playwright, and stops it with SIGINT. Screenshots land
# in the build folder. Skips (exit 0) only when Chromium or the npm packages are missing.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
chromium=/usr/bin/chromium
if [ ! -x "$chromium" ]; then
  echo "browser tests skipped: $chromium is not installed (make deps installs it)"
  exit 0
fi
if [ ! -d "$here/node_modules/playwright-core" ]; then
  echo "browser tests skipped: tests/browser/node_modules is missing (make deps runs npm install)"
  exit 0
fi

install_dir=${CK_TEST_INSTALL_DIR:?CK_TEST_INSTALL_DIR names the installed program}
build_dir=${CK_BUILD_DIR:-$here}
shots="$build_dir/browser-screenshots"
work=$(mktemp -d)
pid=""

stop_program() {
  if [ -n "$pid" ] && kill -0 "$pid" 2>/dev/null; then
    kill -INT "$pid" 2>/dev/null || true
    for _ in $(seq 1 50); do
      kill -0 "$pid" 2>/dev/null || break
      sleep 0.2
    done
    kill -KILL "$pid" 2>/dev/null || true
  fi
}
cleanup() {
  stop_program
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

mkdir -p "$work/home" "$shots"
cp -a "$install_dir/." "$work/app"
(
  cd "$work/app"
  exec env -u DISPLAY -u WAYLAND_DISPLAY HOME="$work/home" ./corvane-kelvo
) >"$work/stdout.log" 2>"$work/stderr.log" &
pid=$!

url=""
for _ in $(seq 1 150); do
  url=$(grep -o 'http://127\.0\.0\.1:[0-9]*/' "$work/stdout.log" | head -n 1 || true)
  [ -n "$url" ] && break
  if ! kill -0 "$pid" 2>/dev/null; then break; fi
  sleep 0.2
done
if [ -z "$url" ]; then
  echo "the program did not print its address; its output:"
  cat "$work/stdout.log" "$work/stderr.log"
  exit 1
fi
echo "program at $url (screenshots in $shots)"

status=0
(cd "$here" && CK_URL="$url" CK_SHOTS="$shots" CK_WORK="$work" node --test --test-reporter=spec --test-timeout=600000 interface_test.mjs) || status=$?

stop_program
if [ "$status" -ne 0 ]; then
  echo "--- program output ---"
  cat "$work/stdout.log"
  tail -n 40 "$work/stderr.log"
fi
exit "$status"
