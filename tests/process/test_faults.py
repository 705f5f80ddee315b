#!/usr/bin/env python3
"""Faults around the real binary: a session store that stays mute, answers
late, cuts its reply off or refuses the password; a backend that hangs, drips
its body, redirects where it must not be followed or does not speak HTTP; and
stops that arrive while backend calls and HTTP/2 streams are in progress.
Each ends in bounded time with the documented answer, and the server keeps
serving.

Usage: test_faults.py SERVER_BINARY [unittest args]
"""

import concurrent.futures
import os
import re
import signal
import socket
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402
from harness import (  # noqa: E402
    CLIENT_LIST, GET_FAILED_LOG, INVALID_TICKET, LIST_ARGS, OK_BODY, PROCEDURES, SET_FAILED_LOG, STOPPED,
    STOPPING, Backend, H2Client, ProcedureTestCase, Redis, call_tool, h2, header_values, health_time, log_lines,
    run_command, start_server)

SEND_FAILED = "HTTPリクエストの送信に失敗: "
READ_FAILED = "HTTPレスポンスの取得に失敗: "
STOP_TIMED_OUT = "[ERROR] HTTPサーバーを待機時間切れで終了しました。"
STORE_ERROR = "[DEBUG] 一時チケットの保存先のエラー: "
TICKET = re.compile(r"x-norvak-access-token: ([0-9a-f-]{36})")


def wait_count(server, text, n, timeout=10):
    """Waits until |text| appears at least |n| times in the server's stderr."""
    deadline = time.time() + timeout
    while server.stderr.count(text) < n:
        if time.time() > deadline:
            raise AssertionError("%r not logged %d times: %r" % (text, n, server.stderr[-2000:]))
        time.sleep(0.02)


