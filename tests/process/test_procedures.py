#!/usr/bin/env python3
"""The upload procedures with real parts: the server binary, the stand-in
backend, the system curl running the returned command, and a real Redis.

Usage: test_procedures.py SERVER_BINARY [unittest args]
"""

import os
import re
import shutil
import signal
import socket
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402
from harness import (  # noqa: E402
    GET_FAILED_LOG, INVALID_TICKET, PROCEDURES, SET_FAILED_LOG, STOPPED, STOPPING, Backend, ProcedureTestCase,
    Redis, Workdir, base64_body, call_tool, header_values, log_lines, multipart_parts, read_answer, request,
    run_command, start_server)

CHECK_PATH = "/api/mcp/accesstoken/check"
IMAGE_LOG = "[ERROR] 画像投稿の手順作成でアクセストークンの確認に失敗: 不正なアクセストークンです。"


class InMemory(ProcedureTestCase):
    @classmethod
    def setUpClass(cls):
        cls.backend = Backend()
        cls.server = start_server(cls.backend)

    @classmethod
    def tearDownClass(cls):
        cls.server.kill()
        cls.backend.stop()

    def setUp(self):
        self.backend.reset()

    def test_every_procedure_uploads_once(self):
        for i, (tool, path, args, files) in enumerate(PROCEDURES):
            with self.subTest(tool=tool):
                token = "tok-%d" % i
                self.backend.script(path, {"status": 201, "headers": [["Content-Type", "application/json"],
                                                                      ["X-Backend", "yes"]],
                                           "body": '{"appStatus":{"code":"S000"},"id":"%d"}' % i})
                work, control_file, document, command = self.procedure(self.server, tool, args, files, token)
                # the Cookie that an agent's shell might add never reaches the backend
                status, body = run_command(command, work.path, ' -H "Cookie: a=b"' if i == 0 else "")
                self.assertEqual((status, body), (201, '{"appStatus":{"code":"S000"},"id":"%d"}' % i))
                records = self.backend.requests(path)
                self.assertEqual(len(records), 1)
                self.assert_forwarded(records[0], token, control_file, document, files)
                # a ticket is spent by its first use
                self.assertEqual(run_command(command, work.path), (401, INVALID_TICKET))
                self.assertEqual(len(self.backend.requests(path)), 1)

    def test_ordinary_paths_upload_the_named_file(self):
        # Blanks, Japanese names and characters that a shell treats specially
        # only outside double quotes reach curl unchanged.
        tool, path = PROCEDURES[1][:2]
        args = {"osType": "linux", "talkID": "t-1", "filePath": "FILE"}
        for name in ("会議 資料（最終版）.pdf", "[draft] Tom & Jerry's (1) #2 a+b=c@d~^.pdf", "-rf.pdf"):
            with self.subTest(name=name):
                self.backend.reset()
                self.backend.script(path, {"status": 201, "body": "ok"})
                files = {"Original": (name, "application/pdf")}
                work, control_file, document, command = self.procedure(self.server, tool, args, files)
                self.assertIn(os.path.join(work.path, name), command)
                self.assertEqual(run_command(command, work.path), (201, "ok"))
                records = self.backend.requests(path)
                self.assertEqual(len(records), 1)
                self.assert_forwarded(records[0], "tok-1", control_file, document, files)

    def test_resent_whole_after_503(self):
        tool, path, args, files = PROCEDURES[1]
        self.backend.script(path, {"status": 503, "body": "busy"}, {"status": 201, "body": "created"})
        work, control_file, document, command = self.procedure(self.server, tool, args, files)
        self.assertEqual(run_command(command, work.path), (201, "created"))
        records = self.backend.requests(path)
        self.assertEqual(len(records), 2)
        for r in records:
            self.assert_forwarded(r, "tok-1", control_file, document, files)

    def test_rejected_token_gives_no_procedure(self):
        self.backend.script(CHECK_PATH, {"status": 401, "body": ""})
        for tool, path, args, files in PROCEDURES:
            with self.subTest(tool=tool):
                work = Workdir(files)
                self.addCleanup(work.cleanup)
                before = self.server.stderr
                text, is_error = call_tool(self.server, tool, work.arguments(args))
                self.assertTrue(is_error)
                self.assertEqual(text, "不正なアクセストークンです。")
                # The log line may reach the reader of the server's stderr after the answer.
                want = IMAGE_LOG + "\n" if tool == "postMessageImageProcedure" else None
                deadline = time.time() + (5 if want else 0.3)
                while time.time() < deadline and not (want and want in self.server.stderr[len(before):]):
                    time.sleep(0.02)
                logged = self.server.stderr[len(before):]
                if want:
                    self.assertIn(want, logged)
                else:
                    self.assertNotIn("[ERROR]", logged)

    def test_direct_posts(self):
        cases = [
            ("createTalkOrProcedure", "/api/chat/create-talk", {"osType": "linux", "talkName": "t"},
             '{"Talk":{"Properties":{"TalkName":"t","TalkLabel":null},"TalkTagList":null},'
             '"UtilizationControl":{"Member":{"UserList":null,"OrganizationList":null}}}', True),
            ("postMessageLocationOrProcedure", "/api/chat/post-message-location",
             {"osType": "linux", "talkID": "t-1", "latitude": 35.68, "longitude": 139.76, "filePath": " "},
             '{"TalkID":"t-1","MessageData":{"Coordinates":{"Latitude":35.68,"Longitude":139.76,"Altitude":0,'
             '"Accuracy":0},"AddressText":"","FileName":"","HasMapImage":false},"RecordReadFlag":false}', False),
        ]
        for tool, path, args, document, with_original in cases:
            with self.subTest(tool=tool):
                self.backend.script(path, {"status": 200, "body": '{"appStatus":{"code":"S000"},"d":1}'})
                text, is_error = call_tool(self.server, tool, args)
                self.assertEqual((text, is_error), ('{"appStatus":{"code":"S000"},"d":1}', False))
                records = self.backend.requests(path)
                self.assertEqual(len(records), 1)
                self.assertEqual(header_values(records[0], "Authorization"), ["Bearer tok-1"])
                parts = multipart_parts(header_values(records[0], "Content-Type")[0], base64_body(records[0]))
                self.assertEqual(list(parts), ["Control", "Original"] if with_original else ["Control"])
                self.assertEqual(parts["Control"], ({"Content-Disposition": 'form-data; name="Control"'},
                                                    document.encode()))
                if with_original:
                    self.assertEqual(parts["Original"], ({"Content-Disposition": 'form-data; name="Original"; filename=""',
                                                          "Content-Type": "application/octet-stream"}, b""))
                self.assertEqual(self.backend.requests(CHECK_PATH), [])


