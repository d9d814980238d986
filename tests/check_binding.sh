#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The shared libraries bind their own references inside themselves and
# version every symbol they export.  Usage: check_binding.sh BUILD_DIR
set -euo pipefail
build=$1
fail() { echo "check_binding: $*" >&2; exit 1; }

soname=$(readelf -d "$build/libzedara.so" | sed -n 's/.*Library soname: \[\(.*\)\]/\1/p')
[ "$soname" = libzedara.so.1 ] || fail "libzedara.so has SONAME '$soname', not libzedara.so.1"
real=$(readlink -f "$build/libzedara.so")
[ "$(basename "$real")" = libzedara.so.1.4.2 ] || fail "libzedara.so resolves to $real"
[ "$(readlink "$build/libzedara.so.1")" = libzedara.so.1.4.2 ] || fail "libzedara.so.1 is not a link to libzedara.so.1.4.2"

# lib  version-node  pattern-of-own-names
check() {
    local lib=$1 node=$2 own=$3
    local exported unversioned outgoing
    exported=$(readelf --dyn-syms -W "$build/$lib" | awk '$7 != "UND" && $5 != "LOCAL" && $8 != "" {print $8}' | grep -E "^($own)" || true)
    [ -n "$exported" ] || fail "$lib exports none of its names"
    unversioned=$(echo "$exported" | grep -v "@@$node\$" || true)
    [ -z "$unversioned" ] || fail "$lib exports symbols outside $node: $unversioned"
    # A relocation against one of the library's own functions would let
    # another library's definition of that name win.
    outgoing=$(objdump -R "$build/$lib" | awk '{print $3}' | grep -E "^($own)" | grep -vE '^(zedaraStubs|zedaraStubsPtr|zadoreStubs)@' || true)
    [ -z "$outgoing" ] || fail "$lib resolves its own functions through the dynamic linker: $outgoing"
}
check libzedara.so ZEDARA_1.4 'png_|Zedara_|zedaraStubs'
check libzadore.so ZADORE_1.2 'Zadore_|zadoreStubs'
check libzedarapng.so ZEDARAPNG_1.4 'Zedarapng_'
echo "binding check passed"
