#!/usr/bin/env python3
"""Requests built to make parsing cost more than it is worth, sent to the real
binary: heads over their limits (HTTP/1.1 and HTTP/2, where a few bytes of a
compressed block stand for a large list), bodies framed so that a request could
hide in them, malformed h2c upgrades, floods of HTTP/2 streams opened and reset,
tickets redeemed twice or made up from other store keys, and thousands of idle
connections closing at once or held through a stop. Each case asserts its
bound: the status, the resident set, the time, the backend calls made.

Usage: test_hostile_parse.py SERVER_BINARY [unittest args]
"""

import base64
import concurrent.futures
import json
import os
import re
import resource
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402
from harness import (  # noqa: E402
    INVALID_TICKET, LIST_ARGS, OK_BODY, PROCEDURES, Backend, H2Client, ProcedureTestCase, Redis, Server,
    free_port, h2, health_time, hyperframe, read_answer, read_until_closed, request, run_command, start_server,
    status_kib)

K_ALL = {"K_SERVICE": "svc", "K_REVISION": "rev", "K_CONFIGURATION": "cfg"}
HEALTH_PATH = "/norvak/mcp/rest/health"
CLIENT_LIST = "/api/crm/get-client-list"
TICKET = re.compile(r"x-norvak-access-token: ([0-9a-f-]{36})")
# Default limits, as stated in the README.
MAX_HEAD_BYTES = 64 * 1024
MAX_HEAD_FIELDS = 100
RESET_BURST = 100
RESET_RATE = 10
MAX_STREAMS = 250
# Under the sanitizers memory is not measured (their shadow memory and
# quarantine are no part of the bound) and time bounds are looser.
SANITIZED = bool(os.environ.get("NORVAK_SANITIZED"))
SLOW = 3 if SANITIZED else 1


def start(env=None):
    port = free_port()
    s = Server(env=dict(env or {}, PORT=str(port)))
    s.port = port
    request(port, "GET", HEALTH_PATH)
    return s


def first_status(data):
    """The status code of the first answer in |data|."""
    m = re.match(rb"HTTP/1\.[01] (\d{3}) ", data)
    return int(m.group(1)) if m else None


def exchange(port, raw, timeout=10):
    """Sends |raw| on a fresh connection and reads until the server closes it."""
    sock = socket.create_connection(("127.0.0.1", port), timeout=timeout)
    try:
        sock.sendall(raw)
        return read_until_closed(sock, timeout)
    finally:
        sock.close()


def head(fields, method="GET", path=HEALTH_PATH, version="1.1"):
    return ("%s %s HTTP/%s\r\n" % (method, path, version)).encode() + b"".join(
        f + b"\r\n" for f in fields) + b"\r\n"


