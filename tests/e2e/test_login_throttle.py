"""The login throttle (RELAYNODE_LOGIN_THROTTLE): a client guessing passwords at full speed over SOCKS5, the
HTTP proxy and the console gets its answers one by one and the service is asked only so often, while
other addresses and logins the cache knows go on at once; and what a malformed setting does."""
import os
import re
import shlex
import socket
import threading
import time
import unittest

import console_client
import harness
from harness import recv_exact, auth_message
from http_support import HTTP_PORT, basic

# Short enough for a test, long enough that a held refusal is told apart from an answer at once.
LIMIT, DELAY, MAX_DELAY = 3, 1.0, 4.0
THROTTLE = f"limit={LIMIT},window=60s,delay={int(DELAY * 1000)}ms,maxdelay={int(MAX_DELAY)}s"
ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..")


def held_answers_by(seconds):
    """How many held refusals can have come within seconds of a guesser's first attempt: the k-th comes
    no earlier than the sum of the first k delays, each twice the one before, up to the longest."""
    count, at, delay = 0, 0.0, DELAY
    while True:
        at += delay
        if at > seconds:
            return count
        count += 1
        delay = min(delay * 2, MAX_DELAY)


def dial_from(source, port, timeout=10):
    s = socket.create_connection(("127.0.0.1", port), timeout=timeout, source_address=(source, 0))
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def socks_login(source, user, password):
    """The sub-negotiation's reply from source, or b"" when the node closed without one."""
    with dial_from(source, harness.SOCKS_PORT) as s:
        s.sendall(b"\x05\x01\x02")
        if recv_exact(s, 2) != b"\x05\x02":
            raise AssertionError("method selection refused")
        s.sendall(auth_message(user, password))
        return recv_exact(s, 2)


def status_line(s):
    """The first line the node answers on s, or "" when it closed without one."""
    data = b""
    while b"\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            return ""
        data += chunk
    return data.split(b"\r\n", 1)[0].decode()


def http_attempt(source, user, password, method):
    """One proxy request from source ("GET" plain, or "CONNECT" a tunnel); the status line or ""."""
    target = "127.0.0.1:9"
    line = f"GET http://{target}/ HTTP/1.1" if method == "GET" else f"CONNECT {target} HTTP/1.1"
    with dial_from(source, HTTP_PORT) as s:
        s.sendall(f"{line}\r\nHost: {target}\r\nProxy-Authorization: {basic(user, password)}\r\n"
                  f"Connection: close\r\n\r\n".encode())
        return status_line(s)


def console_attempt(source, password):
    """One login post to the console from source: its body, or None when it closed without an answer."""
    body = "password=" + password
    with dial_from(source, console_client.PORT) as s:
        s.sendall(f"POST /login HTTP/1.1\r\nHost: node\r\nContent-Type: application/x-www-form-urlencoded\r\n"
                  f"Content-Length: {len(body)}\r\nConnection: close\r\n\r\n{body}".encode())
        data = b""
        while True:
            chunk = s.recv(4096)
            if not chunk:
                break
            data += chunk
    if not data:
        return None
    return data.split(b"\r\n\r\n", 1)[1].decode()


def guess(attempt, threads=8, seconds=5.0, per_thread=5000):
    """Runs attempt() on parallel connections as fast as they go, for seconds at most; each call returns
    True for an answer (a refusal) or False for a connection closed unanswered. Returns the times of the
    answers after the first attempt and the number left unanswered."""
    answers, unanswered, errors = [], [0], []
    lock = threading.Lock()
    start = time.monotonic()
    end = start + seconds

    def run():
        for _ in range(per_thread):
            if time.monotonic() >= end:
                return
            try:
                answered = attempt()
            except Exception as e:  # an answer of another kind fails the test below
                errors.append(e)
                return
            with lock:
                if answered:
                    answers.append(time.monotonic() - start)
                else:
                    unanswered[0] += 1

    workers = [threading.Thread(target=run) for _ in range(threads)]
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    if errors:
        raise errors[0]
    return sorted(answers), unanswered[0]


