# SPDX-License-Identifier: Zlib
"""Decodes PngSuite files to 8-bit RGBA through a public-header-only C caller
and compares every pixel with Pillow.  Usage: check_rgba8.py PROGRAM SUITE"""
import subprocess
import sys

from PIL import Image

FILES = ["basn6a08", "basn6a16", "basn4a08", "basn4a16", "tbbn3p08", "tbrn2c08", "tp1n3p08"]


def main():
    program, suite = sys.argv[1], sys.argv[2]
    failed = 0
    for name in FILES:
        path = "%s/%s.png" % (suite, name)
        out = subprocess.run([program, path], stdout=subprocess.PIPE, check=True).stdout
        header, pixels = out.split(b"\n", 1)
        width, height = map(int, header.split())
        image = Image.open(path)
        if image.mode in ("I", "I;16", "I;16B"):
            raise SystemExit("%s: unexpected mode %s" % (name, image.mode))
        want = image.convert("RGBA").tobytes()
        if (width, height) != image.size or pixels != want:
            print("%s: pixels differ from Pillow's" % name)
            failed += 1
    if failed:
        sys.exit(1)
    print("%d files match" % len(FILES))


main()
