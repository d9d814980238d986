// The zpng tool: `demo`, `info`, `decode`, `encode` and `recompress`, run
// as a program.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <filesystem>
#include <fstream>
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

std::string suite_dir() {
    const char *env = std::getenv("ZEDARA_PNGSUITE");
    std::string dir = env ? env : "../shared/pngsuite";
    return fs::is_directory(dir) ? dir : "";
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
    std::string suite = suite_dir();
    if (suite.empty()) GTEST_SKIP() << "PngSuite not found";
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
    std::string suite = suite_dir();
    if (suite.empty()) GTEST_SKIP() << "PngSuite not found";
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
    std::string suite = suite_dir();
    if (suite.empty()) GTEST_SKIP() << "PngSuite not found";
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
    std::string suite = suite_dir();
    if (suite.empty()) GTEST_SKIP() << "PngSuite not found";
    std::string py = python_with_pillow();
    if (py.empty()) GTEST_SKIP() << "Pillow not installed";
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
    std::string suite = suite_dir();
    if (suite.empty()) GTEST_SKIP() << "PngSuite not found";
    std::string py = python_with_pillow();
    if (py.empty()) GTEST_SKIP() << "Pillow not installed";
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
    std::string suite = suite_dir();
    if (suite.empty()) GTEST_SKIP() << "PngSuite not found";
    EXPECT_EQ(run_zpng("decode " + suite + "/basn2c08.png -o " + (out_dir_ / "c.pgm").string()).status, 1);
    EXPECT_EQ(run_zpng("decode " + suite + "/basn2c08.png -o " + (out_dir_ / "c.bmp").string()).status, 2);
    EXPECT_EQ(run_zpng("decode " + suite + "/xd0n2c08.png -o " + (out_dir_ / "x.ppm").string()).status, 1);
    EXPECT_FALSE(fs::exists(out_dir_ / "x.ppm"));
    EXPECT_EQ(run_zpng("decode " + suite + "/basn2c08.png").status, 2);
}

}  // namespace
