// SPDX-License-Identifier: Zlib
// zpng info: its JSON, read by Python, and info as a validator: every
// problem a reader would meet, in text, --short and JSON.
#include "support/zpng_harness.hpp"

namespace {

// ---- info --json, read by Python's json module ----

// Chunks the PngSuite lacks, built here: sRGB, iCCP, oFFs, pCAL, sCAL.
std::string colour_and_geometry_fixture() {
    using ztest::bytes;
    using ztest::concat;
    ztest::PngBuilder b;
    b.signature().ihdr(3, 2, 8, 2);
    b.chunk("iCCP",
            concat({bytes("test profile"), {0, 0}, ztest::zlib_compress(ztest::Bytes(1000, 7))}));
    b.chunk("sRGB", {1});
    b.chunk("oFFs", concat({ztest::be32(uint32_t(-5)), ztest::be32(7), {1}}));
    b.chunk("pCAL", concat({bytes("depth"),
                            {0},
                            ztest::be32(0),
                            ztest::be32(255),
                            {0, 2},
                            bytes("m"),
                            {0},
                            bytes("0"),
                            {0},
                            bytes("1.5")}));
    b.chunk("sCAL", concat({{1}, bytes("1.5"), {0}, bytes("2")}));
    b.chunk("tEXt", concat({bytes("Comment"), {0}, ztest::Bytes(5000, 'c')}));
    ztest::Bytes rows;
    for (int y = 0; y < 2; ++y) {
        rows.push_back(0);
        rows.insert(rows.end(), 9, uint8_t(y * 40));
    }
    b.idat(rows).iend();
    return as_string(b.bytes());
}

const char json_check[] = R"PY(
import json, subprocess, sys
zpng, suite, fixture = sys.argv[1:4]
names = ['basn3p08', 'tbbn3p08', 'tbbn0g04', 'tbbn2c16', 'g03n0g16', 'ccwn2c08', 'cdun2c08', 'cm9n0g04',
         'ps2n0g08', 'ch1n3p04', 'basn3p04', 'bgwn6a08', 'ctzn0g04', 'cten0g04', 'oi9n2c16', 'xcsn0g01']
files = ['%s/%s.png' % (suite, n) for n in names] + [fixture]
run = subprocess.run([zpng, 'info', '--json'] + files, capture_output=True, text=True)
assert run.returncode == 1, run.returncode      # xcsn0g01 fails
lines = run.stdout.splitlines()
assert len(lines) == len(files), len(lines)
objs = {o['file'].rsplit('/', 1)[-1][:-4]: o for o in map(json.loads, lines)}

def values(name, chunk, nth=0):
    return [c['values'] for c in objs[name]['chunks'] if c['type'] == chunk][nth]

def check(got, want, what):
    if got != want:
        sys.exit('%s: %r, not %r' % (what, got, want))

check(objs['basn3p08']['header'], {'width': 32, 'height': 32, 'bit_depth': 8, 'color_type': 3,
      'color_type_name': 'palette', 'interlaced': False}, 'header')
check(values('basn3p08', 'PLTE'), {'entries': 256}, 'PLTE')
check(values('tbbn3p08', 'tRNS'), {'entries': 1}, 'tRNS palette')
check(values('tbbn3p08', 'bKGD'), {'index': 245}, 'bKGD index')
check(values('tbbn0g04', 'tRNS'), {'gray': 15}, 'tRNS gray')
check(values('tbbn2c16', 'tRNS'), {'red': 65535, 'green': 65535, 'blue': 65535}, 'tRNS rgb')
check(values('g03n0g16', 'gAMA'), {'gamma': 0.35}, 'gAMA')
check(values('ccwn2c08', 'cHRM')['white_x'], 0.3127, 'cHRM')
check(values('ccwn2c08', 'cHRM')['blue_y'], 0.06, 'cHRM')
check(values('cdun2c08', 'pHYs'), {'x': 1000, 'y': 1000, 'unit': 'metre', 'x_dpi': 25.4, 'y_dpi': 25.4}, 'pHYs')
check(values('cm9n0g04', 'tIME'), {'date': '1999-12-31 23:59:59 UTC'}, 'tIME')
check(values('ps2n0g08', 'sPLT'), {'name': 'six-cube', 'sample_depth': 16, 'entries': 216}, 'sPLT')
check(values('ch1n3p04', 'hIST'), {'entries': 15}, 'hIST')
check(values('basn3p04', 'sBIT'), {'red': 4, 'green': 4, 'blue': 4}, 'sBIT')
check(values('bgwn6a08', 'bKGD'), {'red': 255, 'green': 255, 'blue': 255}, 'bKGD')
z = values('ctzn0g04', 'zTXt', 0)
check((z['keyword'], z['length'], z['text']), ('Copyright', 46, 'Copyright Willem van Schaik, Singapore 1995-96'), 'zTXt')
i = values('cten0g04', 'iTXt', 0)
check((i['keyword'], i['language'], i['text'], i['compressed']), ('Title', 'en', 'PngSuite', False), 'iTXt')
d = objs['oi9n2c16']['image_data']
check((d['chunks'], d['offset'], d['compressed'], d['raw'], d['contiguous']), (229, 49, 229, 6176, True), 'image data')
check(round(d['ratio'], 4), round(6176 / 229, 4), 'ratio')
check(objs['basn3p08']['pixels'], {'rowbytes': 32, 'crc32': 'f6ed8aa6'}, 'pixels')
bad = objs['xcsn0g01']
check((bad['ok'], bad['error'], bad['pixels']), (False, suite + '/xcsn0g01.png: IDAT: CRC error', None), 'failed file')
check([c['crc'] for c in bad['chunks']], ['ok', 'ok', 'bad', 'ok'], 'failed file chunks')
f = objs[fixture.rsplit('/', 1)[-1][:-4]]
check(values(f['file'].rsplit('/', 1)[-1][:-4], 'sRGB'), {'intent': 1, 'intent_name': 'relative colorimetric'}, 'sRGB')
fx = f['file'].rsplit('/', 1)[-1][:-4]
check(values(fx, 'iCCP'), {'name': 'test profile', 'compressed_size': values(fx, 'iCCP')['compressed_size'],
      'profile_size': 1000}, 'iCCP')
check(values(fx, 'oFFs'), {'x': -5, 'y': 7, 'unit': 'micrometre'}, 'oFFs')
check(values(fx, 'pCAL'), {'purpose': 'depth', 'x0': 0, 'x1': 255, 'equation': 'linear', 'parameters': 2,
      'unit': 'm'}, 'pCAL')
check(values(fx, 'sCAL'), {'unit': 'metre', 'width': '1.5', 'height': '2'}, 'sCAL')
t = values(fx, 'tEXt')
check((t['length'], len(t['text']), t['cut']), (5000, 60, True), 'long text cut')
check(f['ok'], True, 'fixture decodes')
# -v keeps the text whole
run = subprocess.run([zpng, 'info', '--json', '-v', fixture], capture_output=True, text=True)
t = [c['values'] for c in json.loads(run.stdout)['chunks'] if c['type'] == 'tEXt'][0]
check((len(t['text']), 'cut' in t), (5000, False), 'text with -v')
# a file that cannot be read is an object too
run = subprocess.run([zpng, 'info', '--json', suite + '/no-such.png'], capture_output=True, text=True)
o = json.loads(run.stdout)
check((run.returncode, o['ok'], 'No such file' in o['error']), (1, False, True), 'missing file')
)PY";

