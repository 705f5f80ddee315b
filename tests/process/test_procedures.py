#!/usr/bin/env python3
"""The upload procedures with real parts: the server binary, the stand-in
backend, the system curl running the returned command, and a real Redis.

Usage: test_procedures.py SERVER_BINARY [unittest args]
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_http_server as base  # noqa: E402  (Server, free_port, request)

STANDIN = os.path.join(HERE, "..", "standin", "backend.py")
CHECK_PATH = "/api/mcp/accesstoken/check"
INVALID_TICKET = (
    '{"code":"E699","message":"REQUEST_FAILURE",'
    '"detailMessage":"リクエストヘッダ x-norvak-access-token の一時チケットが無効です。"}\n'
)
IMAGE_LOG = "[ERROR] 画像投稿の手順作成でアクセストークンの確認に失敗: 不正なアクセストークンです。"
SET_FAILED_LOG = "[ERROR] アクセストークンチケットの設定に失敗"
GET_FAILED_LOG = "[ERROR] チケットからアクセストークンの取得に失敗。"

# Small real files with bytes that a careless relay would mangle.
FILE_BYTES = bytes(range(256)) * 40 + b"\r\n--not-a-boundary\r\n\x00end"
THUMB_BYTES = b"\x89PNG\r\n\x1a\n" + os.urandom(3000)


class Backend:
    """The stand-in backend in a child process."""

    def __init__(self):
        self.proc = subprocess.Popen([sys.executable, STANDIN, "--port", "0"], stdout=subprocess.PIPE,
                                     stderr=subprocess.DEVNULL)
        self.port = int(self.proc.stdout.readline())
        self.url = "http://127.0.0.1:%d" % self.port

    def call(self, method, path, doc=None):
        data = None if doc is None else json.dumps(doc).encode()
        req = urllib.request.Request(self.url + path, data=data, method=method)
        with urllib.request.urlopen(req, timeout=10) as r:
            return json.loads(r.read() or b"null")

    def reset(self):
        self.call("POST", "/__standin/reset", {})

    def script(self, path, *answers):
        self.call("POST", "/__standin/script", {"path": path, "responses": list(answers)})

    def requests(self, path):
        return self.call("GET", "/__standin/requests?path=" + path)

    def wait_requests(self, path, n, timeout=10):
        """The records of |path| once there are at least |n| (or the timeout passed)."""
        deadline = time.time() + timeout
        while True:
            records = self.requests(path)
            if len(records) >= n or time.time() > deadline:
                return records
            time.sleep(0.05)

    def stop(self):
        self.proc.kill()
        self.proc.wait()
        self.proc.stdout.close()


class Redis:
    """A throwaway redis-server on a free loopback port, optionally behind a password."""

    def __init__(self, password=None):
        self.dir = tempfile.mkdtemp(prefix="norvak-redis-")
        self.port = base.free_port()
        self.password = password
        extra = ["--requirepass", password] if password else []
        self.proc = subprocess.Popen(
            ["redis-server", "--port", str(self.port), "--bind", "127.0.0.1", "--save", "", "--appendonly", "no",
             "--dir", self.dir] + extra, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        deadline = time.time() + 10
        while True:
            try:
                if self.command("PING") == b"+PONG":
                    break
            except OSError:
                pass
            if time.time() > deadline:
                raise AssertionError("redis-server did not start")
            time.sleep(0.05)

    def command(self, *args, db=0):
        """Runs one command in database |db|; returns its reply (bulk text,
        or the status/integer/error line with its type byte)."""
        def encode(parts):
            out = b"*%d\r\n" % len(parts)
            for p in parts:
                p = p.encode() if isinstance(p, str) else p
                out += b"$%d\r\n%s\r\n" % (len(p), p)
            return out

        def reply(f):
            line = f.readline().rstrip(b"\r\n")
            if line.startswith(b"$"):
                n = int(line[1:])
                return None if n < 0 else f.read(n + 2)[:-2]
            return line

        with socket.create_connection(("127.0.0.1", self.port), timeout=5) as s:
            auth = encode(["AUTH", self.password]) if self.password else b""
            s.sendall(auth + encode(["SELECT", str(db)]) + encode(list(args)))
            f = s.makefile("rb")
            if auth:
                reply(f)
            reply(f)
            return reply(f)

    def stop(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


def start_server(backend, **env):
    port = base.free_port()
    e = {"PORT": str(port), "NORVAK_BASEURL": backend.url, "LOG_LEVEL": "info"}
    e.update(env)
    s = base.Server(env=e)
    s.port = port
    s.url = "http://127.0.0.1:%d" % port
    base.request(port, "GET", "/norvak/mcp/rest/health")
    return s


def post_mcp(port, message, token="tok-1"):
    """One JSON-RPC message over streamable HTTP; the one answer."""
    req = urllib.request.Request("http://127.0.0.1:%d/norvak/mcp/tools" % port, data=json.dumps(message).encode(),
                                 method="POST", headers={
                                     "Content-Type": "application/json",
                                     "Accept": "application/json, text/event-stream",
                                     "x-norvak-access-token": token,
                                 })
    with urllib.request.urlopen(req, timeout=30) as r:
        payload = r.read().decode()
    data = [line[len("data: "):] for line in payload.split("\n") if line.startswith("data: ")]
    assert len(data) == 1, payload
    return json.loads(data[0])


def call_tool(server, name, arguments, token="tok-1"):
    """tools/call over plain HTTP; returns (text, isError)."""
    result = post_mcp(server.port, {"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                                    "params": {"name": name, "arguments": arguments}}, token)["result"]
    assert len(result["content"]) == 1, result
    return result["content"][0]["text"], bool(result.get("isError"))


def parse_procedure(text):
    """The control file name, control document and command of a procedure text."""
    lines = text.split("\n")
    assert len(lines) == 11 and lines[10] == "", text
    control_file = re.search(r"例としてファイル名を(.+)とします。$", lines[1]).group(1)
    return control_file, lines[3], lines[8]


def run_command(command, cwd, extra=""):
    """Runs the command as a shell would; returns (HTTP status, body)."""
    full = command + extra + ' -sS -o response.out -w "%{http_code}"'
    p = subprocess.run(full, shell=True, cwd=cwd, capture_output=True, text=True, timeout=60)
    if p.returncode != 0:
        raise AssertionError("curl failed (%d): %s" % (p.returncode, p.stderr))
    with open(os.path.join(cwd, "response.out"), "rb") as f:
        return int(p.stdout), f.read().decode()


def multipart_parts(content_type, body):
    """Parts of a multipart/form-data body: name -> (headers, content)."""
    boundary = re.search(r"boundary=(.+)$", content_type).group(1).strip('"').encode()
    chunks = body.split(b"--" + boundary)
    assert chunks[0] == b"" and chunks[-1] == b"--\r\n", body[-80:]
    parts = {}
    for chunk in chunks[1:-1]:
        assert chunk.startswith(b"\r\n") and chunk.endswith(b"\r\n")
        head, content = chunk[2:-2].split(b"\r\n\r\n", 1)
        headers = dict(line.split(": ", 1) for line in head.decode().split("\r\n"))
        name = re.search(r'name="([^"]*)"', headers["Content-Disposition"]).group(1)
        parts[name] = (headers, content)
    return parts


def header_values(record, name):
    return [v for k, v in record["headers"] if k.lower() == name.lower()]


# tool, backend path, arguments (FILE and THUMB stand for the real files), file parts
PROCEDURES = [
    ("createTalkOrProcedure", "/api/chat/create-talk",
     {"osType": "linux", "talkName": "チーム", "talkIconFilePath": "FILE", "talkTags": ["a"]},
     {"Original": ("icon.png", "image/png")}),
    ("postMessageAttachedProcedure", "/api/chat/post-message-attached",
     {"osType": "darwin", "talkID": "t-1", "filePath": "FILE", "thumbnailImagePath": "THUMB"},
     {"Original": ("report.pdf", "application/pdf"), "Thumbnail": ("thumb.png", "image/png")}),
    ("postMessageImageProcedure", "/api/chat/post-message-image",
     {"osType": "linux", "talkID": "t-1", "filePath": "FILE", "recordReadFlag": True},
     {"Original": ("photo.unknownext", "image/png")}),
    ("postMessageMovieProcedure", "/api/chat/post-message-movie",
     {"osType": "linux", "talkID": "t-1", "fileName": "FILE", "replyMessageID": "m-1"},
     {"Original": ("clip.mp4", "video/mp4")}),
    ("postMessageLocationOrProcedure", "/api/chat/post-message-location",
     {"osType": "linux", "talkID": "t-1", "latitude": 35.68, "longitude": 139.76, "filePath": "FILE"},
     {"Original": ("map.png", "image/png")}),
]


class Workdir:
    """A temporary folder holding the real files of one procedure."""

    def __init__(self, files):
        self.path = tempfile.mkdtemp(prefix="norvak-proc-")
        self.files = files
        for name, _ in files.values():
            data = THUMB_BYTES if name.startswith("thumb") else FILE_BYTES
            with open(os.path.join(self.path, name), "wb") as f:
                f.write(data)

    def arguments(self, args):
        out = dict(args)
        for k, v in args.items():
            if v == "FILE":
                # one absolute path, the others relative to the command's folder
                name = self.files["Original"][0]
                out[k] = os.path.join(self.path, name) if name.endswith(".pdf") else name
            elif v == "THUMB":
                out[k] = self.files["Thumbnail"][0]
        return out

    def write_control(self, control_file, document):
        with open(os.path.join(self.path, control_file), "w", encoding="utf-8") as f:
            f.write(document)

    def cleanup(self):
        shutil.rmtree(self.path, ignore_errors=True)


class ProcedureTestCase(unittest.TestCase):
    def procedure(self, server, tool, args, files, token="tok-1"):
        """Calls a procedure tool; returns (workdir, control file, document, command)."""
        work = Workdir(files)
        self.addCleanup(work.cleanup)
        text, is_error = call_tool(server, tool, work.arguments(args), token)
        self.assertFalse(is_error, text)
        control_file, document, command = parse_procedure(text)
        self.assertTrue(command.startswith("curl -X POST "), command)
        work.write_control(control_file, document)
        return work, control_file, document, command

    def assert_forwarded(self, record, token, control_file, document, files):
        self.assertEqual(record["method"], "POST")
        self.assertEqual(header_values(record, "Authorization"), ["Bearer " + token])
        self.assertEqual(header_values(record, "x-norvak-access-token"), [])
        self.assertEqual(header_values(record, "Cookie"), [])
        self.assertTrue(record["body_stored"])
        parts = multipart_parts(header_values(record, "Content-Type")[0], base64_body(record))
        self.assertEqual(sorted(parts), sorted(["Control"] + list(files)))
        headers, content = parts["Control"]
        self.assertIn('filename="%s"' % control_file, headers["Content-Disposition"])
        self.assertEqual(headers["Content-Type"], "application/json")
        self.assertEqual(content.decode(), document)
        for part, (name, mime) in files.items():
            headers, content = parts[part]
            self.assertIn('filename="%s"' % name, headers["Content-Disposition"])
            self.assertEqual(headers["Content-Type"], mime)
            self.assertEqual(content, THUMB_BYTES if part == "Thumbnail" else FILE_BYTES)


def base64_body(record):
    import base64
    return base64.b64decode(record["body_b64"])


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
                head, body = base.read_answer(sock)
                self.assertTrue(head.startswith(b"HTTP/1.1 413 "), head)
                self.assertEqual(body.decode(), '{"code":"E699","message":"REQUEST_FAILURE","detailMessage":'
                                 '"アップロードのサイズが上限(100000バイト)を超えています。"}\n')
        self.assertEqual(self.backend.requests(path), [])
        # At the limit the upload goes through.
        path, ticket = self.ticket(server)
        sock = self.upload(server, path, ticket, 100000)
        sock.sendall(b"x" * 100000)
        head, _ = base.read_answer(sock)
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
        server.wait_for(base.STOPPING)
        half.sendall(b"y" * 100000)
        for sock in (whole, half):
            head, body = base.read_answer(sock)
            self.assertTrue(head.startswith(b"HTTP/1.1 201 "), head)
            self.assertEqual(body, b"done")
        code, err = server.finish()
        self.assertEqual(code, 0, err)
        self.assertEqual(base.log_lines(err)[-2:], [base.STOPPING, base.STOPPED])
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
            self.assertEqual(base.request(s.port, "GET", "/norvak/mcp/rest/health")[0], 200)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        base.BIN = os.path.abspath(sys.argv.pop(1))
    if not base.BIN:
        sys.exit("usage: test_procedures.py SERVER_BINARY")
    unittest.main(verbosity=2)
