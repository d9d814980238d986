// SPDX-License-Identifier: Zlib
// The colour chunks on reading: gAMA, cHRM and sRGB and how they meet (with
// the diagnostic lines on stderr), then sBIT, tRNS, bKGD and hIST by colour
// type.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "support/harness.hpp"
#include "support/png_builder.hpp"
#include "support/read_ancillary_fixture.hpp"

using ztest::be16;
using ztest::be32;
using ztest::Bytes;
using ztest::chrm_payload;
using ztest::concat;
using ztest::Feeder;
using ztest::ImageCase;
using ztest::run_image_cases;
using ztest::srgb_chrm;
using ztest::str;
using ztest::str0;
using Strings = std::vector<std::string>;

namespace {

// ---- gAMA, cHRM, sRGB and how they meet ----

struct ColourCase {
    const char *name;
    std::vector<std::pair<std::string, Bytes>> chunks;  // fed in order to an RGB image
    // Compared as a whole list, so order and number matter, and an empty list means that no
    // warning may appear.
    Strings warnings;
    std::string diagnostics;
    // May be nullptr when the warnings and diagnostics are all there is to compare.
    std::function<void(const png_context &, const png_info_record &)> check;
};

// Each case gets its own Feeder, so nothing carries over between cases, while the chunks of one
// case share it and can therefore meet.
void run_colour_cases(const std::vector<ColourCase> &cases) {
    for (const ColourCase &c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f(COLOR_TYPE_RGB);
        // The result must be false for rejected chunks too: bad data here is expected to show up
        // as warnings.
        for (const auto &[type, data] : c.chunks) EXPECT_FALSE(f.feed(type, data));
        EXPECT_EQ(f.m.warnings, c.warnings);
        EXPECT_EQ(f.diagnostics, c.diagnostics);
        if (c.check) c.check(*f.ctx, *f.info);
    }
}

// With sRGB present the order of arrival matters. A gAMA of 45600 after it is close enough to
// 45455 to be stored as it is, while 100000 draws warnings and 45455 stands.
TEST(GammaChunk, Cases) {
    // White, red, green and blue as x, y pairs times 100000. Only the red pair differs from sRGB,
    // with 70000, 30000 in place of 64000, 33000.
    int32_t bad_red[8] = {31270, 32900, 70000, 30000, 30000, 60000, 15000, 6000};
    // clang-format off
    run_colour_cases({
        {"plain", {{"gAMA", be32(45455)}}, {}, "",
         [](const png_context &ctx, const png_info_record &info) {
             // The mask tests this flag alone, whatever other bits are set.
             EXPECT_EQ(info.valid & INFO_gAMA, INFO_gAMA);
             EXPECT_EQ(info.gamma_fixed, 45455);
             // The floating value is the fixed one divided by 100000, and the context must carry
             // the same pair as the info record.
             EXPECT_FLOAT_EQ(info.gamma, 0.45455f);
             EXPECT_EQ(ctx.gamma_fixed, 45455);
             EXPECT_FLOAT_EQ(ctx.gamma, 0.45455f);
         }},
        {"short", {{"gAMA", {0, 0, 1}}}, {"Incorrect gAMA chunk length"}, "",
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.valid, 0u); }},
        {"long", {{"gAMA", Bytes(5, 1)}}, {"Incorrect gAMA chunk length"}, "", nullptr},
        {"zero", {{"gAMA", be32(0)}}, {"Ignoring gAMA chunk with gamma=0"}, "",
         [](const png_context &ctx, const png_info_record &info) {
             // No flag at all may be set, so a zero gamma cannot pass for a value that was read.
             EXPECT_EQ(info.valid, 0u);
             EXPECT_EQ(ctx.gamma_fixed, 0);
         }},
        {"top bit set reads as negative",
         {{"gAMA", be32(0x80000000u)}},
         {"Setting negative gamma to zero", "Setting gamma=0"},
         "",
         [](const png_context &ctx, const png_info_record &info) {
             // 0x80000000 is INT32_MIN as a signed value. The info record gets it clamped to 0,
             // which explains the two warnings, one for the negative value and one for the zero,
             // while the context keeps the number as read.
             EXPECT_EQ(info.gamma_fixed, 0);
             EXPECT_EQ(ctx.gamma_fixed, INT32_MIN);
         }},
        {"inside the sRGB window after sRGB", {{"sRGB", {0}}, {"gAMA", be32(45600)}}, {}, "",
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.gamma_fixed, 45600); }},
        {"outside the sRGB window after sRGB",
         {{"sRGB", {0}}, {"gAMA", be32(100000)}},
         {"Ignoring incorrect gAMA value when sRGB is also present", "gamma = (100000/100000)"},
         "",
         [](const png_context &ctx, const png_info_record &info) {
             // The info record keeps the gamma that came with sRGB. The context's gamma stays 0,
             // so neither the sRGB chunk nor the refused gAMA may set it.
             EXPECT_EQ(info.gamma_fixed, 45455);
             EXPECT_EQ(ctx.gamma_fixed, 0);
         }},
        {"sRGB after a disagreeing gAMA",
         {{"gAMA", be32(100000)}, {"sRGB", {0}}},
         {"Ignoring incorrect gAMA value when sRGB is also present",
          "incorrect gamma=(100000/100000)"},
         "",
         [](const png_context &, const png_info_record &info) {
             // Here the wrong value was stored first, so sRGB has to replace 100000, not merely
             // refuse it.
             EXPECT_EQ(info.gamma_fixed, 45455);
             EXPECT_EQ(info.srgb_intent, 0);
         }},
        {"sRGB after a disagreeing cHRM",
         {{"cHRM", chrm_payload(bad_red)}, {"sRGB", {2}}},
         {"Ignoring incorrect cHRM value when sRGB is also present"},
         "",
         [](const png_context &, const png_info_record &info) {
             // Index 2 is red x: the 70000 from the earlier cHRM gives way to 64000 from sRGB.
             EXPECT_EQ(info.chrm_fixed[2], 64000);
             EXPECT_EQ(info.srgb_intent, 2);
         }},
    });
    // clang-format on
}

