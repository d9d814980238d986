// SPDX-License-Identifier: Zlib
// zpng encode: Netpbm and PNG inputs to PNG with the same samples, its
// refusals, and the metadata options read back with info.
#include "support/zpng_harness.hpp"

namespace {

// ---- encode ----

struct NetpbmCase {
    const char *name;
    const char *magic;  // P5, P6 or P7
    int channels;
    uint32_t maxval;
    const char *options;
    int png_depth;
    int filter_byte;  // every row's filter type in the output, or -1
    int sbit;         // the sBIT value of every channel, or 0 for none
};

// Smooth runs and noise, every sample at most maxval.
std::string netpbm_file(const NetpbmCase &c, uint32_t w, uint32_t h) {
    std::string head;
    if (std::string(c.magic) == "P7") {
        static const char *tuple[] = {"", "GRAYSCALE", "GRAYSCALE_ALPHA", "RGB", "RGB_ALPHA"};
        head = "P7\nWIDTH " + std::to_string(w) + "\n# a comment line\nHEIGHT " +
               std::to_string(h) + "\nDEPTH " + std::to_string(c.channels) + "\nMAXVAL " +
               std::to_string(c.maxval) + "\nTUPLTYPE " + tuple[c.channels] + "\nENDHDR\n";
    } else {
        head = std::string(c.magic) + "\n# made by the test\n" + std::to_string(w) + " " +
               std::to_string(h) + "\n" + std::to_string(c.maxval) + "\n";
    }
    std::string body;
    uint32_t state = 7;
    for (uint32_t y = 0; y < h; ++y)
        for (uint32_t x = 0; x < w; ++x)
            for (int ch = 0; ch < c.channels; ++ch) {
                state = state * 1103515245u + 12345u;
                uint64_t smooth = uint64_t(x * 5 + y * 3 + uint32_t(ch) * 40) * c.maxval / 300;
                uint32_t v =
                    uint32_t(((x + y) % 7 == 0 ? (state >> 8) : smooth) % (uint64_t(c.maxval) + 1));
                if (c.maxval > 255) body += char(v >> 8);
                body += char(v);
            }
    return head + body;
}

// pypng reads OUT; its samples must be IN's (scaled when MAXVAL is not the
// PNG depth's own); the filter bytes and sBIT are checked from the chunks.
const char encode_check[] = R"PY(
import sys, struct, zlib, png
src, out, w, h, ch, maxval, depth, filt, sbit, head_len = sys.argv[1:11]
w, h, ch, maxval, depth, filt, sbit, head_len = map(int, (w, h, ch, maxval, depth, filt, sbit, head_len))
raw = open(src, 'rb').read()[head_len:]
sb = 2 if maxval > 255 else 1
vals = [int.from_bytes(raw[i:i + sb], 'big') for i in range(0, w * h * ch * sb, sb)]
W, H, px, info = png.Reader(filename=out).read_flat()
px = list(px)
if (W, H, info['bitdepth'], info['planes']) != (w, h, depth, ch):
    sys.exit('header %r' % ((W, H, info['bitdepth'], info['planes']),))
top = (1 << depth) - 1
want = vals if top == maxval or depth < 8 else [(v * top * 2 + maxval) // (2 * maxval) for v in vals]
if px != want:
    sys.exit('samples differ')
b = open(out, 'rb').read()
at, idat, chunks = 8, b'', {}
while at < len(b):
    n, = struct.unpack('>I', b[at:at + 4])
    t = b[at + 4:at + 8]
    if t == b'IDAT': idat += b[at + 8:at + 8 + n]
    chunks[t] = b[at + 8:at + 8 + n]
    at += 12 + n
if filt >= 0:
    data = zlib.decompress(idat)
    stride = 1 + (w * ch * depth + 7) // 8
    if {data[i] for i in range(0, len(data), stride)} != {filt}:
        sys.exit('filter bytes differ')
if (chunks.get(b'sBIT') or b'') != bytes([sbit] * (ch if sbit else 0)):
    sys.exit('sBIT %r' % chunks.get(b'sBIT'))
)PY";

TEST_F(Zpng, EncodeNetpbmToPngWithTheSameSamples) {
    ASSERT_TRUE(have_command(python + " -c 'import png'")) << "pypng (python3-png) is needed";
    ASSERT_TRUE(have_command("command -v pngcheck")) << "pngcheck is needed";
    const NetpbmCase cases[] = {
        {"g8.pgm", "P5", 1, 255, "--filter up", 8, 2, 0},
        {"g16.pgm", "P5", 1, 65535, "--interlace", 16, -1, 0},
        {"g4.pgm", "P5", 1, 15, "--filter sub", 4, 1, 0},  // values kept, 4-bit gray
        {"g1.pgm", "P5", 1, 1, "--interlace --level 0", 1, -1, 0},
        {"rgb8.ppm", "P6", 3, 255, "--filter paeth --level 9", 8, 4, 0},
        {"rgb16.ppm", "P6", 3, 65535, "--filter all --interlace", 16, -1, 0},
        {"rgb10.ppm", "P6", 3, 1023, "--filter avg", 16, 3, 10},  // scaled, sBIT kept
        {"ga16.pam", "P7", 2, 65535, "--filter none --strategy rle", 16, 0, 0},
        {"rgba8.pam", "P7", 4, 255, "--interlace", 8, -1, 0},
        {"rgba16.pam", "P7", 4, 65535, "", 16, -1, 0},
        {"ga5.pam", "P7", 2, 31, "", 8, -1, 5},
    };
    const uint32_t w = 37, h = 11;  // odd sizes: partial Adam7 passes, bytes with padding bits
    for (const NetpbmCase &c : cases) {
        fs::path in = dir_ / c.name, out = dir_ / (std::string(c.name) + ".png");
        std::string file = netpbm_file(c, w, h);
        write_bytes(in, file);
        // --no-reduce: the format follows the input's MAXVAL and channels
        ToolRun r =
            run("ZPNG encode --no-reduce " + in.string() + " -o " + out.string() + " " + c.options);
        ASSERT_EQ(r.status, 0) << c.name << r.err;
        EXPECT_NE(r.err.find(" bytes ("), std::string::npos) << r.err;
        EXPECT_TRUE(pngcheck_ok(out)) << c.name;
        size_t head_len =
            file.size() - size_t(w) * h * uint32_t(c.channels) * (c.maxval > 255 ? 2 : 1);
        std::string args = in.string() + " " + out.string();
        for (long long v : {(long long)w, (long long)h, (long long)c.channels, (long long)c.maxval,
                            (long long)c.png_depth, (long long)c.filter_byte, (long long)c.sbit,
                            (long long)head_len})
            args.append(" ").append(std::to_string(v));
        EXPECT_TRUE(python_passes(dir_, encode_check, args)) << c.name << " " << c.options;
    }
    // the level reaches deflate: level 0 stores every filtered byte
    fs::path in = dir_ / "rgb8.ppm";
    ASSERT_EQ(run("ZPNG encode --no-reduce " + in.string() + " -o " + (dir_ / "l0.png").string() +
                  " --level 0")
                  .status,
              0);
    ASSERT_EQ(run("ZPNG encode --no-reduce " + in.string() + " -o " + (dir_ / "l9.png").string() +
                  " --level 9")
                  .status,
              0);
    EXPECT_GT(fs::file_size(dir_ / "l0.png"), (w * 3 + 1) * h);
    EXPECT_LT(fs::file_size(dir_ / "l9.png"), (w * 3 + 1) * h * 2 / 3);
}

TEST_F(Zpng, EncodeRefusals) {
    fs::path out = dir_ / "o.png";
    struct Case {
        const char *name, *why;
        std::string bytes;
    } cases[] = {
        {"a.pgm", "not a Netpbm file", "P8\n2 2\n255\n1 2 3 4\n"},
        {"a.ppm", "the file ends inside the pixels", "P3\n2 2\n255\n1 2 3 4\n"},
        {"a.pbm", "the file ends inside the pixels", "P1\n3 2\n1 0 1 0 2\n"},
        {"b.pgm", "the file ends inside the pixels", "P5\n2 2\n255\n" + std::string(3, 'x')},
        {"c.pgm", "a sample exceeds MAXVAL", "P5\n2 2\n100\n" + std::string(4, char(101))},
        {"d.pam", "a PAM DEPTH above 4",
         "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 5\nMAXVAL 255\nENDHDR\n" + std::string(20, 'x')},
        {"e.pam", "the PAM header lacks WIDTH, HEIGHT, DEPTH or MAXVAL",
         "P7\nWIDTH 2\nHEIGHT 2\nMAXVAL 255\nENDHDR\n" + std::string(4, 'x')},
        {"f.pgm", "bad PPM or PGM header", "P5\n0 2\n255\n"},
    };
    for (const Case &c : cases) {
        write_bytes(dir_ / c.name, c.bytes);
        ToolRun r = run("ZPNG encode " + (dir_ / c.name).string() + " -o " + out.string());
        EXPECT_EQ(r.status, 1) << c.name;
        EXPECT_NE(r.err.find(std::string(c.name) + ": " + c.why), std::string::npos) << r.err;
        EXPECT_FALSE(fs::exists(out)) << c.name;
    }
}

// ---- encode's inputs and metadata ----

// The smallest well-formed ICC profile header: its size, version, class,
// colour spaces and signature, no tags.
std::string icc_profile_bytes() {
    std::string p(132, '\0');
    p.replace(0, 4, be32(132));
    p.replace(8, 4, be32(0x02100000));
    p.replace(12, 4, "mntr");
    p.replace(16, 4, "RGB ");
    p.replace(20, 4, "XYZ ");
    p.replace(36, 4, "acsp");
    return p;
}

// The samples of a PGM or PPM file: what follows its three header lines.
std::string samples_of_pnm(const std::string &pnm) {
    size_t at = 0;
    for (int line = 0; line < 3; ++line) {
        const size_t end = pnm.find('\n', at);
        if (end == std::string::npos) return "";
        at = end + 1;
    }
    return pnm.substr(at);
}

struct EncodeInputCase {
    std::string name, bytes;
    int color_type, bit_depth;
    std::string pgm;  // the decoded samples as PGM data after the header
};

TEST_F(Zpng, EncodeReadsEveryNetpbmKindAndPng) {
    ASSERT_TRUE(have_command(python + " -c 'import png'")) << "pypng (python3-png) is needed";
    const std::vector<EncodeInputCase> cases = {
        {"p1.pbm", "P1\n# plain bits\n3 2\n1 0 1\n010\n", 0, 1,
         std::string("\x00\x01\x00\x01\x00\x01", 6)},
        {"p4.pbm", std::string("P4\n9 2\n\xff\x80\x00\x00", 11), 0, 1,
         std::string(9, '\x00') + std::string(9, '\x01')},
        {"p2.pgm", "P2\n2 2\n15\n0 5\n10 15\n", 0, 2, std::string("\x00\x01\x02\x03", 4)},
        {"p3.ppm", "P3\n2 1\n255\n1 2 3 4 5 6\n", 3, 1, ""},
        {"gray.ppm", "P6\n2 1\n255\n" + std::string("\x10\x10\x10\x80\x80\x80", 6), 3, 1, ""},
    };
    for (const EncodeInputCase &c : cases) {
        const fs::path in = dir_ / c.name, out = dir_ / (c.name + ".png");
        write_bytes(in, c.bytes);
        ToolRun r = run("ZPNG encode -q " + in.string() + " -o " + out.string());
        ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
        const std::string png = read_bytes(out);
        EXPECT_EQ(int(uint8_t(png[25])), c.color_type) << c.name;
        EXPECT_EQ(int(uint8_t(png[24])), c.bit_depth) << c.name;
        EXPECT_TRUE(pngcheck_ok(out)) << c.name;
        if (!c.pgm.empty()) {
            r = run("ZPNG decode -q " + out.string() + " -o - --format pgm");
            EXPECT_EQ(samples_of_pnm(r.out), c.pgm) << c.name;
        }
    }
    // a PNG input: reduced by default, kept with --no-reduce, the same pixels either way
    const std::string gray_as_rgb = (dir_ / "g.png").string();
    ToolRun r =
        run("ZPNG decode -q " + suite("basn0g08.png") + " -o " + (dir_ / "g.ppm").string() +
            " && ZPNG encode -q --no-reduce " + (dir_ / "g.ppm").string() + " -o " + gray_as_rgb);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(int(uint8_t(read_bytes(gray_as_rgb)[25])), 2);
    struct PngCase {
        std::string in, options;
        int color_type;
    } png_cases[] = {{gray_as_rgb, "", 0},
                     {gray_as_rgb, "--no-reduce", 2},
                     {suite("basn6a08.png"), "", 6},
                     {suite("tbbn3p08.png"), "--no-reduce", 3}};
    std::string pairs;
    int n = 0;
    for (const PngCase &c : png_cases) {
        const std::string out = (dir_ / ("png" + std::to_string(n++) + ".png")).string();
        r = run("ZPNG encode -q " + c.options + " " + c.in + " -o " + out);
        ASSERT_EQ(r.status, 0) << c.in << "\n" << r.err;
        EXPECT_EQ(int(uint8_t(read_bytes(out)[25])), c.color_type) << c.in << " " << c.options;
        pairs += " " + c.in + " " + out;
    }
    EXPECT_TRUE(python_passes(dir_, same_rgba16, pairs));
    r = run("ZPNG encode - -o " + (dir_ / "x.png").string() + " < /dev/null");
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "zpng: standard input is empty\n");
}

