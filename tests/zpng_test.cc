// SPDX-License-Identifier: Zlib
// The zpng tool run as a program: its command-line conventions (streams,
// exit codes, messages), each command's results, and its limits.
#include <gtest/gtest.h>

#include "support/apng.hpp"
#include "support/png_builder.hpp"
#include "support/pngsuite_files.hpp"

#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// build/zpng, beside the tests/ folder of this executable.
fs::path zpng_path() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "zpng";
}

std::string read_bytes(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

void write_bytes(const fs::path &file, const std::string &bytes) {
    std::ofstream(file, std::ios::binary).write(bytes.data(), long(bytes.size()));
}

std::string as_string(const ztest::Bytes &b) { return std::string(b.begin(), b.end()); }

struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Runs a shell command line in which the word ZPNG stands for the tool,
// capturing both streams apart.
ToolRun run_shell(const std::string &line, const fs::path &dir) {
    const std::string tool = zpng_path().string();
    std::string cmd = line;
    for (size_t at = 0; (at = cmd.find("ZPNG", at)) != std::string::npos; at += tool.size())
        cmd.replace(at, 4, tool);
    const fs::path out = dir / "stdout", err = dir / "stderr";
    std::string full = "(" + cmd + ") >" + out.string() + " 2>" + err.string();
    int st = std::system(full.c_str());
    ToolRun r;
    r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
    r.out = read_bytes(out);
    r.err = read_bytes(err);
    return r;
}

std::string suite_dir() {
    std::string dir = ztest::pngsuite_dir();
    EXPECT_FALSE(dir.empty()) << "the PngSuite images are missing (ZEDARA_PNGSUITE)";
    return dir;
}

bool have_command(const std::string &probe) {
    return std::system((probe + " >/dev/null 2>&1").c_str()) == 0;
}

// Debian's interpreter, where python3-pil and python3-png install.
const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";

bool pngcheck_ok(const fs::path &file) {
    return std::system(("pngcheck -q " + file.string() + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a Python script with arguments; true when it exits 0.
bool python_passes(const fs::path &dir, const std::string &code, const std::string &args = "") {
    fs::path script = dir / "check.py";
    std::ofstream(script) << code;
    return std::system((python + " " + script.string() + " " + args).c_str()) == 0;
}

class Zpng : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(fs::exists(zpng_path())) << "build the zpng target: " << zpng_path();
        dir_ = fs::temp_directory_path() /
               ("zpng_test_" + std::to_string(getpid()) + "_" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::create_directories(dir_);
        suite_ = suite_dir();
        ASSERT_FALSE(suite_.empty());
    }
    void TearDown() override { fs::remove_all(dir_); }
    ToolRun run(const std::string &line) { return run_shell(line, dir_); }
    std::string suite(const char *name) const { return suite_ + "/" + name; }
    fs::path dir_;
    std::string suite_;
};

// ---- the command-line conventions, for every command ----

enum class Stream { out, err };

struct CliCase {
    std::string line;  // ZPNG stands for the tool, IN for an RGBA PNG, DIR for a folder
    int status;
    Stream stream;                   // where the text must be
    std::vector<std::string> words;  // each must appear in it
    bool other_empty = true;         // and nothing on the other stream
};

TEST_F(Zpng, CommandLineConventions) {
    const std::string in = suite("basn6a08.png");
    write_bytes(dir_ / "in.pam",
                "P7\nWIDTH 2\nHEIGHT 1\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" +
                    std::string("\x01\x02\x03\xff\x04\x05\x06\x80", 8));
    fs::create_directories(dir_ / "folder");
    const std::string pam = (dir_ / "in.pam").string(), folder = (dir_ / "folder").string();
    const std::string missing = (dir_ / "missing.png").string(), out = (dir_ / "o").string();
    std::vector<CliCase> cases = {
        // the tool itself
        {"ZPNG --help",
         0,
         Stream::out,
         {"usage: zpng", "info", "decode", "encode", "recompress", "Exit status"}},
        {"ZPNG -h", 0, Stream::out, {"usage: zpng"}},
        {"ZPNG --version", 0, Stream::out, {"zpng 1.4.2"}},
        {"ZPNG", 2, Stream::err, {"a command is needed", "usage: zpng"}},
        {"ZPNG frobnicate", 2, Stream::err, {"unknown command 'frobnicate'"}},
        {"ZPNG --bogus", 2, Stream::err, {"unknown option '--bogus'"}},
    };
    // what every command answers alike
    for (const char *cmd : {"demo", "info", "decode", "encode", "recompress"}) {
        const std::string c = cmd;
        cases.push_back({"ZPNG " + c + " --help",
                         0,
                         Stream::out,
                         {"usage: zpng " + c, "--quiet", "--max-memory"}});
        cases.push_back({"ZPNG " + c + " -h", 0, Stream::out, {"usage: zpng " + c}});
        cases.push_back({"ZPNG " + c + " --version", 0, Stream::out, {"zpng 1.4.2"}});
        cases.push_back({"ZPNG " + c + " --bogus",
                         2,
                         Stream::err,
                         {"unknown option '--bogus'", c + " --help"}});
        cases.push_back(
            {"ZPNG " + c + " --max-memory lots", 2, Stream::err, {"--max-memory must be"}});
    }
    for (const char *cmd : {"info", "decode", "encode", "recompress"}) {
        const std::string c = cmd, o = c == "info"     ? ""
                                       : c == "decode" ? " -o " + out + ".pam"
                                                       : " -o " + out + ".png";
        cases.push_back({"ZPNG " + c + " " + missing + o,
                         1,
                         Stream::err,
                         {"missing.png: No such file or directory"}});
        cases.push_back(
            {"ZPNG " + c + " " + folder + o, 1, Stream::err, {"folder: Is a directory"}});
        cases.push_back({"ZPNG " + c + " /dev/null" + o, 1, Stream::err, {"/dev/null: a device"}});
    }
    const std::vector<CliCase> specific = {
        // bad values name themselves
        {"ZPNG encode " + pam + " -o " + out + " --level 12",
         2,
         Stream::err,
         {"level must be 0-9", "'12'"}},
        {"ZPNG encode " + pam + " -o " + out + " --filter diagonal",
         2,
         Stream::err,
         {"filter must be", "diagonal"}},
        {"ZPNG encode " + pam + " -o " + out + " --format jpeg",
         2,
         Stream::err,
         {"png only", "jpeg"}},
        {"ZPNG encode " + pam, 2, Stream::err, {"needs an output: -o OUT"}},
        {"ZPNG recompress " + in + " -o " + out + " --level 6,x",
         2,
         Stream::err,
         {"level must be 0-9", "'x'"}},
        {"ZPNG recompress " + in + " -o " + out + " --strategy zip",
         2,
         Stream::err,
         {"strategy must be", "zip"}},
        {"ZPNG recompress " + in + " -o " + out + " -j 0", 2, Stream::err, {"jobs must be 1-1024"}},
        {"ZPNG recompress " + in + " " + in + " -o " + out, 2, Stream::err, {"one input file"}},
        {"ZPNG decode " + in + " -o " + out + ".bmp",
         2,
         Stream::err,
         {"cannot tell the format", "--format"}},
        {"ZPNG decode " + in + " -o - ", 2, Stream::err, {"--format pam|ppm|pgm"}},
        {"ZPNG decode " + in + " -o " + out + " --format bmp",
         2,
         Stream::err,
         {"format must be pam, ppm or pgm"}},
        {"ZPNG decode " + in + " -o", 2, Stream::err, {"option '-o' needs a value"}},
        {"ZPNG info", 2, Stream::err, {"at least one FILE"}},
        {"ZPNG info --json=yes " + in, 2, Stream::err, {"'--json' takes no value"}},
        {"ZPNG demo extra", 2, Stream::err, {"no operands"}},
        // the old spellings still work
        {"ZPNG recompress " + in +
             " -o - -q --filters paeth --levels 9 --strategies filtered | head -c 4 | od -c",
         0,
         Stream::out,
         {"P   N   G"}},
        // the output is checked before any work is done
        {"ZPNG recompress " + in + " -o " + (dir_ / "no" / "such" / "x.png").string(),
         1,
         Stream::err,
         {"x.png: No such file or directory"}},
        {"ZPNG decode " + in + " -o " + folder + " --format pam",
         1,
         Stream::err,
         {"folder: Is a directory"}},
        // standard input and output
        {"ZPNG info - < " + in,
         0,
         Stream::out,
         {"(standard input) (184 bytes)", "header: 32 x 32, 8-bit RGBA"}},
        {"ZPNG decode -q - -o - --format pam < " + in + " | head -c 3", 0, Stream::out, {"P7\n"}},
        {"ZPNG encode --quiet - -o - < " + pam + " | head -c 4 | od -c",
         0,
         Stream::out,
         {"211   P   N   G"}},
        {"ZPNG recompress - -o - -q < " + in + " | ZPNG info -",
         0,
         Stream::out,
         {"8-bit RGBA", "pixels:"}},
        {"ZPNG decode " + in + " -o - --format pam | ZPNG encode - -o - | ZPNG info -",
         0,
         Stream::out,
         {"(standard input)", "header: 32 x 32, 8-bit RGBA", "crc32 "},
         false},  // the notes are on stderr
        // results on stdout, notes and warnings on stderr
        {"ZPNG decode " + in + " -o " + out + ".ppm",
         0,
         Stream::err,
         {"warning: the alpha channel is dropped in PPM", "--format pam keeps it",
          "3 channels of 8 bits"}},
        {"ZPNG decode " + suite("tbbn3p08.png") + " -o " + out + ".ppm",
         0,
         Stream::err,
         {"transparency (tRNS) is dropped"}},
        {"ZPNG decode " + in + " -o " + out + ".pam", 0, Stream::err, {"4 channels of 8 bits"}},
        {"ZPNG decode -q " + in + " -o " + out + ".pam", 0, Stream::err, {}},
        {"ZPNG decode " + suite("basn0g08.png") + " -o " + out + ".pgm",
         0,
         Stream::err,
         {"1 channel of 8 bits"}},
        {"ZPNG encode --no-reduce " + pam + " -o " + out + ".png",
         0,
         Stream::err,
         {"2 x 1, 8-bit RGBA", "(default settings)"}},
    };
    cases.insert(cases.end(), specific.begin(), specific.end());
    for (const CliCase &c : cases) {
        ToolRun r = run(c.line);
        const std::string &got = c.stream == Stream::out ? r.out : r.err;
        const std::string &other = c.stream == Stream::out ? r.err : r.out;
        EXPECT_EQ(r.status, c.status) << c.line << "\nstdout: " << r.out << "\nstderr: " << r.err;
        for (const std::string &w : c.words)
            EXPECT_NE(got.find(w), std::string::npos) << c.line << ": '" << w << "' missing from\n"
                                                      << got;
        if (c.other_empty) {
            EXPECT_EQ(other, "") << c.line;
        }
        if (c.stream == Stream::err && c.status != 0) {
            EXPECT_EQ(got.rfind("zpng: ", 0), 0u) << c.line << ": " << got;
        }
    }
}

// A file that fails keeps what came before the failure, then the error.
TEST_F(Zpng, InfoReportsWhatCameBeforeTheFailure) {
    ToolRun r = run("ZPNG info " + suite("basn0g08.png") + " " + suite("xcsn0g01.png") + " " +
                    suite("xs1n0g01.png"));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("basn0g08.png (138 bytes)"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("chunk IDAT length         91  crc bad"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("chunk IEND"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("no PNG signature"), std::string::npos) << r.out;
    EXPECT_NE(r.err.find("xcsn0g01.png: IDAT: CRC error"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("xs1n0g01.png: not a PNG file"), std::string::npos) << r.err;
}

TEST_F(Zpng, InfoShowsDecodedValuesBesideEachChunk) {
    struct Case {
        const char *file;
        std::vector<std::string> lines;
    } cases[] = {
        {"basi0g01.png",
         {"header: 32 x 32, 1-bit gray (colour type 0), Adam7 interlaced",
          "chunk IHDR length         13  crc ok   width 32, height 32, bit depth 1, color type 0 "
          "(gray), "
          "compression deflate, filter adaptive, interlace Adam7",
          "chunk gAMA length          4  crc ok   gamma 1.00000"}},
        {"ccwn2c08.png",
         {"cHRM length         32  crc ok   white x 0.31270, white y 0.32900, red x 0.64000"}},
        {"cdun2c08.png",
         {"pHYs length          9  crc ok   x 1000, y 1000, unit metre, x dpi 25.40, y dpi 25.40"}},
        {"cdfn2c08.png", {"unit unknown (aspect ratio)"}},
        {"cm9n0g04.png", {"tIME length          7  crc ok   date 1999-12-31 23:59:59 UTC"}},
        {"ps2n0g08.png",
         {"sPLT length       2170  crc ok   name \"six-cube\", sample depth 16, entries 216"}},
        {"ch1n3p04.png",
         {"PLTE length         45  crc ok   entries 15",
          "hIST length         30  crc ok   entries 15",
          "sBIT length          3  crc ok   red 4, green 4, blue 4"}},
        {"tbbn3p08.png",
         {"tRNS length          1  crc ok   entries 1",
          "bKGD length          1  crc ok   index 245"}},
        {"tbbn2c16.png", {"tRNS length          6  crc ok   red 65535, green 65535, blue 65535"}},
        {"tbbn0g04.png", {"tRNS length          2  crc ok   gray 15"}},
        {"cten0g04.png",
         {"iTXt",
          "keyword \"Title\", language \"en\", translated keyword \"Title\", length 8, "
          "text \"PngSuite\""}},
        {"ctzn0g04.png",
         {"zTXt length         65  crc ok   keyword \"Copyright\", length 46, "
          "text \"Copyright Willem van Schaik, Singapore 1995-96\"",
          "text \"A compilation of a set of images created to test the\"... (cut; -v shows all)"}},
        {"exif2c08.png",
         {"chunk eXIf length        978  crc ok   size 978, byte order MM big-endian"}},
        {"oi9n2c16.png",
         {"chunk IDAT length        229  crc ok   229 chunks",
          "image data: 229 IDAT chunks from offset 49, 229 bytes compressed, 6176 bytes raw, "
          "ratio 26.97:1"}},
    };
    for (const Case &c : cases) {
        ToolRun r = run("ZPNG info " + suite(c.file));
        EXPECT_EQ(r.status, 0) << c.file << r.err;
        for (const std::string &line : c.lines)
            EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    }
    // -v: the whole text, and every image data chunk apart
    ToolRun r = run("ZPNG info -v " + suite("ctzn0g04.png") + " " + suite("oi9n2c16.png"));
    EXPECT_NE(r.out.find("created to test the\nvarious color-types"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("(cut;"), std::string::npos);
    size_t idat_lines = 0;
    for (size_t at = 0;
         (at = r.out.find("chunk IDAT length          1  crc ok", at)) != std::string::npos; ++at)
        ++idat_lines;
    EXPECT_EQ(idat_lines, 229u);
}

// A long text (an XMP packet, say) is one line unless -v.
TEST_F(Zpng, InfoCutsLongTexts) {
    std::string xmp;
    for (int i = 0; i < 300; ++i) xmp += "<rdf:li>line " + std::to_string(i) + "</rdf:li>\n";
    ztest::PngBuilder b;
    b.signature()
        .ihdr(2, 2, 8, 0)
        .chunk("iTXt", ztest::concat({ztest::bytes("XML:com.adobe.xmp"),
                                      {0, 1, 0, 0, 0},
                                      ztest::zlib_compress(ztest::bytes(xmp))}));
    b.idat(ztest::gray8_rows(2, 2)).iend();
    write_bytes(dir_ / "xmp.png", as_string(b.bytes()));
    ToolRun r = run("ZPNG info " + (dir_ / "xmp.png").string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find("keyword \"XML:com.adobe.xmp\", length " + std::to_string(xmp.size()) +
                         ", text \"<rdf:li>line 0</rdf:li>\"... (cut; -v shows all)"),
              std::string::npos)
        << r.out;
    EXPECT_LT(std::count(r.out.begin(), r.out.end(), '\n'), 10);
    r = run("ZPNG info -v " + (dir_ / "xmp.png").string());
    EXPECT_NE(r.out.find("<rdf:li>line 299</rdf:li>"), std::string::npos);
}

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

// ---- limits ----

// A small file whose header promises 65535 x 65535 pixels, its image data
// a stream of zeros.
std::string decompression_bomb() {
    z_stream zs{};
    deflateInit(&zs, 9);
    std::string zeros(1 << 20, '\0'), out;
    std::vector<unsigned char> buf(1 << 16);
    for (int i = 0; i < 64; ++i) {
        zs.next_in = reinterpret_cast<Bytef *>(zeros.data());
        zs.avail_in = uInt(zeros.size());
        int flush = i == 63 ? Z_FINISH : Z_NO_FLUSH;
        do {
            zs.next_out = buf.data();
            zs.avail_out = uInt(buf.size());
            deflate(&zs, flush);
            out.append(reinterpret_cast<char *>(buf.data()), buf.size() - zs.avail_out);
        } while (zs.avail_out == 0);
    }
    deflateEnd(&zs);
    ztest::PngBuilder b;
    b.signature().ihdr(65535, 65535, 8, 0).chunk("IDAT", ztest::bytes(out)).iend();
    return as_string(b.bytes());
}

TEST_F(Zpng, RefusesImagesBeyondTheLimitsBeforeDecoding) {
    write_bytes(dir_ / "bomb.png", decompression_bomb());
    const std::string bomb = (dir_ / "bomb.png").string(), out = (dir_ / "out.pgm").string();
    ToolRun r = run("ZPNG decode " + bomb + " -o " + out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(
        r.err.find("the image is 65535 x 65535, 4294836225 pixels, above the limit of 268435456 "
                   "(raise it with --max-pixels)"),
        std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(out));
    // one limit raised, the other one holds
    r = run("ZPNG decode --max-pixels 5G " + bomb + " -o " + out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("4294836225 bytes of decoded rows, above the limit of 1073741824 "
                         "(raise it with --max-memory)"),
              std::string::npos)
        << r.err;
    r = run("ZPNG recompress " + bomb + " -o " + (dir_ / "r.png").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("raise it with --max-pixels"), std::string::npos) << r.err;
    // info describes it without decoding the pixels, and says that the data fall short
    r = run("ZPNG info " + bomb);
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("inflate to 67108864 bytes of the 4294901760 the header announces"),
              std::string::npos)
        << r.err;
    EXPECT_NE(r.out.find("pixels: not decoded: the image is 65535 x 65535"), std::string::npos)
        << r.out;
    // limits are raised or lowered per run
    const std::string small = suite("basn0g08.png");
    r = run("ZPNG decode --max-pixels 1000 " + small + " -o " + out);
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("1024 pixels, above the limit of 1000"), std::string::npos) << r.err;
    r = run("ZPNG decode --max-memory 1023 " + small + " -o " + out);
    EXPECT_NE(r.err.find("1024 bytes of decoded rows, above the limit of 1023"), std::string::npos)
        << r.err;
    EXPECT_EQ(run("ZPNG decode --max-pixels 1024 --max-memory 1K " + small + " -o " + out).status,
              0);
}

// A text that inflates beyond the chunk memory limit is not inflated.
TEST_F(Zpng, CompressedTextsStopAtTheChunkLimit) {
    ztest::PngBuilder b;
    b.signature()
        .ihdr(1, 1, 8, 0)
        .chunk("zTXt", ztest::ztxt_payload("Big", std::string(70u << 20, 'x')));
    b.idat({0, 0}).iend();
    write_bytes(dir_ / "ztxt.png", as_string(b.bytes()));
    ToolRun r = run("ZPNG info " + (dir_ / "ztxt.png").string());
    EXPECT_NE(r.out.find("problem: the text inflates beyond the chunk memory limit"),
              std::string::npos)
        << r.out;
}

// ---- recompress ----

// The settings of each "trial k/N" line, in order, and the sizes.
struct TrialLine {
    size_t k, n, bytes;
    std::string settings;
};
std::vector<TrialLine> trial_lines(const std::string &err) {
    std::vector<TrialLine> out;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        const std::string arrow = " \xE2\x86\x92 ";
        size_t colon = line.find(": ", 12), at = line.find(arrow);
        TrialLine t{};
        if (line.rfind("zpng: trial ", 0) != 0 || colon == std::string::npos ||
            at == std::string::npos ||
            std::sscanf(line.c_str(), "zpng: trial %zu/%zu:", &t.k, &t.n) != 2 ||
            std::sscanf(line.c_str() + at + arrow.size(), "%zu bytes", &t.bytes) != 1)
            continue;
        t.settings = line.substr(colon + 2, at - colon - 2);
        out.push_back(t);
    }
    return out;
}

TEST_F(Zpng, RecompressNeverMakesAFileLarger) {
    const fs::path first = dir_ / "first.png", again = dir_ / "again.png",
                   forced = dir_ / "forced.png";
    ToolRun r = run("ZPNG recompress " + suite("basn2c08.png") + " -o " + first.string() + " -j 1");
    ASSERT_EQ(r.status, 0) << r.err;
    // the best of these trials is what the file already is
    r = run("ZPNG recompress " + first.string() + " -o " + again.string());
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(again), read_bytes(first));
    EXPECT_NE(r.err.find("no trial was smaller than the input's"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kept unchanged"), std::string::npos) << r.err;
    // settings that can only lose: the input is kept, unless --force
    const std::string worse = " --filter none --level 0 --strategy huffman";
    r = run("ZPNG recompress " + first.string() + " -o " + again.string() + worse);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_bytes(again), read_bytes(first));
    r = run("ZPNG recompress " + first.string() + " -o " + forced.string() + worse + " --force");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_GT(fs::file_size(forced), fs::file_size(first));
    EXPECT_NE(r.err.find("larger, written because of --force"), std::string::npos) << r.err;
    EXPECT_TRUE(pngcheck_ok(forced));
    // the output may be the input itself
    r = run("ZPNG recompress " + first.string() + " -o " + first.string() + " -q");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(read_bytes(first), read_bytes(again));
}

TEST_F(Zpng, RecompressReportsEachTrialOnStandardError) {
    const fs::path out = dir_ / "o.png";
    ToolRun r = run("ZPNG recompress " + suite("basn2c08.png") + " -o " + out.string() +
                    " --filter sub,paeth --level 6,9 -j 1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");  // stdout is a file here, and gets nothing
    std::vector<TrialLine> lines = trial_lines(r.err);
    ASSERT_EQ(lines.size(), 8u) << r.err;
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].k, i + 1);
        EXPECT_EQ(lines[i].n, 8u);
    }
    EXPECT_EQ(lines[0].settings, "filter sub, level 6, strategy default");
    EXPECT_EQ(lines[7].settings, "filter paeth, level 9, strategy filtered");
    size_t smallest = std::min_element(lines.begin(), lines.end(), [](auto &a, auto &b) {
                          return a.bytes < b.bytes;
                      })->bytes;
    EXPECT_EQ(fs::file_size(out), smallest);
    EXPECT_NE(r.err.find("pixels match"), std::string::npos);
    r = run("ZPNG recompress -q " + suite("basn2c08.png") + " -o " + out.string());
    EXPECT_EQ(r.err, "");
}

TEST_F(Zpng, ParallelTrialsPickTheSameWinner) {
    for (const char *name :
         {"basn2c08.png", "basi6a16.png", "ps2n2c16.png", "basn3p02.png", "f99n0g04.png"}) {
        const fs::path serial = dir_ / "serial.png", parallel = dir_ / "parallel.png";
        ToolRun a = run("ZPNG recompress " + suite(name) + " -o " + serial.string() + " -j 1");
        ToolRun b = run("ZPNG recompress " + suite(name) + " -o " + parallel.string() + " -j 7");
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_EQ(read_bytes(serial), read_bytes(parallel)) << name;
        // the same chosen settings are named, and every trial ran once
        auto verdict = [](const std::string &err) { return err.substr(err.rfind(".png: ")); };
        EXPECT_EQ(verdict(a.err), verdict(b.err)) << name;
        std::vector<TrialLine> la = trial_lines(a.err), lb = trial_lines(b.err);
        auto settings = [](std::vector<TrialLine> v) {
            std::vector<std::string> s;
            for (auto &t : v) s.push_back(t.settings + " " + std::to_string(t.bytes));
            std::sort(s.begin(), s.end());
            return s;
        };
        EXPECT_EQ(settings(la), settings(lb)) << name;
    }
}

// ---- the commands' results ----

TEST_F(Zpng, DemoDecodesTheCarriedImage) {
    ToolRun r = run("ZPNG demo");
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_NE(r.out.find("header: 20 x 13, 8-bit RGBA (colour type 6), Adam7 interlaced"),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("text zTXt \"Comment\": An interlaced gradient carried inside the tool."),
              std::string::npos);
    EXPECT_NE(r.out.find("text iTXt \"Author\": zedara"), std::string::npos);
    // Pillow's CRC-32 of the same image's RGBA pixels, from every reader and
    // from the datastream the writer made of them
    for (const char *line :
         {"sequential reader: 20 x 13, 4 channels of 8 bits, crc32 ea02264d\n",
          "progressive reader (7-byte pieces): 20 x 13, 4 channels of 8 bits, crc32 ea02264d\n",
          "read back: 20 x 13, 4 channels of 8 bits, crc32 ea02264d\n",
          "chunks IHDR tEXt zTXt IDAT iTXt IEND\n", "  pixels match\n"})
        EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
    EXPECT_EQ(r.out.find("differ"), std::string::npos) << r.out;
}

TEST_F(Zpng, DecodeWritesNetpbmThatPillowReadsBack) {
    ASSERT_TRUE(have_command(python + " -c 'import PIL'")) << "Pillow (python3-pil) is needed";
    struct Case {
        const char *png, *out, *pillow_mode, *format;
    } cases[] = {
        {"basi2c08.png", "rgb.ppm", "RGB", ""},       // interlaced RGB
        {"basn3p04.png", "pal.ppm", "RGB", ""},       // palette expanded
        {"basn0g04.png", "g4.pgm", nullptr, ""},      // 4-bit gray, values kept
        {"basn0g16.png", "g16.pgm", "I", ""},         // 16-bit gray kept
        {"basi4a08.png", "ga.pgm", "L", ""},          // alpha dropped
        {"basn2c08.png", "named.out", "RGB", "ppm"},  // the format named, not guessed
    };
    for (const Case &c : cases) {
        fs::path out = dir_ / c.out;
        std::string format = c.format[0] ? std::string(" --format ") + c.format : "";
        ToolRun r = run("ZPNG decode " + suite(c.png) + " -o " + out.string() + format);
        ASSERT_EQ(r.status, 0) << c.png << r.err;
        std::string src = suite(c.png);
        std::string code =
            c.pillow_mode
                ? "from PIL import Image\n"
                  "a = Image.open('" +
                      src + "').convert('" + c.pillow_mode +
                      "')\n"
                      "b = Image.open('" +
                      out.string() +
                      "')\n"
                      "raise SystemExit(0 if list(a.getdata()) == list(b.getdata()) else 1)\n"
                // 4-bit gray: the PGM keeps the stored values 0..15 (MAXVAL 15)
                : "from PIL import Image\n"
                  "a = Image.open('" +
                      src +
                      "')\n"
                      "raw = open('" +
                      out.string() +
                      "', 'rb').read()\n"
                      "head = b'P5\\n32 32\\n15\\n'\n"
                      "ok = raw.startswith(head) and [v * 17 for v in raw[len(head):]] == "
                      "list(a.getdata())\n"
                      "raise SystemExit(0 if ok else 1)\n";
        EXPECT_TRUE(python_passes(dir_, code)) << c.png << " -> " << c.out;
    }
}

TEST_F(Zpng, DecodePamKeepsAlphaAndSixteenBits) {
    ASSERT_TRUE(have_command(python + " -c 'import PIL'")) << "Pillow (python3-pil) is needed";
    fs::path out = dir_ / "a16.pam";
    ToolRun r = run("ZPNG decode " + suite("basi6a16.png") + " -o " + out.string());
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.err.find("warning"), std::string::npos) << r.err;
    // Pillow reduces 16-bit RGBA to its high bytes: compare those
    std::string code =
        "from PIL import Image\n"
        "raw = open('" +
        out.string() +
        "', 'rb').read()\n"
        "head = b'P7\\nWIDTH 32\\nHEIGHT 32\\nDEPTH 4\\nMAXVAL 65535\\nTUPLTYPE "
        "RGB_ALPHA\\nENDHDR\\n'\n"
        "body = raw[len(head):]\n"
        "a = Image.open('" +
        suite("basi6a16.png") +
        "').tobytes()\n"
        "ok = raw.startswith(head) and len(body) == 32 * 32 * 8 and body[0::2] == a\n"
        "raise SystemExit(0 if ok else 1)\n";
    EXPECT_TRUE(python_passes(dir_, code));
    // palette with tRNS becomes RGB_ALPHA
    out = dir_ / "trns.pam";
    r = run("ZPNG decode " + suite("tbbn3p08.png") + " -o " + out.string());
    ASSERT_EQ(r.status, 0);
    code =
        "from PIL import Image\n"
        "raw = open('" +
        out.string() +
        "', 'rb').read()\n"
        "head = b'P7\\nWIDTH 32\\nHEIGHT 32\\nDEPTH 4\\nMAXVAL 255\\nTUPLTYPE "
        "RGB_ALPHA\\nENDHDR\\n'\n"
        "a = Image.open('" +
        suite("tbbn3p08.png") +
        "').convert('RGBA').tobytes()\n"
        "raise SystemExit(0 if raw == head + a else 1)\n";
    EXPECT_TRUE(python_passes(dir_, code));
}

TEST_F(Zpng, DecodeRefusals) {
    ToolRun r = run("ZPNG decode " + suite("basn2c08.png") + " -o " + (dir_ / "c.pgm").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("a colour image cannot be written as PGM"), std::string::npos) << r.err;
    r = run("ZPNG decode " + suite("xd0n2c08.png") + " -o " + (dir_ / "x.ppm").string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("xd0n2c08.png: "), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "x.ppm"));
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

// ---- recompress keeps the chunks ----

// ---- chunks, for comparing what recompress keeps ----

std::string be32(uint32_t v) { return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)}; }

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
        size_t translated_end =
            lang_end == std::string::npos ? lang_end : data.find('\0', lang_end + 1);
        if (translated_end != std::string::npos)
            return type + data.substr(0, translated_end + 1) + "|" +
                   inflated(data.substr(translated_end + 1));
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
            compress(reinterpret_cast<Bytef *>(z.data()), &zlen,
                     reinterpret_cast<const Bytef *>(note.data()), uLong(note.size()));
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
    ASSERT_TRUE(have_command(python + " -c 'import PIL'")) << "Pillow (python3-pil) is needed";
    ASSERT_TRUE(have_command("command -v pngcheck")) << "pngcheck is needed";
    write_bytes(dir_ / "extra.png", with_extra_chunks(read_bytes(suite("basn3p08.png"))));
    std::vector<fs::path> inputs = {dir_ / "extra.png"};
    for (const char *name : {"ctzn0g04.png", "cten0g04.png", "ps2n2c16.png", "ch1n3p04.png",
                             "ccwn2c08.png", "cdun2c08.png", "tbbn3p08.png", "exif2c08.png",
                             "cm9n0g04.png", "basi6a16.png", "basi0g01.png"})
        inputs.push_back(suite(name));
    std::string pairs;
    for (const fs::path &in : inputs) {
        fs::path out = dir_ / ("re_" + in.filename().string());
        // --force: the chunks are checked on a file the writer made
        ToolRun r = run("ZPNG recompress " + in.string() + " -o " + out.string() +
                        " --filter all,paeth --level 9 --strategy filtered --force");
        ASSERT_EQ(r.status, 0) << in << "\n" << r.err;
        EXPECT_NE(r.err.find("pixels match"), std::string::npos) << r.err;
        ChunkGroups want = chunk_groups(read_bytes(in)), got = chunk_groups(read_bytes(out));
        EXPECT_TRUE(want == got) << in.filename() << "\nbefore the image data:\n"
                                 << joined(want.before) << "written:\n"
                                 << joined(got.before) << "after:\n"
                                 << joined(want.after) << "written:\n"
                                 << joined(got.after);
        EXPECT_TRUE(pngcheck_ok(out)) << out;
        pairs += "('" + in.string() + "', '" + out.string() + "'),";
    }
    EXPECT_EQ(chunk_groups(read_bytes(inputs[0])).after.size(), 5u);  // the fixture has its tail
    std::string code =
        "from PIL import Image\n"
        "for a, b in [" +
        pairs +
        "]:\n"
        "    x, y = Image.open(a), Image.open(b)\n"
        "    if (x.mode, x.size, x.tobytes()) != (y.mode, y.size, y.tobytes()):\n"
        "        raise SystemExit(a)\n";
    EXPECT_TRUE(python_passes(dir_, code));
    // a damaged input is refused and nothing is written
    fs::path bad = dir_ / "bad.png";
    ToolRun r = run("ZPNG recompress " + suite("xcsn0g01.png") + " -o " + bad.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("IDAT: CRC error"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(bad));
}

