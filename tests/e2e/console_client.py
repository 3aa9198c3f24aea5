"""A client of the node's management console that sees every answer as it comes: no redirect is
followed and the session cookie is kept by hand, as the tests need to look at both."""
import http.client
import re
import urllib.parse

import harness

WEBPASS = "console-pw"
PORT = 81  # the default `webman`
COOKIE = "relaynode_session"

STATUS_HEAD = re.compile(
    r"<html><head></head><body>\[<a href='/logout'>退出</a>\]<br>version:1\.5\.0<br>"
    r"已运行时间\(秒\): (\d+) <br>\n当前服务器总连接数: (-?\d+) <br>\n")


class Answer:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    @property
    def text(self):
        return self.body.decode("utf-8")

    def header(self, name):
        return self.headers.get(name.lower())

    def cookie(self):
        """'name=value' of the Set-Cookie header, or None."""
        c = self.header("set-cookie")
        return c.split(";", 1)[0] if c else None


def request(method, path, cookie=None, form=None, host="127.0.0.1", port=PORT, timeout=10, body=None):
    headers = {}
    if cookie:
        headers["Cookie"] = cookie
    if form is not None:
        body = urllib.parse.urlencode(form).encode()
        headers["Content-Type"] = "application/x-www-form-urlencoded"
    conn = http.client.HTTPConnection(host, port, timeout=timeout)
    try:
        conn.request(method, path, body=body, headers=headers)
        r = conn.getresponse()
        return Answer(r.status, {k.lower(): v for k, v in r.getheaders()}, r.read())
    finally:
        conn.close()


def login(password=WEBPASS, port=PORT):
    """Logs in as a browser does (form first, then the post); returns the logged-in cookie."""
    first = request("GET", "/login", port=port).cookie()
    answer = request("POST", "/login", cookie=first, form={"password": password}, port=port)
    if answer.status != 302 or answer.header("location") != "/status":
        raise AssertionError(f"login failed: {answer.status} {answer.body!r}")
    return answer.cookie() or first


def wait_console(port=PORT):
    return harness.wait_port("127.0.0.1", port)
