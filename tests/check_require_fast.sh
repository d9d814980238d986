#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# The configure step names the back ends it found, and with
# ZEDARA_REQUIRE_FAST refuses to go on without the fast ones.
# Usage: check_require_fast.sh SOURCE_DIR
set -euo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "check_require_fast: $*" >&2; exit 1; }

# options  expected-status  pattern the output must hold
cases=(
  "-DZEDARA_INFLATE=zlib -DZEDARA_REQUIRE_FAST=ON|1|ZEDARA_REQUIRE_FAST: missing ISA-L for inflate"
  "-DZEDARA_INFLATE=zlib|0|-- inflate back end: zlib [0-9]+[.][0-9]+"
  "-DZEDARA_REQUIRE_FAST=ON|0|-- inflate back end: ISA-L [0-9]+[.][0-9]+"
  "-DZEDARA_REQUIRE_FAST=ON|0|-- whole-image deflate: libdeflate [0-9]+[.][0-9]+"
)
n=0
for c in "${cases[@]}"; do
  IFS='|' read -r options expected pattern <<<"$c"
  n=$((n + 1))
  status=0
  # shellcheck disable=SC2086
  cmake -S "$src" -B "$work/$n" -DZEDARA_TESTS=OFF $options >"$work/$n.log" 2>&1 || status=1
  [ $status = "$expected" ] || { cat "$work/$n.log" >&2; fail "$options: configure exit $status, not $expected"; }
  grep -Eq -- "$pattern" "$work/$n.log" || { cat "$work/$n.log" >&2; fail "$options: no '$pattern'"; }
done
echo "require-fast check passed"
