#!/usr/bin/env bash
# HTTP load: wrk (2 threads, 16 connections) against a static file and GET /api/zotero-status of
# the installed program while audits of 500 citations run back to back in the background
# (bench_audit --serve, with the audit benchmark's libraries: 2,000 Zotero items among them), and
# against `python3 -m http.server` serving the same file meanwhile. Every server here answers
# HTTP/1.0 and closes the connection, so each request is a new connection, as for the real page.
# Targets: the static file >= 9,000 requests/s and >= 3x python3's; p99 < 10 ms on both routes;
# no failed request. CK_BENCH_HTTP_SECONDS (5) and CK_BENCH_HTTP_ROUNDS (3) set each wrk run's
# length and how many runs each server gets.
set -euo pipefail
build=$1
seconds=${CK_BENCH_HTTP_SECONDS:-5}
rounds=${CK_BENCH_HTTP_ROUNDS:-3}
cmake --build "$build" -j "$(nproc)" --target corvane-kelvo bench_audit >/dev/null
command -v wrk >/dev/null || { printf 'HTTP load\tskipped\twrk is not installed (apt-get install wrk)\n'; exit 0; }
install_dir="$build/bench-install"
rm -rf "$install_dir"
cmake --install "$build" --prefix "$install_dir" >/dev/null

work=$(mktemp -d)
serve_pid=
python_pid=
cleanup() {
  { exec 3>&-; } 2>/dev/null || true
  [ -n "$python_pid" ] && kill "$python_pid" 2>/dev/null && wait "$python_pid" 2>/dev/null || true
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

# python3's server on a free port, serving a copy of the same interface folder.
python_port=
if command -v python3 >/dev/null; then
  cp -r "$install_dir/index.html" "$work/"
  python_port=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
  # Without the fifo's writing end, which must close for the audits to stop.
  python3 -m http.server "$python_port" --bind 127.0.0.1 --directory "$work" >/dev/null 2>&1 3>&- &
  python_pid=$!
  for _ in $(seq 100); do
    (exec 4<>"/dev/tcp/127.0.0.1/$python_port") 2>/dev/null && break
    sleep 0.1
  done
fi

# Runs wrk against the URL; "requests/s p99_ms total non2xx socket_errors" on stdout.
run_wrk() {
  wrk -t2 -c16 -d"${seconds}s" --latency "$1" >"$work/wrk.txt"
  echo "wrk $1:" >&2
  cat "$work/wrk.txt" >&2
  awk '
    /Requests\/sec:/ { rps = $0; sub(/.*Requests\/sec:[ ]*/, "", rps) }
    / 99%/ { p99 = $0; sub(/.* 99%[ ]*/, "", p99) }
    /requests in/ { total = $0; sub(/^[ ]*/, "", total); sub(/ requests.*/, "", total) }
    /Non-2xx or 3xx responses:/ { non2xx = $NF }
    /Socket errors:/ { gsub(/,/, ""); errors = $4 + $6 + $8 + $10 }
    END {
      ms = p99 + 0
      if (p99 ~ /us$/) ms = p99 / 1000
      else if (p99 ~ /[0-9]s$/) ms = p99 * 1000
      printf "%.0f %.2f %d %d %d\n", rps + 0, ms, total + 0, non2xx + 0, errors + 0
    }' "$work/wrk.txt"
}
# The three servers take turns, so that a burst of other work on the machine slows one round of
# each rather than all of one; each figure is the median of the rounds.
: >"$work/runs.txt"
for _ in $(seq "$rounds"); do
  echo "static $(run_wrk "http://127.0.0.1:$port/index.html")" >>"$work/runs.txt"
  echo "status $(run_wrk "http://127.0.0.1:$port/api/zotero-status")" >>"$work/runs.txt"
  if [ -n "$python_port" ]; then
    echo "python $(run_wrk "http://127.0.0.1:$python_port/index.html")" >>"$work/runs.txt"
  fi
done
if [ -n "$python_pid" ]; then
  kill "$python_pid" 2>/dev/null && wait "$python_pid" 2>/dev/null || true
  python_pid=
fi

exec 3>&-
wait "$serve_pid"
serve_pid=
read -r _ started finished failed < <(grep '^audits' "$work/serve.out")

awk -v has_python="${python_port:+1}" -v rounds="$rounds" '
  function verdict(ok) { return ok ? "met" : "not met" }
  function median(list, n,   i, j, t, a) {
    n = split(list, a, " ")
    for (i = 2; i <= n; ++i) for (j = i; j > 1 && a[j - 1] + 0 > a[j] + 0; --j) { t = a[j]; a[j] = a[j - 1]; a[j - 1] = t }
    return n % 2 ? a[(n + 1) / 2] : (a[n / 2] + a[n / 2 + 1]) / 2
  }
  { rps[$1] = rps[$1] " " $2; p99[$1] = p99[$1] " " $3; total[$1] += $4; non2xx[$1] += $5; errors[$1] += $6 }
  END {
    srps = median(rps["static"]); sp99 = median(p99["static"])
    zrps = median(rps["status"]); zp99 = median(p99["status"])
    printf "HTTP static /index.html: requests/s\t%.0f\ttarget >= 9,000: %s (median of %d rounds)\n", srps, verdict(srps >= 9000), rounds
    if (has_python) {
      prps = median(rps["python"]); r = prps > 0 ? srps / prps : 0
      printf "HTTP static /index.html: python3 -m http.server, same file\t%.0f/s\tours %.2fx of it (target >= 3x: %s; its p99 %.1f ms)\n", prps, r, verdict(r >= 3), median(p99["python"])
    } else {
      printf "HTTP static /index.html: python3 -m http.server\tskipped\tpython3 is not installed\n"
    }
    printf "HTTP static /index.html: p99 latency\t%.1f ms\ttarget < 10 ms: %s (rounds:%s)\n", sp99, verdict(sp99 < 10), p99["static"]
    printf "HTTP GET /api/zotero-status: requests/s\t%.0f\tstatic file %.2fx of it\n", zrps, (zrps > 0 ? srps / zrps : 0)
    printf "HTTP GET /api/zotero-status: p99 latency\t%.1f ms\ttarget < 10 ms: %s (rounds:%s)\n", zp99, verdict(zp99 < 10), p99["status"]
    failed = non2xx["static"] + errors["static"] + non2xx["status"] + errors["status"]
    printf "HTTP both routes: failed of %d requests\t%d\t%d non-2xx, %d socket errors (target 0: %s)\n", total["static"] + total["status"], failed, non2xx["static"] + non2xx["status"], errors["static"] + errors["status"], verdict(failed == 0)
  }' "$work/runs.txt"
printf 'HTTP load: audits meanwhile (started/finished/failed)\t%s/%s/%s\tload average %s before the run\n' \
  "$started" "$finished" "$failed" "$load_before"
