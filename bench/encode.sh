#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Builds and runs the encode benchmark: zedara at its defaults on 1, 2 and 4
# threads beside spng, stb_image_write and lodepng.  The process is pinned to
# four cores (the last four; ZEDARA_BENCH_CPUS picks others), so that the
# 4-thread figure has its cores and the 1-thread ones run as they would alone.
#   bench/encode.sh [FOLDER] [--runs N]
# FOLDER defaults to ../shared/bench-corpus beside the repository.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZEDARA_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -DZEDARA_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target zedara >/dev/null
g++ -std=c++20 -O2 -Wall -Wextra "$root/bench/encode_bench.cpp" -o "$build/encode_bench" \
  -I"$root/include" -L"$build" -Wl,-rpath,"$build" -lzedara -lspng -llodepng -lz -lm
args=("$@")
if [ ${#args[@]} -eq 0 ] || [[ "${args[0]}" == --* ]]; then
  args=("$root/../shared/bench-corpus" "${args[@]}")
fi
n=$(nproc)
if [ -n "${ZEDARA_BENCH_CPUS:-}" ]; then cpus=$ZEDARA_BENCH_CPUS
elif [ "$n" -ge 4 ]; then cpus="$((n - 4))-$((n - 1))"
else cpus="0-$((n - 1))"; fi
exec taskset -c "$cpus" "$build/encode_bench" "${args[@]}"
