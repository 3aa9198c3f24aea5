"""How long a plain request holds its connections: until its client goes away, or until its target has kept
the node waiting for 15 minutes (shortened here through RELAYNODE_TEST_TARGET_WAIT_SECONDS), and no
longer; waits on the client never count against the target."""
import hashlib
import os
import socket
import threading
import time
import unittest

from faulty_peers import DeafTarget, reset
from harness import closed_by_peer, wait_until
from http_support import HttpNodeCase, Client, pattern

WAIT_SECONDS = 2


def node_descriptors(node):
    return len(os.listdir("/proc/%d/fd" % node.proc.pid))


class ClientsThatGo(HttpNodeCase):
    """With the target's limit as it is, only the client's going can end a request to a black hole."""

    def setUp(self):
        self.hole = DeafTarget()  # accepts, never reads, never answers
        self.addCleanup(self.hole.close)

    def ask_the_hole(self, n):
        dialled = len(self.hole.conns)
        clients = []
        for _ in range(n):
            c = Client()
            c.request("GET", f"http://127.0.0.1:{self.hole.port}/", [self.auth_header()])
            clients.append(c)
        self.assertTrue(wait_until(lambda: len(self.hole.conns) == dialled + n, 5), "the node dialled the hole")
        return clients, self.hole.conns[dialled:]

    def settled_descriptors(self):
        last = [node_descriptors(self.node)]

        def stable():
            time.sleep(0.3)
            now, last[0] = last[0], node_descriptors(self.node)
            return now == last[0]

        wait_until(stable, 5)
        return last[0]

    def test_a_request_to_a_black_hole_lets_go_of_both_connections_when_its_client_goes(self):
        # One round first, so that whatever the node opens once for good is open before counting.
        clients, conns = self.ask_the_hole(1)
        reset(clients[0].sock)
        self.assertTrue(closed_by_peer(conns[0]))
        before = self.settled_descriptors()
        for how in ("reset", "close"):
            with self.subTest(how):
                clients, conns = self.ask_the_hole(5)
                self.assertGreaterEqual(node_descriptors(self.node), before + 10, "a client and a target each")
                for c in clients:
                    reset(c.sock) if how == "reset" else c.close()
                self.assertTrue(wait_until(lambda: node_descriptors(self.node) == before, 5),
                                f"{node_descriptors(self.node)} descriptors, {before} before")
                for conn in conns:
                    self.assertTrue(closed_by_peer(conn), "the target's connection is closed too")

    def test_a_client_that_pipelines_while_it_waits_is_not_taken_for_gone(self):
        c = Client()
        first = f"GET {self.origin.url('/slow?s=0.5')} HTTP/1.1\r\nProxy-Authorization: {self.auth_header()[1]}\r\n\r\n"
        second = f"GET {self.origin.url('/hello')} HTTP/1.1\r\nProxy-Authorization: {self.auth_header()[1]}\r\n\r\n"
        c.send(first.encode())
        time.sleep(0.2)  # the first waits for its head when the second arrives
        c.send(second.encode())
        self.assertEqual(c.read_response().body, b"slow")
        self.assertEqual(c.read_response().body, b"hello from origin\n")
        c.close()

    def test_a_client_that_shuts_its_sending_side_still_gets_the_whole_body(self):
        size = 8 << 20  # more than the socket buffers hold, so the node is still relaying after the shutdown
        c = Client(timeout=30)
        c.request("GET", self.origin.url(f"/sized?n={size}"), [self.auth_header()])
        while b"\r\n\r\n" not in c.buf:
            c._fill()
        c.sock.shutdown(socket.SHUT_WR)
        digest = hashlib.sha256()
        r = c.read_response(sink=digest.update)
        self.assertEqual(r.status, 200)
        self.assertEqual(digest.hexdigest(), hashlib.sha256(pattern(size, 2)).hexdigest())
        c.close()


