#!/usr/bin/env bash
# Installs the build into a temporary prefix, then builds a small C program
# against the installed tree twice: with pkg-config and with find_package.
# Usage: install_test.sh BUILD_DIR
set -euo pipefail
build=$(cd "$1" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix

cmake --install "$build" --prefix "$prefix" >/dev/null

mkdir -p "$work/app"
cat > "$work/app/main.c" <<'C'
#include <zedara/png.h>
#include <stdio.h>
int main(void) {
    png_context *ctx = png_create_read_struct(ZEDARA_VERSION_TEXT, NULL, NULL, NULL);
    if (ctx == NULL) return 1;
    printf("%u\n", (unsigned)png_access_version_number());
    png_destroy_read_struct(&ctx, NULL, NULL);
    return 0;
}
C

pc_dir=$(dirname "$(find "$prefix" -name zedara.pc | head -n 1)")
flags=$(PKG_CONFIG_PATH=$pc_dir pkg-config --cflags --libs zedara)
cc "$work/app/main.c" $flags -o "$work/app/with_pkgconfig"
[ "$(LD_LIBRARY_PATH=$(dirname "$(find "$prefix" -name libzedara.so | head -n 1)") "$work/app/with_pkgconfig")" = 10402 ]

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

# The installed Tcl packages load from the Tcl package directory.
tcl_dir=$(dirname "$(dirname "$(find "$prefix" -path '*zedara1.4.2.0.3/pkgIndex.tcl' | head -n 1)")")
[ "$(echo 'puts [package require zedara]' | TCLLIBPATH="$tcl_dir" tclsh)" = 1.4.2.0.3 ]
echo "install test passed"
