"""The soak behind bench/soak.sh: a node under mixed churn for SOAK_MINUTES while accounts are cut from the
console and the authorization service's answers change, with the node's RSS, descriptors and threads
sampled every 10 s into bench/soak.csv and drawn into bench/soak.png. Run it through soak.sh, which gives
it a network namespace of its own."""
import csv
import os
import random
import re
import socket
import struct
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "tests", "e2e"))

import harness  # noqa: E402
import http_support  # noqa: E402
import node_state  # noqa: E402
from console_client import WEBPASS, login as console_login, request as console_request, wait_console  # noqa: E402
from harness import closed_by_peer, echo_round_trip, open_relay, recv_exact  # noqa: E402

MINUTES = float(os.environ.get("SOAK_MINUTES", "30"))
SAMPLE_SECONDS = 10
WARMUP_SECONDS = min(120.0, MINUTES * 60 / 5)  # the RSS goal is measured against the end of this
USERS = ["soak%d" % i for i in range(8)]
PASSWORD = "pw"
UDP_ECHO_IP = "127.0.0.2"  # the UDP echo's replies come from an address other than the client's
PAUSE = 0.02  # between two operations of one worker, so the soak leaves room for other work


class Broken(Exception):
    """An exchange the node had let begin did not end as it should: cut from the console, or a fault."""


def must(ok):
    if not ok:
        raise Broken()
    return True


class ClosingEcho(harness.EchoServer):
    """The echo server, closing each connection when it ends so that a long run keeps no descriptors."""

    def serve(self, c, peer):
        super().serve(c, peer)
        c.close()


class UdpEcho:
    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((UDP_ECHO_IP, 0))
        self.port = self.sock.getsockname()[1]
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                data, peer = self.sock.recvfrom(65536)
                self.sock.sendto(data, peer)
            except OSError:
                return

    def close(self):
        self.sock.close()


def account_lines(wrong_password_for=None):
    """The accounts file: each account with a random connection limit and speeds, one of them (if named)
    with a password its clients do not know."""
    lines = []
    for user in USERS:
        speed = random.choice(["-", "20000", "200000"])
        password = "changed" if user == wrong_password_for else PASSWORD
        lines.append("%s %s %d %s %s" % (user, password, random.randint(16, 64), speed, speed))
    return lines