TEST_F(Zpng, InfoJsonParsedByPython) {
    ASSERT_TRUE(have_command(python + " -c 'import json'")) << "python3 is needed";
    write_bytes(dir_ / "fixture.png", colour_and_geometry_fixture());
    EXPECT_TRUE(
        python_passes(dir_, json_check,
                      zpng_path().string() + " " + suite_ + " " + (dir_ / "fixture.png").string()));
}

// ---- info as a validator ----

// The Pillow animation with one chunk's data changed by `edit` (type, data
// in, data out), every CRC made right again.
std::string with_chunk_edited(const std::string &png, const std::string &type, int nth,
                              const std::function<std::string(std::string)> &edit) {
    std::string out = png.substr(0, 8);
    int seen = 0;
    for (auto [t, data] : chunk_list(png)) {
        if (t == type && seen++ == nth) data = edit(data);
        out += chunk(t, data);
    }
    return out;
}

struct BrokenCase {
    std::string name;
    std::string png;
    bool error;           // else only a warning
    std::string problem;  // in the text, in the JSON and first in --short
};

TEST_F(Zpng, InfoReportsEveryProblemOfABrokenFile) {
    const std::string anim = read_bytes(pillow_animation(dir_, "opaque", "over"));
    const std::string still = read_bytes(suite("basn0g08.png"));
    // the stored and computed CRCs of a chunk with one data byte changed
    std::string bad_crc = still;
    const size_t gama = bad_crc.find("gAMA");
    ASSERT_NE(gama, std::string::npos);
    bad_crc[gama + 4] ^= 1;
    const uint32_t computed =
        uint32_t(crc32(0, reinterpret_cast<const Bytef *>(&bad_crc[gama]), 8));
    char crcs[64];
    std::snprintf(crcs, sizeof crcs, "CRC mismatch: stored %08x, computed %08x",
                  uint32_t(uint8_t(bad_crc[gama + 8])) << 24 |
                      uint32_t(uint8_t(bad_crc[gama + 9])) << 16 |
                      uint32_t(uint8_t(bad_crc[gama + 10])) << 8 | uint8_t(bad_crc[gama + 11]),
                  computed);
    const std::string huge_header =
        "\x89PNG\r\n\x1a\n" +
        chunk("IHDR", be32(60000) + be32(60000) + "\x08\x02" + std::string(3, '\0')) +
        chunk("IDAT", as_string(ztest::zlib_compress(ztest::Bytes(17, 0)))) + chunk("IEND", "");
    const std::vector<BrokenCase> cases = {
        {"sequence", misnumbered(anim), true, "fcTL at offset 221: sequence number 9, expected 3"},
        {"region",
         with_chunk_edited(anim, "fcTL", 1,
                           [](std::string d) { return d.substr(0, 12) + be32(10) + d.substr(16); }),
         true, "frame 1 (fcTL at offset"},
        {"after-iend", still + "trailing", false, "8 bytes of additional data after IEND"},
        {"crc", bad_crc, true,
         std::string("gAMA at offset ") + std::to_string(gama - 4) + ": " + crcs},
        {"truncated", still.substr(0, still.size() - 30), true, "IDAT at offset"},
        {"short-data", huge_header, true, "image data: inflate to 17 bytes of the 10800060000"},
    };
    for (const BrokenCase &c : cases) {
        const fs::path file = dir_ / (c.name + ".png");
        write_bytes(file, c.png);
        const std::string f = file.string();
        ToolRun text = run("ZPNG info " + f);
        EXPECT_EQ(text.status, c.error ? 1 : 0) << c.name << "\n" << text.err;
        EXPECT_NE(text.err.find(f + (c.error ? ": " : ": warning: ")), std::string::npos)
            << c.name << "\n"
            << text.err;
        EXPECT_NE(text.err.find(c.problem), std::string::npos) << c.name << "\n" << text.err;
        ToolRun shortened = run("ZPNG info --short " + f);
        EXPECT_EQ(shortened.status, text.status) << c.name;
        EXPECT_EQ(shortened.out.rfind(f + (c.error ? ": ERROR (" : ": OK ("), 0), 0u)
            << c.name << "\n"
            << shortened.out;
        EXPECT_NE(shortened.out.find(c.problem), std::string::npos) << c.name << "\n"
                                                                    << shortened.out;
        EXPECT_EQ(std::count(shortened.out.begin(), shortened.out.end(), '\n'), 1) << c.name;
        const fs::path json = dir_ / (c.name + ".json");
        ToolRun j = run("ZPNG info --json " + f + " > " + json.string());
        EXPECT_EQ(j.status, text.status) << c.name;
        EXPECT_TRUE(
            python_passes(dir_, R"PY(
import json, sys
o = json.load(open(sys.argv[1]))
error, problem = sys.argv[2] == '1', sys.argv[3]
found = [p for p in o['problems'] if problem in p['text']]
assert found, o['problems']
assert found[0]['severity'] == ('error' if error else 'warning'), found
assert o['ok'] == (not error), o['ok']
assert (o['error'] is None) == (not error), o['error']
if o['error'] is not None: assert o['error'].startswith(o['file'] + ': '), o['error']
)PY",
                          json.string() + " " + (c.error ? "1" : "0") + " '" + c.problem + "'"))
            << c.name;
    }
}

