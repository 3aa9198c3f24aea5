"""Upstream proxies from the environment: tunnels and https requests through HTTPS_PROXY (plain or
over TLS), http requests through HTTP_PROXY unless NO_PROXY names their target."""
import os
import threading
import unittest

from http_support import HttpNodeCase, UpstreamProxy, basic

ACCEPTED = b"HTTP/1.0 200 OK\r\n\r\n"
BAD_GATEWAY = b"HTTP/1.1 502 Bad Gateway\r\n\r\n"
FORBIDDEN = b"HTTP/1.1 403 Forbidden\r\n\r\n"


class ThroughUpstream:
    credentials = None  # (user, password) the proxy's URL carries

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
                if self.credentials:
                    self.assertIn(f"\r\nProxy-Authorization: {basic(*self.credentials)}\r\n", head)
                else:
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
    credentials = ("up", "pw:1")

    @classmethod
    def node_env(cls):
        cls.upstream = UpstreamProxy(tls=cls.ca.server_context())
        return {"https_proxy": f"https://up:pw%3A1@localhost:{cls.upstream.port}"}


class HttpUpstream(HttpNodeCase):
    @classmethod
    def node_env(cls):
        cls.upstream = UpstreamProxy()
        return {"HTTP_PROXY": f"http://up:pw@127.0.0.1:{cls.upstream.port}", "no_proxy": "localhost"}

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.upstream.close()

    def test_http_requests_go_in_absolute_form_from_the_address_reached(self):
        url = self.origin.url("/hello")
        for via in ("127.0.0.1", "127.0.0.2"):
            with self.subTest(via=via):
                c, r = self.get(url, via=via)
                self.assertEqual(r.status, 200)
                self.assertEqual(r.body, b"hello from origin\n")
                peer, head = self.upstream.seen[-1]
                self.assertEqual(peer[0], via)
                self.assertTrue(head.startswith(f"GET {url} HTTP/1.1\r\n"), head)
                self.assertIn(f"\r\nProxy-Authorization: {basic('up', 'pw')}\r\n", head)
                self.assertNotIn(basic("alice", "secret"), head)
                c.close()

    def test_no_proxy_targets_and_https_go_direct(self):
        seen = len(self.upstream.seen)
        for url in (self.origin.url("/hello", "localhost"), self.tls_origin.url("/hello")):
            with self.subTest(url=url):
                c, r = self.get(url)
                self.assertEqual(r.status, 200)
                c.close()
        self.assertEqual(len(self.upstream.seen), seen)


class PolicyThroughUpstream(HttpNodeCase):
    """Through an upstream proxy the node dials the operator's proxy, whatever the destination policy says
    of its address, and refuses the targets written as refused address literals; names are the proxy's."""

    @classmethod
    def node_env(cls):
        cls.upstream = UpstreamProxy()
        proxy = f"127.0.0.1:{cls.upstream.port}"
        return {"HTTPS_PROXY": proxy, "HTTP_PROXY": proxy, "RELAYNODE_DESTINATION_POLICY": "deny 127.0.0.1 127.0.0.3"}

    @classmethod
    def tearDownClass(cls):
        super().tearDownClass()
        cls.upstream.close()

    def test_refused_literals_never_reach_the_upstream_proxy(self):
        port = self.echo.port
        seen = len(self.upstream.seen)
        # The old IPv4 forms too, which the upstream proxy's resolver would read as the same address.
        for host in ("127.0.0.1", "127.0.0.3", "127.3", "2130706435", "[::ffff:127.0.0.1]"):
            with self.subTest(host=host):
                c = self.connect(f"{host}:{port}", [self.auth_header()])
                self.assertEqual(c.rest(), FORBIDDEN)
                c.close()
                c, r = self.get(f"http://{host}:{port}/")
                self.assertEqual((r.status, r.body), (403, b"destination not allowed\n"))
                c.close()
        self.assertEqual(self.upstream.seen[seen:], [])

    def test_names_are_left_to_the_upstream_proxy(self):
        target = f"localhost:{self.echo.port}"
        c = self.connect(target, [self.auth_header()])
        self.assertEqual(c.read_exact(len(ACCEPTED)), ACCEPTED)
        c.send(b"ping")
        self.assertEqual(c.read_exact(4), b"ping")
        self.assertTrue(self.upstream.seen[-1][1].startswith(f"CONNECT {target} HTTP/1.1\r\n"))
        c.close()


if __name__ == "__main__":
    unittest.main()
