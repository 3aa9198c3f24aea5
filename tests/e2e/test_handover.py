"""Handing the node over to a new process on SIGUSR2: no client refused or cut, the old process drains and
exits, live counts hold across the generations, and a successor that fails leaves the node as it was."""
import collections
import glob
import os
import re
import shutil
import signal
import socket
import tempfile
import time
import unittest

import console_client
import harness
import handover_load
from harness import recv_exact, open_relay, login, echo_round_trip, wait_until

NEXT_BIN = os.environ.get("RELAYNODE_NEXTVERSION_BIN", "")
ACCOUNTS = ["keep pw 100000 - -", "flood pw 100000 - -", "capped pw 3 - -"]
HANDED_OVER = re.compile(r"handed over to process (\d+); ")


def children(pid):
    found = []
    for path in glob.glob(f"/proc/{pid}/task/*/children"):
        try:
            with open(path) as f:
                found += [int(p) for p in f.read().split()]
        except FileNotFoundError:
            pass  # a thread that ended since the listing
    return found


def alive(pid):
    try:
        with open(f"/proc/{pid}/stat") as f:
            return f.read().split(") ", 1)[1][0] != "Z"
    except FileNotFoundError:
        return False


def install(program, source):
    """Puts source at the program's path the way a package does: a new file renamed over the old."""
    shutil.copy(source, program + ".new")
    os.chmod(program + ".new", 0o755)
    os.replace(program + ".new", program)


def install_script(program, text):
    with open(program + ".new", "w") as f:
        f.write(text)
    os.chmod(program + ".new", 0o755)
    os.replace(program + ".new", program)


class Generations:
    """The node's processes, oldest first, each with when it was signalled and when it stopped
    accepting, as the test saw it."""

    def __init__(self, node):
        self.node = node
        self.pids = [node.proc.pid]
        self.timeline = []

    @property
    def serving(self):
        return self.pids[-1]

    def hand_over(self, timeout=30):
        """Signals the serving process and waits until it says it handed over; returns the new pid."""
        mark = self.node.stderr.mark()
        signalled = time.monotonic()
        os.kill(self.serving, signal.SIGUSR2)
        line = self.node.stderr.wait_for(lambda l: HANDED_OVER.search(l) is not None, timeout, start=mark)
        if not line:
            raise AssertionError("no handover:\n" + self.node.stderr.text()[-2000:])
        stopped = time.monotonic()
        pid = int(HANDED_OVER.search(line).group(1))
        self.timeline.append(dict(old=self.serving, new=pid, signalled=signalled, stopped=stopped))
        self.pids.append(pid)
        return pid

    def end_all(self):
        # A successor the test never learnt of (its handover failed the test) is a child of a known one.
        started = {child for pid in self.pids for child in children(pid)} | set(self.pids[1:])
        for pid in started:  # the first is the harness's to end
            if alive(pid):
                os.kill(pid, signal.SIGKILL)


class HandoverCase(unittest.TestCase):
    """A node started from a program file of the test's own, so that the test can replace that file."""

    node_env = {}
    node_args = []

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="relaynode-program-")
        self.program = os.path.join(self.dir, "relaynode")
        install(self.program, harness.NODE_BIN)
        self.auth = harness.AuthService(ACCOUNTS)
        saved, harness.NODE_BIN = harness.NODE_BIN, self.program
        try:
            self.node = harness.Node(["-auth", self.auth.url, "-authkey", harness.KEY] + self.node_args,
                                     env=dict(os.environ, **self.node_env))
        finally:
            harness.NODE_BIN = saved
        self.gens = Generations(self.node)
        self.echo = harness.EchoServer()

    def tearDown(self):
        self.gens.end_all()
        self.node.stop()
        self.auth.stop()
        self.echo.close()
        shutil.rmtree(self.dir, ignore_errors=True)


def held_signals(status_file):
    """Of SIGUSR2, SIGPIPE and SIGTERM, those /proc's status lines in the file show blocked or ignored."""
    held = set()
    with open(status_file) as f:
        for line in f:
            mask = int(line.split(":")[1], 16)
            held |= {s for s in (signal.SIGUSR2, signal.SIGPIPE, signal.SIGTERM) if mask & (1 << (s - 1))}
    return held