class Http1Heads(unittest.TestCase):
    """HTTP/1.1 heads over the size or field limit get 431 and the connection
    closes; at the limits they are served."""

    @classmethod
    def setUpClass(cls):
        cls.server = start()

    @classmethod
    def tearDownClass(cls):
        cls.server.kill()

    def test_limits(self):
        host = b"Host: 127.0.0.1"
        fixed = len(head([host, b"X-Pad: "]))  # the head around the padding value
        cases = [
            ("100 fields", head([host] + [b"X-F%d: v" % i for i in range(MAX_HEAD_FIELDS - 1)]), 200),
            ("101 fields", head([host] + [b"X-F%d: v" % i for i in range(MAX_HEAD_FIELDS)]), 431),
            ("101 empty values", head([host] + [b"X:"] * MAX_HEAD_FIELDS), 431),
            ("64 KiB head", head([host, b"X-Pad: " + b"p" * (MAX_HEAD_BYTES - fixed)]), 200),
            ("one byte more", head([host, b"X-Pad: " + b"p" * (MAX_HEAD_BYTES - fixed + 1)]), 431),
        ]
        for name, raw, want in cases:
            with self.subTest(name):
                if want == 200:
                    self.assertLessEqual(len(raw), MAX_HEAD_BYTES)
                sock = socket.create_connection(("127.0.0.1", self.server.port), timeout=10)
                self.addCleanup(sock.close)
                sock.sendall(raw)
                answer = read_answer(sock)[0] if want == 200 else read_until_closed(sock)
                self.assertEqual(first_status(answer), want, answer[:200])
                if want == 431:
                    self.assertIn(b"\r\nConnection: close\r\n", answer)
        self.assertLess(health_time(self.server.port), 0.5)

    def test_huge_heads_cost_little(self):
        # A fresh process, so that its peak belongs to these heads alone.
        server = start()
        self.addCleanup(server.kill)
        before = status_kib(server.proc.pid, "VmHWM")
        # 1 MiB of empty fields each, on ten connections at once.
        raw = b"GET / HTTP/1.1\r\n" + b"X:\r\n" * 262144 + b"\r\n"

        def one(_):
            t0 = time.time()
            sock = socket.create_connection(("127.0.0.1", server.port), timeout=30)
            try:
                try:
                    sock.sendall(raw)
                except OSError:
                    pass  # the server may close before it has taken everything
                return read_until_closed(sock, 30), time.time() - t0
            finally:
                sock.close()

        with concurrent.futures.ThreadPoolExecutor(10) as pool:
            results = list(pool.map(one, range(10)))
        for answer, took in results:
            self.assertEqual(first_status(answer), 431, answer[:200])
            self.assertLess(took, 10)
        peak = status_kib(server.proc.pid, "VmHWM")
        sys.stderr.write("HTTP/1.1 heads: VmHWM %d -> %d KiB\n" % (before, peak))
        if not SANITIZED:
            self.assertLess(peak - before, 16 * 1024)
        self.assertLess(health_time(server.port), 0.5)

    def test_transfer_codings_that_cannot_frame_the_body(self):
        hidden = b"GET /norvak/mcp/rest/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
        post = b"POST /norvak/mcp/tools HTTP/%s\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"

        def req(version, *fields, body=b"0\r\n\r\n" + hidden):
            return post % version + b"".join(f + b"\r\n" for f in fields) + b"\r\n" + body

        cases = [
            ("unknown coding", req(b"1.1", b"Transfer-Encoding: xchunked"), 400),
            ("gzip alone", req(b"1.1", b"Transfer-Encoding: gzip"), 400),
            ("identity", req(b"1.1", b"Transfer-Encoding: identity"), 400),
            ("chunked not last", req(b"1.1", b"Transfer-Encoding: chunked, identity"), 400),
            ("chunked twice", req(b"1.1", b"Transfer-Encoding: chunked, chunked"), 400),
            ("empty", req(b"1.1", b"Transfer-Encoding: "), 400),
            ("gzip before chunked", req(b"1.1", b"Transfer-Encoding: gzip, chunked"), 501),
            ("gzip, then chunked in another field", req(b"1.1", b"Transfer-Encoding: gzip",
                                                       b"Transfer-Encoding: chunked"), 501),
            ("with Content-Length", req(b"1.1", b"Transfer-Encoding: gzip", b"Content-Length: 5"), 400),
            ("Content-Length first", req(b"1.1", b"Content-Length: 5", b"Transfer-Encoding: chunked"), 400),
            ("in HTTP/1.0", req(b"1.0", b"Transfer-Encoding: chunked"), 400),
        ]
        for name, raw, want in cases:
            with self.subTest(name):
                answer = exchange(self.server.port, raw)
                self.assertEqual(first_status(answer), want, answer[:300])
                self.assertIn(b"\r\nConnection: close\r\n", answer)
                # Only the one answer: the request in the body was not served.
                self.assertEqual(len(re.findall(rb"HTTP/1\.1 \d{3} ", answer)), 1, answer)
        # Chunked alone is served, and the connection is kept for the next request.
        sock = socket.create_connection(("127.0.0.1", self.server.port), timeout=10)
        self.addCleanup(sock.close)
        ping = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "ping"}).encode()
        sock.sendall(req(b"1.1", b"Transfer-Encoding: chunked", b"Accept: application/json, text/event-stream",
                         b"x-api-key: k", body=b"%x\r\n%s\r\n0\r\n\r\n" % (len(ping), ping)) + hidden)
        sock.settimeout(10)
        data = b""
        while data.count(b"HTTP/1.1 200 ") < 2 or not data.endswith(b"OK"):
            chunk = sock.recv(65536)
            if not chunk:
                break
            data += chunk
        self.assertEqual(len(re.findall(rb"HTTP/1\.1 200 ", data)), 2, data)
        self.assertIn(b'"result":{}', data)


