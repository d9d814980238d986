#!/usr/bin/python3
# SPDX-License-Identifier: Zlib
# Independent reference for animated PNG tests: each frame is cut out of the
# file as a still PNG (IHDR of the frame's size, PLTE, tRNS, its image data),
# decoded by pypng, and composed onto the canvas by the format's rules
# (dispose_op, blend_op with straight alpha), in floating point.
#   apng_reference.py compose FILE DEPTH OUT     canvases of every frame, RGBA at DEPTH bits
#   apng_reference.py compare FILE N PHOTO.png   frame N against an 8-bit RGBA PNG of it
#   apng_reference.py pillow OUT opaque|alpha over|source   an APNG by Pillow's writer
import sys, struct, zlib, png

def chunks(data):
    pos = 8
    while pos + 8 <= len(data):
        n, = struct.unpack(">I", data[pos:pos+4]); t = data[pos+4:pos+8]
        yield t, data[pos+8:pos+8+n]
        pos += 12 + n

def chunk(t, body):
    return struct.pack(">I", len(body)) + t + body + struct.pack(">I", zlib.crc32(t + body) & 0xffffffff)

def frames(data):
    ihdr = plte = trns = None; out = []; cur = None; idat_frame = None
    for t, body in chunks(data):
        if t == b"IHDR": ihdr = body
        elif t == b"PLTE": plte = body
        elif t == b"tRNS": trns = body
        elif t == b"fcTL":
            cur = {"fc": struct.unpack(">IIIIIHHBB", body), "data": b""}; out.append(cur)
        elif t == b"IDAT":
            if idat_frame is None: idat_frame = cur
            if idat_frame is not None: idat_frame["data"] += body
        elif t == b"fdAT": cur["data"] += body[4:]
    return ihdr, plte, trns, out

def still(ihdr, plte, trns, w, h, data):
    s = b"\x89PNG\r\n\x1a\n" + chunk(b"IHDR", struct.pack(">II", w, h) + ihdr[8:])
    if plte: s += chunk(b"PLTE", plte)
    if trns: s += chunk(b"tRNS", trns)
    return s + chunk(b"IDAT", data) + chunk(b"IEND", b"")

def rgba(pngbytes, depth):
    w, h, rows, meta = png.Reader(bytes=pngbytes).asRGBA()
    src = meta["bitdepth"]; top = (1 << depth) - 1; smax = (1 << src) - 1
    px = []
    for row in rows:
        r = list(row)
        if src != depth: r = [int(round(v * top / smax)) for v in r]
        px.append(r)
    return px

def canvases(data, depth):
    """Every frame composed onto the canvas: a list of canvases, rows of samples."""
    ihdr, plte, trns, fr = frames(data)
    W, H = struct.unpack(">II", ihdr[:8]); top = float((1 << depth) - 1)
    canvas = [[0] * (4 * W) for _ in range(H)]
    prev = None
    for i, f in enumerate(fr):
        seq, w, h, x, y, dn, dd, dispose, blend = f["fc"]
        if prev is not None:
            (px_, py_, pw_, ph_, pdisp, saved) = prev
            for yy in range(ph_):
                for xx in range(4 * pw_):
                    if pdisp == 1: canvas[py_ + yy][4 * px_ + xx] = 0
                    elif pdisp == 2: canvas[py_ + yy][4 * px_ + xx] = saved[yy][xx]
        if i == 0 and dispose == 2: dispose = 1
        saved = [canvas[y + yy][4 * x:4 * (x + w)] for yy in range(h)] if dispose == 2 else None
        pix = rgba(still(ihdr, plte, trns, w, h, f["data"]), depth)
        for yy in range(h):
            for xx in range(w):
                s = pix[yy][4 * xx:4 * xx + 4]; o = 4 * (x + xx); d = canvas[y + yy][o:o + 4]
                if blend == 0:
                    canvas[y + yy][o:o + 4] = s
                else:
                    sa = s[3] / top; da = d[3] / top; oa = sa + da * (1 - sa)
                    if oa == 0: r = [0, 0, 0, 0]
                    else:
                        r = [int(round((s[c] * sa + d[c] * da * (1 - sa)) / oa)) for c in range(3)]
                        r.append(int(round(oa * top)))
                    canvas[y + yy][o:o + 4] = r
        prev = (x, y, w, h, dispose, saved)
        yield W, H, [list(r) for r in canvas]

def compose_command(path, depth, outpath):
    out = open(outpath, "wb")
    result = list(canvases(open(path, "rb").read(), depth))
    out.write(struct.pack(">I", len(result)))
    for W, H, canvas in result:
        fmt = ">%dH" % (4 * W) if depth == 16 else "%dB" % (4 * W)
        for row in canvas: out.write(struct.pack(fmt, *row))

def compare_command(path, index, photo_png):
    """Frame `index` of `path` against a PNG of it (8-bit RGBA): colour where
    alpha is not 0, alpha everywhere, within 1."""
    result = list(canvases(open(path, "rb").read(), 8))
    W, H, ref = result[index]
    w, h, rows, meta = png.Reader(filename=photo_png).asRGBA8()
    got = [list(r) for r in rows]
    if (w, h) != (W, H):
        print("size %dx%d, expected %dx%d" % (w, h, W, H)); return 1
    worst = 0
    for y in range(H):
        for x in range(W):
            a, b = ref[y][4 * x:4 * x + 4], got[y][4 * x:4 * x + 4]
            channels = range(4) if a[3] else [3]
            for c in channels: worst = max(worst, abs(a[c] - b[c]))
    print("frames %d max difference %d" % (len(result), worst))
    return 0 if worst <= 1 else 1

def pillow_command(outpath, alpha, blend):
    """An animation made by Pillow's APNG writer, and for SOURCE its composed frames."""
    from PIL import Image
    w, h = 16, 12
    frames_ = []
    for i in range(4):
        im = Image.new("RGBA", (w, h), (0, 0, 0, 0))
        px = im.load()
        for y in range(h):
            for x in range(w):
                a = 255 if alpha == "opaque" else ((x * 37 + y * 11 + i * 50) % 256)
                px[x, y] = ((x * 16 + i * 40) % 256, (y * 20) % 256, (i * 60 + x) % 256, a)
        frames_.append(im)
    b = 1 if blend == "over" else 0
    frames_[0].save(outpath, save_all=True, append_images=frames_[1:], duration=[40, 50, 60, 70],
                    loop=2, disposal=[0, 1, 2, 0], blend=[b] * 4, optimize=False)
    # Pillow's own composition, trusted only for SOURCE (its OVER is wrong).
    if blend == "source":
        out = open(outpath + ".rgba", "wb")
        im = Image.open(outpath)
        for i in range(im.n_frames):
            im.seek(i); out.write(im.convert("RGBA").tobytes())

if __name__ == "__main__":
    cmd = sys.argv[1]
    if cmd == "compose": sys.exit(compose_command(sys.argv[2], int(sys.argv[3]), sys.argv[4]))
    if cmd == "compare": sys.exit(compare_command(sys.argv[2], int(sys.argv[3]), sys.argv[4]))
    if cmd == "pillow": sys.exit(pillow_command(sys.argv[2], sys.argv[3], sys.argv[4]))
    sys.exit("unknown command " + cmd)