class FailedHandover(HandoverCase):
    node_env = {"RELAYNODE_TEST_HANDOVER_SERVING_SECONDS": "2"}

    @property
    def signals_file(self):
        return os.path.join(self.dir, "signals")

    def test_a_successor_that_fails_leaves_the_node_serving_as_before(self):
        cases = [
            ("exits at start", "#!/bin/sh\nexit 1\n", "it exited or broke off before serving"),
            ("never says it serves", "#!/bin/sh\nexec sleep 60\n", "it did not report serving in time"),
            # A program that is not a node gets no blocked or ignored signal of the node's.
            ("reports its signals",
             f"#!/bin/sh\nexec grep -E '^Sig(Blk|Ign):' /proc/self/status >{self.signals_file}\n",
             "it exited or broke off before serving"),
        ]
        relay, reply = open_relay("keep", "pw", "127.0.0.1", self.echo.port)
        self.assertEqual(reply[1], 0)
        for name, script, why in cases:
            with self.subTest(name):
                install_script(self.program, script)
                mark = self.node.stderr.mark()
                os.kill(self.node.proc.pid, signal.SIGUSR2)
                line = self.node.stderr.wait_for(lambda l: "handover failed" in l, 10, start=mark)
                self.assertTrue(line, self.node.stderr.text()[-1000:])
                self.assertIn(f"handover failed: {why}; this process goes on serving", line)
                self.assertEqual(children(self.node.proc.pid), [])
                if name == "reports its signals":
                    self.assertEqual(held_signals(self.signals_file), set())
                # What lived goes on, and what comes is served by the same process on every kind of port.
                self.assertTrue(echo_round_trip(relay, 50_000))
                for port in (10249, 20001, 20254, 8888):
                    s, rep = open_relay("keep", "pw", "127.0.0.1", self.echo.port, port=port)
                    self.assertEqual(rep[1], 0)
                    self.assertTrue(echo_round_trip(s, 1000))
                    s.close()
        # And a good program afterwards takes over as usual.
        install(self.program, harness.NODE_BIN)
        self.gens.hand_over()
        self.assertTrue(echo_round_trip(relay, 50_000))
        relay.close()
        self.assertIsNotNone(self.node.wait_exit(5), "the old process did not exit after its last relay")


class DrainEnds(HandoverCase):
    node_env = {"RELAYNODE_DRAIN_LIMIT": "2"}

    def relay(self):
        s, rep = open_relay("keep", "pw", "127.0.0.1", self.echo.port)
        self.assertEqual(rep[1], 0)
        return s

    def test_the_drain_limit_closes_what_is_left(self):
        held = self.relay()
        first = self.gens.serving
        self.gens.hand_over()
        handed = time.monotonic()
        self.assertTrue(echo_round_trip(held, 1000))
        self.assertTrue(wait_until(lambda: not alive(first), 5), "the drain limit never ended the old process")
        self.assertGreaterEqual(time.monotonic() - handed, 1.5)
        self.assertTrue(harness.closed_by_peer(held, 2))
        held.close()


class FourGenerations(HandoverCase):
    node_args = ["-webpass", console_client.WEBPASS]

    def test_a_fourth_generation_makes_the_oldest_close_what_is_left(self):
        relays = []
        for _ in range(3):
            s, rep = open_relay("keep", "pw", "127.0.0.1", self.echo.port)
            self.assertEqual(rep[1], 0)
            relays.append(s)
            self.gens.hand_over()
        oldest, middle, newest = self.gens.pids[0], self.gens.pids[1], self.gens.pids[2]
        self.assertTrue(wait_until(lambda: not alive(oldest), 5), "four generations ran at once")
        self.assertTrue(harness.closed_by_peer(relays[0], 2))
        relays[0].close()
        for s in relays[1:]:
            self.assertTrue(echo_round_trip(s, 1000))
        self.assertTrue(alive(middle) and alive(newest))
        # The serving process's console counts the relays its predecessors still serve, each ended one
        # reported down the line of generations.
        page = console_client.request("GET", "/status", cookie=console_client.login()).text
        self.assertEqual(console_client.STATUS_HEAD.match(page).group(2), "2")
        self.assertIn("用户id: keep ,", page)
        self.assertIn(" ,当前连接数: 2 [", page)
        for s in relays[1:]:
            s.close()


class SystemdNotify(HandoverCase):
    """Under systemd the serving process names itself the main one, the first at start and each
    successor once it serves; systemd then follows it."""

    def setUp(self):
        self.notify_dir = tempfile.mkdtemp(prefix="relaynode-notify-")
        self.notify = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.notify.bind(os.path.join(self.notify_dir, "notify"))
        self.notify.settimeout(10)
        self.node_env = {"NOTIFY_SOCKET": os.path.join(self.notify_dir, "notify")}
        super().setUp()

    def tearDown(self):
        super().tearDown()
        self.notify.close()
        shutil.rmtree(self.notify_dir, ignore_errors=True)

    def test_each_serving_process_tells_systemd_it_is_the_main_one(self):
        self.assertEqual(self.notify.recv(4096).decode(), f"MAINPID={self.node.proc.pid}\nREADY=1")
        for _ in range(2):
            new = self.gens.hand_over()
            self.assertEqual(self.notify.recv(4096).decode(), f"MAINPID={new}\nREADY=1")


