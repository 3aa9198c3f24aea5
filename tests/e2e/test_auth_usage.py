"""relaynode-auth's usage side: nodes' usage reports stored once per (node, boot, seq) and added up per
account per hour, in an SQLite file and in one PostgreSQL database shared by two instances; quotas that
refuse a login once used up; the usage command and the JSON listing agreeing with what was posted."""
import hashlib
import os
import shutil
import socket
import sqlite3
import subprocess
import tempfile
import threading
import unittest

from harness import wait_until
from test_auth_database import KEY, accounts, start_postgres, start_service
from usage_client import declared_only, get_usage, new_boot, post_body, post_report, sealed

MB = 1000 * 1000
QUOTA_REFUSED = {"errcode": 1, "msg": "traffic quota used up"}
# The accounts table as databases made before usage and quotas hold it.
EARLIER_SCHEMA = ("CREATE TABLE relaynode_accounts (userid {blob} PRIMARY KEY, credential TEXT NOT NULL, "
                  "maxconn TEXT, speed_up TEXT, speed_down TEXT, answer TEXT NOT NULL)")


def credential(password, iterations=1000):
    salt = os.urandom(16)
    digest = hashlib.pbkdf2_hmac("sha256", password.encode(), salt, iterations)
    return f"pbkdf2-sha256${iterations}${salt.hex()}${digest.hex()}"


def table(text):
    """The usage command's lines as {user: (up, down)}, the header checked."""
    lines = text.splitlines()
    assert lines[0] == "# userid up down", lines
    return {user: (int(up), int(down)) for user, up, down in (line.split() for line in lines[1:])}


def listed(answer):
    return {e["user"]: (e["up"], e["down"]) for e in answer["usage"]}


class UsageCase(unittest.TestCase):
    """Shared steps; db is an SQLite path or a PostgreSQL URL."""

    def command(self, *args, status=0, password=None):
        result = accounts(self.db, *args, password=password)
        self.assertEqual(result.returncode, status, result.stderr)
        return result.stdout.decode()

    def service(self):
        s = start_service(self.db)
        self.addCleanup(s.stop)
        return s

    def assert_usage_everywhere(self, services, expected, **period):
        """The usage command and each instance's JSON listing show expected, {user: (up, down)}."""
        args = [a for k, v in period.items() for a in ("-" + k, v)]
        self.assertEqual(table(self.command("usage", *args)), expected)
        for s in services:
            status, answer = get_usage(s.port, KEY, **period)
            self.assertEqual(status, 200, answer)
            self.assertEqual(listed(answer), expected)


