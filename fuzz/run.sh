#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Builds the libFuzzer targets with clang (AddressSanitizer) into build-fuzz/,
# seeds a corpus, and runs each target for a bounded number of inputs.
# Exits non-zero on any finding.  FUZZ_RUNS bounds the inputs of each plain
# reading target, FUZZ_TRANSFORM_RUNS those of the targets that decode every
# input twice or write it first, FUZZ_INFLATE_RUNS those of the comparison of
# the two inflate back ends, FUZZ_SPLIT_RUNS those of the two-thread inflate
# against zlib; FUZZ_SECONDS caps each run's time.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=${FUZZ_BUILD_DIR:-$root/build-fuzz}
runs=${FUZZ_RUNS:-2000000}
transform_runs=${FUZZ_TRANSFORM_RUNS:-30000}
inflate_runs=${FUZZ_INFLATE_RUNS:-20000}
split_runs=${FUZZ_SPLIT_RUNS:-5000}
seconds=${FUZZ_SECONDS:-90}
cxx=${FUZZ_CXX:-clang++-14}

if ! command -v "$cxx" >/dev/null; then
    echo "fuzz: $cxx not found, skipping" >&2
    exit 0
fi

mkdir -p "$out/obj"
flags=(-std=c++20 -O1 -g -fno-omit-frame-pointer -fno-exceptions
       -I"$root/include" -I"$root/src")
[ -d /usr/include/tcl8.6 ] && flags+=(-I/usr/include/tcl8.6)
# The inflate back end as the default build has it: ISA-L when installed.
libs=(-lz -lm)
if [ -e /usr/include/isa-l/igzip_lib.h ]; then
    flags+=(-DZEDARA_INFLATE_ISAL=1)
    libs+=(-lisal)
fi

# Library sources; the interpreter glue is not needed to read chunks.
mapfile -t sources < <(cd "$root" && find src -name '*.cpp' | sort)
newest_header=$(find "$root/src" "$root/include" \( -name '*.hpp' -o -name '*.h' \) -printf '%T@\n' | sort -n | tail -1)

