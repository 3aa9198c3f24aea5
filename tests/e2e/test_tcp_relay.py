"""SOCKS5 CONNECT end to end: relaying, source address, failures, the connection log and live counts."""
import os
import random
import socket
import struct
import threading
import time
import unittest

import harness
from harness import recv_exact, closed_by_peer, login, open_relay, connect_request, free_port, socks_reply

SUCCESS = b"\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"


class TcpRelay(harness.NodeCase):
    accounts = [
        "alice secret 1000 102400 102400",
        "solo pw 1 - -",
        "many pw 200 - -",
    ]

    def log_path(self):
        return os.path.join(self.node.logdir, "relaynode.log." + time.strftime("%Y-%m-%d"))

    def test_relay_moves_bytes_both_ways_from_the_address_the_client_reached(self):
        for via in ("127.0.0.1", "127.0.0.2"):
            with self.subTest(via=via):
                s, reply = open_relay("alice", "secret", "127.0.0.1", self.echo.port, via=via)
                self.assertEqual(reply, SUCCESS)
                payload = os.urandom(300_000)
                threading.Thread(target=s.sendall, args=(payload,)).start()
                self.assertEqual(recv_exact(s, len(payload), 10), payload)
                self.assertEqual(self.echo.peers[-1][0], via)
                s.close()

    def test_the_log_record_has_its_exact_form(self):
        s, reply = open_relay("alice", "secret", "127.0.0.1", self.echo.port, via="127.0.0.2")
        self.assertEqual(reply, SUCCESS)
        client = "127.0.0.1:%d" % s.getsockname()[1]
        s.close()
        record = f"] user:alice,from:{client},out:127.0.0.2:10249,to:127.0.0.1:{self.echo.port}\r\n"
        deadline = time.monotonic() + 5
        while True:  # the record follows the success reply
            with open(self.log_path(), "rb") as f:
                mine = [l for l in f.read().decode().splitlines(keepends=True) if l.endswith(record)]
            if mine or time.monotonic() > deadline:
                break
            time.sleep(0.05)
        self.assertEqual(len(mine), 1)
        self.assertRegex(mine[0], r"^\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] ")
        self.assertEqual(os.stat(self.log_path()).st_mode & 0o777, 0o644)

    def test_failures_answer_05_03_and_count_nothing(self):
        refused = free_port()
        cases = [
            ("no-such-host.invalid", 80, "Error >>> net.ResolveTcpAddr err:"),
            ("127.0.0.1", refused, f"Error >>> net.DialTCP 127.0.0.1:{refused} err:"),
            ("bad%host.invalid", 80, "Error >>> net.ResolveTcpAddr err:"),
        ]
        for host, port, message in cases:
            with self.subTest(host=host):
                mark = self.node.stderr.mark()
                s, rep = login("solo", "pw")
                self.assertEqual(rep, b"\x01\x00")
                s.sendall(connect_request(host, port))
                self.assertEqual(recv_exact(s, 10, 30), socks_reply(0x03))
                self.assertTrue(closed_by_peer(s))
                s.close()
                self.assertTrue(self.node.stderr.wait_for(lambda l: message in l, 5, start=mark))
        # maxconn 1: a relay left counted by a failure would make the cached login refuse now.
        s, reply = open_relay("solo", "pw", "127.0.0.1", self.echo.port)
        self.assertEqual(reply, SUCCESS)
        s.close()
        if os.path.exists(self.log_path()):
            with open(self.log_path()) as f:
                self.assertNotIn("user:solo,", "".join(l for l in f if f"{self.echo.port}" not in l))

    def test_a_name_with_a_line_break_leaves_one_log_line(self):
        # The name is the client's: written as it is, it would forge a line of its own in the journal.
        forged = "2024/01/01 00:00:00 Fatal >>> forged by a client"
        name = "bad.invalid\n" + forged
        mark = self.node.stderr.mark()
        s, rep = login("alice", "secret")
        self.assertEqual(rep, b"\x01\x00")
        s.sendall(connect_request(name, 80))
        self.assertEqual(recv_exact(s, 2, 30), b"\x05\x03")
        s.close()
        line = self.node.stderr.wait_for(lambda l: "forged by a client" in l, 10, start=mark)
        self.assertIsNotNone(line)
        self.assertIn("Error >>> net.ResolveTcpAddr err:", line)
        self.assertIn("bad.invalid\\x0a2024/01/01", line)
        time.sleep(0.2)
        new = self.node.stderr.all()[mark:]
        self.assertEqual([l for l in new if "forged" in l], [line])
        self.assertTrue(all(harness.DATE_PREFIX.match(l) for l in new), new)

    def test_a_client_that_half_closes_still_reads_the_whole_answer(self):
        # The echo server answers everything it got, then finishes once it has read the end of stream.
        s, _ = open_relay("alice", "secret", "127.0.0.1", self.echo.port)
        question = os.urandom(200_000)
        s.sendall(question)
        s.shutdown(socket.SHUT_WR)
        self.assertEqual(recv_exact(s, len(question) + 1), question)  # then end of stream
        s.close()

    def test_live_count_returns_exactly_after_random_teardown(self):
        # "many" allows 200 live relays: all 200 open, the 201st login is refused, and after a random
        # teardown from both sides exactly 200 open again, which only holds if every count was undone.
        for round_ in range(2):
            relays = []
            for _ in range(200):
                s, reply = open_relay("many", "pw", "127.0.0.1", self.echo.port)
                self.assertEqual(reply, SUCCESS, f"round {round_}, relay {len(relays)}")
                relays.append(s)
            # A relay is counted just after its success reply has gone out, so under load the last
            # count may trail the reply the client read: the 201st login is refused once it has landed.
            def refused():
                s, rep = login("many", "pw")
                s.close()
                return rep == b"\x01\xff"

            self.assertTrue(harness.wait_until(refused, 5), f"round {round_}: the 201st login was let in")
            # Relays were opened one after another, so the echo server's last 200 connections are their
            # target sides in the same order. Each relay is ended by one side chosen at random.
            targets = self.echo.conns[-200:]
            order = list(range(200))
            random.shuffle(order)
            for n, i in enumerate(order):
                manner = random.choice(["target", "reset", "half", "close"])
                if manner == "target":
                    targets[i].shutdown(socket.SHUT_RDWR)
                elif manner == "reset":
                    relays[i].setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                    relays[i].close()
                elif manner == "half":
                    relays[i].shutdown(socket.SHUT_WR)
                else:
                    relays[i].close()
            for s in relays:
                self.assertTrue(s.fileno() == -1 or closed_by_peer(s))
                s.close()
            time.sleep(0.5)


if __name__ == "__main__":
    unittest.main()
