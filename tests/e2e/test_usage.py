"""What every account used: clients move known byte counts through each service, and the node's scrape,
its usage reports (to a stand-in for the service's endpoint) and the bytes on the wire agree exactly;
reports survive an outage and a graceful stop; an account out of quota is cut; a real Prometheus scrapes
the node with the console password as its bearer token."""
import http.client
import json
import os
import re
import shutil
import signal
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

import harness
from console_client import PORT as CONSOLE_PORT, WEBPASS, wait_console
from harness import EchoServer, closed_by_peer, echo_round_trip, node_with_service, open_relay, recv_exact
from http_support import HTTP_PORT, Client, basic, pattern
from test_handover import Generations, alive
from test_udp_relay import UdpEcho
from usage_service import UsageService

SUCCESS = b"\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"
UDP_CLIENT_IP = "127.0.0.5"  # not the echo server's address, which the association treats as a target
SAMPLE = re.compile(r'^relaynode_account_bytes_total\{account="([^"]*)",service="([^"]*)",direction="(up|down)"\} (\d+)$')


class CountingOrigin(harness.LoopbackServer):
    """An HTTP origin that answers /?down=N&id=K with N bytes, after noting how many bytes the request
    took on the wire (head and body) under K."""

    def __init__(self):
        self.requests = {}
        super().__init__()

    def serve(self, c, peer):
        buf = b""
        try:
            while True:
                while b"\r\n\r\n" not in buf:
                    chunk = c.recv(65536)
                    if not chunk:
                        return
                    buf += chunk
                head, buf = buf.split(b"\r\n\r\n", 1)
                length = int(re.search(rb"(?im)^content-length:\s*(\d+)", head).group(1)) \
                    if re.search(rb"(?im)^content-length:", head) else 0
                while len(buf) < length:
                    buf += c.recv(65536)
                buf = buf[length:]
                query = urllib.parse.parse_qs(urllib.parse.urlsplit(head.split(b" ")[1].decode()).query)
                self.requests[query["id"][0]] = len(head) + 4 + length
                down = int(query["down"][0])
                c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % down + pattern(down, 3))
        except OSError:
            pass
        finally:
            c.close()


def scrape(token=WEBPASS):
    conn = http.client.HTTPConnection("127.0.0.1", CONSOLE_PORT, timeout=10)
    try:
        conn.request("GET", "/metrics", headers={"Authorization": f"Bearer {token}"} if token is not None else {})
        r = conn.getresponse()
        return r.status, r.getheader("Content-Type"), r.read().decode()
    finally:
        conn.close()


def scraped_bytes(text):
    """{(account, service): [up, down]} from a scrape."""
    out = {}
    for line in text.splitlines():
        if m := SAMPLE.match(line):
            out.setdefault((m[1], m[2]), [0, 0])[m[3] == "down"] = int(m[4])
    return out