# Objects built with other flags are built again.
if [ -e "$out/flags" ] && [ "$(cat "$out/flags")" != "$(printf '%s\n' "${flags[@]}")" ]; then
    rm -f "$out"/obj/*.o
fi

objects=()
pending=()
for src in "${sources[@]}"; do
    if grep -qE '#include *[<"]tcl' "$root/$src"; then continue; fi
    if [ "$src" = src/platform/inflate_isal.cpp ] && [[ " ${libs[*]} " != *" -lisal "* ]]; then continue; fi
    obj="$out/obj/$(echo "$src" | tr '/' '_').o"
    objects+=("$obj")
    if [ ! -e "$obj" ] || [ "$root/$src" -nt "$obj" ] ||
       awk -v h="$newest_header" -v o="$(stat -c %Y "$obj")" 'BEGIN{exit !(h > o)}'; then
        pending+=("$src")
    fi
done

# Two compilers at a time: the machine is shared.
if [ ${#pending[@]} -gt 0 ]; then
    printf '%s\n' "${flags[@]}" > "$out/flags"
    printf '%s\n' "${pending[@]}" | xargs -P 2 -I{} bash -c '
        set -e
        mapfile -t flags < "$0/flags"
        "$1" "${flags[@]}" -fsanitize=fuzzer-no-link,address -c "$2/$3" \
            -o "$0/obj/$(echo "$3" | tr / _).o"' "$out" "$cxx" "$root" {}
fi

targets=(read_info push_read transform_read write_read split_inflate)
# The back-end comparison exists only where there is a second back end.
[[ " ${libs[*]} " == *" -lisal "* ]] && targets+=(inflate_differential)
for target in "${targets[@]}"; do
    "$cxx" "${flags[@]}" -fsanitize=fuzzer,address "$root/fuzz/$target.cc" "${objects[@]}" "${libs[@]}" \
        -o "$out/$target"
done

# Seeds: each input is one policy byte and a datastream.  0x24 makes every
# CRC pass unchecked, so that mutations reach the chunk readers.
seeds="$out/seeds"
corpus="$out/corpus"
rm -rf "$seeds"
mkdir -p "$seeds" "$corpus"
python3 - "$seeds" <<'PY'
import struct, sys, zlib, os
out = sys.argv[1]
def chunk(t, d):
    return struct.pack(">I", len(d)) + t + d + struct.pack(">I", zlib.crc32(t + d) & 0xffffffff)
sig = b"\x89PNG\r\n\x1a\n"
def ihdr(w, h, depth, color, interlace=0):
    return chunk(b"IHDR", struct.pack(">IIBBBBB", w, h, depth, color, 0, 0, interlace))
rows = b"".join(b"\0" + bytes(range(y, y + 4)) for y in range(4))
gray = sig + ihdr(4, 4, 8, 0) + chunk(b"gAMA", struct.pack(">I", 45455)) + \
       chunk(b"tEXt", b"Title\0seed") + chunk(b"IDAT", zlib.compress(rows)) + \
       chunk(b"zTXt", b"Comment\0\0" + zlib.compress(b"compressed text")) + \
       chunk(b"iTXt", b"Intl\0\1\0en\0Titel\0" + zlib.compress(b"text")) + \
       chunk(b"tIME", struct.pack(">HBBBBB", 2010, 5, 6, 7, 8, 9)) + chunk(b"IEND", b"")
pal = sig + ihdr(4, 4, 8, 3) + chunk(b"PLTE", bytes(range(12))) + chunk(b"tRNS", b"\x10\x20") + \
      chunk(b"bKGD", b"\1") + chunk(b"hIST", b"\0\1" * 4) + chunk(b"sPLT", b"pal\0\x08" + bytes(6) * 2) + \
      chunk(b"IDAT", zlib.compress(rows)) + chunk(b"vpAg", b"\0\0\0\4") + chunk(b"IEND", b"")
rgb = sig + ihdr(2, 2, 16, 6, 1) + chunk(b"cHRM", bytes(32)) + chunk(b"sBIT", b"\x08" * 4) + \
      chunk(b"iCCP", b"icc\0\0" + zlib.compress(bytes(200))) + chunk(b"pHYs", bytes(9)) + \
      chunk(b"oFFs", bytes(9)) + chunk(b"sCAL", b"\x01" + b"1.5\x002.5") + \
      chunk(b"pCAL", b"cal\0" + bytes(8) + b"\0\2u\x001\x002") + \
      chunk(b"IDAT", zlib.compress(bytes(64))) + chunk(b"IDAT", b"") + chunk(b"IEND", b"")
def fctl(seq, w, h, x, y, dispose, blend):
    return chunk(b"fcTL", struct.pack(">IIIIIHHBB", seq, w, h, x, y, 1, 10, dispose, blend))
def fdat(seq, data):
    return chunk(b"fdAT", struct.pack(">I", seq) + data)
small = b"".join(b"\1" + bytes(range(y, y + 2)) for y in range(2))
anim = sig + ihdr(4, 4, 8, 0) + chunk(b"acTL", struct.pack(">II", 3, 0)) + \
       fctl(0, 4, 4, 0, 0, 1, 0) + chunk(b"IDAT", zlib.compress(rows)) + \
       fctl(1, 2, 2, 1, 1, 2, 1) + fdat(2, zlib.compress(small)) + \
       fctl(3, 2, 2, 2, 2, 0, 1) + fdat(4, zlib.compress(small)[:5]) + fdat(5, zlib.compress(small)[5:]) + \
       chunk(b"cICP", b"\x09\x10\0\1") + chunk(b"eXIf", b"MM\0\x2a\0\0\0\x08") + chunk(b"IEND", b"")
hidden = sig + ihdr(2, 2, 16, 6, 1) + chunk(b"acTL", struct.pack(">II", 1, 2)) + \
         chunk(b"mDCV", bytes(24)) + chunk(b"cLLI", bytes(8)) + \
         chunk(b"IDAT", zlib.compress(bytes(64))) + fctl(0, 1, 1, 1, 0, 0, 0) + \
         fdat(1, zlib.compress(bytes(9))) + chunk(b"IEND", b"")
for name, data in (("gray", gray), ("palette", pal), ("rgb", rgb), ("anim", anim), ("hidden", hidden)):
    for policy in (0x00, 0x24, 0xE4):
        with open(os.path.join(out, "%s-%02x" % (name, policy)), "wb") as f:
            f.write(bytes([policy]) + data)
PY
suite="${ZEDARA_PNGSUITE:-$root/tests/data/pngsuite}"
if [ -d "$suite" ]; then
    for f in basn0g01 basn2c16 basn3p04 bgai4a16 ccwn3p08 ct1n0g04 ctzn0g04 cten0g04 \
             exif2c08 ps1n0g08 s09n3p02 tbrn2c08 z09n2c08 xcsn0g01 xhdn0g08 xlfn0g04; do
        [ -f "$suite/$f.png" ] || continue
        { printf '\x24'; cat "$suite/$f.png"; } > "$seeds/suite-$f"
    done
fi

# The push reader's inputs carry one more leading byte: the slice seed
# (odd: transformations; bit 1: animation frames).
push_seeds="$out/push-seeds"
rm -rf "$push_seeds"
mkdir -p "$push_seeds" "$out/push-corpus"
for f in "$seeds"/*; do
    { head -c 1 "$f"; printf '\x07'; tail -c +2 "$f"; } > "$push_seeds/$(basename "$f")"
    { head -c 1 "$f"; printf '\x06'; tail -c +2 "$f"; } > "$push_seeds/frames-$(basename "$f")"
done

# The transform target's inputs: the policy byte, three request bytes, the
# slice seed, then the datastream; each seed with a few request sets.
transform_seeds="$out/transform-seeds"
rm -rf "$transform_seeds"
mkdir -p "$transform_seeds" "$out/transform-corpus"
for f in "$seeds"/*; do
    for requests in '\x00\x00\x00' '\x31\x00\x00' '\x91\x02\x00' '\x10\x82\x04' '\xff\xff\xff'; do
        tag=$(printf "$requests" | od -An -tx1 | tr -d ' ')
        { head -c 1 "$f"; printf "$requests"; printf '\x05'; tail -c +2 "$f"; } \
            > "$transform_seeds/$(basename "$f")-$tag"
    done
done

# The write-then-read target's inputs: format, size, settings, extras, pixels.
write_seeds="$out/write-seeds"
rm -rf "$write_seeds"
mkdir -p "$write_seeds" "$out/write-corpus"
python3 - "$write_seeds" <<'PY'
import os, random, sys
rng = random.Random(13)
for i in range(30):
    head = bytes([i % 15 | (0x80 if i % 2 else 0), rng.randrange(64), rng.randrange(64),
                  rng.randrange(256), rng.randrange(16)])
    with open(os.path.join(sys.argv[1], "w%02d" % i), "wb") as f:
        f.write(head + bytes(rng.randrange(256) for _ in range(rng.randrange(1, 300))))
PY

# The inflate comparison's inputs: a mode byte, deflate settings, slice
# bounds and seed, a change and a cut, the form (zlib or raw, a preset
# window, a primed start, the flushes), then data (deflated here) or a stream.
inflate_seeds="$out/inflate-seeds"
rm -rf "$inflate_seeds"
mkdir -p "$inflate_seeds" "$out/inflate-corpus"
python3 - "$inflate_seeds" <<'PY'
import os, random, sys, zlib
rng = random.Random(19)
forms = [0x00, 0x01, 0x05, 0x02, 0x06, 0x0a, 0x03, 0x17, 0x37, 0x7b, 0x0d, 0x81, 0x86, 0x0f]
for i in range(48):
    mode = [0x01, 0x42, 0x83, 0xC1, 0x45, 0x49, 0x51, 0x8D, 0x61, 0x00][i % 10]
    form = forms[i % len(forms)]
    data = bytes((j * 7) % 251 if rng.random() < 0.8 else rng.randrange(256)
                 for j in range(rng.randrange(200, 9000)))
    if mode == 0x00:
        data = zlib.compress(data * 5)
        if form & 3:
            data = data[2:-4]
    head = bytes([mode, rng.randrange(256), rng.randrange(64), rng.randrange(64)] +
                 [rng.randrange(256) for _ in range(9)] + [form])
    with open(os.path.join(sys.argv[1], "z%02d" % i), "wb") as f:
        f.write(head + data)
PY
# And the inputs on which the two back ends once parted.
cp "$root"/tests/data/inflate-findings/* "$inflate_seeds"/

# The split inflate's inputs: deflate settings, the split point, a change,
# a cut or bytes after, then data (deflated here, repeated).
split_seeds="$out/split-seeds"
rm -rf "$split_seeds"
mkdir -p "$split_seeds" "$out/split-corpus"
python3 - "$split_seeds" <<'PY'
import os, random, sys
rng = random.Random(23)
for i in range(24):
    mode = (i % 3) | ((i // 4 % 4) << 2) | ((5 + i % 3) << 4) | (0x80 if i % 2 else 0)
    head = bytes([mode, 0x40 + rng.randrange(128), rng.randrange(256),
                  0 if i % 3 else rng.randrange(256), rng.randrange(256), rng.randrange(256),
                  0 if i % 2 else rng.randrange(16), rng.randrange(256)])
    data = bytes((j * 7 + j // 300) % 251 if rng.random() < 0.7 else rng.randrange(256)
                 for j in range(rng.randrange(2000, 12000)))
    with open(os.path.join(sys.argv[1], "s%02d" % i), "wb") as f:
        f.write(head + data)
PY

run_target() {
    local target=$1 corpus=$2 seeds=$3 count=${4:-$runs}
    local log="$out/$target.log"
    echo "fuzz: $target for at most $count inputs or ${seconds}s (log: $log)"
    if ! ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} \
        "$out/$target" -runs="$count" -max_total_time="$seconds" -max_len=16384 \
        -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$out/$target-" \
        "$corpus" "$seeds" >"$log" 2>&1; then
        tail -n 80 "$log"
        echo "fuzz: $target found a problem" >&2
        return 1
    fi
    grep -E '^stat::number_of_executed_units|^Done' "$log" || true
}
run_target read_info "$corpus" "$seeds"
run_target push_read "$out/push-corpus" "$push_seeds"
run_target transform_read "$out/transform-corpus" "$transform_seeds" "$transform_runs"
run_target write_read "$out/write-corpus" "$write_seeds" "$transform_runs"
run_target split_inflate "$out/split-corpus" "$split_seeds" "$split_runs"
if [ -x "$out/inflate_differential" ]; then
    run_target inflate_differential "$out/inflate-corpus" "$inflate_seeds" "$inflate_runs"
fi
