"""The HTTP proxy engine's log lines: INFO only with -verbose, WARN always, every line numbered 001."""
import re
import socket
import struct
import time
import unittest

from harness import free_port
from http_support import HttpNodeCase

ENGINE_LINE = re.compile(r"^\[(\d{3})\] (INFO|WARN): ")


class EngineLines:
    def engine_lines(self, start=0):
        lines = [l.rstrip("\n") for l in self.node.log_lines()[start:]]
        return [l for l in lines if ENGINE_LINE.match(l)]

    def wait_engine(self, count, start, timeout=5.0):
        deadline = time.monotonic() + timeout
        while len(self.engine_lines(start)) < count and time.monotonic() < deadline:
            time.sleep(0.02)
        return self.engine_lines(start)

    def reset_tunnel(self):
        """A tunnel whose client resets: its upload direction ends with an error."""
        c = self.connect(f"127.0.0.1:{self.echo.port}", [self.auth_header()])
        c.read_exact(19)
        c.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        c.close()


class Verbose(EngineLines, HttpNodeCase):
    node_args = ["-verbose"]

    def test_a_plain_request(self):
        url = self.origin.url("/hello")
        mark = len(self.node.log_lines())
        c, r = self.get(url)
        c.close()
        self.assertEqual(self.wait_engine(5, mark), [
            f"[001] INFO: Got request /hello 127.0.0.1:{self.origin.port} GET {url}",
            f"[001] INFO: Sending request GET {url}",
            "[001] INFO: Received response 200 OK",
            "[001] INFO: Copying response to client 200 OK [200]",
            "[001] INFO: Copied 18 bytes to client error=<nil>",
        ])

    def test_a_refused_request_and_a_failed_one(self):
        url = self.origin.url("/hello")
        mark = len(self.node.log_lines())
        c, r = self.get(url, headers=[])
        c.close()
        self.assertEqual(self.wait_engine(3, mark), [
            f"[001] INFO: Got request /hello 127.0.0.1:{self.origin.port} GET {url}",
            "[001] INFO: Copying response to client  [407]",
            "[001] INFO: Copied 33 bytes to client error=<nil>",
        ])
        port = free_port()
        url = f"http://127.0.0.1:{port}/x"
        mark = len(self.node.log_lines())
        c, r = self.get(url)
        c.close()
        lines = self.wait_engine(3, mark)
        self.assertEqual(lines[:2], [f"[001] INFO: Got request /x 127.0.0.1:{port} GET {url}",
                                     f"[001] INFO: Sending request GET {url}"])
        self.assertRegex(lines[2], rf"^\[001\] INFO: error read response 127\.0\.0\.1:{port} .*connection refused:$")
        self.assertEqual(len(lines), 3)

    def test_a_tunnel(self):
        mark = len(self.node.log_lines())
        target = f"127.0.0.1:{self.echo.port}"
        c = self.connect(target, [self.auth_header()])
        c.read_exact(19)
        c.close()
        refused = self.connect(target)
        refused.rest()
        refused.close()
        self.assertEqual(self.wait_engine(5, mark), [
            "[001] INFO: Running 1 CONNECT handlers",
            f"[001] INFO: on 0th handler: accept {target}",
            f"[001] INFO: Accepting CONNECT to {target}",
            "[001] INFO: Running 1 CONNECT handlers",
            f"[001] INFO: on 0th handler: reject {target}",
        ])

    def test_port_80_is_appended_for_the_log_too(self):
        mark = len(self.node.log_lines())
        c = self.connect("127.0.0.9", [self.auth_header()])
        c.rest()  # nothing listens there: 502
        c.close()
        lines = self.wait_engine(2, mark)
        self.assertEqual(lines[1], "[001] INFO: on 0th handler: accept 127.0.0.9")
        try:
            server = socket.create_server(("127.0.0.3", 80))
        except OSError as e:
            self.skipTest(f"127.0.0.3:80 is not free: {e}")
        mark = len(self.node.log_lines())
        c = self.connect("127.0.0.3", [self.auth_header()])
        c.read_exact(19)
        c.close()
        server.close()
        self.assertIn("[001] INFO: Accepting CONNECT to 127.0.0.3:80", self.wait_engine(3, mark))


class Quiet(EngineLines, HttpNodeCase):
    def test_no_info_lines_but_warn_lines(self):
        c, r = self.get(self.origin.url("/hello"))
        c.close()
        c = self.connect(f"127.0.0.1:{self.echo.port}", [self.auth_header()])
        c.read_exact(19)
        c.close()
        self.reset_tunnel()
        lines = self.wait_engine(1, 0)
        self.assertTrue(lines)
        for line in lines:
            self.assertRegex(line, r"^\[001\] WARN: Error copying to client: ")


if __name__ == "__main__":
    unittest.main()
