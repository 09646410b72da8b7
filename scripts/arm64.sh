#!/usr/bin/env bash
# Cross-builds the library, the host program and the tests for 64-bit Arm
# (Debian's aarch64 cross compiler, GoogleTest from Debian's googletest
# sources), runs the tests under qemu user-mode emulation and checks that the
# host program's built-in scenario writes the same files on both machines.
#   scripts/arm64.sh     (after scripts/test.sh, whose build/ gives the x86-64 run)
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
toolchain=$root/cmake/aarch64-linux-gnu.cmake
sysroot=/usr/aarch64-linux-gnu
jobs=${ZOR_JOBS:-$(nproc 2>/dev/null || echo 4)}
for tool in aarch64-linux-gnu-g++ qemu-aarch64; do
  command -v "$tool" >/dev/null || { echo "arm64.sh: $tool is not installed" >&2; exit 2; }
done
[[ -f /usr/src/googletest/CMakeLists.txt ]] ||
  { echo "arm64.sh: the googletest sources (/usr/src/googletest) are not installed" >&2; exit 2; }

echo "-- GoogleTest for aarch64"
gtest=$root/build-arm64-gtest
if [[ ! -f $gtest/prefix/lib/cmake/GTest/GTestConfig.cmake ]]; then
  cmake -S /usr/src/googletest -B "$gtest" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$gtest/prefix" >/dev/null
  cmake --build "$gtest" -j "$jobs" >/dev/null
  cmake --install "$gtest" >/dev/null
fi

echo "-- library, host program and tests for aarch64"
dir=$root/build-arm64
cmake -S . -B "$dir" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DZOR_WERROR=ON -DZOR_BENCH=OFF -DGTest_DIR="$gtest/prefix/lib/cmake/GTest" >/dev/null
cmake --build "$dir" -j "$jobs"
echo "-- tests under qemu-aarch64"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"

echo "-- host program: x86-64 and aarch64 output files"
native=$root/build/zor_host
[[ -x $native ]] || cmake --build build -j "$jobs" --target zor_host >/dev/null
out=$dir/compare
rm -rf "$out"
mkdir -p "$out"
status=0
while read -r tag args; do
  for arch in x86-64 aarch64; do
    run=("$native")
    [[ $arch == aarch64 ]] && run=(qemu-aarch64 -L "$sysroot" "$dir/zor_host")
    # shellcheck disable=SC2086
    "${run[@]}" $args --seconds 3 --quiet --out "$out/$arch-$tag-ul.wav" \
      --dl-out "$out/$arch-$tag-dl.wav" --epl "$out/$arch-$tag.epl"
  done
  for f in ul.wav dl.wav; do
    if ! cmp -s "$out/x86-64-$tag-$f" "$out/aarch64-$tag-$f"; then
      echo "   $tag: $f differs"
      status=1
    fi
  done
  if ! cmp -s "$out/x86-64-$tag.epl" "$out/aarch64-$tag.epl"; then
    echo "   $tag: EPL log differs"
    status=1
  fi
done <<'RUNS'
call16k --mode 2
call16k-dualmic --mode 2 --device-flags 1 --word 13=1
record-mono --mode 4
record-stereo-24bit --mode 8 --pcm24
lowlatency --mode 128 --pcm24
native8k --mode 256 --rate 8000
dualnr --mode 512 --out-select 1
asr --mode 1024
mical --mode 16
RUNS
if (( status )); then
  echo "arm64: the host program's output differs between x86-64 and aarch64" >&2
  exit 1
fi
echo "arm64: tests passed under emulation; scenario output identical on x86-64 and aarch64"