class FakeRedis:
    """A Redis stand-in (SET, GET, GETDEL, AUTH, SELECT, PING) whose replies can be
    held back ("mute"), sent late (("slow", seconds)) or cut off halfway with
    the connection closed ("drop"). The mode is read per command."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(64)
        self.port = self.listener.getsockname()[1]
        self.mode = "ok"
        self.data = {}
        self.lock = threading.Lock()
        self.conns = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                c, _ = self.listener.accept()
            except OSError:
                return
            with self.lock:
                self.conns.append(c)
            threading.Thread(target=self._serve, args=(c,), daemon=True).start()

    @staticmethod
    def _command(f):
        line = f.readline()
        if not line.startswith(b"*"):
            return None
        args = []
        for _ in range(int(line[1:])):
            n = int(f.readline()[1:])
            args.append(f.read(n + 2)[:-2].decode())
        return args

    def _reply(self, args):
        name = args[0].upper()
        with self.lock:
            if name == "SET":
                self.data[args[1]] = args[2]
                return b"+OK\r\n"
            if name in ("GET", "GETDEL"):
                v = self.data.get(args[1]) if name == "GET" else self.data.pop(args[1], None)
                return b"$-1\r\n" if v is None else b"$%d\r\n%s\r\n" % (len(v.encode()), v.encode())
        return b"+PONG\r\n" if name == "PING" else b"+OK\r\n"

    def _serve(self, c):
        try:
            f = c.makefile("rb")
            while True:
                args = self._command(f)
                if not args:
                    return
                mode = self.mode
                if mode == "mute":
                    continue
                if isinstance(mode, tuple):
                    time.sleep(mode[1])
                reply = self._reply(args)
                if mode == "drop":
                    c.sendall(reply[:len(reply) // 2])
                    return
                c.sendall(reply)
        except OSError:
            pass
        finally:
            c.close()

    def stop(self):
        self.listener.close()
        with self.lock:
            for c in self.conns:
                try:
                    c.shutdown(socket.SHUT_RDWR)
                except OSError:
                    pass


class RawPeer:
    """A backend that misbehaves at the byte level: each connection gets
    |chunks| ((bytes, pause after), ...) once its request head is in, and is
    then closed, or held open when |hold| is set."""

    def __init__(self):
        self.listener = socket.socket()
        self.listener.bind(("127.0.0.1", 0))
        self.listener.listen(16)
        self.url = "http://127.0.0.1:%d" % self.listener.getsockname()[1]
        self.chunks, self.hold, self.accepted = [], False, 0
        self.held = []
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                c, _ = self.listener.accept()
            except OSError:
                return
            self.accepted += 1
            threading.Thread(target=self._serve, args=(c, list(self.chunks), self.hold), daemon=True).start()

    def _serve(self, c, chunks, hold):
        try:
            got = b""
            while b"\r\n\r\n" not in got:
                data = c.recv(4096)
                if not data:
                    break
                got += data
            for data, pause in chunks:
                c.sendall(data)
                time.sleep(pause)
        except OSError:
            pass
        if hold:
            self.held.append(c)
        else:
            c.close()

    def stop(self):
        self.listener.close()
        for c in self.held:
            c.close()


class SessionStoreFaults(ProcedureTestCase):
    """Tickets in a session store that misbehaves: the procedure is still
    handed out, the relay refuses the ticket it cannot look up, each within
    the command limit, and both work again once the store answers."""

    LIMIT = 3.0  # the store's command limit
    TOOL, PATH, ARGS, FILES = PROCEDURES[2]

    @classmethod
    def setUpClass(cls):
        cls.backend = Backend()
        cls.redis = FakeRedis()
        cls.server = start_server(cls.backend, LOG_LEVEL="debug", REDIS_HOSTNAME="127.0.0.1",
                                       REDIS_PORT=str(cls.redis.port), REDIS_DATABASE="0")

    @classmethod
    def tearDownClass(cls):
        cls.server.kill()
        cls.redis.stop()
        cls.backend.stop()

    def timed_while_healthy(self, fn):
        """Runs |fn| in the background, checks that health answers at once
        meanwhile, and returns fn's result and its run time."""
        with concurrent.futures.ThreadPoolExecutor(1) as pool:
            t0 = time.time()
            future = pool.submit(fn)
            time.sleep(0.3)
            self.assertLess(health_time(self.server.port), 0.5)
            result = future.result(timeout=30)
            return result, time.time() - t0

    def test_store_faults(self):
        cases = [
            # mode, cause at debug level
            ("mute", "redis: i/o timeout"),
            (("slow", self.LIMIT + 1), "redis: i/o timeout"),
            ("drop", "redis: Server closed the connection"),
        ]
        for mode, cause in cases:
            with self.subTest(mode=mode):
                self.backend.reset()
                cause = STORE_ERROR + cause + "\n"
                causes = self.server.stderr.count(cause)
                # Registration: the tool still answers with its procedure.
                set_failed = self.server.stderr.count(SET_FAILED_LOG)
                self.redis.mode = mode
                (work, _, _, _), took = self.timed_while_healthy(
                    lambda: self.procedure(self.server, self.TOOL, self.ARGS, self.FILES))
                self.assertLess(took, self.LIMIT + 1.5)
                wait_count(self.server, SET_FAILED_LOG, set_failed + 1)
                wait_count(self.server, cause, causes + 1)

                # Look-up: a ticket stored while the store was well is refused now.
                self.redis.mode = "ok"
                work, _, _, command = self.procedure(self.server, self.TOOL, self.ARGS, self.FILES)
                ticket = TICKET.search(command).group(1)
                self.assertEqual(self.redis.data.get(ticket), "tok-1")
                get_failed = self.server.stderr.count(GET_FAILED_LOG)
                self.redis.mode = mode
                answer, took = self.timed_while_healthy(lambda: run_command(command, work.path))
                self.assertEqual(answer, (401, INVALID_TICKET))
                self.assertLess(took, self.LIMIT + 1.5)
                wait_count(self.server, GET_FAILED_LOG, get_failed + 1)
                wait_count(self.server, cause, causes + 2)
                self.assertEqual(self.backend.requests(self.PATH), [])

                # A store that ran the command took the ticket with it, even
                # though its answer never arrived; a mute one did not.
                self.redis.mode = "ok"
                if mode == "mute":
                    self.assertIn(ticket, self.redis.data)
                else:
                    deadline = time.time() + 5  # a slow store runs it after its pause
                    while ticket in self.redis.data and time.time() < deadline:
                        time.sleep(0.05)
                    self.assertNotIn(ticket, self.redis.data)
                    work, _, _, command = self.procedure(self.server, self.TOOL, self.ARGS, self.FILES)
                # Recovered: the ticket goes through, with its own token.
                self.assertEqual(run_command(command, work.path)[0], 200)
                records = self.backend.requests(self.PATH)
                self.assertEqual(len(records), 1)
                self.assertEqual(header_values(records[0], "Authorization"), ["Bearer tok-1"])

    def test_reply_under_the_limit_is_waited_for(self):
        self.backend.reset()
        self.redis.mode = ("slow", self.LIMIT - 2)
        self.addCleanup(setattr, self.redis, "mode", "ok")
        work, _, _, command = self.procedure(self.server, self.TOOL, self.ARGS, self.FILES, token="tok-slow")
        self.assertEqual(self.redis.data.get(TICKET.search(command).group(1)), "tok-slow")
        self.assertEqual(run_command(command, work.path)[0], 200)
        records = self.backend.requests(self.PATH)
        self.assertEqual(len(records), 1)
        self.assertEqual(header_values(records[0], "Authorization"), ["Bearer tok-slow"])


