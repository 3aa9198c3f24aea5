"""IPv6 clients. CTest runs this module in a network namespace of its own whose loopback also carries
fd00::2, so that "leaves from the address the client reached" can be told apart over IPv6."""
import os
import socket
import struct
import unittest

import harness
from harness import connect_request, login, recv_exact

OTHER_V6 = "fd00::2"
SUCCESS = b"\x05\x00\x00\x01" + b"\x00" * 6


@unittest.skipUnless(os.path.exists("/proc/net/if_inet6"), "no IPv6 on this host")
class Ipv6Clients(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.auth = harness.AuthService(["alice secret 100 - -"])
        # listen is dual-stack: IPv4 clients keep their plain IPv4 behaviour on it.
        cls.node = harness.Node(["-auth", cls.auth.url, "-authkey", harness.KEY, "-listen", "[::]:10249"])
        cls.echo = harness.EchoServer("::")  # the namespace is the test's own

    @classmethod
    def tearDownClass(cls):
        cls.echo.close()
        cls.node.stop()
        cls.auth.stop()

    def connect(self, via, host, port):
        s, rep = login("alice", "secret", via)
        self.assertEqual(rep, b"\x01\x00")
        s.sendall(connect_request(host, port))  # a name: IPv6 literals go as one
        self.assertEqual(recv_exact(s, 10), SUCCESS)
        return s

    def test_connect_leaves_from_the_ipv6_address_the_client_reached(self):
        for via in ("::1", OTHER_V6):
            with self.subTest(via=via):
                s = self.connect(via, "::1", self.echo.port)
                s.sendall(b"ping")
                self.assertEqual(recv_exact(s, 4), b"ping")
                s.close()
                self.assertEqual(self.echo.peers[-1][0], via)

    def test_the_service_is_told_the_ipv6_node_address(self):
        s, rep = login("alice", "other", OTHER_V6)  # not cached: the service is asked
        s.close()
        self.assertIsNotNone(self.auth.stderr.wait_for(
            lambda l: 'userid="alice" nodeip="fd00::2"' in l, 5))

    def test_the_connection_log_brackets_ipv6_addresses(self):
        s = self.connect("::1", "::1", self.echo.port)
        client_port = s.getsockname()[1]
        s.close()
        record = "user:alice,from:[::1]:%d,out:[::1]:10249,to:::1:%d" % (client_port, self.echo.port)
        self.assertTrue(harness.wait_until(lambda: any(record in l for l in self.log_lines()), 5))

    def log_lines(self):
        lines = []
        for name in self.node.log_files():
            with open(os.path.join(self.node.logdir, name), errors="replace") as f:
                lines += f.read().splitlines()
        return lines

    def test_udp_associate_on_an_ipv6_node_address(self):
        control, rep = login("alice", "secret", "::1")
        self.assertEqual(rep, b"\x01\x00")
        control.sendall(b"\x05\x03\x00\x01" + b"\x00" * 6)
        reply = recv_exact(control, 22)
        self.assertEqual(reply[:4], b"\x05\x00\x00\x04")
        self.assertEqual(socket.inet_ntop(socket.AF_INET6, reply[4:20]), "::1")
        relay = ("::1", struct.unpack(">H", reply[20:22])[0])

        echo = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        echo.bind((OTHER_V6, 0))
        client = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        client.bind(("::1", 0))
        client.settimeout(5)
        echo.settimeout(5)
        header = b"\x00\x00\x00\x04" + socket.inet_pton(socket.AF_INET6, OTHER_V6) + \
            struct.pack(">H", echo.getsockname()[1])
        client.sendto(header + b"question", relay)
        data, peer = echo.recvfrom(65536)
        self.assertEqual((data, peer[0]), (b"question", "::1"))
        echo.sendto(b"answer", peer)
        self.assertEqual(client.recvfrom(65536)[0], header + b"answer")
        for s in (echo, client, control):
            s.close()

    def test_ipv4_clients_of_the_dual_stack_listener_stay_ipv4(self):
        s, rep = login("alice", "v4", "127.0.0.1")
        s.close()
        self.assertIsNotNone(self.auth.stderr.wait_for(
            lambda l: 'userid="alice" nodeip="127.0.0.1"' in l, 5))


if __name__ == "__main__":
    unittest.main()
