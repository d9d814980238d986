#!/usr/bin/env bash
# Builds and runs the decode benchmark: zedara against spng, stb_image and
# lodepng, with a bare zlib inflate as the floor.
#   bench/run.sh [FOLDER] [--runs N]
# FOLDER defaults to ../shared/bench-corpus beside the repository.
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZEDARA_BENCH_BUILD:-$root/build-bench}"

peers=(libspng-dev libstb-dev liblodepng-dev zlib1g-dev)
missing=()
for p in "${peers[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  else
    echo "bench: missing packages (run as root to install): ${missing[*]}" >&2
    exit 1
  fi
fi

# The library as the default build makes it.
cmake -S "$root" -B "$build" -DZEDARA_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target zedara >/dev/null
g++ -std=c++20 -O2 -Wall -Wextra -I"$root/include" "$root/bench/decode_bench.cpp" \
    -o "$build/decode_bench" -L"$build" -Wl,-rpath,"$build" -lzedara -lspng -llodepng -lz -lm

args=("$@")
if [ ${#args[@]} -eq 0 ] || [[ "${args[0]}" == --* ]]; then
  args=("$root/../shared/bench-corpus" "${args[@]}")
fi
exec "$build/decode_bench" "${args[@]}"
