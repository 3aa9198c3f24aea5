"""Loopback peers for the HTTP proxy's end-to-end tests: an origin server (plain or TLS), a test CA made
with openssl, an upstream proxy, and a small raw HTTP/1.1 client that sees the exact bytes."""
import base64
import gzip
import hashlib
import os
import select
import shutil
import socket
import ssl
import subprocess
import tempfile
import time

import harness

HTTP_PORT = 10248  # the node's default `httpListen`


def basic(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


def pattern(n, seed=0):
    """n deterministic bytes that no short period repeats."""
    block = hashlib.sha256(str(seed).encode()).digest() * 2048  # 64 KiB
    whole, rest = divmod(n, len(block))
    return block * whole + block[:rest]


# --- a raw HTTP/1.1 client --------------------------------------------------------------------------

class Response:
    def __init__(self, status_line, headers, body, raw_head):
        self.status_line = status_line
        self.status = int(status_line.split(b" ")[1])
        self.headers = headers  # list of (lower-case name, value) in order
        self.body = body
        self.raw_head = raw_head

    def header(self, name):
        values = [v for n, v in self.headers if n == name.lower()]
        return values[0] if values else None

    def all(self, name):
        return [v for n, v in self.headers if n == name.lower()]


class Client:
    """One client connection to the proxy that sends raw requests and reads responses off the wire."""

    def __init__(self, host="127.0.0.1", port=HTTP_PORT, timeout=10):
        self.sock = socket.create_connection((host, port), timeout=timeout)
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""
        self.timeout = timeout

    def close(self):
        self.sock.close()

    def send(self, data):
        self.sock.sendall(data)

    def request(self, method, target, headers=(), body=None, version="HTTP/1.1"):
        lines = [f"{method} {target} {version}"] + [f"{n}: {v}" for n, v in headers]
        if body is not None and not any(n.lower() in ("content-length", "transfer-encoding") for n, _ in headers):
            lines.append(f"Content-Length: {len(body)}")
        self.send(("\r\n".join(lines) + "\r\n\r\n").encode() + (body or b""))

    def _fill(self):
        chunk = self.sock.recv(1 << 20)
        if not chunk:
            raise EOFError("connection closed")
        self.buf += chunk

    def read_exact(self, n):
        while len(self.buf) < n:
            self._fill()
        data, self.buf = self.buf[:n], self.buf[n:]
        return data

    def read_line(self):
        while b"\r\n" not in self.buf:
            self._fill()
        line, self.buf = self.buf.split(b"\r\n", 1)
        return line

    def read_response(self, head_request=False, sink=None):
        """Reads one response; with sink, body bytes go to sink(bytes) instead of being kept."""
        while b"\r\n\r\n" not in self.buf:
            self._fill()
        raw_head, self.buf = self.buf.split(b"\r\n\r\n", 1)
        lines = raw_head.split(b"\r\n")
        headers = []
        for line in lines[1:]:
            name, value = line.split(b":", 1)
            headers.append((name.decode().lower(), value.strip().decode()))
        resp = Response(lines[0], headers, b"", raw_head + b"\r\n\r\n")
        parts = []
        out = sink or parts.append
        if head_request or resp.status in (204, 304) or resp.status < 200:
            pass
        elif resp.header("transfer-encoding") == "chunked":
            while True:
                size = int(self.read_line().split(b";")[0], 16)
                if size == 0:
                    while self.read_line():
                        pass
                    break
                self._copy(size, out)
                self.read_exact(2)
        elif resp.header("content-length") is not None:
            self._copy(int(resp.header("content-length")), out)
        else:
            # Body bytes that came with the head are already buffered: keep them before reading on.
            while True:
                out(self.buf)
                self.buf = b""
                try:
                    self._fill()
                except EOFError:
                    break
        resp.body = b"".join(parts)
        return resp

    def _copy(self, n, out):
        while n:
            if not self.buf:
                self._fill()
            take = self.buf[:n]
            self.buf = self.buf[len(take):]
            out(take)
            n -= len(take)

    def closed(self, timeout=5.0):
        """True when the proxy ends the connection (EOF or reset) with nothing more to read."""
        if self.buf:
            return False
        self.sock.settimeout(timeout)
        try:
            return self.sock.recv(1) == b""
        except ConnectionResetError:
            return True
        except socket.timeout:
            return False
        finally:
            self.sock.settimeout(self.timeout)

    def rest(self, timeout=5.0):
        """Everything until the proxy closes."""
        self.sock.settimeout(timeout)
        data = self.buf
        self.buf = b""
        try:
            while True:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return data
                data += chunk
        except ConnectionResetError:
            return data


# --- test certificates --------------------------------------------------------------------------------

class TestCA:
    """A CA and two server certificates for 127.0.0.1 and localhost: one it signed, one self-signed."""

    def __init__(self):
        self.dir = tempfile.mkdtemp(prefix="relaynode-ca-")
        self.ca = self._path("ca.pem")
        self._openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=relaynode test CA",
                      "-keyout", self._path("ca.key"), "-out", self.ca)
        ext = self._path("san.ext")
        with open(ext, "w") as f:
            f.write("subjectAltName=DNS:localhost,IP:127.0.0.1\n")
        self.cert, self.key = self._path("server.pem"), self._path("server.key")
        self._openssl("req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=localhost", "-keyout", self.key,
                      "-out", self._path("server.csr"))
        self._openssl("x509", "-req", "-in", self._path("server.csr"), "-CA", self.ca, "-CAkey", self._path("ca.key"),
                      "-CAcreateserial", "-days", "2", "-extfile", ext, "-out", self.cert)
        self.rogue_cert, self.rogue_key = self._path("rogue.pem"), self._path("rogue.key")
        self._openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=localhost",
                      "-addext", "subjectAltName=DNS:localhost,IP:127.0.0.1", "-keyout", self.rogue_key,
                      "-out", self.rogue_cert)

    def _path(self, name):
        return os.path.join(self.dir, name)

    @staticmethod
    def _openssl(*args):
        subprocess.run(["openssl", *args], check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def server_context(self, rogue=False):
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(self.rogue_cert if rogue else self.cert, self.rogue_key if rogue else self.key)
        return ctx

    def remove(self):
        shutil.rmtree(self.dir, ignore_errors=True)


# --- the origin server ----------------------------------------------------------------------------------

class Seen:
    """One request as the origin received it."""

    def __init__(self, peer, line, headers, body_len, body_sha):
        self.peer = peer
        self.line = line
        self.headers = headers  # list of (name as sent, value)
        self.body_len = body_len
        self.body_sha = body_sha

    def names(self):
        return [n.lower() for n, _ in self.headers]

    def header(self, name):
        values = [v for n, v in self.headers if n.lower() == name.lower()]
        return values[0] if values else None


class Origin(harness.LoopbackServer):
    """A threaded HTTP/1.1 origin on loopback. Paths:
      /hello            a short text body
      /echo             a body naming the request line
      /gzip             a gzip-coded body when asked for gzip, else plain
      /stream?n=N       N pattern bytes, chunked (no length)
      /sized?n=N        N pattern bytes with Content-Length
      /upload           reads the request body (length or chunked), answers its length and sha256
      /reset            a head promising 100000 bytes, 1000 of them, then a reset
      /stall            a head promising 100000 bytes, 1000 of them, then silence until the peer lets go
      /trickle?n=N&every=S  N bytes with Content-Length, one every S seconds
      /slow?s=S         a short answer after S seconds
      /switch           101 Switching Protocols and bytes of the new protocol, then silence until the peer
                        lets go
      /raw?...          the raw answer given to the constructor
    Every request is recorded in .seen with its peer address and headers; .released gets the path of
    each silent answer once the peer has closed its connection."""

    GZIP_PLAIN = b"decoded text " * 1000

    def __init__(self, host="127.0.0.1", tls=None):
        self.tls = tls
        self.seen = []
        self.released = []
        super().__init__(host)

    def url(self, path, host="127.0.0.1"):
        return f"{'https' if self.tls else 'http'}://{host}:{self.port}{path}"

    def serve(self, c, peer):
        try:
            if self.tls:
                c = self.tls.wrap_socket(c, server_side=True)
            reader = c.makefile("rb")
            while self._one(c, reader, peer):
                pass
        except (OSError, ValueError, ssl.SSLError):
            pass
        finally:
            try:
                c.close()
            except OSError:
                pass

    def _one(self, c, reader, peer):
        line = reader.readline()
        if not line:
            return False
        headers = []
        while True:
            h = reader.readline()
            if h in (b"\r\n", b"\n", b""):
                break
            name, value = h.decode().split(":", 1)
            headers.append((name, value.strip()))
        seen = Seen(peer, line.decode().rstrip("\r\n"), headers, 0, None)
        body_hash = hashlib.sha256()
        for piece in self._body(reader, seen):
            body_hash.update(piece)
            seen.body_len += len(piece)
        seen.body_sha = body_hash.hexdigest()
        self.seen.append(seen)
        method, target, _ = seen.line.split(" ")
        path, _, query = target.partition("?")
        params = dict(p.split("=", 1) for p in query.split("&") if "=" in p)
        return self._answer(c, method, path, params, seen)

    @staticmethod
    def _read(reader, left):
        while left:
            piece = reader.read(min(left, 1 << 20))
            if not piece:
                raise ValueError("cut")
            left -= len(piece)
            yield piece

    @classmethod
    def _body(cls, reader, seen):
        if (seen.header("transfer-encoding") or "").lower() != "chunked":
            yield from cls._read(reader, int(seen.header("content-length") or 0))
            return
        while size := int(reader.readline().split(b";")[0], 16):
            yield from cls._read(reader, size)
            reader.readline()
        while reader.readline() not in (b"\r\n", b""):
            pass

    def _until_released(self, c, path):
        while c.recv(65536):
            pass
        self.released.append(path)

    @staticmethod
    def _send(c, status, headers, body=b""):
        head = f"HTTP/1.1 {status}\r\n" + "".join(f"{n}: {v}\r\n" for n, v in headers) + "\r\n"
        c.sendall(head.encode() + body)

    def _answer(self, c, method, path, params, seen):
        if path == "/hello":
            body = b"" if method == "HEAD" else b"hello from origin\n"
            self._send(c, "200 OK", [("Content-Length", "18"), ("X-Origin", "yes"), ("Set-Cookie", "a=1"),
                                     ("Set-Cookie", "b=2")], body)
        elif path == "/echo":
            body = seen.line.encode()
            self._send(c, "200 Fine", [("Content-Length", str(len(body)))], body)
        elif path == "/gzip":
            asked = "gzip" in (seen.header("accept-encoding") or "")
            body = gzip.compress(self.GZIP_PLAIN) if asked else self.GZIP_PLAIN
            headers = [("Content-Length", str(len(body))), ("Content-Type", "text/plain")]
            if asked:
                headers.append(("Content-Encoding", "gzip"))
            self._send(c, "200 OK", headers, body)
        elif path == "/stream":
            self._send(c, "200 OK", [("Transfer-Encoding", "chunked")])
            n = int(params.get("n", "0"))
            data = pattern(n, 1)
            for at in range(0, n, 1 << 20):
                piece = data[at:at + (1 << 20)]
                c.sendall(b"%x\r\n" % len(piece) + piece + b"\r\n")
            c.sendall(b"0\r\n\r\n")
        elif path == "/sized":
            n = int(params.get("n", "0"))
            self._send(c, "200 OK", [("Content-Length", str(n)), ("Content-Type", "application/x-test")])
            data = pattern(n, 2)
            for at in range(0, n, 1 << 20):
                c.sendall(data[at:at + (1 << 20)])
        elif path == "/upload":
            body = f"{seen.body_len} {seen.body_sha}".encode()
            self._send(c, "200 OK", [("Content-Length", str(len(body)))], body)
        elif path == "/stall":
            self._send(c, "200 OK", [("Content-Length", "100000")], b"x" * 1000)
            self._until_released(c, path)
            return False
        elif path == "/trickle":
            n, every = int(params["n"]), float(params["every"])
            self._send(c, "200 OK", [("Content-Length", str(n))])
            for _ in range(n):
                time.sleep(every)
                c.sendall(b"t")
        elif path == "/slow":
            time.sleep(float(params["s"]))
            self._send(c, "200 OK", [("Content-Length", "4")], b"slow")
        elif path == "/switch":
            self._send(c, "101 Switching Protocols", [("Upgrade", "test"), ("Connection", "Upgrade")],
                       b"bytes of another protocol")
            self._until_released(c, path)
            return False
        elif path == "/reset":
            self._send(c, "200 OK", [("Content-Length", "100000")], b"x" * 1000)
            time.sleep(0.2)
            c.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b"\x01\x00\x00\x00\x00\x00\x00\x00")
            c.close()
            return False
        else:
            self._send(c, "404 Not Found", [("Content-Length", "0")])
        return True


