"""A stand-in for the authorization service's usage endpoint: it decrypts every report with the shared
key, stores each (node, boot, seq) at most once, and answers ok (naming the accounts it is told are out
of quota) or, while told to fail, 503. Given quotas, it names an account out of quota once its stored
bytes reach its quota, and calls on_exhausted(user) the first time."""
import json
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import harness
from authclient import xxtea_decrypt, xxtea_encrypt

BODY_LIMIT = 16 << 20


class UsageService:
    def __init__(self, key=harness.KEY):
        self.key = key
        self.stored = {}    # (node, boot, seq) -> report
        self.attempts = []  # (node, boot, seq) of every report received, in order
        self.failing = False
        self.exhausted = set()
        self.quota = {}  # user -> bytes up and down
        self.on_exhausted = None
        self.cond = threading.Condition()
        double = self

        class Handler(BaseHTTPRequestHandler):
            def do_POST(self):
                length = int(self.headers.get("Content-Length") or 0)
                if length > BODY_LIMIT:
                    return self._answer(413, b"")
                report = json.loads(xxtea_decrypt(bytes.fromhex(self.rfile.read(length).decode()), double.key))
                status, body = double._take(report, self.headers.get("Content-Type"))
                self._answer(status, body)

            def _answer(self, status, body):
                self.send_response(status)
                self.send_header("Content-Length", str(len(body)))
                self.end_headers()
                self.wfile.write(body)

            def log_message(self, *args):
                pass

        self.server = ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.url = f"http://127.0.0.1:{self.server.server_address[1]}/api/usage"
        threading.Thread(target=self.server.serve_forever, daemon=True).start()

    def _take(self, report, content_type):
        ident = (report["node"], report["boot"], report["seq"])
        with self.cond:
            self.attempts.append(ident)
            if self.failing or content_type != "text/plain":
                return 503, b""
            self.stored.setdefault(ident, report)
            self.cond.notify_all()
            totals = self._totals()
            for user, quota in self.quota.items():
                if user not in self.exhausted and sum(totals.get(user, [0, 0])) >= quota:
                    self.exhausted.add(user)
                    if self.on_exhausted:
                        self.on_exhausted(user)
            out = sorted(e["user"] for e in report["usage"] if e["user"] in self.exhausted)
        answer = json.dumps({"errcode": 0, "seq": report["seq"], "exhausted": out}).encode()
        return 200, xxtea_encrypt(answer, self.key).hex().encode()

    def totals(self):
        """{user: [up, down]} over every stored report."""
        with self.cond:
            return self._totals()

    def _totals(self):
        out = {}
        for report in self.stored.values():
            for e in report["usage"]:
                t = out.setdefault(e["user"], [0, 0])
                t[0] += e["up"]
                t[1] += e["down"]
        return out

    def wait_totals(self, expected, timeout=15.0):
        """Waits until the stored totals of the users in expected equal it; returns the last totals."""
        deadline = time.monotonic() + timeout
        while True:
            totals = self.totals()
            if all(totals.get(u) == list(v) for u, v in expected.items()) or time.monotonic() > deadline:
                return {u: totals.get(u) for u in expected}
            time.sleep(0.1)

    def close(self):
        self.server.shutdown()
        self.server.server_close()
