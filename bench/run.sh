#!/usr/bin/env bash
# Builds and runs the benchmarks against spng, stb_image(_write) and lodepng:
# decoding (with a bare zlib inflate as the floor) and encoding; and the
# chunk floods (zedara alone: 25k to 100k small chunks, time per chunk).
#   bench/run.sh [decode|encode|floods|all] [FOLDER] [--runs N]
# The default is all; FOLDER defaults to ../shared/bench-corpus beside the
# repository.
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

which=all
case "${1:-}" in
  decode|encode|floods|all) which="$1"; shift ;;
esac

# The library as the default build makes it.
cmake -S "$root" -B "$build" -DZEDARA_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target zedara >/dev/null
link=(-I"$root/include" -L"$build" -Wl,-rpath,"$build" -lzedara -lspng -llodepng -lz -lm)
g++ -std=c++20 -O2 -Wall -Wextra "$root/bench/chunk_flood_bench.cpp" -o "$build/chunk_flood_bench" "${link[@]}"
if [ "$which" = floods ]; then
  exec "$build/chunk_flood_bench" "$@"
fi
g++ -std=c++20 -O2 -Wall -Wextra "$root/bench/decode_bench.cpp" -o "$build/decode_bench" "${link[@]}"
g++ -std=c++20 -O2 -Wall -Wextra "$root/bench/encode_bench.cpp" -o "$build/encode_bench" "${link[@]}"

args=("$@")
if [ ${#args[@]} -eq 0 ] || [[ "${args[0]}" == --* ]]; then
  args=("$root/../shared/bench-corpus" "${args[@]}")
fi
status=0
if [ "$which" != encode ]; then
  "$build/decode_bench" "${args[@]}" || status=1
  [ "$which" = all ] && echo
fi
if [ "$which" != decode ]; then
  "$build/encode_bench" "${args[@]}" || status=1
fi
if [ "$which" = all ]; then
  echo
  "$build/chunk_flood_bench" "$@" || status=1
fi
exit $status
