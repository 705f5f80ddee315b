#!/usr/bin/env bash
# Installs everything the tests need, builds, and runs the whole suite.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh --tests
if [ -f tests/node/package.json ]; then
  (cd tests/node && npm ci --no-audit --no-fund --loglevel=error)
fi
cmake -S . -B build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNORVAK_BUILD_TESTS=ON
cmake --build build/test -j"$(nproc)"
# The fuzz targets: clang with libFuzzer, ASan and UBSan, in a build of their own.
CC=clang-14 CXX=clang++-14 cmake -S . -B build/fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DNORVAK_BUILD_FUZZ=ON -DNORVAK_BUILD_TESTS=OFF
cmake --build build/fuzz -j"$(nproc)" --target fuzz_all
status=0
(cd build/test && ctest --output-on-failure --timeout 600 "$@") || status=1
(cd build/fuzz && ctest --output-on-failure --timeout 600 "$@") || status=1
exit $status