TEST(ChromaticityChunk, Cases) {
    int32_t bad_red[8] = {31270, 32900, 70000, 30000, 30000, 60000, 15000, 6000};
    // The sRGB values except for white y, which is 0 and makes the whole set invalid.
    int32_t no_white_y[8] = {31270, 0, 64000, 33000, 30000, 60000, 15000, 6000};
    // clang-format off
    run_colour_cases({
        {"plain", {{"cHRM", chrm_payload(bad_red)}}, {}, "",
         [](const png_context &, const png_info_record &info) {
             EXPECT_EQ(info.valid & INFO_cHRM, INFO_cHRM);
             // A second copy of bad_red is needed because the lambda captures nothing and must
             // convert to the check field by itself.
             const int32_t want[8] = {31270, 32900, 70000, 30000, 30000, 60000, 15000, 6000};
             for (int i = 0; i < 8; ++i) {
                 EXPECT_EQ(info.chrm_fixed[i], want[i]) << i;
                 // The division is done in double and then narrowed, for example 31270 to 0.3127f.
                 EXPECT_FLOAT_EQ(info.chrm[i], float(want[i] / 100000.0)) << i;
             }
         }},
        {"wrong length", {{"cHRM", Bytes(31, 0)}}, {"Incorrect cHRM chunk length"}, "", nullptr},
        // Rejected by the chromaticity check: nothing of it is kept.
        {"invalid values",
         {{"cHRM", chrm_payload(no_white_y)}},
         {"Ignoring attempt to set negative chromaticity value"},
         "",
         [](const png_context &, const png_info_record &info) {
             EXPECT_EQ(info.valid & INFO_cHRM, 0u);
             EXPECT_EQ(info.chrm_fixed[1], 0);
             // White x was 31270 in the payload and valid by itself, so a 0 here shows that the
             // good values of a rejected set are dropped too.
             EXPECT_EQ(info.chrm[0], 0.0f);
         }},
        {"after sRGB with sRGB's values", {{"sRGB", {0}}, {"cHRM", chrm_payload(srgb_chrm)}}, {}, "", nullptr},
        {"after sRGB with other values",
         {{"sRGB", {0}}, {"cHRM", chrm_payload(bad_red)}},
         {"Ignoring incorrect cHRM value when sRGB is also present",
          "wx=0.312700, wy=0.329000, rx=0.700000, ry=0.300000",
          "gx=0.300000, gy=0.600000, bx=0.150000, by=0.060000"},
         "",
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.chrm_fixed[2], 64000); }},
    });
    // clang-format on
}

