"""What the process suites share: the server launcher, the stand-in backend
and Redis, the upload procedures' helpers and a cleartext HTTP/2 client. A
module of its own, so that no suite imports another.

BIN, the server binary, comes from NORVAK_SERVER_BIN or from the running
suite's command line.
"""

import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time
import unittest
import urllib.request

try:
    import h2.config
    import h2.connection
    import hpack
    import hyperframe.frame
except ImportError:
    # Debian's python3-h2 lives with the system interpreter's packages; an
    # interpreter of another installation can still load it from there.
    sys.path.append("/usr/lib/python3/dist-packages")
    try:
        import h2.config
        import h2.connection
        import hpack
        import hyperframe.frame
    except ImportError:
        h2 = hpack = hyperframe = None

HERE = os.path.dirname(os.path.abspath(__file__))
BIN = os.environ.get("NORVAK_SERVER_BIN", "")

# Variables of the environment the server reads; every test starts without them.
SERVER_VARS = [
    "PORT", "SHUTDOWN_TIMEOUT_SEC", "LOG_LEVEL", "NORVAK_BASEURL", "MCP_HOST",
    "K_SERVICE", "K_REVISION", "K_CONFIGURATION", "IGNORE_BACKEND_TLS_ERROR", "PROJECT_ID",
    "REDIS_HOSTNAME", "REDIS_PORT", "REDIS_DATABASE", "REDIS_USERNAME", "REDIS_PASSWORD",
    "OAUTH_AUTHORIZATION_SERVER", "OAUTH_SCOPES", "ALLOW_TOOLS", "DENY_TOOLS",
    "HTTP_CLIENT_TIMEOUT_SEC", "ACCESS_TOKEN_TICKET_LIFETIME_SECONDS",
    "HTTP_CLIENT_MAX_IDLE_CONNS_PER_HOST", "HTTP_SERVER_HEADER_TIMEOUT_SEC", "HTTP_SERVER_MAX_CONNS",
    "RELAY_MAX_UPLOAD_BYTES",
    "HTTP_SERVER_MAX_HEADER_BYTES", "HTTP_SERVER_MAX_HEADER_FIELDS", "HTTP_SERVER_H2_RESET_BURST",
    "HTTP_SERVER_H2_RESET_RATE",
    "HTTP_SERVER_BODY_TIMEOUT_SEC", "HTTP_SERVER_WRITE_TIMEOUT_SEC", "HTTP_SERVER_BODY_MEMORY_BYTES",
    "MCP_MAX_BATCH_ANSWER_BYTES",
]

