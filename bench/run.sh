#!/usr/bin/env bash
# Benchmarks relaynode beside two established SOCKS5 servers (dante, microsocks), a bare forwarder
# and no relay at all, all on loopback; prints one Markdown table and writes it to bench/results.md.
#   usage: bench/run.sh BUILD_DIR        BENCH_QUICK=1: one run per figure, shorter runs
# Every server it starts is stopped by its PID when the script ends.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: bench/run.sh BUILD_DIR}" && pwd)
loadgen=$build/bench/loadgen
bare=$build/bench/bareforward
node=$build/src/relaynode
authsvc=$build/tools/relaynode-auth/relaynode-auth

if [ "${BENCH_QUICK:-0}" = 1 ]; then
  runs=1 bulk_s=1 churn_s=3 paced_s=4 udp_s=1
else
  runs=3 bulk_s=2 churn_s=10 paced_s=6 udp_s=2
fi
idle_relays=2000
max_relays=19000 # each process may hold 20000 descriptors: below that, the generator is never the limit

# Loopback ports of this run; none of them is one the node always binds.
target_port=11091 bare_port=11090 dante_port=11080 micro_port=11081
node_port=10249 node_port2=8888 auth_port=7788
user=relaybench pass=benchpass # dante checks system accounts, so this is also a system user
authkey=benchkey

note() { echo "bench: $*" >&2; }

# --- what the servers need ----------------------------------------------------------------------
sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
missing=()
for p in dante-server microsocks; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  note "installing ${missing[*]}"
  $sudo apt-get update -q >&2
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}" >&2
fi
if ! id "$user" >/dev/null 2>&1; then
  $sudo useradd --system --no-create-home --shell /usr/sbin/nologin "$user"
  note "created system user '$user' (no login shell) for dante's username method"
fi
# A cheap hash: the login should cost dante what a password check costs, not what a slow
# password hash costs.
echo "$user:$pass" | $sudo chpasswd -c SHA512 -s 1000
note "dante authenticates against system user '$user' with password '$pass' (set by this script)"