class Throttled(harness.NodeCase):
    """One node with the throttle on; every test guesses from addresses of its own, since the count is
    per address and outlives a test."""
    accounts = ["victim right 100 - -", "bystander pw 100 - -"]
    node_args = ["-webpass", console_client.WEBPASS]
    node_env = {**os.environ, "RELAYNODE_LOGIN_THROTTLE": THROTTLE}

    def assert_slowed(self, answers, unanswered, asked_before, user="victim"):
        last = answers[-1] if answers else 0.0
        # Each answer is counted by the time it arrived, so the bound is the schedule's up to the last one.
        self.assertLessEqual(len(answers), LIMIT + held_answers_by(last),
                             f"answers at {[round(a, 2) for a in answers]}, {unanswered} unanswered")
        self.assertGreater(len(answers), LIMIT, "held refusals still come, one by one")
        self.assertGreater(unanswered, 0, "parallel attempts beyond the schedule get no answer")
        if user is not None:
            self.assertLessEqual(self.auth.queries(user) - asked_before, LIMIT)

    def test_socks5_guesser_is_slowed(self):
        asked = self.auth.queries("victim")
        counter = iter(range(10**6))

        def attempt():
            reply = socks_login("127.0.0.2", "victim", f"guess{next(counter)}")
            if reply not in (b"\x01\xff", b""):
                raise AssertionError(f"reply {reply!r}")
            return reply == b"\x01\xff"

        self.assert_slowed(*guess(attempt), asked)

    def test_http_guesser_is_slowed_over_requests_and_tunnels(self):
        asked = self.auth.queries("victim")
        counter = iter(range(10**6))

        def attempt():
            n = next(counter)
            line = http_attempt("127.0.0.4", "victim", f"guess{n}", "GET" if n % 2 else "CONNECT")
            if line not in ("HTTP/1.1 407 Proxy Authentication Required", ""):
                raise AssertionError(f"status line {line!r}")
            return line != ""

        self.assert_slowed(*guess(attempt), asked)

    def test_console_guesser_is_slowed(self):
        def attempt():
            body = console_attempt("127.0.0.5", "guess")
            if body not in ("password error", None):
                raise AssertionError(f"body {body!r}")
            return body is not None

        self.assert_slowed(*guess(attempt), 0, user=None)

    def test_other_addresses_and_cached_logins_are_not_held(self):
        guesser, other = "127.0.0.6", "127.0.0.7"
        # The right password from the guessing address, before any guess: it is now in the cache.
        self.assertEqual(socks_login(guesser, "victim", "right"), b"\x01\x00")
        asked = self.auth.queries("victim")
        for n in range(LIMIT):
            self.assertEqual(socks_login(guesser, "victim", f"guess{n}"), b"\x01\xff")
        self.assertEqual(self.auth.queries("victim"), asked + LIMIT)
        # Held from here on: the first held refusal takes DELAY, the next 2 * DELAY.
        self.assertEqual(socks_login(guesser, "victim", "guess"), b"\x01\xff")
        self.assertEqual(self.auth.queries("victim"), asked + LIMIT, "a held refusal asks nobody")

        held = []
        pending = threading.Thread(target=lambda: held.append(socks_login(guesser, "victim", "guess")))
        pending.start()
        time.sleep(0.2)  # it is waiting now
        # Each of these is answered while the guesser's attempt, started before, still waits.
        self.assertEqual(socks_login(guesser, "victim", "right"), b"\x01\x00", "the cached login")
        self.assertEqual(http_attempt(guesser, "victim", "right", "GET"), "HTTP/1.1 500 Internal Server Error",
                         "the cached login over HTTP, sent on to a target that is not there")
        self.assertEqual(socks_login(other, "victim", "guess"), b"\x01\xff")
        self.assertEqual(self.auth.queries("victim"), asked + LIMIT + 1, "the other address was asked about")
        # Held refusals are refusals whatever the password: a yes shows the login was not held.
        self.assertEqual(socks_login(other, "bystander", "pw"), b"\x01\x00")
        self.assertEqual(held, [], "the guesser's attempt was still waiting")
        pending.join()
        self.assertEqual(held, [b"\x01\xff"])


class Setting(unittest.TestCase):
    """The setting itself: the package's value turns the throttle on, empty leaves it off, and a
    malformed value stops the node at start."""

    def start(self, value, wait=True):
        self.auth = harness.AuthService(["victim right 100 - -"])
        self.addCleanup(self.auth.stop)
        node = harness.Node(wait=wait, env={**os.environ, "RELAYNODE_LOGIN_THROTTLE": value})
        self.addCleanup(node.stop)
        return node

    def refused_at_start(self, value):
        node = harness.Node(wait=False, env={**os.environ, "RELAYNODE_LOGIN_THROTTLE": value})
        try:
            status = node.wait_exit()
            node.stderr.finish()
            return status, node.stderr.all()
        finally:
            node.stop()

    def test_the_package_setting_turns_it_on(self):
        with open(os.path.join(ROOT, "packaging", "relaynode.default")) as f:
            found = re.search(r"^RELAYNODE_LOGIN_THROTTLE=(.*)$", f.read(), re.M)
        self.assertIsNotNone(found, "the package sets the throttle")
        value = shlex.split(found.group(1))[0]
        limit = int(re.search(r"limit=(\d+)", value).group(1))
        self.start(value)
        for n in range(limit):
            self.assertEqual(harness.login("victim", f"guess{n}")[1], b"\x01\xff")
        self.assertEqual(self.auth.queries("victim"), limit)
        self.assertEqual(harness.login("victim", "right")[1], b"\x01\xff", "held, so refused without asking")
        self.assertEqual(self.auth.queries("victim"), limit)

    def test_empty_is_off(self):
        self.start("")
        for n in range(10):
            self.assertEqual(harness.login("victim", f"guess{n}")[1], b"\x01\xff")
        self.assertEqual(harness.login("victim", "right")[1], b"\x01\x00")
        self.assertEqual(self.auth.queries("victim"), 11)

    def test_a_malformed_value_stops_the_node_with_one_line(self):
        cases = {
            "on": "\"on\" is not key=value",
            "limit=5": "limit, window, delay and maxdelay are all needed",
            "limit=0,window=1m,delay=1s,maxdelay=2s": "limit must be a whole number from 1 to 100000",
            "limit=5,window=1m,delay=1,maxdelay=2s":
                "delay must be a duration from 1ms to 24h such as 500ms, 2s, 15m or 1h",
            "limit=5,window=1m,delay=3s,maxdelay=2s": "maxdelay is shorter than delay",
        }
        for value, reason in cases.items():
            with self.subTest(value=value):
                self.assertEqual(self.refused_at_start(value),
                                 (2, [f"invalid value \"{value}\" for RELAYNODE_LOGIN_THROTTLE: {reason}\n"]))


if __name__ == "__main__":
    unittest.main()
