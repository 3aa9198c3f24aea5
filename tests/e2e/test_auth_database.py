"""relaynode-auth on a real database: an SQLite file managed with its accounts command, and a PostgreSQL
server the test starts itself from Debian's package, in a temporary directory on a loopback port."""
import glob
import os
import pwd
import shutil
import sqlite3
import subprocess
import tempfile
import unittest

from authclient import ServiceProcess
from harness import free_port, wait_until

BIN = os.environ.get("RELAYNODE_AUTH_BIN", "relaynode-auth")
KEY = "dbKey123"
OK = 200
ALICE = {"errcode": 0, "maxconn": 3, "speedUp": 1024, "speedDown": 2048}
REFUSED = {"errcode": 1, "msg": "invalid userid or password"}


def accounts(db, *args, password=None):
    """Runs the accounts command; a password goes in on standard input."""
    stdin = b"" if password is None else password.encode() + b"\n"
    return subprocess.run([BIN, "accounts", "-db", db, *args], input=stdin, capture_output=True, timeout=60)


def start_service(db, env=None):
    # The key from the environment, as the packaged unit hands it over.
    return ServiceProcess(BIN, ["-db", db], KEY, {"RELAYNODE_AUTH_KEY": KEY, **(env or {})})


class SqliteTest(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="relaynode-auth-db-")
        self.addCleanup(shutil.rmtree, self.dir, ignore_errors=True)
        self.db = os.path.join(self.dir, "accounts.db")

    def service(self):
        s = start_service(self.db)
        self.addCleanup(s.stop)
        return s

    def command(self, *args, password=None, status=0):
        result = accounts(self.db, *args, password=password)
        self.assertEqual(result.returncode, status, result.stderr)
        return result.stdout.decode()

    def test_created_on_first_start_then_managed_by_the_command(self):
        service = self.service()
        self.assertTrue(os.path.exists(self.db))
        self.assertEqual(service.answer("alice", "s3cret"), (OK, REFUSED))

        self.assertEqual(self.command("add", "alice", "3", "1024", "2048", password="s3cret"), "added alice\n")
        self.assertEqual(service.answer("alice", "s3cret"), (OK, ALICE))
        self.assertEqual(service.answer("alice", "S3cret"), (OK, REFUSED))
        self.command("add", "alice", "1", "1", "1", password="other", status=1)

        self.command("change", "alice", "5", "-", '"7"', "deny")
        self.assertEqual(service.answer("alice", "s3cret"), (OK, {"errcode": 1, "msg": "account disabled"}))
        self.command("change", "alice", "5", "-", '"7"')
        self.assertEqual(service.answer("alice", "s3cret"), (OK, {"errcode": 0, "maxconn": 5, "speedDown": "7"}))

        self.command("password", "alice", password="n3w pass")
        self.assertEqual(service.answer("alice", "s3cret"), (OK, REFUSED))
        self.assertEqual(service.answer("alice", "n3w pass")[1]["errcode"], 0)

        self.assertEqual(self.command("list"), "# userid maxconn speedUp speedDown answer\nalice 5 - \"7\" ok\n")
        self.command("remove", "alice")
        self.assertEqual(service.answer("alice", "n3w pass"), (OK, REFUSED))
        for args in [("remove", "alice"), ("change", "alice", "1", "1", "1")]:
            self.command(*args, status=1)
        self.command("password", "alice", password="x", status=1)
        self.assertNotIn("s3cret", service.log() + self.command("list"))

    def test_import_persists_and_keeps_passwords_out_of_the_file(self):
        source = os.path.join(self.dir, "accounts.txt")
        with open(source, "w") as f:
            f.write("alice s3cret 3 1024 2048\nbob pw 1 - -\nbroken line\n")
        result = accounts(self.db, "import", source)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, b"imported 2 accounts from " + source.encode() + b"\n")
        self.assertIn(b"line 3", result.stderr)

        for _ in range(2):  # the second service starts on what the first left
            service = self.service()
            self.assertEqual(service.answer("alice", "s3cret"), (OK, ALICE))
            self.assertEqual(service.answer("bob", "pw"), (OK, {"errcode": 0, "maxconn": 1}))
            service.stop()
        with sqlite3.connect(self.db) as db:
            db.execute("PRAGMA wal_checkpoint(TRUNCATE)")
        with open(self.db, "rb") as f:
            stored = f.read()
        self.assertIn(b"alice", stored)
        self.assertNotIn(b"s3cret", stored)

    def test_answers_from_the_last_data_read_while_the_database_is_away(self):
        self.command("add", "alice", "3", "1024", "2048", password="s3cret")
        self.command("add", "bob", "1", "-", "-", password="pw")
        service = self.service()
        self.assertEqual(service.answer("alice", "s3cret"), (OK, ALICE))

        with sqlite3.connect(self.db) as db:
            db.execute("ALTER TABLE relaynode_accounts RENAME TO elsewhere")
        self.assertEqual(service.answer("alice", "s3cret"), (OK, ALICE))
        self.assertEqual(service.answer("alice", "wrong"), (OK, REFUSED))
        self.assertEqual(service.answer("bob", "pw"), (503, None))  # never read: nothing to go on
        log = service.log()
        self.assertIn("WARN >>> accounts database unavailable", log)
        self.assertIn('query userid="alice"', log)
        self.assertIn("(database unavailable: last data read)", log)

        with sqlite3.connect(self.db) as db:
            db.execute("ALTER TABLE elsewhere RENAME TO relaynode_accounts")
        self.assertEqual(service.answer("bob", "pw"), (OK, {"errcode": 0, "maxconn": 1}))
        self.assertIn("accounts database answers again", service.log())

    def test_a_row_with_an_answer_the_service_lacks_is_refused_by_name(self):
        # Rows once written for test-only answers must never turn into granted accounts.
        self.command("add", "alice", "3", "1024", "2048", password="s3cret")
        self.command("add", "bob", "1", "-", "-", password="pw")
        with sqlite3.connect(self.db) as db:
            db.execute("UPDATE relaynode_accounts SET answer = 'status500' WHERE userid = CAST('bob' AS BLOB)")
        service = self.service()
        self.assertEqual(service.answer("bob", "pw"), (503, None))
        self.assertEqual(service.answer("alice", "s3cret"), (OK, ALICE))
        message = 'account "bob" with unknown answer "status500"'
        self.assertIn(message, service.log())
        result = accounts(self.db, "list")
        self.assertEqual((result.returncode, result.stdout), (1, b""))
        self.assertIn(message.encode(), result.stderr)

    def test_command_line_refusals(self):
        missing = os.path.join(self.dir, "no", "such", "dir", "accounts.db")
        bad_usage = [
            [BIN, "accounts", "add", "alice", "1", "1", "1"],
            [BIN, "accounts", "-db", self.db],
            [BIN, "accounts", "-db", self.db, "rename", "alice"],
            [BIN, "accounts", "-db", self.db, "add", "alice", "1", "1"],
            [BIN, "accounts", "-db", self.db, "add", "alice", "x", "1", "1"],
            [BIN, "accounts", "-db", self.db, "change", "alice", "1", "1", "1", "sometimes"],
            [BIN, "accounts", "-db", self.db, "change", "alice", "1", "1", "1", "badhex"],
            [BIN, "accounts", "-db", self.db, "remove", "al ice"],
            [BIN, "accounts", "-db", self.db, "list", "extra"],
            [BIN, "accounts", "-db", self.db, "quota"],
            [BIN, "accounts", "-db", self.db, "quota", "alice", "10", "fortnight"],
            [BIN, "accounts", "-db", self.db, "quota", "alice", "-10", "day"],
            [BIN, "accounts", "-db", self.db, "quota", "alice", "10", "30"],
            [BIN, "accounts", "-db", self.db, "usage", "-since", "2026-01-01"],
            [BIN, "accounts", "-db", self.db, "usage", "-from"],
            [BIN, "accounts", "-db", self.db, "usage", "-to", "2026-02-30"],
            [BIN, "accounts", "-db", self.db, "usage", "alice", "bob"],
            [BIN, "-key", "k", "-db", self.db, "-accounts", self.db],
        ]
        for args in bad_usage:
            with self.subTest(args=args[1:]):
                result = subprocess.run(args, input=b"pw\n", capture_output=True, timeout=30)
                self.assertEqual(result.returncode, 2, result.stderr)
                self.assertIn(b"accounts -db url", result.stderr)
        failures = [
            ([BIN, "accounts", "-db", self.db, "add", "alice", "1", "1", "1"], b"", b"no password"),
            ([BIN, "accounts", "-db", missing, "list"], b"", b"unable to open"),
            ([BIN, "-key", "k", "-db", missing, "-listen", "127.0.0.1:0"], b"", b"Fatal >>> accounts database"),
        ]
        for args, stdin, message in failures:
            with self.subTest(args=args[1:]):
                result = subprocess.run(args, input=stdin, capture_output=True, timeout=30)
                self.assertEqual(result.returncode, 1, result.stderr)
                self.assertIn(message, result.stderr)