class RecordingOrigin(harness.LoopbackServer):
    """Keeps every byte of each connection until the peer closes it, and answers every request it finds
    in them with a short 200, framing each body as a lenient server does: by chunks when the last coding
    of its Transfer-Encoding lines taken together is chunked, else by Content-Length. .received gets one
    Recorded per connection once it has closed."""

    class Recorded:
        def __init__(self, raw, requests, leftover):
            self.raw = raw
            self.requests = requests  # (request line, [(name, value)], body)
            self.leftover = leftover  # bytes after the last whole request

    def __init__(self):
        self.received = []
        super().__init__()

    def serve(self, c, peer):
        reader = _Recorder(c)
        requests = []
        try:
            while True:
                line = reader.line()
                headers = []
                while h := reader.line():
                    name, value = h.decode().split(":", 1)
                    headers.append((name.strip(), value.strip()))
                requests.append((line.decode(), headers, self._body(reader, headers)))
                reader.mark = reader.pos
                c.sendall(b"HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok")
        except (EOFError, OSError, ValueError):
            pass
        finally:
            c.close()
        self.received.append(self.Recorded(reader.raw, requests, reader.raw[reader.mark:]))

    @staticmethod
    def _body(reader, headers):
        codings = [c.strip().lower() for n, v in headers if n.lower() == "transfer-encoding"
                   for c in v.split(",") if c.strip()]
        if codings and codings[-1] == "chunked":
            body = b""
            while size := int(reader.line().split(b";")[0], 16):
                body += reader.take(size)
                reader.take(2)
            while reader.line():
                pass
            return body
        lengths = [v for n, v in headers if n.lower() == "content-length"]
        return reader.take(int(lengths[0]) if lengths else 0)