TEST_F(Zpng, EncodeMetadataReadsBackWithInfo) {
    const std::string pam = (dir_ / "in.pam").string(), out = (dir_ / "m.png").string();
    write_bytes(pam, rgba_pam(4, 4, 1));
    ToolRun r =
        run("ZPNG encode -q " + pam + " -o " + out +
            " --text Title=Sunset --text 'Author=Jürgen' --text 'Note=日本' --srgb saturation"
            " --gamma 2.2 --dpi 300");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_TRUE(pngcheck_ok(out));
    EXPECT_TRUE(python_passes(dir_, R"PY(
import json, subprocess, sys
o = json.loads(subprocess.run([sys.argv[1], 'info', '--json', sys.argv[2]], capture_output=True, text=True).stdout)
values = {}
for c in o['chunks']:
    values.setdefault(c['type'], []).append(c['values'])
assert [(t['keyword'], t['text']) for t in values['tEXt']] == [('Title', 'Sunset'), ('Author', 'Jürgen')], values['tEXt']
assert [(t['keyword'], t['text']) for t in values['iTXt']] == [('Note', '日本')], values['iTXt']
assert values['sRGB'] == [{'intent': 2, 'intent_name': 'saturation'}], values['sRGB']
assert abs(values['gAMA'][0]['gamma'] - 1 / 2.2) < 1e-5, values['gAMA']
assert values['pHYs'][0]['unit'] == 'metre' and abs(values['pHYs'][0]['x_dpi'] - 300) < 0.01, values['pHYs']
assert o['ok'], o['problems']
)PY",
                              zpng_path().string() + " " + out));
    // a profile from a file, named in the chunk
    write_bytes(dir_ / "profile.icc", icc_profile_bytes());
    r = run("ZPNG encode -q " + pam + " -o " + out + " --icc " + (dir_ / "profile.icc").string());
    ASSERT_EQ(r.status, 0) << r.err;
    r = run("ZPNG info " + out);
    EXPECT_NE(r.out.find("chunk iCCP"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\"ICC profile\""), std::string::npos) << r.out;
    EXPECT_EQ(run("ZPNG encode " + pam + " -o " + out + " --srgb vivid").status, 2);
    EXPECT_EQ(run("ZPNG encode " + pam + " -o " + out + " --text novalue").status, 2);
    EXPECT_EQ(
        run("ZPNG encode " + pam + " -o " + out + " --icc " + (dir_ / "none").string()).status, 1);
}

TEST_F(Zpng, AStillImageIsOneFrame) {
    const std::string still = suite("basn6a08.png");
    const fs::path whole = dir_ / "whole.pam", frame = dir_ / "frame.pam", frames = dir_ / "f";
    ASSERT_EQ(run("ZPNG decode -q " + still + " -o " + whole.string()).status, 0);
    ToolRun r = run("ZPNG decode --frame 0 " + still + " -o " + frame.string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(frame), read_bytes(whole));  // RGBA 8-bit both
    r = run("ZPNG decode --frames " + frames.string() + " " + still);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("1 frame written"), std::string::npos) << r.err;
    EXPECT_EQ(read_bytes(frames / "frame-000.pam"), read_bytes(whole));
    EXPECT_FALSE(fs::exists(frames / "frame-001.pam"));
    // a file that gives no frame leaves no folder behind
    write_bytes(dir_ / "cut.png", read_bytes(still).substr(0, 60));
    r = run("ZPNG decode --frames " + (dir_ / "none").string() + " " + (dir_ / "cut.png").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_FALSE(fs::exists(dir_ / "none")) << r.err;
}

}  // namespace
