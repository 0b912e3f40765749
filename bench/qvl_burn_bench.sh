#!/bin/bash
# SPDX-License-Identifier: GPL-2.0-or-later
# qvl burn against the least client that does the same exchange: both
# write a 600 MB tree (6 directories of 10 files of 10 MB) onto a virtual
# CD writer at full pace (QVL_VDRIVE_PACE=0) on a scratch daemon.
#
# The figure is kept steady on a shared machine: the installation lives
# in memory (/dev/shm when there is room), so the disk's writeback of
# other work does not time the runs; a first pair warms the daemon and
# the caches and is not counted; then QVL_BURN_BENCH_ROUNDS pairs (21) run
# in alternating order (qvl first, then the reference first), and each
# pair gives the ratio of two runs made within seconds of each other. The
# median of those ratios is the figure (target: at most 1.05), with its
# quartiles for the spread; the medians and fastest runs of each side are
# printed beside it, and the processor time each client used itself,
# which the load of the machine hardly moves (the daemon's work is the
# same for both). Prints
# figures only; asserts nothing.
#
# Usage: bench/qvl_burn_bench.sh <build dir>
#   QVL_BURN_BENCH_DIR=<dir>  where the installation is made (/dev/shm)
set -euo pipefail
build=$(cd "${1:?usage: $0 <build dir>}" && pwd)
bin=$build/bin
reference=$build/bench/minimal_burn_client
rounds=${QVL_BURN_BENCH_ROUNDS:-21}
for p in "$bin/qvl" "$bin/QVLserver" "$reference"; do
  [[ -x "$p" ]] || { echo "missing $p"; exit 1; }
done

# The tree, the daemon's spool and the written disc: about 2 GB.
base=${QVL_BURN_BENCH_DIR:-/dev/shm}
if [[ ! -d "$base" || $(df -Pk "$base" | awk 'NR == 2 { print $4 }') -lt 3000000 ]]; then
  base=/tmp
fi
work=$(mktemp -d "$base/qvl-burn-bench-XXXXXX")
daemon_pid=""
cleanup() {
  [[ -n "$daemon_pid" ]] && kill "$daemon_pid" 2>/dev/null && wait "$daemon_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work"/{conf,log,spool,projects,export,http,tools,vdrives,tree}
for d in 1 2 3 4 5 6; do
  mkdir -p "$work/tree/dir $d"
  for f in 0 1 2 3 4 5 6 7 8 9; do
    head -c $((10 * 1024 * 1024)) /dev/urandom >"$work/tree/dir $d/file $f.bin"
  done
done
ln -s "$bin/qvl-mkisofs" "$work/tools/mkisofs"
ln -s "$bin/cdrecord-dummy" "$work/tools/cdrecord"
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
cat >"$work/conf/config" <<CONF
portNo=$port
simulation=on
logLevel=1
logDir=$work/log
spoolDir=$work/spool
projectsDir=$work/projects
exportDir=$work/export
httpDir=$work/http
anonymousUse=on
ejectOnReservation=off
ejectOnDone=off
CONF
printf 'user=%s\ngroup=%s\n' "$(id -un)" "$(id -gn)" >"$work/conf/config-root"

export QVL_VDRIVES=$work/vdrives QVL_VDRIVE_PACE=0
drive=$("$bin/qvl-vdrive" create --cd --speed 52)
BINDIR=$bin TOOLSDIR=$work/tools pidFile=$work/pid QVLserverConfig=$work/conf/config \
  "$bin/QVLserver" --fg >"$work/daemon.out" 2>&1 &
daemon_pid=$!
for _ in $(seq 200); do grep -q "waiting for request" "$work/log/log" 2>/dev/null && break; sleep 0.05; done

# One run of the command on a fresh blank: its seconds and the seconds of
# processor time the client itself used (user and system). The written
# discs are thrown away. On a disk the page cache is written out first, so
# that no run pays for the writes of the one before.
timed() {
  "$bin/qvl-vdrive" insert "$drive" CD-R
  if [[ "$base" == /tmp ]]; then sync; fi
  sleep 0.5
  local TIMEFORMAT='%3R %3U %3S'
  { time "$@" >"$work/run.out" 2>&1; } 2>"$work/time" || { cat "$work/run.out"; exit 1; }
  rm -f "$work/vdrives/$drive/discs/"*
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$work/time"
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
fastest() { sort -g | head -1; }
# The value at fraction f (0..1) of the sorted numbers.
quantile() { sort -g | awk -v f="$1" '{ v[NR] = $1 } END { i = int(f * (NR - 1) + 1.5); print v[i] }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
run_qvl() { timed "$bin/qvl" --server "127.0.0.1:$port" -q burn "$work/tree"; }
run_ref() { timed "$reference" "$port" "$work/tree"; }

run_qvl >/dev/null
run_ref >/dev/null
qvl_times=() ref_times=() ratios=() qvl_cpu=() ref_cpu=()
for i in $(seq "$rounds"); do
  if ((i % 2)); then
    a=$(run_qvl) b=$(run_ref)
  else
    b=$(run_ref) a=$(run_qvl)
  fi
  qvl_times+=("${a% *}") ref_times+=("${b% *}") qvl_cpu+=("${a#* }") ref_cpu+=("${b#* }")
  ratios+=("$(ratio "${a% *}" "${b% *}")")
done
of() { printf '%s\n' "$@"; }
q=$(of "${qvl_times[@]}" | median) r=$(of "${ref_times[@]}" | median)
qf=$(of "${qvl_times[@]}" | fastest) rf=$(of "${ref_times[@]}" | fastest)
qc=$(of "${qvl_cpu[@]}" | median) rc=$(of "${ref_cpu[@]}" | median)
pair=$(of "${ratios[@]}" | median)
low=$(of "${ratios[@]}" | quantile 0.25) high=$(of "${ratios[@]}" | quantile 0.75)
printf 'installation in %s, %d pairs after a warm-up pair\n' "$base" "$rounds"
printf 'qvl burn of 600 MB:            median %6.2f s, fastest %6.2f s (runs: %s)\n' \
  "$q" "$qf" "${qvl_times[*]}"
printf 'minimal client, same exchange: median %6.2f s, fastest %6.2f s (runs: %s)\n' \
  "$r" "$rf" "${ref_times[*]}"
printf 'pair ratios qvl / minimal:     %s\n' "${ratios[*]}"
printf 'ratio qvl / minimal:           median of pairs %.3f (quartiles %.3f-%.3f; target at most 1.05)\n' \
  "$pair" "$low" "$high"
printf '                               of the medians %.3f, of the fastest runs %.3f\n' \
  "$(ratio "$q" "$r")" "$(ratio "$qf" "$rf")"
printf 'processor time of the client:  qvl %.3f s, minimal %.3f s (medians), ratio %.3f\n' \
  "$qc" "$rc" "$(ratio "$qc" "$rc")"
