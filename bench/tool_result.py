#!/usr/bin/env python3
"""Prints the text of a tools/call answer read from stdin.

The answer may be an event stream (data: lines) or a plain JSON body. Exits 1,
with the reason on stderr, for a JSON-RPC error, an error result, or an answer
that is not one of these.
"""

import json
import sys


def main():
    raw = sys.stdin.read()
    docs = []
    data = [line[5:].lstrip() for line in raw.splitlines() if line.startswith("data:")]
    candidates = data if data else [raw]
    for c in candidates:
        try:
            docs.append(json.loads(c))
        except ValueError:
            pass
    if not docs:
        sys.exit("not a JSON-RPC answer: " + raw[:300])
    doc = docs[-1]
    if "error" in doc:
        sys.exit("JSON-RPC error: " + json.dumps(doc["error"], ensure_ascii=False))
    result = doc.get("result") or {}
    texts = [c.get("text", "") for c in result.get("content", []) if c.get("type") == "text"]
    if result.get("isError"):
        sys.exit("error result: " + " ".join(texts))
    if len(texts) != 1:
        sys.exit("expected one text content: " + json.dumps(result, ensure_ascii=False)[:300])
    sys.stdout.write(texts[0])


if __name__ == "__main__":
    main()
