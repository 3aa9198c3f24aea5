"""Tunnels and https requests through the upstream proxy named by HTTPS_PROXY, plain or over TLS."""
import os
import threading
import unittest

from http_support import HttpNodeCase, UpstreamProxy

ACCEPTED = b"HTTP/1.0 200 OK\r\n\r\n"
BAD_GATEWAY = b"HTTP/1.1 502 Bad Gateway\r\n\r\n"


class ThroughUpstream:
    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.upstream.close()

    def test_tunnels_go_through_the_upstream_proxy_from_the_address_reached(self):
        target = f"127.0.0.1:{self.echo.port}"
        for via in ("127.0.0.1", "127.0.0.2"):
            with self.subTest(via=via):
                c = self.connect(target, [self.auth_header()], via=via)
                self.assertEqual(c.read_exact(len(ACCEPTED)), ACCEPTED)
                payload = os.urandom(100_000)
                threading.Thread(target=c.send, args=(payload,)).start()
                self.assertEqual(c.read_exact(len(payload)), payload)
                peer, head = self.upstream.seen[-1]
                self.assertEqual(peer[0], via)
                self.assertTrue(head.startswith(f"CONNECT {target} HTTP/1.1\r\n"), head)
                self.assertIn(f"\r\nHost: {target}\r\n", head)
                self.assertNotIn("Proxy-Authorization", head)
                c.close()

    def test_an_upstream_refusal_gives_the_502(self):
        c = self.connect("127.0.0.1:1", [self.auth_header()])  # the upstream proxy cannot connect
        self.assertEqual(c.rest(), BAD_GATEWAY)
        c.close()

    def test_https_requests_tunnel_through_the_upstream_proxy(self):
        c, r = self.get(self.tls_origin.url("/hello"))
        self.assertEqual(r.status, 200)
        self.assertEqual(r.body, b"hello from origin\n")
        peer, head = self.upstream.seen[-1]
        self.assertTrue(head.startswith(f"CONNECT 127.0.0.1:{self.tls_origin.port} HTTP/1.1\r\n"), head)
        c.close()

    def test_plain_http_requests_go_direct(self):
        seen = len(self.upstream.seen)
        c, r = self.get(self.origin.url("/hello"))
        self.assertEqual(r.status, 200)
        self.assertEqual(len(self.upstream.seen), seen)
        c.close()


class PlainUpstream(ThroughUpstream, HttpNodeCase):
    @classmethod
    def node_env(cls):
        cls.upstream = UpstreamProxy()
        return {"HTTPS_PROXY": f"127.0.0.1:{cls.upstream.port}"}  # no scheme: http


class TlsUpstream(ThroughUpstream, HttpNodeCase):
    @classmethod
    def node_env(cls):
        cls.upstream = UpstreamProxy(tls=cls.ca.server_context())
        return {"https_proxy": f"https://localhost:{cls.upstream.port}"}


if __name__ == "__main__":
    unittest.main()
