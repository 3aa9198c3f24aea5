#!/usr/bin/env bash
# Benchmarks relaynode beside two established SOCKS5 servers (dante, microsocks), two established HTTP
# proxies (squid, tinyproxy), bare forwarders and no relay at all, all on loopback; prints one Markdown
# table and writes it to bench/results.md. URING_BUILD_DIR, a build with RELAYNODE_IO_URING on, adds a
# column for the node on Asio's io_uring backend, measured as the epoll one is.
#   usage: bench/run.sh BUILD_DIR [URING_BUILD_DIR]        BENCH_QUICK=1: one run per figure, shorter runs
#   BENCH_ONLY=scale: only the node at scale (bench/scale.sh), its rows printed and results.md left as it is
# Every server it starts is stopped by its PID when the script ends.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: bench/run.sh BUILD_DIR}" && pwd)
bare=$build/bench/bareforward
relayfwd=$build/bench/relayforward
node_uring=${2:+$(cd "$2" && pwd)/src/relaynode}

if [ "${BENCH_QUICK:-0}" = 1 ]; then
  runs=1 bulk_s=1 churn_s=3 paced_s=4 udp_s=1 gets_s=2 cold_accounts=2000
else
  runs=3 bulk_s=2 churn_s=10 paced_s=6 udp_s=2 gets_s=4 cold_accounts=6000
fi
idle_relays=2000
max_relays=19000 # each process may hold 20000 descriptors: below that, the generator is never the limit

# Loopback ports of this run besides the node's (servers.sh); none of them is one the node always binds.
bare_port=11090 bare32_port=11092 relay_port=11093 dante_port=11080 micro_port=11081
squid_port=11082 tiny_port=11083
small_body=100 big_body=1048576
user=relaybench pass=benchpass # dante checks system accounts, so this is also a system user

only=${BENCH_ONLY:-}
case $only in "" | scale) ;; *) echo "BENCH_ONLY: scale or nothing" >&2; exit 2 ;; esac

# shellcheck source=servers.sh
. "$here/servers.sh"
# shellcheck source=scale.sh
. "$here/scale.sh"

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"

