#!/usr/bin/env bash
# A soak of relaynode: mixed SOCKS5 CONNECT, UDP, HTTP and tunnel churn for SOAK_MINUTES (default 30)
# while accounts are cut from the console and the authorization service's answers change. Samples the
# node's RSS, descriptors and threads every 10 s into bench/soak.csv and draws them into bench/soak.png.
#   usage: bench/soak.sh BUILD_DIR        (as root: it makes its own network and mount namespaces)
# It runs in a network namespace of its own, so it reaches only its own loopback and never meets another
# node on the machine's fixed ports; everything it starts ends with that namespace's processes, by PID.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "${1:?usage: bench/soak.sh BUILD_DIR}" && pwd)
minutes=${SOAK_MINUTES:-30}
[ "$(id -u)" -eq 0 ] || { echo "soak: run as root (it needs unshare)" >&2; exit 1; }

if ! /usr/bin/python3 -c 'import matplotlib' 2>/dev/null; then
  echo "soak: installing python3-matplotlib" >&2
  apt-get update -qq >&2
  apt-get install -y -qq python3-matplotlib >/dev/null
fi

export RELAYNODE_BIN=$build/src/relaynode
export RELAYNODE_AUTH_BIN=$build/tools/relaynode-auth/relaynode-auth
export SOAK_MINUTES=$minutes PYTHONDONTWRITEBYTECODE=1
# Bounded even if something hangs: the run, then five minutes to settle, sample and draw.
limit=$(/usr/bin/python3 -c 'import os; print(int(float(os.environ["SOAK_MINUTES"]) * 60 + 300))')
exec timeout --kill-after=10 "$limit" unshare -n sh -c 'ip link set lo up && exec /usr/bin/python3 "$0"' \
  "$here/soak.py"
