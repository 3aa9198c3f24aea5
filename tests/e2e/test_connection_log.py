"""The daily connection log and its archive, seen from outside the running node."""
import datetime
import os
import tempfile
import time
import unittest
import zipfile

import harness
from harness import open_relay, wait_until, EchoServer

SUCCESS = b"\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"


def read_archive(path):
    with zipfile.ZipFile(path) as z:
        names = z.namelist()
        return names, {n: z.read(n) for n in names}


class Archive(unittest.TestCase):
    def test_yesterdays_log_is_packed_at_start_and_removed(self):
        logdir = tempfile.mkdtemp(prefix="relaynode-log-")
        today = datetime.date.today()
        name = lambda d: "relaynode.log." + d.isoformat()
        content = b"[x] user:a,from:1.2.3.4:5,out:6.7.8.9:10,to:x:1\r\n" * 1000
        older = b"two days ago\r\n"
        for day, data in [(today - datetime.timedelta(1), content), (today - datetime.timedelta(2), older),
                          (today, b"today\r\n")]:
            with open(os.path.join(logdir, name(day)), "wb") as f:
                f.write(data)
        node = harness.Node(logdir=logdir)
        try:
            yesterday = os.path.join(logdir, name(today - datetime.timedelta(1)))
            self.assertTrue(wait_until(lambda: not os.path.exists(yesterday), 10))
            names, files = read_archive(yesterday + ".zip")
            self.assertEqual(names, ["/var/log/" + name(today - datetime.timedelta(1))])
            self.assertEqual(files[names[0]], content)
            self.assertEqual(sorted(os.listdir(logdir)), sorted([
                name(today - datetime.timedelta(1)) + ".zip", name(today - datetime.timedelta(2)), name(today)]))
        finally:
            node.stop()
            for f in os.listdir(logdir):
                os.remove(os.path.join(logdir, f))
            os.rmdir(logdir)


class Midnight(unittest.TestCase):
    """Relays cross a local midnight while the node runs: every record ends up exactly once in the
    archive of its day or in the new day's file. The node's clock is moved by its time zone alone."""

    def test_no_record_is_lost_across_midnight(self):
        auth = harness.AuthService(["alice secret 100 - -"])
        echo = EchoServer()
        now = time.time()
        # Local time at start: 23:59:56 and a half, so midnight comes 3.5 s after the node starts.
        offset = int((86400 - 3.5 - now % 86400) % 86400)
        tz = "RLY-%02d:%02d:%02d" % (offset // 3600, offset // 60 % 60, offset % 60)
        before = datetime.datetime.utcfromtimestamp(now + offset).date()
        node = harness.Node(env=dict(os.environ, TZ=tz))
        try:
            ports = []  # a client port can come round again: each relay is one record
            deadline = time.monotonic() + 7
            while time.monotonic() < deadline:
                s, reply = open_relay("alice", "secret", "127.0.0.1", echo.port)
                self.assertEqual(reply, SUCCESS)
                ports.append(s.getsockname()[1])
                s.close()
            old = os.path.join(node.logdir, "relaynode.log." + before.isoformat())
            new = os.path.join(node.logdir, "relaynode.log." + (before + datetime.timedelta(1)).isoformat())
            # The archiver's second pass, a minute after start, packs the old day.
            self.assertTrue(wait_until(lambda: os.path.exists(old + ".zip") and not os.path.exists(old), 75))
            names, files = read_archive(old + ".zip")
            self.assertEqual(names, ["/var/log/relaynode.log." + before.isoformat()])
            with open(new, "rb") as f:
                lines = files[names[0]].splitlines() + f.read().splitlines()
            seen = [int(l.split(b",from:127.0.0.1:")[1].split(b",")[0]) for l in lines]
            self.assertEqual(sorted(seen), sorted(ports))
            self.assertTrue(files[names[0]] and os.path.getsize(new) > 0, "relays on both days")
        finally:
            node.stop()
            echo.close()
            auth.stop()


if __name__ == "__main__":
    unittest.main()
