"""Waiting costs no thread: idle and half-sent connections, backend calls in
flight and HTTP/2 streams are held by the event loop, not by one OS thread
each.

Usage: test_event_loop.py SERVER_BINARY [unittest args]
"""

import concurrent.futures
import os
import socket
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402
from harness import (  # noqa: E402
    CLIENT_LIST, HEALTH, LIST_ARGS, OK_BODY, Backend, H2Client, call_tool, h2, health_time, hyperframe, read_answer,
    start_server)

# Loop threads, the signal and allocator helpers and the resolver: far below
# one thread per connection or call.
MAX_THREADS = 24


def threads(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    raise AssertionError("no thread count")


class EventLoop(unittest.TestCase):
    def setUp(self):
        self.backend = Backend()
        self.addCleanup(self.backend.stop)
        self.server = start_server(self.backend, HTTP_SERVER_HEADER_TIMEOUT_SEC="60")
        self.addCleanup(self.server.kill)

    def test_idle_and_half_sent_connections_hold_no_thread(self):
        held = []
        self.addCleanup(lambda: [c.close() for c in held])
        for i in range(400):
            c = socket.create_connection(("127.0.0.1", self.server.port))
            if i % 4 == 0:
                c.sendall(b"POST /norvak/mcp/tools HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            elif i % 4 == 1:
                c.sendall(HEALTH)
                read_answer(c)  # served, then kept alive and idle
            held.append(c)
        time.sleep(0.3)
        self.assertLessEqual(threads(self.server.proc.pid), MAX_THREADS)
        self.assertLess(health_time(self.server.port), 1.0)
        # The idle ones are still served.
        for c in held[1::4][:20]:
            c.sendall(HEALTH)
            self.assertEqual(read_answer(c)[1], b"OK")

    def test_slow_backend_calls_run_side_by_side(self):
        self.backend.call("POST", "/__standin/default", dict(
            status=200, headers=[["Content-Type", "application/json"]],
            body='{"appStatus":{"code":"S000","message":"OK"}}', delay=1.5))
        calls = 40
        t0 = time.time()
        with concurrent.futures.ThreadPoolExecutor(calls) as pool:
            futures = [pool.submit(call_tool, self.server, "getClientList", {"offset": 0, "limit": 10}) for _ in range(calls)]
            time.sleep(0.7)  # all in flight, each waiting for the backend
            self.assertLessEqual(threads(self.server.proc.pid), MAX_THREADS)
            self.assertLess(health_time(self.server.port), 0.5)
            results = [f.result(timeout=30) for f in futures]
        elapsed = time.time() - t0
        for text, is_error in results:
            self.assertFalse(is_error, text)
        # One at a time per loop thread would take calls * 1.5 / cores seconds.
        self.assertLess(elapsed, 6.0)
        self.assertEqual(len(self.backend.requests("/api/crm/get-client-list")), calls)


@unittest.skipUnless(h2, "python3-h2 is not installed")
class Http2Streams(unittest.TestCase):
    """Cleartext HTTP/2 streams run on the same loops: a stream that waits
    for the backend or for its client holds no thread and holds up nothing
    else."""

    K_ALL = {"K_SERVICE": "svc", "K_REVISION": "rev", "K_CONFIGURATION": "cfg"}

    def setUp(self):
        self.backend = Backend()
        self.addCleanup(self.backend.stop)
        self.server = start_server(self.backend, HTTP_CLIENT_TIMEOUT_SEC="30", **self.K_ALL)
        self.addCleanup(self.server.kill)

    def client(self):
        c = H2Client(self.server.port)
        self.addCleanup(c.close)
        return c

    @staticmethod
    def read_until(client, done, timeout=10):
        deadline = time.time() + timeout
        client.sock.settimeout(timeout)
        while not done():
            if time.time() > deadline:
                raise AssertionError("streams: %r" % client.streams)
            client._handle(client._frame())

    def test_waiting_streams_hold_no_thread(self):
        self.backend.call("POST", "/__standin/default", dict(
            status=200, headers=[["Content-Type", "application/json"]], body=OK_BODY, delay=1.5))
        t0 = time.time()
        clients = [self.client() for _ in range(2)]
        sids = [[c.call("getClientList", LIST_ARGS) for _ in range(20)] for c in clients]
        self.assertEqual(len(self.backend.wait_requests(CLIENT_LIST, 40)), 40)
        # Forty streams wait for the backend.
        self.assertLessEqual(threads(self.server.proc.pid), MAX_THREADS)
        self.assertLess(health_time(self.server.port), 0.5)
        for c, ids in zip(clients, sids):
            self.read_until(c, lambda: all(c.streams[i]["ended"] for i in ids))
            for i in ids:
                self.assertEqual(c.streams[i]["status"], "200")
                self.assertIn(OK_BODY.replace('"', '\\"'), c.streams[i]["data"].decode())
        self.assertLess(time.time() - t0, 6.0)

    def test_slow_reader_holds_up_only_its_own_stream(self):
        pad = "p" * (2 << 20)
        body = '{"appStatus":{"code":"S000","message":"OK"},"pad":"%s","end":"fin"}' % pad
        self.backend.script(CLIENT_LIST, dict(status=200, headers=[["Content-Type", "application/json"]],
                                                     body=body))
        c = self.client()
        # The connection's window is wide open; the stream's own stays at
        # the 65535 bytes every stream starts with, and is not opened.
        c.sock.sendall(hyperframe.frame.WindowUpdateFrame(0, window_increment=1 << 30).serialize())
        slow = c.call("getClientList", LIST_ARGS)
        self.read_until(c, lambda: len(c.streams[slow]["data"]) >= 65535)
        time.sleep(0.3)
        self.assertFalse(c.streams[slow]["ended"])
        self.assertEqual(len(c.streams[slow]["data"]), 65535)
        # Another stream of the same connection, and another connection.
        quick = c.conn.get_next_available_stream_id()
        c.conn.send_headers(quick, [(":method", "GET"), (":scheme", "http"), (":authority", "127.0.0.1"),
                                    (":path", "/norvak/mcp/rest/health")], end_stream=True)
        c.flush()
        c.streams[quick] = {"status": None, "data": b"", "ended": False, "reset": False}
        self.read_until(c, lambda: c.streams[quick]["ended"], timeout=2)
        self.assertEqual((c.streams[quick]["status"], c.streams[quick]["data"]), ("200", b"OK"))
        self.assertLess(health_time(self.server.port), 0.5)
        self.assertFalse(c.streams[slow]["ended"])
        # Once the client opens the window, the rest follows, whole.
        c.sock.sendall(hyperframe.frame.WindowUpdateFrame(slow, window_increment=1 << 30).serialize())
        self.read_until(c, lambda: c.streams[slow]["ended"])
        text = c.streams[slow]["data"].decode()
        self.assertEqual(c.streams[slow]["status"], "200")
        self.assertIn(pad, text)
        self.assertIn('\\"end\\":\\"fin\\"', text)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        harness.BIN = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
