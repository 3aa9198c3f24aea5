"""Bad input to the HTTP proxy never stops the node or disturbs another connection."""
import time
import unittest

from http_support import HttpNodeCase, Client


class BadInput(HttpNodeCase):
    @classmethod
    def node_env(cls):
        return {"RELAYNODE_TEST_HANDSHAKE_SECONDS": "1"}  # the time a client has for a request head

    def assert_serving(self):
        c, r = self.get(self.origin.url("/hello"))
        self.assertEqual(r.status, 200)
        c.close()

    def test_bad_heads_get_a_4xx_and_the_connection_closes(self):
        cases = {
            "garbage line": b"\x00\x01garbage\r\n\r\n",
            "no version": b"GET http://127.0.0.1/\r\n\r\n",
            "bad header": b"GET http://127.0.0.1/ HTTP/1.1\r\nno colon here\r\n\r\n",
            "head of 1 MiB": b"GET http://127.0.0.1/ HTTP/1.1\r\nX-Big: " + b"a" * (1 << 20) + b"\r\n\r\n",
        }
        for name, data in cases.items():
            with self.subTest(name):
                c = Client()
                try:
                    c.send(data)
                except (BrokenPipeError, ConnectionResetError):
                    pass  # the node may close before the rest of a big head is sent
                try:
                    self.assertRegex(c.read_line(), rb"^HTTP/1\.1 4\d\d ")
                except (EOFError, ConnectionResetError):
                    pass
                c.close()
        self.assert_serving()

    def test_clients_that_stop_halfway_disturb_no_one(self):
        mid_head = Client()
        mid_head.send(b"GET " + self.origin.url("/hello").encode() + b" HTTP/1.1\r\nHost: x\r\n")
        mid_body = Client()
        mid_body.request("POST", self.origin.url("/upload"), [self.auth_header(), ("Content-Length", "1000")])
        mid_body.send(b"only part of the body")
        mid_tunnel_head = Client()
        mid_tunnel_head.send(b"CONNECT 127.0.0.1:1 HTTP/1.1\r\n")
        time.sleep(0.3)
        self.assert_serving()
        mid_body.close()  # the target then sees a body cut short
        for c in (mid_head, mid_tunnel_head):
            self.assertTrue(c.closed(5), "a head not complete in time ends its connection")
            c.close()
        self.assert_serving()

    def test_only_heads_are_timed(self):
        tunnel = self.connect(f"127.0.0.1:{self.echo.port}", [self.auth_header()])
        self.assertEqual(tunnel.read_exact(19), b"HTTP/1.0 200 OK\r\n\r\n")
        kept = Client()
        kept.request("GET", self.origin.url("/hello"), [self.auth_header()])
        self.assertEqual(kept.read_response().status, 200)
        time.sleep(2.5)
        tunnel.send(b"still here")
        self.assertEqual(tunnel.read_exact(10), b"still here")
        kept.request("GET", self.origin.url("/hello"), [self.auth_header()])
        self.assertEqual(kept.read_response().status, 200)
        tunnel.close()
        kept.close()

    def test_a_target_that_resets_mid_response_cuts_the_client_off(self):
        c = Client()
        c.request("GET", self.origin.url("/reset"), [self.auth_header()])
        with self.assertRaises((EOFError, ConnectionResetError)):
            c.read_response()  # 1000 of the 100000 bytes promised, then the end
        c.close()
        self.assert_serving()


if __name__ == "__main__":
    unittest.main()
