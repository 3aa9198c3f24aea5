"""Faults the node does not choose, each followed by the proof that nothing was left behind: `connCount`,
every `currOnline`, the registries and the node's descriptors are back where they started, and every
relay that reached its target has its record in the connection log."""
import datetime
from functools import partial
import os
import resource
import select
import shutil
import signal
import socket
import tempfile
import threading
import time
import unittest
import zipfile

import harness
import node_state
from console_client import WEBPASS, login as console_login, request, wait_console
from faulty_peers import DeafTarget, FaultyAuthService, ResettingTarget, SilentTarget, reset
from http_support import HTTP_PORT, Origin, basic
from harness import (EchoServer, auth_message, closed_by_peer, connect_request, echo_round_trip, login, open_relay,
                     recv_exact, wait_until)

SUCCESS = b"\x05\x00\x00\x01" + b"\x00" * 6
TUNNEL_OPEN = b"HTTP/1.0 200 OK\r\n\r\n"
TUNNEL_REFUSED = b"HTTP/1.1 407 "
UDP_ASSOCIATE = b"\x05\x03\x00\x01" + b"\x00" * 6
QUERY_SECONDS = 2  # the authorization service's time to answer, shortened for these tests
DIAL_SECONDS = 2   # a target's time to answer the connect, shortened likewise


def raise_descriptor_limit(case, wanted):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, wanted)), hard))
    case.addCleanup(resource.setrlimit, resource.RLIMIT_NOFILE, (soft, hard))


def node_descriptors(node):
    return len(os.listdir("/proc/%d/fd" % node.proc.pid))


