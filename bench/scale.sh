# The node at scale: a hundred thousand idle relays held while churn and GET requests are measured, and
# many cached accounts. Sourced by run.sh, which runs these cases after the columns; they use its helpers
# and cells.

scale_relays=100000 # half SOCKS5 relays, half HTTP CONNECT tunnels
few_accounts=1000 many_accounts=100000
if [ "${BENCH_QUICK:-0}" = 1 ]; then cached_logins=5000; else cached_logins=20000; fi

# One field of a load generator's result line.
field() { tr ' ' '\n' <<<"$2" | sed -n "s/^$1=//p"; }

# ($1 - $2) / $3 KiB with two decimals: growth per connection or per account.
growth_per() { awk -v a="$1" -v b="$2" -v n="$3" 'BEGIN{printf "%.2f", (a - b) / n}'; }

# Raises the descriptor limits of this script, and so of the processes it starts from here on, to $1
# each: fs.nr_open and fs.file-max first where they are lower ($2 descriptors in all), then the soft and
# hard limits where the system lets it. The limit it got goes to $fds.
raise_fds() {
  local want=$1 total=$2
  [ "$(sysctl -n fs.nr_open)" -ge "$want" ] || $sudo sysctl -q -w fs.nr_open="$want" >&2 || true
  [ "$(sysctl -n fs.file-max)" -ge "$total" ] || $sudo sysctl -q -w fs.file-max="$total" >&2 || true
  $sudo prlimit --pid $$ --nofile="$want:$want" 2>/dev/null || true
  ulimit -n "$(ulimit -Hn)"
  fds=$(ulimit -n)
  [ "$fds" -ge "$want" ] || note "the descriptor limit stays at $fds, not $want: fewer idle connections are held"
}

# SOCKS5 churn and small GET requests through the running node, 64 clients each, into cells with the
# suffix $1 (empty, held).
measure_beside() {
  repeat churn "${route[@]}" --pid "$pid" --clients 64 --seconds "$churn_s"
  cell[scale-churn-$1,relaynode]=$(med cps)
  cell[scale-churn-lat-$1,relaynode]="p50 $(med p50_ms 1), p99 $(med p99_ms 1)"
  repeat gets "${hroute[@]}" --pid "$pid" --clients 64 --body "$small_body" --seconds "$gets_s"
  cell[scale-get-$1,relaynode]=$(med per_s)
  cell[scale-get-lat-$1,relaynode]="p50 $(med p50_ms 1), p99 $(med p99_ms 1)"
  note "relaynode $1: churn ${cell[scale-churn-$1,relaynode]} /s, GET ${cell[scale-get-$1,relaynode]} /s"
}

# The rows of kind $1 (churn, get): the figure while the idle connections are held, the figure of the
# empty node, and their ratio (the goal: above 0.9, less than a tenth lost).
compare_beside() {
  local h=${cell[scale-$1-held,relaynode]:-} e=${cell[scale-$1-empty,relaynode]:-}
  cell[scale-$1,relaynode]="${h:--} /s (${cell[scale-$1-lat-held,relaynode]:-}) / ${e:--} /s"
  cell[scale-$1,relaynode]+=" (${cell[scale-$1-lat-empty,relaynode]:-}): $(ratio "$h" "$e")"
}

# Opens $2 idle connections through the node (PID $node_pid) by the options that follow and holds them
# for up to ten minutes; waits up to five for the opening's result line, which goes to the variable $1.
hold_idle() {
  local -n report=$1
  local count=$2 out=$work/hold.$RANDOM i
  shift 2
  launch "$loadgen" idle "$@" --pid "$node_pid" --relays "$count" --sources "$spread" --targets "$spread" \
    --hold 600 >"$out" 2>>"$errlog"
  for ((i = 0; i < 3000; i++)); do
    if [ -s "$out" ] || ! kill -0 "$pid" 2>/dev/null; then break; fi
    sleep 0.1
  done
  report=$(cat "$out")
}

