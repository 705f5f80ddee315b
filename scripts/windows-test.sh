#!/usr/bin/env bash
# Builds the Windows executables (scripts/windows-build.sh) and tests them
# under wine: the unit tests, then the process-level smoke suite against
# norvak-mcp-server.exe (tests/windows/test_wine_smoke.py). Wine cannot hand
# back the output or exit code of a host program that a Windows program
# starts, so the stand-in backends and redis-server run here on the host and
# the unit tests find them through NORVAK_TEST_* variables.
# Arguments go to the unit tests (for example --gtest_filter=EnvStore.*).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
[ "${NORVAK_WINDOWS_NO_BUILD:-}" = 1 ] || scripts/windows-build.sh

# The wine prefix takes a minute to create; it is kept in the user's cache.
. scripts/cache.sh
WINEPREFIX=$(norvak_dep_dir wine "$(/usr/lib/wine/wine64 --version 2>/dev/null)")
export WINEPREFIX WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
export NORVAK_WINE=/usr/lib/wine/wine64
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  "$NORVAK_WINE" wineboot --init >/dev/null 2>&1 || true
  /usr/lib/wine/wineserver -w
fi
# One wineserver for the whole run instead of one per program.
/usr/lib/wine/wineserver -p 60 2>/dev/null || true  # already running: fine

work=$(mktemp -d)
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

# Stand-in backends, plain and with an untrusted certificate; started here,
# not in a $(...) subshell, so that the clean-up knows their ids.
start_standin() {
  local out=$1
  shift
  python3 tests/standin/backend.py --port 0 "$@" >"$out" 2>/dev/null &
  pids+=($!)
}
wait_port() {
  for _ in $(seq 200); do
    [ -s "$1" ] && break
    sleep 0.05
  done
  head -n1 "$1"
}
openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=127.0.0.1 \
  -keyout "$work/key.pem" -out "$work/cert.pem" >/dev/null 2>&1
start_standin "$work/plain.port"
start_standin "$work/tls.port" --tls-cert "$work/cert.pem" --tls-key "$work/key.pem"
NORVAK_TEST_STANDIN_PORT=$(wait_port "$work/plain.port")
NORVAK_TEST_STANDIN_TLS_PORT=$(wait_port "$work/tls.port")
NORVAK_TEST_REDIS_PORT=$(free_port)
redis-server --port "$NORVAK_TEST_REDIS_PORT" --bind 127.0.0.1 --save "" --appendonly no --dir "$work" \
  >/dev/null 2>&1 &
pids+=($!)
for _ in $(seq 100); do
  [ "$(redis-cli -p "$NORVAK_TEST_REDIS_PORT" ping 2>/dev/null)" = PONG ] && break
  sleep 0.05
done
export NORVAK_TEST_STANDIN_PORT NORVAK_TEST_STANDIN_TLS_PORT NORVAK_TEST_REDIS_PORT
export NORVAK_TOOL_CASES_DIR=$root/tests/tools

status=0
xml=$work/unit_tests.xml
"$NORVAK_WINE" build/windows/unit_tests.exe --gtest_brief=1 --gtest_output="xml:Z:$xml" "$@" || status=1
# A program that crashes under wine may still end with exit code 0: the
# report that the tests write at their end must be there and say no failure.
if [ ! -s "$xml" ] || grep -Eq '<testsuites [^>]*(failures|errors)="[1-9]' "$xml"; then
  echo "windows-test.sh: the unit tests did not finish cleanly" >&2
  status=1
fi
python3 tests/windows/test_wine_smoke.py "$root/build/windows/norvak-mcp-server.exe" || status=1
exit $status
