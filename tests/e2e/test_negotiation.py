"""SOCKS5 handshake: replies, refusals, the length rule, messages, and robustness against bad clients."""
import socket
import subprocess
import threading
import time
import unittest

import harness
from harness import dial, recv_exact, closed_by_peer, free_port, login, auth_message, socks_reply


class Negotiation(harness.NodeCase):
    accounts = [
        "alice secret 5 1024 1024",
        "bob pw 5 - -",
    ]

    def test_method_selection(self):
        cases = [
            (b"\x05\x02\x00\x01", b"\x05\x02"),  # username/password not offered, still selected
            (b"\x05\x00\x07", b"\x05\x02"),      # NMETHODS 0: the list is not examined
            (b"\x05\x01\x02", b"\x05\x02"),
            (b"\x05\x01\x00", b"\x05\xff"),
            (b"\x05\x01", b"\x05\xff"),          # too short
            (b"\x04\x01\x02", b"\x05\xff"),
        ]
        for msg, reply in cases:
            with self.subTest(msg=msg):
                s = dial()
                s.sendall(msg)
                self.assertEqual(recv_exact(s, 2), reply)
                if reply == b"\x05\xff":
                    self.assertTrue(closed_by_peer(s))
                    client = "127.0.0.1:%d" % s.getsockname()[1]
                    self.assertTrue(self.node.wait_log(f"WARN >>> from {client} request methods invalid."))
                s.close()

    def test_sub_negotiation_echoes_the_first_byte(self):
        for version, password, reply in [(1, "secret", b"\x01\x00"), (5, "secret", b"\x05\x00"),
                                         (5, "wrong", b"\x05\xff"), (0, "wrong", b"\x00\xff")]:
            with self.subTest(version=version, password=password):
                s = dial()
                s.sendall(b"\x05\x01\x02")
                recv_exact(s, 2)
                s.sendall(auth_message("alice", password, version))
                self.assertEqual(recv_exact(s, 2), reply)
                s.close()

    def test_cut_credentials_are_refused_without_asking_the_service(self):
        before = self.auth.queries("alice")
        for msg in [b"\x01", b"\x01\x05ali", b"\x01\x05alice\x09pw"]:
            with self.subTest(msg=msg):
                s = dial()
                s.sendall(b"\x05\x01\x02")
                recv_exact(s, 2)
                s.sendall(msg)
                self.assertEqual(recv_exact(s, 2), b"\x01\xff")
                self.assertTrue(closed_by_peer(s))
                s.close()
        self.assertEqual(self.auth.queries("alice"), before)

    def test_credentials_sent_with_the_method_selection_are_lost(self):
        s = dial()
        s.sendall(b"\x05\x01\x02" + auth_message("alice", "secret"))
        self.assertEqual(recv_exact(s, 2), b"\x05\x02")
        s.settimeout(0.5)
        with self.assertRaises(socket.timeout):
            s.recv(2)  # the node waits for a read of its own
        s.sendall(auth_message("alice", "secret"))
        self.assertEqual(recv_exact(s, 2), b"\x01\x00")
        s.close()

    def test_request_refusals_and_the_length_rule(self):
        cases = [
            (b"\x05\x02\x00\x01\x7f\x00\x00\x01\x00\x50", socks_reply(0x07)),   # BIND
            (b"\x05\x09\x00\x01\x7f\x00\x00\x01\x00\x50", socks_reply(0x07)),
            (b"\x05\x01\x00\x04" + b"\x00" * 18, socks_reply(0x08)),             # IPv6
            (b"\x04\x01\x00\x01\x7f\x00\x00\x01\x00\x50", socks_reply(0x01)),
            (b"\x04", socks_reply(0x01)),                                         # VER judged on one byte
            (b"\x05", b""),                                                 # CMD not reached
            (b"\x05\x01\x00", b""),                                         # ATYP not reached
            (b"\x05\x01\x00\x01\x7f\x00\x00\x01", b""),                     # port missing
            (b"\x05\x01\x00\x03\x09localhost\x00", b""),                    # port cut
        ]
        for msg, reply in cases:
            with self.subTest(msg=msg):
                s, rep = login("alice", "secret")
                self.assertEqual(rep, b"\x01\x00")
                mark = self.node.stderr.mark()
                s.sendall(msg)
                self.assertEqual(recv_exact(s, 10), reply)
                self.assertTrue(closed_by_peer(s))
                s.close()
                time.sleep(0.05)
                self.assertEqual(self.node.stderr.all()[mark:], [])

    def test_empty_domain_is_warned_and_closed_without_reply(self):
        s, _ = login("alice", "secret")
        s.sendall(b"\x05\x01\x00\x03\x00\x00\x50")
        self.assertEqual(recv_exact(s, 10), b"")
        self.assertTrue(self.node.wait_log("WARN >>> get NULL dstAddr,return."))
        s.close()

    def test_a_client_that_closes_at_once_logs_eof(self):
        mark = self.node.stderr.mark()
        dial().close()
        self.assertTrue(self.node.stderr.wait_for(
            lambda l: l.endswith(" Error >>> p.conn.Read err:EOF\n"), 5, start=mark))

    def test_login_answers_from_cache_only_for_the_same_node_ip(self):
        s, rep = login("bob", "pw")
        self.assertEqual(rep, b"\x01\x00")
        s.close()
        asked = self.auth.queries("bob")
        s, rep = login("bob", "pw")
        self.assertEqual(rep, b"\x01\x00")
        s.close()
        self.assertEqual(self.auth.queries("bob"), asked, "same node IP within the cache time: no query")
        s, rep = login("bob", "pw", host="127.0.0.2")
        self.assertEqual(rep, b"\x01\x00")
        s.close()
        self.assertEqual(self.auth.queries("bob"), asked + 1, "another node IP asks the service again")

    def test_curl_reports_the_reason_of_a_refused_request(self):
        """Clients read ten bytes of every reply; one cut short reads to them as a proxy that broke off."""
        refused = free_port()
        proxy = f"alice:secret@127.0.0.1:{harness.SOCKS_PORT}"
        cases = [
            (["--socks5", proxy, f"http://127.0.0.1:{refused}/"], 3),           # the target refuses
            (["--socks5", proxy, f"http://[::1]:{refused}/"], 8),               # an IPv6 literal
            (["--socks5-hostname", proxy, f"http://[::1]:{refused}/"], 8),
        ]
        for args, code in cases:
            with self.subTest(args=args):
                run = subprocess.run(["curl", "-sS", "--max-time", "20"] + args, capture_output=True, timeout=30)
                error = run.stderr.decode()
                self.assertNotEqual(run.returncode, 0)
                self.assertNotIn("closed", error)
                self.assertRegex(error, r"SOCKS5.*\(%d\)" % code)

    def test_bad_clients_end_only_their_own_connection(self):
        stop = threading.Event()
        failures = []

        def good_logins():
            while not stop.is_set():
                try:
                    s, rep = login("alice", "secret")
                    s.close()
                    if rep != b"\x01\x00":
                        failures.append(rep)
                except OSError as e:
                    failures.append(e)

        worker = threading.Thread(target=good_logins)
        worker.start()
        try:
            bad = []
            for payload in [b"\xff" * 100, b"GET / HTTP/1.1\r\n\r\n", b"\x05", b"\x05\x01\x02" + b"\x00" * 65536]:
                s = dial()
                s.sendall(payload)
                bad.append(s)
            half = dial()
            half.sendall(b"\x05\x01\x02")
            recv_exact(half, 2)
            half.sendall(b"\x01\x05al")  # stops mid-handshake and stays
            time.sleep(0.5)
            for s in bad:
                s.close()
            s, rep = login("alice", "secret")
            self.assertEqual(rep, b"\x01\x00")
            s.close()
            half.close()
        finally:
            stop.set()
            worker.join()
        self.assertEqual(failures, [])
        self.assertIsNone(self.node.wait_exit(0.1))


if __name__ == "__main__":
    unittest.main()
