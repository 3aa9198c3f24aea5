"""Talks to relaynode-auth's usage endpoint as a node and as a billing system would: sealed usage reports
posted, and the usage listing read with the service's key as a bearer token."""
import json
import os
import socket
import time
import urllib.error
import urllib.parse
import urllib.request

from authclient import xxtea_decrypt, xxtea_encrypt


def new_boot():
    """The 16 hex digits a node draws at its start."""
    return os.urandom(8).hex()


def _request(req, timeout=30):
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def post_body(port, body, path="/api/usage"):
    """(status, body) of a POST of raw bytes to the usage endpoint."""
    req = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=body, method="POST",
                                 headers={"Content-Type": "text/plain"})
    return _request(req)


def declared_only(port, length, path="/api/usage"):
    """The status line's code of a POST that declares a body of length bytes and sends none of it."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(f"POST {path} HTTP/1.1\r\nHost: x\r\nContent-Length: {length}\r\n\r\n".encode())
        return int(s.makefile("rb").readline().split()[1])


def sealed(document, key):
    return xxtea_encrypt(json.dumps(document).encode(), key).hex().encode()


def post_report(port, key, node, boot, seq, usage, when=None):
    """(status, decrypted answer or None) of one report; usage is a list of (user, up, down)."""
    report = {"node": node, "boot": boot, "seq": seq, "time": int(time.time() if when is None else when),
              "usage": [{"user": u, "up": up, "down": down} for u, up, down in usage]}
    status, body = post_body(port, sealed(report, key))
    if status != 200 or not body:
        return status, None
    return status, json.loads(xxtea_decrypt(bytes.fromhex(body.decode()), key))


def get_usage(port, token, **params):
    """(status, parsed JSON or the body's text) of the usage listing; no Authorization header without token."""
    query = urllib.parse.urlencode(params)
    headers = {"Authorization": f"Bearer {token}"} if token is not None else {}
    req = urllib.request.Request(f"http://127.0.0.1:{port}/api/usage?{query}", headers=headers)
    status, body = _request(req)
    return status, json.loads(body) if status == 200 else body.decode()