TEST_F(Zpng, InfoShortPaletteAndJsonArray) {
    const std::string pal = suite("tbbn3p08.png"), gray = suite("basn0g08.png");
    ToolRun r = run("ZPNG info -s " + pal + " " + gray);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              pal + ": OK (32 x 32, 8-bit palette, not interlaced, 1499 bytes, ratio 1.62:1)\n" +
                  gray + ": OK (32 x 32, 8-bit gray, not interlaced, 138 bytes, ratio 16.25:1)\n")
        << r.out;
    r = run("ZPNG info --palette " + pal);
    EXPECT_NE(r.out.find("  palette   0:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  palette 245:"), std::string::npos) << r.out;
    // the array holds what the lines hold, and the ratio is measured
    EXPECT_TRUE(python_passes(dir_, R"PY(
import json, subprocess, sys
zpng, files = sys.argv[1], sys.argv[2:]
lines = subprocess.run([zpng, 'info', '--json', '--palette'] + files, capture_output=True, text=True).stdout
array = subprocess.run([zpng, 'info', '--json-array', '--palette'] + files, capture_output=True, text=True).stdout
assert [json.loads(l) for l in lines.splitlines()] == json.loads(array)
o = json.loads(array)[0]
assert o['palette'][:2] == [[255, 255, 255, 0], [128, 86, 86, 255]], o['palette'][:2]
d = o['image_data']
assert d['complete'] and d['raw'] == d['raw_announced'] == 32 * 33, d
assert abs(d['ratio'] - d['raw'] / d['compressed']) < 1e-9, d
)PY",
                              zpng_path().string() + " " + pal + " " + gray));
}

}  // namespace
