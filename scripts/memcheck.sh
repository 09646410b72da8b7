#!/usr/bin/env bash
# Runs a short frame loop of every mode under valgrind's memcheck, on a memory
# block that was never written. Fails on any read of an uninitialised value
# (and on any other memory error).
set -euo pipefail
cd "$(dirname "$0")/.."
if ! command -v valgrind >/dev/null; then
  echo "memcheck.sh: valgrind is not installed" >&2
  exit 2
fi
dir=build-memcheck
jobs=${ZOR_JOBS:-$(nproc 2>/dev/null || echo 4)}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZOR_TESTS=OFF -DZOR_BENCH=OFF >/dev/null
cmake --build "$dir" -j "$jobs" --target zor_memcheck >/dev/null
valgrind -q --error-exitcode=1 --track-origins=yes --num-callers=30 --leak-check=no \
  "$dir/zor_memcheck"
echo "memcheck: no uninitialised reads"
