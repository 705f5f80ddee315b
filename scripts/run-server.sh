#!/usr/bin/env bash
# Installs what the server needs, builds it (Release) and runs it in the
# foreground. Configure it with environment variables (see README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -DCMAKE_BUILD_TYPE=Release -DNORVAK_BUILD_TESTS=OFF
cmake --build build/release -j"$(nproc)" --target norvak-mcp-server
exec build/release/norvak-mcp-server
