// SPDX-License-Identifier: Zlib
// The PngSuite images pushed whole, bytewise and in random pieces decode
// as they do sequentially, and the broken ones fail alike.
#include "support/harness.hpp"
#include "support/png_builder.hpp"
#include "support/push_decode.hpp"
#include "support/pngsuite_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using ztest::Bytes;
using ztest::PngBuilder;

namespace {

namespace fs = std::filesystem;
using ztest::bytewise;
using ztest::decode_push;
using ztest::Decoded;
using ztest::expect_same_as_sequential;
using ztest::Options;
using ztest::pngsuite_dir;
using ztest::read_file;
using ztest::request_rgba8;
using ztest::Split;
using ztest::summary;
using ztest::whole;

TEST(PushPngSuite, EveryImageDecodesAsSequentially) {
    std::string dir = pngsuite_dir();
    ASSERT_FALSE(dir.empty()) << "PngSuite not found (tests/data/pngsuite or ZEDARA_PNGSUITE)";
    std::vector<fs::path> files;
    // Looks only at the directory itself, not below it, and leaves out PngSuite.png by name.
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().extension() == ".png" && e.path().filename() != "PngSuite.png")
            files.push_back(e.path());
    // The iterator returns entries in no specified order; sorting makes failures appear in the
    // same order on each run.
    std::sort(files.begin(), files.end());
    // Guards against a nearly empty directory, with which the loop below would pass without
    // testing much.
    ASSERT_GT(files.size(), 100u);
    Options rgba;
    rgba.request = request_rgba8;
    for (const fs::path &f : files) {
        std::string name = f.filename().string();
        Bytes png = read_file(f);
        Decoded seq = expect_same_as_sequential(png, {}, name);
        // PngSuite gives its deliberately broken files names that start with x.
        if (name[0] == 'x') {
            EXPECT_TRUE(seq.failed) << name;
            for (const Split &split : {whole, bytewise}) {
                Decoded push = decode_push(png, split);
                EXPECT_TRUE(push.failed) << name << " " << split.name;
                // A broken file must raise one error and then stop, whether it comes in one piece
                // or bytewise.
                EXPECT_EQ(push.messages.errors.size(), 1u) << name;
            }
            continue;
        }
        EXPECT_FALSE(seq.failed) << name << " " << summary(seq);
        // Repeats the comparison with transformations requested, which the plain run above does
        // not exercise. Broken files never get here.
        expect_same_as_sequential(png, rgba, name + " rgba");
    }
}

}  // namespace
