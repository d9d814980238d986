#!/usr/bin/env bash
# SPDX-License-Identifier: Zlib
# Runs the manual's and the README's example programs and checks what they
# give.  Usage: run_examples.sh BIN_DIR PNGSUITE_DIR
set -euo pipefail
bin=$1 suite=$2
[ -d "$suite" ] || { echo "PngSuite not found: $suite" >&2; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAILED: $*" >&2; exit 1; }

# the writers' files are valid PNG, and read back
"$bin/write_rgba8" "$work/w.png"
pngcheck -q "$work/w.png" >/dev/null || fail "pngcheck rejects write_rgba8's file"
[ "$("$bin/read_rgba8" "$work/w.png" | cut -d, -f1-2)" = "64 x 48, 4 channels of 8 bits" ] || fail "read_rgba8 on w.png"
"$bin/readme_write" "$work/r.png"
pngcheck -q "$work/r.png" >/dev/null || fail "pngcheck rejects readme_write's file"
[ "$("$bin/readme_read" "$work/r.png")" = "32 x 16 RGBA" ] || fail "readme_read on r.png"

# the push reader gives what the sequential reader gives, interlaced or not
for f in basi6a08 basn3p04 basi0g01 basn4a16 tbbn2c16 oi9n2c16; do
  a=$("$bin/read_rgba8" "$suite/$f.png") b=$("$bin/progressive" "$suite/$f.png")
  [ "$a" = "$b" ] || fail "progressive and read_rgba8 differ on $f: $b / $a"
  case $a in *"4 channels of 8 bits"*) ;; *) fail "read_rgba8 on $f: $a";; esac
done
# damaged files are refused, not crashed on
for f in xcsn0g01 xd0n2c08; do
  if "$bin/read_rgba8" "$suite/$f.png" 2>/dev/null; then fail "read_rgba8 accepts $f"; fi
  if "$bin/progressive" "$suite/$f.png" 2>/dev/null; then fail "progressive accepts $f"; fi
done

"$bin/memory_io" >/dev/null 2>&1 || fail memory_io
"$bin/recipes" "$suite"/bas[in]*.png "$suite"/tb*.png "$suite"/s0*.png "$suite"/oi*.png >"$work/recipes" ||
  { cat "$work/recipes" >&2; fail recipes; }
# a private chunk before the image data and one after it
python3 - "$suite/basn0g08.png" "$work/private.png" <<'PY'
import struct, sys, zlib
png = open(sys.argv[1], 'rb').read()
def chunk(kind, data):
    return struct.pack('>I', len(data)) + kind + data + struct.pack('>I', zlib.crc32(kind + data))
ihdr_end, iend = 8 + 25, png.rindex(b'IEND') - 4
open(sys.argv[2], 'wb').write(png[:ihdr_end] + chunk(b'prVa', b'12345') + png[ihdr_end:iend] +
                              chunk(b'prVb', b'xy') + png[iend:])
PY
out=$("$bin/unknown_chunks" "$work/private.png") || fail "unknown_chunks: $out"
for line in "kept: prVa, 5 bytes, before the image data" "kept: prVb, 2 bytes, after the image data"; do
  grep -qF "$line" <<<"$out" || fail "unknown_chunks: no '$line' in: $out"
done

# animation: the writer's file is valid; both readers see the same frames and
# canvases, the canvases the independent reference composes where they are
# exact (SOURCE frames, and the restore after PREVIOUS), and Pillow agrees
"$bin/apng_write" "$work/a.png"
pngcheck -q "$work/a.png" >/dev/null || fail "pngcheck rejects apng_write's file"
seq_out=$("$bin/apng_read" "$work/a.png") || fail "apng_read: $seq_out"
push_out=$("$bin/apng_progressive" "$work/a.png") || fail "apng_progressive: $push_out"
[ "$seq_out" = "$push_out" ] || fail "apng_read and apng_progressive differ: $seq_out / $push_out"
grep -q "^frame 1: 8x8 at 4,4, 1/10 s, dispose previous, blend over, canvas " <<<"$seq_out" ||
  fail "apng_read: no frame 1 as written in: $seq_out"
reference=$(/usr/bin/python3 - "$work/a.png" "$(dirname "$0")/../../tests/support" <<'PY'
import sys
sys.path.insert(0, sys.argv[2])
import apng_reference
for n, (w, h, canvas) in enumerate(apng_reference.canvases(open(sys.argv[1], 'rb').read(), 8)):
    v = 2166136261
    for row in canvas:
        for b in row: v = ((v ^ b) * 16777619) & 0xffffffff
    print('%d %08x' % (n, v))
PY
) || fail "the reference cannot compose a.png"
for n in 0 2; do
  want=$(sed -n "s/^$n //p" <<<"$reference")
  grep -q "^frame $n: .*canvas $want\$" <<<"$seq_out" || fail "frame $n: $seq_out / reference $want"
