#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Builds the Debian packages from a clean copy of the tree, runs lintian on
# them (no error, no warning), installs them, builds and runs a pkg-config
# client, runs zpng demo and loads the Tcl package, then removes them again.
# Needs root (apt-get).  Usage: check_packages.sh [OUT_DIR]
#   OUT_DIR  keeps the built packages and the logs (default: a temporary one)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d)
out=${1:-$work/out}
mkdir -p "$out"
packages=(libzedara1 libzedara-dev zpng tcl-zedara)
installed=0
cleanup() {
  if [ $installed = 1 ]; then
    apt_get purge -y -qq "${packages[@]}" >/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "check_packages: $*" >&2; exit 1; }
[ "$(id -u)" = 0 ] || fail "needs root to install the packages"
# One run at a time on a machine: the packages' names are the same in every
# checkout.
exec 9>/var/lock/zedara-check-packages.lock
flock -w 1800 9 || fail "another check_packages.sh holds /var/lock/zedara-check-packages.lock"
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=600 "$@"; }
for p in "${packages[@]}"; do
  if dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    fail "$p is installed already; this check installs and removes it"
  fi
done

# The files a clone would hold, tracked or about to be, none of the builds.
src=$work/zedara-1.4.2
mkdir -p "$src"
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
   while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
   tar --null -cf - -T -) | tar -xf - -C "$src"

echo "check_packages: building the packages"
(cd "$src" && DEB_BUILD_OPTIONS="nocheck parallel=$(nproc)" \
   timeout 1200 dpkg-buildpackage -us -uc -b >"$out/build.log" 2>&1) ||
  { tail -n 40 "$out/build.log" >&2; fail "dpkg-buildpackage failed (log: $out/build.log)"; }
# dpkg-gensymbols reports symbols the symbols file does not list yet.
grep -A20 '^dpkg-gensymbols: warning' "$out/build.log" || true
cp "$work"/*.deb "$work"/*.changes "$work"/*.buildinfo "$out/"

echo "check_packages: lintian"
lintian --fail-on error,warning --info "$out"/*.changes | tee "$out/lintian.log" ||
  fail "lintian reports errors or warnings (above)"

echo "check_packages: installing"
installed=1
apt_get install -y -qq --no-install-recommends "$out"/*.deb >"$out/install.log" 2>&1 ||
  { cat "$out/install.log" >&2; fail "apt-get install failed"; }

cat > "$work/client.c" <<'C'
#include <zedara/png.h>
#include <stdio.h>
int main(void) {
    png_context *ctx = png_create_write_struct(PNG_VERSION_TEXT, NULL, NULL, NULL);
    if (ctx == NULL) return 1;
    printf("%u %s\n", (unsigned)png_access_version_number(), png_get_inflate_back_end());
    png_destroy_write_struct(&ctx, NULL);
    return 0;
}
C
# shellcheck disable=SC2046
cc "$work/client.c" $(pkg-config --cflags --libs zedara) -o "$work/client" || fail "the pkg-config client does not build"
client_out=$("$work/client") || fail "the pkg-config client does not run"
case "$client_out" in "10402 "*) ;; *) fail "the pkg-config client printed '$client_out'" ;; esac
readelf -d "$work/client" | grep -q 'RUNPATH\|RPATH' && fail "a client of the system library got a run path"
env -i /usr/bin/zpng demo >"$out/demo.log" || { cat "$out/demo.log" >&2; fail "zpng demo failed"; }
tcl_out=$(echo 'puts [package require zedara]' | env -i tclsh) || fail "package require zedara failed"
[ "$tcl_out" = 1.4.2.0.3 ] || fail "package require zedara gave '$tcl_out'"
echo "check_packages: passed (${packages[*]})"