// An sRGB chunk also supplies gamma and chromaticities. In the last case the earlier gAMA of 46000
// is near enough to 45455 to pass without a warning, yet the info record ends up with 45455.
TEST(SrgbChunk, Cases) {
    // clang-format off
    run_colour_cases({
        {"intent 3", {{"sRGB", {3}}}, {}, "",
         [](const png_context &, const png_info_record &info) {
             // One sRGB chunk has to set all three flags, though no gAMA or cHRM was fed.
             EXPECT_EQ(info.valid & (INFO_sRGB | INFO_gAMA | INFO_cHRM), INFO_sRGB | INFO_gAMA | INFO_cHRM);
             // 3 is the highest intent accepted; the next case shows 4 refused with nothing
             // stored.
             EXPECT_EQ(info.srgb_intent, 3);
             EXPECT_EQ(info.gamma_fixed, 45455);
             for (int i = 0; i < 8; ++i) EXPECT_EQ(info.chrm_fixed[i], srgb_chrm[i]) << i;
         }},
        {"intent 4", {{"sRGB", {4}}}, {"Unknown sRGB intent"}, "",
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.valid, 0u); }},
        {"wrong length", {{"sRGB", {0, 0}}}, {"Incorrect sRGB chunk length"}, "", nullptr},
        {"after an agreeing gAMA", {{"gAMA", be32(46000)}, {"sRGB", {1}}}, {}, "",
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.gamma_fixed, 45455); }},
    });
    // clang-format on
}

// ---- sBIT, tRNS, bKGD, hIST by colour type ----

struct ImageCase {
    const char *name;
    int color_type;
    int bit_depth;
    // Number of palette entries the Feeder is given, 0 for none. It is the limit that tRNS
    // lengths, bKGD indices and hIST lengths are measured against below.
    int palette;
    std::string type;
    Bytes data;
    Strings warnings;
    std::function<void(const png_context &, const png_info_record &)> check;
};

// Unlike run_colour_cases, this feeds a single chunk per case and varies the image header and
// palette instead.
void run_image_cases(const std::vector<ImageCase> &cases) {
    for (const ImageCase &c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f(c.color_type, c.bit_depth, c.palette);
        EXPECT_FALSE(f.feed(c.type, c.data));
        EXPECT_EQ(f.m.warnings, c.warnings);
        if (c.check) c.check(*f.ctx, *f.info);
    }
}

// Arguments follow the order red, green, blue, gray, alpha. Channels that the colour type does not
// fill are expected to be 0.
void expect_bits(const png_color8_bits &b, int r, int g, int bl, int gray, int a) {
    EXPECT_EQ(b.red, r);
    EXPECT_EQ(b.green, g);
    EXPECT_EQ(b.blue, bl);
    EXPECT_EQ(b.gray, gray);
    EXPECT_EQ(b.alpha, a);
}

// The length must match the colour type exactly: 3 bytes for RGB and palette, 4 for RGBA, 1 for
// gray and 2 for gray with alpha. Anything else is refused with a warning.
TEST(SignificantBitsChunk, Cases) {
    // clang-format off
    run_image_cases({
        {"RGB, 3 bytes", 2, 8, 0, "sBIT", {5, 6, 7}, {},
         [](const png_context &ctx, const png_info_record &info) {
             // The context and the info record each hold the values, so both are checked.
             expect_bits(ctx.significant_bits, 5, 6, 7, 0, 0);
             expect_bits(info.significant_bits, 5, 6, 7, 0, 0);
             EXPECT_EQ(info.valid & INFO_sBIT, INFO_sBIT);
         }},
        {"RGB, 4 bytes", 2, 8, 0, "sBIT", {5, 6, 7, 8}, {"Incorrect sBIT chunk length"},
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.valid, 0u); }},
        {"RGBA", 6, 8, 0, "sBIT", {1, 2, 3, 4}, {},
         [](const png_context &, const png_info_record &info) {
             // The fourth byte goes to alpha; gray stays 0 because this is a colour image.
             expect_bits(info.significant_bits, 1, 2, 3, 0, 4);
         }},
        {"gray", 0, 8, 0, "sBIT", {3}, {},
         [](const png_context &, const png_info_record &info) {
             // The one gray byte is spread to red, green and blue as well, so code that looks only
             // at those fields still finds 3.
             expect_bits(info.significant_bits, 3, 3, 3, 3, 0);
         }},
        {"gray alpha", 4, 8, 0, "sBIT", {3, 9}, {},
         [](const png_context &, const png_info_record &info) {
             // With two bytes, the first is spread as for plain gray and the second becomes alpha.
             expect_bits(info.significant_bits, 3, 3, 3, 3, 9);
         }},
        {"palette, 3 bytes", 3, 8, 0, "sBIT", {2, 3, 4}, {},
         [](const png_context &, const png_info_record &info) {
             // A palette image has one sample per pixel but needs three bytes, since its entries
             // are RGB colours.
             expect_bits(info.significant_bits, 2, 3, 4, 0, 0);
         }},
        {"palette, 1 byte", 3, 8, 0, "sBIT", {2}, {"Incorrect sBIT chunk length"}, nullptr},
        {"gray, empty", 0, 8, 0, "sBIT", {}, {"Incorrect sBIT chunk length"}, nullptr},
    });
    // clang-format on
}