class SessionStorePassword(ProcedureTestCase):
    """A real redis-server with a password: a wrong or missing one fails each
    ticket operation with the store's refusal, the right one works."""

    def test_password(self):
        backend = Backend()
        self.addCleanup(backend.stop)
        redis = Redis(password="secret")
        self.addCleanup(redis.stop)
        tool, path, args, files = PROCEDURES[2]
        wrongpass = "redis: WRONGPASS invalid username-password pair or user is disabled."
        cases = [
            ({"REDIS_PASSWORD": "wrong"}, wrongpass),
            ({"REDIS_USERNAME": "default", "REDIS_PASSWORD": "wrong"}, wrongpass),
            ({"REDIS_USERNAME": "nobody", "REDIS_PASSWORD": "secret"}, wrongpass),
            ({}, "redis: NOAUTH Authentication required."),
            ({"REDIS_PASSWORD": "secret"}, None),
            ({"REDIS_USERNAME": "default", "REDIS_PASSWORD": "secret"}, None),
        ]
        for env, cause in cases:
            with self.subTest(env=env):
                backend.reset()
                server = start_server(backend, LOG_LEVEL="debug", REDIS_HOSTNAME="127.0.0.1",
                                           REDIS_PORT=str(redis.port), REDIS_DATABASE="2", **env)
                self.addCleanup(server.kill)
                work, _, _, command = self.procedure(server, tool, args, files)
                ticket = TICKET.search(command).group(1)
                if cause:
                    server.wait_for(SET_FAILED_LOG)
                    self.assertIsNone(redis.command("GET", ticket, db=2))
                    self.assertEqual(run_command(command, work.path), (401, INVALID_TICKET))
                    server.wait_for(GET_FAILED_LOG)
                    # The cause is logged after the failure line: wait for the second one.
                    server.wait_for(STORE_ERROR + cause + "\n", count=2)
                    self.assertEqual(server.stderr.count(STORE_ERROR + cause + "\n"), 2, server.stderr)
                    self.assertEqual(backend.requests(path), [])
                else:
                    self.assertEqual(redis.command("GET", ticket, db=2), b"tok-1")
                    self.assertEqual(run_command(command, work.path)[0], 200)
                    self.assertEqual(len(backend.requests(path)), 1)
                    self.assertNotIn("[ERROR]", server.stderr)
                self.assertLess(health_time(server.port), 0.5)
                code, err = server.stop()
                self.assertEqual(code, 0, err)


