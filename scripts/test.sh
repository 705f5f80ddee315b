#!/usr/bin/env bash
# Installs everything the tests need, builds, and runs the whole suite in
# stages: the normal build and suite, the fuzz targets, the container image,
# the Windows build under wine, and an AddressSanitizer + UndefinedBehavior-
# Sanitizer build with the same suite. One summary with each stage's result
# and time ends the output.
#
#   scripts/test.sh               every stage (what CI runs)
#   scripts/test.sh --quick       the normal build and suite only
#   scripts/test.sh ARGS...       ARGS go to every ctest run (e.g. -R process_)
#
# NORVAK_SKIP_WINDOWS=1, NORVAK_SKIP_IMAGE=1 and NORVAK_SKIP_SANITIZE=1 leave
# those stages out. Compiled objects and the static dependencies are kept in
# the user's cache folder (scripts/cache.sh), so a second run on the same
# machine, even from a fresh clone, rebuilds only what changed.
set -euo pipefail
# Nothing here reads standard input; a closed one (as CI may start us with)
# would break tools that touch it, libtool among them.
exec </dev/null
cd "$(dirname "$0")/.."

quick=0
if [ "${1:-}" = --quick ]; then
  quick=1
  shift
fi

status=0
last_rc=0
failed_list=$PWD/build/.failed-tests
mkdir -p build && rm -f "$failed_list"
summary=()
stage_notes=()  # lines a stage adds under its own in the summary
start_all=$SECONDS
# stage NAME COMMAND...: runs one stage, records its result and time, and
# goes on after a failure so that one run shows every broken stage.
stage() {
  local name=$1 t=$SECONDS rc=0
  shift
  echo "==== test.sh: $name" >&2
  "$@" || rc=$?
  local took=$((SECONDS - t)) result=passed
  if [ $rc -ne 0 ]; then
    result="FAILED (exit $rc)"
    status=1
  fi
  summary+=("$(printf '  %-22s %-18s %3dm%02ds' "$name" "$result" $((took / 60)) $((took % 60)))")
  summary+=(${stage_notes[@]+"${stage_notes[@]}"})
  stage_notes=()
  # The tests that failed, by name, so that the end of a long log says which.
  if [ -s "$failed_list" ]; then
    while IFS= read -r t; do summary+=("      failed: $t"); done <"$failed_list"
  fi
  rm -f "$failed_list"
  last_rc=$rc
  return 0
}
# skipped NAME WHY: a stage left out, in the summary.
skipped() {
  summary+=("$(printf '  %-22s skipped: %s' "$1" "$2")")
}
# The summary goes to standard output at the end, where a CI log's tail shows it.
finish() {
  local took=$((SECONDS - start_all))
  echo
  echo "test.sh: summary (stage, result, time)"
  printf '%s\n' "${summary[@]}"
  printf '  %-22s %-18s %3dm%02ds\n' "whole run" "" $((took / 60)) $((took % 60))
  if [ $status -ne 0 ]; then
    echo "test.sh: FAILED"
  else
    echo "test.sh: all suites passed"
  fi
  exit "$status"
}

# A stage runs under "||", where set -e does not apply: each step says so itself.
setup() {
  scripts/install-deps.sh --tests || return
  if [ -f tests/node/package.json ]; then
    (cd tests/node && npm ci --no-audit --no-fund --loglevel=error) || return
  fi
}
stage "set-up" setup
. scripts/cache.sh
[ $status -eq 0 ] || finish

# build DIR CMAKE-ARGS...: configures (once) and builds one configuration.
build() {
  local dir=$1
  shift
  cmake -S . -B "$dir" "${norvak_ccache_args[@]}" "$@" >/dev/null && cmake --build "$dir" -j"$(nproc)"
}
suite() {
  local dir=$1 timeout=$2 rc=0
  shift 2
  (cd "$dir" && ctest --output-on-failure --timeout "$timeout" "$@") || rc=$?
  if [ $rc -ne 0 ] && [ -f "$dir/Testing/Temporary/LastTestsFailed.log" ]; then
    sed 's/^[0-9]*://' "$dir/Testing/Temporary/LastTestsFailed.log" >>"$failed_list"
  fi
  return $rc
}

# Release, as users run it: the image and scripts/run-server.sh build the
# same objects, which the compiler cache then hands them.
stage "normal build" build build/test -DCMAKE_BUILD_TYPE=Release -DNORVAK_BUILD_TESTS=ON