class _Recorder:
    """Reads lines and runs of bytes off a socket, keeping every byte it has read."""

    def __init__(self, sock):
        self.sock = sock
        self.raw = b""
        self.pos = 0
        self.mark = 0  # the end of the last whole request

    def _more(self):
        chunk = self.sock.recv(65536)
        if not chunk:
            raise EOFError
        self.raw += chunk

    def line(self):
        while self.raw.find(b"\r\n", self.pos) < 0:
            self._more()
        end = self.raw.index(b"\r\n", self.pos)
        line, self.pos = self.raw[self.pos:end], end + 2
        return line

    def take(self, n):
        while len(self.raw) - self.pos < n:
            self._more()
        data, self.pos = self.raw[self.pos:self.pos + n], self.pos + n
        return data


# --- an upstream proxy ----------------------------------------------------------------------------------

class UpstreamProxy(harness.LoopbackServer):
    """An upstream proxy on loopback (TLS when given a context) that records each request head and the
    address it came from. CONNECT opens a tunnel to the named target; a request in absolute form goes
    to its target in origin form, and the answer comes back until the target closes."""

    def __init__(self, tls=None):
        self.tls = tls
        self.seen = []  # (peer, head text)
        super().__init__()

    def serve(self, c, peer):
        try:
            if self.tls:
                c = self.tls.wrap_socket(c, server_side=True)
            head = b""
            while b"\r\n\r\n" not in head:
                chunk = c.recv(1)
                if not chunk:
                    return
                head += chunk
            self.seen.append((peer, head.decode()))
            line, rest = head.decode().split("\r\n", 1)
            method, target, version = line.split(" ")
            if method == "CONNECT":
                host, port = target.rsplit(":", 1)
            else:
                authority, _, path = target.split("://", 1)[1].partition("/")
                host, _, port = authority.partition(":")
            try:
                t = socket.create_connection((host, int(port or 80)), timeout=5)
            except OSError:
                c.sendall(b"HTTP/1.1 502 Bad Gateway\r\nContent-Length: 0\r\n\r\n")
                return
            with t:
                if method == "CONNECT":
                    c.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                else:
                    kept = "".join(h + "\r\n" for h in rest.split("\r\n") if h and not h.lower().startswith("proxy-"))
                    t.sendall(f"{method} /{path} {version}\r\n{kept}Connection: close\r\n\r\n".encode())
                self._pump(c, t)
        except (OSError, ssl.SSLError, ValueError):
            pass
        finally:
            c.close()

    @staticmethod
    def _pump(a, b):
        b.settimeout(None)
        a.settimeout(None)
        socks = [a, b]
        while True:
            ready = [s for s in socks if isinstance(s, ssl.SSLSocket) and s.pending()]
            if not ready:
                ready, _, _ = select.select(socks, [], [], 30)
                if not ready:
                    return
            for s in ready:
                data = s.recv(65536)
                if not data:
                    return
                (b if s is a else a).sendall(data)



