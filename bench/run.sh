#!/usr/bin/env bash
# Benchmark of the server, not part of the test suite. Loopback traffic only;
# every run has a fixed count and a time limit, every wait a bounded number of tries.
#
#  1. tools/call of getTalkInfo through the server against nginx answering a
#     fixed JSON body, beside the same backend call sent to nginx directly,
#     through nginx as a reverse proxy, and (at concurrency 1) through a bare
#     byte forwarder: calls/s and p50/p99 at concurrency 1 and 32, server CPU
#     and memory.
#  2. a 1 GiB upload through the relay to a backend stand-in that discards the
#     body, beside the same upload sent directly; the server's peak RSS.
#
#  3. an HTTPS backend (nginx with a throw-away authority, trusted through
#     SSL_CERT_FILE) beside nginx as a keep-alive reverse proxy of its own
#     process in front of it at the same idle setting: calls/s, p99, new TLS
#     connections and resumed sessions per 1,000 calls counted at the backend,
#     and the health route while every call makes a new TLS connection.
#
# Knobs (environment): BENCH_CALLS (100000 calls at concurrency 32, split over
# three rounds), BENCH_CALLS_C1 (20000 calls in each of three rounds at
# concurrency 1), BENCH_UPLOAD_MIB (1024), BENCH_TLS_CALLS (20000 calls in
# each HTTPS run at concurrency 32), BENCH_TLS_CALLS_C1 (2000 calls, each on a
# new TLS connection, at concurrency 1).
set -euo pipefail
cd "$(dirname "$0")/.."

CALLS=${BENCH_CALLS:-100000}
CALLS_C1=${BENCH_CALLS_C1:-20000}
UPLOAD_MIB=${BENCH_UPLOAD_MIB:-1024}
TLS_CALLS=${BENCH_TLS_CALLS:-20000}
TLS_CALLS_C1=${BENCH_TLS_CALLS_C1:-2000}
WARMUP=2000

scripts/install-deps.sh --bench
# BENCH_SERVER: a server binary already built (e.g. build/test's) instead of the Release build.
if [ -z "${BENCH_SERVER:-}" ]; then
  cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DNORVAK_BUILD_TESTS=OFF >/dev/null
  cmake --build build/release -j"$(nproc)" --target norvak-mcp-server
fi
mkdir -p build/bench
g++ -O2 -std=c++20 -pthread -o build/bench/loadgen bench/loadgen.cpp
g++ -O2 -std=c++20 -o build/bench/forwarder bench/forwarder.cpp

SERVER=${BENCH_SERVER:-$PWD/build/release/norvak-mcp-server}
LOADGEN=$PWD/build/bench/loadgen
FORWARDER=$PWD/build/bench/forwarder
TOOL_RESULT=$PWD/bench/tool_result.py
HOLD=$PWD/bench/hold.py
STANDIN=$PWD/tests/standin/backend.py
WORK=$(mktemp -d "${TMPDIR:-/tmp}/norvak-bench.XXXXXX")
PIDS=()

