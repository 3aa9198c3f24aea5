"""How a plain request's body is framed on its way to the target: the node sends it on framed as it read
it, never with the client's Transfer-Encoding or Content-Length as sent, and refuses with 400 a request
whose body could be read two ways, so that a target never finds a second request inside a body."""
import unittest

from harness import wait_until
from http_support import HttpNodeCase, Client, RecordingOrigin

# A target that takes the body as plain bytes after a chunked head reads "0" as its end, and what follows
# as a request of its own.
SMUGGLED = b"GET /smuggled HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
INNER = b"0\r\n\r\n" + SMUGGLED


def chunked(data):
    return b"%x\r\n" % len(data) + data + b"\r\n0\r\n\r\n"


TE_CHUNKED = ("Transfer-Encoding", "chunked")
REFUSED = None

# (what, version, framing lines as the client writes them, body bytes as sent, what the target gets:
# its framing fields and the body it reads, or REFUSED)
CASES = [
    ("chunked", "1.1", ["Transfer-Encoding: chunked"], chunked(INNER), ([TE_CHUNKED], INNER)),
    ("a length", "1.1", [f"Content-Length: {len(INNER)}"], INNER,
     ([("Content-Length", str(len(INNER)))], INNER)),
    ("the same length twice", "1.1", [f"Content-Length: {len(INNER)}"] * 2, INNER,
     ([("Content-Length", str(len(INNER)))], INNER)),
    ("identity, then chunked", "1.1", ["Transfer-Encoding: identity", "Transfer-Encoding: chunked"],
     chunked(INNER), ([TE_CHUNKED], INNER)),
    ("gzip, then chunked", "1.1", ["Transfer-Encoding: gzip", "Transfer-Encoding: chunked"], chunked(b"coded"),
     ([("Transfer-Encoding", "gzip, chunked")], b"coded")),
    ("chunked, then a length", "1.1", ["Transfer-Encoding: chunked", "Content-Length: 5"], chunked(INNER), REFUSED),
    ("a length, then chunked", "1.1", ["Content-Length: 5", "Transfer-Encoding: chunked"], chunked(INNER), REFUSED),
    ("identity beside a length", "1.1", ["Transfer-Encoding: identity", "Content-Length: 5"], b"hello" + SMUGGLED,
     REFUSED),
    ("two different lengths", "1.1", ["Content-Length: 5", f"Content-Length: {5 + len(SMUGGLED)}"],
     b"hello" + SMUGGLED, REFUSED),
    ("chunked not last", "1.1", ["Transfer-Encoding: chunked, identity"], chunked(INNER), REFUSED),
    ("no chunked at all", "1.1", ["Transfer-Encoding: gzip"], chunked(INNER), REFUSED),
    ("chunked twice", "1.1", ["Transfer-Encoding: chunked", "Transfer-Encoding: chunked"], chunked(INNER), REFUSED),
    ("chunked folded under identity", "1.1", ["Transfer-Encoding: identity", " chunked"], chunked(INNER), REFUSED),
    ("chunked with a parameter", "1.1", ["Transfer-Encoding: chunked;x=1"], chunked(INNER), REFUSED),
    ("a blank before the colon", "1.1", ["Content-Length: 5", "Transfer-Encoding : chunked"], chunked(INNER),
     REFUSED),
    ("chunked in HTTP/1.0", "1.0", ["Transfer-Encoding: chunked"], chunked(INNER), REFUSED),
]


class BodyFraming(HttpNodeCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.target = RecordingOrigin()

    @classmethod
    def tearDownClass(cls):
        cls.target.close()
        super().tearDownClass()

    def test_the_target_reads_each_body_as_the_node_did_and_never_a_second_request(self):
        for what, version, framing, body, expected in CASES:
            with self.subTest(what):
                before = len(self.target.conns)
                c = Client()
                head = [f"POST http://127.0.0.1:{self.target.port}/f HTTP/{version}", "Host: 127.0.0.1",
                        "Proxy-Authorization: " + self.auth_header()[1], *framing, "X-After: 1"]
                c.send(("\r\n".join(head) + "\r\n\r\n").encode() + body)
                r = c.read_response()
                if expected is REFUSED:
                    self.assertEqual(r.status_line, b"HTTP/1.1 400 Bad Request")
                    self.assertTrue(c.closed(), "nothing follows the refusal, least of all a second answer")
                    c.close()
                    self.assertEqual(len(self.target.conns), before, "the target was not even dialled")
                    continue
                self.assertEqual(r.status, 200)
                self.assertEqual(r.body, b"ok")
                c.close()
                self.assertTrue(wait_until(lambda: len(self.target.received) == before + 1, 5))
                got = self.target.received[-1]
                self.assertEqual(len(got.requests), 1, got.raw)
                self.assertEqual(got.leftover, b"", got.raw)
                line, headers, received = got.requests[0]
                self.assertEqual(line, "POST /f HTTP/1.1")
                fields, inner = expected
                self.assertEqual([(n, v) for n, v in headers if n.lower() in ("transfer-encoding", "content-length")],
                                 fields)
                self.assertEqual(received, inner)
                self.assertEqual([v for n, v in headers if n == "X-After"], ["1"])


if __name__ == "__main__":
    unittest.main()
