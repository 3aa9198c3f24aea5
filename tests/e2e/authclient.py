"""A client of relaynode-auth for tests: the answer's XXTEA encryption and decryption, and a service process
to ask."""
import json
import os
import select
import struct
import subprocess
import tempfile
import urllib.parse
import urllib.request
import urllib.error

MASK = 0xFFFFFFFF


DELTA = 0x9E3779B9


def key_words(key):
    """The four key words of a key given as text or bytes: its first 16 bytes, zero padded."""
    raw = key.encode() if isinstance(key, str) else key
    return struct.unpack("<4I", (raw + b"\0" * 16)[:16])


def xxtea_encrypt(data, key):
    """Corrected Block TEA with the length-word framing, as the service sends its answers."""
    padded = data + b"\0" * (-len(data) % 4 or (4 if not data else 0))
    v = list(struct.unpack("<%dI" % (len(padded) // 4), padded)) + [len(data)]
    n = len(v)
    k = key_words(key)
    total, z = 0, v[-1]
    for _ in range(6 + 52 // n):
        total = (total + DELTA) & MASK
        e = (total >> 2) & 3
        for p in range(n):
            y = v[(p + 1) % n]
            mx = ((((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((total ^ y) + (k[(p & 3) ^ e] ^ z))) & MASK
            v[p] = (v[p] + mx) & MASK
            z = v[p]
    return struct.pack("<%dI" % n, *v)


def xxtea_decrypt(data, key):
    """Corrected Block TEA with the length-word framing; None when the length word does not fit."""
    if not data:
        return b""
    data += b"\0" * (-len(data) % 4)
    n = len(data) // 4
    v = list(struct.unpack("<%dI" % n, data))
    k = key_words(key)
    delta = DELTA
    total = ((6 + 52 // n) * delta) & MASK

    def mx(y, z, p, e):
        return ((((z >> 5) ^ (y << 2)) + ((y >> 3) ^ (z << 4))) ^ ((total ^ y) + (k[(p & 3) ^ e] ^ z))) & MASK

    if n > 1:
        y = v[0]
        while total:
            e = (total >> 2) & 3
            for p in range(n - 1, 0, -1):
                z = v[p - 1]
                v[p] = (v[p] - mx(y, z, p, e)) & MASK
                y = v[p]
            z = v[n - 1]
            v[0] = (v[0] - mx(y, z, 0, e)) & MASK
            y = v[0]
            total = (total - delta) & MASK
    m = v[-1]
    if m < 4 * n - 7 or m > 4 * n - 4:
        return None
    return struct.pack("<%dI" % n, *v)[:m]



class ServiceProcess:
    """relaynode-auth started with args on a free loopback port, its standard error kept in a file."""

    def __init__(self, binary, args, key, env=None):
        self.key = key
        self._log = tempfile.TemporaryFile()
        self.proc = subprocess.Popen([binary, *args, "-listen", "127.0.0.1:0"],
                                     env={**os.environ, **(env or {})},
                                     stdout=subprocess.PIPE, stderr=self._log)
        ready, _, _ = select.select([self.proc.stdout], [], [], 15)
        line = self.proc.stdout.readline().decode() if ready else ""
        if "listening on " not in line:
            self.stop()
            raise RuntimeError("service did not start: %r\n%s" % (line, self.log()))
        self.port = int(line.split("listening on ")[1].split("/")[0].rsplit(":", 1)[1])

    def answer(self, userid, password):
        """(HTTP status, decrypted JSON or None for an empty body) of one account query."""
        q = urllib.parse.urlencode({"userid": userid, "password": password, "nodeip": "127.0.0.1"},
                                   quote_via=urllib.parse.quote, safe="")
        try:
            with urllib.request.urlopen(f"http://127.0.0.1:{self.port}/api/auth?{q}", timeout=10) as r:
                status, body = r.status, r.read()
        except urllib.error.HTTPError as e:
            status, body = e.code, e.read()
        if not body:
            return status, None
        return status, json.loads(xxtea_decrypt(bytes.fromhex(body.decode()), self.key))

    def log(self):
        """Standard error so far."""
        self._log.seek(0)
        return self._log.read().decode("utf-8", "replace")

    def stop(self):
        """Kills the service (it has no orderly shutdown); safe to call again."""
        if self.proc.poll() is None:
            self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()
        self._log.close()
