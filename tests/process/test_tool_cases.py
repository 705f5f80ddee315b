#!/usr/bin/env python3
"""The tool case tables (tests/tools/*.cases) against the real binary: each
case is one tools/call over HTTP, and the stand-in backend's record must show
exactly the expected request (method, target, Content-Type, the caller's token,
Origin, body bytes), or, for an error case, the exact error text and no
request at all.

Usage: test_tool_cases.py SERVER_BINARY SCHEMA_TOOL [unittest args]
"""

import glob
import json
import os
import re
import subprocess
import sys
import unittest
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import harness  # noqa: E402
from harness import Backend, start_server  # noqa: E402

TABLES = os.path.join(HERE, "..", "tools")
UUID4 = "[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}"
ANSWER = '{"appStatus":{"code":"S000","message":"OK"},"result":"\\u003cok\\u003e"}'


def parse_table(path):
    """The cases of one file, in the form the unit-test runner reads."""
    cases, cur = [], None
    with open(path, encoding="utf-8") as f:
        lines = f.read().split("\n")
    for n, line in enumerate(lines + [""], 1):
        line = line.rstrip("\r")
        if not line:
            if cur:
                cases.append(cur)
                cur = None
            continue
        if line.startswith("#"):
            continue
        if cur is None:
            cur = {"line": n, "file": os.path.basename(path), "args": None}
        key, _, value = line.partition(" ")
        if key == "send":
            cur["method"], _, cur["target"] = value.partition(" ")
        elif key == "args":
            cur["args"] = None if value == "-" else value
        elif key in ("case", "tool", "type", "body", "error"):
            cur[key] = value
        else:
            raise ValueError("%s:%d: unknown key %s" % (path, n, key))
    return cases


def body_pattern(want):
    return UUID4.join(re.escape(part) for part in want.split("{uuid4}"))


def call(server, case):
    params = {"name": case["tool"]}
    if case["args"] is not None:
        params["arguments"] = json.loads(case["args"])
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/call", "params": params}).encode()
    req = urllib.request.Request(server.url + "/norvak/mcp/tools", data=body, method="POST", headers={
        "Content-Type": "application/json",
        "Accept": "application/json, text/event-stream",
        "x-norvak-access-token": "tok-1",
    })
    with urllib.request.urlopen(req, timeout=30) as r:
        payload = r.read().decode()
    data = [line[len("data: "):] for line in payload.split("\n") if line.startswith("data: ")]
    assert len(data) == 1, payload
    result = json.loads(data[0])["result"]
    assert len(result["content"]) == 1, result
    return result["content"][0]["text"], bool(result.get("isError"))