class H2cUpgrade(unittest.TestCase):
    """An h2c upgrade whose HTTP2-Settings cannot be taken gets 400, not a
    switch that the session then ends."""

    @classmethod
    def setUpClass(cls):
        cls.server = start(K_ALL)

    @classmethod
    def tearDownClass(cls):
        cls.server.kill()

    def test_settings(self):
        def settings(*pairs):
            return base64.urlsafe_b64encode(b"".join(struct.pack(">HI", k, v) for k, v in pairs)).rstrip(b"=")

        def upgrade(*values):
            return (b"GET /norvak/mcp/rest/health HTTP/1.1\r\nHost: 127.0.0.1\r\n"
                    b"Connection: Upgrade, HTTP2-Settings\r\nUpgrade: h2c\r\n" +
                    b"".join(b"HTTP2-Settings: " + v + b"\r\n" for v in values) + b"\r\n")

        cases = [
            ("window over 2^31-1", upgrade(settings((4, 1 << 31))), 400),
            ("frame size under 16384", upgrade(settings((5, 100))), 400),
            ("push of 2", upgrade(settings((2, 2)))),
            ("length not a multiple of 6", upgrade(b"AAMAAABkAA"), 400),
            ("not base64", upgrade(b"!!!!"), 400),
            ("two fields", upgrade(settings((3, 100)), settings((3, 100))), 400),
            ("good", upgrade(settings((3, 100), (4, 65535))), 101),
            ("empty is good", upgrade(b""), 101),
        ]
        for case in cases:
            name, raw = case[0], case[1]
            want = case[2] if len(case) > 2 else 400
            with self.subTest(name):
                sock = socket.create_connection(("127.0.0.1", self.server.port), timeout=10)
                self.addCleanup(sock.close)
                sock.sendall(raw)
                sock.settimeout(10)
                data = sock.recv(65536)
                self.assertEqual(first_status(data), want, data[:300])
                if want == 400:
                    self.assertIn(b"\r\nConnection: close\r\n", data)
                    self.assertEqual(read_until_closed(sock), b"")
        self.assertLess(health_time(self.server.port), 0.5)


def hpack_int(value, prefix_bits, first):
    """An HPACK integer with |prefix_bits| bits in the first byte (|first|
    holds the pattern bits above them)."""
    limit = (1 << prefix_bits) - 1
    if value < limit:
        return bytes([first | value])
    out = bytearray([first | limit])
    value -= limit
    while value >= 128:
        out.append(value % 128 + 128)
        value //= 128
    out.append(value)
    return bytes(out)


def hpack_literal(name_index, value):
    """A field without indexing, its name from the static table."""
    return hpack_int(name_index, 4, 0x00) + hpack_int(len(value), 7, 0x00) + value


def header_frames(stream_id, block, end_stream=True, max_frame=16384):
    """HEADERS and CONTINUATION frames carrying |block|."""
    frames = b""
    pieces = [block[i:i + max_frame] for i in range(0, len(block), max_frame)] or [b""]
    for i, piece in enumerate(pieces):
        ftype = 0x1 if i == 0 else 0x9
        flags = (0x1 if end_stream and i == 0 else 0) | (0x4 if i == len(pieces) - 1 else 0)
        frames += struct.pack(">I", len(piece))[1:] + bytes([ftype, flags]) + struct.pack(">I", stream_id) + piece
    return frames


def bomb_block(references, entry_size=4000, first=True):
    """A GET of the health route whose header list names one entry of
    |entry_size| bytes (added to the compression table by the first stream)
    and then refers to it |references| times, one byte each."""
    block = b"\x82\x86" + hpack_literal(4, HEALTH_PATH.encode()) + hpack_literal(1, b"127.0.0.1")
    if first:
        block += b"\x40" + hpack_int(5, 7, 0) + b"x-big" + hpack_int(entry_size, 7, 0) + b"v" * entry_size
    return block + b"\xbe" * references  # index 62: the newest dynamic entry


def read_streams(client, done, timeout=20):
    """Reads frames into |client|.streams until done() holds; returns the
    error code of a GOAWAY if one came, and whether the server closed."""
    deadline = time.time() + timeout
    client.sock.settimeout(timeout)
    goaway = None
    while not done():
        if time.time() > deadline:
            raise AssertionError("streams: %r" % {k: dict(v, data=v["data"][:100]) for k, v in client.streams.items()})
        try:
            frame = client._handle(client._frame())
        except (EOFError, ConnectionResetError):
            return goaway, True
        if isinstance(frame, hyperframe.frame.GoAwayFrame):
            goaway = frame.error_code
    return goaway, False