cleanup() {
  for p in "${PIDS[@]}"; do kill "$p" 2>/dev/null || true; done
  for p in "${PIDS[@]}"; do wait "$p" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# wait_ok URL [curl options...]: up to 10 s for a 2xx answer.
wait_ok() {
  local url=$1; shift
  for _ in $(seq 100); do
    if curl -sf -o /dev/null --max-time 1 "$@" "$url"; then return 0; fi
    sleep 0.1
  done
  echo "no answer from $url" >&2
  return 1
}

clk_tck=$(getconf CLK_TCK)
# CPU seconds (user + system) of a process so far.
cpu_seconds() {
  # Fields after the parenthesised command name: state is 1st, utime 12th, stime 13th.
  sed 's/^.*) //' "/proc/$1/stat" | awk -v t="$clk_tck" '{printf "%.3f", ($12 + $13) / t}'
}
# Memory figure of a process in MiB (VmHWM, VmRSS).
mem_mib() {
  awk -v k="$2:" '$1 == k {printf "%.1f", $2 / 1024}' "/proc/$1/status"
}
# Value of key=value in a loadgen line.
kv() {
  tr ' ' '\n' <<<"$1" | awk -F= -v k="$2" '$1 == k {print $2}'
}
calc() { awk "BEGIN {printf \"$1\", ($2)}"; }

start_server() {  # start_server BACKEND_URL LOG; sets SERVER_PID, SERVER_PORT
  SERVER_PORT=$(free_port)
  NORVAK_BASEURL=$1 PORT=$SERVER_PORT "$SERVER" 2>"$2" &
  SERVER_PID=$!
  PIDS+=("$SERVER_PID")
  if ! wait_ok "http://127.0.0.1:$SERVER_PORT/norvak/mcp/rest/health"; then
    cat "$2" >&2
    exit 1
  fi
}

mcp_call() {  # mcp_call PORT JSON-BODY: prints the raw answer
  curl -sS --max-time 30 -X POST "http://127.0.0.1:$1/norvak/mcp/tools" \
    -H 'Content-Type: application/json' -H 'Accept: application/json, text/event-stream' \
    -H 'x-norvak-access-token: bench' --data-binary "$2"
}

ROWS=()
FAILED=0
row() {  # row FIGURE MEASURED TARGET RESULT
  ROWS+=("$1"$'\t'"$2"$'\t'"$3"$'\t'"$4")
  [ "$4" = FAIL ] && FAILED=1
  return 0
}
verdict() { if [ "$1" = 1 ]; then echo PASS; else echo FAIL; fi; }

# Other work on the machine skews every figure; show how busy it was.
row "machine: cores, load average at start" "$(nproc), $(cut -d' ' -f1-3 /proc/loadavg)" "-" "-"

# ---------------------------------------------------------------- 1. tool calls
echo "== tool calls: server vs. direct nginx" >&2
NGINX_PORT=$(free_port)
PROXY_PORT=$(free_port)
PROXY_IDLE2_PORT=$(free_port)
NGINX_BODY='{"appStatus":{"code":"S000","message":""},"talk":{"talkName":"bench-ok"}}'
# nginx_conf [BACKEND] PROXY_PORT [PROXY_IDLE2_PORT]: one nginx process with,
# when BACKEND is given, the backend (a fixed JSON answer on NGINX_PORT); the
# keep-alive reverse proxy in front of it on PROXY_PORT, keeping up to 64 idle
# backend connections; and, when PROXY_IDLE2_PORT is given, the same proxy
# keeping up to 2 there, as the server does by default.
nginx_conf() {
  local backend="" proxy=$1 proxy_idle2=${2:-}
  if [ "$1" = backend ]; then
    proxy=$2
    proxy_idle2=${3:-}
    backend="
  server {
    listen 127.0.0.1:$NGINX_PORT;
    location /api/ {
      default_type application/json;
      return 200 '$NGINX_BODY';
    }
  }"
  fi
  cat <<EOF
worker_processes 1;
pid nginx.pid;
error_log error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path tmp_body;
  proxy_temp_path tmp_proxy;
  fastcgi_temp_path tmp_fastcgi;
  uwsgi_temp_path tmp_uwsgi;
  scgi_temp_path tmp_scgi;
  keepalive_requests 100000000;
  keepalive_timeout 300s;$backend
EOF
  proxy_block backend 64 "$proxy"
  if [ -n "$proxy_idle2" ]; then proxy_block backend_idle2 2 "$proxy_idle2"; fi
  echo "}"
}
proxy_block() {  # proxy_block UPSTREAM IDLE PORT
  cat <<EOF
  upstream $1 {
    server 127.0.0.1:$NGINX_PORT;
    keepalive $2;
  }
  server {
    listen 127.0.0.1:$3;
    location /api/ {
      proxy_pass http://$1;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
    }
  }
EOF
}
# The reference: the backend and, in the same worker, the proxy in front of it.
mkdir -p "$WORK/nginx" "$WORK/nginx2"
nginx_conf backend "$PROXY_PORT" "$PROXY_IDLE2_PORT" >"$WORK/nginx/nginx.conf"
nginx -e "$WORK/nginx/error.log" -p "$WORK/nginx" -c "$WORK/nginx/nginx.conf" -g 'daemon off;' &
PIDS+=($!)
# The reference's worker serves the backend too, so its two hops never wait
# for another process. For comparison only: the same proxy as a process of
# its own, which waits for the backend as the server does.
PROXY2_PORT=$(free_port)
PROXY2_IDLE2_PORT=$(free_port)
nginx_conf "$PROXY2_PORT" "$PROXY2_IDLE2_PORT" >"$WORK/nginx2/nginx.conf"
nginx -e "$WORK/nginx2/error.log" -p "$WORK/nginx2" -c "$WORK/nginx2/nginx.conf" -g 'daemon off;' &
PIDS+=($!)
wait_ok "http://127.0.0.1:$NGINX_PORT/api/chat/get-talk-info" -X POST -d '{}'
wait_ok "http://127.0.0.1:$PROXY2_PORT/api/chat/get-talk-info" -X POST -d '{}'
# The floor for any proxy of its own process: bytes copied between the
# client and the backend, nothing parsed.
FORWARD_PORT=$(free_port)
"$FORWARDER" "$FORWARD_PORT" "$NGINX_PORT" &
PIDS+=($!)
wait_ok "http://127.0.0.1:$FORWARD_PORT/api/chat/get-talk-info" -X POST -d '{}'

start_server "http://127.0.0.1:$NGINX_PORT" "$WORK/server1.log"
PID1=$SERVER_PID
PORT1=$SERVER_PORT
rss0=$(mem_mib "$PID1" VmRSS)

TALK_ID=0f7d2a6e-3c1b-4d5e-9a8b-7c6d5e4f3a2b
CALL_BODY='{"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"getTalkInfo","arguments":{"talkId":"'$TALK_ID'"}}}'
# One checked call first: the tool result must be the backend body, unchanged.
text=$(mcp_call "$PORT1" "$CALL_BODY" | python3 "$TOOL_RESULT") || { echo "getTalkInfo call failed" >&2; exit 1; }
if [ "$text" != "$NGINX_BODY" ]; then
  echo "getTalkInfo returned an unexpected text: $text" >&2
  exit 1
fi

server_load() {  # server_load CONNECTIONS REQUESTS [PORT]
  "$LOADGEN" --port "${3:-$PORT1}" --path /norvak/mcp/tools \
    --header 'Content-Type: application/json' \
    --header 'Accept: application/json, text/event-stream' \
    --header 'x-norvak-access-token: bench' \
    --body "$CALL_BODY" --connections "$1" --requests "$2" --max-seconds 300 \
    --ok-contains 'bench-ok' --bad-contains '"isError":true' --bad-contains '"isError": true' \
    --bad-contains '"error":{' || true
}
direct_load() {  # direct_load CONNECTIONS REQUESTS [PORT]
  "$LOADGEN" --port "${3:-$NGINX_PORT}" --path /api/chat/get-talk-info \
    --header 'Content-Type: application/json' --header 'Authorization: Bearer bench' \
    --header "Origin: http://127.0.0.1:$NGINX_PORT" \
    --body '{"Param":{"Conditions":{"TalkID":"'$TALK_ID'"}}}' \
    --connections "$1" --requests "$2" --max-seconds 300 --ok-contains 'bench-ok' || true
}

proxy_load() { direct_load "$1" "$2" "$PROXY_PORT"; }
proxy_idle2_load() { direct_load "$1" "$2" "$PROXY_IDLE2_PORT"; }
proxy2_load() { direct_load "$1" "$2" "$PROXY2_PORT"; }
proxy2_idle2_load() { direct_load "$1" "$2" "$PROXY2_IDLE2_PORT"; }
forward_load() { direct_load "$1" "$2" "$FORWARD_PORT"; }

warm=$(server_load 4 "$WARMUP")
direct_load 4 "$WARMUP" >/dev/null
proxy_load 4 "$WARMUP" >/dev/null
proxy_idle2_load 4 "$WARMUP" >/dev/null
proxy2_load 4 "$WARMUP" >/dev/null
proxy2_idle2_load 4 "$WARMUP" >/dev/null
forward_load 4 "$WARMUP" >/dev/null

# server_round CONNECTIONS REQUESTS: one run against the first server, in RUN;
# its CPU time, calls and failures add to the totals of that concurrency.
declare -A CPU=([1]=0 [32]=0) DONE=([1]=0 [32]=0) FAILS=([1]=0 [32]=0)
server_round() {
  local c0 c1
  c0=$(cpu_seconds "$PID1")
  RUN=$(server_load "$1" "$2")
  c1=$(cpu_seconds "$PID1")
  CPU[$1]=$(calc "%.3f" "${CPU[$1]} + $c1 - $c0")
  DONE[$1]=$(( DONE[$1] + $(kv "$RUN" requests) ))
  FAILS[$1]=$(( FAILS[$1] + $(kv "$RUN" errors) ))
}
# Each comparison runs in three rounds in which the references and the server
# take turns: a neighbour's burst on the shared cores then spoils one round.
# median_round: of lines "KEY|...", the one with the median KEY.
median_round() { printf '%s\n' "$@" | sort -t'|' -k1,1g | sed -n 2p; }
# compare_rounds CONNECTIONS REQUESTS KEY LOAD...: three rounds of each LOAD
# and then the first server (server_round); sets MEDIAN to "KEY|LOAD
# outputs...|server output" of the round with the median KEY, which the
# function KEY computes from the outputs.
compare_rounds() {
  local c=$1 n=$2 key=$3 round load
  shift 3
  local rounds=() out
  for round in 1 2 3; do
    out=()
    for load in "$@"; do out+=("$("$load" "$c" "$n")"); done
    server_round "$c" "$n"
    out+=("$RUN")
    echo "round $round: c=$c: $* server: $(printf '[%s] ' "${out[@]}")" >&2
    rounds+=("$("$key" "${out[@]}")|$(IFS='|'; echo "${out[*]}")")
  done
  MEDIAN=$(median_round "${rounds[@]}")
}
# added_ms RUN DIRECT: the p50 that RUN adds over DIRECT, in ms.
added_ms() { calc "%.3f" "($(kv "$1" p50_us) - $(kv "$2" p50_us)) / 1000"; }
# rps_pct RUN OTHER [DECIMALS]: RUN's calls/s as a percentage of OTHER's.
rps_pct() { calc "%.${3:-2}f" "100 * $(kv "$1" rps) / $(kv "$2" rps)"; }

# Concurrency 1; the round with the median added p50 of the server (the last
# output) over direct (the first) is reported.
server_added() { added_ms "${@: -1}" "$1"; }
compare_rounds 1 "$CALLS_C1" server_added direct_load proxy_load proxy2_load forward_load
IFS='|' read -r added_p50 d1 p1 p21 f1 s1 <<<"$MEDIAN"
proxy_added_p50=$(added_ms "$p1" "$d1")
proxy2_added_p50=$(added_ms "$p21" "$d1")
forward_added_p50=$(added_ms "$f1" "$d1")
# Concurrency 32; the round with the median ratio of the server to the proxy
# keeping 2 idle (the output before it) is reported.
ROUND_CALLS=$(( (CALLS + 2) / 3 ))
server_pct_of_previous() { rps_pct "${@: -1}" "${@: -2:1}"; }
compare_rounds 32 "$ROUND_CALLS" server_pct_of_previous direct_load proxy_load proxy2_load proxy2_idle2_load proxy_idle2_load
IFS='|' read -r _ d32 p32 p32own p32own2 p32idle2 s32 <<<"$MEDIAN"
hwm1=$(mem_mib "$PID1" VmHWM)
rss1_now=$(mem_mib "$PID1" VmRSS)
# The resident set once the load has ended and the server has settled (idle
# connection threads gone, freed memory handed back).
sleep 3
rss1=$(mem_mib "$PID1" VmRSS)
rss1_parts="heap and stacks $(mem_mib "$PID1" RssAnon), mapped files $(mem_mib "$PID1" RssFile)"
served=$(( $(kv "$warm" requests) + DONE[1] + DONE[32] + 1 ))
errors=$(( $(kv "$warm" errors) + FAILS[1] + FAILS[32] ))
cpu_c1=$(calc "%.2f" "${CPU[1]} * 10000 / ${DONE[1]}")
cpu_c32=$(calc "%.2f" "${CPU[32]} * 10000 / ${DONE[32]}")
fmt_run() { echo "$(kv "$1" rps)/s, p50 $(calc "%.3f" "$(kv "$1" p50_us) / 1000") ms, p99 $(calc "%.3f" "$(kv "$1" p99_us) / 1000") ms"; }

row "tools/call c=1 via server (median round)" "$(fmt_run "$s1")" "-" "-"
row "same call c=1 direct to nginx (same round)" "$(fmt_run "$d1")" "-" "-"
row "tools/call c=32 via server (median round)" "$(fmt_run "$s32")" "-" "-"
row "same call c=32 direct to nginx" "$(fmt_run "$d32")" "-" "-"
row "same call c=32 via nginx reverse proxy" "$(fmt_run "$p32")" "-" "-"
row "  for comparison: proxy as a process of its own" "$(fmt_run "$p32own")" "-" "-"
row "same call c=32 via the proxy keeping 2 idle" "$(fmt_run "$p32idle2")" "-" "-"
# Like with like: the server at its default (2 idle backend connections) beside
# the proxy keeping as many; against the proxy keeping 64 for comparison.
ratio32=$(rps_pct "$s32" "$p32idle2" 0)
row "c=32 server/proxy calls/s, both keeping 2 idle" "$ratio32 %" ">= 50 %" "$(verdict "$(( ratio32 >= 50 ))")"
row "  for comparison: against the proxy keeping 64" "$(rps_pct "$s32" "$p32" 0) %" "-" "-"
# The proxy as a process of its own waits for the backend as the server does.
ratio32own=$(rps_pct "$s32" "$p32own2" 0)
row "c=32 server/proxy of its own process, both 2 idle" "$ratio32own % (proxy $(fmt_run "$p32own2"))" ">= 50 %" \
  "$(verdict "$(( ratio32own >= 50 ))")"
row "added p50 at c=1: server vs proxy" "$added_p50 ms vs $proxy_added_p50 ms" "<= 2x" \
  "$(verdict "$(calc "%d" "$added_p50 <= 2 * $proxy_added_p50")")"
row "  for comparison: proxy as a process of its own" "added p50 $proxy2_added_p50 ms (server $(calc "%.1f" "$added_p50 / $proxy2_added_p50")x)" "-" "-"
row "  floor: a bare byte forwarder of its own" "added p50 $forward_added_p50 ms ($(calc "%.1f" "$forward_added_p50 / $proxy_added_p50")x the proxy's)" "-" "-"
row "added p50 latency at c=1 (median of 3)" "$added_p50 ms" "< 0.2 ms" "$(verdict "$(calc "%d" "$added_p50 < 0.2")")"
row "server CPU per 10,000 calls" "c=1: $cpu_c1 s, c=32: $cpu_c32 s" "-" "-"
row "server peak RSS (VmHWM)" "$hwm1 MiB" "-" "-"
row "server RSS at start" "$rss0 MiB" "-" "-"
row "server RSS right after the last call" "$rss1_now MiB" "-" "-"
row "server RSS after $served calls, settled 3 s" "$rss1 MiB ($rss1_parts)" "< 16 MiB" "$(verdict "$(calc "%d" "$rss1 < 16 && $served >= 100000")")"
row "failed calls (non-200, JSON-RPC error, isError)" "$errors of $served" "0" "$(verdict "$(( errors == 0 ))")"
kill "$PID1"

# The same c=32 run with 64 idle backend connections kept, beside the proxy again.
HTTP_CLIENT_MAX_IDLE_CONNS_PER_HOST=64 start_server "http://127.0.0.1:$NGINX_PORT" "$WORK/server1b.log"
PID1B=$SERVER_PID
server_load 4 "$WARMUP" "$SERVER_PORT" >/dev/null
rounds=()
for round in 1 2 3; do
  p=$(proxy_load 32 "$ROUND_CALLS")
  s=$(server_load 32 "$ROUND_CALLS" "$SERVER_PORT")
  echo "round $round: server c32 (idle 64): $s" >&2
  rounds+=("$(rps_pct "$s" "$p")|$p|$s")
done
IFS='|' read -r _ p32b s32b <<<"$(median_round "${rounds[@]}")"
ratio32b=$(rps_pct "$s32b" "$p32b" 0)
row "tools/call c=32 via server, idle setting 64" "$(fmt_run "$s32b") (median round)" "-" "-"
row "c=32 server/proxy calls/s, both keeping 64 idle" "$ratio32b %" ">= 50 %" "$(verdict "$(( ratio32b >= 50 ))")"
kill "$PID1B"

# The allocator: glibc as tuned by the server (one arena per loop plus one, freed memory handed
# back every 2 s) beside jemalloc and mimalloc from Debian, preloaded, on the
# same c=32 run with 64 idle connections; CPU per call and the settled RSS.
alloc_round() {  # alloc_round LABEL PRELOAD
  local lib=$2
  if [ -n "$lib" ] && [ ! -f "$lib" ]; then return 0; fi
  LD_PRELOAD=$lib HTTP_CLIENT_MAX_IDLE_CONNS_PER_HOST=64 start_server "http://127.0.0.1:$NGINX_PORT" "$WORK/server-$1.log"
  local pid=$SERVER_PID
  server_load 4 "$WARMUP" "$SERVER_PORT" >/dev/null
  local p s c0 c1
  p=$(proxy_load 32 "$CALLS")
  c0=$(cpu_seconds "$pid")
  s=$(server_load 32 "$CALLS" "$SERVER_PORT")
  c1=$(cpu_seconds "$pid")
  sleep 3
  row "allocator $1: c=32 idle 64, CPU/10k, RSS settled" \
    "$(kv "$s" rps)/s ($(rps_pct "$s" "$p" 0) % of proxy), $(calc "%.2f" "($c1 - $c0) * 10000 / $(kv "$s" requests)") s, $(mem_mib "$pid" VmRSS) MiB" "-" "-"
  kill "$pid"
}
alloc_round glibc ""
alloc_round jemalloc /usr/lib/x86_64-linux-gnu/libjemalloc.so.2
alloc_round mimalloc /usr/lib/x86_64-linux-gnu/libmimalloc.so.2

# ---------------------------------------------------------------- 4. HTTPS backend
echo "== HTTPS backend: server vs. nginx proxy of its own process" >&2
TLS=$WORK/tls
mkdir -p "$TLS/backend" "$TLS/proxy"
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=bench-ca -keyout "$TLS/ca.key" -out "$TLS/ca.pem" 2>/dev/null
openssl req -newkey rsa:2048 -nodes -subj /CN=localhost -keyout "$TLS/server.key" -out "$TLS/server.csr" 2>/dev/null
printf 'subjectAltName=DNS:localhost,IP:127.0.0.1\n' >"$TLS/server.ext"
openssl x509 -req -in "$TLS/server.csr" -CA "$TLS/ca.pem" -CAkey "$TLS/ca.key" -CAcreateserial -days 2 \
  -extfile "$TLS/server.ext" -out "$TLS/server.pem" 2>/dev/null
TLS_PORT=$(free_port)
# The backend counts what each connection cost: "R" for the first request of
# a connection with a resumed session, "N" for one with a full handshake, "."
# for a later request on a kept connection.
cat >"$TLS/backend/nginx.conf" <<CONF
worker_processes 1;
pid nginx.pid;
error_log error.log warn;
events { worker_connections 4096; }
http {
  map "\$connection_requests:\$ssl_session_reused" \$tls_cost { "~^1:r" R; "~^1:" N; default .; }
  log_format cost \$tls_cost;
  access_log $TLS/backend/cost.log cost buffer=64k flush=1s;
  client_body_temp_path tmp_body;
  keepalive_requests 100000000;
  keepalive_timeout 300s;
  ssl_session_cache shared:bench:10m;
  ssl_session_timeout 1h;
  server {
    listen 127.0.0.1:$TLS_PORT ssl;
    ssl_certificate $TLS/server.pem;
    ssl_certificate_key $TLS/server.key;
    location /api/ {
      default_type application/json;
      return 200 '$NGINX_BODY';
    }
  }
}
CONF
nginx -e "$TLS/backend/error.log" -p "$TLS/backend" -c "$TLS/backend/nginx.conf" -g 'daemon off;' &
PIDS+=($!)
# The proxy, a process of its own: keeping 2, 64 and no idle backend connections.
TLS_P2=$(free_port) TLS_P64=$(free_port) TLS_P0=$(free_port)
tls_proxy_block() {  # tls_proxy_block NAME PORT [KEEPALIVE]
  cat <<CONF
  upstream $1 {
    server 127.0.0.1:$TLS_PORT;
    ${3:+keepalive $3;}
  }
  server {
    listen 127.0.0.1:$2;
    location /api/ {
      proxy_pass https://$1;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
      proxy_ssl_session_reuse on;
      proxy_ssl_verify on;
      proxy_ssl_trusted_certificate $TLS/ca.pem;
      proxy_ssl_name localhost;
    }
  }
CONF
}
{
  cat <<CONF
worker_processes 1;
pid nginx.pid;
error_log error.log warn;
events { worker_connections 4096; }
http {
  access_log off;
  client_body_temp_path tmp_body;
  proxy_temp_path tmp_proxy;
  keepalive_requests 100000000;
  keepalive_timeout 300s;
CONF
  tls_proxy_block tls_idle2 "$TLS_P2" 2
  tls_proxy_block tls_idle64 "$TLS_P64" 64
  tls_proxy_block tls_idle0 "$TLS_P0"
  echo "}"
} >"$TLS/proxy/nginx.conf"
nginx -e "$TLS/proxy/error.log" -p "$TLS/proxy" -c "$TLS/proxy/nginx.conf" -g 'daemon off;' &
PIDS+=($!)
wait_ok "https://127.0.0.1:$TLS_PORT/api/chat/get-talk-info" --cacert "$TLS/ca.pem" -X POST -d '{}'
wait_ok "http://127.0.0.1:$TLS_P2/api/chat/get-talk-info" -X POST -d '{}'

# tls_cost LOAD-OUTPUT: new TLS connections and resumed sessions per 1,000
# calls, from the backend's log lines since the last call of tls_mark.
tls_mark() { sleep 1.2; TLS_LOG_AT=$(wc -l <"$TLS/backend/cost.log"); }
tls_cost() {
  sleep 1.2  # the log is flushed every second
  tail -n +"$(( TLS_LOG_AT + 1 ))" "$TLS/backend/cost.log" | awk '
    { n++ } $1 == "N" { full++ } $1 == "R" { resumed++ }
    END { if (n) printf "%.0f new TLS connections per 1,000 calls, %.0f of them resumed", 1000 * (full + resumed) / n, 1000 * resumed / n }'
}
start_tls_server() {  # start_tls_server IDLE LOG
  SSL_CERT_FILE=$TLS/ca.pem HTTP_CLIENT_MAX_IDLE_CONNS_PER_HOST=$1 start_server "https://127.0.0.1:$TLS_PORT" "$2"
}
# tls_compare IDLE PROXY_PORT: c=32 against the server keeping IDLE and the
# proxy keeping as many, one run each after a warm-up.
tls_compare() {
  local idle=$1 pport=$2 p s pcost scost
  start_tls_server "$idle" "$WORK/server-tls$idle.log"
  server_load 4 "$WARMUP" "$SERVER_PORT" >/dev/null
  direct_load 4 "$WARMUP" "$pport" >/dev/null
  tls_mark
  p=$(direct_load 32 "$TLS_CALLS" "$pport")
  pcost=$(tls_cost)
  tls_mark
  s=$(server_load 32 "$TLS_CALLS" "$SERVER_PORT")
  scost=$(tls_cost)
  echo "https idle $idle: proxy $p; server $s" >&2
  local ratio
  ratio=$(rps_pct "$s" "$p" 0)
  row "HTTPS c=32 idle $idle: server" "$(fmt_run "$s")" "-" "-"
  row "  proxy of its own process, keepalive $idle" "$(fmt_run "$p")" "-" "-"
  row "  calls/s server/proxy" "$ratio %" ">= 50 %" "$(verdict "$(( ratio >= 50 ))")"
  row "  p99 server/proxy" "$(calc "%.1f" "$(kv "$s" p99_us) / $(kv "$p" p99_us)")x" "<= 2x" \
    "$(verdict "$(calc "%d" "$(kv "$s" p99_us) <= 2 * $(kv "$p" p99_us)")")"
  row "  at the backend: server" "$scost" "-" "-"
  row "  at the backend: proxy" "$pcost" "-" "-"
  TLS_FAILS=$(( TLS_FAILS + $(kv "$s" errors) ))
}
TLS_FAILS=0
tls_compare 2 "$TLS_P2"
sleep 3
row "  server RSS after the HTTPS run, settled 3 s" "$(mem_mib "$SERVER_PID" VmRSS) MiB (plain HTTP: $rss1 MiB)" "-" "-"
kill "$SERVER_PID"
tls_compare 64 "$TLS_P64"
kill "$SERVER_PID"

# A new TLS connection for every call: the server keeping none, the proxy
# without upstream keep-alive.
start_tls_server 0 "$WORK/server-tls0.log"
PID_TLS0=$SERVER_PID
server_load 1 200 "$SERVER_PORT" >/dev/null
direct_load 1 200 "$TLS_P0" >/dev/null
tls_mark
p=$(direct_load 1 "$TLS_CALLS_C1" "$TLS_P0")
pcost=$(tls_cost)
tls_mark
s=$(server_load 1 "$TLS_CALLS_C1" "$SERVER_PORT")
scost=$(tls_cost)
ratio=$(rps_pct "$s" "$p" 0)
row "HTTPS c=1, a new TLS connection per call: server" "$(fmt_run "$s")" "-" "-"
row "  proxy without upstream keep-alive" "$(fmt_run "$p")" "-" "-"
row "  calls/s server/proxy" "$ratio %" ">= 50 %" "$(verdict "$(( ratio >= 50 ))")"
row "  at the backend: server / proxy" "$scost / $pcost" "-" "-"
TLS_FAILS=$(( TLS_FAILS + $(kv "$s" errors) ))
# The health route while 32 callers each make a new TLS connection per call.
server_load 32 "$TLS_CALLS" "$SERVER_PORT" >"$WORK/tls-load.out" &
load_pid=$!
sleep 1
health=$("$LOADGEN" --port "$SERVER_PORT" --method GET --path /norvak/mcp/rest/health --connections 1 \
  --requests 2000 --max-seconds 60 || true)
wait "$load_pid" || true
loaded=$(cat "$WORK/tls-load.out")
row "health while 32 callers connect anew per call" "p50 $(calc "%.2f" "$(kv "$health" p50_us) / 1000") ms, p99 $(calc "%.2f" "$(kv "$health" p99_us) / 1000") ms (callers: $(kv "$loaded" rps)/s)" "p99 < 10 ms" \
  "$(verdict "$(calc "%d" "0$(kv "$health" p99_us) > 0 && $(kv "$health" p99_us) < 10000")")"
TLS_FAILS=$(( TLS_FAILS + $(kv "$loaded" errors) ))
row "HTTPS failed calls" "$TLS_FAILS" "0" "$(verdict "$(( TLS_FAILS == 0 ))")"
kill "$PID_TLS0"

# ---------------------------------------------------------------- 3. waiting
echo "== held connections and slow backend calls" >&2
start_server "http://127.0.0.1:$NGINX_PORT" "$WORK/server3.log"
PID3=$SERVER_PID
hold=$(python3 "$HOLD" idle --port "$SERVER_PORT" --pid "$PID3" --idle 10000 --half 1000) || hold=""
echo "held: $hold" >&2
row "10,000 idle + 1,000 half-sent heads: RSS" "$(kv "$hold" rss_mib) MiB" "< 64 MiB" \
  "$(verdict "$(calc "%d" "0$(kv "$hold" rss_mib) > 0 && 0$(kv "$hold" rss_mib) < 64")")"
row "  threads, health latency meanwhile" "$(kv "$hold" threads) threads, $(kv "$hold" health_ms) ms" "< 64, < 10 ms" \
  "$(verdict "$(calc "%d" "0$(kv "$hold" threads) > 0 && 0$(kv "$hold" threads) < 64 && 0$(kv "$hold" health_ms) < 10")")"
kill "$PID3"

# 200 calls to a backend that answers after 2 s, with a per-attempt limit above it.
python3 "$STANDIN" --port 0 >"$WORK/slow.port" &
PIDS+=($!)
for _ in $(seq 100); do [ -s "$WORK/slow.port" ] && break; sleep 0.1; done
SLOW="http://127.0.0.1:$(head -n1 "$WORK/slow.port")"
curl -sf --max-time 5 -X POST -H 'Content-Type: application/json' --data-binary \
  '{"path":"/api/chat/get-talk-info","responses":[{"status":200,"headers":[["Content-Type","application/json"]],"body":"{\"appStatus\":{\"code\":\"S000\",\"message\":\"\"}}","delay":2}]}' \
  "$SLOW/__standin/script" >/dev/null
HTTP_CLIENT_TIMEOUT_SEC=10 start_server "$SLOW" "$WORK/server4.log"
PID4=$SERVER_PID
slow=$(python3 "$HOLD" slow --port "$SERVER_PORT" --pid "$PID4" --calls 200 --body "$CALL_BODY") || slow=""
echo "slow: $slow" >&2
row "200 calls to a 2 s backend" "$(kv "$slow" ok) done in $(kv "$slow" seconds) s, $(kv "$slow" threads) threads" "200" \
  "$(verdict "$(calc "%d" "0$(kv "$slow" ok) + 0 == 200")")"
row "  health / fast path meanwhile" "$(kv "$slow" health_ms) ms / $(kv "$slow" fast_ms) ms" "< 50 ms" \
  "$(verdict "$(calc "%d" "0$(kv "$slow" health_ms) < 50 && 0$(kv "$slow" fast_ms) < 50")")"
kill "$PID4"

# ---------------------------------------------------------------- 2. relay
echo "== upload: relay vs. direct, ${UPLOAD_MIB} MiB" >&2
python3 "$STANDIN" --port 0 >"$WORK/standin.port" &
PIDS+=($!)
for _ in $(seq 100); do [ -s "$WORK/standin.port" ] && break; sleep 0.1; done
BPORT=$(head -n1 "$WORK/standin.port")
BACKEND="http://127.0.0.1:$BPORT"
ctl() { curl -sf --max-time 5 -X POST -H 'Content-Type: application/json' --data-binary "$2" "$BACKEND/__standin/$1" >/dev/null; }
ctl script '{"path":"/api/mcp/accesstoken/check","responses":[{"status":200,"headers":[["Content-Type","application/json"]],"body":"{\"appStatus\":{\"code\":\"S000\",\"message\":\"\"}}"}]}'
ctl script '{"path":"/api/chat/post-message-attached","responses":[{"status":201,"headers":[["Content-Type","application/json"]],"body":"{\"appStatus\":{\"code\":\"S000\",\"message\":\"\"}}","record_body":false}]}'

start_server "$BACKEND" "$WORK/server2.log"
PID2=$SERVER_PID
PORT2=$SERVER_PORT

UPLOAD=$WORK/upload.bin
truncate -s "${UPLOAD_MIB}M" "$UPLOAD"
PROC_BODY='{"jsonrpc":"2.0","id":2,"method":"tools/call","params":{"name":"postMessageAttachedProcedure","arguments":{"osType":"linux","talkID":"'$TALK_ID'","filePath":"'$UPLOAD'"}}}'

upload() {  # upload URL [curl options...]: prints "status bytes seconds"
  local url=$1; shift
  (cd "$WORK" && curl -sS --max-time 600 -o "$WORK/upload.out" -w '%{http_code} %{size_upload} %{time_total}' -X POST "$@" \
    -F "Control=@post-message-attached.json;type=application/json" \
    -F "Original=@$UPLOAD;type=application/octet-stream" "$url") || true
}
mib_s() { calc "%.0f" "($2 > 0) ? $1 / 1048576 / $2 : 0"; }

if procedure=$(mcp_call "$PORT2" "$PROC_BODY" | python3 "$TOOL_RESULT" 2>"$WORK/procedure.err"); then
  ticket=$(grep -o 'x-norvak-access-token: [0-9a-f-]\{36\}' <<<"$procedure" | head -n1 | cut -d' ' -f2)
  # The control document is the first fenced block; write it where the command expects it.
  awk '/^```/{n++; next} n==1' <<<"$procedure" >"$WORK/post-message-attached.json"
  grep -q "/norvak/mcp/rest/chat/post-message-attached\"" <<<"$procedure" || ticket=""
  if [ -z "$ticket" ]; then
    echo "unexpected procedure text:" >&2; echo "$procedure" >&2; exit 1
  fi
  read -r dstat dbytes dsecs <<<"$(upload "$BACKEND/api/chat/post-message-attached" -H 'Authorization: Bearer bench')"
  cpu_r0=$(cpu_seconds "$PID2")
  read -r rstat rbytes rsecs <<<"$(upload "http://127.0.0.1:$PORT2/norvak/mcp/rest/chat/post-message-attached" -H "x-norvak-access-token: $ticket")"
  cpu_r1=$(cpu_seconds "$PID2")
  hwm2=$(mem_mib "$PID2" VmHWM)
  # What reached the backend: the relayed body must be as long as the direct one.
  lens=$(curl -sf --max-time 10 "$BACKEND/__standin/requests?path=/api/chat/post-message-attached" |
    python3 -c 'import json,sys; print(" ".join(str(r["body_len"]) for r in json.load(sys.stdin)))')
  read -r dlen rlen <<<"$lens"
  dlen=${dlen:-0} rlen=${rlen:-0}
  echo "direct: status $dstat, $dbytes bytes in $dsecs s; relay: status $rstat, $rbytes bytes in $rsecs s; backend body lengths: $lens" >&2

  row "upload ${UPLOAD_MIB} MiB direct to backend" "$(mib_s "$dbytes" "$dsecs") MiB/s (status $dstat)" "-" "-"
  row "upload ${UPLOAD_MIB} MiB via relay" "$(mib_s "$rbytes" "$rsecs") MiB/s (status $rstat), CPU $(calc "%.2f" "$cpu_r1 - $cpu_r0") s" "-" "-"
  row "relayed upload complete" "status $rstat, backend got $rlen of $dlen bytes" "201, equal" \
    "$(verdict "$(( rstat == 201 && dstat == 201 && rlen == dlen && dlen > 0 ))")"
  row "server peak RSS during relay (VmHWM)" "$hwm2 MiB" "< 32 MiB" "$(verdict "$(calc "%d" "$hwm2 < 32")")"
else
  echo "postMessageAttachedProcedure unavailable: $(cat "$WORK/procedure.err")" >&2
  row "upload via relay" "procedure tool unavailable" "-" "SKIP"
fi
kill "$PID2"

# ---------------------------------------------------------------- table
echo
{
  printf 'Figure\tMeasured\tTarget\tResult\n'
  printf '%s\n' "${ROWS[@]}"
} | awk -F'\t' '{printf "%-48s %-58s %-10s %s\n", $1, $2, $3, $4}'
exit "$FAILED"