# --- what the peers need ------------------------------------------------------------------------
prepare_peers() {
  local missing=() p
  for p in dante-server microsocks squid tinyproxy; do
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
  # squid's own password file for the same account (tinyproxy takes it in its configuration); squid
  # works as its own unprivileged user, so the HTTP proxies' directory is open to it.
  mkdir -m 777 "$work/proxies"
  chmod 711 "$work"
  echo "$user:$(openssl passwd -apr1 "$pass")" >"$work/proxies/passwd"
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

# $1 / $2 with two decimals, "-" when either is not a number.
ratio() {
  if [[ "$1" =~ ^[0-9.]+$ && "$2" =~ ^[0-9.]+$ && "$2" != 0 ]]; then
    awk -v v="$1" -v w="$2" 'BEGIN{printf "%.2f", v/w}'
  else echo "-"; fi
}

# Bulk through the running server $1 (PID $pid, reached by $route).
measure_bulk() {
  local name=$1 dir n
  for dir in down up; do
    for n in 1 8; do
      repeat bulk "${route[@]}" --pid "$pid" --streams "$n" --dir "$dir" --seconds "$bulk_s"
      cell[bulk-$dir-$n,$name]=$(med MBps)
      if [ "$pid" != 0 ]; then cell[cpu-$dir-$n,$name]=$(med cpu_s_per_GB 2); fi
      note "$name bulk $dir x$n: ${cell[bulk-$dir-$n,$name]} MB/s, ${cell[cpu-$dir-$n,$name]:-no} CPU s/GB"
    done
  done
}

# Connections through the running server: their rate and latency, and what each costs the server.
# The slowest cycle's steps and the kernel's drop counters go to the progress notes.
# Both close orders: the target closing first (TIME_WAIT on the target's side), and the client closing
# first once it has its echo, as a client that has what it wanted does (key suffix -cc).
measure_churn() {
  local name=$1 c order k
  for order in target client; do
    for c in 64 256; do
      k=$c; [ "$order" = client ] && k=$c-cc
      repeat churn "${route[@]}" --pid "$pid" --clients "$c" --seconds "$churn_s" --close "$order"
      cell[churn-$k,$name]="$(med cps) /s, p50 $(med p50_ms 1), p99 $(med p99_ms 1), max $(med max_ms 0)"
      if [ "$pid" != 0 ]; then cell[churncpu-$k,$name]=$(med cpu_us_per_conn 0); fi
      note "$name churn x$c, $order closes first: ${cell[churn-$k,$name]}, ${cell[churncpu-$k,$name]:-no} CPU us/conn;" \
        "slowest cycle: connect $(med slowest_connect_ms 1), login $(med slowest_login_ms 1)," \
        "request $(med slowest_request_ms 1), echo $(med slowest_echo_ms 1) ms;" \
        "listen drops $(med listen_drops), SYN retransmits $(med syn_retrans)"
    done
  done
}

# Logins of accounts that no cache holds, so that every one asks the service; a fresh set per run, and
# per node column.
first_cold=1
measure_cold_logins() {
  local name=$1 i
  lines=""
  for ((i = 0; i < runs; i++)); do
    run_into lines logins --socks "127.0.0.1:$node_port" --user cold --pass coldpw --pid "$pid" \
      --auth-pid "$auth_pid" --accounts "$cold_accounts" --first-account "$first_cold" --clients 64
    first_cold=$((first_cold + cold_accounts))
  done
  cell[cold,$name]="$(med per_s) /s, p50 $(med p50_ms 1), p99 $(med p99_ms 1), max $(med max_ms 0)"
  cell[coldcpu,$name]="node $(med node_cpu_us_per_login 0), service $(med auth_cpu_us_per_login 0)"
  cell[coldcpu,$name]+=" (service busy $(med auth_core_share 2) of a core)"
  note "$name cold logins: ${cell[cold,$name]}; CPU us per login: ${cell[coldcpu,$name]}"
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
  local name=$1 kb dir
  for kb in 1000 100; do
    for dir in down up; do
      repeat paced --socks "127.0.0.1:$node_port" --user "p$kb" --pass "pw$kb" --kbps "$kb" --dir "$dir" \
        --serve-port "$target_port" --warmup 1.5 --seconds "$paced_s"
      cell[paced-$kb-$dir,$name]="$(med Bps) of $(med expected_Bps) ($(med ratio 3))"
      note "$name paced $kb KB/s $dir: ${cell[paced-$kb-$dir,$name]}"
    done
  done
}

# Memory per idle connection of one kind ($2: relay, tunnel, client) through server $1, reached by the
# options in the array named $3 and any further options; for the node's relays also the most it
# holds. Each run gets a fresh server: a process reuses the memory that earlier connections freed,
# so a second run would show none.
measure_idle() {
  local name=$1 kind=$2 i idle="" most=""
  local -n via=$3
  shift 3
  for ((i = 0; i < runs; i++)); do
    if "start_$name"; then
      run_into idle idle "${via[@]}" --pid "$pid" --relays "$idle_relays" "$@"
      if is_node "$name" && [ "$kind" = relay ]; then
        run_into most idle "${via[@]}" --pid "$pid" --relays "$max_relays"
      fi
    fi
    stop "$pid"
  done
  lines=$idle
  cell[rss-$kind,$name]=$(med KiB_per_relay 1)
  cell[pss-$kind,$name]=$(med pss_KiB_per_relay 1)
  note "$name idle ${kind}s: ${cell[rss-$kind,$name]} KiB RSS, ${cell[pss-$kind,$name]} KiB PSS each"
  if is_node "$name" && [ "$kind" = relay ]; then
    lines=$most
    cell[max,$name]=$(med relays)
    if [ "${cell[max,$name]}" = "$max_relays" ]; then cell[max,$name]="at least $max_relays"; fi
    note "$name most idle relays: ${cell[max,$name]}"
  fi
}

# An HTTP proxy reached by $hroute (direct: the target server itself): GET requests over kept-alive
# connections, a small body and a large one; then CONNECT tunnels: bulk down through one and eight,
# and their churn.
measure_http() {
  local name=$1 n
  repeat gets "${hroute[@]}" --pid "$pid" --clients 64 --body "$small_body" --seconds "$gets_s"
  cell[get-small,$name]="$(med per_s) /s, p50 $(med p50_ms 1), p99 $(med p99_ms 1)"
  cell[getcpu-small,$name]=$(med cpu_us_per_request 0)
  repeat gets "${hroute[@]}" --pid "$pid" --clients 8 --body "$big_body" --seconds "$gets_s"
  cell[get-big,$name]="$(med per_s) /s, $(med MBps) MB/s, p99 $(med p99_ms 1)"
  cell[getcpu-big,$name]=$(med cpu_us_per_request 0)
  note "$name GET: ${cell[get-small,$name]} (${cell[getcpu-small,$name]:-no} CPU us each);" \
    "1 MiB: ${cell[get-big,$name]} (${cell[getcpu-big,$name]:-no} CPU us each)"
  [ "$name" != direct ] || return 0
  for n in 1 8; do
    repeat bulk "${hroute[@]}" --pid "$pid" --streams "$n" --dir down --seconds "$bulk_s"
    cell[tunnel-$n,$name]=$(med MBps)
    cell[tunnelcpu-$n,$name]=$(med cpu_s_per_GB 2)
    note "$name tunnel bulk down x$n: ${cell[tunnel-$n,$name]} MB/s, ${cell[tunnelcpu-$n,$name]} CPU s/GB"
  done
  repeat churn "${hroute[@]}" --pid "$pid" --clients 64 --seconds "$churn_s"
  cell[tchurn,$name]="$(med cps) /s, p50 $(med p50_ms 1), p99 $(med p99_ms 1), max $(med max_ms 0)"
  cell[tchurncpu,$name]=$(med cpu_us_per_conn 0)
  note "$name tunnel churn x64: ${cell[tchurn,$name]}, ${cell[tchurncpu,$name]} CPU us/conn"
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

start_direct() {
  pid=0
  route=(--serve-port "$target_port")
  hroute=("${route[@]}")
}

start_bare() {
  launch "$bare" "127.0.0.1:$bare_port" "127.0.0.1:$target_port" splice
  route=(--forward "127.0.0.1:$bare_port" --serve-port "$target_port")
  up "$bare_port" bare
}

# The same, taking at most 32 KiB per read as a paced relay must.
start_bare32() {
  launch "$bare" "127.0.0.1:$bare32_port" "127.0.0.1:$target_port" splice 32768
  route=(--forward "127.0.0.1:$bare32_port" --serve-port "$target_port")
  up "$bare32_port" bare32
}

# The node's relay alone, unpaced: what an HTTP tunnel moves.
start_relay() {
  launch "$relayfwd" "127.0.0.1:$relay_port" "127.0.0.1:$target_port"
  route=(--forward "127.0.0.1:$relay_port" --serve-port "$target_port")
  up "$relay_port" relay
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

# Both HTTP proxies ask for the bench account with Basic authorization, allow any port for CONNECT, keep
# nothing in a cache and log nothing per request.
cat >"$work/squid.conf" <<EOF
http_port 127.0.0.1:$squid_port
auth_param basic program /usr/lib/squid/basic_ncsa_auth $work/proxies/passwd
auth_param basic children 5
acl authed proxy_auth REQUIRED
http_access allow authed
http_access deny all
cache deny all
via off
pinger_enable off
access_log none
cache_log $work/proxies/cache.log
pid_filename none
coredump_dir $work/proxies
max_filedescriptors 20000
shutdown_lifetime 0 seconds
EOF
start_squid() {
  launch /usr/sbin/squid -N -f "$work/squid.conf"
  hroute=(--http "127.0.0.1:$squid_port" --user "$user" --pass "$pass" --serve-port "$target_port")
  route=("${hroute[@]}")
  up "$squid_port" squid || { tail -3 "$work/proxies/cache.log" >&2; return 1; }
}

cat >"$work/tinyproxy.conf" <<EOF
Port $tiny_port
Listen 127.0.0.1
Timeout 600
MaxClients 4000
BasicAuth $user $pass
DisableViaHeader Yes
LogLevel Error
LogFile "$work/proxies/tinyproxy.log"
EOF
start_tinyproxy() {
  launch tinyproxy -d -c "$work/tinyproxy.conf"
  hroute=(--http "127.0.0.1:$tiny_port" --user "$user" --pass "$pass" --serve-port "$target_port")
  route=("${hroute[@]}")
  up "$tiny_port" tinyproxy || { tail -3 "$work/proxies/tinyproxy.log" >&2; return 1; }
}

# The node's columns: the default build's binary, and the io_uring build's; every row runs on both.
is_node() { [ "$1" = relaynode ] || [ "$1" = relaynode-uring ]; }
start_relaynode-uring() { start_relaynode "$node_uring"; }
declare -A label=([relaynode-uring]="relaynode (io_uring)")

load_at_start=$(cut -d' ' -f1-3 /proc/loadavg)
note "$(nproc) cores, load average $load_at_start at start"
servers=()
if [ -z "$only" ]; then
  prepare_peers
  servers=(direct bare bare32)
  if [ -x "$relayfwd" ]; then servers+=(relay); else note "relayforward not built in $build; no column for it"; fi
  servers+=(microsocks dante squid tinyproxy)
fi
if [ -x "$node" ] && [ -x "$authsvc" ]; then
  nodes=(relaynode)
  if [ -x "${node_uring:-}" ]; then
    nodes+=(relaynode-uring)
  elif [ -n "$node_uring" ]; then
    note "relaynode not built in $2; no io_uring column"
  fi
  servers+=("${nodes[@]}")
  start_auth $((runs * cold_accounts * ${#nodes[@]}))
else
  note "relaynode or relaynode-auth not built in $build; no column for it"
fi

# BENCH_ONLY=scale measures no column: the node's column is kept for the scale rows alone.
measured=("${servers[@]}")
[ -z "$only" ] || measured=()
for name in "${measured[@]}"; do
  cell[busy,$name]=$(busy_share)
  hroute=()
  if "start_$name"; then
    case $name in squid | tinyproxy) ;; *) measure_bulk "$name" ;; esac
    # The forwarders' connections cost the same whatever they read at a time.
    case $name in bare32 | relay | squid | tinyproxy) ;; *) measure_churn "$name" ;; esac
    case $name in direct | dante | relaynode | relaynode-uring) measure_udp "$name" ;; esac
    if is_node "$name"; then
      measure_paced "$name"
      measure_cold_logins "$name"
    fi
    if [ ${#hroute[@]} -gt 0 ]; then measure_http "$name"; fi
    stop "$pid"
    case $name in direct | bare32 | relay | squid | tinyproxy) ;; *) measure_idle "$name" relay route ;; esac
    case $name in squid | tinyproxy | relaynode | relaynode-uring) measure_idle "$name" tunnel hroute ;; esac
    # tinyproxy closes every client connection after one answer: it holds no idle clients.
    case $name in
      squid | relaynode | relaynode-uring) measure_idle "$name" client hroute --kept-alive 1 --body "$small_body" ;;
    esac
  else
    stop "$pid"
    if is_node "$name"; then
      note "$name does not relay yet, its column stays empty; its last log lines:"
      tail -5 "$work/node.err" >&2
    fi
  fi
