#!/usr/bin/env bash
# Profiles relaynode under each bench case with perf and draws one flame graph per case (SVG), plus
# a text list of the costliest functions beside each; both go to bench/flames/ unless OUT_DIR is given.
#   usage: bench/flame.sh BUILD_DIR [OUT_DIR]
# Needs perf (Debian's linux-perf, installed when missing) and python3. It samples the node's CPU
# (cpu-clock: this works where the hardware counters do not) at 999 Hz with DWARF call stacks while
# the load generator runs.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: bench/flame.sh BUILD_DIR [OUT_DIR]}" && pwd)
out=${2:-$here/flames}
mkdir -p "$out"
out=$(cd "$out" && pwd)
cold_accounts=4000

# shellcheck source=servers.sh
. "$here/servers.sh"

if ! command -v perf >/dev/null; then
  note "installing linux-perf"
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends linux-perf >&2
fi

# Records the node while the load generator runs "$@", then draws $1-named graph and top list.
profile() {
  local name=$1 title=$2
  shift 2
  perf record -q -F 999 -e cpu-clock --call-graph dwarf,16384 -p "$pid" -o "$work/$name.data" 2>>"$errlog" &
  local rec=$!
  sleep 0.5 # perf attaches before the load starts
  "$loadgen" "$@" --pid "$pid" >>"$work/$name.result" 2>>"$errlog" || note "$name: the load generator failed"
  kill -INT "$rec"
  wait "$rec" || true
  perf script -i "$work/$name.data" 2>/dev/null >"$work/$name.stacks"
  python3 "$here/flamegraph.py" --title "relaynode: $title" <"$work/$name.stacks" >"$out/$name.svg"
  python3 "$here/flamegraph.py" --top 30 <"$work/$name.stacks" >"$out/$name.top.txt"
  note "$name: $(cat "$work/$name.result")"
}

start_auth "$cold_accounts"
start_relaynode || { tail -5 "$work/node.err" >&2; exit 1; }
socks=(--socks "127.0.0.1:$node_port" --serve-port "$target_port")
fast=("${socks[@]}" --user fast --pass fastpw)

profile bulk-down-1 "bulk down, 1 stream" bulk "${fast[@]}" --streams 1 --dir down --seconds 4
profile bulk-up-8 "bulk up, 8 streams" bulk "${fast[@]}" --streams 8 --dir up --seconds 4
profile paced-1000 "paced 1000 KB/s down" paced "${socks[@]}" --user p1000 --pass pw1000 --kbps 1000 --dir down \
  --warmup 0.5 --seconds 4
profile churn-64 "churn, 64 clients" churn "${fast[@]}" --clients 64 --seconds 4
profile churn-256 "churn, 256 clients" churn "${fast[@]}" --clients 256 --seconds 4
profile cold-logins "cold logins, 64 clients" logins "${socks[@]}" --user cold --pass coldpw \
  --accounts "$cold_accounts" --clients 64 --auth-pid "$auth_pid"
profile http-get "HTTP GET 100 B, 64 kept-alive clients" gets "${hroute[@]}" --clients 64 --body 100 --seconds 4
profile http-tunnel-1 "HTTP CONNECT tunnel, bulk down, 1 stream" bulk "${hroute[@]}" --streams 1 --dir down --seconds 4
profile http-tunnel-churn "HTTP CONNECT tunnel churn, 64 clients" churn "${hroute[@]}" --clients 64 --seconds 4
note "flame graphs in $out"
