"""The destination policy, end to end, over SOCKS5 CONNECT, SOCKS5 UDP, HTTP tunnels and plain HTTP.

CTest runs this module in a network namespace of its own with only its loopback up. The module puts the
private, link-local and other addresses it aims at on that loopback, and one catch-all TCP listener and
one UDP socket on every address of the namespace at one port, so a destination let through shows as a
connection or a datagram the test saw, never as a packet leaving the machine."""
import os
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest

import harness
from harness import auth_message, closed_by_peer, recv_exact, socks_reply
from http_support import Client, basic

HTTP_PORT = 10248
NOT_ALLOWED = socks_reply(0x02)
TUNNEL_FORBIDDEN = b"HTTP/1.1 403 Forbidden\r\n\r\n"
HOSTS_NAME = "policy-target.test"
# On the namespace's loopback beside 127.0.0.1 and ::1 (fd00::2 comes from CTest's command line).
EXTRA_ADDRESSES = ["10.0.0.1/32", "192.168.1.1/32", "169.254.169.254/32", "198.51.100.7/32", "fd00::1/128"]
ADDED_LATER = "203.0.113.9"  # a public address the node's host gains while the node runs
PACKAGED_SETTINGS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "packaging",
                                 "relaynode.default")


def own_namespace_only():
    """Adding addresses is only safe on a network of our own: nothing but a loopback in sight."""
    interfaces = sorted(name for _, name in socket.if_nameindex())  # of this namespace, unlike /sys
    if interfaces != ["lo"]:
        raise RuntimeError("test_destination_policy must run in a network namespace of its own with only "
                           f"its loopback (CTest does so); interfaces here: {interfaces}")


def setUpModule():
    own_namespace_only()
    for cidr in EXTRA_ADDRESSES:
        subprocess.run(["ip", "addr", "replace", cidr, "dev", "lo"] + (["nodad"] if ":" in cidr else []),
                       check=True)


def packaged_policy():
    """The policy the Debian package's settings file turns on, read as systemd's EnvironmentFile would."""
    out = subprocess.run(["sh", "-c", '. "$0" && printf %s "$RELAYNODE_DESTINATION_POLICY"', PACKAGED_SETTINGS],
                         capture_output=True, check=True)
    return out.stdout.decode()


class CatchAll:
    """A dual-stack TCP listener and UDP socket at one port on every address of the namespace, which
    record every connection and datagram with the local address it came in on."""

    def __init__(self):
        self.tcp = socket.socket(socket.AF_INET6)
        self.tcp.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        self.tcp.bind(("::", 0))
        self.port = self.tcp.getsockname()[1]
        self.tcp.listen(64)
        self.udp = socket.socket(socket.AF_INET6, socket.SOCK_DGRAM)
        self.udp.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        self.udp.bind(("::", self.port))
        self.seen = []  # ("tcp" or "udp", local address)
        self._lock = threading.Lock()
        threading.Thread(target=self._accept, daemon=True).start()
        threading.Thread(target=self._receive, daemon=True).start()

    def _note(self, kind, local):
        with self._lock:
            self.seen.append((kind, local.removeprefix("::ffff:")))

    def _accept(self):
        while True:
            try:
                c, _ = self.tcp.accept()
            except OSError:
                return
            self._note("tcp", c.getsockname()[0])
            c.close()

    def _receive(self):
        while True:
            try:
                self.udp.recvfrom(65536)
            except OSError:
                return
            # Which local address a datagram reached is not told without IP_PKTINFO; the count tells.
            self._note("udp", "?")

    def count(self):
        with self._lock:
            return len(self.seen)

    def close(self):
        self.tcp.close()
        self.udp.close()


class Target:
    def __init__(self, label, host, port=None, family=4, socks_family=None):
        self.label, self.host, self.port = label, host, port
        self.family, self.socks_family = family, socks_family or family

    def via(self, service="http"):
        """The node address a client uses, chosen so that without the policy the target would be reached:
        IPv6 targets from an IPv6 client, whose HTTP dials the node leaves unbound."""
        family = self.socks_family if service == "socks" else self.family
        return "::1" if family == 6 else "127.0.0.1"

    def authority(self, port):
        return f"[{self.host}]:{port}" if ":" in self.host else f"{self.host}:{port}"


