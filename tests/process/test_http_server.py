#!/usr/bin/env python3
"""Runs the server binary and checks its life cycle from outside.

Usage: test_http_server.py SERVER_BINARY [unittest args]
(or set NORVAK_SERVER_BIN and run with unittest).
"""

import http.client
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402
from harness import (  # noqa: E402
    HEALTH, START, STOPPED, STOPPING, Server, free_port, log_lines, read_answer, read_until_closed, request)

LISTEN_FAILED = "[ERROR] HTTPサーバーが待機中に異常終了しました: "
NO_BASEURL = "環境変数 NORVAK_BASEURL が指定されていません。"


def port_busy(port):
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind(("", port))
        except OSError:
            return True
    return False


class Lifecycle(unittest.TestCase):
    def run_server(self, **kw):
        s = Server(**kw)
        self.addCleanup(s.kill)
        return s

    def test_listener_address_from_port(self):
        # PORT unset gets the default; 0x1F90 is 8080 in automatic base.
        if port_busy(8080):
            self.skipTest("port 8080 is in use on this machine")
        for env, unset in (({}, ("PORT",)), ({"PORT": "0x1F90"}, ()), ({"PORT": ""}, ())):
            with self.subTest(env=env, unset=unset):
                s = self.run_server(env=env, unset=unset)
                s.wait_for(START.format(":8080"))
                try:
                    self.assertEqual(request(8080, "GET", "/norvak/mcp/rest/health")[2], b"OK")
                finally:
                    code, err = s.stop()
                self.assertEqual(code, 0, err)
                self.assertEqual(log_lines(err), ["[INFO] " + START.format(":8080"), STOPPING, STOPPED])

    def test_start_failures(self):
        cases = [
            ({"PORT": "  "}, (), "環境変数PORTの値が不正です: "),
            ({"PORT": "80a"}, (), "環境変数PORTの値が不正です: "),
            ({"SHUTDOWN_TIMEOUT_SEC": "0x10"}, (), "環境変数SHUTDOWN_TIMEOUT_SECの値が不正です: "),
            ({"HTTP_SERVER_HEADER_TIMEOUT_SEC": "ten"}, (), "環境変数HTTP_SERVER_HEADER_TIMEOUT_SECの値が不正です: "),
            ({"HTTP_SERVER_MAX_CONNS": "1e4"}, (), "環境変数HTTP_SERVER_MAX_CONNSの値が不正です: "),
            ({"HTTP_SERVER_MAX_HEADER_BYTES": "64k"}, (), "環境変数HTTP_SERVER_MAX_HEADER_BYTESの値が不正です: "),
            ({"HTTP_SERVER_H2_RESET_RATE": "1.5"}, (), "環境変数HTTP_SERVER_H2_RESET_RATEの値が不正です: "),
            ({"PORT": str(free_port()), "RELAY_MAX_UPLOAD_BYTES": "10MB"}, (),
             "環境変数RELAY_MAX_UPLOAD_BYTESの値が不正です: "),
            ({"PORT": str(free_port())}, ("NORVAK_BASEURL",), NO_BASEURL),
            ({"PORT": str(free_port()), "NORVAK_BASEURL": ""}, (), NO_BASEURL),
        ]
        for env, unset, message in cases:
            with self.subTest(env=env, unset=unset):
                s = self.run_server(env=env, unset=unset)
                code, err = s.finish()
                self.assertEqual(code, 1, err)
                lines = log_lines(err)
                self.assertEqual(len(lines), 1, err)
                self.assertTrue(lines[0].startswith("[ERROR] " + message), err)
                # After the log line main writes the bare message, no line feed added.
                logged = lines[0][len("[ERROR] "):]
                self.assertTrue(err.endswith("\n" + logged), repr(err))
                self.assertNotIn("HTTPサーバーを開始します", err)

    def test_listener_failures(self):
        holder = socket.socket()
        holder.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        holder.bind(("", 0))
        holder.listen()
        self.addCleanup(holder.close)
        used = holder.getsockname()[1]
        for port in (str(used), "70000", "-1"):
            with self.subTest(port=port):
                s = self.run_server(env={"PORT": port})
                code, err = s.finish()
                self.assertEqual(code, 1, err)
                lines = log_lines(err)
                self.assertEqual(len(lines), 2, err)
                self.assertEqual(lines[0], "[INFO] " + START.format(":" + str(int(port))))
                self.assertTrue(lines[1].startswith(LISTEN_FAILED), err)
                # main writes nothing of its own: stderr ends with the log line.
                self.assertTrue(err.endswith("\n"), repr(err))

    def test_stop_without_requests(self):
        for sig in (signal.SIGINT, signal.SIGTERM):
            for timeout in ("0", "5"):
                with self.subTest(sig=sig, timeout=timeout):
                    port = free_port()
                    s = self.run_server(env={"PORT": str(port), "SHUTDOWN_TIMEOUT_SEC": timeout})
                    s.wait_for(START.format(":%d" % port))
                    request(port, "GET", "/norvak/mcp/rest/health")
                    # An idle keep-alive connection must not hold up the stop.
                    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
                    conn.request("GET", "/norvak/mcp/rest/health")
                    conn.getresponse().read()
                    # The client has the answer a moment before the server's
                    # thread has marked the connection idle; on a loaded
                    # machine that moment can reach the zero deadline.
                    time.sleep(0.3)
                    t0 = time.time()
                    code, err = s.stop(sig)
                    conn.close()
                    self.assertEqual(code, 0, err)
                    self.assertLess(time.time() - t0, 3)
                    self.assertEqual(log_lines(err)[-2:], [STOPPING, STOPPED])
                    self.assertTrue(err.endswith(STOPPED + "\n"), repr(err))


