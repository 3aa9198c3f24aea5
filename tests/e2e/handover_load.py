"""Clients that keep a node busy while it hands over: long relays, tunnels, UDP associations and kept-alive
HTTP clients that each check their own bytes, and a flood of short sessions. Everything runs on one
asyncio loop in a thread of its own; every failure is counted by kind, never raised."""
import asyncio
import base64
import collections
import multiprocessing
import os
import random
import resource
import socket
import struct
import threading
import time

# UDP clients use an address of their own: the node tells a client's datagrams from its targets' answers
# by address.
UDP_CLIENT_IP = "127.0.0.5"
SOCKS_PORTS = [10249] + list(range(20001, 20255))
HTTP_PORTS = [10248] + list(range(30001, 30255))
ROUND_TRIP_WAIT = 20.0  # a node under load with a handover running still answers well within this
SO_RCVBUFFORCE = 33  # Linux's number; Python does not name it


def basic(user, password):
    return "Basic " + base64.b64encode(f"{user}:{password}".encode()).decode()


def body_for(size, seed):
    """What the HTTP target answers for /size/seed, so that each client knows its own bytes."""
    return random.Random(seed).randbytes(size)


class Tally:
    """Counts by kind, from the loop's thread."""

    def __init__(self):
        self.counts = collections.Counter()
        self.errors = []

    def add(self, kind, n=1):
        self.counts[kind] += n

    def fail(self, kind, detail):
        self.counts[kind] += 1
        if len(self.errors) < 20 and not any(e.startswith(kind + ": " + detail[:20]) for e in self.errors):
            self.errors.append(f"{kind}: {detail}")


def failure_kind(e):
    if isinstance(e, ConnectionRefusedError):
        return "refused"
    if isinstance(e, (ConnectionResetError, BrokenPipeError)):
        return "reset"
    if isinstance(e, (asyncio.IncompleteReadError, EOFError)):
        return "cut"
    if isinstance(e, asyncio.TimeoutError):
        return "timeout"
    return "error"


class Servers:
    """The targets: a TCP echo, a UDP echo and an HTTP server whose answers follow from the path."""

    async def start(self):
        self.echo = await asyncio.start_server(self._echo, "127.0.0.1", 0, backlog=4096)
        self.echo_port = self.echo.sockets[0].getsockname()[1]
        self.web = await asyncio.start_server(self._web, "127.0.0.1", 0, backlog=4096)
        self.web_port = self.web.sockets[0].getsockname()[1]
        loop = asyncio.get_running_loop()
        self.udp, _ = await loop.create_datagram_endpoint(UdpEcho, local_addr=("127.0.0.1", 0))
        self.udp_port = self.udp.get_extra_info("sockname")[1]

    async def _echo(self, reader, writer):
        try:
            while data := await reader.read(65536):
                writer.write(data)
                await writer.drain()
            writer.write_eof()
        except OSError:
            pass
        finally:
            writer.close()

    async def _web(self, reader, writer):
        try:
            while True:
                head = await reader.readuntil(b"\r\n\r\n")
                _, path, _ = head.split(b"\r\n", 1)[0].split(b" ", 2)
                _, size, seed = path.decode().split("/")
                body = body_for(int(size), int(seed))
                writer.write(b"HTTP/1.1 200 OK\r\nContent-Length: %d\r\n\r\n" % len(body) + body)
                await writer.drain()
        except (OSError, asyncio.IncompleteReadError, ValueError):
            pass
        finally:
            writer.close()

    def close(self):
        self.echo.close()
        self.web.close()
        self.udp.close()


