#!/usr/bin/env bash
# Builds the library and the host tool, then runs the host tool with the given arguments.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc 2>/dev/null || echo 4)" --target zor_host >/dev/null
exec build/zor_host "$@"
