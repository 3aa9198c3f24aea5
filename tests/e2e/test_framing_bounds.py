"""What a peer sends that is not body data (a request or status line and its head, a chunk-size line with
its extensions, a trailer section) is held only up to a ceiling, on every HTTP listener and on the
proxy's side towards its targets. An endless line or trailer section, or a head sent a byte a second,
ends its connection (with the fitting answer where one is due), the process's memory stays where it
was, and the next client is served at once."""
import re
import select
import socket
import time
import unittest
import urllib.request

import harness
from http_support import HTTP_PORT, Client, HttpNodeCase

HANDSHAKE_SECONDS = 2   # the head and body deadlines, shortened for the test
STREAM = 256 << 20      # what each hostile peer offers to send
RSS_SLACK_KIB = 1024
CONSOLE_PORT = 81       # the default `webman`


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1))


def rss_tells(pid):
    """False under AddressSanitizer, which holds freed memory in quarantine: the resident size then says
    nothing about what a connection held."""
    with open(f"/proc/{pid}/maps") as f:
        return "libasan" not in f.read()


def flood(sock, prefix, unit, total=STREAM):
    """Sends prefix, then unit over and over until total bytes are out or the peer stops taking them
    (it closed or reset, or took nothing for 5 s); returns the bytes sent."""
    block = unit * (65536 // len(unit) + 1)
    sock.settimeout(5)
    sent = 0
    try:
        sock.sendall(prefix)
        sent = len(prefix)
        while sent < total:
            sent += sock.send(block)
    except (BrokenPipeError, ConnectionResetError, socket.timeout):
        pass
    return sent


def drip(sock, data, limit):
    """Sends data a byte a second until the peer closes (within limit seconds); returns the seconds it
    took, or None when the peer kept the connection."""
    start = time.monotonic()
    for byte in data:
        try:
            sock.sendall(bytes([byte]))
        except (BrokenPipeError, ConnectionResetError):
            return time.monotonic() - start
        ready, _, _ = select.select([sock], [], [], 1.0)
        if ready:
            return time.monotonic() - start
        if time.monotonic() - start > limit:
            return None
    return None


def answer_and_close(sock, timeout=5.0):
    """Everything the peer sends until it closes, and whether it closed within timeout."""
    sock.settimeout(timeout)
    data = b""
    try:
        while chunk := sock.recv(65536):
            data += chunk
        return data, True
    except ConnectionResetError:
        return data, True
    except socket.timeout:
        return data, False


def dechunk(body):
    """The data of a chunked body as far as it goes, and whether its last chunk came."""
    data = b""
    while b"\r\n" in body:
        line, body = body.split(b"\r\n", 1)
        size = int(line.split(b";")[0], 16)
        if size == 0:
            return data, True
        data, body = data + body[:size], body[size + 2:]
    return data, False


def status_of(data):
    m = re.match(rb"HTTP/1\.[01] (\d{3}) ", data)
    return int(m.group(1)) if m else None


class EndlessTarget(harness.LoopbackServer):
    """A target that answers each request with prefix and then unit over and over, until the node goes
    away or STREAM bytes are out; records what it sent on each connection and whether it was stopped."""

    def __init__(self, prefix, unit):
        self.prefix, self.unit = prefix, unit
        self.sent = []
        self.stopped = []
        super().__init__()

    def serve(self, c, peer):
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = c.recv(4096)
            if not chunk:
                return
            head += chunk
        sent = flood(c, self.prefix, self.unit)
        self.sent.append(sent)
        self.stopped.append(sent < STREAM)
        c.close()


class FramingBounds(HttpNodeCase):
    @classmethod
    def node_env(cls):
        return {"RELAYNODE_TEST_HANDSHAKE_SECONDS": str(HANDSHAKE_SECONDS)}

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        # A service of its own for its listener's rows, with the shortened deadlines; the node asks the other.
        cls.hostile_auth = harness.AuthService([], env=cls.node_env())
        if not harness.wait_port("127.0.0.1", CONSOLE_PORT):
            raise RuntimeError("the console is not listening")

    @classmethod
    def tearDownClass(cls):
        cls.hostile_auth.stop()
        super().tearDownClass()

    # The listeners: where to connect, the request line and fields that open each case, the process
    # whose memory is watched, and how a next client is served.
    def listeners(self):
        origin = self.origin.url("/upload")
        return {
            "proxy, path only (500)": (HTTP_PORT, b"POST /upload HTTP/1.1\r\nHost: x\r\n",
                                       self.node.proc.pid, self.proxy_serves),
            "proxy, no credentials (407)": (HTTP_PORT, f"POST {origin} HTTP/1.1\r\nHost: x\r\n".encode(),
                                            self.node.proc.pid, self.proxy_serves),
            "proxy, CONNECT": (HTTP_PORT, f"CONNECT 127.0.0.1:{self.echo.port} HTTP/1.1\r\nHost: x\r\n".encode(),
                               self.node.proc.pid, self.proxy_serves),
            "console": (CONSOLE_PORT, b"POST /login HTTP/1.1\r\nHost: x\r\n"
                                      b"Content-Type: application/x-www-form-urlencoded\r\n",
                        self.node.proc.pid, self.console_serves),
            "relaynode-auth": (self.hostile_auth.port, b"GET /api/auth?userid=a&password=b HTTP/1.1\r\nHost: x\r\n",
                               self.hostile_auth.proc.pid, self.auth_serves),
        }

    def proxy_serves(self):
        c = Client(timeout=2)
        c.request("GET", self.origin.url("/hello"), [self.auth_header()])
        status = c.read_response().status
        c.close()
        return status == 200

    def console_serves(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{CONSOLE_PORT}/login", timeout=2) as r:
            return r.status == 200

    def auth_serves(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.hostile_auth.port}/stats", timeout=2) as r:
            return r.status == 200

    def test_endless_framing_on_every_listener(self):
        chunked = b"Transfer-Encoding: chunked\r\n\r\n"
        cases = {
            # name: (what opens the case after the listener's request line and fields, unit repeated)
            "endless chunk extension": (chunked + b"5;x=", b"a"),
            "endless trailer section": (chunked + b"5\r\nhello\r\n0\r\n", b"X-Trailer: v\r\n"),
            "endless header line": (b"X-Long: ", b"a"),
            "endless header section": (b"", b"X-Field: v\r\n"),
        }
        # The first answer each listener gives, or None: the proxy answers its 500 and 407 before it
        # reads a body, and refuses a CONNECT without reading on; only a head over the limit gets 431.
        expected = {
            "proxy, path only (500)": {"body": 500, "head": 431},
            "proxy, no credentials (407)": {"body": 407, "head": 431},
            "proxy, CONNECT": {"body": 407, "head": 431},
            "console": {"body": 400, "head": 431},
            "relaynode-auth": {"body": 400, "head": 431},
        }
        for listener, (port, start, pid, serves) in self.listeners().items():
            for case, (opening, unit) in cases.items():
                with self.subTest(listener=listener, case=case):
                    before = rss_kib(pid)
                    s = socket.create_connection(("127.0.0.1", port), timeout=5)
                    sent = flood(s, start + opening, unit)
                    data, closed = answer_and_close(s)
                    s.close()
                    grown = rss_kib(pid) - before
                    print(f"{listener} / {case}: {sent} bytes sent, RSS {grown:+d} KiB", flush=True)
                    self.assertTrue(closed, "the connection is closed")
                    self.assertLess(sent, STREAM, "the listener stopped reading")
                    kind = "head" if case.startswith("endless header") else "body"
                    self.assertEqual(status_of(data), expected[listener][kind], data[:80])
                    if rss_tells(pid):
                        self.assertLess(grown, RSS_SLACK_KIB)
                    self.assertTrue(serves(), "the next client is served at once")

    def test_a_dripped_head_ends_at_the_head_deadline(self):
        for listener, (port, start, pid, serves) in self.listeners().items():
            with self.subTest(listener=listener):
                before = rss_kib(pid)
                s = socket.create_connection(("127.0.0.1", port), timeout=5)
                took = drip(s, start + b"X-Slow: " + b"a" * 100, HANDSHAKE_SECONDS + 5)
                data, closed = answer_and_close(s, 1)
                s.close()
                print(f"{listener} / dripped head: closed after {took} s, RSS {rss_kib(pid) - before:+d} KiB",
                      flush=True)
                self.assertIsNotNone(took, "the head deadline closes the connection")
                self.assertGreaterEqual(took, HANDSHAKE_SECONDS - 1)
                self.assertTrue(closed)
                self.assertEqual(data, b"", "no answer to a head that never came")
                if rss_tells(pid):
                    self.assertLess(rss_kib(pid) - before, RSS_SLACK_KIB)
                self.assertTrue(serves())

    def test_a_dripped_body_ends_at_the_body_deadline_of_whole_request_listeners(self):
        for listener in ("console", "relaynode-auth"):
            port, start, pid, serves = self.listeners()[listener]
            with self.subTest(listener=listener):
                s = socket.create_connection(("127.0.0.1", port), timeout=5)
                s.sendall(start + b"Content-Length: 100\r\n\r\n")
                took = drip(s, b"p" * 100, HANDSHAKE_SECONDS + 5)
                s.close()
                self.assertIsNotNone(took, "the body deadline closes the connection")
                self.assertGreaterEqual(took, HANDSHAKE_SECONDS - 1)
                self.assertTrue(serves())

    def test_a_target_with_endless_framing_is_cut_off(self):
        chunked = b"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n\r\n"
        cases = {
            # name: (prefix, unit, what the client gets: a 502, or the head and a body that never ends)
            "endless header line": (b"HTTP/1.1 200 OK\r\nX-Long: ", b"a", 502),
            "endless header section": (b"HTTP/1.1 200 OK\r\n", b"X-Field: v\r\n", 502),
            "endless chunk extension before any body byte": (chunked + b"5;x=", b"a", 502),
            "endless chunk extension after the head went out": (chunked + b"5\r\nhello\r\n5;x=", b"a", 200),
            "endless trailer section": (chunked + b"5\r\nhello\r\n0\r\n", b"X-Trailer: v\r\n", 200),
        }
        pid = self.node.proc.pid
        for case, (prefix, unit, status) in cases.items():
            with self.subTest(case=case):
                target = EndlessTarget(prefix, unit)
                try:
                    before = rss_kib(pid)
                    c = Client()
                    c.request("GET", f"http://127.0.0.1:{target.port}/", [self.auth_header()])
                    if status == 502:
                        self.assertEqual(c.read_response().status, 502)
                        # The client did nothing wrong: its connection goes on.
                        c.request("GET", self.origin.url("/hello"), [self.auth_header()])
                        self.assertEqual(c.read_response().status, 200)
                    else:
                        self.assertEqual(status_of(c.read_line()), 200)
                        rest = c.rest(10)  # until the node closes the client's connection
                        body, complete = dechunk(rest.split(b"\r\n\r\n", 1)[1])
                        self.assertEqual(body, b"hello")
                        self.assertFalse(complete, "the body never looks complete")
                    c.close()
                    self.assertTrue(harness.wait_until(lambda: len(target.stopped) == 1, 10))
                    grown = rss_kib(pid) - before
                    print(f"target / {case}: {target.sent[0]} bytes sent, RSS {grown:+d} KiB", flush=True)
                    self.assertTrue(target.stopped[0], "the node stopped reading the target")
                    if rss_tells(pid):
                        self.assertLess(grown, RSS_SLACK_KIB)
                    self.assertTrue(self.proxy_serves())
                finally:
                    target.close()


if __name__ == "__main__":
    unittest.main()
