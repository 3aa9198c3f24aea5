"""Peers of the node that misbehave on purpose: an authorization service that breaks in several ways, and
targets that reset, never read, or never answer a connect."""
import os
import socket
import struct
import threading
import time
import urllib.parse
import urllib.request

from authclient import xxtea_decrypt, xxtea_encrypt
from harness import LoopbackServer, free_port

HUGE = 100 << 20


def reset(sock):
    """Closes with a reset instead of an orderly end."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    sock.close()


def read_request_head(conn):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = conn.recv(4096)
        if not chunk:
            return None
        data += chunk
    return data.split(b" ", 2)[1].decode()


def head(length=None, status=200):
    lines = ["HTTP/1.1 200 OK" if status == 200 else "HTTP/1.1 %d Internal Server Error" % status,
             "Content-Type: text/plain"]
    lines.append("Content-Length: %d" % length if length is not None else "Connection: close")
    return ("\r\n".join(lines) + "\r\n\r\n").encode()


def other_key(key):
    """Differs from key in each of the 16 bytes the cipher uses, zero padding included."""
    return bytes(b ^ 0x5A for b in (key.encode() + b"\0" * 16)[:16])


def broken_answer(fault, body, key):
    """(status, body): the real success answer, hex text under key, broken as fault says."""
    plain = xxtea_decrypt(bytes.fromhex(body.decode()), key)

    def sealed(text, under=key):
        return xxtea_encrypt(text, under).hex().encode()

    if fault == "badhex":  # behind a leading blank, so no hex prefix decodes
        return 200, b" " + body
    if fault == "wrongkey":
        return 200, sealed(plain, other_key(key))
    if fault == "nonjson":  # the JSON text cut short, then encrypted
        return 200, sealed(plain[:-1])
    if fault == "array":
        return 200, sealed(b"[" + plain + b"]")
    if fault == "empty":
        return 200, b""
    assert fault == "status500", fault
    return 500, body


class FaultyAuthService:
    """Sits at its own address in front of the real service and answers each query as its mode says:
    ok (the real answer), down (nothing listens), slow (the real answer after `delay` seconds), raw (bytes
    that are not HTTP), binary (a body of random bytes), wrongkey (hex text of random bytes), huge and
    huge-length (100 MiB of hex text, without and with a Content-Length), reset (half the real answer,
    then a reset).

    In modes ok and slow, a user given an answer fault (set_answer_fault, needs the key) gets the real
    success answer broken as the fault says, while every other user gets the real answer: badhex, wrongkey
    (the answer encrypted under another key), nonjson, array, empty, status500 (see broken_answer)."""

    MODES = ("ok", "down", "slow", "raw", "binary", "wrongkey", "huge", "huge-length", "reset")
    ANSWER_FAULTS = ("badhex", "wrongkey", "nonjson", "array", "empty", "status500")

    def __init__(self, real_url, delay=0, key=None):
        self.real_url = real_url
        self.delay = delay
        self.key = key
        self.answer_faults = {}
        self.port = free_port()
        self.url = "http://127.0.0.1:%d/api/auth" % self.port
        self.mode = "ok"
        self.queries = 0
        self._listener = None
        self._lock = threading.Lock()
        self._listen()

    def _listen(self):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        s.bind(("127.0.0.1", self.port))
        s.listen(256)
        self._listener = s
        threading.Thread(target=self._accept, args=(s,), daemon=True).start()

    def set_mode(self, mode):
        assert mode in self.MODES, mode
        with self._lock:
            if mode == "down" and self._listener:
                self._listener.close()
                self._listener = None
            elif mode != "down" and not self._listener:
                self._listen()
            self.mode = mode

    def set_answer_fault(self, userid, fault):
        assert fault in self.ANSWER_FAULTS and self.key is not None, fault
        with self._lock:
            self.answer_faults[userid] = fault

    def _accept(self, listener):
        while True:
            try:
                conn, _ = listener.accept()
            except OSError:
                return
            threading.Thread(target=self._answer, args=(conn,), daemon=True).start()

    def _real_answer(self, target):
        with urllib.request.urlopen(self.real_url.rsplit("/api/auth", 1)[0] + target, timeout=10) as r:
            return r.read()

    def _answer_for(self, target):
        body = self._real_answer(target)
        userid = urllib.parse.parse_qs(urllib.parse.urlsplit(target).query).get("userid", [None])[0]
        with self._lock:
            fault = self.answer_faults.get(userid)
        return broken_answer(fault, body, self.key) if fault else (200, body)

    def _answer(self, conn):
        try:
            target = read_request_head(conn)
            if target is None:
                return
            with self._lock:
                self.queries += 1
                mode = self.mode
            if mode == "slow":
                time.sleep(self.delay)
            if mode in ("ok", "slow"):
                status, body = self._answer_for(target)
                conn.sendall(head(len(body), status) + body)
            elif mode == "raw":
                conn.sendall(os.urandom(2048))
            elif mode == "binary":
                conn.sendall(head(4096) + os.urandom(4096))
            elif mode == "wrongkey":
                conn.sendall(head(128) + os.urandom(64).hex().encode())
            elif mode in ("huge", "huge-length"):
                conn.sendall(head(HUGE if mode == "huge-length" else None))
                chunk = b"0123456789abcdef" * 4096
                for _ in range(HUGE // len(chunk)):
                    conn.sendall(chunk)
            elif mode == "reset":
                body = self._real_answer(target)
                conn.sendall(head(len(body)) + body[:len(body) // 2])
                time.sleep(0.05)
                reset(conn)
                return
        except OSError:
            pass  # the node gave up on us: that is what these modes are for
        conn.close()

    def close(self):
        self.set_mode("down")


class ResettingTarget(LoopbackServer):
    """Echoes the first `size` bytes of each connection, then resets it."""

    size = 1000

    def serve(self, conn, peer):
        got = b""
        try:
            while len(got) < self.size:
                chunk = conn.recv(self.size - len(got))
                if not chunk:
                    return
                got += chunk
            conn.sendall(got)
            time.sleep(0.1)
        except OSError:
            return
        reset(conn)


class DeafTarget(LoopbackServer):
    """Accepts and never reads a byte."""

    def serve(self, conn, peer):
        pass


class SilentTarget:
    """A listener whose accept queue is full, so that further connects are never answered: the kernel
    drops their SYNs."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(0)
        self.port = self.sock.getsockname()[1]
        self.fillers = []
        while self._answers():
            pass

    def _answers(self):
        c = socket.socket()
        c.settimeout(0.3)
        self.fillers.append(c)
        try:
            c.connect(("127.0.0.1", self.port))
            return True
        except OSError:
            return False

    def close(self):
        self.sock.close()
        for c in self.fillers:
            c.close()
