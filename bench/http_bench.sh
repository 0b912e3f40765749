#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# HTTP serving of the daemon against nginx, in the same run, on loopback:
# wrk fetches a 4 KiB file and a 20 MiB file (the size of the client's
# archive) from both servers, each request on its own connection
# (Connection: close), and the figures and ratios are printed. Targets:
# 0.5 of nginx's requests per second on the small file, 0.7 of its
# throughput on the large one. Prints figures only; asserts nothing.
#
# Usage: bench/http_bench.sh <build dir>   (the daemon is <build>/bin/QVLserver)
set -euo pipefail
build=$(cd "${1:?usage: $0 <build dir>}" && pwd)
daemon="$build/bin/QVLserver"
seconds=${HTTP_BENCH_SECONDS:-3}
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

# The same document directory for both.
mkdir -p "$work/http" "$work/conf" "$work/log" "$work/spool" "$work/projects" "$work/nginx"
head -c 4096 /dev/urandom >"$work/http/small.bin"
head -c $((20 * 1024 * 1024)) /dev/urandom >"$work/http/Quorvelin.jar"
echo '<html><body>bench</body></html>' >"$work/http/index.html"
printf 'application/octet-stream bin\n' >"$work/conf/mime.types"
echo bench >"$work/conf/password"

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
  keepalive_timeout 0;
  types { application/octet-stream bin; application/x-jar jar; }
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

# Prints "requests/s MB/s" for one run of wrk.
measure() {
  local out
  out=$(wrk -t 2 -c "$2" -d "${seconds}s" -H 'Connection: close' "http://127.0.0.1:$1$3")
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

report() {
  local name=$1 connections=$2 target=$3
  read -r q_rps q_mb < <(measure "$qvl_port" "$connections" "$target")
  read -r n_rps n_mb < <(measure "$nginx_port" "$connections" "$target")
  python3 - "$name" "$q_rps" "$q_mb" "$n_rps" "$n_mb" <<'PY'
import sys
name, q_rps, q_mb, n_rps, n_mb = sys.argv[1], *map(float, sys.argv[2:])
print(f"{name}: QVLserver {q_rps:.1f} req/s {q_mb:.1f} MB/s | nginx {n_rps:.1f} req/s {n_mb:.1f} MB/s"
      f" | ratio req/s {q_rps / n_rps if n_rps else 0:.2f} MB/s {q_mb / n_mb if n_mb else 0:.2f}")
PY
}

echo "wrk ${seconds}s per run, Connection: close, loopback"
report "4 KiB file (target req/s ratio 0.5)" 16 /small.bin
report "20 MiB file (target MB/s ratio 0.7)" 4 /Quorvelin.jar
