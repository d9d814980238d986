#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Installs what the tests need (when root), builds, and runs every test in
# three builds: a Release build with GCC, an AddressSanitizer +
# UndefinedBehaviorSanitizer build (both on the default inflate back end,
# ISA-L when installed), and a build with clang on zlib forced as the back
# end; then bounded fuzz runs.  Warnings are errors here (ZEDARA_WERROR).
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

run_suite() {
  local dir=$1; shift
  cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEDARA_TESTS=ON \
        -DZEDARA_REQUIRE_TESTS=ON -DZEDARA_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  (cd "$dir" && ctest --output-on-failure --no-tests=error -j "$jobs" --timeout 600)
}

run_suite build -DCMAKE_BUILD_TYPE=Release
ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
  run_suite build-asan -DZEDARA_SANITIZE=ON
CC=clang-14 CXX=clang++-14 run_suite build-clang -DZEDARA_INFLATE=zlib

# ThreadSanitizer, built by clang: threads encoding and decoding at once, and
# the strip pipeline of one write.
cmake -S . -B build-tsan -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZEDARA_TESTS=ON -DZEDARA_REQUIRE_TESTS=ON \
      -DZEDARA_THREAD_SANITIZE=ON -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 >/dev/null
cmake --build build-tsan -j "$jobs" --target concurrency_test whole_image_write_test
(cd build-tsan && TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
   ctest --output-on-failure --no-tests=error -R '^(Concurrency|WholeImageWrite)[.]' --timeout 600)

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