class Soak:
    def __init__(self, workdir):
        self.stop = threading.Event()
        self.counts = {}
        self.relays_opened = 0  # each must leave its record in the connection log
        self.lock = threading.Lock()
        self.auth = harness.AuthService(account_lines())
        self.echo = ClosingEcho()
        self.udp_echo = UdpEcho()
        self.origin = http_support.Origin()
        harness.LOCK_PATH = os.path.join(workdir, "lock")  # alone in its namespace: no other node to wait for
        self.logdir = os.path.join(workdir, "log")
        os.mkdir(self.logdir)
        self.node = harness.Node(["-auth", self.auth.url, "-authkey", harness.KEY, "-webpass", WEBPASS],
                                 logdir=self.logdir)
        if not wait_console():
            raise RuntimeError("the console did not come up")
        self.cookie = console_login()

    def close(self):
        self.node.stop()
        for peer in (self.origin, self.udp_echo, self.echo):
            peer.close()
        self.auth.stop()

    def count(self, kind, outcome):
        with self.lock:
            self.counts.setdefault(kind, {})
            self.counts[kind][outcome] = self.counts[kind].get(outcome, 0) + 1

    def open_relay(self, user):
        """A SOCKS5 CONNECT to the echo server, counted once the node has answered it; the socket, or None
        when the node refused the login or the request."""
        try:
            s, reply = open_relay(user, PASSWORD, "127.0.0.1", self.echo.port)
        except AssertionError:  # the login was refused
            return None
        if reply[:2] != b"\x05\x00":
            s.close()
            return None
        with self.lock:
            self.relays_opened += 1
        return s

    # --- the load --------------------------------------------------------------------------------------

    def socks_connect(self, user):
        s = self.open_relay(user)
        if s is None:
            return False
        with s:
            return must(echo_round_trip(s, random.randint(1, 64) << 10))

    def long_relays(self):
        """Keeps 100 relays open, replacing one at a time, so that some relays live for minutes."""
        held = []
        while not self.stop.is_set():
            if len(held) >= 100:
                held.pop(random.randrange(len(held))).close()
            try:
                s = self.open_relay(random.choice(USERS))
                outcome = "ok" if s else "refused"
            except OSError:
                s, outcome = None, "broken"
            if s is not None:
                held.append(s)
            self.count("long relay", outcome)
            time.sleep(0.1)
        for s in held:
            s.close()

    def socks_udp(self, user):
        c, reply = harness.login(user, PASSWORD)
        with c, socket.socket(socket.AF_INET, socket.SOCK_DGRAM) as u:
            if reply != b"\x01\x00":
                return False
            c.sendall(b"\x05\x03\x00\x01" + b"\x00" * 6)
            answer = recv_exact(c, 10)
            if answer[:2] != b"\x05\x00":
                return False
            relay = (socket.inet_ntoa(answer[4:8]), struct.unpack(">H", answer[8:10])[0])
            u.bind(("127.0.0.1", 0))
            u.settimeout(5)
            header = b"\x00\x00\x00\x01" + socket.inet_aton(UDP_ECHO_IP) + struct.pack(">H", self.udp_echo.port)
            for _ in range(5):
                payload = os.urandom(random.randint(1, 1400))
                u.sendto(header + payload, relay)
                must(u.recv(65536) == header + payload)
            c.shutdown(socket.SHUT_WR)
            return must(closed_by_peer(c))

    def http_plain(self, user):
        n = random.randint(1, 256) << 10
        c = http_support.Client()
        try:
            c.request("GET", self.origin.url("/sized?n=%d" % n),
                      [("Host", "127.0.0.1"), ("Proxy-Authorization", http_support.basic(user, PASSWORD))])
            r = c.read_response()
            return r.status != 407 and must(r.status == 200 and len(r.body) == n)
        finally:
            c.close()

    def http_tunnel(self, user):
        target = "127.0.0.1:%d" % self.echo.port
        c = http_support.Client()
        try:
            c.request("CONNECT", target, [("Host", target), ("Proxy-Authorization", http_support.basic(user, PASSWORD))])
            answer = c.read_exact(19)
            return not answer.startswith(b"HTTP/1.1 407 ") and must(
                answer == b"HTTP/1.0 200 OK\r\n\r\n" and echo_round_trip(c.sock, random.randint(1, 64) << 10))
        finally:
            c.close()

    def worker(self, operation):
        while not self.stop.is_set():
            # Refused: the account's password had just changed at the service.
            try:
                outcome = "ok" if operation(random.choice(USERS)) else "refused"
            except (Broken, OSError, EOFError, ValueError, AssertionError):
                outcome = "broken"
            self.count(operation.__name__, outcome)
            time.sleep(PAUSE)

    # --- the disturbances ------------------------------------------------------------------------------

    def console(self, path):
        answer = console_request("GET", path, cookie=self.cookie)
        if answer.status == 302:  # the session ended: a new one
            self.cookie = console_login()
            answer = console_request("GET", path, cookie=self.cookie)
        return answer

    def cutter(self):
        while not self.stop.wait(5):
            try:
                ok = self.console("/disconnectUser?userid=" + random.choice(USERS)).status == 200
            except OSError:
                ok = False
            self.count("console cut", "ok" if ok else "broken")

    def answer_changer(self):
        while not self.stop.wait(15):
            self.auth.set_accounts(account_lines(random.choice(USERS + [None])))
            self.count("answers changed", "ok")

    # --- the samples -----------------------------------------------------------------------------------

    def sample(self, started):
        # Descriptors first: the console requests below open connections of their own, which the node may
        # not have closed yet when they return.
        descriptors = len(os.listdir("/proc/%d/fd" % self.node.proc.pid))
        status = {}
        with open("/proc/%d/status" % self.node.proc.pid) as f:
            for line in f:
                name, _, value = line.partition(":")
                status[name] = value.split()[0] if value.split() else ""
        try:
            state = node_state.read(self.cookie)
        except (OSError, AssertionError):
            self.cookie = console_login()
            state = node_state.read(self.cookie)
        kept = self.kept_pipe_ends()
        return {"seconds": round(time.monotonic() - started, 1), "rss_kib": int(status["VmRSS"]),
                "heap_in_use_kib": self.heap_in_use() // 1024,
                "descriptors": descriptors, "kept_pipe_ends": kept,
                "threads": int(status["Threads"]), "conn_count": state["connCount"]}

    def heap_in_use(self):
        """Bytes that malloc has handed out and not got back: what grows when memory leaks, while RSS also
        moves with the allocator's free space."""
        return int(re.search(r"^uordblks (\d+)", self.console("/diag/memory").text, re.M).group(1))

    def kept_pipe_ends(self):
        page = self.console("/diag/descriptors").text
        return node_state.figures(page).get("pipe ends kept for reuse", 0)

    def run(self, csv_path):
        operations = [self.socks_connect] * 3 + [self.socks_udp] + [self.http_plain] * 2 + [self.http_tunnel] * 2
        threads = [threading.Thread(target=self.worker, args=(op,)) for op in operations]
        threads += [threading.Thread(target=t) for t in (self.long_relays, self.cutter, self.answer_changer)]
        started = time.monotonic()
        rows = [dict(self.sample(started), phase="start")]
        with open(csv_path, "w", newline="") as f:
            out = csv.DictWriter(f, ["seconds", "phase", "rss_kib", "heap_in_use_kib", "descriptors", "kept_pipe_ends",
                                     "threads", "conn_count"])
            out.writeheader()
            out.writerow(rows[0])
            for t in threads:
                t.start()
            deadline = started + MINUTES * 60
            while time.monotonic() < deadline:
                time.sleep(min(SAMPLE_SECONDS, max(0.0, deadline - time.monotonic())))
                phase = "warm-up" if time.monotonic() - started < WARMUP_SECONDS else "load"
                rows.append(dict(self.sample(started), phase=phase))
                out.writerow(rows[-1])
                f.flush()
            self.stop.set()
            for t in threads:
                t.join(30)
            # The last relays end and the counters settle before the end is taken.
            harness.wait_until(lambda: self.sample(started)["conn_count"] == 0, 30)
            time.sleep(2)
            rows.append(dict(self.sample(started), phase="end"))
            out.writerow(rows[-1])
        return rows


