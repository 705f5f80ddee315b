#!/usr/bin/env python3
"""The Windows executable under wine, driven from the host: start, health,
MCP over HTTP against the stand-in backend, a procedure whose curl command
(the host's curl) goes through the executable's relay with the ticket kept
in Redis, a 256 MiB upload through the relay, the session settings'
empty-versus-unset rule, cleartext HTTP/2, and Ctrl+C (wine turns SIGINT
into the console's Ctrl+C event) ending in a graceful stop with exit code 0.

Usage: test_wine_smoke.py NORVAK_MCP_SERVER_EXE [unittest args]
Environment: NORVAK_WINE (default /usr/lib/wine/wine64) and the usual
WINEPREFIX; scripts/windows-test.sh sets both.
"""

import json
import os
import re
import signal
import socket
import subprocess
import sys
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "process"))
from harness import (  # noqa: E402
    PROCEDURES, SERVER_VARS, START, STOPPED, STOPPING, THUMB_BYTES, Backend, ProcedureTestCase, Redis, Server,
    call_tool, free_port, header_values, log_lines, parse_procedure, post_mcp, request, run_command)

WINE = os.environ.get("NORVAK_WINE", "/usr/lib/wine/wine64")
EXE = ""
IDENT = "local/windows/amd64/1.0.0"
TALK_INFO = '{"appStatus":{"code":"S000","message":""},"talk":{"talkId":"t-1"}}'


