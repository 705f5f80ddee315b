#!/usr/bin/env bash
# Installs everything the tests need, builds, and runs the whole suite: first
# against the normal build, then the fuzz targets, the Windows build under
# wine, and an AddressSanitizer + UndefinedBehaviorSanitizer build
# (NORVAK_SKIP_SANITIZE=1 leaves that out).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
if [ -f tests/node/package.json ]; then
  (cd tests/node && npm ci --no-audit --no-fund --loglevel=error)
fi
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVAK_BUILD_TESTS=ON
cmake --build build/test -j"$(nproc)"
status=0
failed=()
# The summary goes to standard output at the end, where a CI log's tail shows it.
finish() {
  if [ ${#failed[@]} -gt 0 ]; then
    echo "test.sh: FAILED: ${failed[*]}"
  else
    echo "test.sh: all suites passed"
  fi
  exit "$status"
}
(cd build/test && ctest --output-on-failure --timeout 600 "$@") || { status=1; failed+=("normal suite"); }

# The fuzz targets: clang with libFuzzer, ASan and UBSan, in a build of their
# own; each runs its seeds, its regression inputs and a short fixed run.
CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNORVAK_BUILD_FUZZ=ON -DNORVAK_BUILD_TESTS=OFF
cmake --build build/fuzz -j"$(nproc)" --target fuzz_all
(cd build/fuzz && ctest --output-on-failure --timeout 600 "$@") || { status=1; failed+=("fuzz targets"); }

# The Windows x86-64 executables, cross-built with MinGW-w64 and tested
# under wine (scripts/windows-test.sh); NORVAK_SKIP_WINDOWS=1 leaves this out.
if [ "${NORVAK_SKIP_WINDOWS:-}" != 1 ]; then
  scripts/windows-test.sh || { status=1; failed+=("windows build under wine"); }
fi

[ "${NORVAK_SKIP_SANITIZE:-}" = 1 ] && finish

# The same suite against the sanitizer build. -O1 with line tables keeps the
# build short and the reports readable. Every instrumented process (unit
# tests, the server started by the process and node suites) writes any
# report to its own file under sanitizer-reports/ and exits non-zero; the run
# fails when a test fails or when any report file exists, so a report from a
# server whose exit code no test reads still counts.
cmake -S . -B build/sanitize -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVAK_BUILD_TESTS=ON -DNORVAK_SANITIZE=ON \
  -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O1 -g1"
cmake --build build/sanitize -j"$(nproc)"
reports="$PWD/build/sanitize/sanitizer-reports"
rm -rf "$reports" && mkdir -p "$reports"
export ASAN_OPTIONS="halt_on_error=1:abort_on_error=0:exitcode=86:detect_leaks=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:exitcode=86:log_path=$reports/ubsan"
export LSAN_OPTIONS="exitcode=86"
(cd build/sanitize && ctest --output-on-failure --timeout 900 "$@") || { status=1; failed+=("sanitizer suite"); }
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
  status=1
  failed+=("sanitizer reports")
fi
finish
