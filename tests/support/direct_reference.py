# SPDX-License-Identifier: Zlib
# pypng's reading of PNG files with palette and tRNS expanded, at the file's depth, sBIT ignored.
"""Usage: direct_reference.py OUT FILE...

For each file OUT receives a line "width height planes bitdepth" and then
width x height x planes samples as little-endian 16-bit words."""
import struct
import sys

import png


def main():
    with open(sys.argv[1], "wb") as out:
        for path in sys.argv[2:]:
            r = png.Reader(filename=path)
            r.preamble()
            r.sbit = None  # samples as stored, not rescaled to their significant bits
            width, height, rows, info = r.asDirect()
            samples = [v for row in rows for v in row]
            out.write(b"%d %d %d %d\n" % (width, height, info["planes"], info["bitdepth"]))
            out.write(struct.pack("<%dH" % len(samples), *samples))


main()
