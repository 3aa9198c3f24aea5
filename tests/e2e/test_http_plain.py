"""HTTP proxy plain requests: the answer to requests not meant for a proxy, the refusal and keep-alive,
what the target receives, where it is reached from, https, gzip, failures and big bodies."""
import hashlib
import os
import re
import threading
import time
import unittest

from harness import free_port, wait_until
from http_support import HttpNodeCase, Client, Origin, pattern

NOT_PROXY = b"This is a proxy server. Does not respond to non-proxy requests.\n"
DATE = re.compile(r"^(Mon|Tue|Wed|Thu|Fri|Sat|Sun), \d{2} [A-Z][a-z]{2} \d{4} \d{2}:\d{2}:\d{2} GMT$")


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1))


class PlainRequests(HttpNodeCase):
    accounts = ["alice secret 1000 - -"]

    def test_a_path_only_request_gets_the_500_without_asking_the_service(self):
        before = self.auth.queries()
        for headers in ([], [self.auth_header()], [self.auth_header("alice", "wrong")]):
            with self.subTest(headers=headers):
                c = Client()
                c.request("GET", "/", [("Host", "127.0.0.1"), *headers])
                r = c.read_response()
                self.assertEqual(r.status_line, b"HTTP/1.1 500 Internal Server Error")
                self.assertEqual(r.body, NOT_PROXY)
                self.assertEqual(r.header("content-type"), "text/plain; charset=utf-8")
                self.assertEqual(r.header("x-content-type-options"), "nosniff")
                self.assertEqual(r.header("content-length"), str(len(NOT_PROXY)))
                c.close()
        self.assertEqual(self.auth.queries(), before)

    def test_credentials_over_255_bytes_are_refused_without_asking(self):
        cases = [
            # user id, password, whether the service is asked
            ("u" * 255, "p" * 255, True),
            ("v" * 256, "p", False),
            ("w", "p" * 256, False),
            ("x" * 45000, "p", False),
        ]
        for user, password, asked in cases:
            with self.subTest(user=len(user), password=len(password)):
                before = self.auth.queries()
                c = Client()
                c.request("GET", self.origin.url("/hello"), [self.auth_header(user, password)])
                self.assertEqual(c.read_response().status, 407)
                c.close()
                self.assertEqual(self.auth.queries() - before, 1 if asked else 0)
                self.assertEqual(self.auth.queries(user), 1 if asked else 0)

    def test_the_target_gets_every_header_but_the_proxy_ones(self):
        c = Client()
        c.request("GET", self.origin.url("/hello"), [
            ("Host", "somewhere.else"), self.auth_header(), ("Proxy-Connection", "keep-alive"),
            ("Proxy-Authenticate", "x"), ("Connection", "keep-alive"), ("Accept-Encoding", "br"),
            ("X-Custom", "one"), ("X-Custom", "two"), ("User-Agent", "tester/1")])
        r = c.read_response()
        self.assertEqual(r.status_line, b"HTTP/1.1 200 OK")
        self.assertEqual(r.body, b"hello from origin\n")
        self.assertEqual(r.all("set-cookie"), ["a=1", "b=2"])
        self.assertEqual(r.header("x-origin"), "yes")
        seen = self.origin.seen[-1]
        self.assertEqual(seen.line, "GET /hello HTTP/1.1")
        self.assertEqual(seen.header("host"), f"127.0.0.1:{self.origin.port}")
        for gone in ("proxy-authorization", "proxy-connection", "proxy-authenticate", "connection"):
            self.assertNotIn(gone, seen.names())
        self.assertEqual(seen.header("accept-encoding"), "gzip")  # ours, not the client's
        self.assertEqual([v for n, v in seen.headers if n.lower() == "x-custom"], ["one", "two"])
        self.assertEqual(seen.header("user-agent"), "tester/1")
        c.close()

    def test_a_refused_request_gets_the_407_and_the_connection_stays(self):
        c = Client()
        for headers in ([], [("Proxy-Authorization", "basic YWxpY2U6c2VjcmV0")], [self.auth_header("alice", "no")]):
            c.request("GET", self.origin.url("/hello"), headers)
            r = c.read_response()
            self.assertEqual(r.status_line, b"HTTP/1.1 407 Proxy Authentication Required")
            self.assertEqual(r.body, b"407 Proxy Authentication Required")
            self.assertEqual(r.header("content-length"), "33")
            self.assertEqual(r.header("proxy-authenticate"), "Basic realm=login")
            self.assertEqual(r.header("proxy-connection"), "close")
            self.assertEqual(r.header("content-type"), "text/plain; charset=utf-8")
            self.assertRegex(r.header("date"), DATE)
        c.request("GET", self.origin.url("/hello"), [self.auth_header()])
        self.assertEqual(c.read_response().status, 200)
        c.close()

    def test_keep_alive_serves_many_requests_each_with_its_own_outbound_connection(self):
        c = Client()
        before = len(self.origin.conns)
        for i in range(5):
            c.request("GET", self.origin.url(f"/echo?i={i}"), [self.auth_header()])
            r = c.read_response()
            self.assertEqual(r.status_line, b"HTTP/1.1 200 OK")  # the standard phrase, not the target's
            self.assertEqual(r.body, f"GET /echo?i={i} HTTP/1.1".encode())
        self.assertEqual(len(self.origin.conns) - before, 5)
        c.close()

    def test_requests_sent_in_one_write_are_answered_in_turn_and_the_connection_then_idles_on(self):
        auth = f"Proxy-Authorization: {self.auth_header()[1]}\r\n"

        def get(path):
            return (f"GET {self.origin.url(path)} HTTP/1.1\r\n{auth}\r\n".encode(),
                    f"GET {path} HTTP/1.1".encode())

        def upload(body, chunked):
            framing = "Transfer-Encoding: chunked" if chunked else f"Content-Length: {len(body)}"
            sent = b"%x\r\n%s\r\n0\r\n\r\n" % (len(body), body) if chunked else body
            head = f"POST {self.origin.url('/upload')} HTTP/1.1\r\n{auth}{framing}\r\n\r\n"
            return head.encode() + sent, f"{len(body)} {hashlib.sha256(body).hexdigest()}".encode()

        cases = {
            "three gets": [get("/echo?i=1"), get("/echo?i=2"), get("/echo?i=3")],
            "a body of known length, then a get": [upload(b"a" * 3000, False), get("/echo?after=length")],
            "a chunked body, then a get": [upload(b"b" * 3000, True), get("/echo?after=chunked")],
        }
        for name, requests in cases.items():
            with self.subTest(name):
                c = Client()
                c.send(b"".join(raw for raw, _ in requests))
                for _, body in requests:
                    self.assertEqual(c.read_response().body, body)
                time.sleep(0.3)  # the node waits for the next request with nothing read
                raw, body = get("/echo?idle=1")
                c.send(raw)
                self.assertEqual(c.read_response().body, body)
                c.close()

    def test_requests_leave_from_the_address_the_client_reached(self):
        for via in ("127.0.0.1", "127.0.0.2"):
            with self.subTest(via=via):
                c, r = self.get(self.origin.url("/hello"), via=via)
                self.assertEqual(r.status, 200)
                self.assertEqual(self.origin.seen[-1].peer[0], via)
                c.close()

    def test_failures_before_the_response_head_give_500_with_the_error(self):
        cases = [
            (f"http://127.0.0.1:{free_port()}/", "connection refused"),
            ("http://no-such-host.invalid/", "no-such-host.invalid"),
            ("ftp://127.0.0.1/", "unsupported protocol scheme"),
        ]
        for url, words in cases:
            with self.subTest(url=url):
                c, r = self.get(url)
                self.assertEqual(r.status, 500)
                self.assertIn(words, r.body.decode())
                self.assertTrue(r.body.endswith(b"\n"))
                self.assertEqual(r.header("x-content-type-options"), "nosniff")
                c.close()

    def test_a_target_that_switches_protocols_gets_the_client_a_502(self):
        released = self.origin.released.count("/switch")
        c = Client()
        c.request("GET", self.origin.url("/switch"), [self.auth_header(), ("Upgrade", "test"), ("Connection", "Upgrade")])
        r = c.read_response()
        self.assertEqual(r.status_line, b"HTTP/1.1 502 Bad Gateway")
        self.assertNotIn(b"another protocol", r.body)
        self.assertTrue(wait_until(lambda: self.origin.released.count("/switch") == released + 1, 5),
                        "the target's connection is closed")
        c.request("GET", self.origin.url("/hello"), [self.auth_header()])  # the client's goes on, in HTTP
        self.assertEqual(c.read_response().status, 200)
        c.close()

    def test_https_targets_are_verified(self):
        for host in ("127.0.0.1", "localhost"):
            with self.subTest(host=host):
                c, r = self.get(self.tls_origin.url("/hello", host))
                self.assertEqual(r.status, 200)
                self.assertEqual(r.body, b"hello from origin\n")
                c.close()
        rogue = Origin(tls=self.ca.server_context(rogue=True))
        try:
            c, r = self.get(rogue.url("/hello"))
            self.assertEqual(r.status, 500)
            self.assertIn("certificate verify failed", r.body.decode())
            c.close()
        finally:
            rogue.close()

    def test_gzip_is_asked_for_and_decoded_except_for_head_and_range(self):
        c, r = self.get(self.origin.url("/gzip"))
        self.assertEqual(r.body, Origin.GZIP_PLAIN)
        self.assertIsNone(r.header("content-encoding"))
        self.assertEqual(r.header("content-type"), "text/plain")
        self.assertEqual(self.origin.seen[-1].header("accept-encoding"), "gzip")
        c.close()

        c, r = self.get(self.origin.url("/hello"), method="HEAD")
        self.assertEqual(r.header("content-length"), "18")
        self.assertIsNone(self.origin.seen[-1].header("accept-encoding"))
        c.close()

        c, r = self.get(self.origin.url("/gzip"), [self.auth_header(), ("Range", "bytes=0-")])
        self.assertEqual(r.body, Origin.GZIP_PLAIN)
        self.assertIsNone(self.origin.seen[-1].header("accept-encoding"))
        c.close()

    def test_framing_for_each_client(self):
        # Length unknown: chunked for HTTP/1.1, until close for HTTP/1.0.
        c, r = self.get(self.origin.url("/stream?n=100000"))
        self.assertEqual(r.header("transfer-encoding"), "chunked")
        self.assertEqual(r.body, pattern(100000, 1))
        self.assertEqual(r.header("content-type"), "application/octet-stream")
        c.close()
        c = Client()
        c.request("GET", self.origin.url("/stream?n=100000"), [self.auth_header()], version="HTTP/1.0")
        r = c.read_response()
        self.assertIsNone(r.header("transfer-encoding"))
        self.assertEqual(r.body, pattern(100000, 1))
        self.assertTrue(c.closed())
        c.close()
        # A short body that has ended before the head goes out is counted.
        c, r = self.get(self.origin.url("/stream?n=100"))
        self.assertEqual(r.header("content-length"), "100")
        c.close()

    def test_bodies_of_any_size_stream_both_ways(self):
        size = 128 << 20
        before = rss_kib(self.node.proc.pid)
        peak = [before]
        done = threading.Event()

        def sample():
            while not done.wait(0.05):
                peak[0] = max(peak[0], rss_kib(self.node.proc.pid))

        threading.Thread(target=sample, daemon=True).start()
        try:
            upload = pattern(size, 3)
            want = f"{size} {hashlib.sha256(upload).hexdigest()}".encode()
            for framing in ("length", "chunked"):
                with self.subTest(framing=framing):
                    c = Client(timeout=60)
                    headers = [self.auth_header()]
                    if framing == "chunked":
                        headers.append(("Transfer-Encoding", "chunked"))
                        c.request("POST", self.origin.url("/upload"), headers)
                        for at in range(0, size, 1 << 20):
                            c.send(b"%x\r\n" % (1 << 20) + upload[at:at + (1 << 20)] + b"\r\n")
                        c.send(b"0\r\n\r\n")
                    else:
                        c.request("POST", self.origin.url("/upload"), headers, upload)
                    self.assertEqual(c.read_response().body, want)
                    c.close()
            for path in (f"/stream?n={size}", f"/sized?n={size}"):
                with self.subTest(path=path):
                    c = Client(timeout=60)
                    c.request("GET", self.origin.url(path), [self.auth_header()])
                    digest = hashlib.sha256()
                    r = c.read_response(sink=digest.update)
                    seed = 1 if path.startswith("/stream") else 2
                    self.assertEqual(digest.hexdigest(), hashlib.sha256(pattern(size, seed)).hexdigest())
                    c.close()
        finally:
            done.set()
        # AddressSanitizer holds freed memory in quarantine, so its resident size says nothing here.
        if "ASAN_OPTIONS" not in os.environ:
            self.assertLess(peak[0] - before, 16 * 1024, "the node held bodies in memory")


if __name__ == "__main__":
    unittest.main()