@unittest.skipUnless(h2, "python3-h2 is not installed")
class Http2HeaderLists(unittest.TestCase):
    """A stream's decoded header list is bounded while it is decoded: a block
    of one large table entry and a hundred thousand one-byte references to it
    gets 431 without the list ever being held."""

    REFERENCES = 100000  # about 100 KB on the wire, 400 MB decoded

    def new_stream(self, client, sid):
        client.streams[sid] = {"status": None, "data": b"", "ended": False, "reset": False}

    def test_expansion_is_cut_off(self):
        server = start(K_ALL)
        self.addCleanup(server.kill)
        before = status_kib(server.proc.pid, "VmHWM")
        client = H2Client(server.port)
        self.addCleanup(client.close)
        t0 = time.time()
        # Two streams on the same connection, each over the limit many times over.
        for sid, first in ((1, True), (3, False)):
            self.new_stream(client, sid)
            client.sock.sendall(header_frames(sid, bomb_block(self.REFERENCES, first=first)))
        read_streams(client, lambda: all(client.streams[s]["ended"] or client.streams[s]["reset"] for s in (1, 3)))
        took = time.time() - t0
        for sid in (1, 3):
            self.assertEqual((client.streams[sid]["status"], client.streams[sid]["data"]),
                             ("431", b"431 Request Header Fields Too Large"))
        # The client stays connected: nothing of the lists is held meanwhile.
        rss = status_kib(server.proc.pid, "VmRSS")
        peak = status_kib(server.proc.pid, "VmHWM")
        sys.stderr.write("HTTP/2 header bombs: %.2f s, VmHWM %d -> %d KiB, VmRSS %d KiB\n"
                         % (took, before, peak, rss))
        if not SANITIZED:
            self.assertLess(peak - before, 32 * 1024)
        self.assertLess(took, 3 * SLOW)
        self.assertLess(health_time(server.port), 0.5)
        # The session goes on: a plain request on the same connection is served.
        self.new_stream(client, 5)
        client.sock.sendall(header_frames(5, bomb_block(0, first=False)))
        read_streams(client, lambda: client.streams[5]["ended"])
        self.assertEqual((client.streams[5]["status"], client.streams[5]["data"]), ("200", b"OK"))

    def test_field_count(self):
        server = start(K_ALL)
        self.addCleanup(server.kill)
        client = H2Client(server.port)
        self.addCleanup(client.close)
        plain = b"\x82\x86" + hpack_literal(4, HEALTH_PATH.encode()) + hpack_literal(1, b"127.0.0.1")
        for sid, fields, want in ((1, MAX_HEAD_FIELDS, "200"), (3, MAX_HEAD_FIELDS + 1, "431")):
            self.new_stream(client, sid)
            block = plain + b"".join(b"\x00" + hpack_int(5, 7, 0) + b"x-f%02d" % (i % 100) + b"\x01v"
                                     for i in range(fields))
            client.sock.sendall(header_frames(sid, block))
            read_streams(client, lambda: client.streams[sid]["ended"] or client.streams[sid]["reset"])
            self.assertEqual(client.streams[sid]["status"], want)


