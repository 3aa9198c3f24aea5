"""What a fault may leave behind in a running node, read from outside: `connCount` and every account's
`currOnline` from the console's status page, the registries' sizes and the open descriptors by kind from
its diagnostics pages, and the records of its connection log."""
import os
import re

from console_client import STATUS_HEAD, request

ACCOUNT = re.compile(r"用户id: (.*?) ,最大上传\(KB\): -?\d+ ,最大下载\(KB\): -?\d+ ,最大连接数: -?\d+ "
                     r",当前连接数: (-?\d+) \[")
RECORD = re.compile(r"\[\d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2}\] user:([^,]*),from:([^,]+):(\d+),out:([^,]+):(\d+),"
                    r"to:([^,]+):(\d+)\r\n")


def figures(text):
    """The "name<TAB>number" lines of a diagnostics page."""
    out = {}
    for line in text.splitlines():
        if not line.startswith("#") and "\t" in line:
            name, value = line.rsplit("\t", 1)
            out[name] = int(value)
    return out


def read(cookie):
    """The node's state as a dict; equal dicts mean nothing was left behind. Pipes that the relays keep
    idle for reuse are not counted, since no relay holds them; every other descriptor is."""
    page = request("GET", "/status", cookie=cookie).text
    head = STATUS_HEAD.match(page)
    if not head:
        raise AssertionError("no status page: " + page[:200])
    descriptors = figures(request("GET", "/diag/descriptors", cookie=cookie).text)
    descriptors.pop("total")
    kept = descriptors.pop("pipe ends kept for reuse")
    descriptors["pipe"] = descriptors.get("pipe", 0) - kept
    return {
        "connCount": int(head.group(2)),
        "currOnline": {user: int(n) for user, n in ACCOUNT.findall(page)},
        "registries": figures(request("GET", "/diag/registries", cookie=cookie).text),
        "descriptors": descriptors,
    }


def log_lines(logdir):
    """Every line of the plain log files in logdir, each with its line end."""
    lines = []
    for name in sorted(os.listdir(logdir)):
        path = os.path.join(logdir, name)
        if name.startswith("relaynode.log.") and not name.endswith(".zip") and os.path.isfile(path):
            with open(path, "rb") as f:
                lines += f.read().decode("utf-8", "replace").splitlines(keepends=True)
    return lines


def records(logdir):
    """The records of the plain log files as (user, client ip, client port, to host, to port); every line
    must be a whole record."""
    out = []
    for line in log_lines(logdir):
        m = RECORD.fullmatch(line)
        if not m:
            raise AssertionError("not a whole record: %r" % line)
        out.append((m.group(1), m.group(2), int(m.group(3)), m.group(6), int(m.group(7))))
    return out
