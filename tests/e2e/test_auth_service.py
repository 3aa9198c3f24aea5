"""The reference authorization service, run as a real process on a loopback port it picks itself."""
import concurrent.futures
import http.client
import json
import os
import re
import resource
import select
import socket
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.parse
import urllib.request

from authclient import xxtea_decrypt

BIN = os.environ.get("RELAYNODE_AUTH_BIN", "relaynode-auth")
KEY = "k3yTest!"


def plaintext(body):
    text = body.decode()
    assert text == text.lower(), "hex text is lowercase"
    return xxtea_decrypt(bytes.fromhex(text), KEY)


ACCOUNTS = """\
# userid password maxconn speedUp speedDown [answer]
alice   s3cret      3   1024  2048

bob     pw          0   -     -
quoted  pw          2   "100" 0.5
odd+id%x  p&w=1+2   7   10    20
denied  pw          1   1     1    deny
bh      pw          1   2     3    badhex
wk      pw          1   2     3    wrongkey
nj      pw          1   2     3    nonjson
arr     pw          1   2     3    array
emp     pw          1   2     3    empty
s5      pw          4   5     6    status500
broken  line
"""


def start_service(accounts, stderr):
    """The service on a port of its own choosing, serving the accounts file; returns (process, port)."""
    proc = subprocess.Popen([BIN, "-listen", "127.0.0.1:0", "-key", KEY, "-accounts", accounts],
                            stdout=subprocess.PIPE, stderr=stderr)
    ready, _, _ = select.select([proc.stdout], [], [], 10)
    line = proc.stdout.readline().decode() if ready else ""
    if "listening on" not in line:
        proc.kill()
        raise RuntimeError("service did not start: %r" % line)
    return proc, int(line.split("listening on ")[1].split("/")[0].rsplit(":", 1)[1])


class AuthServiceTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.TemporaryDirectory()
        cls.accounts = os.path.join(cls.dir.name, "accounts")
        cls.write_accounts(ACCOUNTS)
        cls.stderr = open(os.path.join(cls.dir.name, "stderr"), "w+b")
        cls.proc, cls.port = start_service(cls.accounts, cls.stderr)

    @classmethod
    def tearDownClass(cls):
        cls.proc.kill()
        cls.proc.wait()
        cls.stderr.close()
        cls.dir.cleanup()

    @classmethod
    def write_accounts(cls, text):
        tmp = cls.accounts + ".new"
        with open(tmp, "w") as f:
            f.write(text)
        os.replace(tmp, cls.accounts)

    def request(self, target, method="GET"):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        try:
            conn.request(method, target)
            res = conn.getresponse()
            return res.status, res.read()
        finally:
            conn.close()

    def query(self, userid, password, nodeip="127.0.0.1"):
        q = urllib.parse.urlencode({"userid": userid, "password": password, "nodeip": nodeip},
                                   quote_via=urllib.parse.quote, safe="")
        return self.request("/api/auth?" + q)

    def answer(self, userid, password):
        status, body = self.query(userid, password)
        self.assertEqual(status, 200)
        return json.loads(plaintext(body))

    def stats(self):
        status, body = self.request("/stats")
        self.assertEqual(status, 200)
        return json.loads(body)

    def test_answers_decrypt_under_the_key(self):
        refused = {"errcode": 1, "msg": "invalid userid or password"}
        cases = [
            ("alice", "s3cret", {"errcode": 0, "maxconn": 3, "speedUp": 1024, "speedDown": 2048}),
            ("bob", "pw", {"errcode": 0, "maxconn": 0}),
            ("quoted", "pw", {"errcode": 0, "maxconn": 2, "speedUp": "100", "speedDown": 0.5}),
            ("odd+id%x", "p&w=1+2", {"errcode": 0, "maxconn": 7, "speedUp": 10, "speedDown": 20}),
            ("alice", "S3cret", refused),
            ("alice", "", refused),
            ("nobody", "s3cret", refused),
            ("broken", "line", refused),
            ("", "", refused),
            ("denied", "pw", {"errcode": 1, "msg": "account disabled"}),
            ("bh", "wrong", refused),
        ]
        for userid, password, expected in cases:
            with self.subTest(userid=userid, password=password):
                self.assertEqual(self.answer(userid, password), expected)

    def test_a_plus_sign_is_not_a_blank(self):
        status, body = self.request("/api/auth?userid=odd+id%25x&password=p%26w%3D1+2&nodeip=1.2.3.4")
        self.assertEqual(json.loads(plaintext(body))["errcode"], 0)
        status, body = self.request("/api/auth?userid=odd%20id%25x&password=p%26w%3D1%202")
        self.assertEqual(json.loads(plaintext(body))["errcode"], 1)

    def test_a_line_naming_an_answer_mode_the_service_lacks_is_refused_by_its_number(self):
        # Accounts once written for test-only answers must never turn into granted ones.
        refused = {"errcode": 1, "msg": "invalid userid or password"}
        lines = ACCOUNTS.splitlines()
        cases = [(userid, mode, lines.index(next(l for l in lines if l.split()[:1] == [userid])) + 1)
                 for userid, mode in [("bh", "badhex"), ("wk", "wrongkey"), ("nj", "nonjson"), ("arr", "array"),
                                      ("emp", "empty"), ("s5", "status500")]]
        for userid, mode, number in cases:
            with self.subTest(userid=userid):
                self.assertEqual(self.answer(userid, "pw"), refused)
                self.stderr.seek(0)
                self.assertIn(b"line %d: unknown answer mode %s, ignored" % (number, mode.encode()),
                              self.stderr.read())

    def test_reload_on_the_very_next_query(self):
        self.addCleanup(self.write_accounts, ACCOUNTS)
        self.assertEqual(self.answer("alice", "s3cret")["maxconn"], 3)
        # Same size, rewritten in place right after a query: only the content tells.
        with open(self.accounts, "r+") as f:
            text = f.read().replace("alice   s3cret      3", "alice   s3cret      9")
            f.seek(0)
            f.write(text)
        self.assertEqual(self.answer("alice", "s3cret")["maxconn"], 9)

        self.write_accounts("carl pw 1 1 1\n")
        self.assertEqual(self.answer("alice", "s3cret")["errcode"], 1)
        self.assertEqual(self.answer("carl", "pw")["errcode"], 0)

        # Gone or unreadable: the last good accounts stay.
        os.remove(self.accounts)
        self.assertEqual(self.answer("carl", "pw")["errcode"], 0)
        os.mkdir(self.accounts)
        self.assertEqual(self.answer("carl", "pw")["errcode"], 0)
        os.rmdir(self.accounts)
        self.write_accounts("dave pw 2 - -\n")
        self.assertEqual(self.answer("dave", "pw"), {"errcode": 0, "maxconn": 2})

    def test_stats_count_every_query_per_user(self):
        before = self.stats()
        for userid, password in [("alice", "s3cret"), ("alice", "nope"), ("nobody", "x"), ("alice", "s3cret")]:
            self.query(userid, password)
        self.request("/elsewhere")
        after = self.stats()
        self.assertEqual(after["queries"] - before["queries"], 4)
        users_before = before["users"]
        self.assertEqual(after["users"]["alice"] - users_before.get("alice", 0), 3)
        self.assertEqual(after["users"]["nobody"] - users_before.get("nobody", 0), 1)

    def test_routes_and_methods(self):
        self.assertEqual(self.request("/api/auth/x?userid=alice&password=s3cret")[0], 404)
        self.assertEqual(self.request("/?userid=alice&password=s3cret")[0], 404)
        self.assertEqual(self.request("/api/auth?userid=alice&password=s3cret", "POST")[0], 405)
        self.assertEqual(self.request("/stats", "DELETE")[0], 405)

    def raw(self, data, sock=None):
        with sock or socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(data)
            chunks = []
            while chunk := s.recv(65536):
                chunks.append(chunk)
            return b"".join(chunks)

    def test_http10_keep_alive_and_malformed_requests(self):
        reply = self.raw(b"GET /api/auth?userid=alice&password=s3cret HTTP/1.0\r\n\r\n")
        head, _, body = reply.partition(b"\r\n\r\n")
        self.assertTrue(head.startswith(b"HTTP/1.0 200"))
        self.assertEqual(json.loads(plaintext(body))["errcode"], 0)

        # Two queries on one HTTP/1.1 connection.
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        for password, errcode in [("s3cret", 0), ("bad", 1)]:
            conn.request("GET", "/api/auth?userid=alice&password=" + password)
            self.assertEqual(json.loads(plaintext(conn.getresponse().read()))["errcode"], errcode)
        conn.close()

        for junk in [b"\x16\x03\x01\x02\x00\x01\x00\x01\xfc\x03\x03" + b"\0" * 64,
                     b"GET /api/auth?userid=a b HTTP/1.1\r\n\r\n",
                     b"GET /api/auth HTTP/1.1\r\nContent-Length: x\r\n\r\n",
                     b"GET /api/auth?userid=%zz HTTP/1.1\r\nConnection: close\r\n\r\n",
                     b"GET /api/auth HTTP/1.1\r\n" + b"X: " + b"y" * 100000 + b"\r\n\r\n"]:
            with self.subTest(junk=junk[:40]):
                # an oversized head is told so (431), any other bad one gets 400
                self.assertRegex(self.raw(junk), rb"^(HTTP/1\.1 (400|431) |$)")
        self.assertEqual(self.answer("alice", "s3cret")["errcode"], 0)

    def test_a_declared_body_beyond_the_limit_gets_413_before_it_is_sent(self):
        self.assertRegex(self.raw(b"POST /api/auth HTTP/1.1\r\nContent-Length: 10000000\r\n\r\n"), rb"^HTTP/1\.1 413 ")

    def test_concurrent_queries_while_a_client_stalls(self):
        stalled = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        self.addCleanup(stalled.close)
        stalled.sendall(b"GET /api/auth?userid=alice&pass")
        with concurrent.futures.ThreadPoolExecutor(32) as pool:
            results = list(pool.map(lambda i: self.answer("alice", "s3cret")["errcode"], range(200)))
        self.assertEqual(results, [0] * 200)

    def test_log_names_user_and_node_never_the_password(self):
        self.query("alice", "Pa55-never-logged", "10.9.8.7")
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            self.stderr.seek(0)
            log = self.stderr.read()
            if b"10.9.8.7" in log:
                break
            time.sleep(0.05)
        line = next(l for l in log.splitlines() if b"10.9.8.7" in l)
        self.assertIn(b'"alice"', line)
        self.assertIn(b"wrong password", line)
        self.assertNotIn(b"Pa55-never-logged", log)
        self.assertNotIn(b"s3cret", log)


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        return int(re.search(r"^VmRSS:\s+(\d+) kB", f.read(), re.M).group(1))