// Gray takes 2 bytes, RGB takes 6, and a palette takes one byte per entry up to its size. The
// 8-bit case feeds 0x0100, which is 256 and above the limit of 255: it draws a warning but is
// still stored.
TEST(TransparencyChunk, Cases) {
    // clang-format off
    run_image_cases({
        {"gray 16-bit", 0, 16, 0, "tRNS", {0x12, 0x34}, {},
         [](const png_context &ctx, const png_info_record &info) {
             // For gray the count is 1, as there is one transparent colour and no alpha table.
             EXPECT_EQ(ctx.trans_count, 1);
             // Samples are stored high byte first, so 0x12, 0x34 becomes 0x1234.
             EXPECT_EQ(ctx.transparent_color.gray, 0x1234);
             EXPECT_EQ(info.transparent_color.gray, 0x1234);
             EXPECT_EQ(info.trans_count, 1);
             EXPECT_EQ(info.valid & INFO_tRNS, INFO_tRNS);
         }},
        {"gray 8-bit, sample too large", 0, 8, 0, "tRNS", {0x01, 0x00},
         {"tRNS chunk has out-of-range samples for bit_depth"},
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.transparent_color.gray, 256); }},
        {"gray, 3 bytes", 0, 8, 0, "tRNS", {0, 0, 0}, {"Incorrect tRNS chunk length"},
         [](const png_context &ctx, const png_info_record &info) {
             // A wrong length must leave both the info flags and the context's count untouched.
             EXPECT_EQ(info.valid, 0u);
             EXPECT_EQ(ctx.trans_count, 0);
         }},
        {"RGB", 2, 16, 0, "tRNS", {0, 1, 0, 2, 0, 3}, {},
         [](const png_context &, const png_info_record &info) {
             EXPECT_EQ(info.transparent_color.red, 1);
             EXPECT_EQ(info.transparent_color.green, 2);
             EXPECT_EQ(info.transparent_color.blue, 3);
         }},
        {"RGB, 2 bytes", 2, 8, 0, "tRNS", {0, 1}, {"Incorrect tRNS chunk length"}, nullptr},
        {"palette, 3 of 4", 3, 8, 4, "tRNS", {10, 20, 30}, {},
         [](const png_context &ctx, const png_info_record &info) {
             // The count is the chunk's length, 3, not the palette's size of 4; a shorter table is
             // valid.
             EXPECT_EQ(ctx.trans_count, 3);
             EXPECT_EQ(info.trans_count, 3);
             // The assertion guards the reads below. It leaves only this lambda, so the remaining
             // cases still run.
             ASSERT_NE(info.palette_alpha, nullptr);
             EXPECT_EQ(info.palette_alpha[0], 10);
             EXPECT_EQ(info.palette_alpha[2], 30);
         }},
        {"palette, 3 of 2", 3, 8, 2, "tRNS", {10, 20, 30}, {"Incorrect tRNS chunk length"},
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.valid & INFO_tRNS, 0u); }},
        {"palette, empty", 3, 8, 2, "tRNS", {}, {"Zero length tRNS chunk"},
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.valid & INFO_tRNS, 0u); }},
        {"RGBA", 6, 8, 0, "tRNS", Bytes(6, 0), {"tRNS chunk not allowed with alpha channel"}, nullptr},
        {"gray alpha", 4, 8, 0, "tRNS", Bytes(2, 0), {"tRNS chunk not allowed with alpha channel"}, nullptr},
    });
    // clang-format on
}

