#!/usr/bin/env bash
# Starts the reference authorization service with a demo account, then the node in the foreground.
# Stop with Ctrl-C; the service goes down with the node.
set -euo pipefail
build=${1:-build}
key=${RELAYNODE_AUTHKEY:-$(head -c 6 /dev/urandom | od -An -tx1 | tr -d ' \n')}
webpass=${RELAYNODE_WEBPASS:-$(head -c 9 /dev/urandom | base64)}
state=$(mktemp -d)
trap 'kill "$auth_pid" 2>/dev/null || true; rm -rf "$state"' EXIT

# userid password maxconn speedUp speedDown (KB/s)
cat >"$state/accounts" <<ACCOUNTS
demo demo 10 10240 10240
ACCOUNTS

# The key goes to the service through its environment, where no other user's ps can read it.
RELAYNODE_AUTH_KEY="$key" "$build/tools/relaynode-auth/relaynode-auth" -listen 127.0.0.1:7788 \
  -accounts "$state/accounts" 2>"$state/auth.log" &
auth_pid=$!

cat <<TEXT
relaynode demo (the node binds 0.0.0.0 ports, port 81 among them, and writes /var/log: run it as root)
  account:          demo / demo (10 connections, 10240 KB/s each way)
  try SOCKS5:       curl --socks5 demo:demo@127.0.0.1:10249 http://example.com/
  console password: $webpass
  authorization service log: $state/auth.log
TEXT
"$build/src/relaynode" -auth http://127.0.0.1:7788/api/auth -authkey "$key" -webpass "$webpass"