class AuthServiceBounds(unittest.TestCase):
    """What clients can make the service hold stays bounded: its per-user statistics and its live
    connections."""

    CONNECTION_CAP = 1024  # the service's documented cap

    @classmethod
    def setUpClass(cls):
        # Room for the cap's connections and more, in this process and in the service it starts.
        soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        cls.saved_limit = (soft, hard)
        resource.setrlimit(resource.RLIMIT_NOFILE, (max(soft, min(hard, 4 * cls.CONNECTION_CAP)), hard))
        cls.dir = tempfile.TemporaryDirectory()
        accounts = os.path.join(cls.dir.name, "accounts")
        with open(accounts, "w") as f:
            f.write("alice s3cret 3 - -\n")
        # A log line per query names its user: 100 MB of them here, which nobody reads.
        cls.proc, cls.port = start_service(accounts, subprocess.DEVNULL)

    @classmethod
    def tearDownClass(cls):
        cls.proc.kill()
        cls.proc.wait()
        cls.dir.cleanup()
        resource.setrlimit(resource.RLIMIT_NOFILE, cls.saved_limit)

    def query_bytes(self, userid):
        return f"GET /api/auth?userid={userid}&password=x&nodeip=10.0.0.1 HTTP/1.1\r\nHost: a\r\n\r\n".encode()

    def stats(self):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/stats", timeout=10) as r:
            return json.load(r)

    def test_many_distinct_long_user_ids_leave_memory_where_it_was(self):
        users, connections, id_bytes = 100_000, 8, 1000
        # Every unknown user gets the same answer, byte for byte.
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(self.query_bytes("warm-up"))
            s.shutdown(socket.SHUT_WR)
            answer = b"".join(iter(lambda: s.recv(65536), b""))
        before_rss, before = rss_kib(self.proc.pid), self.stats()["queries"]

        def one_connection(k):
            ids = [f"{i:08d}".ljust(id_bytes, "u") for i in range(k, users, connections)]
            with socket.create_connection(("127.0.0.1", self.port), timeout=180) as s:
                # Pipelined: a thread writes every query while this one reads the answers.
                writer = threading.Thread(target=lambda: s.sendall(b"".join(map(self.query_bytes, ids))))
                writer.start()
                expected, got = len(ids) * len(answer), 0
                while got < expected:
                    chunk = s.recv(1 << 20)
                    if not chunk:
                        break
                    got += len(chunk)
                writer.join()
                return got == expected

        start = time.monotonic()
        with concurrent.futures.ThreadPoolExecutor(connections) as pool:
            self.assertTrue(all(pool.map(one_connection, range(connections))))
        took = time.monotonic() - start
        stats = self.stats()
        grown = rss_kib(self.proc.pid) - before_rss
        print(f"{users} distinct ids of {id_bytes} bytes in {took:.1f} s: RSS {grown:+d} KiB, "
              f"{len(stats['users'])} users kept", flush=True)
        self.assertEqual(stats["queries"] - before, users)
        with open(f"/proc/{self.proc.pid}/maps") as f:
            # AddressSanitizer holds freed memory in quarantine: its resident size says nothing here.
            if "libasan" not in f.read():
                self.assertLess(grown, 4 * 1024)
        # The parallel connections finish in any order; the one asked last is the one that must stay.
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as s:
            s.sendall(self.query_bytes("asked-last"))
            s.shutdown(socket.SHUT_WR)
            b"".join(iter(lambda: s.recv(65536), b""))
        self.assertTrue("asked-last" in self.stats()["users"], "the latest user is kept")

    def test_connections_beyond_the_cap_are_closed_at_once(self):
        held = [socket.create_connection(("127.0.0.1", self.port), timeout=10) for _ in range(self.CONNECTION_CAP)]
        try:
            with socket.create_connection(("127.0.0.1", self.port), timeout=10) as extra:
                extra.settimeout(5)
                try:
                    self.assertEqual(extra.recv(1), b"", "closed without an answer")
                except ConnectionResetError:
                    pass
            # The held ones are served.
            held[0].sendall(self.query_bytes("alice"))
            self.assertRegex(held[0].recv(65536), rb"^HTTP/1\.1 200 ")
            # One goes, and a newcomer takes its place.
            held.pop().close()

            def newcomer_served():
                try:
                    with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
                        s.sendall(self.query_bytes("alice"))
                        return s.recv(65536).startswith(b"HTTP/1.1 200 ")
                except OSError:
                    return False
            # Until the service has seen the departure, a newcomer still finds it full.
            deadline, served = time.monotonic() + 5, False
            while not served and time.monotonic() < deadline:
                served = newcomer_served()
            self.assertTrue(served)
        finally:
            for s in held:
                s.close()


