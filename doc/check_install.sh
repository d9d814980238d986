#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# cmake --install puts the man pages where man finds them.
# Usage: check_install.sh BUILD_DIR
set -euo pipefail
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cmake --install "$1" --prefix "$work" >/dev/null
for page in share/man/man3/zedara.3 share/man/man1/zpng.1; do
  [ -f "$work/$page" ] || { echo "not installed: $page" >&2; exit 1; }
done
[ -x "$work/bin/zpng" ] || { echo "not installed: bin/zpng" >&2; exit 1; }
MANPATH=$work/share/man man -w zedara >/dev/null
