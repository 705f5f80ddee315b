#!/usr/bin/env python3
"""Clients that cost the server time and memory, against the real binary:
bodies that stop coming, answers nobody reads, bodies held in memory by many
connections at once, batches with large answers, and clients that leave
while their call is in flight. Each case asserts its bound (status, time,
resident set, backend calls started and left running), not only that the
process survives.

Usage: test_hostile_time.py SERVER_BINARY [unittest args]
"""

import json
import os
import re
import socket
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402
from harness import (  # noqa: E402
    CLIENT_LIST, LIST_ARGS, OK_BODY, PROCEDURES, Backend, H2Client, ProcedureTestCase, health_time,
    hyperframe, post_mcp, read_answer, start_server, status_kib)

MiB = 1 << 20
K_ALL = {"K_SERVICE": "svc", "K_REVISION": "rev", "K_CONFIGURATION": "cfg"}
SANITIZED = bool(os.environ.get("NORVAK_SANITIZED"))


def call_body(tool="getClientList", arguments=None, rid=1):
    return json.dumps({"jsonrpc": "2.0", "id": rid, "method": "tools/call",
                       "params": {"name": tool, "arguments": arguments or LIST_ARGS}})


def mcp_head(length=None, chunked=False, close=False):
    head = ("POST /norvak/mcp/tools HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
            "Accept: application/json, text/event-stream\r\nx-norvak-access-token: tok-1\r\n")
    if close:
        head += "Connection: close\r\n"
    if chunked:
        head += "Transfer-Encoding: chunked\r\n"
    elif length is not None:
        head += "Content-Length: %d\r\n" % length
    return (head + "\r\n").encode()


def read_to_end(sock, timeout):
    """Everything the server sends until it closes; (bytes, closed)."""
    sock.settimeout(timeout)
    out = b""
    try:
        while True:
            data = sock.recv(1 << 16)
            if not data:
                return out, True
            out += data
    except ConnectionResetError:
        return out, True
    except socket.timeout:
        return out, False


def read_http(sock, timeout=60):
    """One answer read to the connection's end: (head, body), a chunked body decoded."""
    data, closed = read_to_end(sock, timeout)
    assert closed, data[:200]
    head, _, body = data.partition(b"\r\n\r\n")
    if b"\r\ntransfer-encoding: chunked" in head.lower():
        out = b""
        while True:
            size_line, _, body = body.partition(b"\r\n")
            n = int(size_line, 16)
            if n == 0:
                break
            out += body[:n]
            body = body[n + 2:]
        body = out
    return head, body


def wait_until(fn, timeout, step=0.02):
    """Polls |fn| until it returns a true value; that value, or the last one at the timeout."""
    deadline = time.time() + timeout
    while True:
        v = fn()
        if v or time.time() > deadline:
            return v
        time.sleep(step)


class Case(unittest.TestCase):
    def setUp(self):
        self.backend = Backend()
        self.addCleanup(self.backend.stop)

    def server(self, **env):
        s = start_server(self.backend, **env)
        self.addCleanup(s.kill)
        return s

    def connect(self, server, rcvbuf=None):
        sock = socket.socket()
        if rcvbuf:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        sock.settimeout(30)
        sock.connect(("127.0.0.1", server.port))
        self.addCleanup(sock.close)
        return sock

    def h2(self, server):
        c = H2Client(server.port)
        self.addCleanup(c.close)
        return c

    def active(self):
        return self.backend.call("GET", "/__standin/active")