def plot(rows, png_path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    minutes = [r["seconds"] / 60 for r in rows]
    fig, axes = plt.subplots(3, 1, sharex=True, figsize=(9, 8))
    series = [("memory (MiB)", [r["rss_kib"] / 1024 for r in rows]),
              ("descriptors", [r["descriptors"] for r in rows]),
              ("threads", [r["threads"] for r in rows])]
    for ax, (label, values) in zip(axes, series):
        ax.plot(minutes, values, marker=".")
        ax.set_ylabel(label)
        ax.axvline(WARMUP_SECONDS / 60, color="grey", linestyle="--", linewidth=0.8)
        ax.grid(True, alpha=0.3)
    axes[0].lines[0].set_label("RSS")
    axes[0].plot(minutes, [r["heap_in_use_kib"] / 1024 for r in rows], marker=".", label="heap in use (malloc)")
    axes[0].legend(loc="center right")
    axes[1].plot(minutes, [r["descriptors"] - r["kept_pipe_ends"] for r in rows], marker=".",
                 label="without pipe ends kept for reuse")
    axes[1].legend(loc="upper left")
    axes[-1].set_xlabel("minutes (dashed: end of warm-up)")
    fig.suptitle("relaynode soak, %g minutes" % MINUTES)
    fig.tight_layout()
    fig.savefig(png_path, dpi=100)


def main():
    with tempfile.TemporaryDirectory(prefix="relaynode-soak-") as workdir:
        soak = Soak(workdir)
        try:
            rows = soak.run(os.path.join(HERE, "soak.csv"))
            records = len(node_state.records(soak.logdir))
        finally:
            soak.close()
    plot(rows, os.path.join(HERE, "soak.png"))

    start = rows[0]
    warm = next((r for r in rows if r["phase"] == "load"), rows[-1])
    end = rows[-1]
    print("operations (refused: the node said no; broken: an exchange it let begin did not end as it should):")
    for kind, outcomes in sorted(soak.counts.items()):
        print("  %s: %s" % (kind, ", ".join("%s %d" % o for o in sorted(outcomes.items()))))
    print("connection log records: %d for %d relays opened" % (records, soak.relays_opened))
    for figure, name in (("rss_kib", "RSS"), ("heap_in_use_kib", "heap in use")):
        print("%s after warm-up %d KiB, at the end %d KiB (%+.1f %%)" %
              (name, warm[figure], end[figure], 100.0 * (end[figure] - warm[figure]) / warm[figure]))
    print("descriptors at the start %d, at the end %d (pipe ends kept for reuse: %d, %d)" %
          (start["descriptors"], end["descriptors"], start["kept_pipe_ends"], end["kept_pipe_ends"]))
    print("threads at the start %d, at the end %d" % (start["threads"], end["threads"]))
    print("wrote %s and %s" % (os.path.join("bench", "soak.csv"), os.path.join("bench", "soak.png")))


if __name__ == "__main__":
    main()