class ShortLifetime(ProcedureTestCase):
    def test_expired_ticket_refused(self):
        backend = Backend()
        self.addCleanup(backend.stop)
        server = start_server(backend, ACCESS_TOKEN_TICKET_LIFETIME_SECONDS="1")
        self.addCleanup(server.kill)
        tool, path, args, files = PROCEDURES[3]
        work, _, _, command = self.procedure(server, tool, args, files)
        time.sleep(2.5)
        self.assertEqual(run_command(command, work.path), (401, INVALID_TICKET))
        self.assertEqual(backend.requests(path), [])


class RelayLimitsAndStop(ProcedureTestCase):
    """The relay's upload limit, and spooled uploads that a stop cuts off."""

    def setUp(self):
        self.backend = Backend()
        self.addCleanup(self.backend.stop)
        self.tmp = tempfile.mkdtemp(prefix="norvak-spool-")
        self.addCleanup(shutil.rmtree, self.tmp, True)

    def ticket(self, server):
        tool, path, args, files = PROCEDURES[1]
        work, _, _, command = self.procedure(server, tool, args, files)
        return path, re.search(r"x-norvak-access-token: ([0-9a-f-]{36})", command).group(1)

    def upload(self, server, path, ticket, length):
        sock = socket.create_connection(("127.0.0.1", server.port), timeout=30)
        self.addCleanup(sock.close)
        route = "/norvak/mcp/rest/chat/" + path.rsplit("/", 1)[1]
        sock.sendall(("POST %s HTTP/1.1\r\nHost: 127.0.0.1\r\nx-norvak-access-token: %s\r\n"
                      "Content-Type: multipart/form-data; boundary=b\r\nContent-Length: %d\r\n\r\n"
                      % (route, ticket, length)).encode())
        return sock

    def test_upload_over_the_limit_gets_the_error_document(self):
        server = start_server(self.backend, RELAY_MAX_UPLOAD_BYTES="100000", TMPDIR=self.tmp)
        self.addCleanup(server.kill)
        for length in (100001, 5 << 20):
            with self.subTest(length=length):
                path, ticket = self.ticket(server)
                sock = self.upload(server, path, ticket, length)
                # Written whole before anything is read, as some clients do.
                sock.sendall(b"x" * length)
                head, body = read_answer(sock)
                self.assertTrue(head.startswith(b"HTTP/1.1 413 "), head)
                self.assertEqual(body.decode(), '{"code":"E699","message":"REQUEST_FAILURE","detailMessage":'
                                 '"アップロードのサイズが上限(100000バイト)を超えています。"}\n')
        self.assertEqual(self.backend.requests(path), [])
        # At the limit the upload goes through.
        path, ticket = self.ticket(server)
        sock = self.upload(server, path, ticket, 100000)
        sock.sendall(b"x" * 100000)
        head, _ = read_answer(sock)
        self.assertTrue(head.startswith(b"HTTP/1.1 200 "), head)
        records = self.backend.requests(path)
        self.assertEqual(len(records), 1)
        self.assertEqual(records[0]["body_len"], 100000)

    def test_stop_cutting_off_uploads_leaves_no_spool_file(self):
        server = start_server(self.backend, SHUTDOWN_TIMEOUT_SEC="1", TMPDIR=self.tmp)
        self.addCleanup(server.kill)
        # One upload in the middle of its body, one whose forward waits on the backend.
        path, mid_body = self.ticket(server)
        _, mid_forward = self.ticket(server)
        self.backend.script(path, {"status": 201, "body": "late", "delay": 10})
        half = self.upload(server, path, mid_body, 200000)
        half.sendall(b"y" * 100000)
        whole = self.upload(server, path, mid_forward, 200000)
        whole.sendall(b"z" * 200000)
        self.assertEqual(len(self.backend.wait_requests(path, 1)), 1)
        code, err = server.stop()
        self.assertEqual(code, 1, err)
        self.assertIn("HTTPサーバーを待機時間切れで終了しました。", err)
        self.assertEqual(os.listdir(self.tmp), [])


    def test_stop_lets_uploads_that_finish_in_time_through(self):
        server = start_server(self.backend, SHUTDOWN_TIMEOUT_SEC="10", TMPDIR=self.tmp)
        self.addCleanup(server.kill)
        # One upload in the middle of its body, one whose forward waits on the
        # backend; the stop waits for both.
        path, mid_body = self.ticket(server)
        _, mid_forward = self.ticket(server)
        self.backend.script(path, {"status": 201, "body": "done", "delay": 1})
        half = self.upload(server, path, mid_body, 200000)
        half.sendall(b"y" * 100000)
        whole = self.upload(server, path, mid_forward, 200000)
        whole.sendall(b"z" * 200000)
        self.assertEqual(len(self.backend.wait_requests(path, 1)), 1)
        server.proc.send_signal(signal.SIGTERM)
        server.wait_for(STOPPING)
        half.sendall(b"y" * 100000)
        for sock in (whole, half):
            head, body = read_answer(sock)
            self.assertTrue(head.startswith(b"HTTP/1.1 201 "), head)
            self.assertEqual(body, b"done")
        code, err = server.finish()
        self.assertEqual(code, 0, err)
        self.assertEqual(log_lines(err)[-2:], [STOPPING, STOPPED])
        bodies = sorted(base64_body(r) for r in self.backend.requests(path))
        self.assertEqual(bodies, [b"y" * 200000, b"z" * 200000])
        self.assertEqual(os.listdir(self.tmp), [])