def postgres_bin():
    found = sorted(glob.glob("/usr/lib/postgresql/*/bin/initdb"))
    return os.path.dirname(found[-1]) if found else None


class PostgresServer:
    """A throwaway PostgreSQL server run as the postgres user in a temporary directory on loopback."""

    PASSWORD = "pg-Secret-42"

    def __init__(self, bindir):
        self.bindir = bindir
        self.dir = tempfile.mkdtemp(prefix="relaynode-pg-")
        self.data = os.path.join(self.dir, "data")
        self.port = free_port()
        user = pwd.getpwnam("postgres")
        os.chown(self.dir, user.pw_uid, user.pw_gid)
        pwfile = os.path.join(self.dir, "pw")
        with open(pwfile, "w") as f:
            f.write(self.PASSWORD + "\n")
        os.chown(pwfile, user.pw_uid, user.pw_gid)
        self._run("initdb", "-D", self.data, "-U", "relay", "--auth=scram-sha-256", "--pwfile=" + pwfile,
                  "-E", "UTF8", "--no-locale")
        self.start()
        self.url = f"postgresql://relay:{self.PASSWORD}@127.0.0.1:{self.port}/postgres"

    def _run(self, tool, *args):
        result = subprocess.run(["runuser", "-u", "postgres", "--", os.path.join(self.bindir, tool), *args],
                                capture_output=True, timeout=120)
        if result.returncode != 0:
            raise RuntimeError(f"{tool} failed: {result.stdout.decode()}{result.stderr.decode()}")

    def start(self):
        options = f"-c listen_addresses=127.0.0.1 -c port={self.port} -c unix_socket_directories={self.dir}"
        self._run("pg_ctl", "-D", self.data, "-o", options, "-l", os.path.join(self.dir, "log"), "-w", "start")

    def stop(self):
        self._run("pg_ctl", "-D", self.data, "-m", "fast", "-w", "stop")

    def remove(self):
        subprocess.run(["runuser", "-u", "postgres", "--", os.path.join(self.bindir, "pg_ctl"), "-D", self.data,
                        "-m", "immediate", "-w", "stop"], capture_output=True, timeout=60)
        shutil.rmtree(self.dir, ignore_errors=True)