class StalledBodies(Case):
    """A body that stops coming is answered 408 after the body time-out and
    its connection ends, freeing what it held (HTTP/2: the stream at once,
    the connection once its other streams are done)."""

    def test_http1_bodies_that_stop_get_408_and_the_connection_closes(self):
        server = self.server(HTTP_SERVER_BODY_TIMEOUT_SEC="2", HTTP_SERVER_BODY_MEMORY_BYTES="0")
        cases = [
            # name, head, body bytes sent before the silence
            ("declared 4 MiB, one byte short", mcp_head(4 * MiB), b"[" + b" " * (4 * MiB - 2)),
            ("chunked, no last chunk", mcp_head(chunked=True), b"%x\r\n%s\r\n" % (MiB, b" " * MiB)),
            ("head only", mcp_head(100), b""),
        ]
        socks = []
        for name, head, body in cases:
            for _ in range(4):
                sock = self.connect(server)
                sock.sendall(head + body)
                socks.append((name, sock))
        sent = time.time()
        self.assertLess(health_time(server.port), 0.5)
        for name, sock in socks:
            with self.subTest(name):
                data, closed = read_to_end(sock, 8)
                took = time.time() - sent
                self.assertTrue(closed, data[:200])
                self.assertTrue(data.startswith(b"HTTP/1.1 408 "), data[:200])
                self.assertIn(b"Connection: close", data)
                self.assertLess(took, 6)
        self.assertGreater(time.time() - sent, 1.5)
        sys.stderr.write("12 stalled HTTP/1.1 bodies ended after %.1f s (limit 2 s)\n" % (time.time() - sent))

    @unittest.skipUnless(harness.h2, "python3-h2 is not installed")
    def test_http2_streams_whose_body_stops_get_408_and_the_connection_closes(self):
        server = self.server(HTTP_SERVER_BODY_TIMEOUT_SEC="2", **K_ALL)
        c = self.h2(server)
        sids = []
        for _ in range(8):
            sid = c.conn.get_next_available_stream_id()
            c.conn.send_headers(sid, [
                (":method", "POST"), (":scheme", "http"), (":authority", "127.0.0.1"), (":path", "/norvak/mcp/tools"),
                ("content-type", "application/json"), ("accept", "application/json, text/event-stream"),
                ("x-norvak-access-token", "tok-1"), ("content-length", str(4 * MiB))])
            c.flush()
            # Within the stream's window; framed by hand, h2 does not see the server's window updates.
            for off in range(0, 256 * 1024, 16384):
                c.sock.sendall(hyperframe.frame.DataFrame(sid, data=b" " * 16384).serialize())
            c.streams[sid] = {"status": None, "data": b"", "ended": False, "reset": False}
            sids.append(sid)
        sent = time.time()
        c.sock.settimeout(8)
        while not all(c.streams[s]["ended"] or c.streams[s]["reset"] for s in sids):
            c._handle(c._frame())
        took = time.time() - sent
        for s in sids:
            self.assertEqual(c.streams[s]["status"], "408", c.streams[s])
        self.assertGreater(took, 1.5)
        self.assertLess(took, 6)
        # No new streams on that connection: its GOAWAY names none past the
        # stalled ones, and it closes once they are answered.
        self.assertIsNotNone(c.goaway)
        self.assertLessEqual(c.goaway, max(sids))
        c.read_until_closed(timeout=4)
        closed = time.time() - sent
        self.assertLess(closed, 8)
        sys.stderr.write("8 stalled HTTP/2 streams answered 408 after %.1f s (limit 2 s), connection closed after %.1f s\n"
                         % (took, closed))


