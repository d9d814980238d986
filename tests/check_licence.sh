#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Fails when a tracked source, script or build file lacks the licence line
# (SPDX-License-Identifier: Zlib) within its first three lines.  Test data,
# prose and generated files are exempt.
set -euo pipefail
cd "$(dirname "$0")/.."

exempt() {
  case "$1" in
    tests/data/* | *.md | LICENSE) return 0 ;;
    # generated: the man pages (doc/mdman.py), the demo image (tools/make_demo_png.py)
    doc/zedara.3 | doc/zpng.1 | tools/demo_png.inc) return 0 ;;
    # formats without comments: the Debian changelog and source format
    debian/changelog | debian/source/format) return 0 ;;
    # generated: the stored ABI description (tests/check_abi.sh --update)
    abi/libzedara.abi) return 0 ;;
  esac
  return 1
}

missing=()
while IFS= read -r f; do
  [ -f "$f" ] || continue
  exempt "$f" && continue
  head -n 3 "$f" | grep -q 'SPDX-License-Identifier: Zlib' || missing+=("$f")
done < <(git ls-files --cached --others --exclude-standard)

if [ ${#missing[@]} -gt 0 ]; then
  echo "files without the licence line 'SPDX-License-Identifier: Zlib' in their first three lines:" >&2
  printf '  %s\n' "${missing[@]}" >&2
  exit 1
fi
echo "licence lines: every file carries one"
