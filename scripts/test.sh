#!/usr/bin/env bash
# Builds the library, the tests, the host tool and the benchmarks, then runs every test.
#   scripts/test.sh              optimised build in build/
#   scripts/test.sh --sanitize   AddressSanitizer + UBSan build in build-san/
# ZOR_JOBS=N limits the parallel jobs of this and the other scripts (default: all cores).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=build
opts=(-DCMAKE_BUILD_TYPE=Release -DZOR_WERROR=ON)
if [[ "${1:-}" == "--sanitize" ]]; then
  dir=build-san
  opts=(-DCMAKE_BUILD_TYPE=Debug -DZOR_WERROR=ON -DZOR_SANITIZE=ON -DZOR_BENCH=OFF)
fi
jobs=${ZOR_JOBS:-$(nproc 2>/dev/null || echo 4)}
cmake -S . -B "$dir" "${opts[@]}" >/dev/null
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