// ---- animation and the newer chunks ----

// `png` with `extra` (whole chunks) right after IHDR.
std::string after_ihdr(const std::string &png, const std::string &extra) {
    return png.substr(0, 33) + extra + png.substr(33);
}

// The chunks that carry colour volume and Exif, for the files below.
const std::string cicp_chunk = chunk("cICP", std::string("\x09\x10\x00\x01", 4));
const std::string mdcv_chunk =
    chunk("mDCV", be32(0x8A48'3908) + be32(0x2134'9BAA) + be32(0x1996'08FC) +  // BT.2020
                      be32(0x3D13'4042) + be32(10000000) + be32(50));          // D65, 1000 / 0.005
const std::string clli_chunk = chunk("cLLI", be32(4000000) + be32(1500000));
const std::string exif_ii_chunk = chunk("eXIf", std::string("II\x2a\0\x08\0\0\0\0\0", 10));

// Each chunk's payloads as they stand, in file order.
std::vector<std::pair<std::string, std::string>> chunk_list(const std::string &png) {
    std::vector<std::pair<std::string, std::string>> out;
    for (size_t at = 8; at + 12 <= png.size();) {
        auto byte = [&](size_t i) { return uint32_t(uint8_t(png[at + i])); };
        uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        if (png.size() - at - 12 < length) break;
        out.emplace_back(png.substr(at + 4, 4), png.substr(at + 8, length));
        at += 12 + size_t(length);
    }
    return out;
}

// Each frame's image data size, counted from the chunk stream: the IDAT
// payloads after an fcTL, or the fdAT payloads less their sequence numbers.
std::vector<uint64_t> frame_data_sizes(const std::string &png) {
    std::vector<uint64_t> sizes;
    for (const auto &[type, data] : chunk_list(png)) {
        if (type == "fcTL") sizes.push_back(0);
        if (!sizes.empty() && type == "IDAT") sizes.back() += data.size();
        if (!sizes.empty() && type == "fdAT") sizes.back() += data.size() - 4;
    }
    return sizes;
}

// Pillow's APNG writer: 16 x 12 RGBA, four frames of 40, 50, 60, 70 ms,
// disposal none, background, previous, none, played twice; for "source"
// also Pillow's composed frames in PATH.rgba.
fs::path pillow_animation(const fs::path &dir, const char *alpha, const char *blend) {
    fs::path out = dir / (std::string("pillow_") + alpha + "_" + blend + ".png");
    EXPECT_EQ(std::system((python + " " + ZEDARA_TEST_SOURCE_DIR + "/support/apng_reference.py " +
                           "pillow " + out.string() + " " + alpha + " " + blend)
                              .c_str()),
              0)
        << "Pillow (python3-pil) and pypng (python3-png) are needed";
    return out;
}

std::string pam_samples(const std::string &pam) {
    size_t end = pam.find("ENDHDR\n");
    return end == std::string::npos ? "" : pam.substr(end + 7);
}

TEST_F(Zpng, InfoShowsTheAnimation) {
    const fs::path file = pillow_animation(dir_, "alpha", "over");
    const std::string png = read_bytes(file);
    const std::vector<uint64_t> sizes = frame_data_sizes(png);
    ASSERT_EQ(sizes.size(), 4u);
    ToolRun r = run("ZPNG info " + file.string());
    ASSERT_EQ(r.status, 0) << r.err;
    std::vector<std::string> words = {
        "acTL length          8  crc ok   frames 4, plays 2",
        "sequence 0, width 16, height 12, x offset 0, y offset 0, delay 40/1000 s (40.0 ms), "
        "dispose none, blend over",
        "sequence 1, width 16, height 12, x offset 0, y offset 0, delay 50/1000 s (50.0 ms), "
        "dispose background, blend over",
        "sequence 3, width 16, height 12, x offset 0, y offset 0, delay 60/1000 s (60.0 ms), "
        "dispose previous, blend over",
        "fdAT length",
        "sequence 2, data " + std::to_string(sizes[1]),
    };
    for (size_t i = 0; i < sizes.size(); ++i)
        words.push_back("frame " + std::to_string(i) + ": fcTL at offset"),
            words.push_back(std::to_string(sizes[i]) + " bytes of image data in 1 " +
                            (i == 0 ? "IDAT" : "fdAT") + " chunk\n");
    for (const std::string &w : words)
        EXPECT_NE(r.out.find(w), std::string::npos) << w << "\n" << r.out;

    r = run("ZPNG info --json " + file.string() + " >" + (dir_ / "info.json").string());
    ASSERT_EQ(r.status, 0) << r.err;
    std::string want_sizes;
    for (uint64_t v : sizes) want_sizes += std::to_string(v) + ",";
    const std::string code =
        "import json, sys\n"
        "d = json.load(open(sys.argv[1]))\n"
        "ch = [c for c in d['chunks'] if c['type'] in ('acTL', 'fcTL')]\n"
        "assert ch[0]['values'] == {'frames': 4, 'plays': 2}, ch[0]\n"
        "fc = [c['values'] for c in ch[1:]]\n"
        "assert [f['delay'] for f in fc] == [[40, 1000], [50, 1000], [60, 1000], [70, 1000]], fc\n"
        "assert [f['delay_ms'] for f in fc] == [40, 50, 60, 70], fc\n"
        "assert [f['dispose'] for f in fc] == ['none', 'background', 'previous', 'none'], fc\n"
        "assert [f['blend'] for f in fc] == ['over'] * 4, fc\n"
        "assert [f['sequence'] for f in fc] == [0, 1, 3, 5], fc\n"
        "assert [f['data'] for f in d['frames']] == [" +
        want_sizes +
        "], d['frames']\n"
        "assert [f['data_chunk'] for f in d['frames']] == ['IDAT'] + ['fdAT'] * 3\n";
    EXPECT_TRUE(python_passes(dir_, code, (dir_ / "info.json").string()));

    // A still image outside the animation is not a frame: no IDAT in the list.
    ztest::Animation a = ztest::random_animation(9, 7, 8, PNG_COLOR_TYPE_RGB, false, false, 5);
    ztest::Bytes apart;
    ASSERT_TRUE(ztest::write_animation(a, apart, nullptr));
    write_bytes(dir_ / "apart.png", as_string(apart));
    r = run("ZPNG info " + (dir_ / "apart.png").string());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<uint64_t> apart_sizes = frame_data_sizes(as_string(apart));
    ASSERT_EQ(apart_sizes.size(), a.frames.size());
    for (size_t i = 0; i < apart_sizes.size(); ++i)
        EXPECT_NE(r.out.find("frame " + std::to_string(i) + ": fcTL at offset"), std::string::npos);
    EXPECT_EQ(r.out.find(" IDAT chunk\n"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("frame " + std::to_string(apart_sizes.size()) + ":"), std::string::npos);
}

struct ChunkRowCase {
    std::string chunks;             // after IHDR of basn2c08
    std::vector<std::string> text;  // each on the chunk's line
    std::string json_check;         // a Python expression on v, the chunk's values
};

TEST_F(Zpng, InfoShowsColourVolumeAndExif) {
    const std::string base = read_bytes(suite("basn2c08.png"));
    std::vector<ChunkRowCase> cases = {
        {cicp_chunk,
         {"chunk cICP",
          "primaries 9 (BT.2020), transfer 16 (PQ), matrix 0 (identity (RGB)), "
          "range 1 (full)"},
         "v == {'primaries': 9, 'primaries_name': 'BT.2020', 'transfer': 16, 'transfer_name': "
         "'PQ', 'matrix': 0, 'matrix_name': 'identity (RGB)', 'range': 1, 'range_name': 'full'}"},
        {chunk("cICP", std::string("\x0c\x0d\x00\x00", 4)),
         {"primaries 12 (Display P3), transfer 13 (sRGB)", "range 0 (narrow)"},
         "v['primaries_name'] == 'Display P3' and v['transfer_name'] == 'sRGB'"},
        {chunk("cICP", std::string("\x01\x12\x00\x01", 4)),
         {"primaries 1 (BT.709), transfer 18 (HLG)"},
         "v['transfer_name'] == 'HLG'"},
        {chunk("cICP", std::string("\x01\x06\x00\x01", 4)), {"transfer 6 (BT.709)"}, "True"},
        {mdcv_chunk,
         {"chunk mDCV", "red x 0.70800, red y 0.29200, green x 0.17000, green y 0.79700",
          "blue x 0.13100, blue y 0.04600, white x 0.31270, white y 0.32900",
          "max luminance 1000.0000 cd/m\xC2\xB2, min luminance 0.0050 cd/m\xC2\xB2"},
         "abs(v['red_x'] - 0.708) < 1e-9 and abs(v['white_y'] - 0.329) < 1e-9 and "
         "v['max_luminance'] == 1000 and v['min_luminance'] == 0.005"},
        {clli_chunk,
         {"chunk cLLI", "max cll 400.0000 cd/m\xC2\xB2, max fall 150.0000 cd/m\xC2\xB2"},
         "v == {'max_cll': 400, 'max_fall': 150}"},
        {exif_ii_chunk,
         {"chunk eXIf length         10", "size 10, byte order II little-endian"},
         "v == {'size': 10, 'byte_order': 'II little-endian'}"},
        {chunk("eXIf", "XX\x2a"),
         {"size 3, problem: shorter than a TIFF header"},
         "'problem' in v"},
    };
    for (size_t i = 0; i < cases.size(); ++i) {
        const ChunkRowCase &c = cases[i];
        const fs::path file = dir_ / (std::to_string(i) + ".png");
        write_bytes(file, after_ihdr(base, c.chunks));
        ToolRun r = run("ZPNG info " + file.string());
        EXPECT_EQ(r.status, 0) << r.err;
        for (const std::string &w : c.text)
            EXPECT_NE(r.out.find(w), std::string::npos) << w << "\n" << r.out;
        const std::string type = c.chunks.substr(4, 4);
        r = run("ZPNG info --json " + file.string() + " >" + (dir_ / "c.json").string());
        const std::string code =
            "import json, sys\n"
            "d = json.load(open(sys.argv[1]))\n"
            "v = [c for c in d['chunks'] if c['type'] == '" +
            type +
            "'][0]['values']\n"
            "assert " +
            c.json_check + ", v\n";
        EXPECT_TRUE(python_passes(dir_, code, (dir_ / "c.json").string())) << c.json_check;
    }
}

struct FramesCase {
    int bit_depth, color_type;
    bool interlaced, idat_is_frame;
};

TEST_F(Zpng, DecodeFramesMatchTheReference) {
    const std::vector<FramesCase> cases = {
        {8, PNG_COLOR_TYPE_RGB_ALPHA, false, true},  {8, PNG_COLOR_TYPE_RGB_ALPHA, true, false},
        {16, PNG_COLOR_TYPE_RGB_ALPHA, false, true}, {8, PNG_COLOR_TYPE_PALETTE, false, true},
        {4, PNG_COLOR_TYPE_GRAY, true, true},        {16, PNG_COLOR_TYPE_GRAY_ALPHA, false, false},
        {8, PNG_COLOR_TYPE_RGB, false, false},
    };
    uint32_t seed = 40;
    for (const FramesCase &c : cases) {
        const std::string how = "depth " + std::to_string(c.bit_depth) + " colour type " +
                                std::to_string(c.color_type) + (c.interlaced ? " interlaced" : "") +
                                (c.idat_is_frame ? "" : " with a still image apart");
        ztest::Animation a = ztest::random_animation(12, 10, c.bit_depth, c.color_type,
                                                     c.interlaced, c.idat_is_frame, seed++);
        ztest::Bytes png;
        ASSERT_TRUE(ztest::write_animation(a, png, nullptr)) << how;
        const fs::path file = dir_ / "anim.png", frames = dir_ / ("frames" + std::to_string(seed));
        write_bytes(file, as_string(png));
        const int depth = c.bit_depth == 16 ? 16 : 8;
        const std::vector<ztest::Bytes> ref = ztest::reference_canvases(png, depth);
        const size_t expected = a.frames.size();
        ASSERT_EQ(ref.size(), expected) << how;

        ToolRun r = run("ZPNG decode " + file.string() + " --frames " + frames.string());
        ASSERT_EQ(r.status, 0) << how << "\n" << r.err;
        EXPECT_NE(r.err.find(std::to_string(expected) + " frames written"), std::string::npos)
            << r.err;
        size_t files = 0;
        for (auto &e : fs::directory_iterator(frames)) files += e.is_regular_file();
        EXPECT_EQ(files, expected) << how;
        const std::string header = "P7\nWIDTH 12\nHEIGHT 10\nDEPTH 4\nMAXVAL " +
                                   std::to_string((1 << depth) - 1) + "\nTUPLTYPE RGB_ALPHA\n";
        for (size_t i = 0; i < ref.size(); ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "frame-%03zu.pam", i);
            const std::string pam = read_bytes(frames / name);
            EXPECT_EQ(pam.rfind(header, 0), 0u) << how << " " << name;
            const std::string got = pam_samples(pam);
            const ztest::Bytes samples(got.begin(), got.end());
            const int diff = ztest::max_sample_difference(samples, ref[i], depth);
            EXPECT_TRUE(diff >= 0 && diff <= 1) << how << " frame " << i << " differs by " << diff;
        }
        // one frame alone is the same file
        const size_t last = ref.size() - 1;
        r = run("ZPNG decode --frame " + std::to_string(last) + " " + file.string() + " -o " +
                (dir_ / "one.pam").string());
        ASSERT_EQ(r.status, 0) << how << "\n" << r.err;
        char name[32];
        std::snprintf(name, sizeof name, "frame-%03zu.pam", last);
        EXPECT_EQ(read_bytes(dir_ / "one.pam"), read_bytes(frames / name)) << how;
    }

    // Pillow's composition, trusted for SOURCE-blended frames
    const fs::path source = pillow_animation(dir_, "alpha", "source");
    const std::string rgba = read_bytes(source.string() + ".rgba");
    ASSERT_EQ(rgba.size(), 4u * 16 * 12 * 4);
    for (int i = 0; i < 4; ++i) {
        const fs::path out = dir_ / ("p" + std::to_string(i) + ".pam");
        ToolRun r = run("ZPNG decode --frame " + std::to_string(i) + " " + source.string() +
                        " -o " + out.string());
        ASSERT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(pam_samples(read_bytes(out)), rgba.substr(size_t(i) * 768, 768)) << "frame " << i;
    }
    // PPM drops the alpha of the same frame
    ToolRun r =
        run("ZPNG decode --frame 1 " + source.string() + " -o " + (dir_ / "p1.ppm").string());
    ASSERT_EQ(r.status, 0) << r.err;
    const std::string ppm = read_bytes(dir_ / "p1.ppm");
    ASSERT_EQ(ppm.rfind("P6\n16 12\n255\n", 0), 0u);
    std::string rgb;
    for (size_t p = 768; p < 2 * 768; p += 4) rgb += rgba.substr(p, 3);
    EXPECT_EQ(ppm.substr(13), rgb);
}

// The Pillow animation with frame 2's fcTL numbered out of order.
std::string misnumbered(const std::string &png) {
    std::string out = png.substr(0, 8);
    int fctl = 0;
    for (auto [type, data] : chunk_list(png)) {
        if (type == "fcTL" && fctl++ == 2) data = be32(9) + data.substr(4);
        out += chunk(type, data);
    }
    return out;
}

TEST_F(Zpng, DecodeFrameFailures) {
    const fs::path anim = pillow_animation(dir_, "opaque", "over");
    write_bytes(dir_ / "broken.png", misnumbered(read_bytes(anim)));
    const std::string a = anim.string(), broken = (dir_ / "broken.png").string();
    const std::string still = suite("basn6a08.png"), out = (dir_ / "o.pam").string();
    fs::create_directories(dir_ / "w" / "frame-001.pam");  // a frame that cannot be written
    std::vector<CliCase> cases = {
        {"ZPNG decode --frame 4 " + a + " -o " + out,
         1,
         Stream::err,
         {"there is no frame 4: the animation has 4 frames (0-3)"}},
        {"ZPNG decode --frame 1 " + still + " -o " + out,
         1,
         Stream::err,
         {"there is no frame 1: a still image is one frame (0)"}},
        {"ZPNG decode --frame 3 " + broken + " -o " + out,
         1,
         Stream::err,
         {"the animation is broken after 2 frames"}},
        {"ZPNG decode --frames " + (dir_ / "b").string() + " " + broken,
         1,
         Stream::err,
         {"the animation is broken after 2 frames"}},
        {"ZPNG decode --frames " + (dir_ / "w").string() + " " + a,
         1,
         Stream::err,
         {"frame-001.pam: Is a directory"}},
        {"ZPNG decode --frame 0 " + a + " --format pgm -o -", 2, Stream::err, {"not pgm"}},
        {"ZPNG decode --frame x " + a + " -o " + out, 2, Stream::err, {"frame"}},
        {"ZPNG decode --frames " + (dir_ / "d").string() + " -o " + out + " " + a,
         2,
         Stream::err,
         {"takes neither -o nor --frame"}},
    };
    for (const CliCase &c : cases) {
        ToolRun r = run(c.line);
        EXPECT_EQ(r.status, c.status) << c.line << "\n" << r.err;
        const std::string &text = c.stream == Stream::out ? r.out : r.err;
        for (const std::string &w : c.words)
            EXPECT_NE(text.find(w), std::string::npos) << c.line << "\n" << text;
    }
    // the frames before the break still decode
    ToolRun r = run("ZPNG decode --frame 1 " + broken + " -o " + out);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err.find("broken"), std::string::npos) << r.err;
    EXPECT_EQ(fs::exists(dir_ / "b" / "frame-001.pam"), true);
    EXPECT_EQ(fs::exists(dir_ / "b" / "frame-002.pam"), false);
}

std::string rgba_pam(uint32_t w, uint32_t h, int seed) {
    std::string px;
    for (uint32_t i = 0; i < w * h * 4; ++i) px += char((i * 29 + uint32_t(seed) * 71) % 256);
    return "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
           "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + px;
}

TEST_F(Zpng, EncodeSeveralInputsMakesAnAnimation) {
    ASSERT_TRUE(have_command("command -v pngcheck")) << "pngcheck is needed";
    std::string inputs;
    for (int i = 0; i < 3; ++i) {
        const fs::path f = dir_ / ("in" + std::to_string(i) + ".pam");
        write_bytes(f, rgba_pam(7, 5, i));
        inputs += f.string() + " ";
    }
    struct TimingCase {
        std::string options;
        int duration_ms, loop;
    };
    const std::vector<TimingCase> cases = {
        {"--delay 30 --loops 3", 30, 3},
        {"--delay 1/25", 40, 0},
        {"", 100, 0},
        {"--loops 1 --delay 0", 0, 1},
    };
    for (const TimingCase &c : cases) {
        const fs::path out = dir_ / "anim.png";
        ToolRun r = run("ZPNG encode " + inputs + c.options + " -o " + out.string());
        ASSERT_EQ(r.status, 0) << c.options << "\n" << r.err;
        EXPECT_NE(r.err.find("3 frames"), std::string::npos) << r.err;
        EXPECT_TRUE(pngcheck_ok(out)) << c.options;
        const std::string code =
            "import sys\n"
            "from PIL import Image\n"
            "im = Image.open(sys.argv[1])\n"
            "assert im.n_frames == 3, im.n_frames\n"
            "assert im.info.get('loop') == " +
            std::to_string(c.loop) +
            ", im.info\n"
            "for i in range(3):\n"
            "    im.seek(i)\n"
            "    assert im.info['duration'] == " +
            std::to_string(c.duration_ms) +
            ", im.info\n"
            "    want = open(sys.argv[2 + i], 'rb').read().split(b'ENDHDR\\n', 1)[1]\n"
            "    assert im.convert('RGBA').tobytes() == want, i\n";
        EXPECT_TRUE(python_passes(dir_, code, out.string() + " " + inputs)) << c.options;
    }
    // interlaced frames, read back by pypng (Pillow 9.4 fails on interlaced fdAT)
    const fs::path interlaced = dir_ / "interlaced.png";
    ToolRun il = run("ZPNG encode --interlace " + inputs + "-o " + interlaced.string());
    ASSERT_EQ(il.status, 0) << il.err;
    EXPECT_TRUE(pngcheck_ok(interlaced));
    const std::string il_png = read_bytes(interlaced);
    const std::vector<ztest::Bytes> canvases =
        ztest::reference_canvases(ztest::Bytes(il_png.begin(), il_png.end()), 8);
    ASSERT_EQ(canvases.size(), 3u);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(as_string(canvases[size_t(i)]), pam_samples(rgba_pam(7, 5, i))) << "frame " << i;

    // one input stays a still image
    ToolRun r =
        run("ZPNG encode " + (dir_ / "in0.pam").string() + " -o " + (dir_ / "still.png").string());
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(read_bytes(dir_ / "still.png").find("acTL"), std::string::npos);

    write_bytes(dir_ / "wide.pam", rgba_pam(8, 5, 0));
    write_bytes(dir_ / "rgb.ppm", "P6\n7 5\n255\n" + std::string(7 * 5 * 3, 'x'));
    std::vector<CliCase> refusals = {
        {"ZPNG encode " + inputs + (dir_ / "wide.pam").string() + " -o " + (dir_ / "x").string(),
         1,
         Stream::err,
         {"wide.pam: is 8 x 5; every frame must be the size of the first, 7 x 5"}},
        {"ZPNG encode " + inputs + (dir_ / "rgb.ppm").string() + " -o " + (dir_ / "x").string(),
         1,
         Stream::err,
         {"rgb.ppm: is 7 x 5, 8-bit RGB; every frame must have the format of the first"}},
        {"ZPNG encode " + inputs + "--delay 70000 -o " + (dir_ / "x").string(),
         2,
         Stream::err,
         {"delay"}},
        {"ZPNG encode " + inputs + "--delay 1/0 -o " + (dir_ / "x").string(),
         2,
         Stream::err,
         {"delay denominator"}},
        {"ZPNG encode - - -o " + (dir_ / "x").string(), 2, Stream::err, {"only one of the inputs"}},
    };
    for (const CliCase &c : refusals) {
        ToolRun rr = run(c.line + " </dev/null");
        EXPECT_EQ(rr.status, c.status) << c.line << "\n" << rr.err;
        for (const std::string &w : c.words)
            EXPECT_NE(rr.err.find(w), std::string::npos) << c.line << "\n" << rr.err;
    }
    EXPECT_FALSE(fs::exists(dir_ / "x"));
}

// The chunks recompress must carry over as they are.
std::vector<std::string> newer_chunks(const std::string &png) {
    std::vector<std::string> out;
    for (const auto &[type, data] : chunk_list(png))
        if (type == "cICP" || type == "mDCV" || type == "cLLI" || type == "eXIf" || type == "acTL")
            out.push_back(type + data);
    return out;
}

std::string without_newer_chunks(const std::string &png) {
    std::string out = png.substr(0, 8);
    for (const auto &[type, data] : chunk_list(png))
        if (type != "cICP" && type != "mDCV" && type != "cLLI") out += chunk(type, data);
    return out;
}

bool same_controls(const png_frame_control &a, const png_frame_control &b) {
    return a.width == b.width && a.height == b.height && a.x_offset == b.x_offset &&
           a.y_offset == b.y_offset && a.delay_num == b.delay_num && a.delay_den == b.delay_den &&
           a.dispose_op == b.dispose_op && a.blend_op == b.blend_op;
}

TEST_F(Zpng, RecompressKeepsAnimationsAndTheNewerChunks) {
    ASSERT_TRUE(have_command("command -v pngcheck")) << "pngcheck is needed";
    const std::vector<FramesCase> cases = {
        {8, PNG_COLOR_TYPE_RGB_ALPHA, false, true},
        {8, PNG_COLOR_TYPE_PALETTE, true, false},
        {16, PNG_COLOR_TYPE_RGB, false, false},
        {2, PNG_COLOR_TYPE_GRAY, false, true},
    };
    const std::string extra = cicp_chunk + mdcv_chunk + clli_chunk + exif_ii_chunk;
    uint32_t seed = 70;
    for (const FramesCase &c : cases) {
        const std::string how =
            "depth " + std::to_string(c.bit_depth) + " colour type " + std::to_string(c.color_type);
        ztest::Animation a = ztest::random_animation(20, 14, c.bit_depth, c.color_type,
                                                     c.interlaced, c.idat_is_frame, seed++);
        ztest::Bytes written;
        ASSERT_TRUE(ztest::write_animation(a, written, nullptr)) << how;
        const std::string png = after_ihdr(as_string(written), extra);
        const fs::path in = dir_ / "in.png", out = dir_ / "out.png";
        write_bytes(in, png);
        for (const char *options : {"--force --filter paeth --level 9", ""}) {
            ToolRun r =
                run("ZPNG recompress -j 2 " + in.string() + " -o " + out.string() + " " + options);
            ASSERT_EQ(r.status, 0) << how << " " << options << "\n" << r.err;
            const std::string result = read_bytes(out);
            if (*options == '\0') {
                EXPECT_LE(result.size(), png.size()) << how;
                continue;
            }
            EXPECT_NE(r.err.find("pixels match"), std::string::npos) << r.err;
            // Debian's pngcheck predates cICP, mDCV and cLLI: it checks the rest.
            write_bytes(dir_ / "older.png", without_newer_chunks(result));
            EXPECT_TRUE(pngcheck_ok(dir_ / "older.png")) << how;
            EXPECT_EQ(newer_chunks(result), newer_chunks(png)) << how;
            ztest::ReadAnimation want = ztest::read_animation_sequential(written);
            ztest::ReadAnimation got =
                ztest::read_animation_sequential(ztest::Bytes(result.begin(), result.end()));
            ASSERT_FALSE(got.failed) << how;
            EXPECT_EQ(got.num_frames, want.num_frames) << how;
            EXPECT_EQ(got.num_plays, want.num_plays) << how;
            EXPECT_EQ(got.idat_is_frame, want.idat_is_frame) << how;
            EXPECT_EQ(got.static_rows, want.static_rows) << how;
            ASSERT_EQ(got.fcs.size(), want.fcs.size()) << how;
            for (size_t i = 0; i < want.fcs.size(); ++i) {
                EXPECT_TRUE(same_controls(got.fcs[i], want.fcs[i])) << how << " frame " << i;
                EXPECT_EQ(got.frame_rows[i], want.frame_rows[i]) << how << " frame " << i;
            }
        }
    }
    // a broken animation is refused rather than written without its last frames
    write_bytes(dir_ / "broken.png",
                misnumbered(read_bytes(pillow_animation(dir_, "opaque", "source"))));
    ToolRun r = run("ZPNG recompress " + (dir_ / "broken.png").string() + " -o " +
                    (dir_ / "b.png").string());
    EXPECT_EQ(r.status, 1) << r.err;
    EXPECT_NE(r.err.find("the animation is broken"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(dir_ / "b.png"));
}

}  // namespace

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

// ---- recompress as an optimizer ----

// A PNG of `width` x 32 pixels whose rows (unfiltered) `row` makes.
std::string png_of_rows(uint32_t width, int depth, int color_type,
                        const std::function<std::string(uint32_t y)> &row,
                        const std::vector<std::pair<std::string, std::string>> &extra = {}) {
    ztest::PngBuilder b;
    b.signature().ihdr(width, 32, depth, color_type);
    for (const auto &[type, data] : extra) b.chunk(type, ztest::bytes(data));
    ztest::Bytes rows;
    for (uint32_t y = 0; y < 32; ++y) {
        rows.push_back(0);
        const std::string r = row(y);
        rows.insert(rows.end(), r.begin(), r.end());
    }
    b.idat(rows).iend();
    return as_string(b.bytes());
}

std::string pixel_bytes(std::initializer_list<int> v) {
    std::string s;
    for (int x : v) s += char(x);
    return s;
}

// Each pixel as 16-bit RGBA through pypng, for files given as arguments in pairs.
const char same_rgba16[] = R"PY(
import png, sys
def rgba16(path):
    w, h, rows, info = png.Reader(filename=path).asRGBA()
    top = (1 << info['bitdepth']) - 1
    return [[v * 65535 // top for v in row] for row in rows]
files = sys.argv[1:]
for a, b in zip(files[::2], files[1::2]):
    if rgba16(a) != rgba16(b):
        sys.exit('%s and %s differ' % (a, b))
)PY";

struct ReductionCase {
    std::string name;
    std::string png;
    int color_type, bit_depth;  // expected after recompress
    bool trns;                  // and a tRNS chunk
};

TEST_F(Zpng, RecompressReducesLosslessly) {
    ASSERT_TRUE(have_command(python + " -c 'import png'")) << "pypng (python3-png) is needed";
    // noise, so that the smaller format is also the smaller file
    const uint32_t w = 64;
    auto ramp = [](uint32_t x, uint32_t y) {
        return int(((x * 73856093u) ^ (y * 19349663u)) * 2654435761u >> 24);
    };
    std::string palette_256, trns_256;
    for (int i = 0; i < 256; ++i) palette_256 += pixel_bytes({i, 255 - i, i / 2});
    std::vector<ReductionCase> cases = {
        {"opaque-alpha",
         png_of_rows(w, 8, 6,
                     [&](uint32_t y) {
                         std::string r;
                         for (uint32_t x = 0; x < w; ++x)
                             r += pixel_bytes({int(x) * 4, int(y) * 8, int(x * y % 256), 255});
                         return r;
                     }),
         2, 8, false},
        {"gray-rgb",
         png_of_rows(w, 8, 2,
                     [&](uint32_t y) {
                         std::string r;
                         for (uint32_t x = 0; x < w; ++x) r += std::string(3, char(ramp(x, y)));
                         return r;
                     }),
         0, 8, false},
        {"sixteen-of-eight",
         png_of_rows(w, 16, 2,
                     [&](uint32_t y) {
                         std::string r;
                         for (uint32_t x = 0; x < w; ++x)
                             for (int v : {ramp(x, y), int(x), int(y * 9)})
                                 r += pixel_bytes({v, v});
                         return r;
                     }),
         2, 8, false},
        {"few-colours",
         png_of_rows(w, 8, 2,
                     [&](uint32_t y) {
                         std::string r;
                         for (uint32_t x = 0; x < w; ++x)
                             r += pixel_bytes({ramp(x, y) % 5 * 50, 10, ramp(y, x) % 3 * 90});
                         return r;
                     }),
         3, 4, false},
        {"two-grays",
         png_of_rows(w, 8, 0,
                     [&](uint32_t y) {
                         std::string r;
                         for (uint32_t x = 0; x < w; ++x) r += char(ramp(x, y) & 1 ? 255 : 0);
                         return r;
                     }),
         0, 1, false},
        {"one-clear-colour",
         png_of_rows(w, 8, 6,
                     [&](uint32_t y) {
                         std::string r;
                         for (uint32_t x = 0; x < w; ++x)
                             r += ramp(x, y) % 4 == 0
                                      ? pixel_bytes({1, 2, 3, 0})
                                      : pixel_bytes({ramp(x, y), int(x), int(y) + 100, 255});
                         return r;
                     }),
         2, 8, true},
        {"palette-trimmed",
         png_of_rows(w, 8, 3,
                     [&](uint32_t y) {
                         std::string r;
                         for (uint32_t x = 0; x < w; ++x) r += char(ramp(x, y) % 3 * 100);
                         return r;
                     },
                     {{"PLTE", palette_256}}),
         3, 2, false},
        {"gray-alpha-opaque-nibbles",
         png_of_rows(w, 8, 4,
                     [&](uint32_t y) {
                         std::string r;
                         for (uint32_t x = 0; x < w; ++x)
                             r += pixel_bytes({ramp(x, y) % 16 * 17, 255});
                         return r;
                     }),
         0, 4, false},
    };
    // a background colour that no reduced format can say keeps the input's format
    const std::string coloured_background = be32(0x00070008).substr(0, 2) + be32(0x00080009);
    cases.push_back(
        {"background-not-gray",
         png_of_rows(w, 8, 6,
                     [&](uint32_t y) {
                         std::string r;
                         for (uint32_t x = 0; x < w; ++x)
                             r += pixel_bytes({ramp(x, y), ramp(x, y), ramp(x, y), 255});
                         return r;
                     },
                     {{"bKGD", coloured_background}}),
         6, 8, false});
    std::string pairs;
    for (const ReductionCase &c : cases) {
        const fs::path in = dir_ / (c.name + ".png"), out = dir_ / (c.name + ".out.png");
        write_bytes(in, c.png);
        ToolRun r = run("ZPNG recompress -q --force " + in.string() + " -o " + out.string());
        ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
        const std::string got = read_bytes(out);
        ASSERT_GT(got.size(), 33u);
        EXPECT_EQ(int(uint8_t(got[25])), c.color_type) << c.name;
        EXPECT_EQ(int(uint8_t(got[24])), c.bit_depth) << c.name;
        bool trns = false;
        for (const auto &[type, data] : chunk_list(got)) trns = trns || type == "tRNS";
        EXPECT_EQ(trns, c.trns) << c.name;
        EXPECT_TRUE(pngcheck_ok(out)) << c.name;
        pairs += " " + in.string() + " " + out.string();
        // --no-reduce keeps the format
        r = run("ZPNG recompress -q --force --no-reduce " + in.string() + " -o " + out.string());
        ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_EQ(read_bytes(out).substr(24, 2), c.png.substr(24, 2)) << c.name;
    }
    EXPECT_TRUE(python_passes(dir_, same_rgba16, pairs));
}

std::vector<std::string> chunk_types(const std::string &png) {
    std::vector<std::string> out;
    for (const auto &[type, data] : chunk_list(png)) out.push_back(type);
    return out;
}

TEST_F(Zpng, RecompressStripsAndInterlacesAsAsked) {
    ASSERT_TRUE(have_command(python + " -c 'import png'")) << "pypng (python3-png) is needed";
    const std::string with_chunks =
        png_of_rows(16, 8, 0, [](uint32_t y) { return std::string(16, char(y * 30)); },
                    {{"gAMA", be32(45455)},
                     {"pHYs", be32(2835) + be32(2835) + "\x01"},
                     {"tIME", std::string("\x07\xd0\x01\x01\x00\x00\x00", 7)},
                     {"bKGD", std::string("\x00\x1e", 2)},
                     {"tEXt", std::string("Comment\0hello", 13)}});
    write_bytes(dir_ / "chunks.png", with_chunks);
    const std::string in = (dir_ / "chunks.png").string(), out = (dir_ / "out.png").string();
    using Types = std::vector<std::string>;
    const std::vector<std::pair<std::string, Types>> strips = {
        {"none", {"IHDR", "gAMA", "pHYs", "tIME", "bKGD", "tEXt", "IDAT", "IEND"}},
        {"safe", {"IHDR", "gAMA", "pHYs", "IDAT", "IEND"}},
        {"all", {"IHDR", "IDAT", "IEND"}},
    };
    for (const auto &[strip, types] : strips) {
        ToolRun r = run("ZPNG recompress -q --force --strip " + strip + " " + in + " -o " + out);
        ASSERT_EQ(r.status, 0) << strip << "\n" << r.err;
        EXPECT_EQ(chunk_types(read_bytes(out)), types) << strip;
    }
    // interlacing: kept (with what removing it would save), removed, added
    const std::string interlaced = suite("basi2c08.png"), plain = suite("basn2c08.png");
    struct InterlaceCase {
        std::string file, option;
        int want;
        std::string note;
    } interlace_cases[] = {
        {interlaced, "", 1, "without interlacing it would be"},
        {interlaced, "--interlace keep", 1, "without interlacing it would be"},
        {interlaced, "--interlace 0", 0, ""},
        {plain, "--interlace 1", 1, ""},
        {plain, "", 0, ""},
    };
    std::string pairs;
    int n = 0;
    for (const InterlaceCase &c : interlace_cases) {
        const std::string o = (dir_ / ("i" + std::to_string(n++) + ".png")).string();
        ToolRun r = run("ZPNG recompress --force " + c.option + " " + c.file + " -o " + o);
        ASSERT_EQ(r.status, 0) << c.option << "\n" << r.err;
        EXPECT_EQ(int(uint8_t(read_bytes(o)[28])), c.want) << c.file << " " << c.option;
        if (!c.note.empty()) {
            EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err.find("without interlacing"), std::string::npos) << r.err;
        }
        pairs += " " + c.file + " " + o;
    }
    EXPECT_TRUE(python_passes(dir_, same_rgba16, pairs));
    EXPECT_EQ(run("ZPNG recompress --interlace 2 " + in + " -o " + out).status, 2);
    EXPECT_EQ(run("ZPNG recompress --strip some " + in + " -o " + out).status, 2);
    EXPECT_EQ(run("ZPNG recompress -O5 " + in + " -o " + out).status, 2);
}

TEST_F(Zpng, RecompressManyFilesGivesTheSameBytesOnAnyNumberOfThreads) {
    const std::vector<std::string> names = {"basn2c08.png", "basi6a16.png", "tbbn3p08.png",
                                            "basn3p02.png", "f99n0g04.png", "ps2n2c16.png"};
    for (const char *d : {"one", "eight", "out1", "out8", "in"}) fs::create_directories(dir_ / d);
    std::string one, eight, in;
    for (const std::string &n : names) {
        fs::copy_file(suite(n.c_str()), dir_ / "one" / n);
        fs::copy_file(suite(n.c_str()), dir_ / "eight" / n);
        fs::copy_file(suite(n.c_str()), dir_ / "in" / n);
        one += " " + (dir_ / "one" / n).string();
        eight += " " + (dir_ / "eight" / n).string();
        in += " " + (dir_ / "in" / n).string();
    }
    ToolRun a = run("ZPNG recompress --in-place -j 1" + one);
    ToolRun b = run("ZPNG recompress --in-place -j 8" + eight);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_NE(a.err.find("total: 6 files, "), std::string::npos) << a.err;
    ToolRun c = run("ZPNG recompress -q --out-dir " + (dir_ / "out1").string() + " -j 1" + in);
    ToolRun d = run("ZPNG recompress -q -O 3 --out-dir " + (dir_ / "out8").string() + " -j 8" + in);
    ASSERT_EQ(c.status, 0) << c.err;
    ASSERT_EQ(d.status, 0) << d.err;
    for (const std::string &n : names) {
        const std::string original = read_bytes(suite(n.c_str()));
        const std::string x = read_bytes(dir_ / "one" / n), y = read_bytes(dir_ / "eight" / n);
        EXPECT_EQ(x, y) << n;
        EXPECT_LE(x.size(), original.size()) << n;
        EXPECT_EQ(read_bytes(dir_ / "out1" / n), x) << n;
        EXPECT_LE(read_bytes(dir_ / "out8" / n).size(), original.size()) << n;
        EXPECT_EQ(read_bytes(dir_ / "in" / n), original) << n;  // --out-dir leaves the inputs
        EXPECT_TRUE(pngcheck_ok(dir_ / "one" / n)) << n;
    }
    // no temporary file is left beside them
    size_t files = 0;
    for (const auto &e : fs::directory_iterator(dir_ / "one")) files += e.is_regular_file();
    EXPECT_EQ(files, names.size());
    // the destinations are a usage question
    EXPECT_EQ(run("ZPNG recompress" + in + " -o " + (dir_ / "x.png").string()).status, 2);
    EXPECT_EQ(run("ZPNG recompress" + in).status, 2);
    EXPECT_EQ(run("ZPNG recompress --in-place -o x.png" + in).status, 2);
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
