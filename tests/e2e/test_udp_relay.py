"""SOCKS5 UDP ASSOCIATE: the association's socket, datagrams both ways with their headers, warnings, and
the association's end with its control connection."""
import re
import socket
import struct
import threading
import time
import unittest

import harness
from harness import recv_exact, closed_by_peer, auth_message

# The client's control connection leaves from its own address, so that the echo server's replies come
# from an IP that is not the client's and "localhost" names the echo server.
CLIENT_IP = "127.0.0.5"
ECHO_IP = "127.0.0.1"
STRANGER_IP = "127.0.0.4"
PREFIX = r"udp >>> #([0-9a-f]{8})"
QUIET = 0.4  # how long "nothing arrives" is waited for


class UdpEcho:
    """A loopback UDP server: echoes each datagram, answers b"size:N" with N bytes, records what it got."""

    def __init__(self, host=ECHO_IP):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.bind((host, 0))
        self.port = self.sock.getsockname()[1]
        self.received = []
        self._cond = threading.Condition()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        while True:
            try:
                data, peer = self.sock.recvfrom(65536)
            except OSError:
                return
            with self._cond:
                self.received.append((peer, data))
                self._cond.notify_all()
            m = re.fullmatch(rb"size:(\d+)", data)
            self.sock.sendto(bytes(i % 251 for i in range(int(m.group(1)))) if m else data, peer)

    def mark(self):
        with self._cond:
            return len(self.received)

    def since(self, mark, count=0, timeout=2.0):
        """What arrived after mark, once at least count datagrams have (or timeout passed)."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while len(self.received) - mark < count and time.monotonic() < deadline:
                self._cond.wait(deadline - time.monotonic())
            return self.received[mark:]

    def close(self):
        self.sock.close()


def header_v4(ip, port):
    return b"\x00\x00\x00\x01" + socket.inet_aton(ip) + struct.pack(">H", port)


def header_name(name, port):
    return b"\x00\x00\x00\x03" + bytes([len(name)]) + name.encode() + struct.pack(">H", port)


def login_from(user, password, node_ip="127.0.0.1"):
    """Method selection and sub-negotiation from CLIENT_IP; returns (control socket, sub-negotiation reply)."""
    s = socket.create_connection((node_ip, harness.SOCKS_PORT), timeout=5, source_address=(CLIENT_IP, 0))
    s.sendall(b"\x05\x01\x02")
    assert recv_exact(s, 2) == b"\x05\x02"
    s.sendall(auth_message(user, password))
    return s, recv_exact(s, 2)


def recv_or_none(sock, timeout=2.0):
    sock.settimeout(timeout)
    try:
        return sock.recv(65536)
    except socket.timeout:
        return None


class Association:
    """One UDP ASSOCIATE: its control connection, the node's reply and the client's UDP socket."""

    def __init__(self, user="alice", password="secret", node_ip="127.0.0.1",
                 request=b"\x05\x03\x00\x01\x00\x00\x00\x00\x00\x00"):
        self.control, rep = login_from(user, password, node_ip)
        assert rep == b"\x01\x00", rep
        self.control.sendall(request)
        self.reply = recv_exact(self.control, 10)
        self.relay = (socket.inet_ntoa(self.reply[4:8]), struct.unpack(">H", self.reply[8:10])[0])
        self.udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.udp.bind((CLIENT_IP, 0))

    def send(self, datagram):
        self.udp.sendto(datagram, self.relay)

    def recv(self, timeout=2.0):
        return recv_or_none(self.udp, timeout)

    def close(self):
        """Closes the control connection and waits until the node has closed its side."""
        try:
            self.control.shutdown(socket.SHUT_WR)
            closed_by_peer(self.control)
        except OSError:
            pass
        self.control.close()
        self.udp.close()


def wait_prefix_line(node, stream, message, mark, open_end=False):
    """(serial, line) of the first whole line since mark that is an association's prefix and message, with
    the date prefix on standard error and bare on standard output; None if none comes. open_end: message
    is only the line's start."""
    lead = harness.DATE_PREFIX.pattern.lstrip("^") if stream is node.stderr else ""
    pattern = re.compile(lead + PREFIX + " " + re.escape(message) + (".*\n" if open_end else "\n"))
    line = stream.wait_for(lambda l: pattern.fullmatch(l) is not None, 5, start=mark)
    return None if line is None else (int(pattern.fullmatch(line).group(1), 16), line)


FRAG_SET = b"\x00\x00\x01\x01" + b"\x00" * 6