class UsageCase(unittest.TestCase):
    """A node that reports usage to a stand-in every `interval` seconds, with its authorization service
    and echo servers and an origin, shared by the tests of one class."""

    accounts = ["fast pw 100 - -", "slow pw 100 100 100"]
    interval = "1"
    report = True
    extra_env = {}

    @classmethod
    def setUpClass(cls):
        cls.usage = UsageService()
        env = dict(os.environ, RELAYNODE_USAGE_URL=cls.usage.url, RELAYNODE_USAGE_INTERVAL=cls.interval,
                   RELAYNODE_TEST_USAGE_SAMPLE_SECONDS="1", RELAYNODE_NODE_ID="e2e-node", **cls.extra_env)
        if cls.report:
            env["RELAYNODE_USAGE_REPORT"] = "1"
        cls.auth, cls.node = node_with_service(cls.accounts, extra=["-webpass", WEBPASS], env=env)
        cls.echo = EchoServer()
        cls.udp = UdpEcho()
        cls.origin = CountingOrigin()
        wait_console()

    @classmethod
    def tearDownClass(cls):
        for peer in (cls.echo, cls.udp, cls.origin):
            peer.close()
        cls.node.stop()
        cls.auth.stop()
        cls.usage.close()

    # --- traffic of known size, each returning (up, down) as the client saw it on the wire ---------------

    def socks5_tcp(self, user, n):
        s, reply = open_relay(user, "pw", "127.0.0.1", self.echo.port)
        self.assertEqual(reply, SUCCESS)
        self.assertTrue(echo_round_trip(s, n))
        s.close()
        return n, n

    def http_tunnel(self, user, n):
        s = self.tunnel(user)
        self.assertTrue(echo_round_trip(s, n))
        s.close()
        return n, n

    def associate(self, user):
        """A UDP association: (control connection, client UDP socket, the relay's address)."""
        control = socket.socket()
        control.bind((UDP_CLIENT_IP, 0))
        control.connect(("127.0.0.1", harness.SOCKS_PORT))
        control.sendall(b"\x05\x01\x02")
        self.assertEqual(recv_exact(control, 2), b"\x05\x02")
        control.sendall(harness.auth_message(user, "pw"))
        self.assertEqual(recv_exact(control, 2), b"\x01\x00")
        control.sendall(b"\x05\x03\x00\x01\x00\x00\x00\x00\x00\x00")
        reply = recv_exact(control, 10)
        u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        u.bind((UDP_CLIENT_IP, 0))
        u.settimeout(5)
        return control, u, (socket.inet_ntoa(reply[4:8]), struct.unpack(">H", reply[8:10])[0])

    def tunnel(self, user):
        s = socket.create_connection(("127.0.0.1", HTTP_PORT), timeout=10)
        s.sendall(f"CONNECT 127.0.0.1:{self.echo.port} HTTP/1.1\r\nHost: 127.0.0.1:{self.echo.port}\r\n"
                  f"Proxy-Authorization: {basic(user, 'pw')}\r\n\r\n".encode())
        self.assertEqual(recv_exact(s, 19), b"HTTP/1.0 200 OK\r\n\r\n")
        return s

    def socks5_udp(self, user, count, size):
        control, u, relay_at = self.associate(user)
        header = b"\x00\x00\x00\x01" + socket.inet_aton("127.0.0.1") + struct.pack(">H", self.udp.port)
        for _ in range(count):
            payload = os.urandom(size)
            u.sendto(header + payload, relay_at)
            self.assertEqual(u.recvfrom(65536)[0][10:], payload)
        u.close()
        control.close()
        return count * size, count * size

    def http_plain(self, user, up, down):
        ident = os.urandom(8).hex()
        c = Client()
        c.request("POST", f"http://127.0.0.1:{self.origin.port}/?down={down}&id={ident}",
                  headers=[("Host", f"127.0.0.1:{self.origin.port}"), ("Proxy-Authorization", basic(user, "pw"))],
                  body=os.urandom(up))
        r = c.read_response()
        c.close()
        self.assertEqual(r.status, 200)
        self.assertEqual(r.body, pattern(down, 3))
        return self.origin.requests[ident], len(r.raw_head) + down

    def move(self, plan):
        """Runs plan, [(user, service, args)], each at once in a thread of its own; returns
        {(user, service): [up, down]} and {user: [up, down]}."""
        by_service, by_user, errors = {}, {}, []
        lock = threading.Lock()

        def run(user, service, args):
            try:
                up, down = getattr(self, service)(user, *args)
            except Exception as e:  # reported below, in the test's own thread
                errors.append(e)
                return
            with lock:
                for table, key in ((by_service, (user, service)), (by_user, user)):
                    t = table.setdefault(key, [0, 0])
                    t[0] += up
                    t[1] += down

        threads = [threading.Thread(target=run, args=step) for step in plan]
        for t in threads:
            t.start()
        for t in threads:
            t.join(60)
        if errors:
            raise errors[0]
        return by_service, by_user

    def reported_plus(self, before, moved):
        return {u: [before.get(u, [0, 0])[0] + v[0], before.get(u, [0, 0])[1] + v[1]] for u, v in moved.items()}


class CountsAgree(UsageCase):
    def test_every_service_paced_and_unpaced_counted_exactly_in_scrape_and_reports(self):
        plan = [
            ("fast", "socks5_tcp", (3_000_000,)), ("fast", "http_tunnel", (2_000_000,)),
            ("fast", "socks5_udp", (30, 1200)), ("fast", "http_plain", (700_000, 1_500_000)),
            ("slow", "socks5_tcp", (150_000,)), ("slow", "http_tunnel", (120_000,)),
            ("slow", "socks5_udp", (10, 500)), ("slow", "http_plain", (50_000, 80_000)),
        ]
        by_service, by_user = self.move(plan)
        self.assertEqual(self.usage.wait_totals(by_user), by_user)
        deadline = time.monotonic() + 10
        while True:
            status, content_type, text = scrape()
            seen = {k: v for k, v in scraped_bytes(text).items() if k in by_service}
            if seen == by_service or time.monotonic() > deadline:
                break
            time.sleep(0.2)
        self.assertEqual((status, content_type), (200, "text/plain; version=0.0.4; charset=utf-8"))
        self.assertEqual(seen, {k: list(v) for k, v in by_service.items()})
        # Every report is stored once and came in order.
        seqs = sorted(seq for _, _, seq in self.usage.stored)
        self.assertEqual(seqs, list(range(1, len(seqs) + 1)))


