#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Builds and runs the benchmarks against spng, stb_image(_write) and lodepng:
# decoding (with a bare system-zlib inflate as the floor; zedara once with
# each inflate back end) and encoding; and the chunk floods (zedara alone:
# 25k to 100k small chunks, time per chunk); push alone runs zedara's push
# reader over the corpus in 64 KiB slices (--slice BYTES for another size).
# Decoding, pushing and the floods run pinned to one core, encoding to four
# (bench/encode.sh).
#   bench/run.sh [decode|encode|floods|push|all] [FOLDER] [--runs N]
# The default is all; FOLDER defaults to ../shared/bench-corpus beside the
# repository; ZEDARA_BENCH_CPU picks the core (default: the last one).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
build="${ZEDARA_BENCH_BUILD:-$root/build-bench}"

peers=(libspng-dev libstb-dev liblodepng-dev zlib1g-dev libisal-dev util-linux)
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

which=all
case "${1:-}" in
  decode|encode|floods|push|all) which="$1"; shift ;;
esac

# The library as the default build makes it (inflate on ISA-L), and once
# more with zlib as the inflate back end.
cmake -S "$root" -B "$build" -DZEDARA_TESTS=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target zedara >/dev/null
peer_libs=(-lspng -llodepng -lz -lm)
link=(-I"$root/include" -L"$build" -Wl,-rpath,"$build" -lzedara "${peer_libs[@]}")
cpu="${ZEDARA_BENCH_CPU:-$(( $(nproc) - 1 ))}"
pin=(taskset -c "$cpu")
g++ -std=c++20 -O2 -Wall -Wextra "$root/bench/chunk_flood_bench.cpp" -o "$build/chunk_flood_bench" "${link[@]}"
if [ "$which" = floods ]; then
  exec "${pin[@]}" "$build/chunk_flood_bench" "$@"
fi
if [ "$which" = push ]; then
  g++ -std=c++20 -O2 -Wall -Wextra "$root/bench/push_bench.cpp" -o "$build/push_bench" "${link[@]}"
  exec "${pin[@]}" "$build/push_bench" "$@"
fi
cmake -S "$root" -B "$build-zlib" -DZEDARA_TESTS=OFF -DCMAKE_BUILD_TYPE=Release \
      -DZEDARA_INFLATE=zlib >/dev/null
cmake --build "$build-zlib" -j2 --target zedara >/dev/null
link_zlib=(-I"$root/include" -L"$build-zlib" -Wl,-rpath,"$build-zlib" -lzedara "${peer_libs[@]}")
g++ -std=c++20 -O2 -Wall -Wextra "$root/bench/decode_bench.cpp" -o "$build/decode_bench" "${link[@]}"
g++ -std=c++20 -O2 -Wall -Wextra "$root/bench/decode_bench.cpp" -o "$build-zlib/decode_bench" "${link_zlib[@]}"

args=("$@")
if [ ${#args[@]} -eq 0 ] || [[ "${args[0]}" == --* ]]; then
  args=("$root/../shared/bench-corpus" "${args[@]}")
fi
status=0
if [ "$which" != encode ]; then
  "${pin[@]}" "$build/decode_bench" --back-end isal "${args[@]}" || status=1
  echo
  "${pin[@]}" "$build-zlib/decode_bench" --back-end zlib --zedara-only "${args[@]}" || status=1
  [ "$which" = all ] && echo
fi
if [ "$which" != decode ]; then
  # On four cores of its own, for the threaded column (bench/encode.sh).
  "$root/bench/encode.sh" "${args[@]}" || status=1
fi
if [ "$which" = all ]; then
  echo
  "${pin[@]}" "$build/chunk_flood_bench" "$@" || status=1
fi
exit $status
