# What bench/run.sh and bench/flame.sh share: starting and stopping servers by their PIDs, and the
# node with its authorization service and the bench accounts. Sourced with $build set; every server
# started here is stopped when the sourcing script ends.

loadgen=$build/bench/loadgen
node=$build/src/relaynode
authsvc=$build/tools/relaynode-auth/relaynode-auth
# Loopback ports; none of them is one the node always binds.
target_port=11091 node_port=10249 node_port2=8888 node_http_port=10248 node_http_port2=9999 auth_port=7788
authkey=benchkey

note() { echo "bench: $*" >&2; }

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

# --- the servers: start_NAME launches one, sets $pid (0: nothing to stop) and the $route to it ---
# An HTTP proxy's start also sets $hroute, the load generator's options that reach it as one.
# A server is up when its port accepts and a short churn run through $route completes connections;
# that run also leaves the server warmed up as after a little use. A server's first connection may
# take longer than the run (squid starts its password helpers then), so up to five runs are made. A
# server that does not come up keeps an empty column.
up() {
  local out i
  if wait_port "$1"; then
    for i in 1 2 3 4 5; do
      out=$("$loadgen" churn "${route[@]}" --clients 1 --seconds 0.3 2>>"$errlog") || continue
      [[ "$out" == *" conns=0 "* ]] || return 0
    done
  fi
  note "$2 does not relay"
  return 1
}

# The authorization service with the bench accounts: `fast` (speeds that never make a relay wait),
# `p1000` and `p100` (1000 and 100 KB/s both ways), and cold1 to cold$1 for cold logins. Its PID goes
# to $auth_pid.
start_auth() {
  cat >"$work/accounts" <<EOF
# userid password maxconn speedUp speedDown (KB/s)
fast   fastpw   1000000 100000000 100000000
p1000  pw1000   100     1000      1000
p100   pw100    100     100       100
EOF
  seq 1 "${1:-0}" | awk '{print "cold" $1 " coldpw 100 1000 1000"}' >>"$work/accounts"
  launch "$authsvc" -listen "127.0.0.1:$auth_port" -key "$authkey" -accounts "$work/accounts" >/dev/null 2>&1
  auth_pid=$pid
  wait_port "$auth_port" || note "relaynode-auth did not start"
}

# The node always binds its fixed ports, so it runs under the end-to-end tests' lock of this network
# namespace, taken at its first start and held until the script ends. Its connection log goes to a
# private, throw-away /var/log.
# $1: the node's binary, $node unless given.
start_relaynode() {
  local bin=${1:-$node}
  if [ -z "${node_lock:-}" ]; then
    exec {node_lock}>"${TMPDIR:-/tmp}/relaynode-e2e-$(stat -L -c %i /proc/self/ns/net).lock"
    flock -n "$node_lock" || { note "waiting for the end-to-end tests' node to finish"; flock "$node_lock"; }
  fi
  launch unshare -m sh -c 'mount -t tmpfs bench-log /var/log && exec "$0" "$@"' "$bin" \
    -auth "http://127.0.0.1:$auth_port/api/auth" -authkey "$authkey" \
    -listen "127.0.0.1:$node_port" -listen2 "127.0.0.1:$node_port2" \
    -httpListen "127.0.0.1:$node_http_port" -httpListen2 "127.0.0.1:$node_http_port2" >/dev/null 2>>"$work/node.err"
  route=(--socks "127.0.0.1:$node_port" --user fast --pass fastpw --serve-port "$target_port")
  hroute=(--http "127.0.0.1:$node_http_port" --user fast --pass fastpw --serve-port "$target_port")
  up "$node_port" relaynode
}