class StopWithRequestInFlight(unittest.TestCase):
    """A request stays in progress while its body has not all arrived."""

    BODY = b'{"jsonrpc":"2.0","id":1,"method":"ping"}'

    def begin(self, timeout):
        port = free_port()
        s = Server(env={"PORT": str(port), "SHUTDOWN_TIMEOUT_SEC": timeout})
        self.addCleanup(s.kill)
        s.wait_for(START.format(":%d" % port))
        request(port, "GET", "/norvak/mcp/rest/health")
        sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.addCleanup(sock.close)
        head = ("POST /norvak/mcp/tools HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                "Content-Type: application/json\r\nAccept: application/json, text/event-stream\r\n"
                "Content-Length: %d\r\n\r\n" % (port, len(self.BODY))).encode()
        sock.sendall(head + self.BODY[:10])
        time.sleep(0.3)
        return s, sock

    def test_deadline_cuts_the_request_off(self):
        s, sock = self.begin("0")
        code, err = s.stop()
        self.assertEqual(code, 1, err)
        self.assertEqual(log_lines(err)[-2:], [STOPPING, "[ERROR] HTTPサーバーを待機時間切れで終了しました。"])
        # Nothing from main after the time-out line.
        self.assertTrue(err.endswith("HTTPサーバーを待機時間切れで終了しました。\n"), repr(err))
        self.assertEqual(sock.recv(4096), b"")

    def test_second_interrupt_is_ignored_and_the_request_finishes(self):
        s, sock = self.begin("10")
        s.proc.send_signal(signal.SIGINT)
        s.wait_for(STOPPING)
        s.proc.send_signal(signal.SIGINT)
        time.sleep(0.3)
        self.assertIsNone(s.proc.poll(), "the second interrupt ended the process")
        sock.sendall(self.BODY[10:])
        answer = b""
        while b"\r\n\r\n" not in answer:
            chunk = sock.recv(4096)
            if not chunk:
                break
            answer += chunk
        self.assertTrue(answer.startswith(b"HTTP/1.1 200 "), answer)
        code, err = s.finish()
        self.assertEqual(code, 0, err)
        self.assertEqual(log_lines(err)[-2:], [STOPPING, STOPPED])