@unittest.skipUnless(h2, "python3-h2 is not installed")
class Http2ResetFlood(unittest.TestCase):
    """Streams that each send a tool call and are reset at once: past the
    reset allowance the connection ends (GOAWAY, ENHANCE_YOUR_CALM), and
    streams whose handlers still run count against the stream limit."""

    ENHANCE_YOUR_CALM = 0xB

    def setUp(self):
        self.backend = Backend()
        self.addCleanup(self.backend.stop)
        # Each call waits at the backend, so that none is over when the next comes.
        self.backend.call("POST", "/__standin/default", dict(
            status=200, headers=[["Content-Type", "application/json"]], body=OK_BODY, delay=5))

    def flood(self, server, streams, error_code):
        client = H2Client(server.port)
        self.addCleanup(client.close)
        sent = 0
        try:
            for _ in range(streams):
                sid = client.call("getClientList", LIST_ARGS)
                client.conn.reset_stream(sid, error_code=error_code)
                client.flush()
                sent += 1
        except Exception:  # noqa: BLE001  the server may end the connection first
            pass
        goaway, closed = read_streams(client, lambda: False, timeout=15)
        return sent, goaway, closed

    def test_flood_ends_the_connection(self):
        server = start_server(self.backend, HTTP_CLIENT_TIMEOUT_SEC="30", **K_ALL)
        self.addCleanup(server.kill)
        for name, code in (("CANCEL", 0x8), ("NO_ERROR", 0x0), ("INTERNAL_ERROR", 0x2)):
            with self.subTest(name):
                calls_before = len(self.backend.requests(CLIENT_LIST))
                t0 = time.time()
                sent, goaway, closed = self.flood(server, 300, code)
                took = time.time() - t0
                self.assertEqual(goaway, self.ENHANCE_YOUR_CALM)
                self.assertTrue(closed)
                time.sleep(0.5)
                calls = len(self.backend.requests(CLIENT_LIST)) - calls_before
                sys.stderr.write("reset flood (%s): %d streams sent, %d backend calls\n" % (name, sent, calls))
                # The allowance, what it regained while the flood lasted, and the stream that passed it.
                self.assertLessEqual(calls, RESET_BURST + int(RESET_RATE * took) + 1)
                self.assertLess(health_time(server.port), 0.5)

    def test_running_handlers_count_against_the_stream_limit(self):
        server = start_server(self.backend, HTTP_CLIENT_TIMEOUT_SEC="30", HTTP_SERVER_H2_RESET_BURST="0",
                                   **K_ALL)
        self.addCleanup(server.kill)
        client = H2Client(server.port)
        self.addCleanup(client.close)
        for _ in range(MAX_STREAMS + 50):
            sid = client.call("getClientList", LIST_ARGS)
            client.conn.reset_stream(sid, error_code=0x8)  # CANCEL
            client.flush()
        self.backend.wait_requests(CLIENT_LIST, MAX_STREAMS, timeout=5)
        time.sleep(0.5)
        calls = len(self.backend.requests(CLIENT_LIST))
        sys.stderr.write("streams over the limit: %d backend calls\n" % calls)
        # A reset stream's call is cancelled (most never reach the backend);
        # those whose handlers still run hold a stream, so never more than
        # the limit start.
        self.assertLessEqual(calls, MAX_STREAMS)


class Tickets(ProcedureTestCase):
    """A ticket is redeemed once, also when redemptions come at once, and a
    key of the store that is no ticket does not stand in for one."""

    def setUp(self):
        self.backend = Backend()
        self.addCleanup(self.backend.stop)
        self.redis = Redis()
        self.addCleanup(self.redis.stop)
        self.tool, self.path, self.args, self.files = PROCEDURES[2]

    def servers(self):
        redis_env = {"REDIS_HOSTNAME": "127.0.0.1", "REDIS_PORT": str(self.redis.port), "REDIS_DATABASE": "0"}
        return [("memory", start_server(self.backend)), ("redis", start_server(self.backend, **redis_env))]

    def test_redeemed_once(self):
        for mode, server in self.servers():
            with self.subTest(mode):
                self.addCleanup(server.kill)
                self.backend.reset()
                # One after the other.
                work, _, _, command = self.procedure(server, self.tool, self.args, self.files)
                self.assertEqual(run_command(command, work.path)[0], 200)
                self.assertEqual(run_command(command, work.path), (401, INVALID_TICKET))
                # Five at once, for each of five tickets.
                for _ in range(5):
                    work, _, _, command = self.procedure(server, self.tool, self.args, self.files)
                    # Each curl in a folder of its own: they write their answers to a file.
                    dirs = [tempfile.mkdtemp(prefix="norvak-redeem-") for _ in range(5)]
                    for d in dirs:
                        self.addCleanup(shutil.rmtree, d, True)
                        shutil.copytree(work.path, d, dirs_exist_ok=True)
                    with concurrent.futures.ThreadPoolExecutor(5) as pool:
                        answers = list(pool.map(lambda d: run_command(command, d), dirs))
                    self.assertEqual(sorted(a[0] for a in answers), [200, 401, 401, 401, 401], answers)
                    for a in answers:
                        if a[0] == 401:
                            self.assertEqual(a[1], INVALID_TICKET)
                self.assertEqual(len(self.backend.requests(self.path)), 6)
                if mode == "redis":
                    self.assertEqual(self.redis.command("DBSIZE"), b":0")

    def test_other_keys_are_no_tickets(self):
        self.redis.command("SET", "session:x", "TOKEN")
        self.redis.command("SET", "3f1d2c4e-5b6a-1c7d-9e8f-0a1b2c3d4e5f", "TOKEN")  # a UUID, not of version 4
        for mode, server in self.servers():
            with self.subTest(mode):
                self.addCleanup(server.kill)
                self.backend.reset()
                work, _, _, command = self.procedure(server, self.tool, self.args, self.files)
                ticket = TICKET.search(command).group(1)
                for fake in ("session:x", "3f1d2c4e-5b6a-1c7d-9e8f-0a1b2c3d4e5f"):
                    self.assertEqual(run_command(command.replace(ticket, fake), work.path),
                                     (401, INVALID_TICKET))
                self.assertEqual(self.backend.requests(self.path), [])
                # Not looked up, so not taken out of the store either.
                self.assertEqual(self.redis.command("GET", "session:x"), b"TOKEN")
                self.assertEqual(run_command(command, work.path)[0], 200)


