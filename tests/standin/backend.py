#!/usr/bin/env python3
"""Stand-in for the Norvak backend, for tests and benchmarks (stdlib only).

A threaded HTTP/1.1 server with keep-alive. It records every request it
receives and answers from a per-path script.

Start:  python3 backend.py [--port N] [--host H] [--tls-cert F --tls-key F]
        The chosen port is printed alone on the first line of stdout (useful
        with --port 0, the default).

Control, on the same port under /__standin/ (JSON in and out):
  POST /__standin/script    {"path": "/api/x", "responses": [ANSWER, ...]}
        Queue answers for requests whose path (query ignored) is "path".
        Each request takes the next answer; the last one repeats.
  POST /__standin/default   ANSWER      answer for paths without a script
  GET  /__standin/requests[?path=/api/x]
        Recorded requests, oldest first: {"method", "target", "path",
        "headers": [[name, value], ...] (in received order), "body" (text,
        UTF-8 with replacement), "body_b64", "body_len", "body_stored",
        "peer_port" (the client's source port: equal ports mean a reused connection),
        "tls_resumed" (over TLS: the connection resumed an earlier session)}.
  GET  /__standin/connections   {"open": N} client connections open now
        (this control request's own connection included)
  GET  /__standin/active    {"active": N, "abandoned": M} requests being
        answered now, and requests whose client left during a "hold"
  POST /__standin/reset     forget scripts, default answer and records
  POST /__standin/config    {"max_record": N}  bodies longer than N bytes are
        counted but not kept (default 16 MiB), so 1 GiB uploads stay cheap.

ANSWER fields (all optional):
  status (200), headers ([[name, value], ...]), body (text), body_b64,
  body_size (N bytes of "x", generated; for benchmarks), delay (seconds
  before the head), body_delay (seconds between the first half of the body
  and the rest), gzip (compress the body, add Content-Encoding: gzip),
  chunked (send the body chunked), close (close the connection afterwards),
  drop (close the connection without answering), record_body (false: do not
  keep this request's body), hold (seconds before the head, like delay, but
  ended early when the client closes the connection: counted as abandoned).
"""

import argparse
import base64
import functools
import gzip
import json
import os
import select
import socket
import ssl
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import parse_qs, urlsplit

CONTROL = "/__standin/"
DEFAULT_ANSWER = {
    "status": 200,
    "headers": [["Content-Type", "application/json"]],
    "body": '{"appStatus":{"code":"S000","message":"OK"}}',
}
CHUNK = 1 << 20


class State:
    def __init__(self):
        self.lock = threading.Lock()
        self.reset()
        self.max_record = 16 << 20
        self.open_connections = 0

    def reset(self):
        self.scripts = {}
        self.default = dict(DEFAULT_ANSWER)
        self.requests = []
        self.active = 0
        self.abandoned = 0

    def next_answer(self, path):
        with self.lock:
            queue = self.scripts.get(path)
            if not queue:
                return self.default
            if len(queue) > 1:
                return queue.pop(0)
            return queue[0]


STATE = State()