class DrainLimitSetting(unittest.TestCase):
    def test_malformed_drain_limits_stop_the_start(self):
        for value in ("-1", "1h", " 5", "4294967296"):
            with self.subTest(value=value):
                node = harness.Node(wait=False, env=dict(os.environ, RELAYNODE_DRAIN_LIMIT=value))
                try:
                    self.assertEqual(node.wait_exit(10), 2)
                    node.stderr.finish()
                    self.assertIn(f"invalid RELAYNODE_DRAIN_LIMIT: {value}\n", node.stderr.all())
                finally:
                    node.stop()


class HandoverUnderLoad(HandoverCase):
    RELAYS, TUNNELS, ASSOCIATIONS, KEEPALIVE, FLOOD_RATE = 2000, 500, 200, 100, 300

    def log_records(self):
        records = []
        for path in glob.glob(os.path.join(self.node.logdir, "relaynode.log.*")):
            with open(path, "rb") as f:
                data = f.read()
            self.assertTrue(data.endswith(b"\r\n"))
            records += data.decode().split("\r\n")[:-1]
        return records

    def capped_login(self):
        s, rep = login("capped", "pw")
        if rep == b"\x01\x00":
            return s
        s.close()
        return None

    def test_three_handovers_under_load_cut_nobody(self):
        load = handover_load.Load(self.RELAYS, self.TUNNELS, self.ASSOCIATIONS, self.KEEPALIVE, 0)
        flood = None
        try:
            load.start()
            flood = handover_load.Flood(self.FLOOD_RATE)
            flooding = time.monotonic()
            # An account at its limit stays there across the handover.
            capped = [open_relay("capped", "pw", "127.0.0.1", self.echo.port)[0] for _ in range(3)]
            self.assertIsNone(self.capped_login())
            first_old = self.gens.serving
            self.gens.hand_over()
            self.assertEqual(self.node.stdout.wait_count(lambda l: l.startswith("socks5 server run"), 512, 15), True)
            refusals = 0
            until = time.monotonic() + 2
            while time.monotonic() < until:
                extra = self.capped_login()
                self.assertIsNone(extra, "maxconn exceeded across the generations")
                refusals += 1
            # The old process reports its relays' ends: the account has room again in the new one.
            for s in capped:
                s.close()
            admitted = []
            self.assertTrue(wait_until(lambda: admitted.append(self.capped_login()) or admitted[-1], 10),
                            "ended relays of the old process were never counted down")
            admitted[-1].close()
            # The old process goes when its last client has; the slot lifetimes bound that.
            self.assertTrue(wait_until(lambda: not alive(first_old), 30), "first generation never exited")
            self.gens.hand_over()
            time.sleep(3)
            install(self.program, NEXT_BIN)
            mark = self.node.stdout.mark()
            self.gens.hand_over()
            banner = self.node.stdout.wait_for(lambda l: l.startswith("version: "), 10, start=mark)
            self.assertTrue(banner and banner.strip().endswith("-next"), banner)
            time.sleep(3)
        finally:
            flood_counts, flood_errors, flood_relays = flood.stop() if flood else ({}, [], 0)
            flood_seconds = time.monotonic() - flooding if flood else 0
            tally = load.stop()
        stopped = time.monotonic()
        for pid in self.gens.pids[1:-1]:
            self.assertTrue(wait_until(lambda pid=pid: not alive(pid), 5), f"generation {pid} did not exit")
        gone = time.monotonic() - stopped
        counts = tally.counts + collections.Counter(flood_counts)
        errors = tally.errors + flood_errors
        print(f"\nload: {dict(counts)}\ncapped logins refused during the handover: {refusals}")
        print(f"flood: {flood_counts['attempted'] / flood_seconds:.0f} new sessions a second")
        print(f"old generations gone {gone:.2f} s after the last clients ended")
        for t in self.gens.timeline:
            print(f"handover {t['old']} -> {t['new']}: "
                  f"handed over {t['stopped'] - t['signalled']:.3f} s after the signal")
        for kind in ("refused", "reset", "cut", "timeout", "error"):
            self.assertEqual(counts[kind], 0, f"{kind}: {errors}")
        self.assertGreater(counts["bytes checked"], 0)
        self.assertEqual(counts["attempted"], counts["served"])
        # Every relay has exactly one record, whichever process wrote it, each a whole line.
        records = self.log_records()
        keep = collections.Counter()
        for r in records:
            m = re.search(r"\] user:keep,from:127\.0\.0\.1:(\d+),out:[\d.]+:(\d+),to:", r)
            if m:
                keep[int(m.group(1))] += 1
        self.assertEqual(keep, collections.Counter(load.relay_ports))
        self.assertEqual(sum(1 for r in records if "] user:flood," in r), flood_relays)


if __name__ == "__main__":
    unittest.main()