done

# --- the metrics page ---------------------------------------------------------------------------
# The node's CPU for one scrape of 10000 accounts and its size, accounts using one service or all four.
if [ -z "$only" ] && [ -x "$build/bench/metrics_scrape" ]; then
  for n in 1 4; do
    read -r ms bytes < <("$build/bench/metrics_scrape" 10000 "$n")
    cell[scrape-$n,relaynode]="$ms ms, $((bytes / 1024)) KiB"
  done
fi

# --- the node at scale (scale.sh) ---------------------------------------------------------------
if [ -x "$node" ] && [ -x "$authsvc" ]; then
  measure_scale_relays
  measure_cached_accounts
fi

# --- the table ----------------------------------------------------------------------------------
# The smaller of the peers' figures (microsocks, dante) for a row: the best peer where less is better.
best_peer() {
  local m=${cell[$1,microsocks]:-} d=${cell[$1,dante]:-}
  [[ "$m" =~ ^[0-9.]+$ ]] || m=$d
  [[ "$d" =~ ^[0-9.]+$ ]] || d=$m
  awk -v a="$m" -v b="$d" 'BEGIN{print (a + 0 < b + 0) ? a : b}'
}

# A cell with the ratios its row is judged by: bulk against both bare forwarders, tunnels against the
# 1 MiB one, CPU per GB against dante's, CPU per connection against the best peer's.
cell_text() {
  local key=$1 s=$2 v=${cell[$1,$2]:-}
  [[ "$v" =~ ^[0-9.]+$ ]] || { echo "${v:-n/a}"; return; }
  case $key in
    bulk-*) echo "$v ($(ratio "$v" "${cell[$key,bare32]:-}") / $(ratio "$v" "${cell[$key,bare]:-}"))" ;;
    tunnel-*) echo "$v ($(ratio "$v" "${cell[bulk-down-${key#tunnel-},bare]:-}"))" ;;
    cpu-*) if [ "$s" = dante ]; then echo "$v"; else echo "$v ($(ratio "$v" "${cell[$key,dante]:-}"))"; fi ;;
    churncpu-*) case $s in microsocks | dante) echo "$v" ;; *) echo "$v ($(ratio "$v" "$(best_peer "$key")"))" ;; esac ;;
    *) echo "$v" ;;
  esac
}

