#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Builds and runs the one- and two-thread whole-image decode benchmark
# (bench/thread_decode_bench.cpp), pinned to two cores: the last two, or
# ZEDARA_BENCH_CPUS (e.g. 6,7).
#   bench/decode_threads.sh [FOLDER] [--runs N] [--min-mb M]
# FOLDER defaults to ../shared/bench-corpus beside the repository.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZEDARA_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -DZEDARA_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target zedara >/dev/null
g++ -std=c++20 -O2 -Wall -Wextra "$root/bench/thread_decode_bench.cpp" \
  -o "$build/thread_decode_bench" -I"$root/include" -L"$build" -Wl,-rpath,"$build" -lzedara -lisal
n=$(nproc)
cpus="${ZEDARA_BENCH_CPUS:-$((n - 2)),$((n - 1))}"
exec taskset -c "$cpus" "$build/thread_decode_bench" "$@"