class SharedRedis(ProcedureTestCase):
    def setUp(self):
        self.backend = Backend()
        self.addCleanup(self.backend.stop)
        self.redis = Redis()
        self.addCleanup(self.redis.stop)
        env = {"REDIS_HOSTNAME": "127.0.0.1", "REDIS_PORT": str(self.redis.port), "REDIS_DATABASE": "3"}
        self.a = start_server(self.backend, **env)
        self.addCleanup(self.a.kill)
        self.b = start_server(self.backend, **env)
        self.addCleanup(self.b.kill)

    def test_handed_out_at_one_redeemed_once_at_the_other_until_expiry(self):
        tool, path, args, files = PROCEDURES[0]
        work, control_file, document, command = self.procedure(self.a, tool, args, files)
        ticket = re.search(r"x-norvak-access-token: ([0-9a-f-]{36})", command).group(1)
        self.assertEqual(self.redis.command("GET", ticket, db=3), b"tok-1")
        ttl = int(self.redis.command("TTL", ticket, db=3)[1:])
        self.assertTrue(0 < ttl <= 60, ttl)
        at_b = command.replace(self.a.url, self.b.url)
        self.assertNotEqual(at_b, command)
        self.assertEqual(run_command(at_b, work.path)[0], 200)
        # Spent at either instance, and gone from the store.
        for cmd in (at_b, command):
            self.assertEqual(run_command(cmd, work.path), (401, INVALID_TICKET))
        self.assertIsNone(self.redis.command("GET", ticket, db=3))
        records = self.backend.requests(path)
        self.assertEqual(len(records), 1)
        self.assert_forwarded(records[0], "tok-1", control_file, document, files)
        # once the store expires the key, the ticket is refused
        work, _, _, command = self.procedure(self.a, tool, args, files)
        ticket = re.search(r"x-norvak-access-token: ([0-9a-f-]{36})", command).group(1)
        self.redis.command("EXPIRE", ticket, "1", db=3)
        time.sleep(1.5)
        self.assertEqual(run_command(command.replace(self.a.url, self.b.url), work.path), (401, INVALID_TICKET))
        self.assertEqual(len(self.backend.requests(path)), 1)

    def test_redis_down(self):
        tool, path, args, files = PROCEDURES[2]
        work, _, _, before_down = self.procedure(self.a, tool, args, files)
        self.redis.stop()
        self.assertEqual(run_command(before_down, work.path), (401, INVALID_TICKET))
        self.a.wait_for(GET_FAILED_LOG)
        # a procedure is still handed out; its ticket was never stored
        _, _, _, after_down = self.procedure(self.b, tool, args, files)
        self.b.wait_for(SET_FAILED_LOG)
        self.assertEqual(run_command(after_down, work.path), (401, INVALID_TICKET))
        self.b.wait_for(GET_FAILED_LOG)
        self.assertEqual(self.backend.requests(path), [])
        for s in (self.a, self.b):
            self.assertIsNone(s.proc.poll())
            self.assertEqual(request(s.port, "GET", "/norvak/mcp/rest/health")[0], 200)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        harness.BIN = os.path.abspath(sys.argv.pop(1))
    if not harness.BIN:
        sys.exit("usage: test_procedures.py SERVER_BINARY")
    unittest.main(verbosity=2)
