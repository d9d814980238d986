#!/usr/bin/python3
# SPDX-License-Identifier: Zlib
# What independent readers say of a file, as a Tcl dict with the keys of
# zedarapng::info, so that Tcl tests can hold the two side by side: the
# header, plays, idat_frame and frames from `zpng info --json` (which reads
# the chunks on its own, not through the library's reader), the texts from
# the chunks themselves, here (zpng shortens long ones).
#   png_info_oracle.py ZPNG FILE
import json, math, struct, subprocess, sys, zlib

def tcl(value):
    """A Tcl word: a string or int with its special characters escaped, a
    list as the braced list of its words."""
    if isinstance(value, list):
        return "{" + " ".join(tcl(v) for v in value) + "}"
    s = str(value)
    if s == "":
        return "{}"
    return "".join("\\" + c if c in ' \t{}[]"\\$;' else "\\n" if c == "\n" else c for c in s)

def texts(path):
    """Keys and values of tEXt, zTXt (Latin-1) and iTXt (UTF-8), in file order."""
    data = open(path, "rb").read()
    pos, out = 8, []
    while pos + 8 <= len(data):
        n, = struct.unpack(">I", data[pos:pos + 4])
        kind, body = data[pos + 4:pos + 8], data[pos + 8:pos + 8 + n]
        pos += 12 + n
        if kind not in (b"tEXt", b"zTXt", b"iTXt"):
            continue
        key, rest = body.split(b"\0", 1)
        if kind == b"tEXt":
            value = rest.decode("latin-1")
        elif kind == b"zTXt":
            value = zlib.decompress(rest[1:]).decode("latin-1")
        else:
            compressed, rest = rest[0], rest[2:]
            _lang, _translated, text = rest.split(b"\0", 2)
            value = (zlib.decompress(text) if compressed else text).decode("utf-8")
        out += [key.decode("latin-1"), value]
    return out

def main(zpng, path):
    out = subprocess.run([zpng, "info", "--json", path], capture_output=True, text=True).stdout
    info = json.loads(out.splitlines()[0])
    h = info["header"]
    words = ["width", h["width"], "height", h["height"], "bit_depth", h["bit_depth"],
             "color_type", h["color_type_name"].lower(), "interlace", int(h["interlaced"])]
    frames, plays, idat_frame, seen_idat = [], None, 0, False
    for c in info["chunks"]:
        t, v = c["type"], c.get("values", {})
        if t == "acTL":
            plays = v["plays"]
        elif t == "IDAT":
            seen_idat = True
        elif t == "fcTL":
            if not seen_idat:
                idat_frame = 1
            den = v["delay"][1] or 100
            frames.append(["delay", math.floor(v["delay_ms"] + 0.5),
                           "delay_fraction", [v["delay"][0], den],
                           "x", v["x_offset"], "y", v["y_offset"],
                           "width", v["width"], "height", v["height"],
                           "dispose", v["dispose"], "blend", v["blend"]])
    if plays is not None:
        words += ["plays", plays, "idat_frame", idat_frame, "frames", frames]
    words += ["text", texts(path)]
    print(" ".join(tcl(w) for w in words))

if __name__ == "__main__":
    main(sys.argv[1], sys.argv[2])
