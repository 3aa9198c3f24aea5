#!/usr/bin/env python3
"""Times relaynode-auth taking the largest usage reports a node may send (100,000 accounts) and the
listing of 100,000 accounts, on an SQLite file and, where a PostgreSQL server can be started, on
PostgreSQL; and shows the service's memory: its peak and what it holds after each report.

    python3 bench/usage_reports.py <builddir> [reports]

Run it in a network namespace of its own beside other work: unshare -n sh -c 'ip link set lo up && ...'.
"""
import os
import shutil
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

from authclient import ServiceProcess  # noqa: E402
from test_auth_database import start_postgres  # noqa: E402
from usage_client import get_usage, new_boot, post_body, sealed  # noqa: E402

KEY = "benchKey"
ENTRIES = 100000


def memory(pid):
    """(peak, resident) kB of a process."""
    fields = dict(line.split(":", 1) for line in open(f"/proc/{pid}/status"))
    return int(fields["VmHWM"].split()[0]), int(fields["VmRSS"].split()[0])


def run(binary, db, reports):
    service = ServiceProcess(binary, ["-db", db], KEY, {"RELAYNODE_AUTH_KEY": KEY})
    try:
        boot = new_boot()
        rows = []
        for seq in range(1, reports + 1):
            usage = [{"user": "user%06d" % i, "up": 123456789, "down": 987654321} for i in range(ENTRIES)]
            body = sealed({"node": "bench", "boot": boot, "seq": seq, "time": int(time.time()), "usage": usage}, KEY)
            start = time.monotonic()
            status, _ = post_body(service.port, body)
            took = time.monotonic() - start
            if status != 200:
                raise RuntimeError(f"report {seq} answered {status}")
            rows.append((f"report {seq}: {ENTRIES} accounts, {len(body) / 2 ** 20:.1f} MiB", took,
                         *memory(service.proc.pid)))
        start = time.monotonic()
        status, listing = get_usage(service.port, KEY)
        took = time.monotonic() - start
        rows.append((f"listing of {len(listing['usage'])} accounts", took, *memory(service.proc.pid)))
        return rows
    finally:
        service.stop()


def main():
    binary = os.path.join(sys.argv[1], "tools", "relaynode-auth", "relaynode-auth")
    reports = int(sys.argv[2]) if len(sys.argv) > 2 else 4
    print("| database | what | seconds | peak RSS MB | RSS after MB |\n|---|---|---|---|---|")
    directory = tempfile.mkdtemp(prefix="relaynode-bench-")
    try:
        databases = [("SQLite", os.path.join(directory, "usage.db"))]
        try:
            pg = start_postgres()
            databases.append(("PostgreSQL", pg.url))
        except unittest.SkipTest as why:
            pg = None
            print(f"(no PostgreSQL: {why})", file=sys.stderr)
        for name, db in databases:
            for what, took, peak, resident in run(binary, db, reports):
                print(f"| {name} | {what} | {took:.2f} | {peak / 1024:.0f} | {resident / 1024:.0f} |")
    finally:
        if pg:
            pg.remove()
        shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
