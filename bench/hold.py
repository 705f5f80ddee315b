#!/usr/bin/env python3
"""Waiting scenarios for bench/run.sh; prints key=value figures on one line.

  hold.py idle --port P --pid PID --idle N --half M
      N kept-alive connections, each served one health request and then left
      idle, and M connections that sent half a request head; then the
      server's resident set and thread count, and health latency meanwhile.
  hold.py slow --port P --pid PID --calls N --body JSON
      N concurrent tools/call requests whose backend answers slowly; while
      they wait, the thread count, health latency and a call to a fast path.
"""

import argparse
import concurrent.futures
import http.client
import json
import resource
import socket
import statistics
import sys
import time

HEALTH = b"GET /norvak/mcp/rest/health HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"
HEADERS = {"Content-Type": "application/json", "Accept": "application/json, text/event-stream",
           "x-norvak-access-token": "bench"}
FAST_BODY = json.dumps({"jsonrpc": "2.0", "id": 9, "method": "tools/call",
                        "params": {"name": "getClientList", "arguments": {"offset": 0, "limit": 10}}})


def status(pid, key):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return 0


def timed(fn, tries=5):
    """Median milliseconds of |tries| runs of fn."""
    times = []
    for _ in range(tries):
        t0 = time.perf_counter()
        fn()
        times.append((time.perf_counter() - t0) * 1000)
    return statistics.median(times)


def health(port):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    c.request("GET", "/norvak/mcp/rest/health")
    r = c.getresponse()
    r.read()
    c.close()
    assert r.status == 200


def call(port, body, timeout=60):
    c = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout)
    c.request("POST", "/norvak/mcp/tools", body=body, headers=HEADERS)
    r = c.getresponse()
    text = r.read().decode(errors="replace")
    c.close()
    return r.status == 200 and '"isError":true' not in text and '"error":{' not in text


def read_answer(s):
    data = b""
    while b"\r\n\r\n" not in data:
        chunk = s.recv(4096)
        if not chunk:
            raise OSError("closed")
        data += chunk
    head, _, body = data.partition(b"\r\n\r\n")
    length = 0
    for line in head.split(b"\r\n"):
        if line.lower().startswith(b"content-length:"):
            length = int(line.split(b":")[1])
    while len(body) < length:
        body += s.recv(4096)


def idle(a):
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    held = []
    for _ in range(a.idle):
        s = socket.create_connection(("127.0.0.1", a.port))
        s.sendall(HEALTH)
        read_answer(s)
        held.append(s)
    for _ in range(a.half):
        s = socket.create_connection(("127.0.0.1", a.port))
        s.sendall(b"POST /norvak/mcp/tools HTTP/1.1\r\nHost: 127.0.0.1\r\n")
        held.append(s)
    time.sleep(1)
    rss = status(a.pid, "VmRSS") / 1024
    threads = status(a.pid, "Threads")
    ms = timed(lambda: health(a.port))
    print("connections=%d rss_mib=%.1f threads=%d health_ms=%.2f" % (len(held), rss, threads, ms))


def slow(a):
    t0 = time.time()
    with concurrent.futures.ThreadPoolExecutor(a.calls) as pool:
        futures = [pool.submit(call, a.port, a.body) for _ in range(a.calls)]
        time.sleep(1.0)  # all in flight
        threads = status(a.pid, "Threads")
        hms = timed(lambda: health(a.port))
        fms = timed(lambda: call(a.port, FAST_BODY, 10), tries=3)
        ok = sum(1 for f in futures if f.result())
    print("ok=%d seconds=%.2f threads=%d health_ms=%.2f fast_ms=%.2f" % (ok, time.time() - t0, threads, hms, fms))


def main():
    p = argparse.ArgumentParser()
    p.add_argument("mode", choices=["idle", "slow"])
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--pid", type=int, required=True)
    p.add_argument("--idle", type=int, default=10000)
    p.add_argument("--half", type=int, default=1000)
    p.add_argument("--calls", type=int, default=200)
    p.add_argument("--body", default="")
    a = p.parse_args()
    (idle if a.mode == "idle" else slow)(a)


if __name__ == "__main__":
    sys.exit(main())