class SqliteUsageTest(UsageCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="relaynode-auth-usage-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.db = os.path.join(self.dir, "accounts.db")

    def test_reports_count_once_and_a_used_up_quota_refuses_the_login(self):
        for user in ("alice", "bob"):
            self.command("add", user, "3", "-", "-", password="pw-" + user)
        self.assertEqual(self.command("quota", "alice", str(10 * MB), "month"), "quota of alice set\n")
        service = self.service()
        boot = new_boot()

        first = [("alice", 4 * MB, 1 * MB), ("bob", 1000, 2000)]
        ok = {"errcode": 0, "seq": 1, "exhausted": []}
        self.assertEqual(post_report(service.port, KEY, "node-a", boot, 1, first), (200, ok))
        # The answer was lost and the node sends the report again: the same answer, counted once.
        self.assertEqual(post_report(service.port, KEY, "node-a", boot, 1, first), (200, ok))
        self.assertEqual(service.answer("alice", "pw-alice")[1]["errcode"], 0)
        status, answer = post_report(service.port, KEY, "node-a", boot, 2, [("alice", 3 * MB, 2 * MB)])
        self.assertEqual((status, answer), (200, {"errcode": 0, "seq": 2, "exhausted": ["alice"]}))
        self.assertEqual(service.answer("alice", "pw-alice"), (200, QUOTA_REFUSED))
        self.assertEqual(service.answer("bob", "pw-bob")[1]["errcode"], 0)
        self.assertIn("alice 10000000 month - 10000000", self.command("quota", "alice"))

        expected = {"alice": (7 * MB, 3 * MB), "bob": (1000, 2000)}
        self.assert_usage_everywhere([service], expected)
        # Reports carry today's time: a period that ended before today holds nothing.
        self.assert_usage_everywhere([service], {}, to="2000-01-31")
        self.assertEqual(table(self.command("usage", "bob")), {"bob": (1000, 2000)})
        self.assertEqual(listed(get_usage(service.port, KEY, user="bob")[1]), {"bob": (1000, 2000)})

        # A bigger quota lets alice in again, and clearing it too.
        self.command("quota", "alice", str(11 * MB), "month")
        self.assertEqual(service.answer("alice", "pw-alice")[1]["errcode"], 0)
        self.command("quota", "alice", "0", "day")
        self.assertEqual(service.answer("alice", "pw-alice"), (200, QUOTA_REFUSED))
        self.command("quota", "alice", "none")
        self.assertEqual(service.answer("alice", "pw-alice")[1]["errcode"], 0)
        self.assertIn('usage report node="node-a"', service.log())

    def test_the_listing_wants_the_key(self):
        self.command("add", "alice", "3", "-", "-", password="pw")
        service = self.service()
        self.assertEqual(post_report(service.port, KEY, "n", new_boot(), 1, [("alice", 5, 6)])[0], 200)
        for token in (None, "", "wrong", KEY + "x", KEY[:-1]):
            with self.subTest(token=token):
                self.assertEqual(get_usage(service.port, token)[0], 401)
        for bad in ({"from": "2026-13-01"}, {"to": "yesterday"}, {"from": "2026-02-02", "to": "2026-02-01"}):
            with self.subTest(period=bad):
                self.assertEqual(get_usage(service.port, KEY, **bad)[0], 400)
        self.assertEqual(listed(get_usage(service.port, KEY)[1]), {"alice": (5, 6)})

    def test_reports_beyond_the_bounds_store_nothing(self):
        service = self.service()
        boot = new_boot()
        report = {"node": "n", "boot": boot, "seq": 1, "time": 1766000000, "usage": []}
        refused = [
            (sealed({**report, "usage": [{"user": "a", "up": 1, "down": 1}] * 100001}, KEY), 400),
            (sealed({**report, "usage": [{"user": "a", "up": 2 ** 53, "down": 1}]}, KEY), 400),
            (sealed({**report, "usage": [{"user": "a", "up": -1, "down": 1}]}, KEY), 400),
            (sealed({**report, "usage": [{"user": "x" * 256, "up": 1, "down": 1}]}, KEY), 400),
            (sealed({**report, "usage": [{"user": "a", "up": 1, "down": 1}]}, "otherKey"), 400),
            (b"{not hex}", 400),
        ]
        for body, status in refused:
            with self.subTest(size=len(body)):
                self.assertEqual(post_body(service.port, body)[0], status)
        self.assertEqual(declared_only(service.port, 16 * 1024 * 1024 + 1), 413)
        # Only the usage endpoint takes bodies that large.
        self.assertEqual(declared_only(service.port, 16 * 1024 * 1024, path="/api/auth"), 413)
        self.assertEqual(get_usage(service.port, KEY)[1]["usage"], [])
        # The refusals took no seq: the first good report of that boot is taken.
        self.assertEqual(post_report(service.port, KEY, "n", boot, 1, [("a", 1, 1)])[0], 200)
        self.assertEqual(listed(get_usage(service.port, KEY)[1]), {"a": (1, 1)})

    def test_reports_read_at_once_are_bounded(self):
        service = self.service()
        # Two clients start large reports and stall: a third is turned away at once, account queries
        # still pass, and once the two are gone reports are taken again.
        stalled = []
        for _ in range(2):
            s = socket.create_connection(("127.0.0.1", service.port), timeout=30)
            s.sendall(b"POST /api/usage HTTP/1.1\r\nHost: x\r\nContent-Length: 1000000\r\n\r\nab")
            stalled.append(s)
        self.assertTrue(wait_until(lambda: post_body(service.port, b"ab")[0] == 503, 10))
        self.assertEqual(service.answer("nobody", "pw")[0], 200)
        for s in stalled:
            s.close()
        self.assertTrue(wait_until(
            lambda: post_report(service.port, KEY, "n", new_boot(), 1, [("a", 1, 1)])[0] == 200, 10))

    def test_a_database_of_the_earlier_schema_keeps_its_accounts(self):
        with sqlite3.connect(self.db) as db:
            db.execute(EARLIER_SCHEMA.format(blob="BLOB"))
            db.execute("INSERT INTO relaynode_accounts VALUES (CAST('alice' AS BLOB), ?, '3', NULL, NULL, 'ok')",
                       (credential("s3cret"),))
        service = self.service()
        self.assertEqual(service.answer("alice", "s3cret"), (200, {"errcode": 0, "maxconn": 3}))
        self.command("quota", "alice", "100", "total")
        self.assertEqual(post_report(service.port, KEY, "n", new_boot(), 1, [("alice", 60, 40)])[1]["exhausted"],
                         ["alice"])
        self.assertEqual(service.answer("alice", "s3cret"), (200, QUOTA_REFUSED))


class PostgresUsageTest(UsageCase):
    @classmethod
    def setUpClass(cls):
        cls.pg = start_postgres()
        cls.db = cls.pg.url

    @classmethod
    def tearDownClass(cls):
        cls.pg.remove()

    def psql(self, sql):
        result = subprocess.run([os.path.join(self.pg.bindir, "psql"), "-v", "ON_ERROR_STOP=1", "-q", self.db,
                                 "-c", sql], capture_output=True, timeout=60)
        self.assertEqual(result.returncode, 0, result.stderr)

    def test_two_nodes_and_two_instances_add_up_to_one_figure(self):
        # The database was made before usage and quotas: its account stays and the tables come on open.
        self.psql(EARLIER_SCHEMA.format(blob="BYTEA") + "; INSERT INTO relaynode_accounts VALUES "
                  f"('alice'::bytea, '{credential('pw-alice')}', '3', NULL, NULL, 'ok')")
        self.command("add", "bob", "1", "-", "-", password="pw-bob")
        self.command("quota", "alice", str(10 * MB), "30", "2026-01-01")
        first, second = self.service(), self.service()
        boots = {"node-a": new_boot(), "node-b": new_boot()}
        expected = {"alice": [0, 0], "bob": [0, 0]}

        # Each node sends its reports to either instance; the last is sent to both at once, as a node
        # whose answer was slow sends again, and is counted once.
        for seq in range(1, 4):
            for n, (node, boot) in enumerate(boots.items()):
                usage = [("alice", (seq + n) * 100 * 1000, 5000), ("bob", seq, n)]
                for user, up, down in usage:
                    expected[user][0] += up
                    expected[user][1] += down
                target = (first, second)[(seq + n) % 2]
                if seq < 3:
                    self.assertEqual(post_report(target.port, KEY, node, boot, seq, usage)[0], 200)
                    continue
                answers = [None, None]
                threads = [threading.Thread(target=lambda i, s: answers.__setitem__(
                    i, post_report(s.port, KEY, node, boot, seq, usage)), args=(i, s))
                    for i, s in enumerate((first, second))]
                for t in threads:
                    t.start()
                for t in threads:
                    t.join(60)
                self.assertEqual(answers[0], answers[1])
                self.assertEqual(answers[0], (200, {"errcode": 0, "seq": 3, "exhausted": []}))
        self.assert_usage_everywhere([first, second], {u: tuple(v) for u, v in expected.items()})

        # Alice uses up her 10 MB through node-b: both instances refuse her, and the answer names her.
        rest = 10 * MB - sum(expected["alice"])
        status, answer = post_report(second.port, KEY, "node-b", boots["node-b"], 4, [("alice", rest, 0), ("bob", 1, 1)])
        self.assertEqual((status, answer), (200, {"errcode": 0, "seq": 4, "exhausted": ["alice"]}))
        for s in (first, second):
            self.assertEqual(s.answer("alice", "pw-alice"), (200, QUOTA_REFUSED))
            self.assertEqual(s.answer("bob", "pw-bob")[1]["errcode"], 0)
        self.assertEqual(get_usage(first.port, None)[0], 401)


if __name__ == "__main__":
    unittest.main()