# --- the shared fixture ---------------------------------------------------------------------------------

class HttpNodeCase(harness.NodeCase):
    """A node (with node_args, and the test CA trusted through SSL_CERT_FILE) with its authorization
    service, an echo server, a plain origin and a TLS origin, shared by the tests of one class."""

    accounts = ["alice secret 1000 - -"]
    node_args = []

    @classmethod
    def node_env(cls):
        """Environment variables of the node beyond the trusted CA; called once the CA exists."""
        return {}

    @classmethod
    def setUpClass(cls):
        cls.ca = TestCA()
        cls.auth = harness.AuthService(cls.accounts)
        # Only the proxy variables a class names may reach the node.
        env = {k: v for k, v in os.environ.items() if k.lower() not in ("http_proxy", "https_proxy", "no_proxy")}
        env.update(SSL_CERT_FILE=cls.ca.ca, **cls.node_env())
        try:
            cls.node = harness.Node(["-auth", harness.AUTH_URL, "-authkey", harness.KEY] + cls.node_args, env=env)
        except Exception:
            cls.auth.stop()
            cls.ca.remove()
            raise
        cls.echo = harness.EchoServer()
        cls.origin = Origin()
        cls.tls_origin = Origin(tls=cls.ca.server_context())
        if not harness.wait_port("127.0.0.1", HTTP_PORT):
            raise RuntimeError("the HTTP proxy is not listening")

    @classmethod
    def tearDownClass(cls):
        cls.origin.close()
        cls.tls_origin.close()
        super().tearDownClass()
        cls.ca.remove()

    def auth_header(self, user="alice", password="secret"):
        return ("Proxy-Authorization", basic(user, password))

    def connect(self, target, headers=(), via="127.0.0.1"):
        """Sends a CONNECT; returns the client with nothing read yet."""
        c = Client(via)
        c.request("CONNECT", target, [("Host", target), *headers])
        return c

    def get(self, url, headers=None, via="127.0.0.1", method="GET", body=None):
        """One plain request on a fresh connection; returns (client, response)."""
        c = Client(via)
        c.request(method, url, [self.auth_header()] if headers is None else headers, body)
        return c, c.read_response(head_request=method == "HEAD")