class TargetsThatKeepUsWaiting(HttpNodeCase):
    node_args = ["-verbose"]

    @classmethod
    def node_env(cls):
        return {"RELAYNODE_TEST_TARGET_WAIT_SECONDS": str(WAIT_SECONDS)}

    def timeout_text(self):
        return f"timeout waiting for the target ({WAIT_SECONDS} s)"

    def test_a_target_that_never_answers_gets_the_client_a_500_after_the_limit(self):
        hole = DeafTarget()
        self.addCleanup(hole.close)
        c = Client(timeout=WAIT_SECONDS + 10)
        started = time.monotonic()
        c.request("GET", f"http://127.0.0.1:{hole.port}/", [self.auth_header()])
        r = c.read_response()
        self.assertGreaterEqual(time.monotonic() - started, WAIT_SECONDS - 0.1)
        self.assertEqual(r.status, 500)
        self.assertEqual(r.body, (self.timeout_text() + "\n").encode())
        self.assertEqual(r.header("x-content-type-options"), "nosniff")
        self.assertIsNotNone(self.node.wait_log(
            f"[001] INFO: error read response 127.0.0.1:{hole.port} {self.timeout_text()}:"))
        self.assertTrue(closed_by_peer(hole.conns[0]), "the target's connection is closed")
        c.request("GET", self.origin.url("/hello"), [self.auth_header()])  # the client's connection goes on
        self.assertEqual(c.read_response().status, 200)
        c.close()

    def test_a_target_that_never_finishes_opening_or_never_reads_gets_the_client_a_500_after_the_limit(self):
        hole = DeafTarget()
        self.addCleanup(hole.close)
        upload = pattern(16 << 20, 5)  # more than the socket buffers between the node and the hole hold
        cases = [
            ("a TLS handshake it never answers", "GET", f"https://127.0.0.1:{hole.port}/", None),
            ("an upload it never reads", "POST", f"http://127.0.0.1:{hole.port}/", upload),
        ]
        for what, method, url, body in cases:
            with self.subTest(what):
                c = Client(timeout=WAIT_SECONDS + 10)
                head = f"{method} {url} HTTP/1.1\r\nProxy-Authorization: {self.auth_header()[1]}\r\n"
                if body is None:
                    c.send((head + "\r\n").encode())
                else:
                    c.send((head + f"Content-Length: {len(body)}\r\n\r\n").encode())
                    threading.Thread(target=self.send_quietly, args=(c, body), daemon=True).start()
                started = time.monotonic()
                r = c.read_response()
                self.assertGreaterEqual(time.monotonic() - started, WAIT_SECONDS - 0.1)
                self.assertEqual(r.status, 500)
                self.assertEqual(r.body, (self.timeout_text() + "\n").encode())
                c.close()
                self.assertTrue(closed_by_peer(hole.conns[-1], 10), "the target's connection is closed")

    @staticmethod
    def send_quietly(c, data):
        try:
            c.send(data)
        except OSError:
            pass  # the node answered and closed before the whole upload was in

    def test_a_body_that_stops_coming_ends_the_connection_short_of_its_length(self):
        c = Client(timeout=WAIT_SECONDS + 10)
        c.request("GET", self.origin.url("/stall"), [self.auth_header()])
        body = []
        with self.assertRaises((EOFError, ConnectionResetError)):
            c.read_response(sink=body.append)  # 1000 of the 100000 bytes promised, then the end
        self.assertEqual(b"".join(body), b"x" * 1000)
        self.assertIsNotNone(self.node.wait_log(
            f"[001] INFO: Copied 1000 bytes to client error={self.timeout_text()}"))
        self.assertTrue(wait_until(lambda: "/stall" in self.origin.released, 5), "the target's connection is closed")
        c.close()

    def test_a_target_that_keeps_sending_slowly_is_not_cut_off(self):
        # Each byte comes well within the limit, the whole body well after it.
        n, every = 8, WAIT_SECONDS / 4
        c, r = self.get(self.origin.url(f"/trickle?n={n}&every={every}"))
        self.assertEqual(r.body, b"t" * n)
        c.close()

    def test_a_client_that_reads_or_sends_slowly_is_never_the_targets_fault(self):
        size = 16 << 20
        c = Client(timeout=30)
        c.request("GET", self.origin.url(f"/sized?n={size}"), [self.auth_header()])
        time.sleep(WAIT_SECONDS + 1)  # the node waits on us, the target has sent all it could
        digest = hashlib.sha256()
        c.read_response(sink=digest.update)
        self.assertEqual(digest.hexdigest(), hashlib.sha256(pattern(size, 2)).hexdigest())

        upload = pattern(2000, 4)
        c.request("POST", self.origin.url("/upload"), [self.auth_header(), ("Content-Length", "2000")])
        c.send(upload[:1000])
        time.sleep(WAIT_SECONDS + 1)  # the target waits on us
        c.send(upload[1000:])
        self.assertEqual(c.read_response().body, f"2000 {hashlib.sha256(upload).hexdigest()}".encode())
        c.close()


if __name__ == "__main__":
    unittest.main()
