#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Builds and runs the split inflate benchmark (bench/split_inflate_bench.cpp)
# on the static library, pinned to two cores: the last two, or
# ZEDARA_BENCH_CPUS (e.g. 4,5); ZEDARA_INFLATE picks the back end.
#   bench/split_inflate.sh [FOLDER] [--runs N] [--share S] [--min-mb M]
# FOLDER defaults to ../shared/bench-corpus beside the repository.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
back_end="${ZEDARA_INFLATE:-}"
build="${ZEDARA_BENCH_BUILD:-$root/build-bench}${back_end:+-$back_end}"
cmake -S "$root" -B "$build" -DZEDARA_TESTS=OFF -DCMAKE_BUILD_TYPE=Release \
      ${back_end:+-DZEDARA_INFLATE=$back_end} >/dev/null
cmake --build "$build" -j2 --target zedara_static >/dev/null
libs=(-lz -lpthread)
if [ "$back_end" != zlib ]; then libs+=(-lisal); fi
g++ -std=c++20 -O2 -Wall -Wextra -I"$root/include" -I"$root/src" "$root/bench/split_inflate_bench.cpp" \
  -o "$build/split_inflate_bench" "$build/libzedara_static.a" "${libs[@]}"
folder="$root/../shared/bench-corpus"
if [ $# -gt 0 ] && [[ "$1" != --* ]]; then folder="$1"; shift; fi
n=$(nproc)
cpus="${ZEDARA_BENCH_CPUS:-$((n - 2)),$((n - 1))}"
exec taskset -c "$cpus" "$build/split_inflate_bench" "$@" "$folder"/*.png
