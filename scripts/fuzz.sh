#!/usr/bin/env bash
# Builds the host-record fuzz target with clang (libFuzzer, AddressSanitizer,
# UndefinedBehaviorSanitizer) and runs it from the kept corpus.
#   scripts/fuzz.sh [seconds]     default 60; new inputs go to build-fuzz/corpus,
#                                 a crashing input to build-fuzz/crash-*
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
dir=build-fuzz
cxx=${ZOR_FUZZ_CXX:-$(command -v clang++ || command -v clang++-14 || true)}
if [[ -z "$cxx" ]]; then
  echo "fuzz.sh: clang++ is not installed" >&2
  exit 2
fi
jobs=${ZOR_JOBS:-$(nproc 2>/dev/null || echo 4)}
cmake -S . -B "$dir" -DZOR_FUZZ=ON -DCMAKE_CXX_COMPILER="$cxx" \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$dir" -j "$jobs" >/dev/null
mkdir -p "$dir/corpus"
# The library's console lines (the limiters' "Touch Bounder" reports) go to
# standard output; the fuzzer reports on standard error.
"$dir/zor_fuzz_host_record" "$dir/corpus" tests/fuzz/corpus \
  -max_total_time="$seconds" -max_len=16384 -timeout=30 -rss_limit_mb=4096 \
  -print_final_stats=1 -artifact_prefix="$dir/" >/dev/null