@functools.lru_cache(maxsize=8)
def fixed_body(size):
    return b"x" * size


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "standin"
    sys_version = ""

    def log_message(self, *args):
        pass

    def setup(self):
        super().setup()
        with STATE.lock:
            STATE.open_connections += 1
        try:
            self.connection.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        except OSError:
            pass

    def finish(self):
        with STATE.lock:
            STATE.open_connections -= 1
        try:
            super().finish()
        except OSError:
            pass

    # Every method goes through one place.
    def handle_one_request(self):
        try:
            self.raw_requestline = self.rfile.readline(65537)
            if not self.raw_requestline:
                self.close_connection = True
                return
            if not self.parse_request():
                return
            self.dispatch()
            self.wfile.flush()
        except (ConnectionError, socket.timeout, ssl.SSLError):
            self.close_connection = True

    def read_body(self, keep):
        """Reads the request body (Content-Length or chunked). Returns (bytes kept, length)."""
        kept = bytearray()
        total = 0
        te = (self.headers.get("Transfer-Encoding") or "").lower()
        if "chunked" in te:
            while True:
                line = self.rfile.readline(65537)
                if not line:
                    raise ConnectionError("eof in chunk size")
                size = int(line.split(b";", 1)[0].strip(), 16)
                if size == 0:
                    while self.rfile.readline(65537) not in (b"\r\n", b"\n", b""):
                        pass
                    break
                left = size
                while left:
                    data = self.rfile.read(min(left, CHUNK))
                    if not data:
                        raise ConnectionError("eof in chunk")
                    left -= len(data)
                    total += len(data)
                    if keep and total <= STATE.max_record:
                        kept += data
                self.rfile.readline(65537)
        else:
            left = int(self.headers.get("Content-Length") or 0)
            while left:
                data = self.rfile.read(min(left, CHUNK))
                if not data:
                    raise ConnectionError("eof in body")
                left -= len(data)
                total += len(data)
                if keep and total <= STATE.max_record:
                    kept += data
        stored = keep and total <= STATE.max_record
        return (bytes(kept) if stored else b""), total, stored

    def dispatch(self):
        url = urlsplit(self.path)
        if url.path.startswith(CONTROL):
            body, _, _ = self.read_body(True)
            return self.control(url, body)
        answer = STATE.next_answer(url.path)
        body, length, stored = self.read_body(answer.get("record_body", True))
        record = {
            "method": self.command,
            "target": self.path,
            "path": url.path,
            "headers": [[k, v] for k, v in self.headers.raw_items()],
            "body": body.decode("utf-8", "replace"),
            "body_b64": base64.b64encode(body).decode("ascii"),
            "body_len": length,
            "body_stored": stored,
            "peer_port": self.client_address[1],
            "tls_resumed": bool(getattr(self.connection, "session_reused", False)),
        }
        with STATE.lock:
            STATE.requests.append(record)
            STATE.active += 1
        try:
            self.answer(answer)
        finally:
            with STATE.lock:
                STATE.active -= 1

    def client_left(self):
        """Whether the client closed its end (it sends nothing while it waits)."""
        ready, _, _ = select.select([self.connection], [], [], 0)
        if not ready:
            return False
        try:
            return self.connection.recv(1, socket.MSG_PEEK) == b""
        except OSError:
            return True

    def answer(self, a):
        if a.get("delay"):
            time.sleep(float(a["delay"]))
        if a.get("hold"):
            until = time.time() + float(a["hold"])
            while time.time() < until:
                if self.client_left():
                    with STATE.lock:
                        STATE.abandoned += 1
                    self.close_connection = True
                    return
                time.sleep(0.02)
        if a.get("drop"):
            self.close_connection = True
            self.connection.shutdown(socket.SHUT_RDWR)
            return
        if "body_size" in a:
            body = fixed_body(int(a["body_size"]))
        elif "body_b64" in a:
            body = base64.b64decode(a["body_b64"])
        else:
            body = a.get("body", "").encode("utf-8")
        headers = [tuple(h) for h in a.get("headers", [])]
        if a.get("gzip"):
            body = gzip.compress(body)
            headers.append(("Content-Encoding", "gzip"))
        chunked = bool(a.get("chunked"))
        self.send_response(int(a.get("status", 200)))
        for k, v in headers:
            self.send_header(k, v)
        if chunked:
            self.send_header("Transfer-Encoding", "chunked")
        else:
            self.send_header("Content-Length", str(len(body)))
        if a.get("close"):
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command == "HEAD":
            return
        half = len(body) // 2 if a.get("body_delay") else len(body)
        parts = [body[:half], body[half:]]
        for i, part in enumerate(parts):
            if i == 1 and a.get("body_delay"):
                self.wfile.flush()
                time.sleep(float(a["body_delay"]))
            if not part:
                continue
            if chunked:
                self.wfile.write(b"%x\r\n" % len(part) + part + b"\r\n")
            else:
                self.wfile.write(part)
        if chunked:
            self.wfile.write(b"0\r\n\r\n")

    def control(self, url, body):
        name = url.path[len(CONTROL):]
        try:
            doc = json.loads(body) if body else {}
        except ValueError:
            return self.reply(400, {"error": "bad json"})
        if name == "script" and self.command == "POST":
            with STATE.lock:
                STATE.scripts[doc["path"]] = list(doc.get("responses") or [DEFAULT_ANSWER])
            return self.reply(200, {})
        if name == "default" and self.command == "POST":
            with STATE.lock:
                STATE.default = doc
            return self.reply(200, {})
        if name == "requests" and self.command == "GET":
            want = parse_qs(url.query).get("path", [None])[0]
            with STATE.lock:
                out = [r for r in STATE.requests if want is None or r["path"] == want]
            return self.reply(200, out)
        if name == "active" and self.command == "GET":
            with STATE.lock:
                return self.reply(200, {"active": STATE.active, "abandoned": STATE.abandoned})
        if name == "connections" and self.command == "GET":
            with STATE.lock:
                return self.reply(200, {"open": STATE.open_connections})
        if name == "reset" and self.command == "POST":
            with STATE.lock:
                STATE.reset()
            return self.reply(200, {})
        if name == "config" and self.command == "POST":
            with STATE.lock:
                if "max_record" in doc:
                    STATE.max_record = int(doc["max_record"])
            return self.reply(200, {})
        return self.reply(404, {"error": "unknown control " + name})

    def reply(self, status, doc):
        data = json.dumps(doc).encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    request_queue_size = 128


def main():
    ap = argparse.ArgumentParser(description="Stand-in backend")
    ap.add_argument("--host", default="127.0.0.1")
    ap.add_argument("--port", type=int, default=0)
    ap.add_argument("--tls-cert")
    ap.add_argument("--tls-key")
    ap.add_argument("--exit-with-stdin", action="store_true",
                    help="end when standard input closes (the starting process ended, even by a crash)")
    args = ap.parse_args()
    if args.exit_with_stdin:
        def watch():
            while sys.stdin.buffer.read(4096):
                pass
            os._exit(0)
        threading.Thread(target=watch, daemon=True).start()
    server = Server((args.host, args.port), Handler)
    if args.tls_cert:
        ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        ctx.load_cert_chain(args.tls_cert, args.tls_key)
        server.socket = ctx.wrap_socket(server.socket, server_side=True)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    main()