# The later stages' builds run in the background, one after the other and at
# the lowest priority, while the suites before them run: a suite mostly waits
# (timers, sockets, the backend's delays) and leaves the cores idle, and a
# build fills them without slowing the suite's own steps, which come first.
# Each build's output goes to build/NAME.build.log, its exit code and time to
# build/NAME.build.rc; the stage that needs it waits for it.
fuzz_build() {
  CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz "${norvak_ccache_args[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVAK_BUILD_FUZZ=ON -DNORVAK_BUILD_TESTS=OFF >/dev/null &&
    cmake --build build/fuzz -j"$(nproc)" --target fuzz_all
}
sanitize_build() {
  build build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVAK_BUILD_TESTS=ON \
    -DNORVAK_SANITIZE=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1" -DNORVAK_UNIT_TEST_SHARDS=4
}
bg_build() {  # bg_build NAME COMMAND...
  local name=$1 t=$SECONDS rc=0
  shift
  "$@" >"build/$name.build.log" 2>&1 || rc=$?
  echo "$rc $((SECONDS - t))" >"build/$name.build.rc.tmp" && mv "build/$name.build.rc.tmp" "build/$name.build.rc"
}
builders=""
if [ $quick = 0 ]; then
  rm -f build/*.build.rc build/*.build.log
  (
    renice -n 19 -p "$BASHPID" >/dev/null 2>&1 || true
    bg_build fuzz fuzz_build
    [ "${NORVAK_SKIP_WINDOWS:-}" = 1 ] || bg_build windows scripts/windows-build.sh
    [ "${NORVAK_SKIP_SANITIZE:-}" = 1 ] || bg_build sanitize sanitize_build
  ) &
  builders=$!
  trap 'kill "$builders" 2>/dev/null || true' EXIT
fi
# await_build NAME: waits for that build; its log's end is shown if it failed.
await_build() {
  local f=build/$1.build.rc rc took
  while [ ! -f "$f" ] && kill -0 "$builders" 2>/dev/null; do sleep 2; done
  read -r rc took <"$f" 2>/dev/null || { rc=1 took=0; }
  stage_notes+=("$(printf '      (its build: %dm%02ds, in the background)' $((took / 60)) $((took % 60)))")
  if [ "$rc" != 0 ]; then
    echo "test.sh: the $1 build failed (exit $rc); the end of build/$1.build.log:" >&2
    tail -n 150 "build/$1.build.log" >&2
  fi
  return "$rc"
}

if [ $last_rc -eq 0 ]; then
  stage "normal suite" suite build/test 600 "$@"
else
  skipped "normal suite" "the build failed"
fi
[ $quick = 1 ] && finish

# The fuzz targets: clang with libFuzzer, ASan and UBSan, in a build of their
# own; each runs its seeds, its regression inputs and a short fixed run.
fuzz() {
  await_build fuzz && suite build/fuzz 600 "$@"
}
stage "fuzz targets" fuzz "$@"

# The container image, built with buildah and run against the stand-in
# backend (scripts/image-test.sh).
if [ "${NORVAK_SKIP_IMAGE:-}" = 1 ]; then
  skipped "container image" "NORVAK_SKIP_IMAGE=1"
elif [ -x scripts/image-test.sh ]; then
  stage "container image" scripts/image-test.sh
fi

# The Windows x86-64 executables, cross-built with MinGW-w64 and tested
# under wine (scripts/windows-test.sh).
if [ "${NORVAK_SKIP_WINDOWS:-}" = 1 ]; then
  skipped "windows under wine" "NORVAK_SKIP_WINDOWS=1"
else
  windows() { await_build windows && NORVAK_WINDOWS_NO_BUILD=1 scripts/windows-test.sh; }
  stage "windows under wine" windows
fi

if [ "${NORVAK_SKIP_SANITIZE:-}" = 1 ]; then
  skipped "sanitizer" "NORVAK_SKIP_SANITIZE=1"
  finish
fi

# The same suite against the sanitizer build. -O1 with line tables keeps the
# build short and the reports readable. Every instrumented process (unit
# tests, the server started by the process and node suites) writes any
# report to its own file under sanitizer-reports/ and exits non-zero; the run
# fails when a test fails or when any report file exists, so a report from a
# server whose exit code no test reads still counts.
stage "sanitizer build" await_build sanitize
sanitized_suite() {
  local reports=$PWD/build/sanitize/sanitizer-reports rc=0
  rm -rf "$reports" && mkdir -p "$reports"
  (
    export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:exitcode=86:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:log_path=$reports/asan"
    export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=86:log_path=$reports/ubsan"
    export LSAN_OPTIONS="exitcode=86"
    suite build/sanitize 900 "$@"
  ) || rc=1
  # ASan warns once per process that it follows the coroutines' stack switches
  # only through the announcements Boost.Context makes; that alone is no report.
  for f in "$reports"/*; do
    [ -f "$f" ] || continue
    grep -v -q -x "==[0-9]*==WARNING: ASan doesn't fully support makecontext/swapcontext functions and may produce false positives in some cases!" "$f" || rm -f "$f"
  done
  if compgen -G "$reports/*" >/dev/null; then
    echo "sanitizer reports:"
    for f in "$reports"/*; do
      echo "==== $f"
      cat "$f"
    done
    rc=1
  fi
  return $rc
}
if [ $last_rc -eq 0 ]; then
  stage "sanitizer suite" sanitized_suite "$@"
else
  skipped "sanitizer suite" "the build failed"
fi
finish