class CommandLineTest(unittest.TestCase):
    def run_service(self, *args):
        return subprocess.run([BIN, *args], capture_output=True, timeout=10)

    def test_refusals(self):
        with tempfile.NamedTemporaryFile("w") as accounts:
            cases = [
                (["-key", "k", "-accounts", accounts.name, "-listen", "0.0.0.0:0"], 2, b"not a loopback"),
                (["-key", "k", "-accounts", accounts.name, "-listen", "[::]:0"], 2, b"not a loopback"),
                (["-accounts", accounts.name], 2, b"-key is required"),
                (["-key", "k"], 2, b"-accounts is required"),
                (["-key", "k", "-accounts", accounts.name, "-path", "api"], 2, b"-path"),
                (["-key", "k", "-accounts", accounts.name, "-path", "/api/usage"], 2, b"usage endpoint"),
                (["-key", "k", "-accounts", accounts.name, "-bogus", "1"], 2, b"unknown option"),
                (["-key", "k", "-accounts", accounts.name + ".missing", "-listen", "127.0.0.1:0"], 1,
                 b"unreadable"),
            ]
            for args, code, message in cases:
                with self.subTest(args=args):
                    result = self.run_service(*args)
                    self.assertEqual(result.returncode, code)
                    self.assertIn(message, result.stderr)
                    self.assertNotIn(b"-key k", result.stderr)


if __name__ == "__main__":
    unittest.main()
