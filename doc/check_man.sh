#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Each man page renders without a single warning from groff.
# Usage: check_man.sh PAGE...
set -euo pipefail
status=0
for page in "$@"; do
  out=$(groff -ww -z -man "$page" 2>&1) || status=1
  if [ -n "$out" ]; then echo "$page: $out" >&2; status=1; fi
done
exit $status
