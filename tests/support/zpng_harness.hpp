// SPDX-License-Identifier: Zlib
// What the zpng tests share: running the tool in a scratch folder, files,
// the oracles (Python, pngcheck), and chunk-level helpers for PNG files.
#pragma once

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

// build/zpng, beside the tests/ folder of this executable.
inline fs::path zpng_path() {
    return fs::read_symlink("/proc/self/exe").parent_path().parent_path() / "zpng";
}

inline std::string read_bytes(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline void write_bytes(const fs::path &file, const std::string &bytes) {
    std::ofstream(file, std::ios::binary).write(bytes.data(), long(bytes.size()));
}

inline std::string as_string(const ztest::Bytes &b) { return std::string(b.begin(), b.end()); }

struct ToolRun {
    int status = -1;
    std::string out, err;
};

// Runs a shell command line in which the word ZPNG stands for the tool,
// capturing both streams apart.
inline ToolRun run_shell(const std::string &line, const fs::path &dir) {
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

inline std::string suite_dir() {
    std::string dir = ztest::pngsuite_dir();
    EXPECT_FALSE(dir.empty()) << "the PngSuite images are missing (ZEDARA_PNGSUITE)";
    return dir;
}

inline bool have_command(const std::string &probe) {
    return std::system((probe + " >/dev/null 2>&1").c_str()) == 0;
}

// Debian's interpreter, where python3-pil and python3-png install.
inline const std::string python = fs::exists("/usr/bin/python3") ? "/usr/bin/python3" : "python3";

inline bool pngcheck_ok(const fs::path &file) {
    return std::system(("pngcheck -q " + file.string() + " >/dev/null 2>&1").c_str()) == 0;
}

// Runs a Python script with arguments; true when it exits 0.
inline bool python_passes(const fs::path &dir, const std::string &code,
                          const std::string &args = "") {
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

enum class Stream { out, err };

struct CliCase {
    std::string line;  // ZPNG stands for the tool, IN for an RGBA PNG, DIR for a folder
    int status;
    Stream stream;                   // where the text must be
    std::vector<std::string> words;  // each must appear in it
    bool other_empty = true;         // and nothing on the other stream
};

inline std::string be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}

inline std::string chunk(const std::string &type, const std::string &data) {
    std::string body = type + data;
    uLong crc = crc32(0, reinterpret_cast<const Bytef *>(body.data()), uInt(body.size()));
    return be32(uint32_t(data.size())) + body + be32(uint32_t(crc));
}

inline std::string inflated(const std::string &z) {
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

// Each chunk's payloads as they stand, in file order.
inline std::vector<std::pair<std::string, std::string>> chunk_list(const std::string &png) {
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

// Pillow's APNG writer: 16 x 12 RGBA, four frames of 40, 50, 60, 70 ms,
// disposal none, background, previous, none, played twice; for "source"
// also Pillow's composed frames in PATH.rgba.
inline fs::path pillow_animation(const fs::path &dir, const char *alpha, const char *blend) {
    fs::path out = dir / (std::string("pillow_") + alpha + "_" + blend + ".png");
    EXPECT_EQ(std::system((python + " " + ZEDARA_TEST_SOURCE_DIR + "/support/apng_reference.py " +
                           "pillow " + out.string() + " " + alpha + " " + blend)
                              .c_str()),
              0)
        << "Pillow (python3-pil) and pypng (python3-png) are needed";
    return out;
}

inline std::string pam_samples(const std::string &pam) {
    size_t end = pam.find("ENDHDR\n");
    return end == std::string::npos ? "" : pam.substr(end + 7);
}

// The Pillow animation with frame 2's fcTL numbered out of order.
inline std::string misnumbered(const std::string &png) {
    std::string out = png.substr(0, 8);
    int fctl = 0;
    for (auto [type, data] : chunk_list(png)) {
        if (type == "fcTL" && fctl++ == 2) data = be32(9) + data.substr(4);
        out += chunk(type, data);
    }
    return out;
}

inline std::string rgba_pam(uint32_t w, uint32_t h, int seed) {
    std::string px;
    for (uint32_t i = 0; i < w * h * 4; ++i) px += char((i * 29 + uint32_t(seed) * 71) % 256);
    return "P7\nWIDTH " + std::to_string(w) + "\nHEIGHT " + std::to_string(h) +
           "\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" + px;
}

// Each pixel as 16-bit RGBA through pypng, for files given as arguments in pairs.
inline const char same_rgba16[] = R"PY(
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
