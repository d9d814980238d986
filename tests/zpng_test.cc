// The zpng tool: `demo`, `info` and `decode`, run as a program.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

std::string python_with_pillow() {
    for (const char *py : {"/usr/bin/python3", "python3"}) {
        std::string cmd = std::string(py) + " -c 'import PIL' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) return py;
    }
    return "";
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
    // Pillow's CRC-32 of the same image's RGBA pixels
    EXPECT_NE(r.out.find("sequential reader: 20 x 13, 4 channels of 8 bits, crc32 ea02264d"),
              std::string::npos) << r.out;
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
