"""The management console end to end: login, the status page, logout, sessions that cannot be opened,
disconnecting an account, the diagnostics pages and a CPU profile read by the profile viewer."""
import os
import re
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import unittest

import harness
import http_support
from harness import closed_by_peer, open_relay, recv_exact, wait_until
from console_client import COOKIE, PORT, STATUS_HEAD, WEBPASS, login, request, wait_console

SUCCESS = b"\x05\x00\x00\x01\x00\x00\x00\x00\x00\x00"
ODD = "a<b&c'd"  # a user id the page must escape
ODD_LINE = ("用户id: a&lt;b&amp;c&#39;d ,最大上传(KB): 1024 ,最大下载(KB): 2048 ,最大连接数: 5 ,当前连接数: {n} "
            "[<a href='/disconnectUser?userid=a%3Cb%26c%27d'>断开</a>] <br>\n")
AUTHKEY = harness.KEY
RELAY_FUNCTIONS = r"relay::Direction::(pump|drain)"  # where a relay's copying runs


def status_of(cookie):
    answer = request("GET", "/status", cookie=cookie)
    if answer.status != 200 or not STATUS_HEAD.match(answer.text):
        raise AssertionError(f"no status page: {answer.status} {answer.text!r}")
    return answer.text


class Console(harness.NodeCase):
    accounts = [f"{ODD} pw 5 1024 2048", "bob pw 5 - -", "pump pw 50 - -", "slow pw 5 1 1"]
    node_args = ["-webpass", WEBPASS]

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        if not wait_console():
            cls.tearDownClass()
            raise RuntimeError("console did not come up")

    def test_first_visit_redirects_with_a_cookie_and_the_form_sets_another(self):
        root = request("GET", "/")
        self.assertEqual((root.status, root.header("location")), (302, "/login"))
        first = root.header("set-cookie")
        self.assertRegex(first, rf"^{COOKIE}=[A-Za-z0-9%]+\.[0-9a-f]{{40}}; Path=/; Expires=[^;]+ GMT; "
                                r"Max-Age=604800; HttpOnly; SameSite=Strict$")
        form = request("GET", "/login", cookie=root.cookie())
        self.assertEqual(form.status, 200)
        self.assertEqual(form.header("content-type"), "text/html; charset=utf-8")
        self.assertEqual(len(form.body), 166)
        self.assertIsNotNone(form.cookie())
        self.assertNotEqual(form.cookie(), root.cookie())

    def test_login_then_the_status_page_piece_by_piece(self):
        cookie = login()
        # No account on this page yet: odd's own entry is made below.
        s, reply = open_relay(ODD, "pw", "127.0.0.1", self.echo.port)
        self.assertEqual(reply, SUCCESS)
        try:
            page = status_of(cookie)
            head = STATUS_HEAD.match(page)
            self.assertLessEqual(int(head.group(1)), 600)
            self.assertIn(ODD_LINE.format(n=1), page)
            self.assertTrue(page.endswith("<br>\n</body></html>"))
            # Any other path and method shows the same page.
            for method, path in (("GET", "/"), ("POST", "/anything"), ("PUT", "/a/b?c=d")):
                other = request(method, path, cookie=cookie)
                self.assertEqual(other.status, 200, path)
                self.assertIn(ODD_LINE.format(n=1), other.text)
        finally:
            s.close()

    def test_refused_passwords(self):
        cookie = request("GET", "/login").cookie()
        cases = [
            ("wrong", dict(form={"password": "nope"})),
            ("empty", dict(form={"password": ""})),
            ("missing", dict(form={"other": WEBPASS})),
            ("query string", dict(path="/login?password=" + WEBPASS, body=b"")),
        ]
        for name, kw in cases:
            with self.subTest(name):
                answer = request("POST", kw.pop("path", "/login"), cookie=cookie, **kw)
                self.assertEqual((answer.status, answer.text), (200, "password error"))
                self.assertEqual(answer.header("content-type"), "text/plain; charset=utf-8")

    def test_logout_sends_back_to_login(self):
        cookie = login()
        status_of(cookie)
        out = request("GET", "/logout", cookie=cookie)
        self.assertEqual((out.status, out.header("location")), (302, "/login"))
        again = request("GET", "/", cookie=cookie)
        self.assertEqual((again.status, again.header("location")), (302, "/login"))

    def test_unopenable_sessions_answer_system_error_on_every_route(self):
        good = login()
        name, value = good.split("=", 1)
        forged = f"{name}={value[:-1]}{'1' if value[-1] == '0' else '0'}"
        for cookie in (f"{name}=nodotatall", forged):
            for method in ("GET", "POST"):
                for path in ("/", "/status", "/login", "/logout", "/disconnectUser?userid=bob", "/diag/",
                             "/diag/pprof/cmdline", "/nowhere"):
                    with self.subTest(cookie=cookie, method=method, path=path):
                        answer = request(method, path, cookie=cookie, form={"password": WEBPASS})
                        self.assertEqual((answer.status, answer.text), (200, "system error"))

    def test_diagnostics_need_login_and_never_show_the_secrets(self):
        for path in ("/diag/", "/diag/memory", "/diag/pprof/cmdline", "/diag/pprof/profile?seconds=1",
                     "/diag/pprof/symbol"):
            answer = request("GET", path)
            self.assertEqual((answer.status, answer.header("location")), (302, "/login"), path)
        cookie = login()
        index = request("GET", "/diag/", cookie=cookie).text
        pages = re.findall(r"href='(/diag/[^']+)'", index)
        self.assertGreaterEqual(len(pages), 7)
        for page in pages:
            if "profile" in page:
                page = "/diag/pprof/profile?seconds=1"
            answer = request("GET", page, cookie=cookie)
            self.assertEqual(answer.status, 200, page)
            for secret in (WEBPASS, AUTHKEY):
                self.assertNotIn(secret.encode(), answer.body, page)
        cmdline = request("GET", "/diag/pprof/cmdline", cookie=cookie).text.split("\n")
        self.assertEqual(cmdline[cmdline.index("-webpass") + 1], "***")
        self.assertEqual(cmdline[cmdline.index("-authkey") + 1], "***")

    def test_disconnect_closes_both_relays_of_the_account(self):
        cookie = login()
        relays = [open_relay("bob", "pw", "127.0.0.1", self.echo.port) for _ in range(2)]
        other, reply = open_relay("pump", "pw", "127.0.0.1", self.echo.port)
        self.assertEqual(reply, SUCCESS)
        try:
            for s, reply in relays:
                self.assertEqual(reply, SUCCESS)
            self.assertIn(" ,当前连接数: 2 [<a href='/disconnectUser?userid=bob'>", status_of(cookie))
            before = int(STATUS_HEAD.match(status_of(cookie)).group(2))

            answer = request("GET", "/disconnectUser?userid=bob", cookie=cookie)
            self.assertEqual((answer.status, answer.text), (200, "执行完成"))
            self.assertEqual(answer.header("content-type"), "text/plain; charset=utf-8")
            for s, _ in relays:
                self.assertTrue(closed_by_peer(s))
            self.assertTrue(wait_until(
                lambda: " ,当前连接数: 0 [<a href='/disconnectUser?userid=bob'>" in status_of(cookie), 5.0))
            self.assertEqual(int(STATUS_HEAD.match(status_of(cookie)).group(2)), before - 2)
            # Another account's relay is untouched.
            other.sendall(b"still here")
            self.assertEqual(recv_exact(other, 10), b"still here")
            # Nobody left to cut, and an unknown account: still done, once.
            for query in ("userid=bob", "userid=nobody"):
                answer = request("POST", "/disconnectUser", cookie=cookie, form=dict([query.split("=")]))
                self.assertEqual(answer.text, "执行完成")
            self.assertEqual(request("GET", "/disconnectUser", cookie=cookie).text, "userid Can't be empty")
        finally:
            other.close()
            for s, _ in relays:
                s.close()

    def test_disconnect_ends_a_relay_that_waits_for_tokens(self):
        cookie = login()
        s, reply = open_relay("slow", "pw", "127.0.0.1", self.echo.port)
        self.assertEqual(reply, SUCCESS)
        try:
            # At 1 KB/s the relay soon waits many seconds for tokens to pass the next 32 KiB on.
            s.sendall(os.urandom(128 * 1024))
            time.sleep(0.5)
            self.assertIn(" ,当前连接数: 1 [<a href='/disconnectUser?userid=slow'>", status_of(cookie))
            self.assertEqual(request("GET", "/disconnectUser?userid=slow", cookie=cookie).text, "执行完成")
            self.assertTrue(closed_by_peer(s, 2))
            self.assertTrue(wait_until(
                lambda: " ,当前连接数: 0 [<a href='/disconnectUser?userid=slow'>" in status_of(cookie), 2))
        finally:
            s.close()

    def test_a_profile_taken_while_relaying_opens_in_the_viewer(self):
        cookie = login()
        stop = time.monotonic() + 12
        broken = []
        pumps = [threading.Thread(target=self._pump, args=(stop, broken)) for _ in range(2)]
        for p in pumps:
            p.start()
        home = tempfile.mkdtemp(prefix="relaynode-pprof-")
        try:
            # The viewer fetches with curl, which reads the session cookie from its configuration.
            with open(os.path.join(home, ".curlrc"), "w") as f:
                f.write(f'cookie = "{cookie}"\n')
            env = dict(os.environ, HOME=home, PPROF_TMPDIR=home)
            remote = subprocess.run(
                ["google-pprof", "--text", "--seconds=4", f"http://127.0.0.1:{PORT}/diag/pprof/profile"],
                env=env, capture_output=True, text=True, timeout=120)
            self.assertEqual(remote.returncode, 0, remote.stderr)
            self.assertRegex(remote.stdout, RELAY_FUNCTIONS, remote.stdout)
            # The same profile read against the binary, without the node's help.
            saved = [os.path.join(home, f) for f in os.listdir(home) if f.startswith("relaynode.")]
            self.assertEqual(len(saved), 1, os.listdir(home))
            local = subprocess.run(["google-pprof", "--text", harness.NODE_BIN, saved[0]],
                                   env=env, capture_output=True, text=True, timeout=120)
            self.assertEqual(local.returncode, 0, local.stderr)
            self.assertRegex(local.stdout, RELAY_FUNCTIONS, local.stdout)
        finally:
            for p in pumps:
                p.join()
            shutil.rmtree(home, ignore_errors=True)
        self.assertEqual(broken, [])  # the profiler's signals disturbed no relay

    def _pump(self, stop, broken):
        """Echoes data through one relay until stop (a monotonic time); notes a relay that fails."""
        s, reply = open_relay("pump", "pw", "127.0.0.1", self.echo.port)
        try:
            chunk = os.urandom(256 * 1024)
            while time.monotonic() < stop:
                s.sendall(chunk)
                if recv_exact(s, len(chunk), 10) != chunk:
                    broken.append(reply)
                    return
        except OSError as e:
            broken.append(e)
        finally:
            s.close()