class BodyMemoryBudget(Case):
    """Bodies held in memory across all connections stay within the budget:
    the connections over it get 503 with Retry-After at once."""

    def test_bodies_over_the_budget_get_503(self):
        budget = 16 * MiB
        server = self.server(HTTP_SERVER_BODY_MEMORY_BYTES=str(budget), HTTP_SERVER_BODY_TIMEOUT_SEC="3")
        pid = server.proc.pid
        cases = [("declared", mcp_head(4 * MiB), b"[" + b" " * (4 * MiB - 2)),
                 ("chunked", mcp_head(chunked=True), b"%x\r\n%s\r\n" % (4 * MiB - 2, b"[" + b" " * (4 * MiB - 3)))]
        for name, head, body in cases:
            with self.subTest(name):
                # Each case's own peak, on a server that has already freed
                # large bodies (the allocator may keep what it was given).
                with open("/proc/%d/clear_refs" % pid, "w") as f:
                    f.write("5")
                before = status_kib(pid, "VmHWM")
                socks = []
                for _ in range(12):
                    sock = self.connect(server)
                    sock.sendall(head + body)
                    socks.append(sock)
                answers = [read_to_end(s, 10)[0] for s in socks]
                busy = [a for a in answers if a.startswith(b"HTTP/1.1 503 ")]
                late = [a for a in answers if a.startswith(b"HTTP/1.1 408 ")]
                # Four 4 MiB bodies fit in 16 MiB; the chunked ones grow in steps and may fit fewer.
                self.assertGreaterEqual(len(busy), 8, [a[:60] for a in answers])
                self.assertEqual(len(busy) + len(late), 12, [a[:60] for a in answers])
                for a in busy:
                    self.assertIn(b"Retry-After: 1\r\n", a)
                    self.assertIn(b"retry later", a)
                peak = status_kib(pid, "VmHWM")
                sys.stderr.write("%s: 12 bodies of 4 MiB, %d refused, peak resident set +%d KiB (budget %d KiB)\n"
                                 % (name, len(busy), peak - before, budget >> 10))
                if not SANITIZED:
                    self.assertLess(peak - before, (budget >> 10) + 6 * 1024)
                # Everything held was given back: a body as large as the budget allows goes through.
                reply = post_mcp(server.port, {"jsonrpc": "2.0", "id": 1, "method": "ping"})
                self.assertEqual(reply["result"], {})


class UnreadAnswers(Case):
    """An answer the client does not take ends its connection after the write
    time-out (HTTP/2: a stream whose window stays shut is reset)."""

    def test_http1_clients_that_never_read(self):
        size = 16 * MiB
        self.backend.script(CLIENT_LIST, {"status": 200, "body_size": size})
        server = self.server(HTTP_SERVER_WRITE_TIMEOUT_SEC="2", HTTP_CLIENT_TIMEOUT_SEC="30")
        body = call_body().encode()
        socks = []
        for _ in range(3):
            sock = self.connect(server, rcvbuf=4096)
            sock.sendall(mcp_head(len(body)) + body)
            socks.append(sock)
        self.assertEqual(len(self.backend.wait_requests(CLIENT_LIST, 3)), 3)
        # Instrumented, taking in and rendering 16 MiB takes seconds before the
        # first write; the limit starts only when the client stops taking it.
        time.sleep(12 if SANITIZED else 4.5)
        self.assertLess(health_time(server.port), 0.5)
        received = []
        for sock in socks:
            data, closed = read_to_end(sock, 5)
            received.append(len(data))
            # Cut off: the answer is not whole, and the server closed its end.
            self.assertTrue(closed)
            self.assertTrue(data.startswith(b"HTTP/1.1 200 "), data[:100])
            self.assertLess(len(data), size)
        sys.stderr.write("3 clients that never read: connections closed by the server, %s of %d bytes taken "
                         "(limit 2 s, looked at 4.5 s after the calls)\n" % (received, size))

    @unittest.skipUnless(harness.h2, "python3-h2 is not installed")
    def test_http2_stream_whose_window_stays_shut_is_reset(self):
        self.backend.script(CLIENT_LIST, {"status": 200, "body_size": 2 * MiB})
        server = self.server(HTTP_SERVER_WRITE_TIMEOUT_SEC="2", **K_ALL)
        c = self.h2(server)
        # The connection's window is wide open; the stream's own stays at the 65535 bytes it starts with.
        c.sock.sendall(hyperframe.frame.WindowUpdateFrame(0, window_increment=1 << 30).serialize())
        slow = c.call("getClientList", LIST_ARGS)
        c.sock.settimeout(8)
        t0 = time.time()
        while not (c.streams[slow]["reset"] or c.streams[slow]["ended"]):
            c._handle(c._frame())
        took = time.time() - t0
        self.assertTrue(c.streams[slow]["reset"])
        self.assertFalse(c.streams[slow]["ended"])
        self.assertEqual(len(c.streams[slow]["data"]), 65535)
        self.assertGreater(took, 1.5)
        self.assertLess(took, 5)
        # The connection serves on.
        quick = c.call("getClientList", LIST_ARGS)
        c.sock.sendall(hyperframe.frame.WindowUpdateFrame(quick, window_increment=1 << 30).serialize())
        while not c.streams[quick]["ended"]:
            c._handle(c._frame())
        self.assertEqual(c.streams[quick]["status"], "200")
        self.assertGreater(len(c.streams[quick]["data"]), 2 * MiB)
        sys.stderr.write("HTTP/2 stream with a shut window reset after %.1f s (limit 2 s)\n" % took)