class Outage(UsageCase):
    def test_reports_wait_out_the_outage_and_count_once(self):
        before = self.usage.totals()
        self.usage.failing = True
        _, first = self.move([("fast", "socks5_tcp", (1_000_000,))])
        self.assertTrue(harness.wait_until(lambda: len(self.usage.attempts) >= 3, 10))
        _, second = self.move([("fast", "http_tunnel", (500_000,)), ("slow", "socks5_tcp", (60_000,))])
        time.sleep(1.5)
        self.usage.failing = False
        moved = {u: [first.get(u, [0, 0])[0] + second.get(u, [0, 0])[0], first.get(u, [0, 0])[1] + second.get(u, [0, 0])[1]]
                 for u in set(first) | set(second)}
        expected = self.reported_plus(before, moved)
        self.assertEqual(self.usage.wait_totals(expected), expected)
        # The same report came again until it was taken, and none was stored twice.
        self.assertLess(len(set(self.usage.attempts)), len(self.usage.attempts))
        seqs = sorted(seq for _, _, seq in self.usage.stored)
        self.assertEqual(seqs, list(range(1, len(seqs) + 1)))


class GracefulStop(UsageCase):
    interval = "3600"  # only the stop reports

    def test_sigterm_sends_the_last_deltas_then_ends_as_before(self):
        _, moved = self.move([("fast", "socks5_tcp", (400_000,)), ("slow", "http_plain", (20_000, 30_000))])
        self.assertEqual(self.usage.totals(), {})
        self.node.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.node.wait_exit(15), -signal.SIGTERM)
        self.assertEqual(self.usage.totals(), {u: list(v) for u, v in moved.items()})


class ReportsOffByDefault(UsageCase):
    report = False

    def test_without_the_setting_nothing_is_reported_and_sigterm_ends_at_once(self):
        _, moved = self.move([("fast", "socks5_tcp", (100_000,))])
        # Counted as ever, in the scrape, but never sent.
        self.assertTrue(harness.wait_until(
            lambda: scraped_bytes(scrape()[2]).get(("fast", "socks5_tcp")) == moved["fast"], 10))
        time.sleep(2.5)  # two report intervals
        self.node.proc.send_signal(signal.SIGTERM)
        self.assertEqual(self.node.wait_exit(2), -signal.SIGTERM)
        self.assertEqual(self.usage.attempts, [])


class AcrossHandover(UsageCase):
    interval = "3600"  # only the handover and the stop report

    def test_both_generations_report_what_they_moved_once(self):
        kept, reply = open_relay("fast", "pw", "127.0.0.1", self.echo.port)
        self.assertEqual(reply, SUCCESS)
        self.assertTrue(echo_round_trip(kept, 300_000))
        _, before = self.move([("slow", "http_plain", (20_000, 30_000))])
        generations = Generations(self.node)
        successor = generations.hand_over()
        self.addCleanup(generations.end_all)  # a successor this test failed to stop
        # The old process goes on relaying what it holds, the new one takes what comes.
        self.assertTrue(echo_round_trip(kept, 200_000))
        _, after = self.move([("fast", "http_tunnel", (150_000,)), ("slow", "socks5_tcp", (40_000,))])
        kept.close()
        self.assertIsNotNone(self.node.wait_exit(15), "the old process did not exit after its last relay")
        os.kill(successor, signal.SIGTERM)
        self.assertTrue(harness.wait_until(lambda: not alive(successor), 15), "the new process did not stop")
        expected = {"fast": [500_000 + after["fast"][0], 500_000 + after["fast"][1]],
                    "slow": [before["slow"][0] + after["slow"][0], before["slow"][1] + after["slow"][1]]}
        self.assertEqual(self.usage.wait_totals(expected), expected)
        self.assertEqual(len({run for _, run, _ in self.usage.stored}), 2)