done
[ "$(/usr/bin/python3 -c '
import sys
from PIL import Image
im = Image.open(sys.argv[1]); d = []
for i in range(im.n_frames): im.seek(i); d.append(int(im.info["duration"]))
print(im.n_frames, im.info.get("loop"), d)' "$work/a.png")" = "3 0 [100, 100, 500]" ] || fail "Pillow on a.png"
[ "$("$bin/apng_read" "$suite/basn0g08.png")" = "a still image" ] || fail "apng_read on a still image"
# a static image outside the animation, and frames smaller than the canvas
python3 - "$work/default.png" <<'PY'
import struct, sys, zlib
def chunk(t, b): return struct.pack('>I', len(b)) + t + b + struct.pack('>I', zlib.crc32(t + b))
def rows(w, h, v): return zlib.compress((b'\0' + bytes([v]) * 4 * w) * h)
def fctl(*v): return chunk(b'fcTL', struct.pack('>IIIIIHHBB', *v))
png = b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', struct.pack('>IIBBBBB', 6, 4, 8, 6, 0, 0, 0))
png += chunk(b'acTL', struct.pack('>II', 2, 5)) + chunk(b'IDAT', rows(6, 4, 10))
png += fctl(0, 3, 2, 1, 1, 1, 0, 1, 1) + chunk(b'fdAT', struct.pack('>I', 1) + rows(3, 2, 200))
png += fctl(2, 6, 4, 0, 0, 1, 3, 2, 0) + chunk(b'fdAT', struct.pack('>I', 3) + rows(6, 4, 30))
open(sys.argv[1], 'wb').write(png + chunk(b'IEND', b''))
PY
seq_out=$("$bin/apng_read" "$work/default.png") || fail "apng_read on default.png: $seq_out"
[ "$seq_out" = "$("$bin/apng_progressive" "$work/default.png")" ] || fail "the readers differ on default.png"
grep -q "the static image is not a frame" <<<"$seq_out" || fail "apng_read on default.png: $seq_out"
grep -q "^frame 0: 3x2 at 1,1, 1/100 s, dispose background, blend over" <<<"$seq_out" ||
  fail "apng_read on default.png: $seq_out"
# a wrong fdAT sequence number: the animation fails, the static image still reads
python3 - "$work/a.png" "$work/broken.png" <<'PY'
import struct, sys, zlib
png = bytearray(open(sys.argv[1], 'rb').read())
at = png.index(b'fdAT')
n, = struct.unpack('>I', png[at - 4:at])
png[at + 4:at + 8] = struct.pack('>I', 99)
png[at + 4 + n:at + 8 + n] = struct.pack('>I', zlib.crc32(bytes(png[at:at + 4 + n])))
open(sys.argv[2], 'wb').write(png)
PY
if out=$("$bin/apng_read" "$work/broken.png" 2>/dev/null); then fail "apng_read accepts a broken sequence: $out"; fi
grep -q "^animation error: " <<<"$out" || fail "apng_read on broken.png: $out"
case $("$bin/read_rgba8" "$work/broken.png" 2>/dev/null) in "32 x 32, 4 channels of 8 bits"*) ;; *) fail "read_rgba8 on broken.png";; esac

# the newer chunks, written and read back
out=$("$bin/hdr_chunks" "$work/hdr.png") || fail "hdr_chunks: $out"
[ "$out" = "cICP: primaries 9, transfer 16, matrix 0, full range 1
mDCV: red 0.708,0.292 green 0.170,0.797 blue 0.131,0.046 white 0.3127,0.3290, 0.0001 to 1000 cd/m2
cLLI: MaxCLL 10000000, MaxFALL 4000000 (0.0001 cd/m2)
eXIf: 14 bytes, big-endian" ] || fail "hdr_chunks printed: $out"
case $("$bin/read_rgba8" "$work/hdr.png") in "2 x 2, 4 channels of 8 bits"*) ;; *) fail "read_rgba8 on hdr.png";; esac
# the door: one call, rows, frames, in C and in C++
"$bin/door_write" "$work/d.png" && pngcheck -q "$work/d.png" >/dev/null || fail "door_write's file"
[ "$("$bin/readme_door" "$work/d.png")" = "64 x 48 RGBA" ] || fail "readme_door on d.png"
[ "$("$bin/door_read" "$work/d.png" | head -1)" = "64 x 48, 4 channels of 8 bits (stored: colour type 6, depth 8)" ] ||
  fail "door_read on d.png"
"$bin/door_read" "$work/d.png" | grep -qx "Title: a gradient" || fail "door_read: no text"
[ "$("$bin/door_read" "$suite/basi0g16.png" | head -1)" = "32 x 32, 1 channels of 16 bits (stored: colour type 0, depth 16, interlaced)" ] ||
  fail "door_read on basi0g16"
if "$bin/door_read" "$suite/xcsn0g01.png" 2>"$work/err"; then fail "door_read accepts xcsn0g01"; fi
grep -qF "IDAT: CRC error (broken PNG data)" "$work/err" || fail "door_read's message: $(cat "$work/err")"
"$bin/door_write_cpp" "$work/c.png" >/dev/null && pngcheck -q "$work/c.png" >/dev/null || fail "door_write_cpp's file"
[ "$("$bin/door_read_cpp" "$work/c.png")" = "32 x 16 RGBA, 512 opaque pixels" ] || fail "door_read_cpp on c.png"
for f in basn2c16 basi3p02 tbbn2c16 "$work/d.png"; do
  case $f in /*) p=$f ;; *) p=$suite/$f.png ;; esac
  a=$("$bin/door_stream" "$p") b=$("$bin/door_stream_cpp" "$p")
  [ -n "$a" ] && [ "$a" = "$b" ] || fail "door_stream and door_stream_cpp differ on $f: $a / $b"
done
frames="frame 0: 16 x 8 canvas, region 16 x 8 at 0,0, 100 ms
frame 1: 16 x 8 canvas, region 16 x 8 at 0,0, 100 ms
frame 2: 16 x 8 canvas, region 16 x 8 at 0,0, 500 ms"
[ "$("$bin/door_animation" "$work/da.png")" = "$frames" ] || fail "door_animation"
pngcheck -q "$work/da.png" >/dev/null || fail "pngcheck rejects door_animation's file"
[ "$("$bin/door_animation_cpp" "$work/da2.png")" = "$frames" ] || fail "door_animation_cpp"
cmp -s "$work/da.png" "$work/da2.png" || fail "door_animation and door_animation_cpp write different files"
echo "examples ok"