def nofile_limit(want):
    """Raises this process's open-file limit towards |want| where allowed (the
    server and the holders inherit it) and returns the limit in force."""
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    for target in (want, hard):
        if soft >= want:
            break
        try:
            resource.setrlimit(resource.RLIMIT_NOFILE, (target, max(target, hard)))
            soft = target
            break
        except (ValueError, OSError):
            continue
    return resource.getrlimit(resource.RLIMIT_NOFILE)[0]


# Holds idle connections in a process of its own (so that closing them does
# not hold up the test's own requests): opens them, says "ready", closes them
# all with a reset (no TIME_WAIT left on the client's ports) when told
# "close", says "closed", and ends with its input.
HOLDER = r"""
import socket, struct, sys
port, n, sources = int(sys.argv[1]), int(sys.argv[2]), sys.argv[3].split(",")
socks = []
for i in range(n):
    # One source address has about 28,000 ports: more connections take turns.
    s = socket.create_connection(("127.0.0.1", port), timeout=30, source_address=(sources[i % len(sources)], 0))
    s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    socks.append(s)
print("ready", flush=True)
for line in sys.stdin:
    if line.strip() == "close":
        for s in socks:
            s.close()
        print("closed", flush=True)
"""


class IdleConnections(unittest.TestCase):
    """Opening and closing a connection costs the same however many are open:
    health answers while thousands close at once, and a stop with as many idle
    connections as the open-file limit allows ends within a second."""

    def open_idle(self, port, n, source):
        holder = subprocess.Popen([sys.executable, "-c", HOLDER, str(port), str(n), source], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, text=True)
        self.addCleanup(holder.wait)
        self.addCleanup(holder.stdin.close)
        self.assertEqual(holder.stdout.readline(), "ready\n")
        return holder

    def test_mass_close_and_stop(self):
        # Server and holders each need a descriptor per connection; where the
        # limit cannot be raised it may stay under the 40,000 that the bound
        # is stated for.
        limit = nofile_limit(41000)
        n = min(40000, limit - 1000)
        if n < 5000:
            self.skipTest("open-file limit %d too low" % limit)
        server = start({"HTTP_SERVER_HEADER_TIMEOUT_SEC": "300", "SHUTDOWN_TIMEOUT_SEC": "30"})
        self.addCleanup(server.kill)
        holder = self.open_idle(server.port, n, "127.0.0.2,127.0.0.4")
        self.assertLess(health_time(server.port), 0.5)

        # All close at once while health is asked again and again.
        worst = [0.0]
        stop = threading.Event()

        def probe():
            while not stop.is_set():
                worst[0] = max(worst[0], health_time(server.port))
                time.sleep(0.01)

        prober = threading.Thread(target=probe)
        prober.start()
        t0 = time.time()
        holder.stdin.write("close\n")
        holder.stdin.flush()
        self.assertEqual(holder.stdout.readline(), "closed\n")
        closed = time.time() - t0
        time.sleep(1.0)
        stop.set()
        prober.join()
        sys.stderr.write("%d idle connections closed in %.2f s; slowest health %.3f s\n" % (n, closed, worst[0]))
        # About 0.1 s on two quiet cores; the bound leaves room for busy ones.
        self.assertLess(worst[0], 1.0 * SLOW)

        self.open_idle(server.port, n, "127.0.0.3,127.0.0.5")
        self.assertLess(health_time(server.port), 0.5)
        t0 = time.time()
        code, err = server.stop(signal.SIGTERM)
        took = time.time() - t0
        sys.stderr.write("stop with %d idle connections: %.2f s\n" % (n, took))
        self.assertEqual(code, 0, err[-2000:])
        # Mostly the kernel closing each connection (19,000 on loopback: about
        # 1.4 s on two busy cores); what grew with the count under a lock is gone.
        self.assertLess(took, 2.0 * SLOW)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        harness.BIN = os.path.abspath(sys.argv.pop(1))
    if not harness.BIN:
        sys.exit("usage: test_hostile_parse.py SERVER_BINARY")
    unittest.main(verbosity=2)