class ConsoleSessionLifetime(harness.NodeCase):
    """The session clock runs 1200 times faster here: the 7200 s lifetime passes in 6 s."""

    node_args = ["-webpass", WEBPASS]
    node_env = dict(os.environ, RELAYNODE_TEST_SESSION_CLOCK_RATE="1200")

    def test_status_page_without_accounts_then_the_session_ends(self):
        self.assertTrue(wait_console())
        cookie = login()
        page = status_of(cookie)
        self.assertEqual(page, STATUS_HEAD.match(page).group(0) + "</body></html>")
        self.assertEqual(STATUS_HEAD.match(page).group(2), "0")
        time.sleep(3)  # half the lifetime: still open, and pushed on by this request
        status_of(cookie)
        time.sleep(4)
        status_of(cookie)
        time.sleep(7.5)  # the lifetime and the clean-up's second have passed
        answer = request("GET", "/", cookie=cookie)
        self.assertEqual((answer.status, answer.header("location")), (302, "/login"))


class ConsoleWithoutPassword(harness.NodeCase):
    def test_an_empty_webpass_lets_nobody_in(self):
        self.assertTrue(wait_console())
        for form in ({"password": ""}, {"password": WEBPASS}, {}):
            answer = request("POST", "/login", form=form)
            self.assertEqual(answer.text, "password error")
        self.assertEqual(request("GET", "/").status, 302)


