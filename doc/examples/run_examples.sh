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
[ "$("$bin/door_animation" "$work/a.png")" = "$frames" ] || fail "door_animation"
pngcheck -q "$work/a.png" >/dev/null || fail "pngcheck rejects door_animation's file"
[ "$("$bin/door_animation_cpp" "$work/a2.png")" = "$frames" ] || fail "door_animation_cpp"
cmp -s "$work/a.png" "$work/a2.png" || fail "door_animation and door_animation_cpp write different files"
echo "examples ok"
