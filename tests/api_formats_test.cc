// SPDX-License-Identifier: Zlib
// One-call decoding of every PngSuite image into every format, against pypng's samples converted by
// stated rules.
#include <zedara/zedara.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "support/door_reference.hpp"
#include "support/pngsuite_files.hpp"

namespace fs = std::filesystem;

namespace {

using ztest::expected;
using ztest::Reference;
using ztest::Target;
using ztest::targets;

// Returns full paths, sorted because directory iteration has no fixed order. Names that begin with
// x are left out, since the tests below require each listed file to decode.
std::vector<std::string> suite_files() {
    std::vector<std::string> names;
    for (const auto &e : fs::directory_iterator(ztest::pngsuite_dir())) {
        std::string n = e.path().filename().string();
        if (e.path().extension() == ".png" && n[0] != 'x') names.push_back(e.path().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

// Runs the pypng script once for all files and reads back one output file. A record is a text line
// with width, height, planes and depth, followed by width * height * planes samples of two bytes
// each. The records carry no file name, so they must be read in the order in which the files went
// onto the command line.
std::map<std::string, Reference> load_references(const std::vector<std::string> &files) {
    std::map<std::string, Reference> refs;
    // The process id keeps test processes that run at the same time from sharing one output file.
    std::string out =
        (fs::temp_directory_path() / ("api_ref_" + std::to_string(getpid()))).string();
    std::string cmd =
        "/usr/bin/python3 " ZEDARA_TEST_SOURCE_DIR "/support/direct_reference.py " + out;
    for (const auto &f : files) cmd += " " + f;
    // EXPECT rather than ASSERT, because gtest's fatal assertions need a function that returns
    // void.
    EXPECT_EQ(std::system(cmd.c_str()), 0) << "pypng (python3-png) must be installed";
    std::ifstream in(out, std::ios::binary);
    for (const auto &f : files) {
        Reference r;
        std::string line;
        // A short output ends the loop and leaves fewer references than files, which the size
        // check in the first test catches.
        if (!std::getline(in, line)) break;
        std::sscanf(line.c_str(), "%u %u %d %d", &r.width, &r.height, &r.planes, &r.depth);
        // The cast makes the product a size_t. An image of 32 x 32 with 3 planes has 3072 samples,
        // so 6144 bytes follow its line.
        r.samples.resize(size_t(r.width) * r.height * r.planes);
        for (auto &s : r.samples) {
            uint8_t b[2];
            in.read(reinterpret_cast<char *>(b), 2);
            // Low byte first: the bytes 0x34 0x12 give 0x1234.
            s = uint16_t(b[0] | b[1] << 8);
        }
        refs[f] = r;
    }
    fs::remove(out);
    return refs;
}

class ApiFormats : public ::testing::Test {
protected:
    // Runs once for the whole suite, so the tests share one run of the script.
    static void SetUpTestSuite() {
        files_ = suite_files();
        refs_ = load_references(files_);
    }
    static std::vector<std::string> files_;
    static std::map<std::string, Reference> refs_;
};
std::vector<std::string> ApiFormats::files_;
std::map<std::string, Reference> ApiFormats::refs_;

TEST_F(ApiFormats, EveryFormatOfEveryImageMatchesThePypngSamples) {
    ASSERT_GT(files_.size(), 150u) << "PngSuite missing at " << ztest::pngsuite_dir();
    // The lookups with refs_[file] below would quietly insert an empty Reference for a missing
    // file; equal sizes rule that out.
    ASSERT_EQ(refs_.size(), files_.size());
    for (const auto &file : files_) {
        const Reference &r = refs_[file];
        for (const Target &t : targets) {
            zedara_decode_options o;
            zedara_decode_options_init(&o);
            o.format = t.format;
            zedara_image img;
            ASSERT_EQ(zedara_decode_file(file.c_str(), &o, &img), ZEDARA_OK)
                << file << ": " << img.message;
            std::string how =
                fs::path(file).filename().string() + " as format " + std::to_string(t.format);
            EXPECT_EQ(img.width, r.width) << how;
            EXPECT_EQ(img.height, r.height) << how;
            EXPECT_EQ(img.format, t.format) << how;
            // Rows are packed without padding: 32 pixels of 4 channels at 16 bits make 32 * 4 * 16
            // / 8 = 256 bytes.
            EXPECT_EQ(img.stride, size_t(r.width) * t.channels * t.depth / 8) << how;
            std::vector<uint8_t> want = expected(r, t);
            // One flat copy is enough for the comparison because the stride has no padding.
            std::vector<uint8_t> got(static_cast<uint8_t *>(img.pixels),
                                     static_cast<uint8_t *>(img.pixels) + img.stride * img.height);
            EXPECT_TRUE(got == want) << how << ": pixels differ";
            zedara_image_free(&img);
        }
    }
}

TEST_F(ApiFormats, AutoGivesTheFilesOwnChannelsAndDepth) {
    // The first index is 1 for 16-bit files and 0 for smaller depths, the second is the number of
    // planes. Column 0 only fills the place of an impossible plane count.
    const zedara_format by_planes[2][5] = {
        {ZEDARA_FORMAT_AUTO, ZEDARA_FORMAT_GRAY8, ZEDARA_FORMAT_GRAY_ALPHA8, ZEDARA_FORMAT_RGB8,
         ZEDARA_FORMAT_RGBA8},
        {ZEDARA_FORMAT_AUTO, ZEDARA_FORMAT_GRAY16, ZEDARA_FORMAT_GRAY_ALPHA16, ZEDARA_FORMAT_RGB16,
         ZEDARA_FORMAT_RGBA16}};
    ASSERT_FALSE(files_.empty());
    for (const auto &file : files_) {
        const Reference &r = refs_[file];
        zedara_decode_options o;
        zedara_decode_options_init(&o);
        o.format = ZEDARA_FORMAT_AUTO;
        zedara_image img;
        ASSERT_EQ(zedara_decode_file(file.c_str(), &o, &img), ZEDARA_OK) << file;
        // A reference with depth 2 and one plane gives by_planes[0][1], GRAY8: depths below 8
        // widen to 8.
        zedara_format want = by_planes[r.depth == 16][r.planes];
        EXPECT_EQ(img.format, want) << file;
        for (const Target &t : targets) {
            // The target with the wanted format supplies the channels and depth that expected()
            // needs.
            if (t.format != want) continue;
            std::vector<uint8_t> got(static_cast<uint8_t *>(img.pixels),
                                     static_cast<uint8_t *>(img.pixels) + img.stride * img.height);
            EXPECT_TRUE(got == expected(r, t)) << file;
        }
        zedara_image_free(&img);
    }
}

}  // namespace
