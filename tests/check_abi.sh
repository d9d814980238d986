#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Compares the ABI of libzedara.so.1 with the stored description
# (abi/libzedara.abi) and the Debian symbols file: fails on a removed symbol
# or a changed public type or signature, passes on added symbols.
# Usage: check_abi.sh [--update] [BUILD_DIR]
#   BUILD_DIR  a build with debug information to reuse (default: a fresh
#              Debug build of the library alone)
#   --update   accept the library's ABI: rewrite the description and add new
#              symbols to the symbols file (existing ones keep their versions)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
stored=$root/abi/libzedara.abi
symbols=$root/debian/libzedara1.symbols
headers=$root/include/zedara
update=0
if [ "${1:-}" = --update ]; then update=1; shift; fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_abi: $*" >&2; exit 1; }

if [ $# -ge 1 ]; then
  build=$1
else
  build=$work/build
  cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Debug -DZEDARA_TESTS=OFF >/dev/null
  cmake --build "$build" -j "$(nproc)" --target zedara >/dev/null
fi
lib=$(readlink -f "$build/libzedara.so.1")
readelf -S "$lib" | grep -q '\.debug_info' || fail "$lib has no debug information"
version=$(sed -n 's/^project(zedara VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

# Only the types of the public headers count; locations and build paths
# would change the description on every edit.
describe() {
  abidw --headers-dir "$headers" --drop-private-types --no-show-locs --no-corpus-path \
        --no-comp-dir-path --out-file "$1" "$lib"
}

# The exported symbols as dpkg-gensymbols sees them (NAME@NODE, the version
# nodes themselves included).
exported() {
  objdump -T "$lib" | awk 'NF == 7 && $4 != "*UND*" && $6 !~ /^\(/ {print $7 "@" $6}' | sort -u
}

# The symbols file with the library's new symbols added under VERSION.
symbols_file() {
  echo "# SPDX-License-Identifier: Zlib"
  echo "# The symbols libzedara.so.1 exports, each with the version that first did."
  echo "# Written by tests/check_abi.sh --update."
  echo "libzedara.so.1 libzedara1 #MINVER#"
  echo "* Build-Depends-Package: libzedara-dev"
  exported | while read -r sym; do
    old=$(awk -v s="$sym" '$1 == s {print $2}' "$symbols" 2>/dev/null || true)
    echo " $sym ${old:-$version}"
  done
}

if [ $update = 1 ]; then
  describe "$stored"
  symbols_file > "$work/symbols"
  mv "$work/symbols" "$symbols"
  echo "check_abi: wrote $stored and $symbols"
  exit 0
fi

[ -f "$stored" ] || fail "no stored description at $stored (check_abi.sh --update writes it)"
status=0
abidiff --headers-dir2 "$headers" --drop-private-types "$stored" "$lib" > "$work/report" || status=$?
if [ $((status & 3)) != 0 ]; then
  cat "$work/report" >&2
  fail "abidiff could not compare (exit $status)"
fi
if [ $((status & 12)) != 0 ]; then
  # Added symbols alone keep every earlier caller running; anything else
  # is a change a person must accept.
  additions_only=0
  abidiff --headers-dir2 "$headers" --drop-private-types --no-added-syms "$stored" "$lib" >/dev/null &&
    additions_only=1
  if [ $additions_only = 0 ]; then
    cat "$work/report" >&2
    fail "the ABI of libzedara.so.1 changed (above); see CONTRIBUTING.md, section ABI"
  fi
  echo "check_abi: symbols added (compatible); tests/check_abi.sh --update records them:"
  sed -n '/Added/,$p' "$work/report"
fi

# Every symbol the symbols file promises is still exported.
gone=$(comm -23 <(awk '/^ /{print $1}' "$symbols" | sort -u) <(exported) || true)
[ -z "$gone" ] || fail "symbols in $symbols that libzedara.so.1 no longer exports: $gone"
echo "ABI check passed"