class BackendFaults(ProcedureTestCase):
    """Tool calls against a backend that misbehaves, with a per-attempt limit
    of 1 s: the exact error result, in bounded time, without a resend."""

    LIMIT = 1.0

    @classmethod
    def setUpClass(cls):
        cls.backend = Backend()
        cls.server = start_server(cls.backend, HTTP_CLIENT_TIMEOUT_SEC="1")
        cls.peer = RawPeer()
        cls.raw_server = start_server(cls.peer, HTTP_CLIENT_TIMEOUT_SEC="1")

    @classmethod
    def tearDownClass(cls):
        for s in (cls.server, cls.raw_server):
            s.kill()
        cls.peer.stop()
        cls.backend.stop()

    def call(self, server):
        t0 = time.time()
        text, is_error = call_tool(server, "getClientList", LIST_ARGS)
        return text, is_error, time.time() - t0

    def test_stand_in_faults(self):
        url = self.backend.url + CLIENT_LIST
        cases = [
            ("hangs before its head", {"delay": 3},
             re.escape(SEND_FAILED + 'Post "%s": ' % url) + r"Operation timed out after \d+ milliseconds with 0 bytes received"),
            ("stalls in its body", {"body": "x" * 1000, "body_delay": 3},
             re.escape(READ_FAILED + "response body: ") +
             r"Operation timed out after \d+ milliseconds with 500 out of 1000 bytes received"),
            ("redirects to file:", {"status": 302, "headers": [["Location", "file:///etc/passwd"]]},
             re.escape(SEND_FAILED + 'Post "%s": redirect to unsupported protocol scheme "file"' % url)),
            ("redirects to ftp: keeping the method", {"status": 307, "headers": [["Location", "ftp://127.0.0.1/x"]]},
             re.escape(SEND_FAILED + 'Post "%s": redirect to unsupported protocol scheme "ftp"' % url)),
        ]
        for name, answer, want in cases:
            with self.subTest(name):
                self.backend.reset()
                self.backend.script(CLIENT_LIST, answer)
                text, is_error, took = self.call(self.server)
                self.assertTrue(is_error, text)
                self.assertRegex(text, "^" + want + "$")
                self.assertLess(took, self.LIMIT + 1)
                self.assertEqual(len(self.backend.requests(CLIENT_LIST)), 1)
        self.assertLess(health_time(self.server.port), 0.5)

    def test_post_closed_without_answer_is_not_sent_again(self):
        # The first call leaves its connection in the pool; the backend reads
        # the second call's request on it and closes without answering.
        self.backend.reset()
        # Each event loop (one per core) keeps idle backend connections of its
        # own, and client connections take turns among the loops: a call per
        # loop leaves one on each.
        loops = os.cpu_count() or 1
        self.backend.script(CLIENT_LIST, *([{"status": 200, "body": OK_BODY}] * loops), {"drop": True})
        for _ in range(loops):
            self.assertEqual(self.call(self.server)[:2], (OK_BODY, False))
        text, is_error, _ = self.call(self.server)
        self.assertEqual((text, is_error), (SEND_FAILED + 'Post "%s%s": Empty reply from server'
                                            % (self.backend.url, CLIENT_LIST), True))
        records = self.backend.requests(CLIENT_LIST)
        self.assertEqual(len(records), loops + 1)
        self.assertIn(records[-1]["peer_port"], {r["peer_port"] for r in records[:-1]})

    def test_relay_faults(self):
        tool, path, args, files = PROCEDURES[2]
        detail = re.escape('{"code":"E699","message":"REQUEST_FAILURE","detailMessage":"Norvak の外部連携APIへの'
                           'リクエストの送信に失敗 (%s): Post \\"%s%s\\": ' % (path, self.backend.url, path))
        cases = [
            ("hangs before its head", {"delay": 3}, r"Operation timed out after \d+ milliseconds with 0 bytes received"),
            ("closes without answering", {"drop": True}, "Empty reply from server"),
            ("redirects to file:", {"status": 307, "headers": [["Location", "file:///etc/passwd"]]},
             re.escape('redirect to unsupported protocol scheme \\"file\\"')),
        ]
        for name, answer, want in cases:
            with self.subTest(name):
                self.backend.reset()
                self.backend.script(path, answer)
                # The procedure's own token check leaves a connection in the pool.
                work, _, _, command = self.procedure(self.server, tool, args, files)
                t0 = time.time()
                status, body = run_command(command, work.path)
                self.assertEqual(status, 502)
                self.assertRegex(body, "^" + detail + want + '"}\n$')
                self.assertLess(time.time() - t0, self.LIMIT + 1)
                self.assertEqual(len(self.backend.requests(path)), 1)

    def test_redirect_to_another_host_leaves_the_token_behind(self):
        for host, keeps in (("127.0.0.1", True), ("localhost", False)):
            with self.subTest(host=host):
                self.backend.reset()
                target = "http://%s:%d/to" % (host, self.backend.port)
                self.backend.script(CLIENT_LIST, {"status": 302, "headers": [["Location", target]]})
                self.backend.script("/to", {"status": 200, "body": '{"moved":true}'})
                text, is_error, _ = self.call(self.server)
                self.assertEqual((text, is_error), ('{"moved":true}', False))
                first = self.backend.requests(CLIENT_LIST)
                self.assertEqual(header_values(first[0], "Authorization"), ["Bearer tok-1"])
                moved = self.backend.requests("/to")
                self.assertEqual(len(moved), 1)
                self.assertEqual(moved[0]["method"], "GET")
                self.assertEqual(header_values(moved[0], "Authorization"), ["Bearer tok-1"] if keeps else [])
                self.assertEqual(len(header_values(moved[0], "x-qv-mcp-server")), 1)

    def test_redirect_from_https_down_to_http(self):
        self.skipTest("the backend client verifies certificates against the system's roots only, so a TLS "
                      "stand-in cannot be trusted without changing the machine's trust store; the rule itself "
                      "is covered by the client's unit tests (CredentialsFollowRedirect)")

    def test_answers_that_are_not_http(self):
        url = self.peer.url + CLIENT_LIST
        prefix = re.escape(SEND_FAILED + 'Post "%s": ' % url)
        http09 = re.escape("Received HTTP/0.9 when not allowed")
        head_cut = re.escape("malformed HTTP response: the connection ended inside the answer head")
        head_waited = r"Operation timed out after \d+ milliseconds with 0 out of 0 bytes received"
        drip = [(b"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n", 0)] + [(b"x", 0.1)] * 100
        ssh, cut = b"SSH-2.0-OpenSSH_9.2\r\n", b"HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\n"
        cases = [
            # name, chunks, held open, error text after the prefix (None: a body read failure)
            ("other protocol", [(ssh, 0)], False, http09),
            ("other protocol, held", [(ssh, 0)], True, http09),
            ("text", [(b"garbage that is no answer\r\n\r\n", 0)], False, http09),
            ("binary", [(bytes(range(256)), 0)], False, http09),
            ("head cut short", [(cut, 0)], False, head_cut),
            ("head cut short, held", [(cut, 0)], True, head_waited),
            ("body dripped a byte at a time", drip, False, None),
        ]
        for name, chunks, hold, want in cases:
            with self.subTest(name):
                self.peer.chunks, self.peer.hold = chunks, hold
                accepted = self.peer.accepted
                text, is_error, took = self.call(self.raw_server)
                self.assertTrue(is_error, text)
                if want is None:
                    want = re.escape(READ_FAILED + "response body: ") + \
                        r"Operation timed out after \d+ milliseconds with \d+ out of 100 bytes received"
                else:
                    want = prefix + want
                self.assertRegex(text, "^" + want + "$")
                self.assertLess(took, self.LIMIT + 1)
                self.assertEqual(self.peer.accepted - accepted, 1)
        self.assertLess(health_time(self.raw_server.port), 0.5)


