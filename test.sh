#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Installs what the tests need (when root), builds, and runs every test in
# three builds: a Release build with GCC, an AddressSanitizer +
# UndefinedBehaviorSanitizer build (both refusing to build without the fast
# back ends, ISA-L and libdeflate), and a build with clang on zlib forced as the back
# end; then the ABI comparison, the Debian packages (built, checked by
# lintian, installed, used, removed) and bounded fuzz runs.  Warnings are
# errors here (ZEDARA_WERROR).
set -euo pipefail
cd "$(dirname "$0")"

packages=(cmake g++ make zlib1g-dev tcl8.6 tcl8.6-dev tk8.6 tk8.6-dev libgtest-dev
          clang-14 libclang-rt-14-dev xvfb xauth python3 python3-pil python3-png pngcheck pkg-config
          libisal-dev clang-format-14 groff-base man-db libdeflate-dev libspng-dev
          abigail-tools lintian debhelper devscripts libzopfli-dev zopfli libstb-dev liblodepng-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "missing packages (run as root to install): ${missing[*]}" >&2
  fi
fi

jobs=$(nproc 2>/dev/null || echo 2)

# Every source, script and build file carries the licence line.
tests/check_licence.sh
# The folders of src/ include each other only downwards, in the documented order.
python3 tests/check_layers.py

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEDARA_TESTS=ON \
        -DZEDARA_REQUIRE_TESTS=ON -DZEDARA_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 600)
}

# The two builds on the default back ends insist on the fast ones.
run_suite build -DCMAKE_BUILD_TYPE=Release -DZEDARA_REQUIRE_FAST=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan -DZEDARA_SANITIZE=ON -DZEDARA_REQUIRE_FAST=ON
CC=clang-14 CXX=clang++-14 run_suite build-clang -DZEDARA_INFLATE=zlib

# ThreadSanitizer, built by clang: threads encoding and decoding at once,
# whole-image reads on two decode threads, one inflate split across two,
# the strip pipeline of one write, and the Tcl package loaded (the zlib
# routes switched) while threads decode.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEDARA_TESTS=ON -DZEDARA_REQUIRE_TESTS=ON \
      -DZEDARA_THREAD_SANITIZE=ON -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build-tsan -j "$jobs" --target concurrency_test api_threads_test threaded_decode_test \
      split_inflate_test whole_image_write_test package_load_test
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
   ctest --output-on-failure --no-tests=error -R '^(Concurrency|ApiThreads|ThreadedDecode|SplitInflate|WholeImageWrite|PackageLoad)[.]' \
   --timeout 600)

# The public ABI against abi/libzedara.abi and the symbols file.
tests/check_abi.sh
# The Debian packages: built from a clean copy, lintian-clean, installed,
# used and removed.
timeout 1800 tests/check_packages.sh

if [ -x fuzz/run.sh ]; then
  fuzz/run.sh
fi

# The sources keep the layout of .clang-format.  Checked last, so that a
# formatting slip does not hide the results of the tests.
mapfile -t sources < <(find src include tools tests bench fuzz doc/examples zadore zedarapng -type f \
                         \( -name '*.c' -o -name '*.cc' -o -name '*.cpp' -o -name '*.h' -o -name '*.hpp' \) | sort)
unformatted=()
for f in "${sources[@]}"; do
  clang-format-14 --dry-run --Werror "$f" >/dev/null 2>&1 || unformatted+=("$f")
done
if [ ${#unformatted[@]} -gt 0 ]; then
  echo "not formatted as .clang-format says (clang-format-14 -i FILE):" >&2
  printf '  %s\n' "${unformatted[@]}" >&2
  exit 1
fi
echo "all tests passed"
