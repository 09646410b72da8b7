#!/bin/sh
# Installs the library from a build tree into a scratch prefix and builds a small
# C program against it twice: through find_package(ZorSpeechEnh) and through
# pkg-config. Also checks that the shared library exports C names only.
#   check_install.sh <build dir> <this folder>
set -eu
build=$1
here=$2
work="$build/install-check"
rm -rf "$work"
mkdir -p "$work"
cmake --install "$build" --prefix "$work/prefix" >/dev/null

lib=$(find "$work/prefix" -name 'libZorSpeechEnh.so' | head -n 1)
[ -n "$lib" ] || { echo "no libZorSpeechEnh.so installed" >&2; exit 1; }
[ -f "$work/prefix/include/ZorSpeechEnh.h" ] || { echo "no header installed" >&2; exit 1; }
libdir=$(dirname "$lib")

mangled=$(nm -D --defined-only "$lib" | awk '$3 ~ /^_Z/ {print $3}' | head -n 5)
if [ -n "$mangled" ]; then
    echo "the shared library exports C++ names:" >&2
    echo "$mangled" >&2
    exit 1
fi
nm -D --defined-only "$lib" | grep -q ' T ENH_API_Process$' || {
    echo "ENH_API_Process is not exported" >&2
    exit 1
}

# 1. CMake package.
cmake -S "$here" -B "$work/cmake-user" -DCMAKE_PREFIX_PATH="$work/prefix" >/dev/null
cmake --build "$work/cmake-user" >/dev/null
LD_LIBRARY_PATH="$libdir" "$work/cmake-user/use_library"

# 2. pkg-config.
export PKG_CONFIG_PATH="$libdir/pkgconfig"
cc=${CC:-cc}
# shellcheck disable=SC2046
$cc -std=c99 -Wall -Werror -o "$work/use_library_pc" "$here/use_library.c" \
    $(pkg-config --cflags --libs ZorSpeechEnh)
LD_LIBRARY_PATH="$libdir" "$work/use_library_pc"
echo "install check passed"