class StopDuringWaits(ProcedureTestCase):
    """A stop while a request waits on the backend or the session store: the
    request finishes when it can within the deadline (exit 0), and is cut off
    at the deadline otherwise (exit 1, the time-out line, nothing from main)."""

    def assert_stopped(self, code, err, took, exit_code):
        self.assertEqual(code, exit_code, err)
        if exit_code == 0:
            self.assertIn(STOPPING, log_lines(err))
            self.assertEqual(log_lines(err)[-1], STOPPED)
            self.assertLess(took, 4)
        else:
            self.assertEqual(log_lines(err)[-2:], [STOPPING, STOP_TIMED_OUT])
            self.assertTrue(err.endswith(STOP_TIMED_OUT[len("[ERROR] "):] + "\n"), repr(err[-300:]))
            self.assertGreater(took, 0.9)
            self.assertLess(took, 2.5)

    def test_stop_during_calls(self):
        backend = Backend()
        self.addCleanup(backend.stop)
        answer = {"status": 200, "body": OK_BODY}
        cases = [
            # signal, deadline, backend answers, exit code
            (signal.SIGTERM, "1", [dict(answer, delay=20)], 1),
            (signal.SIGINT, "1", [dict(answer, delay=20)], 1),
            (signal.SIGTERM, "5", [dict(answer, delay=1)], 0),
            # in the 1 s pause before the resend
            (signal.SIGINT, "5", [{"status": 503, "body": "busy"}, answer], 0),
        ]
        for sig, deadline, answers, exit_code in cases:
            with self.subTest(sig=sig, deadline=deadline, answers=answers):
                backend.reset()
                backend.script(CLIENT_LIST, *answers)
                server = start_server(backend, SHUTDOWN_TIMEOUT_SEC=deadline, HTTP_CLIENT_TIMEOUT_SEC="30")
                self.addCleanup(server.kill)
                with concurrent.futures.ThreadPoolExecutor(1) as pool:
                    call = pool.submit(call_tool, server, "getClientList", LIST_ARGS)
                    self.assertEqual(len(backend.wait_requests(CLIENT_LIST, 1)), 1)
                    t0 = time.time()
                    code, err = server.stop(sig)
                    took = time.time() - t0
                    self.assert_stopped(code, err, took, exit_code)
                    if exit_code == 0:
                        self.assertEqual(call.result(timeout=10), (OK_BODY, False))
                    else:
                        with self.assertRaises(Exception):
                            call.result(timeout=10)
                self.assertEqual(len(backend.requests(CLIENT_LIST)), len(answers))

    def test_stop_during_a_store_look_up(self):
        backend = Backend()
        self.addCleanup(backend.stop)
        redis = FakeRedis()
        self.addCleanup(redis.stop)
        tool, path, args, files = PROCEDURES[2]
        # The look-up of a mute store ends after its 3 s limit with 401.
        for deadline, exit_code in (("1", 1), ("5", 0)):
            with self.subTest(deadline=deadline):
                server = start_server(backend, SHUTDOWN_TIMEOUT_SEC=deadline, REDIS_HOSTNAME="127.0.0.1",
                                           REDIS_PORT=str(redis.port), REDIS_DATABASE="0")
                self.addCleanup(server.kill)
                redis.mode = "ok"
                work, _, _, command = self.procedure(server, tool, args, files)
                redis.mode = "mute"
                with concurrent.futures.ThreadPoolExecutor(1) as pool:
                    upload = pool.submit(run_command, command, work.path)
                    time.sleep(0.5)
                    t0 = time.time()
                    code, err = server.stop(signal.SIGTERM)
                    self.assert_stopped(code, err, time.time() - t0, exit_code)
                    if exit_code == 0:
                        self.assertEqual(upload.result(timeout=10), (401, INVALID_TICKET))
                    else:
                        with self.assertRaises(AssertionError):  # curl: empty reply
                            upload.result(timeout=10)
                self.assertEqual(backend.requests(path), [])


