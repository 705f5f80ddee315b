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
cd build/test
ctest --output-on-failure --timeout 600 "$@"