class WineServer(Server):
    """The harness's Server, with the executable run by wine."""

    def __init__(self, env):
        e = {k: v for k, v in os.environ.items() if k not in SERVER_VARS}
        e.update(env)
        self.proc = subprocess.Popen([WINE, EXE], env=e, stdin=subprocess.DEVNULL,
                                     stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
        self._err = b""
        self._cv = threading.Condition()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()


class WineSmoke(ProcedureTestCase):
    @classmethod
    def setUpClass(cls):
        cls.backend = Backend()
        cls.redis = Redis()

    @classmethod
    def tearDownClass(cls):
        cls.backend.stop()
        cls.redis.stop()

    def setUp(self):
        self.backend.reset()

    def start(self, **env):
        port = free_port()
        e = {"PORT": str(port), "NORVAK_BASEURL": self.backend.url, "LOG_LEVEL": "info"}
        e.update(env)
        s = WineServer(e)
        self.addCleanup(s.kill)
        s.port = port
        s.url = "http://127.0.0.1:%d" % port
        s.wait_for(START.format(":%d" % port), timeout=60)
        # The start line comes just before the listener is bound: wait until
        # it takes connections.
        deadline = time.time() + 30
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                return s
            except OSError:
                if time.time() > deadline:
                    raise
                time.sleep(0.05)

    def test_serves_mcp_and_stops_on_ctrl_c(self):
        s = self.start()
        status, _, body = request(s.port, "GET", "/norvak/mcp/rest/health")
        self.assertEqual((status, body), (200, b"OK"))

        init = post_mcp(s.port, {"jsonrpc": "2.0", "id": 1, "method": "initialize", "params": {
            "protocolVersion": "2025-06-18", "capabilities": {}, "clientInfo": {"name": "t", "version": "1"}}})
        self.assertEqual(init["result"]["protocolVersion"], "2025-06-18")
        self.assertIn("tools", init["result"]["capabilities"])

        # The caller may use the talk paths only: the list narrows to their tools.
        self.backend.script("/api/mcp/apilist/available", {
            "status": 200, "headers": [["Content-Type", "application/json"]],
            "body": json.dumps({"availableApis": {"apiList": ["/api/chat/get-talk-info", "/api/chat/get-talk-list"]},
                                "appStatus": {"code": "S000", "message": ""}})})
        listed = post_mcp(s.port, {"jsonrpc": "2.0", "id": 2, "method": "tools/list"})
        self.assertEqual(sorted(t["name"] for t in listed["result"]["tools"]), ["getTalkInfo", "getTalkList"])

        self.backend.script("/api/chat/get-talk-info", {"status": 200, "body": TALK_INFO})
        called = post_mcp(s.port, {"jsonrpc": "2.0", "id": 3, "method": "tools/call",
                                   "params": {"name": "getTalkInfo", "arguments": {"talkId": "t-1"}}})
        self.assertEqual(called["result"]["content"], [{"type": "text", "text": TALK_INFO}])
        self.assertFalse(called["result"].get("isError", False))
        records = self.backend.requests("/api/chat/get-talk-info")
        self.assertEqual(len(records), 1)
        self.assertEqual(header_values(records[0], "x-qv-mcp-server"), [IDENT])
        self.assertEqual(header_values(records[0], "Authorization"), ["Bearer tok-1"])

        code, err = s.stop(signal.SIGINT, timeout=30)
        self.assertEqual(code, 0, err)
        self.assertEqual(log_lines(err), [
            "[INFO] " + START.format(":%d" % s.port),
            STOPPING,
            STOPPED,
        ])

    def test_procedure_through_the_relay_with_tickets_in_redis(self):
        s = self.start(REDIS_HOSTNAME="127.0.0.1", REDIS_PORT=str(self.redis.port), REDIS_DATABASE="4")
        tool, path, args, files = PROCEDURES[1]
        self.backend.script(path, {"status": 201, "body": '{"appStatus":{"code":"S000"}}'})
        work, control_file, document, command = self.procedure(s, tool, args, files, "tok-w")
        ticket = re.search(r'x-norvak-access-token: ([0-9a-f-]{36})"', command).group(1)
        self.assertEqual(self.redis.command("GET", ticket, db=4), b"tok-w")
        self.assertEqual(run_command(command, work.path), (201, '{"appStatus":{"code":"S000"}}'))
        records = self.backend.requests(path)
        self.assertEqual(len(records), 1)
        self.assert_forwarded(records[0], "tok-w", control_file, document, files)

        # The command for a Windows agent names curl.exe.
        text, is_error = call_tool(s, tool, dict(work.arguments(args), osType="windows"))
        self.assertFalse(is_error, text)
        self.assertTrue(parse_procedure(text)[2].startswith("curl.exe -X POST "), text)
        code, err = s.stop(signal.SIGINT, timeout=30)
        self.assertEqual(code, 0, err)

    def test_large_upload_through_the_relay(self):
        # 256 MiB from a client outside wine: the executable reads a large
        # body on Windows sockets and forwards all of it. (The unit test of
        # the same upload cannot run under wine: with client and server in
        # one wine process it stalls.)
        # Forwarding it takes longer than the default per-attempt limit.
        s = self.start(HTTP_CLIENT_TIMEOUT_SEC="60")
        tool, path, args, files = PROCEDURES[1]
        self.backend.script(path, {"status": 201, "body": '{"appStatus":{"code":"S000"}}', "record_body": False})
        work, control_file, document, command = self.procedure(s, tool, args, files, "tok-big")
        size = 256 << 20
        with open(os.path.join(work.path, files["Original"][0]), "r+b") as f:
            f.truncate(size)
        self.assertEqual(run_command(command, work.path), (201, '{"appStatus":{"code":"S000"}}'))
        records = self.backend.requests(path)
        self.assertEqual(len(records), 1)
        # The form: the control document, the file and the thumbnail, each
        # with a part head of its own (well under 1 KiB each).
        parts = size + len(THUMB_BYTES) + len(document.encode())
        self.assertGreater(records[0]["body_len"], parts)
        self.assertLess(records[0]["body_len"], parts + 3 * 1024)

    def test_session_settings_tell_empty_from_unset(self):
        # setup sets every SESSION_* variable, to the empty text when its
        # source is unset: an empty port is then malformed, not missing.
        cases = [
            ({"REDIS_HOSTNAME": "127.0.0.1"},
             '環境変数SESSION_PORTの値が不正です: parsing "": invalid syntax'),
            ({"REDIS_HOSTNAME": "127.0.0.1", "REDIS_PORT": str(self.redis.port)},
             '環境変数SESSION_DATABASEの値が不正です: parsing "": invalid syntax'),
            ({"REDIS_PORT": "6379"}, "環境変数SESSION_HOSTNAMEが設定されていません。"),
        ]
        for env, message in cases:
            with self.subTest(env=env):
                port = free_port()
                s = WineServer(dict(env, PORT=str(port), NORVAK_BASEURL=self.backend.url))
                self.addCleanup(s.kill)
                code, err = s.finish(timeout=60)
                self.assertEqual(code, 1, err)
                self.assertEqual(log_lines(err), ["[ERROR] " + message])
                self.assertTrue(err.endswith("\n" + message), err)

    def test_cleartext_http2(self):
        # The h2c session stays on the connection's loop with its socket.
        s = self.start(K_SERVICE="svc", K_REVISION="rev", K_CONFIGURATION="cfg")
        r = subprocess.run(["curl", "-s", "--noproxy", "*", "--max-time", "20", "--http2-prior-knowledge",
                            "-o", "-", "-w", " %{http_version}", s.url + "/norvak/mcp/rest/health"],
                           capture_output=True, timeout=30)
        self.assertEqual(r.returncode, 0, r.stderr)
        self.assertEqual(r.stdout.decode(), "OK 2")
        status, _, body = request(s.port, "GET", "/norvak/mcp/rest/health")
        self.assertEqual((status, body), (200, b"OK"))
        code, err = s.stop(signal.SIGINT, timeout=30)
        self.assertEqual(code, 0, err)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        EXE = os.path.abspath(sys.argv.pop(1))
    if not EXE:
        sys.exit("usage: test_wine_smoke.py NORVAK_MCP_SERVER_EXE")
    unittest.main(verbosity=2)
