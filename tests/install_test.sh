#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Installs the build into a temporary prefix, then builds a small C program
# against the installed tree twice: with pkg-config and with find_package.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

# The versioned library and its links.
libdir=$(dirname "$(find "$prefix" -name libzedara.so.1.4.2 | head -n 1)")
[ -f "$libdir/libzedara.so.1.4.2" ] && [ ! -L "$libdir/libzedara.so.1.4.2" ]
[ "$(readlink "$libdir/libzedara.so.1")" = libzedara.so.1.4.2 ]
[ "$(readlink "$libdir/libzedara.so")" = libzedara.so.1 ]

mkdir -p "$work/app"
cat > "$work/app/main.c" <<'C'
#include <zedara/png.h>
#include <stdio.h>
int main(void) {
    png_context *ctx = png_create_read_struct(PNG_VERSION_TEXT, NULL, NULL, NULL);
    if (ctx == NULL || PNG_COLOR_TYPE_RGB_ALPHA != 6 || PNG_TRANSFORM_EXPAND != 0x10) return 1;
    printf("%u\n", (unsigned)png_access_version_number());
    png_destroy_read_struct(&ctx, NULL, NULL);
    return 0;
}
C

pc_dir=$(dirname "$(find "$prefix" -name zedara.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs zedara)
cc "$work/app/main.c" $flags -o "$work/app/with_pkgconfig"
[ "$(LD_LIBRARY_PATH=$libdir "$work/app/with_pkgconfig")" = 10402 ]
# The program needs the ABI version, not the development link.
readelf -d "$work/app/with_pkgconfig" | grep -q 'Shared library: \[libzedara.so.1\]'
# ... and its references carry the library's version node.
readelf --dyn-syms -W "$work/app/with_pkgconfig" | grep -q 'png_create_read_struct@ZEDARA_1.4'

cat > "$work/app/CMakeLists.txt" <<'CM'
cmake_minimum_required(VERSION 3.25)
project(app C)
find_package(zedara REQUIRED)
add_executable(app main.c)
target_link_libraries(app PRIVATE zedara::zedara)
CM
cmake -S "$work/app" -B "$work/app/build" -DCMAKE_PREFIX_PATH="$prefix" >/dev/null
cmake --build "$work/app/build" >/dev/null
[ "$("$work/app/build/app")" = 10402 ]

# The same against the build tree's package files.
cmake -S "$work/app" -B "$work/app/build-tree" -Dzedara_DIR="$build" >/dev/null
cmake --build "$work/app/build-tree" >/dev/null
[ "$("$work/app/build-tree/app")" = 10402 ]

# The installed Tcl packages load from the Tcl package directory.
tcl_dir=$(dirname "$(dirname "$(find "$prefix" -path '*zedara1.4.2.0.3/pkgIndex.tcl' | head -n 1)")")
[ "$(echo 'puts [package require zedara]' | TCLLIBPATH="$tcl_dir" tclsh)" = 1.4.2.0.3 ]
echo "install test passed"
