"""Runs the real relaynode and relaynode-auth on loopback for end-to-end tests.

The node always binds its fixed ports, so only one may run at a time on a machine: a file lock
serialises nodes across test processes. The node runs in a mount namespace of its own with a temporary
directory over /var/log, so tests see its connection log without touching the system's.
"""
import fcntl
import json
import os
import re
import shutil
import socket
import struct
import subprocess
import tempfile
import threading
import time
import unittest
import urllib.request

NODE_BIN = os.environ.get("RELAYNODE_BIN", "")
AUTH_BIN = os.environ.get("RELAYNODE_AUTH_BIN", "")
KEY = "abcdefgh"
# Where nodes ask by default: the service started last (it picks a free port, so parallel test runs
# never reach each other's service), or a port where nothing answers.
AUTH_URL = "http://127.0.0.1:9/api/auth"
SOCKS_PORT = 10249  # the node's default `listen`
# Nodes bind fixed ports, so one runs at a time in a network namespace; tests in namespaces of their own
# run side by side.
LOCK_PATH = os.path.join(tempfile.gettempdir(), f"relaynode-e2e-{os.stat('/proc/self/ns/net').st_ino}.lock")
DATE_PREFIX = re.compile(r"^\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} ")


class Lines:
    """Collects the lines of a child's output stream in a thread, for waiting and matching."""

    def __init__(self, stream):
        self._lines = []
        self._cond = threading.Condition()
        self._thread = threading.Thread(target=self._pump, args=(stream,), daemon=True)
        self._thread.start()

    def _pump(self, stream):
        for raw in iter(stream.readline, b""):
            with self._cond:
                self._lines.append(raw.decode("utf-8", "replace"))
                self._cond.notify_all()
        stream.close()

    def finish(self, timeout=5.0):
        """Waits for the stream's end once its process has gone."""
        self._thread.join(timeout)

    def all(self):
        with self._cond:
            return list(self._lines)

    def text(self):
        return "".join(self.all())

    def wait_for(self, predicate, timeout=10.0, start=0):
        """Waits for a line (from index start) that satisfies predicate; returns it or None."""
        deadline = time.monotonic() + timeout
        with self._cond:
            while True:
                for line in self._lines[start:]:
                    if predicate(line):
                        return line
                left = deadline - time.monotonic()
                if left <= 0:
                    return None
                self._cond.wait(left)

    def wait_count(self, predicate, count, timeout=10.0):
        deadline = time.monotonic() + timeout
        with self._cond:
            while sum(1 for l in self._lines if predicate(l)) < count:
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self._cond.wait(left)
            return True

    def mark(self):
        with self._cond:
            return len(self._lines)


def wait_port(host, port, timeout=10.0):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        try:
            with socket.create_connection((host, port), timeout=0.5):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def end_process(proc, *streams):
    """Kills a child we started (by its PID, through its handle) and drains its output streams."""
    if proc.poll() is None:
        proc.kill()
    proc.wait()
    for lines in streams:
        lines.finish()


class AuthService:
    """The reference authorization service with an accounts file that tests rewrite."""

    def __init__(self, accounts, env=None):
        """env: variables added to the service's environment."""
        self.dir = tempfile.mkdtemp(prefix="relaynode-auth-")
        self.path = os.path.join(self.dir, "accounts")
        self.set_accounts(accounts)
        self.proc = subprocess.Popen(
            [AUTH_BIN, "-key", KEY, "-accounts", self.path, "-listen", "127.0.0.1:0"],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=dict(os.environ, **(env or {})))
        self.stdout = Lines(self.proc.stdout)
        self.stderr = Lines(self.proc.stderr)
        up = self.stdout.wait_for(lambda l: l.startswith("relaynode-auth listening on "), 10)
        if not up:
            self.stop()
            raise RuntimeError("authorization service did not start: " + self.stderr.text())
        self.port = int(up.rsplit(":", 1)[1].split("/")[0])
        self.url = f"http://127.0.0.1:{self.port}/api/auth"
        global AUTH_URL
        AUTH_URL = self.url

    def set_accounts(self, accounts):
        """accounts: lines 'user password maxconn speedUp speedDown [answer]'; replaced atomically."""
        tmp = self.path + ".new"
        with open(tmp, "w") as f:
            f.write("\n".join(accounts) + "\n")
        os.replace(tmp, self.path)

    def queries(self, user=None):
        with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/stats", timeout=5) as r:
            stats = json.load(r)
        return stats["queries"] if user is None else stats["users"].get(user, 0)

    def stop(self):
        end_process(self.proc, self.stdout, self.stderr)
        shutil.rmtree(self.dir, ignore_errors=True)


