#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Installs the build into a temporary prefix and runs what it installed with
# an empty environment: the tool, a C program built with pkg-config and one
# built with find_package, and the three Tcl packages.
# Usage: install_test.sh BUILD_DIR 'inflate: NAME, deflate: NAME'
set -euo pipefail
build=$(cd "$1" && pwd)
back_ends=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
fail() { echo "install test: $*" >&2; exit 1; }
# Nothing from the caller's environment helps the installed files.
bare() { env -i "$@"; }

cmake --install "$build" --prefix "$prefix" >/dev/null

# The versioned library and its links.
libdir=$(dirname "$(find "$prefix" -name libzedara.so.1.4.2 | head -n 1)")
[ -f "$libdir/libzedara.so.1.4.2" ] && [ ! -L "$libdir/libzedara.so.1.4.2" ]
[ "$(readlink "$libdir/libzedara.so.1")" = libzedara.so.1.4.2 ]
[ "$(readlink "$libdir/libzedara.so")" = libzedara.so.1 ]

# The tool finds the library beside its own directory, and names the back
# ends the configure step found.
bare "$prefix/bin/zpng" --help >/dev/null || fail "installed zpng --help failed"
version=$(bare "$prefix/bin/zpng" --version) || fail "installed zpng --version failed"
[ "$(echo "$version" | sed -n 2p)" = "$back_ends" ] ||
  fail "zpng --version says '$version', the build found '$back_ends'"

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
[ "$(bare "$work/app/with_pkgconfig")" = 10402 ] || fail "the pkg-config client does not run"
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
[ "$(bare "$work/app/build/app")" = 10402 ] || fail "the CMake client does not run"

# The same against the build tree's package files.
cmake -S "$work/app" -B "$work/app/build-tree" -Dzedara_DIR="$build" >/dev/null
cmake --build "$work/app/build-tree" >/dev/null
[ "$("$work/app/build-tree/app")" = 10402 ]

# The Tcl packages load from the Tcl package directory.  A prefix of one's
# own is not on Tcl's default search path: the script names it in auto_path,
# as an application shipping its own packages does, rather than TCLLIBPATH.
tcl_dir=$(dirname "$(dirname "$(find "$prefix" -path '*zedara1.4.2.0.3/pkgIndex.tcl' | head -n 1)")")
tclsh=$(command -v tclsh)
cat > "$work/packages.tcl" <<TCL
lappend auto_path $tcl_dir
puts [package require zadore]
puts [package require zedara]
TCL
[ "$(bare "$tclsh" "$work/packages.tcl" | tr '\n' ' ')" = "1.2.5.0.3 1.4.2.0.3 " ] ||
  fail "the installed Tcl packages do not load"

# The Tk format, loaded first, finds the library itself; Tk needs only the
# display the virtual X server gives.
cat > "$work/tk.tcl" <<TCL
lappend auto_path $tcl_dir
package require Tk
package require zedarapng
set img [image create photo -width 3 -height 2]
\$img put #ff0000 -to 0 0 3 2
set back [image create photo -data [\$img data -format zedarapng] -format zedarapng]
puts "[image width \$back] [image height \$back] [\$back get 2 1]"
exit
TCL
tk_out=$(xvfb-run -a sh -c 'exec env -i DISPLAY="$DISPLAY" XAUTHORITY="$XAUTHORITY" "$0" "$1"' \
           "$tclsh" "$work/tk.tcl") || fail "the installed Tk format does not load: $tk_out"
[ "$tk_out" = "3 2 255 0 0" ] || fail "the installed Tk format gave '$tk_out'"
echo "install test passed"
