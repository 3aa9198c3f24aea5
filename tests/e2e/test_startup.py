"""Start-up: banner, command line, listeners and the main-flow listener's life."""
import re
import socket
import subprocess
import unittest

import harness

USAGE = """Usage of {prog}:
  -auth string
    \tauth url (default "http://127.0.0.1:7788/api/auth")
  -authkey string
    \tauth key shared with the authorization service
  -httpListen string
    \thttp proxy listen (default "0.0.0.0:10248")
  -httpListen2 string
    \thttp proxy listen2 (default "0.0.0.0:9999")
  -listen string
    \tsocks5 proxy listen (default "0.0.0.0:10249")
  -listen2 string
    \tsocks5 proxy listen2 (default "0.0.0.0:8888")
  -odev string
    \toutgoing interface
  -outip string
    \toutgoing ip address
  -verbose
    \tverbose output
  -webman string
    \tlisten on web manager address (default "0.0.0.0:81")
  -webpass string
    \tweb manager password
"""


def run_cli(args):
    return subprocess.run([harness.NODE_BIN] + args, capture_output=True, timeout=10)


class CommandLine(unittest.TestCase):
    def test_banner_comes_first_even_when_parsing_fails(self):
        r = run_cli(["-foo"])
        self.assertRegex(r.stdout.decode(), r"\Astart time: \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} \nversion: 1\.5\.0\n\Z")

    def test_errors_print_one_line_then_usage_and_exit_2(self):
        usage = USAGE.format(prog=harness.NODE_BIN)
        cases = [
            (["-foo"], "flag provided but not defined: -foo\n"),
            (["--nope=1"], "flag provided but not defined: -nope\n"),
            (["-verbose=maybe"], 'invalid boolean value "maybe" for -verbose: parse error\n'),
            (["-verbose=\x01"], 'invalid boolean value "\\x01" for -verbose: parse error\n'),
            (["-listen"], "flag needs an argument: -listen\n"),
            (["---listen=x"], "bad flag syntax: ---listen=x\n"),
            (["-=x"], "bad flag syntax: -=x\n"),
            (["-help"], ""),
            (["--help"], ""),
            (["-h"], ""),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                r = run_cli(args)
                self.assertEqual(r.returncode, 2)
                self.assertEqual(r.stderr.decode(), message + usage)

    def test_usage_names_the_program_as_invoked(self):
        r = subprocess.run(["relaynode-as-typed", "-h"], executable=harness.NODE_BIN, capture_output=True, timeout=10)
        self.assertTrue(r.stderr.decode().startswith("Usage of relaynode-as-typed:\n"))


class Listeners(unittest.TestCase):
    def test_default_ports_and_the_ignored_settings(self):
        node = harness.Node(["-auth", harness.AUTH_URL, "-outip", "10.0.0.5", "-odev", "eth1"])
        try:
            for port in (20001, 20254, 10249, 8888):
                with self.subTest(port=port):
                    socket.create_connection(("127.0.0.1", port), timeout=2).close()
            # An HTTP proxy listener prints its banner before it listens.
            for port in (30001, 30254, 10248, 9999):
                with self.subTest(port=port):
                    self.assertTrue(harness.wait_port("127.0.0.1", port, 5))
            for port in (20255, 30255):
                with self.subTest(port=port), self.assertRaises(ConnectionRefusedError):
                    socket.create_connection(("127.0.0.1", port), timeout=2)
            for banner in ("socks5 server run,listen is 0.0.0.0:20254", "socks5 server run,listen is 0.0.0.0:10249",
                           "http proxy server run,listen is 0.0.0.0:30254",
                           "http proxy server run,listen is 0.0.0.0:10248",
                           "http proxy server run,listen is 0.0.0.0:9999"):
                self.assertIn(banner + "\n", node.stdout.all())
            self.assertFalse([l for l in node.log_lines() if "Fatal" in l])
        finally:
            node.stop()

    def test_listen2_in_use_ends_the_process_with_status_0(self):
        busy = socket.socket()
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        addr = "127.0.0.1:%d" % busy.getsockname()[1]
        node = harness.Node(["-listen2", addr], wait=False)
        try:
            self.assertEqual(node.wait_exit(10), 0)
            lines = node.log_lines()
            self.assertTrue(any(l.startswith("Fatal >>>ListenTCP err:") and "address already in use" in l
                                for l in lines), lines)
        finally:
            node.stop()
            busy.close()

    def test_listen2_unresolvable_ends_the_process_with_status_0(self):
        node = harness.Node(["-listen2", "no-such-host.invalid:8888"], wait=False)
        try:
            self.assertEqual(node.wait_exit(20), 0)
            self.assertTrue(any(l.startswith("Fatal >>>ResolveTcpAddr err:") for l in node.log_lines()))
        finally:
            node.stop()

    def test_secrets_are_masked_in_the_process_list(self):
        node = harness.Node(["-auth", harness.AUTH_URL, "-authkey", harness.KEY, "-webpass=console-secret"])
        try:
            with open("/proc/%d/cmdline" % node.proc.pid, "rb") as f:
                args = f.read().decode().split("\0")
            self.assertNotIn(harness.KEY, args)
            self.assertNotIn("console-secret", "".join(args))
            self.assertEqual(args[args.index("-authkey") + 1], "*" * len(harness.KEY))
            self.assertIn("-webpass=" + "*" * len("console-secret"), args)
        finally:
            node.stop()

    def test_a_port_out_of_range_is_refused_not_wrapped(self):
        # 99999 must not quietly become some other port: listen2 then ends the process like any other
        # address it cannot use.
        node = harness.Node(["-listen2", "127.0.0.1:99999"], wait=False)
        try:
            self.assertEqual(node.wait_exit(10), 0)
            self.assertIn("Fatal >>>ResolveTcpAddr err:address 127.0.0.1:99999: invalid port\n", node.log_lines())
        finally:
            node.stop()

    def test_a_listener_that_loses_its_port_ends_alone(self):
        node = harness.Node(["-auth", harness.AUTH_URL, "-listen", "0.0.0.0:20001"], wait=False)
        try:
            self.assertTrue(node.stderr.wait_for(lambda l: "Fatal >>>ListenTCP err:" in l, 10))
            self.assertIsNone(node.wait_exit(1))
            socket.create_connection(("127.0.0.1", 20001), timeout=2).close()
            socket.create_connection(("127.0.0.1", 8888), timeout=2).close()
        finally:
            node.stop()

    def test_an_http_listener_whose_address_is_in_use_prints_its_banner_and_nothing_else(self):
        busy = socket.create_server(("127.0.0.1", 0))
        addr = "127.0.0.1:%d" % busy.getsockname()[1]
        node = harness.Node(["-auth", harness.AUTH_URL, "-httpListen", addr])
        try:
            self.assertIn(f"http proxy server run,listen is {addr}\n", node.stdout.all())
            self.assertTrue(harness.wait_port("127.0.0.1", 9999, 5))
            with socket.create_connection(("127.0.0.1", 9999), timeout=5) as s:
                s.sendall(b"GET / HTTP/1.1\r\nHost: x\r\n\r\n")
                self.assertTrue(s.recv(100).startswith(b"HTTP/1.1 500 "))
            self.assertIsNone(node.wait_exit(1))
            self.assertEqual(node.log_lines(), [])
        finally:
            node.stop()
            busy.close()

    def test_parsing_stops_at_the_first_non_setting(self):
        # "-verbose false": the bare name switches verbose on and "false" ends parsing, so the
        # listen2 that follows is never seen and the node keeps its default.
        busy = socket.socket()
        busy.bind(("127.0.0.1", 0))
        busy.listen(1)
        node = harness.Node(["-verbose", "false", "-listen2", "127.0.0.1:%d" % busy.getsockname()[1]])
        try:
            self.assertIsNone(node.wait_exit(1))
            self.assertIn("socks5 server run,listen is 0.0.0.0:8888\n", node.stdout.all())
        finally:
            node.stop()
            busy.close()


if __name__ == "__main__":
    unittest.main()
