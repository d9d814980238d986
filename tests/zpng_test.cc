// The zpng tool: `demo`, `info`, `decode`, `encode` and `recompress`, run
// as a program.
#include <gtest/gtest.h>

#include "support/pngsuite_files.hpp"

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// build/zpng, beside the tests/ folder of this executable.
fs::path zpng_path() { return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "zpng"; }

struct ToolRun {
    int status = -1;
    std::string out;
};

// Runs zpng with `args` (shell words), capturing its standard output.
ToolRun run_zpng(const std::string &args) {
    ToolRun r;
    std::string cmd = zpng_path().string() + " " + args + " 2>/dev/null";
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return r;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) r.out.append(buf, n);
    int st = pclose(p);
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    return r;
}

std::string python_with(const char *module) {
    for (const char *py : {"/usr/bin/python3", "python3"}) {
        std::string cmd = std::string(py) + " -c 'import " + module + "' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) return py;
    }
    return "";
}

std::string python_with_pillow() { return python_with("PIL"); }

bool have_pngcheck() { return std::system("command -v pngcheck >/dev/null 2>&1") == 0; }

bool pngcheck_ok(const fs::path &file) {
    return std::system(("pngcheck -q " + file.string() + " >/dev/null 2>&1").c_str()) == 0;
}

std::string read_bytes(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void write_bytes(const fs::path &file, const std::string &bytes) {
    std::ofstream(file, std::ios::binary).write(bytes.data(), long(bytes.size()));
}

// ---- chunks, for comparing what recompress keeps ----

std::string be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

std::string chunk(const std::string &type, const std::string &data) {
    std::string body = type + data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(body.data()), uInt(body.size()));
    return be32(uint32_t(data.size())) + body + be32(uint32_t(crc));
}

std::string inflated(const std::string &z) {
    z_stream zs{};
    inflateInit(&zs);
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(z.data()));
    zs.avail_in = uInt(z.size());
    std::string out;
    char buf[4096];
    int ret = Z_OK;
    while (ret == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef *>(buf);
        zs.avail_out = sizeof buf;
        ret = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
    }
    inflateEnd(&zs);
    return ret == Z_STREAM_END ? out : "(bad deflate data)";
}

// A chunk as type and contents, its compressed part inflated: the writer
// compresses text and profiles again, so only what they hold must agree.
std::string comparable(const std::string &type, const std::string &data) {
    size_t key_end = data.find('\0');
    if ((type == "zTXt" || type == "iCCP") && key_end != std::string::npos)
        return type + data.substr(0, key_end + 2) + "|" + inflated(data.substr(key_end + 2));
    if (type == "iTXt" && key_end != std::string::npos && key_end + 2 < data.size() &&
        data[key_end + 1] == 1) {
        size_t lang_end = data.find('\0', key_end + 3);
        size_t translated_end = lang_end == std::string::npos ? lang_end : data.find('\0', lang_end + 1);
        if (translated_end != std::string::npos)
            return type + data.substr(0, translated_end + 1) + "|" + inflated(data.substr(translated_end + 1));
    }
    return type + data;
}

// The chunks before and after the image data, each group sorted (the writer
// has an order of its own within a group).
struct ChunkGroups {
    std::vector<std::string> before, after;
    bool operator==(const ChunkGroups &o) const { return before == o.before && after == o.after; }
};

ChunkGroups chunk_groups(const std::string &png) {
    ChunkGroups g;
    bool seen_idat = false;
    for (size_t at = 8; at + 12 <= png.size();) {
        auto byte = [&](size_t i) { return uint32_t(uint8_t(png[at + i])); };
        uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        if (png.size() - at - 12 < length) break;
        std::string type = png.substr(at + 4, 4), data = png.substr(at + 8, length);
        at += 12 + size_t(length);
        if (type == "IDAT") {
            seen_idat = true;
            continue;
        }
        (seen_idat ? g.after : g.before).push_back(comparable(type, data));
    }
    std::sort(g.before.begin(), g.before.end());
    std::sort(g.after.begin(), g.after.end());
    return g;
}

