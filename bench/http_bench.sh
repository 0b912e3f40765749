#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# HTTP serving of the daemon against nginx (sendfile on, access log on), in
# the same run, on loopback. wrk fetches a 4 KiB file with one request per
# connection (Connection: close) and on kept-alive connections, each at
# 1, 16 and 256 connections; the status page and /metrics at 256
# connections against nginx serving a copy of the same page saved just
# before; and a 20 MiB file (the size of the client's archive). The two
# servers are measured alternately, in pairs, and the medians of the
# pairs are printed with their ratio (daemon / nginx). Targets: 0.8 on
# the small file with close, 0.7 with keep-alive, 0.7 for the status page
# and /metrics, 0.7 of the throughput on the large file. Prints figures
# only; asserts nothing.
#
# wrk runs with enough threads that the client is not the limit
# (HTTP_BENCH_THREADS, 8 by default: nginx gained up to 8 on a 15-core
# machine and not beyond; fewer capped it). HTTP_BENCH_SWEEP=1 prints
# nginx's figures for 2, 4, 8, 12 and 16 threads first to check that.
#
# Usage: bench/http_bench.sh <build dir>   (the daemon is <build>/bin/QVLserver)
#   HTTP_BENCH_SECONDS (3) per run, HTTP_BENCH_PAIRS (3) pairs per row,
#   HTTP_BENCH_ROWS: a pattern; only rows whose name matches it run.
set -euo pipefail
build=$(cd "${1:?usage: $0 <build dir>}" && pwd)
daemon="$build/bin/QVLserver"
seconds=${HTTP_BENCH_SECONDS:-3}
threads=${HTTP_BENCH_THREADS:-8}
pairs=${HTTP_BENCH_PAIRS:-3}
rows=${HTTP_BENCH_ROWS:-.}
for tool in wrk nginx curl; do
  command -v "$tool" >/dev/null || [[ -x /usr/sbin/$tool ]] || { echo "$tool missing"; exit 1; }
done
nginx_bin=$(command -v nginx || echo /usr/sbin/nginx)

work=$(mktemp -d /tmp/qvl-http-bench-XXXXXX)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${pids[@]}"; do wait "$p" 2>/dev/null || true; done
  [[ -n "${HTTP_BENCH_KEEP:-}" ]] || rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# The same document directory for both: the daemon's own pages (the
# status page among them) and the files fetched.
source_dir=$(cd "$(dirname "$0")/.." && pwd)
mkdir -p "$work/conf" "$work/log" "$work/spool" "$work/projects" "$work/nginx"
cp -r "$source_dir/http" "$work/http"
head -c 4096 /dev/urandom >"$work/http/small.bin"
head -c $((20 * 1024 * 1024)) /dev/urandom >"$work/http/Quorvelin.jar"
printf 'application/octet-stream bin\n' >"$work/conf/mime.types"
echo bench >"$work/conf/password"

# A working simulation installation, as the demo has it: the tool copies
# and two virtual writers. (Without them the configuration is unusable,
# and every status page asks for a reload that runs the tools.)
mkdir -p "$work/tools" "$work/vdrives"
ln -s "$build/bin/qvl-mkisofs" "$work/tools/mkisofs"
ln -s "$build/bin/cdrecord-dummy" "$work/tools/cdrecord"
ln -s "$build/bin/cdrdao-dummy" "$work/tools/cdrdao"
ln -s "$(command -v readom || echo /usr/bin/readom)" "$work/tools/readcd"
export BINDIR=$build/bin TOOLSDIR=$work/tools QVL_VDRIVES=$work/vdrives
cd_drive=$("$build/bin/qvl-vdrive" create --cd --speed 24)
dvd_drive=$("$build/bin/qvl-vdrive" create --dvd)
"$build/bin/qvl-vdrive" insert "$cd_drive" CD-R >/dev/null
"$build/bin/qvl-vdrive" insert "$dvd_drive" DVD+RW >/dev/null

qvl_port=$(free_port)
cat >"$work/conf/config" <<CONF
portNo=$qvl_port
httpDir=$work/http
logDir=$work/log
spoolDir=$work/spool
projectsDir=$work/projects
exportDir=$work/http
simulation=on
CONF
# The root file keeps the daemon's identity: it serves as it was started.
cat >"$work/conf/config-root" <<CONF
user=$(id -un)
group=$(id -gn)
CONF
QVLserverConfig="$work/conf/config" pidFile="$work/qvl.pid" "$daemon" --fg --config="$work/conf/config" >"$work/daemon.out" 2>&1 &
pids+=($!)

nginx_port=$(free_port)
user_line=""
[[ $(id -u) -eq 0 ]] && user_line="user $(id -un) $(id -gn);"
cat >"$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log;
events { worker_connections 1024; }
http {
  access_log $work/nginx/access.log;
  client_body_temp_path $work/nginx/body;
  proxy_temp_path $work/nginx/proxy;
  fastcgi_temp_path $work/nginx/fastcgi;
  uwsgi_temp_path $work/nginx/uwsgi;
  scgi_temp_path $work/nginx/scgi;
  sendfile on;
  keepalive_timeout 65;
  keepalive_requests 1000;
  types { application/octet-stream bin; application/x-jar jar; text/html html; text/plain txt; }
  server {
    listen 127.0.0.1:$nginx_port;
    root $work/http;
  }
}
CONF
"$nginx_bin" -p "$work/nginx" -c "$work/nginx/nginx.conf" &
pids+=($!)