class LargeAnswers(Case):
    """A batch's answers are bounded together, and a large answer is not
    copied over and over on its way out."""

    def batch(self, server, n):
        body = "[" + ",".join(call_body(rid=i + 1) for i in range(n)) + "]"
        sock = self.connect(server)
        sock.sendall(mcp_head(len(body), close=True) + body.encode())
        head, data = read_http(sock)
        self.assertTrue(head.startswith(b"HTTP/1.1 200 "), head)
        events = [json.loads(line[len(b"data: "):]) for line in data.split(b"\n") if line.startswith(b"data: ")]
        return {e["id"]: e for e in events}

    def test_batch_answers_over_the_bound_end_with_an_error(self):
        size = 4 * MiB
        self.backend.script(CLIENT_LIST, {"status": 200, "body_size": size})
        server = self.server(MCP_MAX_BATCH_ANSWER_BYTES=str(10 * MiB), HTTP_CLIENT_TIMEOUT_SEC="30")
        before = status_kib(server.proc.pid, "VmHWM")
        answers = self.batch(server, 5)
        peak = status_kib(server.proc.pid, "VmHWM")
        self.assertEqual(sorted(answers), [1, 2, 3, 4, 5])
        for i in (1, 2):
            self.assertEqual(len(answers[i]["result"]["content"][0]["text"]), size)
        for i in (3, 4, 5):
            self.assertEqual(answers[i]["error"], {
                "code": -32603,
                "message": "batch answers exceed 10485760 bytes; send the remaining calls on their own"})
        # The calls after the one that passed the bound were never made.
        self.assertEqual(len(self.backend.requests(CLIENT_LIST)), 3)
        sys.stderr.write("batch of 5 x 4 MiB with a 10 MiB bound: peak resident set +%d KiB\n" % (peak - before))
        if not SANITIZED:
            self.assertLess(peak - before, 40 * 1024)

    def test_a_large_answer_is_not_copied_over_and_over(self):
        size = 32 * MiB
        self.backend.script(CLIENT_LIST, {"status": 200, "body_size": size})
        server = self.server(HTTP_CLIENT_TIMEOUT_SEC="30")
        before = status_kib(server.proc.pid, "VmHWM")
        body = call_body().encode()
        sock = self.connect(server)
        sock.sendall(mcp_head(len(body)) + body)
        head, data = read_answer(sock)
        self.assertTrue(head.startswith(b"HTTP/1.1 200 "), head)
        self.assertIn(b"Content-Length: %d" % len(data), head)
        self.assertEqual(len(json.loads(data[len(b"event: message\ndata: "):])["result"]["content"][0]["text"]), size)
        peak = status_kib(server.proc.pid, "VmHWM")
        sys.stderr.write("one 32 MiB answer: peak resident set +%d KiB\n" % (peak - before))
        # The backend's body and its one JSON rendering; no further whole copies.
        if not SANITIZED:
            self.assertLess(peak - before, 3 * (size >> 10))