work=$(mktemp -d)
errlog=$work/loadgen.err
started=()
cleanup() {
  while [ ${#started[@]} -gt 0 ]; do stop "${started[0]}"; done
  rm -rf "$work"
}
trap cleanup EXIT

# Starts a server in the background and remembers its PID in $pid.
launch() {
  "$@" &
  pid=$!
  started+=("$pid")
}

# Stops a server and any processes it forked, by their PIDs, and forgets it.
stop() {
  local kids p rest=()
  kids=$(ps -o pid= --ppid "$1" 2>/dev/null || true)
  kill "$1" $kids 2>/dev/null || true
  wait "$1" 2>/dev/null || true
  for p in "${started[@]}"; do [ "$p" = "$1" ] || rest+=("$p"); done
  started=("${rest[@]}")
}

# Waits up to 10 s for a TCP port on 127.0.0.1 to accept.
wait_port() {
  local i
  for i in $(seq 100); do
    (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}

# A server whose port does not open within 10 s keeps an empty column.
up() {
  wait_port "$1" && return 0
  note "$2 did not start; its column stays empty"
  return 1
}

# --- measuring ----------------------------------------------------------------------------------
# Runs the load generator $runs times; their result lines are kept in $lines for `med`.
repeat() {
  lines=""
  local i out
  for ((i = 0; i < runs; i++)); do
    if out=$("$loadgen" "$@" 2>>"$errlog"); then lines+="$out"$'\n'; fi
  done
}

# The median of one field over the kept lines, with $2 decimals; "-" when no run gave it.
med() {
  local vals n
  vals=$(printf '%s' "$lines" | tr ' ' '\n' | sed -n "s/^$1=//p" | sort -g)
  if [ -z "$vals" ]; then echo "-"; return; fi
  n=$(wc -l <<<"$vals")
  LC_ALL=C printf "%.${2:-0}f" "$(sed -n "$(((n + 1) / 2))p" <<<"$vals")"
}

declare -A cell # cell[row,server]

# Every measurement of one server. $1: its column name, $2: its PID (0: none), rest: route options.
measure() {
  local name=$1 pid=$2
  shift 2
  local route=("$@" --serve-port "$target_port" --pid "$pid")
  local dir n c
  for dir in down up; do
    for n in 1 8; do
      repeat bulk "${route[@]}" --streams "$n" --dir "$dir" --seconds "$bulk_s"
      cell[bulk-$dir-$n,$name]=$(med MBps)
      if [ "$pid" != 0 ]; then cell[cpu-$dir-$n,$name]=$(med cpu_s_per_GB 2); fi
      note "$name bulk $dir x$n: ${cell[bulk-$dir-$n,$name]} MB/s, ${cell[cpu-$dir-$n,$name]:-no} CPU s/GB"
    done
  done
  for c in 64 256; do
    repeat churn "${route[@]}" --clients "$c" --seconds "$churn_s"
    cell[churn-$c,$name]="$(med cps) /s, p50 $(med p50_ms 1), p99 $(med p99_ms 1)"
    note "$name churn x$c: ${cell[churn-$c,$name]}"
  done
  if [ "$pid" = 0 ]; then return; fi
  repeat idle "${route[@]}" --relays "$idle_relays"
  cell[rss,$name]=$(med KiB_per_relay 1)
  cell[pss,$name]=$(med pss_KiB_per_relay 1)
  note "$name idle: ${cell[rss,$name]} KiB RSS, ${cell[pss,$name]} KiB PSS per relay"
}

# How many idle relays a server holds before the first failure.
measure_max() {
  local name=$1 pid=$2
  shift 2
  repeat idle "$@" --serve-port "$target_port" --pid "$pid" --relays "$max_relays"
  cell[max,$name]=$(med relays)
  if [ "${cell[max,$name]}" = "$max_relays" ]; then cell[max,$name]="at least $max_relays"; fi
  note "$name max idle relays: ${cell[max,$name]}"
}

# Datagram round trips per second through one and through a hundred associations.
measure_udp() {
  local name=$1 size a
  shift
  for size in 64 1400; do
    for a in 1 100; do
      repeat udp "$@" --payload "$size" --assocs "$a" --seconds "$udp_s"
      cell[udp-$size-$a,$name]=$(med dgps)
      note "$name udp ${size} B x$a: ${cell[udp-$size-$a,$name]} /s"
    done
  done
}

# A route works when one short churn run completes connections through it.
works() {
  local out
  out=$("$loadgen" churn "$@" --serve-port "$target_port" --clients 1 --seconds 0.3 2>>"$errlog") || return 1
  [[ "$out" != *" conns=0 "* ]]
}

# --- the servers --------------------------------------------------------------------------------
load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
note "$(nproc) cores, load average $load_at_start at start"
servers=(direct bare microsocks dante relaynode)

measure direct 0
measure_udp direct

launch "$bare" "127.0.0.1:$bare_port" "127.0.0.1:$target_port" splice
if up "$bare_port" bare; then measure bare "$pid" --forward "127.0.0.1:$bare_port"; fi
stop "$pid"

launch microsocks -i 127.0.0.1 -p "$micro_port" -u "$user" -P "$pass" 2>"$work/microsocks.log"
if up "$micro_port" microsocks; then
  measure microsocks "$pid" --socks "127.0.0.1:$micro_port" --user "$user" --pass "$pass"
fi
stop "$pid"

cat >"$work/danted.conf" <<EOF
logoutput: $work/danted.log
internal: 127.0.0.1 port = $dante_port
external: 127.0.0.1
socksmethod: username
user.privileged: root
user.unprivileged: nobody
client pass {
  from: 127.0.0.0/8 to: 0.0.0.0/0
}
socks pass {
  from: 127.0.0.0/8 to: 0.0.0.0/0
  command: connect udpassociate
  socksmethod: username
}
socks pass {
  from: 0.0.0.0/0 to: 127.0.0.0/8
  command: udpreply
}
EOF
launch /usr/sbin/danted -f "$work/danted.conf" -p "$work/danted.pid"
dante=(--socks "127.0.0.1:$dante_port" --user "$user" --pass "$pass")
if up "$dante_port" dante; then
  measure dante "$pid" "${dante[@]}"
  measure_udp dante "${dante[@]}"
else
  tail -3 "$work/danted.log" >&2
fi
stop "$pid"

if [ -x "$node" ] && [ -x "$authsvc" ]; then
  cat >"$work/accounts" <<EOF
# userid password maxconn speedUp speedDown (KB/s)
fast   fastpw   1000000 100000000 100000000
p1000  pw1000   100     1000      1000
p100   pw100    100     100       100
EOF
  launch "$authsvc" -listen "127.0.0.1:$auth_port" -key "$authkey" -accounts "$work/accounts" >/dev/null 2>&1
  wait_port "$auth_port" || note "relaynode-auth did not come up"
  # The node writes its connection log under /var/log: give it a private, throw-away one.
  launch unshare -m sh -c 'mount -t tmpfs bench-log /var/log && exec "$0" "$@"' "$node" \
    -auth "http://127.0.0.1:$auth_port/api/auth" -authkey "$authkey" \
    -listen "127.0.0.1:$node_port" -listen2 "127.0.0.1:$node_port2" >/dev/null 2>"$work/node.err"
  fast=(--socks "127.0.0.1:$node_port" --user fast --pass fastpw)
  if wait_port "$node_port" && works "${fast[@]}"; then
    measure relaynode "$pid" "${fast[@]}"
    measure_max relaynode "$pid" "${fast[@]}"
    for kb in 1000 100; do
      for dir in down up; do
        repeat paced --socks "127.0.0.1:$node_port" --user "p$kb" --pass "pw$kb" --kbps "$kb" --dir "$dir" \
          --serve-port "$target_port" --warmup 1.5 --seconds "$paced_s"
        cell[paced-$kb-$dir,relaynode]="$(med Bps) of $(med expected_Bps) ($(med ratio 3))"
        note "relaynode paced $kb KB/s $dir: ${cell[paced-$kb-$dir,relaynode]}"
      done
    done
    measure_udp relaynode "${fast[@]}"
  else
    note "relaynode does not relay yet, its column stays empty; its last log lines:"
    tail -5 "$work/node.err" >&2
  fi
  stop "$pid"
else
  note "relaynode or relaynode-auth not built in $build; its column stays empty"
fi

# --- the table ----------------------------------------------------------------------------------
percent() {
  if [[ "$2" =~ ^[0-9.]+$ && "$2" != 0 ]]; then awk -v v="$1" -v w="$2" 'BEGIN{printf "%.0f%%", 100*v/w}'; else echo "-"; fi
}

# Bulk cells carry their share of the bare forwarder's and of the direct figure.
with_ratios() {
  local v=$1 b=$2 d=$3
  if [[ "$v" == "-" || -z "$v" ]]; then echo "-"; return; fi
  echo "$v ($(percent "$v" "$b") / $(percent "$v" "$d"))"
}

row() {
  local key=$1 s line
  line="| $2 |"
  for s in "${servers[@]}"; do
    local v=${cell[$key,$s]:-}
    if [[ $key == bulk-* ]]; then v=$(with_ratios "${v:--}" "${cell[$key,bare]:--}" "${cell[$key,direct]:--}"); fi
    line+=" ${v:-n/a} |"
  done
  echo "$line"
}

table() {
  echo "# Benchmark results"
  echo
  echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores ($(sed -n 's/^model name\s*: //p' /proc/cpuinfo | head -1)),"
  echo "kernel $(uname -r), load average $load_at_start at start (other work on the machine disturbs every figure);"
  echo "each figure the median of $runs run(s). See bench/README.md for what each row means."
  echo
  echo "| measure |$(printf ' %s |' "${servers[@]}")"
  echo "|---|$(printf -- '---|%.0s' "${servers[@]}")"
  local dir n kb size a
  for dir in down up; do
    for n in 1 8; do row "bulk-$dir-$n" "bulk $dir, $n stream(s): MB/s (of bare / of direct)"; done
  done
  for dir in down up; do
    for n in 1 8; do row "cpu-$dir-$n" "server CPU s per GB, $dir, $n stream(s)"; done
  done
  for n in 64 256; do row "churn-$n" "churn, $n clients: conns/s, latency ms"; done
  row rss "RSS growth per idle relay, KiB (VmRSS, all processes)"
  row pss "PSS growth per idle relay, KiB"
  row max "most idle relays held (20000 descriptors)"
  for kb in 1000 100; do
    for dir in down up; do row "paced-$kb-$dir" "paced $kb KB/s $dir: B/s of expected (ratio)"; done
  done
  for size in 64 1400; do
    for a in 1 100; do row "udp-$size-$a" "UDP $size B, $a association(s): round trips/s"; done
  done
  echo
  echo "n/a: not measured for that server (no UDP relay, no speed limits, or not run)."
}

table | tee "$here/results.md"