wait_ready() {
  for _ in $(seq 1 100); do
    curl -s -o /dev/null "http://127.0.0.1:$1/small.bin" && return 0
    sleep 0.1
  done
  echo "server on port $1 did not answer"
  cat "$work/daemon.out" 2>/dev/null || true
  exit 1
}
wait_ready "$qvl_port"
wait_ready "$nginx_port"

# The pages the daemon builds, saved as nginx serves them; a daemon whose
# configuration is unusable would measure its reloads.
if grep -q "does not exist\|Cannot autodetect" "$work/daemon.out"; then
  echo "the daemon's configuration is unusable:"
  cat "$work/daemon.out"
  exit 1
fi
curl -s -o "$work/http/status-copy.html" "http://127.0.0.1:$qvl_port/status.html"
curl -s -o "$work/http/metrics-copy.txt" "http://127.0.0.1:$qvl_port/metrics"

# Prints "requests/s MB/s" for one run of wrk: port, connections, target,
# then "close" or "keep".
measure() {
  local t=$threads out
  ((t > $2)) && t=$2
  local header=()
  [[ $4 == close ]] && header=(-H 'Connection: close')
  out=$(wrk -t "$t" -c "$2" -d "${seconds}s" "${header[@]}" "http://127.0.0.1:$1$3")
  local rps transfer
  rps=$(awk '/^Requests\/sec:/ {print $2}' <<<"$out")
  transfer=$(awk '/^Transfer\/sec:/ {print $2}' <<<"$out")
  python3 - "$rps" "$transfer" <<'PY'
import re, sys
rps, t = sys.argv[1], sys.argv[2]
m = re.match(r"([0-9.]+)([KMG]?B)", t)
scale = {"B": 1 / 1048576, "KB": 1 / 1024, "MB": 1, "GB": 1024}[m.group(2)]
print(f"{float(rps):.1f} {float(m.group(1)) * scale:.1f}")
PY
}

# One row: name, connections, the daemon's target, nginx's target, close
# or keep. Pairs of runs, daemon first, then nginx; medians.
report() {
  local name=$1 connections=$2 q_target=$3 n_target=$4 mode=$5
  grep -qE -- "$rows" <<<"$name" || return 0
  local figures=()
  for _ in $(seq 1 "$pairs"); do
    read -r q_rps q_mb < <(measure "$qvl_port" "$connections" "$q_target" "$mode")
    read -r n_rps n_mb < <(measure "$nginx_port" "$connections" "$n_target" "$mode")
    figures+=("$q_rps" "$q_mb" "$n_rps" "$n_mb")
  done
  python3 - "$name" "${figures[@]}" <<'PY'
import statistics, sys
name, f = sys.argv[1], list(map(float, sys.argv[2:]))
pairs = [f[i:i + 4] for i in range(0, len(f), 4)]
med = lambda xs: statistics.median(xs)
q_rps, q_mb = med([p[0] for p in pairs]), med([p[1] for p in pairs])
n_rps, n_mb = med([p[2] for p in pairs]), med([p[3] for p in pairs])
r_rps = med([p[0] / p[2] if p[2] else 0 for p in pairs])
r_mb = med([p[1] / p[3] if p[3] else 0 for p in pairs])
print(f"{name}: QVLserver {q_rps:.0f} req/s {q_mb:.1f} MB/s | nginx {n_rps:.0f} req/s {n_mb:.1f} MB/s"
      f" | ratio req/s {r_rps:.2f} MB/s {r_mb:.2f}", flush=True)
PY
}

if [[ -n "${HTTP_BENCH_SWEEP:-}" ]]; then
  for t in 2 4 8 12 16; do
    read -r n_rps _ < <(threads=$t measure "$nginx_port" 256 /small.bin close)
    read -r k_rps _ < <(threads=$t measure "$nginx_port" 256 /small.bin keep)
    echo "nginx with $t wrk threads, 256 connections: close $n_rps req/s, keep-alive $k_rps req/s"
  done
fi

echo "wrk ${seconds}s per run, $threads threads, $pairs pairs per row, loopback"
for c in 1 16 256; do
  report "4 KiB file, Connection: close, c=$c (target 0.8)" "$c" /small.bin /small.bin close
done
for c in 1 16 256; do
  report "4 KiB file, keep-alive, c=$c (target 0.7)" "$c" /small.bin /small.bin keep
done
report "status page, c=256 (target 0.7)" 256 /status.html /status-copy.html keep
report "/metrics, c=256 (target 0.7)" 256 /metrics /metrics-copy.txt keep
report "20 MiB file, Connection: close, c=4 (target MB/s 0.7)" 4 /Quorvelin.jar /Quorvelin.jar close