@unittest.skipUnless(h2, "python3-h2 is not installed")
class StopWithHttp2Streams(unittest.TestCase):
    """A stop while cleartext HTTP/2 connections are open: an idle session
    does not hold it up, a stream in progress is answered when it can be
    within the deadline, and cut off at the deadline otherwise."""

    K_ALL = {"K_SERVICE": "svc", "K_REVISION": "rev", "K_CONFIGURATION": "cfg"}

    def test_stop_with_open_streams(self):
        backend = Backend()
        self.addCleanup(backend.stop)
        answer = {"status": 200, "body": OK_BODY}
        cases = [
            # deadline, backend answer (None: no call), whole body sent, exit code
            ("5", None, True, 0),
            ("5", dict(answer, delay=1), True, 0),
            ("1", dict(answer, delay=20), True, 1),
            ("1", None, False, 1),
        ]
        for deadline, backend_answer, whole, exit_code in cases:
            with self.subTest(deadline=deadline, answer=backend_answer, whole=whole):
                backend.reset()
                if backend_answer:
                    backend.script(CLIENT_LIST, backend_answer)
                server = start_server(backend, SHUTDOWN_TIMEOUT_SEC=deadline, HTTP_CLIENT_TIMEOUT_SEC="30",
                                           **self.K_ALL)
                self.addCleanup(server.kill)
                idle = H2Client(server.port)
                self.addCleanup(idle.close)
                busy = H2Client(server.port)
                self.addCleanup(busy.close)
                sid = None
                if backend_answer or not whole:
                    sid = busy.call("getClientList", LIST_ARGS, end=whole)
                    if backend_answer:
                        self.assertEqual(len(backend.wait_requests(CLIENT_LIST, 1)), 1)
                    else:
                        time.sleep(0.3)
                t0 = time.time()
                server.proc.send_signal(signal.SIGINT)
                readers = [threading.Thread(target=c.read_until_closed) for c in (idle, busy)]
                for r in readers:
                    r.start()
                code, err = server.finish()
                took = time.time() - t0
                for r in readers:
                    r.join(10)
                self.assertEqual(code, exit_code, err)
                # An idle session is told to go away, naming no stream.
                self.assertEqual(idle.goaway, 0)
                if exit_code == 0:
                    self.assertEqual(log_lines(err)[-2:], [STOPPING, STOPPED])
                    self.assertLess(took, 3)
                    if sid:
                        s = busy.streams[sid]
                        self.assertEqual((s["status"], s["ended"]), ("200", True))
                        self.assertIn(OK_BODY.replace('"', '\\"'), s["data"].decode())
                else:
                    self.assertEqual(log_lines(err)[-2:], [STOPPING, STOP_TIMED_OUT])
                    self.assertGreater(took, 0.9)
                    self.assertLess(took, 2.5)
                    self.assertFalse(busy.streams[sid]["ended"])


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        harness.BIN = os.path.abspath(sys.argv.pop(1))
    if not harness.BIN:
        sys.exit("usage: test_faults.py SERVER_BINARY")
    unittest.main(verbosity=2)