class Node:
    """The relaynode binary, under the cross-process lock, with a private /var/log."""

    def __init__(self, args=None, wait=True, env=None, logdir=None, setup="", read_stderr=True, extra=()):
        """setup: shell commands run first in the node's mount namespace (a resolv.conf of the test's
        own, a descriptor limit); read_stderr=False leaves standard error a pipe that nobody reads;
        extra: arguments added to the usual ones."""
        self._lock = open(LOCK_PATH, "w")
        fcntl.flock(self._lock, fcntl.LOCK_EX)
        self.logdir = logdir or tempfile.mkdtemp(prefix="relaynode-log-")
        self._own_logdir = logdir is None
        if args is None:
            args = ["-auth", AUTH_URL, "-authkey", KEY] + list(extra)
        script = (setup + " && " if setup else "") + 'mount --bind "$0" /var/log && exec "$@"'
        self.proc = subprocess.Popen(
            ["unshare", "-m", "--propagation", "private", "sh", "-c", script, self.logdir, NODE_BIN] + args,
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.stdout = Lines(self.proc.stdout)
        self.stderr = Lines(self.proc.stderr) if read_stderr else None
        if wait and not all(self.stdout.wait_count(lambda l, b=banner: l.startswith(b), 256, 15)
                            for banner in ("socks5 server run,listen is", "http proxy server run,listen is")):
            self.stop()
            raise RuntimeError("node did not come up:\n" + self.stdout.text() + self.stderr.text())

    def wait_exit(self, timeout=10):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def log_lines(self):
        """Standard-error lines with their date prefix checked and removed."""
        out = []
        for line in self.stderr.all():
            m = DATE_PREFIX.match(line)
            out.append(line[m.end():] if m else "!noprefix! " + line)
        return out

    def wait_log(self, text, timeout=5.0):
        """Waits for a standard-error line whose message (after the date prefix) equals text."""
        return self.stderr.wait_for(
            lambda l: DATE_PREFIX.match(l) is not None and l[DATE_PREFIX.match(l).end():].rstrip("\n") == text,
            timeout)

    def log_files(self):
        return sorted(os.listdir(self.logdir))

    def stop(self):
        """Ends the node and gives up the lock; again, it does nothing."""
        if self._lock.closed:
            return
        end_process(self.proc, *[l for l in (self.stdout, self.stderr) if l])
        if self._own_logdir:
            shutil.rmtree(self.logdir, ignore_errors=True)
        fcntl.flock(self._lock, fcntl.LOCK_UN)
        self._lock.close()


def node_with_service(accounts, auth_url=None, extra=(), **node_args):
    """An authorization service with accounts, and a node that asks it (at auth_url(its url) when given)
    with extra added to the usual arguments; node_args go to Node. The service stops again when the node
    does not come up. Returns (service, node)."""
    auth = AuthService(accounts)
    url = auth_url(auth.url) if auth_url else auth.url
    try:
        node = Node(["-auth", url, "-authkey", KEY] + list(extra), **node_args)
    except Exception:
        auth.stop()
        raise
    return auth, node


class NodeCase(unittest.TestCase):
    """A node with its authorization service (accounts from the class) and a TCP echo server, shared
    by the tests of one class. node_args are added to the node's usual arguments, node_env replaces its
    environment."""

    accounts = []
    node_args = []
    node_env = None

    @classmethod
    def setUpClass(cls):
        cls.auth, cls.node = node_with_service(cls.accounts, extra=cls.node_args, env=cls.node_env)
        cls.echo = EchoServer()

    @classmethod
    def tearDownClass(cls):
        cls.echo.close()
        cls.node.stop()
        cls.auth.stop()


# --- SOCKS5 client pieces -------------------------------------------------------------------------

def recv_exact(sock, n, timeout=5.0):
    sock.settimeout(timeout)
    data = b""
    while len(data) < n:
        chunk = sock.recv(n - len(data))
        if not chunk:
            break
        data += chunk
    return data


def closed_by_peer(sock, timeout=5.0):
    """True when the peer closes (EOF or reset) within timeout, dropping whatever arrives first."""
    sock.settimeout(timeout)
    try:
        while True:
            if not sock.recv(4096):
                return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def dial(host="127.0.0.1", port=SOCKS_PORT):
    s = socket.create_connection((host, port), timeout=5)
    s.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    return s


def auth_message(user, password, version=1):
    u, p = user.encode(), password.encode()
    return bytes([version, len(u)]) + u + bytes([len(p)]) + p


def login(user, password, host="127.0.0.1", port=SOCKS_PORT):
    """Method selection and sub-negotiation; returns (socket, sub-negotiation reply)."""
    s = dial(host, port)
    s.sendall(b"\x05\x01\x02")
    if recv_exact(s, 2) != b"\x05\x02":
        raise AssertionError("method selection refused")
    s.sendall(auth_message(user, password))
    return s, recv_exact(s, 2)


def connect_request(host, port):
    try:
        addr = b"\x01" + socket.inet_aton(host)
    except OSError:
        addr = b"\x03" + bytes([len(host)]) + host.encode()
    return b"\x05\x01\x00" + addr + struct.pack(">H", port)


def echo_round_trip(sock, size):
    """Sends size random bytes (from a thread of its own, so both directions move at once) and tells
    whether the same bytes came back."""
    payload = os.urandom(size)

    def send():
        try:
            sock.sendall(payload)
        except OSError:
            pass  # the peer went away: what comes back tells

    threading.Thread(target=send, daemon=True).start()
    return recv_exact(sock, size, timeout=10) == payload


def socks_reply(code):
    """A whole SOCKS5 reply with the given REP: the bound address is always 0.0.0.0 port 0."""
    return bytes([5, code, 0, 1]) + b"\x00" * 6


def open_relay(user, password, target_host, target_port, via="127.0.0.1", port=SOCKS_PORT):
    """A full CONNECT; returns (socket, the 10-byte reply)."""
    s, rep = login(user, password, via, port)
    if rep != b"\x01\x00":
        raise AssertionError(f"login refused: {rep!r}")
    s.sendall(connect_request(target_host, target_port))
    return s, recv_exact(s, 10)


class LoopbackServer:
    """A TCP server on a loopback address, IPv4 or IPv6 (an address with a colon), that serves each
    connection in a thread of its own and keeps the connections and the addresses they came from.
    Subclasses set their own fields before calling this constructor, since serving starts at once."""

    def __init__(self, host="127.0.0.1"):
        self.sock = socket.socket(socket.AF_INET6 if ":" in host else socket.AF_INET)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind((host, 0))
        self.sock.listen(512)
        self.port = self.sock.getsockname()[1]
        self.peers = []
        self.conns = []
        self._stop = False
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while not self._stop:
            try:
                c, peer = self.sock.accept()
            except OSError:
                return
            self.peers.append(peer)
            self.conns.append(c)
            threading.Thread(target=self.serve, args=(c, peer), daemon=True).start()

    def serve(self, conn, peer):
        raise NotImplementedError

    def close(self):
        self._stop = True
        self.sock.close()
        for c in self.conns:
            try:
                c.close()
            except OSError:
                pass


class EchoServer(LoopbackServer):
    """A TCP echo server on loopback that records where its connections came from."""

    def serve(self, c, peer):
        try:
            while True:
                data = c.recv(65536)
                if not data:
                    break
                c.sendall(data)
        except OSError:
            pass
        finally:
            try:
                c.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass


def wait_until(predicate, timeout):
    """Polls predicate until it holds or timeout seconds pass; its last value."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return True
        time.sleep(0.2)
    return predicate()


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]