class Routes(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.server = Server(env={"PORT": str(cls.port)})
        cls.server.wait_for(START.format(":%d" % cls.port))

    @classmethod
    def tearDownClass(cls):
        code, err = cls.server.stop()
        assert code == 0, err

    def test_route_table(self):
        plain = "text/plain; charset=utf-8"
        cases = [
            ("GET", "/norvak/mcp/rest/health", 200, b"OK", None),
            ("HEAD", "/norvak/mcp/rest/health", 200, b"", None),
            ("POST", "/norvak/mcp/rest/health", 405, b"Method Not Allowed\n", "GET, HEAD"),
            ("PUT", "/norvak/mcp/rest/health", 405, b"Method Not Allowed\n", "GET, HEAD"),
            ("GET", "/norvak/mcp/rest/health/", 404, b"404 page not found\n", None),
            ("GET", "/norvak/mcp/tools/", 404, b"404 page not found\n", None),
            ("POST", "/norvak/mcp/tools/x", 404, b"404 page not found\n", None),
            ("GET", "/NORVAK/mcp/rest/health", 404, b"404 page not found\n", None),
            ("GET", "/.well-known/oauth-protected-resource", 404, b"404 page not found\n", None),
            ("GET", "/", 404, b"404 page not found\n", None),
        ]
        for method, path, status, body, allow in cases:
            with self.subTest(method=method, path=path):
                got_status, headers, got_body = request(self.port, method, path)
                self.assertEqual(got_status, status)
                self.assertEqual(got_body, body)
                self.assertEqual(headers.get("content-type"), plain)
                self.assertEqual(headers.get("allow"), allow)
                self.assertEqual(headers.get("content-length"), "2" if status == 200 else str(len(body)))
                if status != 200:
                    self.assertEqual(headers.get("x-content-type-options"), "nosniff")


    def test_listens_on_ipv6_too(self):
        try:
            with socket.socket(socket.AF_INET6) as probe:
                probe.bind(("::1", 0))
        except OSError:
            self.skipTest("no IPv6 loopback on this machine")
        self.assertEqual(request(self.port, "GET", "/norvak/mcp/rest/health", host="::1")[2], b"OK")


class ConnectionLimits(unittest.TestCase):
    """Clients that hold connections without making progress are bounded."""

    def start(self, env):
        port = free_port()
        s = Server(env=dict(env, PORT=str(port)))
        self.addCleanup(s.kill)
        s.wait_for(START.format(":%d" % port))
        request(port, "GET", "/norvak/mcp/rest/health")
        return s, port

    def connect(self, port):
        sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.addCleanup(sock.close)
        return sock

    def test_incomplete_head_is_closed_after_the_limit(self):
        s, port = self.start({"HTTP_SERVER_HEADER_TIMEOUT_SEC": "2"})
        # A kept-alive connection may idle between requests for longer.
        kept = self.connect(port)
        kept.sendall(HEALTH)
        self.assertTrue(read_answer(kept)[0].startswith(b"HTTP/1.1 200 "))
        kept_since = time.time()

        half = self.connect(port)
        half.sendall(b"GET /norvak/mcp/rest/health HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        silent = self.connect(port)
        # A head dripped a byte at a time is timed as a whole, not per byte:
        # it is cut off 2 s after it began, not 2 s after its last byte.
        drip = self.connect(port)
        t0 = time.time()
        for b in b"GET /norvak/mcp/rest/health HTTP/1.1\r\n"[:18]:
            drip.send(bytes([b]))
            time.sleep(0.1)
        self.assertTrue(read_until_closed(drip).startswith(b"HTTP/1.1 408 "))
        took = time.time() - t0
        self.assertGreater(took, 1.8)
        self.assertLess(took, 3.3)
        self.assertTrue(read_until_closed(half).startswith(b"HTTP/1.1 408 "))
        self.assertEqual(read_until_closed(silent), b"")

        time.sleep(max(0, 2.5 - (time.time() - kept_since)))
        kept.sendall(HEALTH)
        head, body = read_answer(kept)
        self.assertTrue(head.startswith(b"HTTP/1.1 200 "), head)
        self.assertEqual(body, b"OK")
        code, err = s.stop()
        self.assertEqual(code, 0, err)

    def test_stop_during_half_sent_head_ends_in_time(self):
        s, port = self.start({"HTTP_SERVER_HEADER_TIMEOUT_SEC": "1", "SHUTDOWN_TIMEOUT_SEC": "30"})
        half = self.connect(port)
        half.sendall(b"POST /norvak/mcp/tools HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        time.sleep(0.2)
        t0 = time.time()
        code, err = s.stop()
        self.assertEqual(code, 0, err)
        self.assertLess(time.time() - t0, 4)

    def test_connections_over_the_cap_are_closed_while_the_rest_are_served(self):
        s, port = self.start({"HTTP_SERVER_MAX_CONNS": "3"})
        # The start-up probe's connection counts until the server has seen it close.
        time.sleep(0.5)
        held = []
        for _ in range(3):
            c = self.connect(port)
            c.sendall(HEALTH)
            self.assertTrue(read_answer(c)[0].startswith(b"HTTP/1.1 200 "))
            held.append(c)
        extra = self.connect(port)
        try:
            extra.sendall(HEALTH)
        except OSError:
            pass
        self.assertEqual(read_until_closed(extra, timeout=5), b"")
        # The held connections are still served.
        for c in held:
            c.sendall(HEALTH)
            self.assertEqual(read_answer(c)[1], b"OK")
        s.wait_for("[WARN] 接続数が上限(3)に達しているため、新しい接続を閉じました。")
        # A freed place is taken by the next connection.
        held.pop().close()
        deadline = time.time() + 5
        while True:
            c = self.connect(port)
            try:
                c.sendall(HEALTH)
                head, body = read_answer(c)
                break
            except (AssertionError, OSError):
                if time.time() > deadline:
                    raise
                time.sleep(0.05)
        self.assertEqual(body, b"OK")
        code, err = s.stop()
        self.assertEqual(code, 0, err)


class EarlyAnswerWhileTheBodyArrives(unittest.TestCase):
    """A client that writes its whole body before it reads still gets the
    answer the server gave before reading that body."""

    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.server = Server(env={"PORT": str(cls.port)})
        cls.server.wait_for(START.format(":%d" % cls.port))
        request(cls.port, "GET", "/norvak/mcp/rest/health")

    @classmethod
    def tearDownClass(cls):
        code, err = cls.server.stop()
        assert code == 0, err

    def post_all_then_read(self, body, chunked):
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=30)
        self.addCleanup(sock.close)
        framing = b"Transfer-Encoding: chunked\r\n" if chunked else b"Content-Length: %d\r\n" % len(body)
        head = (b"POST /norvak/mcp/tools HTTP/1.1\r\nHost: 127.0.0.1:%d\r\nContent-Type: application/json\r\n"
                b"Accept: application/json, text/event-stream\r\n" % self.port) + framing + b"\r\n"
        if chunked:
            piece = 1 << 20
            body = b"".join(b"%x\r\n" % len(body[i:i + piece]) + body[i:i + piece] + b"\r\n"
                            for i in range(0, len(body), piece)) + b"0\r\n\r\n"
        # Like Node's http client: every byte is written before anything is read.
        sock.sendall(head + body)
        return read_until_closed(sock, timeout=30)

    def test_refused_body_is_taken_in_and_the_answer_arrives(self):
        for size in (5 << 20, 12 << 20):
            for chunked in (False, True):
                with self.subTest(size=size, chunked=chunked):
                    answer = self.post_all_then_read(b"[" + b" " * (size - 2) + b"]", chunked)
                    self.assertTrue(answer.startswith(b"HTTP/1.1 413 "), answer[:200])
                    self.assertIn(b"request body exceeds 4194304 bytes", answer)
        # The server is still serving.
        self.assertEqual(request(self.port, "GET", "/norvak/mcp/rest/health")[2], b"OK")


@unittest.skipUnless(shutil.which("curl"), "curl is not installed")
class CleartextHttp2(unittest.TestCase):
    K_ALL = {"K_SERVICE": "svc", "K_REVISION": "rev", "K_CONFIGURATION": "cfg"}

    def curl(self, port, *flags):
        r = subprocess.run(["curl", "-s", "--noproxy", "*", "-o", "-", "-w", " %{http_version}", *flags,
                            "http://127.0.0.1:%d/norvak/mcp/rest/health" % port],
                           capture_output=True, timeout=20)
        return r.returncode, r.stdout.decode()

    def test_h2c_only_with_all_three_variables(self):
        cases = [
            (self.K_ALL, True),
            ({"K_SERVICE": "svc", "K_REVISION": "rev"}, False),
            ({"K_SERVICE": "svc", "K_REVISION": "rev", "K_CONFIGURATION": ""}, False),
            ({}, False),
        ]
        for env, h2 in cases:
            with self.subTest(env=env):
                port = free_port()
                s = Server(env=dict(env, PORT=str(port)))
                self.addCleanup(s.kill)
                s.wait_for(START.format(":%d" % port))
                request(port, "GET", "/norvak/mcp/rest/health")
                code, out = self.curl(port, "--http2-prior-knowledge")
                if h2:
                    self.assertEqual((code, out), (0, "OK 2"))
                else:
                    self.assertNotEqual(code, 0, out)
                self.assertEqual(self.curl(port, "--http2"), (0, "OK 2" if h2 else "OK 1.1"))
                self.assertEqual(self.curl(port, "--http1.1"), (0, "OK 1.1"))
                code, err = s.stop()
                self.assertEqual(code, 0, err)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        harness.BIN = sys.argv.pop(1)
    if not harness.BIN:
        sys.exit("usage: test_http_server.py SERVER_BINARY")
    harness.BIN = os.path.abspath(harness.BIN)
    unittest.main(verbosity=2)