// A palette background is one index byte that must be below the entry count: 4 of 4 is refused,
// 255 of 256 is accepted. Gray types need 2 bytes and RGB types 6.
TEST(BackgroundChunk, Cases) {
    // clang-format off
    run_image_cases({
        {"palette index 2 of 4", 3, 8, 4, "bKGD", {2}, {},
         [](const png_context &ctx, const png_info_record &info) {
             EXPECT_EQ(ctx.background.index, 2);
             EXPECT_EQ(info.background.index, 2);
             // The colour fields are filled along with the index, so a caller can use the
             // background without looking it up.
             EXPECT_EQ(info.background.red, 2);
             EXPECT_EQ(info.background.blue, 2);
             EXPECT_EQ(info.valid & INFO_bKGD, INFO_bKGD);
         }},
        {"palette index 5 of 4", 3, 8, 4, "bKGD", {5}, {"Incorrect bKGD chunk index value"},
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.valid & INFO_bKGD, 0u); }},
        {"palette index 4 of 4", 3, 8, 4, "bKGD", {4}, {"Incorrect bKGD chunk index value"}, nullptr},
        {"palette index 255 of 256", 3, 8, 256, "bKGD", {255}, {},
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.background.green, 255); }},
        {"palette, 2 bytes", 3, 8, 4, "bKGD", {0, 1}, {"Incorrect bKGD chunk length"}, nullptr},
        {"RGB", 2, 16, 0, "bKGD", {1, 0, 2, 0, 3, 0}, {},
         [](const png_context &ctx, const png_info_record &info) {
             // The pair 1, 0 gives 0x100. Read in the wrong byte order it would give 1, so this
             // case also checks the order.
             EXPECT_EQ(info.background.red, 0x100);
             EXPECT_EQ(info.background.green, 0x200);
             EXPECT_EQ(info.background.blue, 0x300);
             EXPECT_EQ(ctx.background.blue, 0x300);
         }},
        {"RGBA, 2 bytes", 6, 8, 0, "bKGD", {0, 1}, {"Incorrect bKGD chunk length"}, nullptr},
        {"gray", 0, 16, 0, "bKGD", {0xAB, 0xCD}, {},
         [](const png_context &, const png_info_record &info) {
             // The full 16-bit gray value is copied to red, green and blue, without scaling.
             EXPECT_EQ(info.background.gray, 0xABCD);
             EXPECT_EQ(info.background.red, 0xABCD);
             EXPECT_EQ(info.background.green, 0xABCD);
             EXPECT_EQ(info.background.blue, 0xABCD);
         }},
        {"gray alpha", 4, 8, 0, "bKGD", {0, 7}, {},
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.background.gray, 7); }},
        {"gray, 6 bytes", 0, 8, 0, "bKGD", Bytes(6, 0), {"Incorrect bKGD chunk length"}, nullptr},
    });
    // clang-format on
}

// Each entry takes two bytes and the number of entries must equal the palette's: 8 bytes make 4
// entries and are refused for a palette of 3. The colour type does not have to be palette, as the
// RGB case with 2 entries shows.
TEST(HistogramChunk, Cases) {
    // clang-format off
    run_image_cases({
        {"3 entries", 3, 8, 3, "hIST", {0, 1, 1, 0, 0xFF, 0xFF}, {},
         [](const png_context &, const png_info_record &info) {
             // Stops this check before hist is read if the chunk was not stored.
             ASSERT_EQ(info.valid & INFO_hIST, INFO_hIST);
             EXPECT_EQ(info.hist[0], 1);
             // The bytes 1, 0 make 256, which a swapped byte order would turn into 1.
             EXPECT_EQ(info.hist[1], 256);
             EXPECT_EQ(info.hist[2], 0xFFFF);
         }},
        {"odd length", 3, 8, 3, "hIST", {0, 1, 0, 2, 0, 3, 9}, {},
         [](const png_context &, const png_info_record &info) {
             // Seven bytes halve to 3 entries in integer division, which matches the palette, so
             // the stray last byte 9 is dropped without a warning.
             ASSERT_EQ(info.valid & INFO_hIST, INFO_hIST);
             EXPECT_EQ(info.hist[2], 3);
         }},
        {"4 entries for 3", 3, 8, 3, "hIST", Bytes(8, 0), {"Incorrect hIST chunk length"},
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.valid & INFO_hIST, 0u); }},
        {"RGB with a palette", 2, 8, 2, "hIST", {0, 5, 0, 6}, {},
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.hist[1], 6); }},
    });
    // clang-format on
}

}  // namespace