class ConsoleAddressInUse(unittest.TestCase):
    def test_the_node_serves_on_without_its_console(self):
        blocker = socket.socket()
        blocker.bind(("127.0.0.1", 0))
        blocker.listen(1)
        port = blocker.getsockname()[1]
        auth = harness.AuthService(["bob pw 5 - -"])
        echo = harness.EchoServer()
        node = None
        try:
            node = harness.Node(extra=["-webman", f"127.0.0.1:{port}"])
            start = node.stdout.wait_for(lambda l: l.startswith("manager server run,port is"), 5)
            self.assertEqual(start, f"manager server run,port is 127.0.0.1:{port}\n")
            failed = node.stdout.wait_for(lambda l: l.startswith("ListenAndServe:"), 5)
            self.assertEqual(failed, f"ListenAndServe:  listen tcp 127.0.0.1:{port}: bind: address already in use\n")
            lines = node.stdout.all()
            self.assertLess(lines.index(start), lines.index(failed))
            s, reply = open_relay("bob", "pw", "127.0.0.1", echo.port)
            self.assertEqual(reply, SUCCESS)
            s.sendall(b"ping")
            self.assertEqual(recv_exact(s, 4), b"ping")
            s.close()
            # The HTTP proxy serves on too: a tunnel through it to the same echo server.
            t = socket.create_connection(("127.0.0.1", http_support.HTTP_PORT), timeout=5)
            t.sendall(b"CONNECT 127.0.0.1:%d HTTP/1.1\r\nProxy-Authorization: %s\r\n\r\n"
                      % (echo.port, http_support.basic("bob", "pw").encode()))
            self.assertEqual(recv_exact(t, 19), b"HTTP/1.0 200 OK\r\n\r\n")
            t.sendall(b"pong")
            self.assertEqual(recv_exact(t, 4), b"pong")
            t.close()
            self.assertIsNone(node.proc.poll())
        finally:
            if node:
                node.stop()
            echo.close()
            auth.stop()
            blocker.close()


if __name__ == "__main__":
    unittest.main()