class QuotaExhausted(UsageCase):
    accounts = ["victim pw 100 - -", "bystander pw 100 - -"]

    def test_an_exhausted_account_is_cut_and_asks_the_service_again(self):
        self.usage.exhausted = {"victim"}
        opened = []
        try:
            for user in ("victim", "bystander"):
                relay, reply = open_relay(user, "pw", "127.0.0.1", self.echo.port)
                self.assertEqual(reply, SUCCESS)
                tunnel = self.tunnel(user)
                control, udp, _ = self.associate(user)
                opened.append((relay, tunnel, control, udp))
                self.assertTrue(echo_round_trip(relay, 100_000))
                self.assertTrue(echo_round_trip(tunnel, 100_000))
            # Its relay, tunnel and association go; the bystander's stay.
            for s in opened[0][:3]:
                self.assertTrue(closed_by_peer(s, 10))
            for s in opened[1][:2]:
                self.assertTrue(echo_round_trip(s, 1000))
            self.assertFalse(closed_by_peer(opened[1][2], 0.2))
            self.assertTrue(self.node.wait_log("usage: the quota of victim is used up, its relays are cut"))
            asked = self.auth.queries("victim")
            again, reply = open_relay("victim", "pw", "127.0.0.1", self.echo.port)
            again.close()
            self.assertEqual(reply, SUCCESS)  # the stand-in's service knows no quota
            self.assertEqual(self.auth.queries("victim"), asked + 1)
        finally:
            for sockets in opened:
                for s in sockets:
                    s.close()


class Source(harness.LoopbackServer):
    """Sends pattern bytes to each connection until the peer goes."""

    def serve(self, c, peer):
        block = pattern(65536, 4)
        try:
            while True:
                c.sendall(block)
        except OSError:
            pass
        finally:
            c.close()


class QuotaCut(UsageCase):
    speed_kb = 1000
    quota = 3_000_000
    accounts = [f"capped pw 100 {speed_kb} {speed_kb}"]

    def test_a_download_is_cut_one_interval_past_its_quota_and_the_next_login_refused(self):
        source = Source()
        self.usage.quota = {"capped": self.quota}
        # The service itself refuses the account from now on, as one that keeps quotas would.
        self.usage.on_exhausted = lambda user: self.auth.set_accounts([f"{user} pw 100 - - deny"])
        s, reply = open_relay("capped", "pw", "127.0.0.1", source.port)
        try:
            self.assertEqual(reply, SUCCESS)
            received = 0
            s.settimeout(30)
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline:
                try:
                    chunk = s.recv(1 << 20)
                except ConnectionResetError:
                    break
                if not chunk:
                    break
                received += len(chunk)
        finally:
            s.close()
            source.close()
        self.assertIn("capped", self.usage.exhausted)
        self.assertTrue(self.node.wait_log("usage: the quota of capped is used up, its relays are cut"))
        counted = self.usage.wait_totals({"capped": [0, received]})["capped"]
        self.assertEqual(counted, [0, received])
        # Past the quota by about one report interval at the account's speed: the report after the one
        # that crossed it brings the cut, a round trip later.
        overshoot = received - self.quota
        self.assertGreaterEqual(overshoot, 0)
        self.assertLessEqual(overshoot, int(self.interval) * self.speed_kb * 1024 * 1.1 + 65536)
        again, reply = harness.login("capped", "pw")
        again.close()
        self.assertNotEqual(reply, b"\x01\x00")


