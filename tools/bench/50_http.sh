#!/usr/bin/env bash
# HTTP load: wrk against a static file and GET /api/zotero-status of the installed program while
# audits of 500 citations run back to back in the background (bench_audit --serve, with the
# audit benchmark's libraries: 2,000 Zotero items among them). The service answers HTTP/1.0 and
# closes every connection, so each request is a new connection, as for the real page.
# Targets: >= 3,000 requests/s and p99 < 50 ms, no failed request.
set -euo pipefail
build=$1
seconds=${CK_BENCH_HTTP_SECONDS:-10}
cmake --build "$build" -j "$(nproc)" --target corvane-kelvo bench_audit >/dev/null
command -v wrk >/dev/null || { printf 'HTTP load\tskipped\twrk is not installed (apt-get install wrk)\n'; exit 0; }
install_dir="$build/bench-install"
rm -rf "$install_dir"
cmake --install "$build" --prefix "$install_dir" >/dev/null

work=$(mktemp -d)
serve_pid=
cleanup() {
  { exec 3>&-; } 2>/dev/null || true
  [ -n "$serve_pid" ] && wait "$serve_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
mkfifo "$work/control"
# The helper runs audits until its standard input (the fifo) is closed.
env -u DISPLAY -u WAYLAND_DISPLAY CK_TEST_INSTALL_DIR="$install_dir" \
  "$build/bench_audit" --serve <"$work/control" >"$work/serve.out" 2>"$work/serve.err" &
serve_pid=$!
exec 3>"$work/control"
for _ in $(seq 600); do
  [ -s "$work/serve.out" ] && break
  kill -0 "$serve_pid" 2>/dev/null || break
  sleep 0.2
done
read -r port pid <"$work/serve.out" || { cat "$work/serve.err" >&2; exit 1; }
load_before=$(cut -d' ' -f1 /proc/loadavg)

run_wrk() {  # label, path
  wrk -t2 -c50 -d"${seconds}s" --latency "http://127.0.0.1:$port$2" >"$work/wrk.txt"
  echo "wrk $2:" >&2
  cat "$work/wrk.txt" >&2
  awk -v label="$1" '
    /Requests\/sec:/ { rps = $0; sub(/.*Requests\/sec:[ ]*/, "", rps) }
    / 99%/ { p99 = $0; sub(/.* 99%[ ]*/, "", p99) }
    /requests in/ { total = $0; sub(/^[ ]*/, "", total); sub(/ requests.*/, "", total) }
    /Non-2xx or 3xx responses:/ { non2xx = $NF }
    /Socket errors:/ { gsub(/,/, ""); errors = $4 + $6 + $8 + $10 }
    END {
      rps += 0
      ms = p99 + 0
      if (p99 ~ /us$/) ms = p99 / 1000
      else if (p99 ~ /[0-9]s$/) ms = p99 * 1000
      printf "HTTP %s: requests/s\t%.0f\t%.2fx of the 3,000 target (%s)\n", label, rps, rps / 3000, (rps >= 3000 ? "met" : "MISSED")
      printf "HTTP %s: p99 latency\t%.1f ms\ttarget < 50 ms (%s)\n", label, ms, (ms < 50 ? "met" : "MISSED")
      failed = non2xx + errors
      printf "HTTP %s: failed of %d requests\t%d\t%d non-2xx, %d socket errors (%s)\n", label, total, failed, non2xx, errors, (failed == 0 ? "met" : "MISSED")
    }' "$work/wrk.txt"
}
run_wrk "static file /index.html" /index.html
run_wrk "GET /api/zotero-status" /api/zotero-status

exec 3>&-
wait "$serve_pid"
serve_pid=
read -r _ started finished failed < <(grep '^audits' "$work/serve.out")
printf 'HTTP load: audits meanwhile (started/finished/failed)\t%s/%s/%s\tload average %s before the run\n' \
  "$started" "$finished" "$failed" "$load_before"