class ToolCases(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.backend = Backend()
        cls.server = start_server(cls.backend)

    @classmethod
    def tearDownClass(cls):
        cls.server.stop()
        cls.backend.stop()

    def test_every_case_against_the_binary(self):
        files = sorted(glob.glob(os.path.join(TABLES, "*.cases")))
        self.assertTrue(files, "no case tables found")
        count = 0
        for path in files:
            for case in parse_table(path):
                count += 1
                where = "%s:%d %s" % (case["file"], case["line"], case.get("case"))
                with self.subTest(where):
                    self.check(case)
        self.assertGreater(count, 0)

    def check(self, case):
        b = self.backend
        b.reset()
        b.call("POST", "/__standin/default", {"status": 200, "headers": [["Content-Type", "application/json"]],
                                              "body": ANSWER})
        text, is_error = call(self.server, case)
        sent = [r for r in b.call("GET", "/__standin/requests") if not r["path"].startswith("/__standin/")]
        if "error" in case:
            self.assertTrue(is_error, text)
            self.assertEqual(text, case["error"])
            self.assertEqual(sent, [], "a request was sent")
            return
        self.assertFalse(is_error, text)
        self.assertEqual(text, ANSWER)
        self.assertEqual(len(sent), 1, sent)
        r = sent[0]
        self.assertEqual(r["method"], case["method"])
        self.assertEqual(r["target"], case["target"])
        headers = {}
        for name, value in r["headers"]:
            headers.setdefault(name.lower(), []).append(value)
        self.assertEqual(headers.get("content-type"), [case["type"]] if "type" in case else None)
        self.assertEqual(headers.get("authorization"), ["Bearer tok-1"])
        self.assertEqual(headers.get("origin"), [b.url])
        if "body" in case:
            self.assertTrue(re.fullmatch(body_pattern(case["body"]), r["body"]),
                            "want %s\n got  %s" % (case["body"], r["body"]))
        else:
            self.assertEqual(r["body_len"], 0, r["body"])


def list_tools(server):
    body = json.dumps({"jsonrpc": "2.0", "id": 1, "method": "tools/list"}).encode()
    req = urllib.request.Request(server.url + "/norvak/mcp/tools", data=body, method="POST", headers={
        "Content-Type": "application/json",
        "Accept": "application/json, text/event-stream",
        "x-norvak-access-token": "tok-1",
    })
    with urllib.request.urlopen(req, timeout=30) as r:
        payload = r.read().decode()
    data = [line[len("data: "):] for line in payload.split("\n") if line.startswith("data: ")]
    assert len(data) == 1, payload
    return json.loads(data[0])["result"]["tools"]


SCHEMA_TOOL = None


def registry_rows():
    out = subprocess.run([SCHEMA_TOOL, "rows"], capture_output=True, text=True, check=True).stdout
    return [line.split("\t") for line in out.splitlines() if line]


class OfferedTools(unittest.TestCase):
    """How many of the 55 tools the allow and deny lists leave, by name,
    service and operation, as a deployment would set them, for a caller who
    may use every backend path."""

    CASES = [
        ({}, 55),
        ({"ALLOW_TOOLS": "query"}, 26),
        ({"ALLOW_TOOLS": "update"}, 29),
        ({"ALLOW_TOOLS": "sfa"}, 27),
        ({"ALLOW_TOOLS": "crm"}, 15),
        ({"ALLOW_TOOLS": "chat"}, 11),
        ({"DENY_TOOLS": "organization"}, 53),
        ({"ALLOW_TOOLS": "sfa", "DENY_TOOLS": "sfa"}, 27),  # the allow list alone decides
        ({"DENY_TOOLS": "update,organization"}, 24),
        ({"ALLOW_TOOLS": "getOrderList,DELETEREPORT,crm"}, 17),
        ({"DENY_TOOLS": "query,chat"}, 21),
    ]

    def test_counts(self):
        rows = registry_rows()
        self.assertEqual(len(rows), 55)
        backend = Backend()
        backend.script("/api/mcp/apilist/available", {
            "status": 200, "headers": [["Content-Type", "application/json"]],
            "body": json.dumps({"availableApis": {"apiList": [r[3] for r in rows]},
                                "appStatus": {"code": "S000", "message": ""}})})
        try:
            for env, want in self.CASES:
                with self.subTest(env=env):
                    server = start_server(backend, **env)
                    try:
                        tools = list_tools(server)
                    finally:
                        server.stop()
                    self.assertEqual(len(tools), want, sorted(t["name"] for t in tools))
                    if not env:
                        self.assertEqual(sorted(t["name"] for t in tools), sorted(r[0] for r in rows))
                    for t in tools:
                        self.assertFalse(t["annotations"]["openWorldHint"], t["name"])
        finally:
            backend.stop()


if __name__ == "__main__":
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        harness.BIN = os.path.abspath(sys.argv.pop(1))
    if not harness.BIN:
        sys.exit("usage: test_tool_cases.py SERVER_BINARY SCHEMA_TOOL")
    if len(sys.argv) > 1 and not sys.argv[1].startswith("-"):
        SCHEMA_TOOL = os.path.abspath(sys.argv.pop(1))
    unittest.main(verbosity=2)
