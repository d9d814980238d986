#!/usr/bin/env bash
# Builds and runs the encode benchmark: zedara at its defaults on 1 and on 4
# threads beside spng, stb_image_write and lodepng.
#   bench/encode.sh [FOLDER] [--runs N]
# FOLDER defaults to ../shared/bench-corpus beside the repository.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZEDARA_BENCH_BUILD:-$root/build-bench}"
cmake -S "$root" -B "$build" -DZEDARA_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target zedara >/dev/null
g++ -std=c++20 -O2 -Wall -Wextra "$root/bench/encode_bench.cpp" -o "$build/encode_bench" \
  -I"$root/include" -L"$build" -Wl,-rpath,"$build" -lzedara -lspng -llodepng -lz -lm
args=("$@")
if [ ${#args[@]} -eq 0 ] || [[ "${args[0]}" == --* ]]; then
  args=("$root/../shared/bench-corpus" "${args[@]}")
fi
exec "$build/encode_bench" "${args[@]}"
