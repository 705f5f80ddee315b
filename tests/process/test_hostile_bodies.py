#!/usr/bin/env python3
"""Bodies built to exhaust the server, sent to the real binary: each is
refused with a JSON-RPC error, the process stays up and answers the next
request, and its peak resident set stays within the stated budget.

Usage: test_hostile_bodies.py SERVER_BINARY [unittest args]
"""

import http.client
import json
import os
import sys
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402
from harness import Server, free_port, request  # noqa: E402

MAX_BODY = 4194304
# The peak resident set (VmHWM) the process may reach while it handles a
# 4 MiB body, as stated in the README.
RSS_BUDGET_KIB = 48 * 1024

CALL_HEAD = '{"jsonrpc":"2.0","id":7,"method":"tools/call","params":{"name":"getTalkInfo","arguments":'
PING = '{"jsonrpc":"2.0","id":1,"method":"ping"}'


def fill(head, unit, tail, size=MAX_BODY):
    """head + unit repeated (comma-separated) + tail, as close to |size| bytes as fits."""
    room = size - len(head) - len(tail)
    n = (room + 1) // (len(unit) + 1)
    return head + ",".join([unit] * n) + tail


def post(port, body, headers=None):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=60)
    try:
        h = {"Content-Type": "application/json", "Accept": "application/json, text/event-stream",
             "x-api-key": "k"}
        h.update(headers or {})
        conn.request("POST", "/norvak/mcp/tools", body=body.encode() if isinstance(body, str) else body, headers=h)
        r = conn.getresponse()
        return r.status, r.read().decode()
    finally:
        conn.close()


def peak_rss_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    raise AssertionError("no VmHWM for %d" % pid)


class HostileBodies(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.port = free_port()
        cls.server = Server(env={"PORT": str(cls.port)})
        cls.server.wait_for("HTTPサーバーを開始します")
        request(cls.port, "GET", "/norvak/mcp/rest/health")

    @classmethod
    def tearDownClass(cls):
        cls.server.kill()

    def assert_alive(self):
        self.assertIsNone(self.server.proc.poll(), self.server.stderr)
        status, body = post(self.port, PING)
        self.assertEqual(status, 200, body)
        self.assertIn('"result":{}', body)

    def assert_refused(self, body, code, message, headers=None):
        status, text = post(self.port, body, headers)
        self.assertEqual(status, 400, text[:300])
        self.assertEqual(json.loads(text), {"jsonrpc": "2.0", "id": None, "error": {"code": code, "message": message}})
        self.assert_alive()

    def test_refused_bodies_leave_the_process_serving(self):
        deep = -32700, "Parse error: JSON nested deeper than 64 levels"
        values = -32600, "invalid request: more than 100000 JSON values in one body"
        batch = -32600, "invalid request: more than 100 messages in one batch"
        cases = [
            # the body that used to end the process: 300,000 nested arrays as params
            ("DeepParams", '{"jsonrpc":"2.0","id":1,"method":"tools/call","params":' + "[" * 300000 + "]" * 300000 + "}",
             deep),
            ("DeepUnclosed", "[" * MAX_BODY, deep),
            ("DeepObjects", '{"a":' * 200000 + "1" + "}" * 200000, deep),
            ("DeepArguments", CALL_HEAD + '{"talkId":' + "[" * 65 + "]" * 65 + "}}}", deep),
            ("WideArguments", fill(CALL_HEAD + '{"talkId":"t","x":[', "{}", "]}}}"), values),
            ("WideStrings", fill(CALL_HEAD + '{"talkId":"t","x":[', '""', "]}}}"), values),
            ("ManyMembers", CALL_HEAD + '{"talkId":"t",' + ",".join('"k%d":0' % i for i in range(100001)) + "}}}",
             values),
            ("LongBatchOfEmptyObjects", fill("[", "{}", "]"), batch),
            ("LongBatchOfPings", "[" + ",".join([PING] * 101) + "]", batch),
        ]
        for name, body, (code, message) in cases:
            with self.subTest(name):
                self.assertLessEqual(len(body), MAX_BODY)
                self.assert_refused(body, code, message)

    def test_limits_leave_honest_bodies_alone(self):
        # 64 levels are read; a batch of 100 is answered in full.
        status, text = post(self.port, CALL_HEAD + '{"talkId":' + "[" * 61 + "]" * 61 + "}}}")
        self.assertEqual(status, 200, text[:300])
        self.assertIn("validating", text)
        status, text = post(self.port, "[" + ",".join([PING] * 100) + "]")
        self.assertEqual(status, 200, text[:300])
        self.assertEqual(text.count('"result":{}'), 100)
        # Batches are refused by the newer revisions whatever their length.
        self.assert_refused("[" + ",".join([PING] * 101) + "]", -32600,
                            "invalid request: batches are not allowed in protocol version 2025-06-18",
                            {"MCP-Protocol-Version": "2025-06-18"})

    def test_peak_memory_of_a_full_body(self):
        # A fresh process, so that the peak belongs to this body alone.
        port = free_port()
        server = Server(env={"PORT": str(port)})
        self.addCleanup(server.kill)
        server.wait_for("HTTPサーバーを開始します")
        request(port, "GET", "/norvak/mcp/rest/health")
        before = peak_rss_kib(server.proc.pid)
        for body in (fill("[", "{}", "]"), fill(CALL_HEAD + '{"talkId":"t","x":[', "{}", "]}}}")):
            status, _ = post(port, body)
            self.assertEqual(status, 400)
        # One message as wide as the limits allow, then the longest string that fits.
        status, _ = post(port, CALL_HEAD + '{"talkId":"t","x":[' + ",".join(["{}"] * 99990) + "]}}}")
        self.assertEqual(status, 200)
        head, tail = CALL_HEAD + '{"talkId":"', '"}}}'
        status, _ = post(port, head + "a" * (MAX_BODY - len(head) - len(tail)) + tail)
        self.assertEqual(status, 200)
        peak = peak_rss_kib(server.proc.pid)
        sys.stderr.write("VmHWM before %d KiB, after 4 MiB bodies %d KiB (budget %d KiB)\n"
                         % (before, peak, RSS_BUDGET_KIB))
        # The sanitizers' shadow memory and quarantine are no part of the budget.
        if not os.environ.get("NORVAK_SANITIZED"):
            self.assertLess(peak, RSS_BUDGET_KIB)
        status, body = post(port, PING)
        self.assertEqual(status, 200, body)


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        harness.BIN = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