# A row of the table; in a BENCH_ONLY run, only rows that run measured.
row() {
  local key=$1 s line
  if [ -n "$only" ]; then
    for s in "${servers[@]}"; do [ -z "${cell[$key,$s]:-}" ] || break; done
    [ -n "${cell[$key,$s]:-}" ] || return 0
  fi
  line="| $2 |"
  for s in "${servers[@]}"; do line+=" $(cell_text "$key" "$s") |"; done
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
  local s header=""
  for s in "${servers[@]}"; do header+=" ${label[$s]:-$s} |"; done
  echo "| measure |$header"
  echo "|---|$(printf -- '---|%.0s' "${servers[@]}")"
  local dir n kb size a
  for dir in down up; do
    for n in 1 8; do row "bulk-$dir-$n" "bulk $dir, $n stream(s): MB/s (x bare32 / x bare)"; done
  done
  for dir in down up; do
    for n in 1 8; do row "cpu-$dir-$n" "server CPU s per GB, $dir, $n stream(s) (x dante)"; done
  done
  for n in 64 256; do row "churn-$n" "churn, $n clients: conns/s, latency ms"; done
  for n in 64 256; do row "churncpu-$n" "churn, $n clients: server CPU us per connection (x best peer)"; done
  for n in 64 256; do row "churn-$n-cc" "churn, $n clients, client closes first: conns/s, latency ms"; done
  for n in 64 256; do
    row "churncpu-$n-cc" "churn, $n clients, client closes first: server CPU us per connection (x best peer)"
  done
  row cold "cold logins, $cold_accounts accounts, 64 clients: logins/s, latency ms"
  row coldcpu "cold logins: CPU us per login"
  row rss-relay "RSS growth per idle relay, KiB (VmRSS, all processes)"
  row pss-relay "PSS growth per idle relay, KiB"
  row max "most idle relays held (20000 descriptors)"
  for kb in 1000 100; do
    for dir in down up; do row "paced-$kb-$dir" "paced $kb KB/s $dir: B/s of expected (ratio)"; done
  done
  for size in 64 1400; do
    for a in 1 100; do row "udp-$size-$a" "UDP $size B, $a association(s): round trips/s"; done
  done
  row get-small "HTTP GET $small_body B body, 64 kept-alive clients: requests/s, latency ms"
  row getcpu-small "HTTP GET $small_body B body: server CPU us per request"
  row get-big "HTTP GET 1 MiB body, 8 kept-alive clients: requests/s, MB/s, latency ms"
  row getcpu-big "HTTP GET 1 MiB body: server CPU us per request"
  for n in 1 8; do row "tunnel-$n" "HTTP CONNECT tunnel bulk down, $n stream(s): MB/s (x bare)"; done
  for n in 1 8; do row "tunnelcpu-$n" "HTTP CONNECT tunnel, $n stream(s): server CPU s per GB"; done
  row tchurn "HTTP CONNECT tunnel churn, 64 clients: tunnels/s, latency ms"
  row tchurncpu "HTTP CONNECT tunnel churn: server CPU us per tunnel"
  row rss-tunnel "RSS growth per idle HTTP CONNECT tunnel, KiB"
  row pss-tunnel "PSS growth per idle HTTP CONNECT tunnel, KiB"
  row rss-client "RSS growth per idle kept-alive HTTP client, KiB"
  row pss-client "PSS growth per idle kept-alive HTTP client, KiB"
  row scale-held "scale: idle connections held at once, half SOCKS5 relays, half HTTP CONNECT tunnels"
  row scale-rss "scale: RSS growth per idle relay or tunnel at that count, KiB"
  row scale-churn "scale: SOCKS5 churn, 64 clients, while held / empty node: conns/s (latency ms), ratio"
  row scale-get \
    "scale: HTTP GET $small_body B, 64 kept-alive clients, held / empty node: requests/s (latency ms), ratio"
  for n in "$few_accounts" "$many_accounts"; do
    row "cached-$n" "cached logins of one account, $n accounts cached, 64 clients: logins/s, latency ms"
    row "cachedrss-$n" "node RSS growth per cached account, $n accounts cached, KiB"
  done
  for n in 1 4; do row "scrape-$n" "metrics scrape, 10000 accounts using $n service(s) each: CPU ms, size"; done
  row busy "cores busy with other work just before the column (1 s sample)"
  echo
  echo "n/a: not measured for that server (not a SOCKS5 server or not an HTTP proxy, no UDP relay, no"
  echo "speed limits, or not run)."
}

if [ -z "$only" ]; then table | tee "$here/results.md"; else table; fi