START = "HTTPサーバーを開始します: (Address={})"
STOPPING = "[INFO] HTTPサーバーを終了します..."
STOPPED = "[INFO] HTTPサーバーを正常に終了しました。"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Server:
    """One run of the binary with stderr collected as it arrives."""

    def __init__(self, env=None, unset=()):
        e = {k: v for k, v in os.environ.items() if k not in SERVER_VARS}
        e["NORVAK_BASEURL"] = "http://127.0.0.1:9"
        e.update(env or {})
        for k in unset:
            e.pop(k, None)
        self.proc = subprocess.Popen([BIN], env=e, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self._err = b""
        self._cv = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        while True:
            chunk = self.proc.stderr.read1(4096)
            with self._cv:
                if not chunk:
                    self.proc.stderr.close()
                    self._done = True
                    self._cv.notify_all()
                    return
                self._err += chunk
                self._cv.notify_all()

    @property
    def stderr(self):
        with self._cv:
            return self._err.decode("utf-8", "replace")

    def wait_for(self, text, timeout=10, count=1):
        """Waits until |text| has appeared |count| times on standard error."""
        deadline = time.time() + timeout
        with self._cv:
            while self._err.decode("utf-8", "replace").count(text) < count:
                left = deadline - time.time()
                if left <= 0 or self.proc.poll() is not None and getattr(self, "_done", False):
                    raise AssertionError("no %r in stderr: %r" % (text, self._err.decode("utf-8", "replace")))
                self._cv.wait(min(left, 0.1))

    def finish(self, timeout=15):
        code = self.proc.wait(timeout)
        self._reader.join(5)
        return code, self.stderr

    def stop(self, sig=signal.SIGINT, timeout=15):
        self.proc.send_signal(sig)
        return self.finish(timeout)

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()


def request(port, method, path, timeout=10, host="127.0.0.1"):
    """One request on a fresh connection; waits for the listener, whose start
    line is logged just before it binds."""
    deadline = time.time() + timeout
    while True:
        conn = http.client.HTTPConnection(host, port, timeout=timeout)
        try:
            conn.request(method, path)
            r = conn.getresponse()
            return r.status, dict((k.lower(), v) for k, v in r.getheaders()), r.read()
        except ConnectionRefusedError:
            if time.time() > deadline:
                raise
            time.sleep(0.05)
        finally:
            conn.close()


def log_lines(err):
    """The log lines without their date and time."""
    out = []
    for line in err.split("\n"):
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[2].startswith("["):
            out.append(parts[2])
    return out


def read_until_closed(sock, timeout=10):
    """Everything the server sends until it closes (a reset counts as closed)."""
    sock.settimeout(timeout)
    out = b""
    while True:
        try:
            chunk = sock.recv(65536)
        except ConnectionResetError:
            return out
        if not chunk:
            return out
        out += chunk


def read_answer(sock):
    """One answer with a Content-Length body, read off a kept connection."""
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = sock.recv(65536)
        if not chunk:
            raise AssertionError("closed before the answer: %r" % data)
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n")[1:]:
        name, _, value = line.partition(b":")
        if name.strip().lower() == b"content-length":
            length = int(value)
    while len(body) < length:
        chunk = sock.recv(65536)
        if not chunk:
            break
        body += chunk
    return head, body


HEALTH = b"GET /norvak/mcp/rest/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"


def health_time(port):
    t0 = time.time()
    status, _, body = request(port, "GET", "/norvak/mcp/rest/health")
    assert (status, body) == (200, b"OK"), (status, body)
    return time.time() - t0


def status_kib(pid, field):
    """A figure of /proc/PID/status in KiB (VmHWM, VmRSS)."""
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise AssertionError("no %s for %d" % (field, pid))


STANDIN = os.path.join(HERE, "..", "standin", "backend.py")
INVALID_TICKET = (
    '{"code":"E699","message":"REQUEST_FAILURE",'
    '"detailMessage":"リクエストヘッダ x-norvak-access-token の一時チケットが無効です。"}\n'
)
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
        self.port = free_port()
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
    port = free_port()
    e = {"PORT": str(port), "NORVAK_BASEURL": backend.url, "LOG_LEVEL": "info"}
    e.update(env)
    s = Server(env=e)
    s.port = port
    s.url = "http://127.0.0.1:%d" % port
    request(port, "GET", "/norvak/mcp/rest/health")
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


# getClientList: its backend path, its arguments and an answer of success.
CLIENT_LIST = "/api/crm/get-client-list"
LIST_ARGS = {"offset": 0, "limit": 10}
OK_BODY = '{"appStatus":{"code":"S000","message":"OK"}}'


class H2Client:
    """One cleartext HTTP/2 connection with prior knowledge. Requests are
    framed by h2; the answer is read frame by frame, because h2 refuses the
    frames that a server rightly still sends after its GOAWAY."""

    def __init__(self, port):
        self.sock = socket.create_connection(("127.0.0.1", port), timeout=10)
        self.conn = h2.connection.H2Connection(h2.config.H2Configuration(client_side=True, header_encoding="utf-8"))
        self.conn.initiate_connection()
        self.flush()
        self.decoder = hpack.Decoder()
        self.block = b""
        self.streams = {}
        self.goaway = None  # the last stream id the server named in its GOAWAY
        # The session is up once the server's own SETTINGS arrive.
        while not isinstance(self._handle(self._frame()), hyperframe.frame.SettingsFrame):
            pass

    def flush(self):
        self.sock.sendall(self.conn.data_to_send())

    def call(self, tool, arguments, end=True):
        """Opens a stream with a tools/call; with |end| unset the body stops halfway."""
        body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call",
                           "params": {"name": tool, "arguments": arguments}}).encode()
        sid = self.conn.get_next_available_stream_id()
        self.conn.send_headers(sid, [
            (":method", "POST"), (":scheme", "http"), (":authority", "127.0.0.1"), (":path", "/norvak/mcp/tools"),
            ("content-type", "application/json"), ("accept", "application/json, text/event-stream"),
            ("x-norvak-access-token", "tok-1"), ("content-length", str(len(body)))])
        self.conn.send_data(sid, body if end else body[:len(body) // 2], end_stream=end)
        self.flush()
        self.streams[sid] = {"status": None, "data": b"", "ended": False, "reset": False}
        return sid

    def _exactly(self, n):
        out = b""
        while len(out) < n:
            data = self.sock.recv(n - len(out))
            if not data:
                raise EOFError
            out += data
        return out

    def _frame(self):
        frame, length = hyperframe.frame.Frame.parse_frame_header(memoryview(self._exactly(9)))
        frame.parse_body(memoryview(self._exactly(length)))
        return frame

    def _handle(self, frame):
        s = self.streams.get(frame.stream_id)
        if isinstance(frame, hyperframe.frame.SettingsFrame) and "ACK" not in frame.flags:
            self.sock.sendall(hyperframe.frame.SettingsFrame(flags=["ACK"]).serialize())
        elif isinstance(frame, (hyperframe.frame.HeadersFrame, hyperframe.frame.ContinuationFrame)):
            self.block += frame.data
            if "END_HEADERS" in frame.flags:
                s["status"] = dict(self.decoder.decode(self.block)).get(":status")
                self.block = b""
        elif isinstance(frame, hyperframe.frame.DataFrame):
            s["data"] += frame.data
        elif isinstance(frame, hyperframe.frame.RstStreamFrame):
            s["reset"] = True
        elif isinstance(frame, hyperframe.frame.GoAwayFrame):
            self.goaway = frame.last_stream_id
        if s is not None and "END_STREAM" in frame.flags:
            s["ended"] = True
        return frame

    def read_until_closed(self, timeout=10):
        """Takes in frames until the server closes the connection."""
        self.sock.settimeout(timeout)
        try:
            while True:
                self._handle(self._frame())
        except (EOFError, ConnectionResetError):
            return

    def close(self):
        self.sock.close()