def targets(catch_port):
    return [
        Target("loopback", "127.0.0.1"),
        Target("loopback beyond .1", "127.0.0.2"),
        Target("IPv6 loopback", "::1", family=6),
        # A SOCKS5 dial from an IPv4 node address goes out unbound to an IPv6 target.
        Target("IPv4-mapped loopback", "::ffff:127.0.0.1", family=6, socks_family=4),
        Target("cloud metadata", "169.254.169.254"),
        Target("RFC 1918 /8", "10.0.0.1"),
        Target("RFC 1918 /16", "192.168.1.1"),
        Target("unique local", "fd00::1", family=6),
        Target("unspecified", "0.0.0.0"),
        Target("unspecified IPv6", "::", family=6),
        Target("the node's own SOCKS5 listener", "0.0.0.0", port=harness.SOCKS_PORT),
        Target("an address of the host", "198.51.100.7"),
        Target("a name in /etc/hosts", HOSTS_NAME),
    ]


def resolved(target):
    """The address the node dials for a target, as its refusal names it."""
    plain = {"::ffff:127.0.0.1": "127.0.0.1", HOSTS_NAME: "127.0.0.1"}.get(target.host, target.host)
    return f"[{plain}]" if ":" in plain else plain


# --- one attempt per service; each returns what the client saw ---------------------------------------

def socks_login(user, via):
    s = socket.create_connection((via, harness.SOCKS_PORT), timeout=5)
    s.sendall(b"\x05\x01\x02")
    assert recv_exact(s, 2) == b"\x05\x02"
    s.sendall(auth_message(user, "pw"))
    assert recv_exact(s, 2) == b"\x01\x00", user
    return s


def address_field(host, port):
    try:
        return b"\x01" + socket.inet_aton(host) + struct.pack(">H", port)
    except OSError:
        return b"\x03" + bytes([len(host)]) + host.encode() + struct.pack(">H", port)


def socks_connect(user, target, port):
    """The reply and whether the node closed the connection after it."""
    with socks_login(user, target.via("socks")) as s:
        s.sendall(b"\x05\x01\x00" + address_field(target.host, port))
        reply = recv_exact(s, 10)
        return reply, reply == NOT_ALLOWED and closed_by_peer(s)


def udp_datagram(user, target, port):
    """Sends one datagram through an association on the target's family; returns its control connection,
    which keeps the association alive until the caller closes it."""
    control = socks_login(user, target.via())
    control.sendall(b"\x05\x03\x00\x01" + b"\x00" * 6)
    head = recv_exact(control, 4)
    size = 16 if head[3] == 4 else 4
    rest = recv_exact(control, size + 2)
    family = socket.AF_INET6 if size == 16 else socket.AF_INET
    relay = (socket.inet_ntop(family, rest[:size]), struct.unpack(">H", rest[size:])[0])
    with socket.socket(family, socket.SOCK_DGRAM) as client:
        client.bind((target.via(), 0))
        client.sendto(b"\x00\x00\x00" + address_field(target.host, port) + b"payload", relay)
    return control


def tunnel(user, target, port):
    c = Client(host=target.via(), port=HTTP_PORT)
    try:
        authority = target.authority(port)
        c.request("CONNECT", authority, [("Host", authority), ("Proxy-Authorization", basic(user, "pw"))])
        answer = b""
        c.sock.settimeout(5)
        while chunk := c.sock.recv(4096):
            answer += chunk
            if answer.startswith(b"HTTP/1.0 200"):
                break
        return answer
    finally:
        c.close()


def plain_requests(user, target, port):
    """Two requests on one connection; both responses."""
    c = Client(host=target.via(), port=HTTP_PORT)
    try:
        url = f"http://{target.authority(port)}/"
        responses = []
        for _ in range(2):
            c.request("GET", url, [("Host", target.authority(port)), ("Proxy-Authorization", basic(user, "pw"))])
            responses.append(c.read_response())
        return responses
    except EOFError:
        return responses
    finally:
        c.close()


SERVICES = ["socks", "udp", "tunnel", "plain"]