def roomy(sock):
    """A receive buffer that holds the datagrams of a few seconds, so that a busy test loop loses none."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, SO_RCVBUFFORCE, 8 << 20)  # past the system's cap: root only
    except OSError:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8 << 20)


class UdpEcho(asyncio.DatagramProtocol):
    def connection_made(self, transport):
        self.transport = transport
        roomy(transport.get_extra_info("socket"))

    def datagram_received(self, data, addr):
        self.transport.sendto(data, addr)


async def socks_login(port, user, password, source="127.0.0.1"):
    reader, writer = await asyncio.open_connection("127.0.0.1", port, local_addr=(source, 0))
    u, p = user.encode(), password.encode()
    writer.write(b"\x05\x01\x02")
    chosen = await asyncio.wait_for(reader.readexactly(2), ROUND_TRIP_WAIT)
    writer.write(bytes([1, len(u)]) + u + bytes([len(p)]) + p)
    reply = await asyncio.wait_for(reader.readexactly(2), ROUND_TRIP_WAIT)
    return reader, writer, chosen + reply == b"\x05\x02\x01\x00"


def connect_request(port):
    return b"\x05\x01\x00\x01" + socket.inet_aton("127.0.0.1") + struct.pack(">H", port)


async def echo_rounds(reader, writer, tally, until, pause):
    """Sends chunks and checks each comes back whole until the time `until()` says so."""
    while not until():
        payload = os.urandom(random.randint(64, 4096))
        writer.write(payload)
        got = await asyncio.wait_for(reader.readexactly(len(payload)), ROUND_TRIP_WAIT)
        if got != payload:
            raise ValueError("wrong bytes")
        tally.add("bytes checked", len(payload))
        await asyncio.sleep(random.uniform(*pause))


async def close_cleanly(reader, writer):
    """Half-closes and waits for the relay to pass the end back, as a client that finished would."""
    writer.write_eof()
    await asyncio.wait_for(reader.read(), ROUND_TRIP_WAIT)
    writer.close()


class Load:
    """The whole load. start() returns once the long-lived clients are all up; stop() ends them cleanly
    and returns the tally."""

    def __init__(self, relays, tunnels, associations, keepalive, flood_rate, user="keep", flood_user="flood",
                 lifetime=(4.0, 10.0)):
        self.sizes = dict(relays=relays, tunnels=tunnels, associations=associations, keepalive=keepalive)
        self.flood_rate = flood_rate
        self.user, self.flood_user = user, flood_user
        self.lifetime = lifetime
        self.tally = Tally()
        # Each client holds a descriptor here and the targets one more: far past the usual soft limit.
        _, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
        self.relay_ports = []  # client ports of every SOCKS5 relay that got its success reply
        self.flood_relays = 0
        self.loop = asyncio.new_event_loop()
        self.stopping = False
        self.thread = threading.Thread(target=self.loop.run_forever, daemon=True)
        self.thread.start()

    def run(self, coro, timeout=120):
        return asyncio.run_coroutine_threadsafe(coro, self.loop).result(timeout)

    def start(self):
        self.servers = Servers()
        self.run(self.servers.start())
        self.up = threading.Event()
        self.tasks = self.run(self._start_all())
        if not self.up.wait(float(os.environ.get("LOAD_UP_WAIT", "120"))):
            raise RuntimeError(f"load did not come up: {self.tally.counts!r} {self.tally.errors}")

    async def _start_all(self):
        tasks = []
        self._pending = sum(self.sizes.values())
        for kind, n in self.sizes.items():
            body = getattr(self, "_" + kind)
            for i in range(n):
                tasks.append(asyncio.ensure_future(self._keep(body, i)))
                if i % 50 == 49:
                    await asyncio.sleep(0.05)  # a ramp, not a burst the backlogs would have to hold
        if self.flood_rate:
            tasks.append(asyncio.ensure_future(self._flood()))
        if self._pending == 0:
            self.up.set()
        return tasks

    def _ready(self):
        self._pending -= 1
        if self._pending == 0:
            self.up.set()

    async def _keep(self, body, i):
        """One long-lived client slot: a client lives for a while, ends cleanly, and another takes its place."""
        counted = False

        def up():
            nonlocal counted
            if not counted:
                counted = True
                self._ready()

        while not self.stopping:
            ends = time.monotonic() + random.uniform(*self.lifetime)
            until = lambda: self.stopping or time.monotonic() > ends
            try:
                await body(i, until, up)
            except Exception as e:  # every failure is a finding, counted by kind
                self.tally.fail(failure_kind(e), f"{body.__name__}: {e!r}")
                up()
                await asyncio.sleep(0.5)

    async def _relays(self, i, until, up):
        port = SOCKS_PORTS[i % len(SOCKS_PORTS)]
        reader, writer, ok = await socks_login(port, self.user, "pw")
        if not ok:
            raise ValueError("login refused")
        writer.write(connect_request(self.servers.echo_port))
        reply = await asyncio.wait_for(reader.readexactly(10), ROUND_TRIP_WAIT)
        if reply[1] != 0:
            raise ValueError(f"connect refused {reply!r}")
        self.relay_ports.append(writer.get_extra_info("sockname")[1])
        self.tally.add("relays")
        up()
        await echo_rounds(reader, writer, self.tally, until, (0.5, 2.0))
        await close_cleanly(reader, writer)

    async def _tunnels(self, i, until, up):
        port = HTTP_PORTS[i % len(HTTP_PORTS)]
        reader, writer = await asyncio.open_connection("127.0.0.1", port)
        target = f"127.0.0.1:{self.servers.echo_port}"
        writer.write(f"CONNECT {target} HTTP/1.1\r\nHost: {target}\r\n"
                     f"Proxy-Authorization: {basic(self.user, 'pw')}\r\n\r\n".encode())
        head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), ROUND_TRIP_WAIT)
        if head.split(b" ", 2)[1:2] != [b"200"]:
            raise ValueError(f"tunnel refused {head[:40]!r}")
        self.tally.add("tunnels")
        up()
        await echo_rounds(reader, writer, self.tally, until, (0.5, 2.0))
        await close_cleanly(reader, writer)

    async def _associations(self, i, until, up):
        reader, writer, ok = await socks_login(SOCKS_PORTS[i % len(SOCKS_PORTS)], self.user, "pw", UDP_CLIENT_IP)
        if not ok:
            raise ValueError("login refused")
        writer.write(b"\x05\x03\x00\x01\x00\x00\x00\x00\x00\x00")
        reply = await asyncio.wait_for(reader.readexactly(10), ROUND_TRIP_WAIT)
        relay = (socket.inet_ntoa(reply[4:8]), struct.unpack(">H", reply[8:10])[0])
        loop = asyncio.get_running_loop()
        udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        udp.setblocking(False)
        udp.bind((UDP_CLIENT_IP, 0))
        roomy(udp)
        udp.connect(relay)
        header = b"\x00\x00\x00\x01" + socket.inet_aton("127.0.0.1") + struct.pack(">H", self.servers.udp_port)
        self.tally.add("associations")
        up()
        unanswered = set()
        # Each association's datagrams carry its own mark: a late answer meant for an earlier association
        # whose client port this socket now has is a stray, not a wrong byte.
        mark = os.urandom(8)
        try:
            while not until():
                datagram = header + mark + os.urandom(random.randint(16, 1024))
                await loop.sock_sendall(udp, datagram)
                # Datagrams may be lost or come late; a wrong one may not.
                try:
                    while (got := await asyncio.wait_for(loop.sock_recv(udp, 65536), 5.0)) != datagram:
                        if got in unanswered:
                            unanswered.discard(got)
                        elif got[len(header):len(header) + 8] != mark:
                            self.tally.add("stray datagrams")
                        else:
                            raise ValueError(f"wrong udp answer: {len(got)} bytes for {len(datagram)}")
                except asyncio.TimeoutError:
                    self.tally.add("datagrams lost")
                    unanswered.add(datagram)
                    continue
                self.tally.add("datagrams checked")
                await asyncio.sleep(random.uniform(0.5, 2.0))
        finally:
            udp.close()
        writer.close()

    async def _keepalive(self, i, until, up):
        port = HTTP_PORTS[i % len(HTTP_PORTS)]
        conn = None
        while not until():
            size, seed = random.randint(100, 20000), random.getrandbits(40)
            request = (f"GET http://127.0.0.1:{self.servers.web_port}/{size}/{seed} HTTP/1.1\r\n"
                       f"Host: 127.0.0.1:{self.servers.web_port}\r\n"
                       f"Proxy-Authorization: {basic(self.user, 'pw')}\r\n\r\n").encode()
            reused = conn is not None
            if conn is None:
                conn = await asyncio.open_connection("127.0.0.1", port)
            reader, writer = conn
            writer.write(request)
            try:
                head = await asyncio.wait_for(reader.readuntil(b"\r\n\r\n"), ROUND_TRIP_WAIT)
            except asyncio.IncompleteReadError as e:
                if reused and not e.partial:
                    # The server ended a kept-alive connection before answering: any HTTP client
                    # sends the request again on a new one.
                    self.tally.add("kept-alive closes retried")
                    writer.close()
                    conn = None
                    continue
                raise
            length = int(head.lower().split(b"content-length:")[1].split(b"\r\n")[0])
            body = await asyncio.wait_for(reader.readexactly(length), ROUND_TRIP_WAIT)
            if not head.startswith(b"HTTP/1.1 200") or body != body_for(size, seed):
                raise ValueError("wrong answer")
            self.tally.add("bytes checked", length)
            self.tally.add("kept-alive requests")
            up()
            await asyncio.sleep(random.uniform(0.2, 1.0))
        if conn:
            conn[1].close()

    async def _flood(self):
        """New sessions at flood_rate a second, alternating SOCKS5 CONNECTs and HTTP requests."""
        n = 0
        started = time.monotonic()
        pending = set()
        while not self.stopping:
            n += 1
            task = asyncio.ensure_future(self._one_flood(n))
            pending.add(task)
            task.add_done_callback(pending.discard)
            await asyncio.sleep(max(0.0, started + n / self.flood_rate - time.monotonic()))
        await asyncio.gather(*pending, return_exceptions=True)

    async def _one_flood(self, n):
        self.tally.add("attempted")
        try:
            if n % 2:
                reader, writer, ok = await socks_login(SOCKS_PORTS[n % len(SOCKS_PORTS)], self.flood_user, "pw")
                if not ok:
                    raise ValueError("login refused")
                writer.write(connect_request(self.servers.echo_port))
                if (await asyncio.wait_for(reader.readexactly(10), ROUND_TRIP_WAIT))[1] != 0:
                    raise ValueError("connect refused")
                self.flood_relays += 1
                payload = os.urandom(256)
                writer.write(payload)
                if await asyncio.wait_for(reader.readexactly(256), ROUND_TRIP_WAIT) != payload:
                    raise ValueError("wrong bytes")
                self.tally.add("bytes checked", 256)
                await close_cleanly(reader, writer)
            else:
                reader, writer = await asyncio.open_connection("127.0.0.1", HTTP_PORTS[n % len(HTTP_PORTS)])
                size, seed = 512, n
                writer.write((f"GET http://127.0.0.1:{self.servers.web_port}/{size}/{seed} HTTP/1.1\r\n"
                              f"Host: x\r\nConnection: close\r\n"
                              f"Proxy-Authorization: {basic(self.flood_user, 'pw')}\r\n\r\n").encode())
                answer = await asyncio.wait_for(reader.read(), ROUND_TRIP_WAIT)
                if not answer.startswith(b"HTTP/1.1 200") or not answer.endswith(body_for(size, seed)):
                    raise ValueError("wrong answer")
                self.tally.add("bytes checked", size)
                writer.close()
            self.tally.add("served")
        except Exception as e:
            self.tally.fail(failure_kind(e), f"flood: {e!r}")

    def stop(self):
        self.stopping = True
        self.run(asyncio.wait_for(asyncio.gather(*self.tasks, return_exceptions=True), 120), timeout=150)
        self.servers.close()
        self.loop.call_soon_threadsafe(self.loop.stop)
        self.thread.join(10)
        return self.tally


def _flood_main(rate, pipe):
    load = Load(0, 0, 0, 0, rate)
    load.start()
    pipe.recv()
    tally = load.stop()
    pipe.send((tally.counts, tally.errors, load.flood_relays))


class Flood:
    """The flood of new sessions from a process of its own, so that its pace does not depend on how busy
    the long-lived clients keep theirs."""

    def __init__(self, rate):
        ctx = multiprocessing.get_context("spawn")
        self.pipe, far = ctx.Pipe()
        self.proc = ctx.Process(target=_flood_main, args=(rate, far), daemon=True)
        self.proc.start()

    def stop(self):
        """Returns (counts, errors, SOCKS5 relays opened)."""
        self.pipe.send("stop")
        result = self.pipe.recv() if self.pipe.poll(150) else (collections.Counter(error=1), ["flood never ended"], 0)
        self.proc.join(10)
        return result