# Idle connections by the hundred thousand: what each costs the node at that count, and what churn and
# GET requests lose while they are held, against a fresh node holding none. Each node starts afresh.
measure_scale_relays() {
  local half socks="" tunnels="" lo hi per_pair spread node_pid socks_pid tunnels_pid r1 r2 held
  # Two descriptors per relay in the node, beside its listeners.
  raise_fds $((2 * scale_relays + 2000)) $((4 * scale_relays + 100000))
  half=$(((fds - 2000) / 4))
  [ "$half" -le $((scale_relays / 2)) ] || half=$((scale_relays / 2))
  # Every loopback address or port pair has the ephemeral range for itself: use at most half of it.
  read -r lo hi </proc/sys/net/ipv4/ip_local_port_range
  per_pair=$(((hi - lo + 1) / 2))
  spread=$(((half + per_pair - 1) / per_pair))
  cell[scale-held,relaynode]="wanted $scale_relays, $fds descriptors per process"
  note "scale: $half relays and $half tunnels ($fds descriptors per process), from $spread source address(es)" \
    "to $spread far-end port(s) each (ephemeral ports $lo-$hi)"
  if start_relaynode; then measure_beside empty; fi
  stop "$pid"
  start_relaynode || { stop "$pid"; return 0; }
  node_pid=$pid
  hold_idle socks "$half" --socks "127.0.0.1:$node_port" --user fast --pass fastpw
  socks_pid=$pid
  hold_idle tunnels "$half" --http "127.0.0.1:$node_http_port" --user fast --pass fastpw
  tunnels_pid=$pid
  pid=$node_pid
  r1=$(field relays "$socks") r2=$(field relays "$tunnels")
  r1=${r1:-0} r2=${r2:-0} held=$((r1 + r2))
  cell[scale-held,relaynode]="$r1 relays + $r2 tunnels (${cell[scale-held,relaynode]})"
  if [ "$held" -gt 0 ]; then
    cell[scale-rss,relaynode]=$(growth_per "$(field rss_after_KiB "$tunnels")" "$(field rss_before_KiB "$socks")" \
      "$held")
    note "scale: ${cell[scale-held,relaynode]} held, ${cell[scale-rss,relaynode]} KiB RSS each"
    measure_beside held
  fi
  compare_beside churn
  compare_beside get
  stop "$tunnels_pid"
  stop "$socks_pid"
  stop "$node_pid"
}

# Logins of one account the node has cached, with $1 accounts cached, into cells with that suffix.
measure_cached_login() {
  repeat logins --socks "127.0.0.1:$node_port" --user cold --pass coldpw --pid "$pid" \
    --accounts 1 --first-account 1 --logins "$cached_logins" --clients 64
  cell[cached-$1,relaynode]="$(med per_s) /s, p50 $(med p50_ms 2), p99 $(med p99_ms 2), max $(med max_ms 0)"
  note "relaynode cached logins with $1 accounts cached: ${cell[cached-$1,relaynode]}"
}

# The node's memory per cached account and a cached login's latency, with few and with many accounts
# cached: each is logged in once (the service is asked), then one of them logs in again and again.
measure_cached_accounts() {
  local filled=0 n first="" lines_fill rss
  stop "$auth_pid"
  start_auth "$many_accounts"
  start_relaynode || { stop "$pid"; return 0; }
  for n in "$few_accounts" "$many_accounts"; do
    lines_fill=""
    run_into lines_fill logins --socks "127.0.0.1:$node_port" --user cold --pass coldpw --pid "$pid" \
      --accounts $((n - filled)) --first-account $((filled + 1)) --clients 64
    filled=$n
    first=${first:-$(field node_rss_before_KiB "$lines_fill")}
    rss=$(field node_rss_after_KiB "$lines_fill")
    if [ -n "$first" ] && [ -n "$rss" ]; then
      cell[cachedrss-$n,relaynode]="$(growth_per "$rss" "$first" "$n") (node $((rss / 1024)) MiB)"
    fi
    measure_cached_login "$n"
  done
  stop "$pid"
}