class PolicyNode(unittest.TestCase):
    """A node on dual-stack SOCKS5 and HTTP listeners, with a hosts file of its own naming HOSTS_NAME,
    an account per service and target, and the policy of the class."""

    policy = None
    extra_env = {}

    @classmethod
    def setUpClass(cls):
        cls.catch = CatchAll()
        cls.targets = targets(cls.catch.port)
        users = [cls.user(service, i) for service in SERVICES + ["repeat", "allowed"] for i in range(len(cls.targets))]
        cls.auth = harness.AuthService([f"{u} pw 100 - -" for u in users])
        cls.hosts = tempfile.NamedTemporaryFile("w", prefix="relaynode-hosts-", delete=False)
        cls.hosts.write(f"127.0.0.1 localhost\n::1 localhost\n127.0.0.1 {HOSTS_NAME}\n")
        cls.hosts.close()
        env = dict(os.environ, **cls.extra_env)
        if cls.policy is not None:
            env["RELAYNODE_DESTINATION_POLICY"] = cls.policy
        try:
            cls.node = harness.Node(
                ["-auth", cls.auth.url, "-authkey", harness.KEY, "-listen", "[::]:10249", "-httpListen", "[::]:10248"],
                env=env, setup=f"mount --bind {cls.hosts.name} /etc/hosts")
        except Exception:
            cls.auth.stop()
            raise

    @classmethod
    def tearDownClass(cls):
        cls.node.stop()
        cls.auth.stop()
        cls.catch.close()
        os.unlink(cls.hosts.name)

    @staticmethod
    def user(service, i):
        return f"{service}{i}"

    def attempt(self, service, i, target):
        """One attempt; True when the client got the service's refusal."""
        user = self.user(service, i)
        port = target.port or self.catch.port
        if service == "socks":
            reply, closed = socks_connect(user, target, port)
            return reply == NOT_ALLOWED and closed
        if service == "udp":
            control = udp_datagram(user, target, port)
            refused = self.node.stderr.wait_for(lambda l: self.denial(user, target, port) in l, 5) is not None
            control.close()
            return refused
        if service == "tunnel":
            return tunnel(user, target, port) == TUNNEL_FORBIDDEN
        responses = plain_requests(user, target, port)
        return len(responses) == 2 and all(
            r.status == 403 and r.body == b"destination not allowed\n" for r in responses)

    @staticmethod
    def denial(user, target, port):
        return f"WARN >>> destination not allowed: user:{user},to:{resolved(target)}:{port}\n"


class PackagedPolicy(PolicyNode):
    """The policy the package ships, with the once-a-minute report shortened to 3 s."""

    policy = packaged_policy()
    extra_env = {"RELAYNODE_TEST_DENIAL_LOG_SECONDS": "3"}

    def test_every_target_is_refused_by_every_service_and_reaches_nobody(self):
        for service in SERVICES:
            for i, target in enumerate(self.targets):
                with self.subTest(service=service, target=target.label):
                    self.assertTrue(self.attempt(service, i, target))
                    if service != "udp":
                        self.assertIsNotNone(self.node.stderr.wait_for(
                            lambda l: self.denial(self.user(service, i), target, target.port or self.catch.port)
                            in l, 5))
        time.sleep(0.5)  # a datagram let through would have arrived by now
        self.assertEqual(self.catch.seen, [])

    def test_an_address_the_host_gains_later_is_its_own_too(self):
        subprocess.run(["ip", "addr", "add", ADDED_LATER + "/32", "dev", "lo"], check=True)
        self.addCleanup(subprocess.run, ["ip", "addr", "del", ADDED_LATER + "/32", "dev", "lo"])
        target = Target("an address added while the node runs", ADDED_LATER)
        # The kernel tells the node at once; give its worker a moment to read the list again.
        time.sleep(0.5)
        seen = self.catch.count()
        reply, closed = socks_connect(self.user("socks", 0), target, self.catch.port)
        self.assertEqual(reply, NOT_ALLOWED)
        self.assertEqual(self.catch.count(), seen)

    def test_a_refusal_is_logged_once_per_account_and_address_per_window(self):
        user = self.user("repeat", 0)
        ten = Target("", "10.0.0.1")
        mark = self.node.stderr.mark()

        def lines(address):
            return [l for l in self.node.stderr.all()[mark:] if f"user:{user},to:{address}:" in l]

        for port in (self.catch.port, self.catch.port, 1):
            socks_connect(user, ten, port)
        self.assertTrue(tunnel(user, ten, self.catch.port) == TUNNEL_FORBIDDEN)
        self.assertEqual(socks_connect(user, Target("", "192.168.1.1"), self.catch.port)[0], NOT_ALLOWED)
        self.assertTrue(harness.wait_until(lambda: len(lines("192.168.1.1")) == 1, 5))
        self.assertEqual(len(lines("10.0.0.1")), 1, lines("10.0.0.1"))
        time.sleep(3.2)  # the shortened minute has passed
        socks_connect(user, ten, self.catch.port)
        self.assertTrue(harness.wait_until(lambda: len(lines("10.0.0.1")) == 2, 5))
        self.assertEqual(len(lines("192.168.1.1")), 1)