class Metrics(UsageCase):
    def test_only_the_console_password_as_bearer_token_scrapes(self):
        for token in (None, "", "wrong", WEBPASS + "x"):
            self.assertEqual(scrape(token)[0], 401, token)
        status, _, text = scrape()
        self.assertEqual(status, 200)
        self.assertIn("relaynode_auth_query_duration_seconds_bucket{le=\"+Inf\"}", text)

    def test_promtool_accepts_the_scrape(self):
        self.move([("fast", "socks5_tcp", (10_000,)), ("slow", "http_plain", (100, 100))])
        status, _, text = scrape()
        self.assertEqual(status, 200)
        checked = subprocess.run(["promtool", "check", "metrics"], input=text.encode(), capture_output=True,
                                 timeout=30)
        self.assertEqual(checked.returncode, 0, checked.stdout + checked.stderr)

    def test_prometheus_scrapes_with_the_token_and_a_query_returns_the_bytes(self):
        work = tempfile.mkdtemp(prefix="relaynode-prometheus-")
        port = harness.free_port()
        with open(os.path.join(work, "prometheus.yml"), "w") as f:
            f.write(f"""global:
  scrape_interval: 1s
scrape_configs:
  - job_name: relaynode
    metrics_path: /metrics
    authorization:
      type: Bearer
      credentials: {WEBPASS}
    static_configs:
      - targets: ["127.0.0.1:{CONSOLE_PORT}"]
""")
        prometheus = subprocess.Popen(
            ["prometheus", f"--config.file={work}/prometheus.yml", f"--storage.tsdb.path={work}/data",
             f"--web.listen-address=127.0.0.1:{port}"], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            before = scraped_bytes(scrape()[2]).get(("fast", "socks5_tcp"), [0, 0])
            by_service, _ = self.move([("fast", "socks5_tcp", (2_500_000,))])
            wanted = sum(before) + sum(by_service[("fast", "socks5_tcp")])
            self.assertTrue(harness.wait_until(
                lambda: sum(scraped_bytes(scrape()[2]).get(("fast", "socks5_tcp"), [0, 0])) == wanted, 10))
            query = urllib.parse.urlencode({"query": 'sum(relaynode_account_bytes_total{account="fast",service="socks5_tcp"})'})
            found = None
            deadline = time.monotonic() + 30
            while time.monotonic() < deadline and found != wanted:
                time.sleep(0.5)
                try:
                    with urllib.request.urlopen(f"http://127.0.0.1:{port}/api/v1/query?{query}", timeout=5) as r:
                        result = json.load(r)["data"]["result"]
                except OSError:
                    continue
                found = int(float(result[0]["value"][1])) if result else None
            self.assertEqual(found, wanted)
        finally:
            prometheus.terminate()
            try:
                prometheus.wait(10)
            except subprocess.TimeoutExpired:
                prometheus.kill()
                prometheus.wait()
            shutil.rmtree(work, ignore_errors=True)


class MetricsBehindTheThrottle(UsageCase):
    extra_env = {"RELAYNODE_LOGIN_THROTTLE": "limit=2,window=1m,delay=1s,maxdelay=1s"}

    def test_wrong_tokens_count_as_wrong_console_passwords(self):
        def timed(token):
            start = time.monotonic()
            try:
                status = scrape(token)[0]
            except (http.client.HTTPException, OSError):
                status = None  # left unanswered
            return status, time.monotonic() - start

        for _ in range(2):
            status, took = timed("wrong")
            self.assertEqual(status, 401)
            self.assertLess(took, 0.5)
        status, took = timed("wrong")
        self.assertEqual(status, 401)
        self.assertGreaterEqual(took, 0.9)
        # The right token is never held up.
        status, took = timed(WEBPASS)
        self.assertEqual(status, 200)
        self.assertLess(took, 0.5)


class Settings(unittest.TestCase):
    def test_a_malformed_value_stops_the_node_at_start(self):
        cases = {
            ("RELAYNODE_USAGE_REPORT", "yes"): 'invalid value "yes" for RELAYNODE_USAGE_REPORT: 0 or 1',
            ("RELAYNODE_USAGE_INTERVAL", "0"):
                'invalid value "0" for RELAYNODE_USAGE_INTERVAL: seconds from 1 to 86400',
            ("RELAYNODE_USAGE_INTERVAL", "86401"):
                'invalid value "86401" for RELAYNODE_USAGE_INTERVAL: seconds from 1 to 86400',
            ("RELAYNODE_USAGE_INTERVAL", "1m"):
                'invalid value "1m" for RELAYNODE_USAGE_INTERVAL: seconds from 1 to 86400',
            ("RELAYNODE_USAGE_URL", "not a url"): 'invalid value "not a url" for RELAYNODE_USAGE_URL',
            ("RELAYNODE_NODE_ID", "n" * 256): "RELAYNODE_NODE_ID is longer than 255 bytes",
        }
        for (name, value), line in cases.items():
            with self.subTest(name=name, value=value[:20]):
                node = harness.Node(wait=False, env={**os.environ, name: value})
                try:
                    status = node.wait_exit()
                    node.stderr.finish()
                    self.assertEqual((status, node.stderr.all()), (2, [line + "\n"]))
                finally:
                    node.stop()


if __name__ == "__main__":
    unittest.main()