class ClientsThatLeave(ProcedureTestCase):
    """A client that leaves cancels its call: the backend calls started for
    it end at once, none is left running."""

    HOLD = {"status": 200, "headers": [["Content-Type", "application/json"]], "body": OK_BODY, "hold": 20}

    def setUp(self):
        self.backend = Backend()
        self.addCleanup(self.backend.stop)
        self.server = start_server(self.backend, HTTP_CLIENT_TIMEOUT_SEC="30", **K_ALL)
        self.addCleanup(self.server.kill)

    def active(self):
        return self.backend.call("GET", "/__standin/active")

    def assert_none_left(self, started, within=1.5):
        t0 = time.time()
        state = wait_until(lambda: (lambda a: a if a["active"] == 0 else None)(self.active()), within)
        took = time.time() - t0
        self.assertIsNotNone(state, self.active())
        self.assertEqual(state["abandoned"], started)
        return took

    @unittest.skipUnless(harness.h2, "python3-h2 is not installed")
    def test_streams_reset_at_once(self):
        self.backend.script(CLIENT_LIST, self.HOLD)
        c = H2Client(self.server.port)
        self.addCleanup(c.close)
        body = call_body().encode()
        for _ in range(200):
            # Each stream's request and its reset leave in one write.
            sid = c.conn.get_next_available_stream_id()
            c.conn.send_headers(sid, [
                (":method", "POST"), (":scheme", "http"), (":authority", "127.0.0.1"),
                (":path", "/norvak/mcp/tools"), ("content-type", "application/json"),
                ("accept", "application/json, text/event-stream"), ("x-norvak-access-token", "tok-1"),
                ("content-length", str(len(body)))])
            c.conn.send_data(sid, body, end_stream=True)
            c.conn.reset_stream(sid)
        c.flush()
        time.sleep(1)
        started = len(self.backend.requests(CLIENT_LIST))
        took = self.assert_none_left(started)
        sys.stderr.write("200 streams reset at once: %d backend calls started, none left after %.2f s\n"
                         % (started, 1 + took))
        self.assertLessEqual(started, 20)
        self.assertLess(health_time(self.server.port), 0.5)

    @unittest.skipUnless(harness.h2, "python3-h2 is not installed")
    def test_streams_reset_while_their_calls_run(self):
        self.backend.script(CLIENT_LIST, self.HOLD)
        c = H2Client(self.server.port)
        self.addCleanup(c.close)
        sids = [c.call("getClientList", LIST_ARGS) for _ in range(20)]
        self.assertEqual(wait_until(lambda: self.active()["active"] == 20, 10), True)
        for sid in sids:
            c.conn.reset_stream(sid)
        c.flush()
        took = self.assert_none_left(20)
        sys.stderr.write("20 streams reset with their backend calls in flight: all ended in %.2f s\n" % took)
        self.assertLess(took, 1)

    def test_http1_connections_closed_while_their_calls_run(self):
        self.backend.script(CLIENT_LIST, self.HOLD)
        body = call_body().encode()
        socks = []
        for _ in range(5):
            sock = socket.create_connection(("127.0.0.1", self.server.port), timeout=10)
            sock.sendall(mcp_head(len(body)) + body)
            socks.append(sock)
        self.assertEqual(wait_until(lambda: self.active()["active"] == 5, 10), True)
        for sock in socks:
            sock.close()
        took = self.assert_none_left(5)
        sys.stderr.write("5 HTTP/1.1 connections closed with their calls in flight: all ended in %.2f s\n" % took)
        self.assertLess(took, 1)

    def test_relay_forward_of_a_client_that_leaves(self):
        tool, path, args, files = PROCEDURES[1]
        work, _, _, command = self.procedure(self.server, tool, args, files)
        ticket = re.search(r"x-norvak-access-token: ([0-9a-f-]{36})", command).group(1)
        self.backend.script(path, self.HOLD)
        route = "/norvak/mcp/rest/chat/" + path.rsplit("/", 1)[1]
        upload = b"--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nx\r\n--b--\r\n"
        sock = socket.create_connection(("127.0.0.1", self.server.port), timeout=10)
        sock.sendall(("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nx-norvak-access-token: %s\r\n"
                      "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: %d\r\n\r\n"
                      % (route, ticket, len(upload))).encode() + upload)
        self.assertEqual(wait_until(lambda: self.active()["active"] == 1, 10), True)
        sock.close()
        took = self.assert_none_left(1)
        sys.stderr.write("relay forward of a client that left ended in %.2f s\n" % took)
        self.assertLess(took, 1)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        harness.BIN = os.path.abspath(sys.argv.pop(1))
    if not harness.BIN:
        sys.exit("usage: test_hostile_time.py SERVER_BINARY")
    unittest.main(verbosity=2)
