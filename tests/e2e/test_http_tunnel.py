"""HTTP proxy tunnels (CONNECT): the exact refusal, acceptance and failure replies, credentials, the
address outbound connections leave from, half-closing, and that tunnels count nowhere."""
import base64
import os
import socket
import threading
import unittest

import harness
from harness import free_port, open_relay
from http_support import HttpNodeCase, Client, basic

REFUSAL = (b"HTTP/1.1 407 Proxy Authentication Required\r\n"
           b"Content-Length: 33\r\n"
           b"Proxy-Authenticate: Basic realm=login\r\n"
           b"Proxy-Connection: close\r\n"
           b"\r\n"
           b"407 Proxy Authentication Required")
ACCEPTED = b"HTTP/1.0 200 OK\r\n\r\n"
BAD_GATEWAY = b"HTTP/1.1 502 Bad Gateway\r\n\r\n"


def b64(text):
    return base64.b64encode(text.encode()).decode()


class Tunnels(HttpNodeCase):
    accounts = ["alice secret 1000 - -", "colon a:b:c 10 - -", "solo pw 1 - -"]

    def target(self):
        return f"127.0.0.1:{self.echo.port}"

    def test_refusals_are_exact_then_end_of_stream(self):
        cases = {
            "no header": [],
            "lower-case scheme": [("Proxy-Authorization", "basic " + b64("alice:secret"))],
            "bare Basic": [("Proxy-Authorization", "Basic")],
            "not base64": [("Proxy-Authorization", "Basic !!!!")],
            "no colon": [("Proxy-Authorization", "Basic " + b64("alicesecret"))],
            "wrong password": [("Proxy-Authorization", basic("alice", "wrong"))],
        }
        for name, headers in cases.items():
            with self.subTest(name):
                c = self.connect(self.target(), headers)
                self.assertEqual(c.rest(), REFUSAL)
                c.close()

    def test_accepted_tunnels_relay_from_the_address_the_client_reached(self):
        for via in ("127.0.0.1", "127.0.0.2"):
            with self.subTest(via=via):
                c = self.connect(self.target(), [self.auth_header()], via=via)
                self.assertEqual(c.read_exact(len(ACCEPTED)), ACCEPTED)
                payload = os.urandom(300_000)
                threading.Thread(target=c.send, args=(payload,)).start()
                self.assertEqual(c.read_exact(len(payload)), payload)
                self.assertEqual(self.echo.peers[-1][0], via)
                c.close()

    def test_each_direction_half_closes_on_its_own(self):
        # The target answers only after the client has finished sending, then ends too.
        server = socket.create_server(("127.0.0.1", 0))
        port = server.getsockname()[1]

        def answer_after_eof():
            conn, _ = server.accept()
            got = b""
            while chunk := conn.recv(65536):
                got += chunk
            conn.sendall(b"after end of stream: " + got)
            conn.close()

        threading.Thread(target=answer_after_eof, daemon=True).start()
        c = self.connect(f"127.0.0.1:{port}", [self.auth_header()])
        self.assertEqual(c.read_exact(len(ACCEPTED)), ACCEPTED)
        c.send(b"question")
        c.sock.shutdown(socket.SHUT_WR)
        self.assertEqual(c.rest(), b"after end of stream: question")
        c.close()
        server.close()

    def test_bytes_sent_with_the_head_reach_the_target(self):
        c = Client()
        c.send(f"CONNECT {self.target()} HTTP/1.1\r\nProxy-Authorization: {basic('alice', 'secret')}\r\n\r\n"
               "early bytes".encode())
        self.assertEqual(c.read_exact(len(ACCEPTED) + 11), ACCEPTED + b"early bytes")
        c.close()

    def test_an_unreachable_target_gets_the_exact_502(self):
        for target in (f"127.0.0.1:{free_port()}", "no-such-host.invalid:443", "127.0.0.1:99999"):
            with self.subTest(target=target):
                c = self.connect(target, [self.auth_header()])
                self.assertEqual(c.rest(), BAD_GATEWAY)
                c.close()

    def test_a_host_without_port_goes_to_port_80(self):
        try:
            server = socket.create_server(("127.0.0.3", 80))
        except OSError as e:
            self.skipTest(f"127.0.0.3:80 is not free: {e}")
        try:
            c = self.connect("127.0.0.3", [self.auth_header()])
            self.assertEqual(c.read_exact(len(ACCEPTED)), ACCEPTED)
            server.settimeout(5)
            conn, _ = server.accept()
            conn.sendall(b"port 80 here")
            self.assertEqual(c.read_exact(12), b"port 80 here")
            conn.close()
            c.close()
        finally:
            server.close()

    def test_credentials_split_at_the_first_colon_reach_the_account_check(self):
        c = self.connect(self.target(), [("Proxy-Authorization", basic("colon", "a:b:c"))])
        self.assertEqual(c.read_exact(len(ACCEPTED)), ACCEPTED)
        c.close()
        before = self.auth.queries("")
        c = self.connect(self.target(), [("Proxy-Authorization", "Basic " + b64(":pw"))])
        self.assertEqual(c.rest(), REFUSAL)
        c.close()
        self.assertEqual(self.auth.queries(""), before + 1)

    def test_tunnels_and_requests_count_nowhere(self):
        # "solo" may hold one SOCKS5 relay. HTTP traffic of the account, however much, leaves that
        # room free and writes no connection-log record.
        tunnels = []
        for _ in range(20):
            c = self.connect(self.target(), [self.auth_header("solo", "pw")])
            self.assertEqual(c.read_exact(len(ACCEPTED)), ACCEPTED)
            tunnels.append(c)
        for _ in range(5):
            c, r = self.get(self.origin.url("/hello"), [self.auth_header("solo", "pw")])
            self.assertEqual(r.status, 200)
            c.close()
        self.assertEqual(self.node.log_files(), [])
        s, reply = open_relay("solo", "pw", "127.0.0.1", self.echo.port)
        self.assertEqual(reply[:2], b"\x05\x00")
        s.close()
        for c in tunnels:
            c.close()


class Ipv6Clients(HttpNodeCase):
    node_args = ["-httpListen2", "[::1]:9999"]

    def test_a_client_on_an_ipv6_address_is_served_unbound(self):
        self.assertTrue(harness.wait_port("::1", 9999))
        c = Client("::1", 9999)
        c.request("CONNECT", f"127.0.0.1:{self.echo.port}", [self.auth_header()])
        self.assertEqual(c.read_exact(len(ACCEPTED)), ACCEPTED)
        c.send(b"over six")
        self.assertEqual(c.read_exact(8), b"over six")
        c.close()
        c = Client("::1", 9999)
        c.request("GET", self.origin.url("/hello"), [self.auth_header()])
        self.assertEqual(c.read_response().status, 200)
        c.close()


if __name__ == "__main__":
    unittest.main()