std::string joined(const std::vector<std::string> &v) {
    std::string out;
    for (const std::string &s : v) out += "  " + s.substr(0, 60) + "\n";
    return out;
}

// Runs a Python snippet with Pillow; true when it exits 0.
bool pillow_agrees(const std::string &py, const std::string &code) {
    fs::path script = fs::temp_directory_path() / ("zpng_check_" + std::to_string(getpid()) + ".py");
    std::ofstream(script) << code;
    int st = std::system((py + " " + script.string()).c_str());
    fs::remove(script);
    return st == 0;
}

class Zpng : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(zpng_path())) << "build the zpng target: " << zpng_path();
        out_dir_ = fs::temp_directory_path() / ("zpng_test_" + std::to_string(getpid()));
        fs::create_directories(out_dir_);
    }
    void TearDown() override { fs::remove_all(out_dir_); }
    fs::path out_dir_;
};

TEST_F(Zpng, DemoDecodesTheCarriedImage) {
    ToolRun r = run_zpng("demo");
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find("header: 20 x 13, 8-bit RGBA (colour type 6), Adam7 interlaced"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("chunk IDAT length        657  crc ok"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("text zTXt \"Comment\": An interlaced gradient carried inside the tool."),
              std::string::npos);
    EXPECT_NE(r.out.find("text iTXt \"Author\": zedara"), std::string::npos);
    // Pillow's CRC-32 of the same image's RGBA pixels, from every reader and
    // from the datastream the writer made of them
    for (const char *line : {"sequential reader: 20 x 13, 4 channels of 8 bits, crc32 ea02264d\n",
                             "progressive reader (7-byte pieces): 20 x 13, 4 channels of 8 bits, crc32 ea02264d\n",
                             "read back: 20 x 13, 4 channels of 8 bits, crc32 ea02264d\n",
                             "chunks IHDR tEXt zTXt IDAT iTXt IEND\n", "  pixels match\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.out.find("differ"), std::string::npos) << r.out;
}

TEST_F(Zpng, InfoOnSuiteFiles) {
    std::string suite = ztest::pngsuite_dir();
    if (suite.empty()) FAIL() << "PngSuite not found";
    ToolRun r = run_zpng(suite + "/basi0g01.png " + suite + "/ct1n0g04.png");
    EXPECT_EQ(r.status, 2);  // no command word: usage
    r = run_zpng("info " + suite + "/basi0g01.png " + suite + "/ct1n0g04.png");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("header: 32 x 32, 1-bit gray (colour type 0), Adam7 interlaced"), std::string::npos);
    EXPECT_NE(r.out.find("chunk gAMA length          4  crc ok"), std::string::npos);
    EXPECT_NE(r.out.find("text tEXt \"Title\": PngSuite"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("chunk IEND length          0  crc ok"), std::string::npos);
}

TEST_F(Zpng, InfoReportsBadFilesWithNonZeroStatus) {
    std::string suite = ztest::pngsuite_dir();
    if (suite.empty()) FAIL() << "PngSuite not found";
    ToolRun r = run_zpng("info " + suite + "/xcsn0g01.png");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("chunk IDAT length         91  crc BAD"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("error: IDAT: CRC error"), std::string::npos) << r.out;
    // one bad file among good ones still fails the run
    r = run_zpng("info " + suite + "/basn0g08.png " + suite + "/xs1n0g01.png");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("error: Not a PNG file"), std::string::npos) << r.out;
    r = run_zpng("info " + (out_dir_ / "missing.png").string());
    EXPECT_EQ(r.status, 1);
}

TEST_F(Zpng, InfoShowsWarnings) {
    std::string suite = ztest::pngsuite_dir();
    if (suite.empty()) FAIL() << "PngSuite not found";
    // a tEXt chunk with a bad CRC: the chunk is dropped with a warning
    std::ifstream in(suite + "/ct1n0g04.png", std::ios::binary);
    std::vector<char> png((std::istreambuf_iterator<char>(in)), {});
    std::string s(png.begin(), png.end());
    size_t text = s.find("tEXtTitle");
    ASSERT_NE(text, std::string::npos);
    png[text + 4 + 14] ^= 1;  // first byte of the CRC after "Title\0PngSuite"
    std::ofstream(out_dir_ / "badtext.png", std::ios::binary).write(png.data(), long(png.size()));
    ToolRun r = run_zpng("info " + (out_dir_ / "badtext.png").string());
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("chunk tEXt length         14  crc BAD"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("warning: tEXt: CRC error"), std::string::npos) << r.out;
}

TEST_F(Zpng, DecodeWritesNetpbmThatPillowReadsBack) {
    std::string suite = ztest::pngsuite_dir();
    if (suite.empty()) FAIL() << "PngSuite not found";
    std::string py = python_with_pillow();
    if (py.empty()) FAIL() << "Pillow not installed";
    struct Case {
        const char *png, *out, *pillow_mode;
    } cases[] = {
        {"basi2c08.png", "rgb.ppm", "RGB"},   // interlaced RGB
        {"basn3p04.png", "pal.ppm", "RGB"},   // palette expanded
        {"basn0g04.png", "g4.pgm", nullptr},  // 4-bit gray, values kept
        {"basn0g16.png", "g16.pgm", "I"},     // 16-bit gray kept
        {"basi4a08.png", "ga.pgm", "L"},      // alpha dropped
    };
    for (const Case &c : cases) {
        fs::path out = out_dir_ / c.out;
        ToolRun r = run_zpng("decode " + suite + "/" + c.png + " -o " + out.string());
        ASSERT_EQ(r.status, 0) << c.png;
        std::string src = suite + "/" + c.png;
        std::string code =
            c.pillow_mode
                ? "from PIL import Image\n"
                  "a = Image.open('" + src + "').convert('" + c.pillow_mode + "')\n"
                  "b = Image.open('" + out.string() + "')\n"
                  "raise SystemExit(0 if list(a.getdata()) == list(b.getdata()) else 1)\n"
                // 4-bit gray: the PGM keeps the stored values 0..15 (MAXVAL 15)
                : "from PIL import Image\n"
                  "a = Image.open('" + src + "')\n"
                  "raw = open('" + out.string() + "', 'rb').read()\n"
                  "head = b'P5\\n32 32\\n15\\n'\n"
                  "ok = raw.startswith(head) and [v * 17 for v in raw[len(head):]] == list(a.getdata())\n"
                  "raise SystemExit(0 if ok else 1)\n";
        EXPECT_TRUE(pillow_agrees(py, code)) << c.png << " -> " << c.out;
    }
}

TEST_F(Zpng, DecodePamKeepsAlphaAndSixteenBits) {
    std::string suite = ztest::pngsuite_dir();
    if (suite.empty()) FAIL() << "PngSuite not found";
    std::string py = python_with_pillow();
    if (py.empty()) FAIL() << "Pillow not installed";
    fs::path out = out_dir_ / "a16.pam";
    ToolRun r = run_zpng("decode " + suite + "/basi6a16.png -o " + out.string());
    ASSERT_EQ(r.status, 0);
    // Pillow reduces 16-bit RGBA to its high bytes: compare those
    std::string code = "from PIL import Image\n"
                       "raw = open('" + out.string() + "', 'rb').read()\n"
                       "head = b'P7\\nWIDTH 32\\nHEIGHT 32\\nDEPTH 4\\nMAXVAL 65535\\nTUPLTYPE RGB_ALPHA\\nENDHDR\\n'\n"
                       "body = raw[len(head):]\n"
                       "a = Image.open('" + suite + "/basi6a16.png').tobytes()\n"
                       "ok = raw.startswith(head) and len(body) == 32 * 32 * 8 and body[0::2] == a\n"
                       "raise SystemExit(0 if ok else 1)\n";
    EXPECT_TRUE(pillow_agrees(py, code));
    // palette with tRNS becomes RGB_ALPHA
    out = out_dir_ / "trns.pam";
    r = run_zpng("decode " + suite + "/tbbn3p08.png -o " + out.string());
    ASSERT_EQ(r.status, 0);
    code = "from PIL import Image\n"
           "raw = open('" + out.string() + "', 'rb').read()\n"
           "head = b'P7\\nWIDTH 32\\nHEIGHT 32\\nDEPTH 4\\nMAXVAL 255\\nTUPLTYPE RGB_ALPHA\\nENDHDR\\n'\n"
           "a = Image.open('" + suite + "/tbbn3p08.png').convert('RGBA').tobytes()\n"
           "raise SystemExit(0 if raw == head + a else 1)\n";
    EXPECT_TRUE(pillow_agrees(py, code));
}

TEST_F(Zpng, DecodeRefusals) {
    std::string suite = ztest::pngsuite_dir();
    if (suite.empty()) FAIL() << "PngSuite not found";
    EXPECT_EQ(run_zpng("decode " + suite + "/basn2c08.png -o " + (out_dir_ / "c.pgm").string()).status, 1);
    EXPECT_EQ(run_zpng("decode " + suite + "/basn2c08.png -o " + (out_dir_ / "c.bmp").string()).status, 2);
    EXPECT_EQ(run_zpng("decode " + suite + "/xd0n2c08.png -o " + (out_dir_ / "x.ppm").string()).status, 1);
    EXPECT_FALSE(fs::exists(out_dir_ / "x.ppm"));
    EXPECT_EQ(run_zpng("decode " + suite + "/basn2c08.png").status, 2);
}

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
        head = "P7\nWIDTH " + std::to_string(w) + "\n# a comment line\nHEIGHT " + std::to_string(h) +
               "\nDEPTH " + std::to_string(c.channels) + "\nMAXVAL " + std::to_string(c.maxval) +
               "\nTUPLTYPE " + tuple[c.channels] + "\nENDHDR\n";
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
                uint32_t v = uint32_t(((x + y) % 7 == 0 ? (state >> 8) : smooth) % (uint64_t(c.maxval) + 1));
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
    std::string py = python_with("png");
    if (py.empty()) FAIL() << "pypng not installed";
    if (!have_pngcheck()) FAIL() << "pngcheck not installed";
    const NetpbmCase cases[] = {
        {"g8.pgm", "P5", 1, 255, "--filter up", 8, 2, 0},
        {"g16.pgm", "P5", 1, 65535, "--interlace", 16, -1, 0},
        {"g4.pgm", "P5", 1, 15, "--filter sub", 4, 1, 0},         // values kept, 4-bit gray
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
        fs::path in = out_dir_ / c.name, out = out_dir_ / (std::string(c.name) + ".png");
        std::string file = netpbm_file(c, w, h);
        write_bytes(in, file);
        ToolRun r = run_zpng("encode " + in.string() + " -o " + out.string() + " " + c.options);
        ASSERT_EQ(r.status, 0) << c.name;
        EXPECT_NE(r.out.find(" bytes ("), std::string::npos) << r.out;
        EXPECT_TRUE(pngcheck_ok(out)) << c.name;
        size_t head_len = file.size() - size_t(w) * h * uint32_t(c.channels) * (c.maxval > 255 ? 2 : 1);
        std::string args = in.string() + " " + out.string();
        for (long long v : {(long long)w, (long long)h, (long long)c.channels, (long long)c.maxval,
                            (long long)c.png_depth, (long long)c.filter_byte, (long long)c.sbit,
                            (long long)head_len})
            args.append(" ").append(std::to_string(v));
        fs::path script = out_dir_ / "encode_check.py";
        std::ofstream(script) << encode_check;
        int st = std::system((py + " " + script.string() + " " + args).c_str());
        EXPECT_EQ(st, 0) << c.name << " " << c.options;
    }
    // the level reaches deflate: level 0 stores every filtered byte
    fs::path in = out_dir_ / "rgb8.ppm";
    ASSERT_EQ(run_zpng("encode " + in.string() + " -o " + (out_dir_ / "l0.png").string() + " --level 0").status, 0);
    ASSERT_EQ(run_zpng("encode " + in.string() + " -o " + (out_dir_ / "l9.png").string() + " --level 9").status, 0);
    EXPECT_GT(fs::file_size(out_dir_ / "l0.png"), (w * 3 + 1) * h);
    EXPECT_LT(fs::file_size(out_dir_ / "l9.png"), (w * 3 + 1) * h * 2 / 3);
}

TEST_F(Zpng, EncodeRefusals) {
    fs::path out = out_dir_ / "o.png";
    auto encode = [&](const std::string &name, const std::string &bytes, const std::string &options = "") {
        write_bytes(out_dir_ / name, bytes);
        return run_zpng("encode " + (out_dir_ / name).string() + " -o " + out.string() + " " + options).status;
    };
    const std::string good = "P5\n2 2\n255\n" + std::string(4, 'x');
    EXPECT_EQ(encode("a.pgm", "P3\n2 2\n255\n1 2 3 4\n"), 1);  // plain (text) form
    EXPECT_EQ(encode("b.pgm", "P5\n2 2\n255\n" + std::string(3, 'x')), 1);  // short raster
    EXPECT_EQ(encode("c.pgm", "P5\n2 2\n100\n" + std::string(4, char(101))), 1);  // above MAXVAL
    EXPECT_EQ(encode("d.pam", "P7\nWIDTH 2\nHEIGHT 2\nDEPTH 5\nMAXVAL 255\nENDHDR\n" + std::string(20, 'x')), 1);
    EXPECT_EQ(encode("e.pam", "P7\nWIDTH 2\nHEIGHT 2\nMAXVAL 255\nENDHDR\n" + std::string(4, 'x')), 1);
    EXPECT_EQ(encode("f.pgm", "P5\n0 2\n255\n"), 1);
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(encode("g.pgm", good, "--filter diagonal"), 2);
    EXPECT_EQ(encode("g.pgm", good, "--level 10"), 2);
    EXPECT_EQ(run_zpng("encode " + (out_dir_ / "g.pgm").string()).status, 2);  // no -o
    EXPECT_FALSE(fs::exists(out));
    EXPECT_EQ(encode("g.pgm", good), 0);
}

// ---- recompress ----

// basn3p08 with chunks the library has no reader for (one unsafe to copy,
// one empty) before and after PLTE, and text, time and another unknown chunk
// after the image data.
std::string with_extra_chunks(const std::string &png) {
    std::string out = png.substr(0, 8);
    for (size_t at = 8; at + 12 <= png.size();) {
        auto byte = [&](size_t i) { return uint32_t(uint8_t(png[at + i])); };
        uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        std::string type = png.substr(at + 4, 4), whole = png.substr(at, 12 + size_t(length));
        at += whole.size();
        if (type == "IEND") {
            std::string note(60, 'n');
            uLongf zlen = compressBound(uLong(note.size()));
            std::string z(zlen, '\0');
            compress(reinterpret_cast<Bytef *>(z.data()), &zlen, reinterpret_cast<const Bytef *>(note.data()),
                     uLong(note.size()));
            z.resize(zlen);
            out += chunk("tEXt", std::string("After\0the pixels", 16));
            out += chunk("tIME", std::string("\x07\xe8\x02\x1d\x17\x3b\x3a", 7));
            out += chunk("iTXt", std::string("Note\0\1\0de\0Notiz\0", 16) + z);
            out += chunk("zeDc", "tail data");
        }
        out += whole;
        if (type == "IHDR") out += chunk("zeDA", "\x01\x02\x03");
        if (type == "PLTE") out += chunk("zeDb", "") + chunk("zeDd", "after the palette");
    }
    return out;
}

TEST_F(Zpng, RecompressKeepsEveryChunkAndThePixels) {
    std::string suite = ztest::pngsuite_dir();
    if (suite.empty()) FAIL() << "PngSuite not found";
    std::string py = python_with_pillow();
    if (py.empty()) FAIL() << "Pillow not installed";
    if (!have_pngcheck()) FAIL() << "pngcheck not installed";
    write_bytes(out_dir_ / "extra.png", with_extra_chunks(read_bytes(suite + "/basn3p08.png")));
    std::vector<fs::path> inputs = {out_dir_ / "extra.png"};
    for (const char *name : {"ctzn0g04.png", "cten0g04.png", "ps2n2c16.png", "ch1n3p04.png",
                             "ccwn2c08.png", "cdun2c08.png", "tbbn3p08.png", "exif2c08.png",
                             "cm9n0g04.png", "basi6a16.png", "basi0g01.png"})
        inputs.push_back(fs::path(suite) / name);
    std::string pairs;
    for (const fs::path &in : inputs) {
        fs::path out = out_dir_ / ("re_" + in.filename().string());
        ToolRun r = run_zpng("recompress " + in.string() + " -o " + out.string() +
                             " --filters all,paeth --levels 9 --strategies filtered");
        ASSERT_EQ(r.status, 0) << in << "\n" << r.out;
        EXPECT_NE(r.out.find("pixels match"), std::string::npos) << r.out;
        ChunkGroups want = chunk_groups(read_bytes(in)), got = chunk_groups(read_bytes(out));
        EXPECT_TRUE(want == got) << in.filename() << "\nbefore the image data:\n" << joined(want.before)
                                 << "written:\n" << joined(got.before) << "after:\n" << joined(want.after)
                                 << "written:\n" << joined(got.after);
        EXPECT_TRUE(pngcheck_ok(out)) << out;
        pairs += "('" + in.string() + "', '" + out.string() + "'),";
    }
    EXPECT_EQ(chunk_groups(read_bytes(inputs[0])).after.size(), 5u);  // the fixture has its tail
    std::string code = "from PIL import Image\n"
                       "for a, b in [" + pairs + "]:\n"
                       "    x, y = Image.open(a), Image.open(b)\n"
                       "    if (x.mode, x.size, x.tobytes()) != (y.mode, y.size, y.tobytes()):\n"
                       "        raise SystemExit(a)\n";
    EXPECT_TRUE(pillow_agrees(py, code));
}

TEST_F(Zpng, RecompressTriesEverySettingAndKeepsTheSmallest) {
    std::string suite = ztest::pngsuite_dir();
    if (suite.empty()) FAIL() << "PngSuite not found";
    fs::path out = out_dir_ / "small.png";
    ToolRun r = run_zpng("recompress " + suite + "/basn2c08.png -o " + out.string());
    ASSERT_EQ(r.status, 0) << r.out;
    // the table: filters, level, strategy, bytes
    std::istringstream lines(r.out);
    std::string line;
    std::vector<size_t> sizes;
    std::vector<std::string> settings;
    while (std::getline(lines, line)) {
        char filters[32], strategy[32];
        int level = 0;
        size_t bytes = 0;
        if (std::sscanf(line.c_str(), " %31s %d %31s %zu", filters, &level, strategy, &bytes) == 4) {
            sizes.push_back(bytes);
            settings.push_back(std::string(filters) + " " + std::to_string(level) + " " + strategy);
        }
    }
    // six filter choices, levels 6 and 9, zlib's default and filtered strategies
    ASSERT_EQ(sizes.size(), 24u) << r.out;
    EXPECT_NE(std::find(settings.begin(), settings.end(), "paeth 9 filtered"), settings.end());
    EXPECT_NE(std::find(settings.begin(), settings.end(), "none 6 default"), settings.end());
    size_t smallest = *std::min_element(sizes.begin(), sizes.end());
    EXPECT_EQ(fs::file_size(out), smallest);
    EXPECT_LT(smallest, *std::max_element(sizes.begin(), sizes.end()));
    EXPECT_NE(r.out.find("  chosen: filters "), std::string::npos);
    EXPECT_NE(r.out.find(std::to_string(smallest) + " bytes written"), std::string::npos);
    // a damaged input is refused and nothing is written
    fs::path bad = out_dir_ / "bad.png";
    ASSERT_EQ(run_zpng("recompress " + suite + "/xcsn0g01.png -o " + bad.string()).status, 1);
    EXPECT_FALSE(fs::exists(bad));
    EXPECT_EQ(run_zpng("recompress " + suite + "/basn2c08.png -o " + bad.string() + " --levels 12").status, 2);
}

}  // namespace
