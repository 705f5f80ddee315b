"""Waiting costs no thread: idle and half-sent connections and backend calls
in flight are held by the event loop, not by one OS thread each.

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
import test_http_server as base  # noqa: E402
import test_procedures as proc  # noqa: E402

# Loop threads, the signal and allocator helpers and the resolver: far below
# one thread per connection or call.
MAX_THREADS = 24


def threads(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("Threads:"):
                return int(line.split()[1])
    raise AssertionError("no thread count")


def health_time(port):
    t0 = time.time()
    status, _, body = base.request(port, "GET", "/norvak/mcp/rest/health")
    assert status == 200 and body == b"OK", (status, body)
    return time.time() - t0


class EventLoop(unittest.TestCase):
    def setUp(self):
        self.backend = proc.Backend()
        self.addCleanup(self.backend.stop)
        self.server = proc.start_server(self.backend, HTTP_SERVER_HEADER_TIMEOUT_SEC="60")
        self.addCleanup(self.server.kill)

    def test_idle_and_half_sent_connections_hold_no_thread(self):
        held = []
        self.addCleanup(lambda: [c.close() for c in held])
        for i in range(400):
            c = socket.create_connection(("127.0.0.1", self.server.port))
            if i % 4 == 0:
                c.sendall(b"POST /norvak/mcp/tools HTTP/1.1\r\nHost: 127.0.0.1\r\n")
            elif i % 4 == 1:
                c.sendall(base.HEALTH)
                base.read_answer(c)  # served, then kept alive and idle
            held.append(c)
        time.sleep(0.3)
        self.assertLessEqual(threads(self.server.proc.pid), MAX_THREADS)
        self.assertLess(health_time(self.server.port), 1.0)
        # The idle ones are still served.
        for c in held[1::4][:20]:
            c.sendall(base.HEALTH)
            self.assertEqual(base.read_answer(c)[1], b"OK")

    def test_slow_backend_calls_run_side_by_side(self):
        self.backend.call("POST", "/__standin/default", dict(
            status=200, headers=[["Content-Type", "application/json"]],
            body='{"appStatus":{"code":"S000","message":"OK"}}', delay=1.5))
        calls = 40
        t0 = time.time()
        with concurrent.futures.ThreadPoolExecutor(calls) as pool:
            futures = [pool.submit(proc.call_tool, self.server, "getClientList", {"offset": 0, "limit": 10}) for _ in range(calls)]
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


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        base.BIN = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
