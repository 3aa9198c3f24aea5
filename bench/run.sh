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

# Stops a server and any processes it forked, by their PIDs, and forgets it; PID 0 is no server.
stop() {
  [ "$1" != 0 ] || return 0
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

# --- measuring ----------------------------------------------------------------------------------
# Appends the result line of one load generator run to the variable named $1.
run_into() {
  local -n into=$1
  shift
  local out
  if out=$("$loadgen" "$@" 2>>"$errlog"); then into+="$out"$'\n'; fi
}

# Runs the load generator $runs times against the running server; the result lines go to $lines.
repeat() {
  lines=""
  local i
  for ((i = 0; i < runs; i++)); do run_into lines "$@"; done
}

# The median of one field over $lines, with $2 decimals; "-" when no run gave it.
med() {
  local vals n
  vals=$(printf '%s' "$lines" | tr ' ' '\n' | sed -n "s/^$1=//p" | sort -g)
  if [ -z "$vals" ]; then echo "-"; return; fi
  n=$(wc -l <<<"$vals")
  LC_ALL=C printf "%.${2:-0}f" "$(sed -n "$(((n + 1) / 2))p" <<<"$vals")"
}

declare -A cell # cell[row,server]

# Bulk and churn through the running server $1 (PID $pid, reached by $route).
measure_traffic() {
  local name=$1 dir n c
  for dir in down up; do
    for n in 1 8; do
      repeat bulk "${route[@]}" --pid "$pid" --streams "$n" --dir "$dir" --seconds "$bulk_s"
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
}

# Datagram round trips per second through one and through a hundred associations.
measure_udp() {
  local name=$1 size a
  for size in 64 1400; do
    for a in 1 100; do
      repeat udp "${route[@]}" --payload "$size" --assocs "$a" --seconds "$udp_s"
      cell[udp-$size-$a,$name]=$(med dgps)
      note "$name udp ${size} B x$a: ${cell[udp-$size-$a,$name]} /s"
    done
  done
}

# One stream through each speed-limited account of the node, both ways.
measure_paced() {
  local kb dir
  for kb in 1000 100; do
    for dir in down up; do
      repeat paced --socks "127.0.0.1:$node_port" --user "p$kb" --pass "pw$kb" --kbps "$kb" --dir "$dir" \
        --serve-port "$target_port" --warmup 1.5 --seconds "$paced_s"
      cell[paced-$kb-$dir,relaynode]="$(med Bps) of $(med expected_Bps) ($(med ratio 3))"
      note "relaynode paced $kb KB/s $dir: ${cell[paced-$kb-$dir,relaynode]}"
    done
  done
}

# Memory per idle relay, and for the node also the most relays it holds. Each run gets a fresh
# server: a process reuses the memory that earlier relays freed, so a second run would show none.
measure_idle() {
  local name=$1 i idle="" most=""
  for ((i = 0; i < runs; i++)); do
    if "start_$name"; then
      run_into idle idle "${route[@]}" --pid "$pid" --relays "$idle_relays"
      if [ "$name" = relaynode ]; then run_into most idle "${route[@]}" --pid "$pid" --relays "$max_relays"; fi
    fi
    stop "$pid"
  done
  lines=$idle
  cell[rss,$name]=$(med KiB_per_relay 1)
  cell[pss,$name]=$(med pss_KiB_per_relay 1)
  note "$name idle: ${cell[rss,$name]} KiB RSS, ${cell[pss,$name]} KiB PSS per relay"
  if [ "$name" = relaynode ]; then
    lines=$most
    cell[max,$name]=$(med relays)
    if [ "${cell[max,$name]}" = "$max_relays" ]; then cell[max,$name]="at least $max_relays"; fi
    note "$name most idle relays: ${cell[max,$name]}"
  fi
}

# The share of the cores busy over one second, taken while the benchmark itself runs nothing.
busy_share() {
  local a b
  read -ra a </proc/stat
  sleep 1
  read -ra b </proc/stat
  # user nice system idle iowait irq softirq steal
  local busy=$((b[1] + b[2] + b[3] + b[6] + b[7] + b[8] - a[1] - a[2] - a[3] - a[6] - a[7] - a[8]))
  local idle=$((b[4] + b[5] - a[4] - a[5]))
  echo "$((100 * busy / (busy + idle + 1)))%"
}

# --- the servers: start_NAME launches one, sets $pid (0: nothing to stop) and the $route to it ---
# A server is up when its port accepts and one short churn run through $route completes
# connections; that run also leaves the server warmed up as after a little use. A server that does
# not come up keeps an empty column.
up() {
  local out
  if wait_port "$1" && out=$("$loadgen" churn "${route[@]}" --clients 1 --seconds 0.3 2>>"$errlog") &&
    [[ "$out" != *" conns=0 "* ]]; then
    return 0
  fi
  note "$2 does not relay"
  return 1
}

start_direct() {
  pid=0
  route=(--serve-port "$target_port")
}

start_bare() {
  launch "$bare" "127.0.0.1:$bare_port" "127.0.0.1:$target_port" splice
  route=(--forward "127.0.0.1:$bare_port" --serve-port "$target_port")
  up "$bare_port" bare
}

start_microsocks() {
  launch microsocks -i 127.0.0.1 -p "$micro_port" -u "$user" -P "$pass" 2>>"$work/microsocks.log"
  route=(--socks "127.0.0.1:$micro_port" --user "$user" --pass "$pass" --serve-port "$target_port")
  up "$micro_port" microsocks
}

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
start_dante() {
  launch /usr/sbin/danted -f "$work/danted.conf" -p "$work/danted.pid"
  route=(--socks "127.0.0.1:$dante_port" --user "$user" --pass "$pass" --serve-port "$target_port")
  up "$dante_port" dante || { tail -3 "$work/danted.log" >&2; return 1; }
}

cat >"$work/accounts" <<EOF
# userid password maxconn speedUp speedDown (KB/s)
fast   fastpw   1000000 100000000 100000000
p1000  pw1000   100     1000      1000
p100   pw100    100     100       100
EOF
# The node writes its connection log under /var/log: it gets a private, throw-away one.
start_relaynode() {
  launch unshare -m sh -c 'mount -t tmpfs bench-log /var/log && exec "$0" "$@"' "$node" \
    -auth "http://127.0.0.1:$auth_port/api/auth" -authkey "$authkey" \
    -listen "127.0.0.1:$node_port" -listen2 "127.0.0.1:$node_port2" >/dev/null 2>>"$work/node.err"
  route=(--socks "127.0.0.1:$node_port" --user fast --pass fastpw --serve-port "$target_port")
  up "$node_port" relaynode
}

load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
note "$(nproc) cores, load average $load_at_start at start"
servers=(direct bare microsocks dante relaynode)
if [ -x "$node" ] && [ -x "$authsvc" ]; then
  launch "$authsvc" -listen "127.0.0.1:$auth_port" -key "$authkey" -accounts "$work/accounts" >/dev/null 2>&1
  wait_port "$auth_port" || note "relaynode-auth did not start"
else
  note "relaynode or relaynode-auth not built in $build; its column stays empty"
  servers=(direct bare microsocks dante)
fi

for name in "${servers[@]}"; do
  cell[busy,$name]=$(busy_share)
  if "start_$name"; then
    measure_traffic "$name"
    case $name in direct | dante | relaynode) measure_udp "$name" ;; esac
    if [ "$name" = relaynode ]; then measure_paced; fi
    stop "$pid"
    if [ "$name" != direct ]; then measure_idle "$name"; fi
  else
    stop "$pid"
    if [ "$name" = relaynode ]; then
      note "relaynode does not relay yet, its column stays empty; its last log lines:"
      tail -5 "$work/node.err" >&2
    fi
  fi
done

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
  echo "kernel $(uname -r), load average $load_at_start at start. Other work on the machine disturbs every figure;"
  echo "the last row tells how busy the cores were with it when each column began."
  echo "Each figure is the median of $runs run(s). See bench/README.md for what each row means."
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
  row busy "cores busy with other work just before the column (1 s sample)"
  echo
  echo "n/a: not measured for that server (no UDP relay, no speed limits, or not run)."
}

table | tee "$here/results.md"
