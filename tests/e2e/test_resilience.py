"""The node under conditions it does not choose: a name server that never answers, a reader of its output
that stops reading, a client that vanishes while its relay waits for tokens. Running out of descriptors
is among the faults of test_faults."""
import os
import re
import socket
import struct
import tempfile
import threading
import time
import unittest

import harness
from harness import EchoServer, closed_by_peer, connect_request, echo_round_trip, login, open_relay, recv_exact

SUCCESS = b"\x05\x00\x00\x01" + b"\x00" * 6
SILENT_DNS = "127.0.0.88"


class SilentNameServer:
    """Takes every query on port 53 of its address and never answers."""

    def __init__(self, ip):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((ip, 53))
        self.queries = 0
        threading.Thread(target=self._swallow, daemon=True).start()

    def _swallow(self):
        while True:
            try:
                self.sock.recv(512)
            except OSError:
                return
            self.queries += 1

    def close(self):
        self.sock.close()


class NodeWithAccounts(unittest.TestCase):
    accounts = []

    def start(self, **node_args):
        self.auth, self.node = harness.node_with_service(self.accounts, **node_args)
        self.addCleanup(self.auth.stop)
        self.addCleanup(self.node.stop)
        self.echo = EchoServer()
        self.addCleanup(self.echo.close)


class SlowNames(NodeWithAccounts):
    accounts = ["user%d secret 100 - -" % i for i in range(10)]

    def test_a_name_that_never_resolves_holds_up_no_other_connection(self):
        dns = SilentNameServer(SILENT_DNS)
        self.addCleanup(dns.close)
        conf = tempfile.NamedTemporaryFile("w", prefix="resolv-", suffix=".conf", delete=False)
        conf.write("nameserver %s\noptions timeout:5 attempts:1\n" % SILENT_DNS)
        conf.close()
        self.addCleanup(os.unlink, conf.name)
        self.start(setup='mount --bind "%s" /etc/resolv.conf' % conf.name)

        # Several lookups that will wait for their whole time-out, on every worker.
        stuck = []
        for i in range(8):
            s, rep = login("user0", "secret")
            self.assertEqual(rep, b"\x01\x00")
            s.sendall(connect_request("never-%d.test" % i, 80))
            stuck.append(s)
        self.assertTrue(harness.wait_until(lambda: dns.queries >= 8, 5))

        started = time.monotonic()
        for n in range(50):
            s, reply = open_relay("user%d" % (n % 10), "secret", "127.0.0.1", self.echo.port)
            self.assertEqual(reply, SUCCESS)
            self.assertTrue(echo_round_trip(s, 1000))
            s.close()
        self.assertLess(time.monotonic() - started, 3, "logins and CONNECTs waited behind the lookups")

        for i, s in enumerate(stuck):
            self.assertEqual(recv_exact(s, 10, timeout=15), harness.socks_reply(0x03))
            self.assertIsNotNone(self.node.wait_log(
                "Error >>> net.ResolveTcpAddr err:lookup never-%d.test: i/o timeout" % i, 5))
            s.close()


class StalledOutput(NodeWithAccounts):
    accounts = ["alice secret 100 - -"]

    def test_a_reader_that_stops_reading_never_stops_the_relays(self):
        self.start(read_stderr=False)
        # A UDP association whose every datagram (fragmented) makes a warning on standard error: far
        # more than the pipe and the output queue hold.
        control, rep = login("alice", "secret")
        self.assertEqual(rep, b"\x01\x00")
        control.sendall(b"\x05\x03\x00\x01" + b"\x00" * 6)
        reply = recv_exact(control, 10)
        relay = (socket.inet_ntoa(reply[4:8]), struct.unpack(">H", reply[8:10])[0])
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        # In bursts the node's receive buffer holds, each followed by a datagram relayed to a socket of
        # ours: once that arrives, the node has read the burst, so no warning is lost to the kernel
        # however slowly the node runs (a sanitizer build).
        sink = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        sink.bind(("127.0.0.1", 0))
        sink.settimeout(10)
        mark = b"\x00\x00\x00\x01" + socket.inet_aton("127.0.0.1") + struct.pack(">H", sink.getsockname()[1])
        for _ in range(400):
            for _ in range(100):
                udp.sendto(b"\x00\x00\x01\x01" + b"\x00" * 6, relay)
            udp.sendto(mark + b"read", relay)
            self.assertEqual(sink.recv(16), b"read")
        udp.close()
        sink.close()

        s, reply = open_relay("alice", "secret", "127.0.0.1", self.echo.port)
        self.assertEqual(reply, SUCCESS)
        self.assertTrue(echo_round_trip(s, 1 << 20))
        s.close()
        control.close()

        # Once read again, every line comes whole, and the lines that did not fit are owned up to.
        lines = harness.Lines(self.node.proc.stderr)
        self.node.stderr = lines
        notice = re.compile(harness.DATE_PREFIX.pattern + r"WARN >>> output stalled: (\d+) lines dropped\n")
        self.assertIsNotNone(lines.wait_for(lambda l: notice.match(l) is not None, 10))
        for line in lines.all():
            self.assertRegex(line, harness.DATE_PREFIX.pattern + r".*\n$")


class Handshake(NodeWithAccounts):
    accounts = ["alice secret 100 - -"]

    def test_a_client_that_stalls_its_handshake_is_cut_off_and_nothing_else(self):
        self.start(env=dict(os.environ, RELAYNODE_TEST_HANDSHAKE_SECONDS="2"))
        relay, reply = open_relay("alice", "secret", "127.0.0.1", self.echo.port)
        self.assertEqual(reply, SUCCESS)
        silent = socket.create_connection(("127.0.0.1", harness.SOCKS_PORT))
        halfway = socket.create_connection(("127.0.0.1", harness.SOCKS_PORT))
        halfway.sendall(b"\x05\x01\x02")
        self.assertEqual(recv_exact(halfway, 2), b"\x05\x02")
        started = time.monotonic()

        for s in (silent, halfway):
            self.assertTrue(closed_by_peer(s, 5))
            s.close()
        self.assertGreater(time.monotonic() - started, 1.5)
        self.assertTrue(self.node.stderr.wait_count(
            lambda l: l.endswith("Error >>> p.conn.Read err:i/o timeout\n"), 2, 2))
        # A relay that is quiet for longer than the limit is not a handshake: it stays.
        self.assertTrue(echo_round_trip(relay, 1000))
        relay.close()


class TokenWait(NodeWithAccounts):
    # 1 KB/s downloads: a 32 KiB read waits about 16 s for its tokens. One relay at a time.
    accounts = ["slow secret 1 102400 1"]

    def test_a_client_that_goes_away_during_a_token_wait_is_uncounted_at_once(self):
        self.start()
        s, reply = open_relay("slow", "secret", "127.0.0.1", self.echo.port)
        self.assertEqual(reply, SUCCESS)
        s.sendall(os.urandom(40000))  # echoed back: the download direction now waits for tokens
        time.sleep(0.5)
        s2, rep = login("slow", "secret")
        self.assertEqual(rep, b"\x01\xff", "the relay should hold the account's only connection")
        s2.close()

        s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        s.close()
        gone = time.monotonic()
        while True:
            s3, rep = login("slow", "secret")
            s3.close()
            if rep == b"\x01\x00":
                break
            self.assertLess(time.monotonic() - gone, 1, "the relay kept its count while waiting for tokens")
            time.sleep(0.05)


if __name__ == "__main__":
    unittest.main()