class UdpRelay(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.auth = harness.AuthService(["alice secret 50 - -", "solo pw 1 - -"])
        cls.node = harness.Node()
        cls.echo = UdpEcho()

    @classmethod
    def tearDownClass(cls):
        cls.echo.close()
        cls.node.stop()
        cls.auth.stop()

    def associate(self, **kwargs):
        a = Association(**kwargs)
        self.addCleanup(a.close)
        return a

    def wait_prefix_line(self, stream, message, mark, open_end=False):
        line = wait_prefix_line(self.node, stream, message, mark, open_end)
        self.assertIsNotNone(line, f"no line {message!r}")
        return line[0]

    def assert_round_trip(self, a, header, payload=b"ping"):
        mark = self.echo.mark()
        a.send(header + payload)
        self.assertEqual(a.recv(), header + payload)
        self.assertEqual([d for _, d in self.echo.since(mark, 1)], [payload])

    def test_reply_names_the_node_address_the_client_reached_and_a_live_port(self):
        cases = [
            ("127.0.0.2", b"\x05\x03\x00\x01\x00\x00\x00\x00\x00\x00"),
            ("127.0.0.1", b"\x05\x03\x00\x01\xc0\x00\x02\x0a\x00\x35"),
            ("127.0.0.3", b"\x05\x03\x00\x03\x0bexample.org\x01\xbb"),
        ]
        for node_ip, request in cases:
            with self.subTest(node_ip=node_ip, request=request):
                a = self.associate(node_ip=node_ip, request=request)
                self.assertEqual(a.reply[:8], b"\x05\x00\x00\x01" + socket.inet_aton(node_ip))
                self.assertNotEqual(a.relay[1], 0)
                mark = self.echo.mark()
                a.send(header_v4(ECHO_IP, self.echo.port) + b"hello")
                self.assertIsNotNone(a.recv())
                self.assertEqual(self.echo.since(mark, 1), [(a.relay, b"hello")])

    def test_ipv4_datagram_goes_without_its_header_and_comes_back_with_it(self):
        a = self.associate()
        header = header_v4(ECHO_IP, self.echo.port)
        for payload in [b"ping", b"", bytes(range(256)) * 7]:
            with self.subTest(size=len(payload)):
                self.assert_round_trip(a, header, payload)

    def test_domain_request_comes_back_with_the_clients_domain_header(self):
        a = self.associate()
        self.assert_round_trip(a, header_name("localhost", self.echo.port))

    def test_first_header_used_for_an_address_wins(self):
        by_ip, by_name = header_v4(ECHO_IP, self.echo.port), header_name("localhost", self.echo.port)
        for first, later in [(by_ip, by_name), (by_name, by_ip)]:
            with self.subTest(first=first):
                a = self.associate()
                self.assert_round_trip(a, first, b"one")
                a.send(later + b"two")
                self.assertEqual(a.recv(), first + b"two")

    def test_refused_datagrams_are_warned_and_go_nowhere(self):
        a = self.associate()
        cases = [
            (b"\x00\x00\x01\x01" + socket.inet_aton(ECHO_IP) + struct.pack(">H", self.echo.port) + b"x",
             "WARN: FRAG do not support.", False),
            (b"\x00\x00\x00\x04" + b"\x00" * 20, "WARN: ATYP 4 do not support.", False),
            (header_name("", self.echo.port) + b"x", "Error -> domain  dns query err:lookup : ", True),
        ]
        serials = set()
        for datagram, message, open_end in cases:
            with self.subTest(message=message):
                mark, echoed = self.node.stderr.mark(), self.echo.mark()
                a.send(datagram)
                serials.add(self.wait_prefix_line(self.node.stderr, message, mark, open_end))
                self.assertEqual(self.echo.since(echoed, timeout=QUIET), [])
        self.assertEqual(len(serials), 1, "one association, one prefix")
        self.assert_round_trip(a, header_v4(ECHO_IP, self.echo.port))

    def test_a_name_with_a_line_break_leaves_one_log_line(self):
        a = self.associate()
        forged = "2024/01/01 00:00:00 Fatal >>> forged by a client"
        mark = self.node.stderr.mark()
        a.send(header_name("bad.invalid\n" + forged, 53) + b"x")
        line = self.node.stderr.wait_for(lambda l: "forged by a client" in l, 10, start=mark)
        self.assertIsNotNone(line)
        self.assertIn("Error -> domain bad.invalid\\x0a2024/01/01", line)
        time.sleep(0.2)
        new = self.node.stderr.all()[mark:]
        self.assertEqual([l for l in new if "forged" in l], [line])
        self.assertTrue(all(harness.DATE_PREFIX.match(l) for l in new), new)

    def test_short_datagrams_are_dropped_silently_and_the_association_goes_on(self):
        a = self.associate()
        header = header_v4(ECHO_IP, self.echo.port)
        mark, echoed = self.node.stderr.mark(), self.echo.mark()
        for datagram in [b"\x00\x00", b"\x00\x00\x00", header[:9], b"\x00\x00\x00\x03",
                         header_name("localhost", self.echo.port)[:-1]]:
            a.send(datagram)
        self.assertEqual(a.recv(QUIET), None)
        self.assert_round_trip(a, header)  # handled in order: everything sent before is judged by now
        self.assertEqual(self.echo.since(echoed), [(a.relay, b"ping")])
        self.assertEqual(self.node.stderr.all()[mark:], [])

    def test_datagrams_from_addresses_the_client_never_sent_to_are_warned_on_stdout(self):
        a = self.associate()
        stranger = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        stranger.bind((STRANGER_IP, 0))
        self.addCleanup(stranger.close)
        warning = f"WARN -> {STRANGER_IP}:{stranger.getsockname()[1]} not in dstMap."

        # Before the client's first datagram: a stranger is not taken for the client.
        mark = self.node.stdout.mark()
        stranger.sendto(header_v4(ECHO_IP, self.echo.port) + b"early", a.relay)
        self.wait_prefix_line(self.node.stdout, warning, mark)
        self.assert_round_trip(a, header_v4(ECHO_IP, self.echo.port))
        self.assertIsNone(recv_or_none(stranger, QUIET))

        # After it: still a stranger, and the client hears nothing of it.
        mark = self.node.stdout.mark()
        stranger.sendto(b"late", a.relay)
        self.wait_prefix_line(self.node.stdout, warning, mark)
        self.assertIsNone(a.recv(QUIET))

    def test_replies_go_to_the_port_of_the_clients_first_datagram(self):
        a = self.associate()
        header = header_v4(ECHO_IP, self.echo.port)
        self.assert_round_trip(a, header, b"first")
        other = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        other.bind((CLIENT_IP, 0))
        self.addCleanup(other.close)
        other.sendto(header + b"from another port", a.relay)
        self.assertEqual(a.recv(), header + b"from another port")
        self.assertIsNone(recv_or_none(other, QUIET))

    def test_datagrams_travel_whole_up_to_the_largest_udp_payload(self):
        a = self.associate()
        header = header_v4(ECHO_IP, self.echo.port)
        largest = 65507 - len(header)  # an IPv4 datagram's payload, less the header in front of it
        for size in (2039, 3000, 20000, largest):
            with self.subTest(size=size):
                mark = self.echo.mark()
                payload = bytes(i % 251 for i in range(size))
                a.send(header + payload)
                self.assertEqual([d for _, d in self.echo.since(mark, 1)], [payload])
                self.assertEqual(a.recv(), header + payload)
        # An answer that cannot go back behind its header in one datagram is dropped whole, never cut.
        a.send(header + b"size:%d" % (largest + 1))
        self.assertIsNone(a.recv(QUIET))

    def test_end_of_control_connection_ends_the_association_once(self):
        first = self.associate(user="solo", password="pw")
        mark = self.node.stderr.mark()
        first.send(FRAG_SET)
        serial = self.wait_prefix_line(self.node.stderr, "WARN: FRAG do not support.", mark)
        self.assert_round_trip(first, header_v4(ECHO_IP, self.echo.port))

        # maxconn 1: the live association holds the account's only connection.
        s, rep = login_from("solo", "pw")
        s.close()
        self.assertEqual(rep, b"\x01\xff")

        first.close()
        probe = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.addCleanup(probe.close)
        probe.bind((CLIENT_IP, 0))
        probe.connect(first.relay)
        probe.send(header_v4(ECHO_IP, self.echo.port) + b"after")
        with self.assertRaises(ConnectionRefusedError):
            recv_or_none(probe)

        second = self.associate(user="solo", password="pw")
        mark = self.node.stderr.mark()
        second.send(FRAG_SET)
        self.assertEqual(self.wait_prefix_line(self.node.stderr, "WARN: FRAG do not support.", mark), serial + 1)
        s, rep = login_from("solo", "pw")
        s.close()
        self.assertEqual(rep, b"\x01\xff", "the new association counts again")


class AssociationSerial(unittest.TestCase):
    """On a fresh node, so the count since start-up is known."""

    def setUp(self):
        self.auth = harness.AuthService(["alice secret 5 - -"])
        self.addCleanup(self.auth.stop)
        self.node = harness.Node()
        self.addCleanup(self.node.stop)

    def test_prefix_shows_the_serial_since_start_up_in_hex(self):
        lines = []
        for _ in range(10):
            a = Association()
            mark = self.node.stderr.mark()
            a.send(FRAG_SET)
            lines.append(wait_prefix_line(self.node, self.node.stderr, "WARN: FRAG do not support.", mark))
            a.close()
        self.assertNotIn(None, lines)
        self.assertEqual([serial for serial, _ in lines], list(range(1, 11)))
        self.assertIn(" udp >>> #0000000a WARN:", lines[-1][1])


if __name__ == "__main__":
    unittest.main()