class AllowException(PolicyNode):
    policy = "deny loopback link-local private self allow 10.0.0.1 fd00::/64"

    def test_allowed_addresses_are_reached_and_their_neighbours_are_not(self):
        cases = [(Target("allowed", "10.0.0.1"), True), (Target("allowed block", "fd00::1", family=6), True),
                 (Target("still denied", "192.168.1.1"), False), (Target("loopback", "127.0.0.1"), False)]
        for i, (target, reached) in enumerate(cases):
            for service in ("socks", "tunnel"):
                with self.subTest(target=target.host, service=service):
                    seen = self.catch.count()
                    user = self.user("allowed", i)
                    if service == "socks":
                        reply, _ = socks_connect(user, target, self.catch.port)
                        self.assertEqual(reply, socks_reply(0x00) if reached else NOT_ALLOWED)
                    else:
                        answer = tunnel(user, target, self.catch.port)
                        self.assertEqual(answer, b"HTTP/1.0 200 OK\r\n\r\n" if reached else TUNNEL_FORBIDDEN)
                    expected = [("tcp", target.host)] if reached else []
                    self.assertTrue(harness.wait_until(lambda: self.catch.seen[seen:] == expected, 3),
                                    self.catch.seen[seen:])


class NoPolicy(PolicyNode):
    """Without the setting every target of the table is reached: the listeners catch what a missing
    check would let through."""

    def test_every_target_is_reached(self):
        for service in SERVICES:
            for i, target in enumerate(self.targets):
                if target.port is not None:
                    continue  # the node's own listener, which the catch-all does not see
                if service == "udp" and target.host in ("::ffff:127.0.0.1", "0.0.0.0", "::"):
                    continue  # no UDP socket of an association can send there
                with self.subTest(service=service, target=target.label):
                    seen = self.catch.count()
                    user = self.user(service, i)
                    if service == "socks":
                        self.assertEqual(socks_connect(user, target, self.catch.port)[0], socks_reply(0x00))
                    elif service == "udp":
                        # The association lives while its control connection does: a name takes a lookup.
                        self.addCleanup(udp_datagram(user, target, self.catch.port).close)
                    elif service == "tunnel":
                        self.assertEqual(tunnel(user, target, self.catch.port), b"HTTP/1.0 200 OK\r\n\r\n")
                    else:
                        plain_requests(user, target, self.catch.port)
                    self.assertTrue(harness.wait_until(lambda: self.catch.count() > seen, 3))


class MalformedPolicy(unittest.TestCase):
    def test_a_malformed_value_stops_the_node_at_start_with_one_line(self):
        cases = [
            ("deny 10.0.0.0/33", '"10.0.0.0/33" is not an address, an address/prefix network or one of '
                                 "loopback, link-local, private, self"),
            ("deny 10.0.0.1/8", '"10.0.0.1/8" has bits set past its prefix length'),
            ("loopback", '"loopback" comes before "deny" or "allow"'),
            ("allow 10.0.0.1", '"allow" makes exceptions to "deny", and nothing is denied'),
        ]
        for value, reason in cases:
            with self.subTest(value=value):
                node = harness.Node(["-auth", harness.AUTH_URL, "-authkey", harness.KEY], wait=False,
                                    env=dict(os.environ, RELAYNODE_DESTINATION_POLICY=value))
                try:
                    self.assertEqual(node.wait_exit(10), 2)
                    node.stderr.finish()
                    self.assertEqual(node.stderr.all(), [f"invalid RELAYNODE_DESTINATION_POLICY: {reason}\n"])
                    self.assertFalse(any("server run" in l for l in node.stdout.all()))
                finally:
                    node.stop()


if __name__ == "__main__":
    unittest.main()