def node_cpu_seconds(node):
    with open("/proc/%d/stat" % node.proc.pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def node_rss_kib(node):
    with open("/proc/%d/status" % node.proc.pid) as f:
        return next(int(l.split()[1]) for l in f if l.startswith("VmRSS:"))


def in_parallel(calls):
    """Makes the calls all at once; their results in order."""
    results = [None] * len(calls)

    def run(i, call):
        try:
            results[i] = call()
        except Exception as e:  # a failed call is a result to assert on
            results[i] = e

    threads = [threading.Thread(target=run, args=(i, c)) for i, c in enumerate(calls)]
    for t in threads:
        t.start()
    for t in threads:
        t.join(60)
    return results


def login_reply(user, password):
    s, reply = login(user, password)
    s.close()
    return reply


def tunnel_head(user, password, target_port):
    target = "127.0.0.1:%d" % target_port
    return ("CONNECT %s HTTP/1.1\r\nHost: %s\r\nProxy-Authorization: %s\r\n\r\n"
            % (target, target, basic(user, password))).encode()


def open_tunnel(user, password, target_port):
    """An HTTP CONNECT through the node; returns (socket, the answer's first bytes, as many as an open
    tunnel's whole answer)."""
    s = socket.create_connection(("127.0.0.1", HTTP_PORT), timeout=10)
    s.sendall(tunnel_head(user, password, target_port))
    return s, recv_exact(s, len(TUNNEL_OPEN))


def tunnel_answer(user, password, target_port):
    s, answer = open_tunnel(user, password, target_port)
    s.close()
    return answer


class FaultCase(unittest.TestCase):
    """A node with the console open to the test, its authorization service, and the state to come back
    to. accounts: the accounts file; warm: the accounts logged in once before the state is taken, so their
    cache entries and limiters are part of it."""

    accounts = []
    warm = []

    def start_node(self, auth_url=None, env=None, **node_args):
        self.auth, self.node = harness.node_with_service(self.accounts, auth_url, ["-webpass", WEBPASS],
                                                         env=dict(os.environ, **(env or {})), **node_args)
        self.addCleanup(self.auth.stop)
        self.addCleanup(self.node.stop)
        self.echo = EchoServer()
        self.addCleanup(self.echo.close)
        self.assertTrue(wait_console())
        self.cookie = console_login()
        for user, password in self.warm:
            s, reply = open_relay(user, password, "127.0.0.1", self.echo.port)
            self.assertEqual(reply, SUCCESS, user)
            s.close()
        self.start_state = self.settled_state()

    def settled_state(self):
        """The state once two readings in a row agree (a relay just closed may still be ending)."""
        last = [node_state.read(self.cookie)]

        def stable():
            now = node_state.read(self.cookie)
            same, last[0] = now == last[0], now
            return same

        wait_until(stable, 5)
        return last[0]

    def assert_back_to_start(self, timeout=15):
        now = [None]

        def back():
            now[0] = node_state.read(self.cookie)
            return now[0] == self.start_state

        wait_until(back, timeout)
        self.assertEqual(now[0], self.start_state)

    def assert_recorded(self, client_ports, target_port, logdir=None):
        """Each of these client ports has exactly one record of a relay to target_port, and every other
        record to it belongs to another client."""
        records = node_state.records(logdir or self.node.logdir)
        to_target = [r[2] for r in records if r[4] == target_port]
        for port in client_ports:
            self.assertEqual(to_target.count(port), 1, "record of the client on port %d" % port)
        return to_target


class AuthorizationServiceFaults(FaultCase):
    accounts = ["cached pw 100 - -"] + ["fresh%d pw 100 - -" % i for i in range(80)]
    warm = [("cached", "pw")]

    def setUp(self):
        self.service = None

        def through_faulty_service(real_url):
            self.service = FaultyAuthService(real_url, delay=QUERY_SECONDS + 2)
            self.addCleanup(self.service.close)
            return self.service.url

        self.start_node(through_faulty_service, env={"RELAYNODE_TEST_QUERY_SECONDS": str(QUERY_SECONDS)})

    def test_every_kind_of_broken_answer_refuses_the_login_and_disturbs_nothing_else(self):
        relay, reply = open_relay("cached", "pw", "127.0.0.1", self.echo.port)
        self.assertEqual(reply, SUCCESS)
        ports = [relay.getsockname()[1]]
        rss = node_rss_kib(self.node)
        for mode in [m for m in FaultyAuthService.MODES if m != "ok"]:
            with self.subTest(mode=mode):
                self.service.set_mode(mode)
                asked = self.service.queries
                started = time.monotonic()
                answers = in_parallel([partial(login_reply, "fresh%d" % i, "pw") for i in range(8)] +
                                      [partial(tunnel_answer, "fresh%d" % i, "pw", self.echo.port) for i in range(8, 12)])
                self.assertEqual(answers[:8], [b"\x01\xff"] * 8)
                self.assertEqual([a[:len(TUNNEL_REFUSED)] for a in answers[8:]], [TUNNEL_REFUSED] * 4)
                self.assertLess(time.monotonic() - started, QUERY_SECONDS + 2)
                if mode != "down":
                    self.assertGreaterEqual(self.service.queries - asked, 12, "the node did not ask")
                # The cache answers meanwhile, and a live relay goes on.
                s, reply = open_relay("cached", "pw", "127.0.0.1", self.echo.port)
                self.assertEqual(reply, SUCCESS)
                ports.append(s.getsockname()[1])
                self.assertTrue(echo_round_trip(s, 1000))
                s.close()
                t, answer = open_tunnel("cached", "pw", self.echo.port)
                self.assertEqual(answer, TUNNEL_OPEN)
                self.assertTrue(echo_round_trip(t, 1000))
                t.close()
                self.assertTrue(echo_round_trip(relay, 100_000))
        relay.close()
        self.assertLess(node_rss_kib(self.node) - rss, 50 * 1024, "the node kept a huge answer")
        self.assert_back_to_start()
        self.assert_recorded(ports, self.echo.port)

    def test_more_slow_queries_than_may_be_in_flight_then_the_service_recovers(self):
        self.service.set_mode("slow")
        started = time.monotonic()
        # 64 queries are in flight at most; the rest wait for one of them to give up.
        replies = in_parallel([partial(login_reply, "fresh%d" % i, "pw") for i in range(80)])
        self.assertEqual(replies, [b"\x01\xff"] * 80)
        self.assertLess(time.monotonic() - started, 3 * QUERY_SECONDS + 2)
        self.assert_back_to_start()

        self.service.set_mode("ok")
        started = time.monotonic()
        s, reply = open_relay("fresh0", "pw", "127.0.0.1", self.echo.port)
        self.assertEqual(reply, SUCCESS)
        self.assertLess(time.monotonic() - started, 1, "a query waited for a slot that was never given back")
        s.close()


class TargetsAndClients(FaultCase):
    accounts = ["alice pw 10000 - -", "stuck1 pw 10 - -", "stuck2 pw 10 - -", "stuck3 pw 10 - -"]
    warm = [("alice", "pw"), ("stuck1", "pw"), ("stuck2", "pw"), ("stuck3", "pw")]

    def setUp(self):
        raise_descriptor_limit(self, 16384)
        self.start_node(env={"RELAYNODE_TEST_DIAL_SECONDS": str(DIAL_SECONDS)})

    def target(self, kind):
        t = kind()
        self.addCleanup(t.close)
        return t

    def test_a_target_that_resets_mid_relay(self):
        target = self.target(ResettingTarget)
        relays = [open_relay("alice", "pw", "127.0.0.1", target.port) for _ in range(10)]
        tunnels = [open_tunnel("alice", "pw", target.port) for _ in range(10)]
        self.assertEqual([r for _, r in relays + tunnels], [SUCCESS] * 10 + [TUNNEL_OPEN] * 10)
        ports = [s.getsockname()[1] for s, _ in relays]
        for s, _ in relays + tunnels:
            s.sendall(b"x" * ResettingTarget.size)
        for s, _ in relays + tunnels:
            self.assertEqual(recv_exact(s, ResettingTarget.size), b"x" * ResettingTarget.size)
            self.assertTrue(closed_by_peer(s))
            s.close()
        self.assert_back_to_start()
        # The SOCKS5 relays left their records, the tunnels none.
        self.assertEqual(sorted(self.assert_recorded(ports, target.port)), sorted(ports))

    def test_a_target_that_never_reads(self):
        target = self.target(DeafTarget)
        relays = {}
        for user in ("stuck1", "stuck2", "stuck3"):
            s, reply = open_relay(user, "pw", "127.0.0.1", target.port)
            self.assertEqual(reply, SUCCESS)
            relays[user] = s
        ports = [s.getsockname()[1] for s in relays.values()]
        tunnels = [open_tunnel("alice", "pw", target.port) for _ in range(2)]
        self.assertEqual([a for _, a in tunnels], [TUNNEL_OPEN] * 2)
        for s in list(relays.values()) + [t for t, _ in tunnels]:
            fill_until_blocked(s)
        self.assertEqual(node_state.read(self.cookie)["connCount"], self.start_state["connCount"] + 3)

        # Three ways out of a relay whose upload is stuck: the client resets, the console cuts it, the
        # target finally goes away; a tunnel has the first and the last.
        reset(relays["stuck1"])
        reset(tunnels[0][0])
        self.assertEqual(request("GET", "/disconnectUser?userid=stuck2", cookie=self.cookie).text, "执行完成")
        self.assertTrue(closed_by_peer(relays["stuck2"]))
        relays["stuck2"].close()
        self.assertTrue(wait_until(lambda: node_state.read(self.cookie)["currOnline"]["stuck1"] == 0, 5),
                        "a client that reset is still counted while its relay waits for the target")
        for conn in target.conns:
            reset(conn)
        for s in (relays["stuck3"], tunnels[1][0]):
            self.assertTrue(closed_by_peer(s))
            s.close()
        self.assert_back_to_start()
        self.assert_recorded(ports, target.port)

    def test_a_target_that_never_answers_the_connect(self):
        target = self.target(SilentTarget)
        waiting, vanishing = [], []
        for group in (waiting, vanishing):
            for _ in range(5):
                s, rep = login("alice", "pw")
                self.assertEqual(rep, b"\x01\x00")
                s.sendall(connect_request("127.0.0.1", target.port))
                group.append(s)
        started = time.monotonic()
        for s in vanishing:
            reset(s)
        self.assertEqual(node_state.read(self.cookie)["connCount"], self.start_state["connCount"])
        for s in waiting:
            self.assertEqual(recv_exact(s, 10, timeout=DIAL_SECONDS + 5), harness.socks_reply(0x03))
            self.assertTrue(closed_by_peer(s))
            s.close()
        self.assertGreaterEqual(time.monotonic() - started, DIAL_SECONDS - 0.5)
        self.assertTrue(self.node.stderr.wait_count(
            lambda l: l.endswith("Error >>> net.DialTCP 127.0.0.1:%d err:connect timeout\n" % target.port),
            10, 5))
        self.assert_back_to_start()
        self.assertEqual(self.assert_recorded([], target.port), [])

    def test_two_thousand_clients_vanish_at_every_step_at_once(self):
        socks_target = self.target(EchoServer)
        targets = {"socks": socks_target.port, "tunnel": self.target(EchoServer).port,
                   "origin": self.target(Origin).port}
        scenarios = [(Socks5Client, s) for s in Socks5Client.SCENARIOS] + [(HttpClient, s) for s in HttpClient.SCENARIOS]
        clients = []
        for i in range(2000):
            kind, scenario = scenarios[i % len(scenarios)]
            clients.append(kind(*scenario, reset=i // len(scenarios) % 2 == 1, targets=targets))
        for step in range(1, len(Socks5Client.STEPS)):
            for c in clients:
                c.advance(step)
        relayed = [c.port for c in clients if isinstance(c, Socks5Client) and c.relayed()]
        self.assertGreaterEqual(node_state.read(self.cookie)["connCount"], self.start_state["connCount"] + len(relayed))
        for c in clients:
            c.vanish()
        self.assert_back_to_start(30)
        # Every relay that reached the target left one record, those that reached their clients included;
        # HTTP traffic leaves none.
        self.assertEqual(len(self.assert_recorded(relayed, targets["socks"])), len(socks_target.conns))
        for port in (targets["tunnel"], targets["origin"]):
            self.assertEqual(self.assert_recorded([], port), [])
        # And the node serves as before.
        s, reply = open_relay("alice", "pw", "127.0.0.1", self.echo.port)
        self.assertEqual(reply, SUCCESS)
        self.assertTrue(echo_round_trip(s, 10_000))
        s.close()


class DescriptorExhaustion(FaultCase):
    accounts = ["alice pw 100 - -"]
    warm = [("alice", "pw")]
    LIMIT = 1024

    def test_out_of_descriptors_the_node_keeps_its_relays_refuses_quietly_and_serves_again(self):
        raise_descriptor_limit(self, 4 * self.LIMIT)
        self.start_node(setup="ulimit -n %d" % self.LIMIT)
        relays = []
        for _ in range(4):
            s, reply = open_relay("alice", "pw", "127.0.0.1", self.echo.port)
            self.assertEqual(reply, SUCCESS)
            relays.append(s)
        tunnel, answer = open_tunnel("alice", "pw", self.echo.port)
        self.assertEqual(answer, TUNNEL_OPEN)

        # Clients that connect and say nothing, until the node has no descriptor left for the next one.
        flood = [socket.create_connection(("127.0.0.1", harness.SOCKS_PORT), timeout=5)
                 for _ in range(self.LIMIT - node_descriptors(self.node) + 100)]
        self.assertGreater(sum(closed_by_peer(c, 0.5) for c in flood[-50:]), 0, "the node never ran out")

        # More keep arriving, at both proxies: each is refused at once and without a word, and the node
        # does not spin.
        mark = self.node.stderr.mark()
        cpu = node_cpu_seconds(self.node)
        arrived = refused = 0
        until = time.monotonic() + 1
        while time.monotonic() < until:
            with socket.create_connection(("127.0.0.1", (harness.SOCKS_PORT, HTTP_PORT)[arrived % 2]), timeout=5) as c:
                arrived += 1
                refused += closed_by_peer(c, 0.5)
        # Two workers refuse at once: a slot one of them frees for a moment may let the other accept a
        # client for real, which then waits for its handshake like any other; the rest are refused.
        self.assertGreater(refused, 0)
        self.assertLessEqual(arrived - refused, 2)
        self.assertLess(node_cpu_seconds(self.node) - cpu, 0.3, "the node spins while out of descriptors")
        # Refusals say nothing; a SOCKS5 client accepted for real and then closed says the usual EOF.
        said = self.node.stderr.all()[mark:]
        self.assertLessEqual(len(said), arrived - refused, said)
        for line in said:
            self.assertTrue(line.endswith("Error >>> p.conn.Read err:EOF\n"), line)
        for s in relays + [tunnel]:
            self.assertTrue(echo_round_trip(s, 1 << 20), "a live relay stopped moving bytes")

        for c in flood:
            c.close()
        self.assertTrue(wait_until(lambda: node_descriptors(self.node) < self.LIMIT - 100, 5))
        s, reply = open_relay("alice", "pw", "127.0.0.1", self.echo.port)
        self.assertEqual(reply, SUCCESS)
        self.assertTrue(echo_round_trip(s, 1000))
        t, answer = open_tunnel("alice", "pw", self.echo.port)
        self.assertEqual(answer, TUNNEL_OPEN)
        self.assertTrue(echo_round_trip(t, 1000))
        ports = [r.getsockname()[1] for r in relays + [s]]
        for r in relays + [s, tunnel, t]:
            r.close()
        self.assert_back_to_start()
        self.assert_recorded(ports, self.echo.port)


class FullLogDisk(FaultCase):
    accounts = ["alice pw 100 - -"]
    warm = [("alice", "pw")]

    def relay_once(self):
        s, reply = open_relay("alice", "pw", "127.0.0.1", self.echo.port)
        self.assertEqual(reply, SUCCESS)
        self.assertTrue(echo_round_trip(s, 10_000))
        port = s.getsockname()[1]
        s.close()
        return port

    def test_relays_go_on_on_a_full_log_disk_and_records_return_with_the_space(self):
        # A small tmpfs of the node's own under its /var/log, seen from here through its root.
        self.start_node(setup='mount -t tmpfs -o size=256k relaynode-log "$0"')
        logdir = "/proc/%d/root/var/log" % self.node.proc.pid
        path = "/var/log/relaynode.log." + time.strftime("%Y-%m-%d")
        before = [self.relay_once() for _ in range(3)]
        filler = os.path.join(logdir, "filler")
        fd = os.open(filler, os.O_WRONLY | os.O_CREAT)
        try:
            while os.write(fd, b"f" * 4096):
                pass
        except OSError:
            pass
        os.close(fd)

        # The records that still fit in the log's last page go in; then the disk is full for good.
        during = [self.relay_once() for _ in range(60)]
        failed = "Error >>> outputLog err:write %s: no space left on device; records are lost until writing " \
                 "works again" % path
        self.assertIsNotNone(self.node.wait_log(failed), self.node.log_lines())
        recorded = {r[2] for r in node_state.records(logdir)}  # every line whole, the one cut short too
        fitted = [p for p in during if p in recorded]
        self.assertEqual(during[:len(fitted)], fitted, "a record was lost while there was room")
        self.assertLess(len(fitted), len(during))

        os.remove(filler)
        after = [self.relay_once() for _ in range(3)]
        self.assertIsNotNone(self.node.wait_log(
            "WARN >>> outputLog works again; records lost: %d" % (len(during) - len(fitted))))
        # Once each, however long the disk stayed full.
        messages = self.node.log_lines()
        self.assertEqual(sum(1 for l in messages if l.startswith("Error >>> outputLog")), 1)
        self.assertEqual(sum(1 for l in messages if l.startswith("WARN >>> outputLog")), 1)
        self.assert_recorded(before + fitted + after, self.echo.port, logdir)
        self.assert_back_to_start()


class Termination(unittest.TestCase):
    """SIGTERM ends the node at once (it has no orderly shutdown). A record is one write of a whole line,
    and a plain log is removed only after its archive is complete."""

    def setUp(self):
        self.logdir = tempfile.mkdtemp(prefix="relaynode-log-")
        self.addCleanup(shutil.rmtree, self.logdir, True)
        self.auth = harness.AuthService(["alice pw 1000 - -"])
        self.addCleanup(self.auth.stop)
        self.echo = EchoServer()
        self.addCleanup(self.echo.close)

    def start_node(self):
        node = harness.Node(["-auth", self.auth.url, "-authkey", harness.KEY], logdir=self.logdir)
        self.addCleanup(node.stop)
        return node

    def test_sigterm_during_traffic_and_an_archive_pass(self):
        yesterday = os.path.join(self.logdir, "relaynode.log." +
                                 (datetime.date.today() - datetime.timedelta(1)).isoformat())
        tail = b",from:127.0.0.1:40000,out:127.0.0.1:10249,to:127.0.0.1:80\r\n"
        users = os.urandom(20000 * 12).hex().encode()
        content = b"".join(b"[2024-01-01 00:00:00] user:" + users[24 * i:24 * i + 24] + tail for i in range(20000))
        # The archive pass at start reads yesterday's log from a pipe that this test feeds, so the pass
        # lasts for as long as the test holds the pipe open.
        os.mkfifo(yesterday)
        node = self.start_node()
        feed = open_writer(yesterday, 10)
        os.write(feed, content)
        self.assertTrue(wait_until(lambda: os.path.getsize(yesterday + ".zip") > 0, 5))

        stop = threading.Event()
        done = []
        churn = [threading.Thread(target=churn_relays, args=(self.echo.port, stop, done)) for _ in range(4)]
        for t in churn:
            t.start()
        self.assertTrue(wait_until(lambda: len(done) >= 20 or stop.is_set(), 10))
        node.proc.send_signal(signal.SIGTERM)
        signalled = time.monotonic()
        self.assertEqual(node.wait_exit(5), -signal.SIGTERM)
        self.assertLess(time.monotonic() - signalled, 1)
        stop.set()
        for t in churn:
            t.join()
        os.close(feed)

        self.assertGreaterEqual(len(node_state.records(self.logdir)), 20)  # every line whole
        # The plain log stays beside the partial archive.
        self.assertTrue(os.path.exists(yesterday))
        with self.assertRaises(zipfile.BadZipFile):
            zipfile.ZipFile(yesterday + ".zip")
        node.stop()

        # The next node's first pass rewrites the archive, and only then removes the plain log.
        os.remove(yesterday)
        with open(yesterday, "wb") as f:
            f.write(content)
        self.start_node()
        self.assertTrue(wait_until(lambda: not os.path.exists(yesterday), 10))
        with zipfile.ZipFile(yesterday + ".zip") as z:
            self.assertEqual([z.read(n) for n in z.namelist()], [content])


def open_writer(fifo, timeout):
    """The writing end of a named pipe, once its reader has opened it."""
    deadline = time.monotonic() + timeout
    while True:
        try:
            fd = os.open(fifo, os.O_WRONLY | os.O_NONBLOCK)
        except OSError:  # no reader yet
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)
            continue
        os.set_blocking(fd, True)
        return fd


def churn_relays(port, stop, done):
    """Opens, uses and closes relays until stop is set or the node is gone."""
    while not stop.is_set():
        try:
            s = harness.dial()
        except OSError:
            return stop.set()
        with s:
            try:
                s.sendall(b"\x05\x01\x02")
                recv_exact(s, 2)
                s.sendall(auth_message("alice", "pw"))
                recv_exact(s, 2)
                s.sendall(connect_request("127.0.0.1", port))
                if recv_exact(s, 10) == SUCCESS and echo_round_trip(s, 1000):
                    done.append(s.getsockname()[1])
            except OSError:
                stop.set()


def fill_until_blocked(s):
    """Sends until neither the node nor the target takes more for a while."""
    s.setblocking(False)
    chunk = b"u" * 65536
    while select.select([], [s], [], 0.5)[1]:
        try:
            s.send(chunk)
        except BlockingIOError:
            pass
    s.setblocking(True)


class VanishingClient:
    """A client that takes the steps of its protocol up to its goal, one call at a time, then vanishes: it
    closes, or resets when reset is set. Subclasses name their STEPS and take each in take(name)."""

    STEPS = []
    port_to_dial = None

    def __init__(self, goal, variant, reset, targets):
        self.goal = self.STEPS.index(goal)
        self.variant = variant
        self.reset = reset
        self.targets = targets
        self.sock = socket.create_connection(("127.0.0.1", self.port_to_dial), timeout=10)
        self.port = self.sock.getsockname()[1]

    def reached(self, name):
        return self.goal >= self.STEPS.index(name)

    def advance(self, step):
        """Takes step (an index into STEPS) if the client goes that far."""
        if step < len(self.STEPS) and step <= self.goal:
            self.take(self.STEPS[step])

    def vanish(self):
        if self.reset:
            reset(self.sock)
        else:
            self.sock.close()


class Socks5Client(VanishingClient):
    """(goal, variant): half a greeting, a wrong password (the node asks the service), UDP ASSOCIATE."""

    STEPS = ["connected", "greeting", "greeted", "credentials", "logged in", "request", "answered", "sending"]
    SCENARIOS = [("connected", None), ("greeting", "half"), ("greeting", None), ("greeted", None),
                 ("credentials", None), ("credentials", "wrong"), ("logged in", None), ("request", None),
                 ("request", "udp"), ("answered", None), ("answered", "udp"), ("sending", None)]
    port_to_dial = harness.SOCKS_PORT

    def relayed(self):
        return self.reached("answered") and self.variant != "udp"

    def take(self, name):
        s = self.sock
        if name == "greeting":
            s.sendall(b"\x05" if self.variant == "half" else b"\x05\x01\x02")
        elif name == "greeted":
            assert recv_exact(s, 2) == b"\x05\x02"
        elif name == "credentials":
            s.sendall(auth_message("alice", "nope" if self.variant == "wrong" else "pw"))
        elif name == "logged in":
            assert recv_exact(s, 2) == b"\x01\x00"
        elif name == "request":
            s.sendall(UDP_ASSOCIATE if self.variant == "udp" else connect_request("127.0.0.1", self.targets["socks"]))
        elif name == "answered":
            assert recv_exact(s, 10)[:2] == b"\x05\x00"
        elif name == "sending":
            s.sendall(os.urandom(65536))


class HttpClient(VanishingClient):
    """(goal, request): a head cut short, a tunnel, a tunnel refused for a wrong password, a plain request
    whose long answer is left unread, an upload cut short."""

    STEPS = ["connected", "head", "answered", "sending"]
    SCENARIOS = [("head", "half"), ("head", "tunnel"), ("answered", "tunnel"), ("sending", "tunnel"),
                 ("head", "refused"), ("answered", "refused"), ("head", "get"), ("answered", "get"),
                 ("head", "upload"), ("sending", "upload")]
    port_to_dial = HTTP_PORT
    ANSWERS = {"tunnel": TUNNEL_OPEN, "refused": TUNNEL_REFUSED, "get": b"HTTP/1.1 200 "}

    def take(self, name):
        s = self.sock
        if name == "head":
            s.sendall(self.head())
        elif name == "answered" and self.variant in self.ANSWERS:  # an upload is answered after its body
            answer = self.ANSWERS[self.variant]
            assert recv_exact(s, len(answer)) == answer
        elif name == "sending":
            s.sendall(os.urandom(65536))

    def head(self):
        if self.variant in ("tunnel", "refused"):
            return tunnel_head("alice", "nope" if self.variant == "refused" else "pw", self.targets["tunnel"])
        origin = "http://127.0.0.1:%d" % self.targets["origin"]
        if self.variant == "half":
            return ("GET %s/sized?n=1" % origin).encode()
        lines = {"get": ["GET %s/sized?n=%d HTTP/1.1" % (origin, 1 << 20), "Host: 127.0.0.1"],
                 "upload": ["POST %s/upload HTTP/1.1" % origin, "Host: 127.0.0.1", "Content-Length: %d" % (1 << 20)]}
        lines = lines[self.variant] + ["Proxy-Authorization: " + basic("alice", "pw")]
        return ("\r\n".join(lines) + "\r\n\r\n").encode()


if __name__ == "__main__":
    unittest.main()