def start_postgres():
    """A PostgresServer, or unittest.SkipTest where this machine cannot run one."""
    bindir = postgres_bin()
    if bindir is None:
        raise unittest.SkipTest("PostgreSQL server not installed: the Debian package postgresql provides it")
    try:
        pwd.getpwnam("postgres")
    except KeyError:
        raise unittest.SkipTest("no postgres user to run the PostgreSQL server as")
    if os.geteuid() != 0:
        raise unittest.SkipTest("starting PostgreSQL as the postgres user needs root")
    return PostgresServer(bindir)


class PostgresTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.pg = start_postgres()

    @classmethod
    def tearDownClass(cls):
        cls.pg.remove()

    def test_instances_share_the_database_and_ride_out_an_outage(self):
        db = self.pg.url
        for user, password, fields in [("alice", "s3cret", ("3", "1024", "2048")), ("bob", "pw", ("1", "-", "-"))]:
            result = accounts(db, "add", user, *fields, password=password)
            self.assertEqual(result.returncode, 0, result.stderr)
        first, second = start_service(db), start_service(db)
        self.addCleanup(first.stop)
        self.addCleanup(second.stop)
        for service in (first, second):
            self.assertEqual(service.answer("alice", "s3cret"), (OK, ALICE))
            self.assertEqual(service.answer("alice", "nope"), (OK, REFUSED))
        self.assertEqual(accounts(db, "change", "alice", "8", "1024", "2048").returncode, 0)
        for service in (first, second):
            self.assertEqual(service.answer("alice", "s3cret")[1]["maxconn"], 8)

        self.pg.stop()
        self.assertEqual(first.answer("alice", "s3cret"), (OK, {**ALICE, "maxconn": 8}))
        self.assertEqual(first.answer("bob", "pw"), (503, None))
        self.assertIn("WARN >>> accounts database unavailable", first.log())

        self.pg.start()
        self.assertTrue(wait_until(lambda: first.answer("bob", "pw") == (OK, {"errcode": 0, "maxconn": 1}), 10))
        self.assertIn("accounts database answers again", first.log())
        self.assertEqual(second.answer("bob", "pw"), (OK, {"errcode": 0, "maxconn": 1}))

        log = first.log()
        self.assertIn(f"accounts database postgresql://relay@127.0.0.1:{self.pg.port}/postgres", log)
        self.assertNotIn(self.pg.PASSWORD, log + second.log())
        # Whatever the server or libpq says arrives as dated log lines, never as raw text.
        for line in log.splitlines():
            self.assertRegex(line, r"^\d{4}/\d\d/\d\d \d\d:\d\d:\d\d ")


if __name__ == "__main__":
    unittest.main()
