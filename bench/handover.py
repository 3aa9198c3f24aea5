"""Times handovers of an idle node with its 513 listeners: from SIGUSR2 to the new process's banner, to
its last start line, to the old process's last accept (its "handed over" line, written once it has
closed its listeners), and from the old process's last relay's end to its exit.

    unshare -n sh -c 'ip link set lo up && python3 bench/handover.py <builddir> [rounds]'

Run in a network namespace of its own: the node binds its fixed ports. Every process it starts is
ended by its PID."""
import os
import signal
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.path.abspath(sys.argv[1] if len(sys.argv) > 1 else "build")
ROUNDS = min(int(sys.argv[2]) if len(sys.argv) > 2 else 10, 50)
os.environ.setdefault("RELAYNODE_BIN", os.path.join(BUILD, "src", "relaynode"))
os.environ.setdefault("RELAYNODE_AUTH_BIN", os.path.join(BUILD, "tools", "relaynode-auth", "relaynode-auth"))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import harness  # noqa: E402
from harness import open_relay  # noqa: E402

LISTENERS = 513


def gone(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ", 1)[1][0] == "Z"
    except FileNotFoundError:
        return True


def main():
    auth = harness.AuthService(["bench pw 100 - -"])
    node = harness.Node(["-auth", auth.url, "-authkey", harness.KEY])
    echo = harness.EchoServer()
    serving = node.proc.pid
    rows = []
    try:
        for n in range(ROUNDS):
            relay, _ = open_relay("bench", "pw", "127.0.0.1", echo.port)
            out, err = node.stdout.mark(), node.stderr.mark()
            t0 = time.monotonic()
            os.kill(serving, signal.SIGUSR2)
            node.stdout.wait_for(lambda l: l.startswith("start time"), 10, start=out)
            banner = time.monotonic()
            node.stdout.wait_count(lambda l: " server run," in l, LISTENERS * (n + 2), 10)
            started = time.monotonic()
            line = node.stderr.wait_for(lambda l: "handed over to process " in l, 10, start=err)
            stopped = time.monotonic()
            old, serving = serving, int(line.split("handed over to process ")[1].split(";")[0])
            relay.close()
            ended = time.monotonic()
            deadline = ended + 10
            while not gone(old) and time.monotonic() < deadline:
                time.sleep(0.002)
            rows.append((banner - t0, started - t0, stopped - t0, time.monotonic() - ended))
    finally:
        if serving != node.proc.pid and not gone(serving):
            os.kill(serving, signal.SIGKILL)
        node.stop()
        auth.stop()
        echo.close()
    names = ("new banner", f"all {LISTENERS} start lines", "old stops accepting", "old exits after its last relay")
    print(f"{len(rows)} handovers of an idle node, ms: median (max)")
    for i, name in enumerate(names):
        values = [r[i] * 1000 for r in rows]
        print(f"  {name}: {statistics.median(values):.0f} ({max(values):.0f})")


if __name__ == "__main__":
    main()
