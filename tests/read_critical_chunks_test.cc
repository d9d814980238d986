// SPDX-License-Identifier: Zlib
// The critical chunks on reading: IHDR, PLTE and IEND, their lengths,
// order, duplicates and what they store.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.hpp"
#include "support/png_builder.hpp"
#include "support/read_fixtures.hpp"

using ztest::Bytes;
using ztest::gray_header;
using ztest::gray_idat;
using ztest::PngBuilder;
using ztest::ReadSession;
using Strings = std::vector<std::string>;

namespace {

// ---- IHDR ----

TEST(Ihdr, Errors) {
    // An IHDR payload is 13 bytes, so 12 and 14 test both sides of the rule. PNG integers end at
    // 0x7FFFFFFF: the width 0x80000000 is the first value past that.
    struct Case {
        const char *name;
        Bytes stream;
        Strings errors;
        // clang-format off
    } cases[] = {
        {"short", PngBuilder().signature().chunk("IHDR", Bytes(12, 1)).bytes(), {"Invalid IHDR chunk"}},
        {"long", PngBuilder().signature().chunk("IHDR", Bytes(14, 1)).bytes(), {"Invalid IHDR chunk"}},
        {"second", gray_header().ihdr(2, 2, 8, 0).bytes(), {"Out of place IHDR"}},
        {"wide", PngBuilder().signature().chunk("IHDR", ztest::ihdr_payload(0x80000000u, 1, 8, 0)).bytes(),
         {"PNG unsigned integer out of range"}},
        {"tall", PngBuilder().signature().chunk("IHDR", ztest::ihdr_payload(1, 0xFFFFFFFFu, 8, 0)).bytes(),
         {"PNG unsigned integer out of range"}},
        {"zero width", PngBuilder().signature().ihdr(0, 1, 8, 0).bytes(), {"Invalid IHDR data"}},
    };
    // clang-format on
    for (const Case &c : cases) {
        ReadSession s(c.stream);
        EXPECT_TRUE(s.read_info()) << c.name;
        // The whole list is compared, so a second error would fail the row. Warnings are not
        // compared here; the zero width row also gives one, which the next test covers.
        EXPECT_EQ(s.messages.errors, c.errors) << c.name;
    }
}

TEST(Ihdr, ZeroWidthIsLeftToTheHeaderCheck) {
    // Zero is in the range of a PNG integer, so it passes the check that stops 0x80000000 and is
    // reported in two steps: this warning, then the "Invalid IHDR data" error expected above.
    ReadSession s(PngBuilder().signature().ihdr(0, 1, 8, 0).bytes());
    EXPECT_TRUE(s.read_info());
    EXPECT_EQ(s.messages.warnings, Strings{"Image width is zero in IHDR"});
}

TEST(Ihdr, Geometry) {
    // pixel_depth is channels times depth, and rowbytes is width times pixel_depth rounded up to
    // whole bytes: 9 pixels of 1 bit need 2 bytes, 5 of 4 bits make 20 bits or 3 bytes. An
    // interlaced image still gets the full-width figure.
    struct Case {
        uint32_t width;
        int depth, color, interlace;
        uint8_t channels, pixel_depth;
        uint32_t rowbytes;
        // clang-format off
    } cases[] = {
        {9, 1, COLOR_TYPE_GRAY, 0, 1, 1, 2},
        {3, 16, COLOR_TYPE_RGB_ALPHA, 1, 4, 64, 24},
        {5, 4, COLOR_TYPE_PALETTE, 0, 1, 4, 3},
        {7, 8, COLOR_TYPE_RGB, 0, 3, 24, 21},
        {2, 16, COLOR_TYPE_GRAY_ALPHA, 1, 2, 32, 8},
    };
    // clang-format on
    for (const Case &c : cases) {
        ReadSession s(
            PngBuilder().signature().ihdr(c.width, 4, c.depth, c.color, c.interlace).bytes());
        EXPECT_TRUE(s.read_info());  // the stream ends after IHDR
        // The error comes from looking for a chunk after IHDR, when the header is already stored,
        // so the fields below can be checked although read_info failed.
        EXPECT_EQ(s.messages.errors, Strings{"Read Error"});
        EXPECT_EQ(s.ctx->width, c.width);
        EXPECT_EQ(s.ctx->height, 4u);
        EXPECT_EQ(s.ctx->bit_depth, c.depth);
        EXPECT_EQ(s.ctx->color_type, c.color);
        EXPECT_EQ(s.ctx->interlaced, c.interlace);
        EXPECT_EQ(s.ctx->channels, c.channels);
        EXPECT_EQ(s.ctx->pixel_depth, c.pixel_depth);
        EXPECT_EQ(s.ctx->rowbytes, c.rowbytes);
        EXPECT_TRUE(s.ctx->mode & MODE_HAVE_IHDR);
        EXPECT_EQ(s.info->width, c.width);
        EXPECT_EQ(s.info->color_type, c.color);
        EXPECT_EQ(s.info->interlace_type, c.interlace);
    }
}

TEST(Ihdr, CrcMismatchUnderWarnAndUseKeepsTheHeader) {
    Bytes png = PngBuilder()
                    .signature()
                    .chunk("IHDR", ztest::ihdr_payload(3, 2, 8, 0), ztest::BadCrc{})
                    .chunk("IDAT", gray_idat())
                    .bytes();
    ReadSession s(png);
    // Has to come before read_info, which verifies the IHDR checksum. The 3 is for critical chunks
    // and turns the CRC error into a warning while the data is still used; the 0 is for ancillary
    // chunks.
    png_set_crc_action(s.ctx, 3, 0);
    ASSERT_FALSE(s.read_info());
    EXPECT_EQ(s.messages.warnings, Strings{"IHDR: CRC error"});
    EXPECT_EQ(s.info->width, 3u);
}

// ---- PLTE ----

Bytes palette_bytes(int entries) {
    // Entry i is (i, 2i, 3i) cut to 8 bits: entry 2 is 2, 4, 6 and the blue of entry 100 is 300 -
    // 256 = 44. For 257 entries the length, 771, divides by 3 but is one entry too long.
    Bytes b;
    for (int i = 0; i < entries; ++i)
        for (int k = 1; k <= 3; ++k) b.push_back(uint8_t(k * i));
    return b;
}

TEST(Plte, Rules) {
    // A PLTE that was ignored or rejected with a warning still counts as seen, so the next one is
    // a duplicate. A bad length is an error in a palette image but a warning in RGB, where the
    // palette is a mere suggestion. An empty PLTE is accepted and marks the record valid with 0
    // entries.
    struct Case {
        const char *name;
        Bytes stream;
        Strings warnings;
        Strings errors;
        int stored;  // palette entries in the record, -1 for none
        // clang-format off
    } cases[] = {
        {"before IHDR", PngBuilder().signature().plte(2).bytes(), {}, {"Missing IHDR before PLTE"}, -1},
        {"duplicate", PngBuilder().signature().ihdr(1, 1, 8, 3).plte(2).plte(2).bytes(), {},
         {"Duplicate PLTE chunk"}, 2},
        {"gray", gray_header().plte(2).chunk("IDAT", gray_idat()).bytes(),
         {"Ignoring PLTE chunk in grayscale PNG"}, {}, -1},
        {"gray alpha twice", PngBuilder().signature().ihdr(1, 1, 8, 4).plte(2).plte(2).bytes(),
         {"Ignoring PLTE chunk in grayscale PNG"}, {"Duplicate PLTE chunk"}, -1},
        {"257 entries, palette image", PngBuilder().signature().ihdr(1, 1, 8, 3).chunk("PLTE", palette_bytes(257)).bytes(),
         {}, {"Invalid palette chunk"}, -1},
        {"not a multiple of 3", PngBuilder().signature().ihdr(1, 1, 8, 3).chunk("PLTE", Bytes(7, 0)).bytes(),
         {}, {"Invalid palette chunk"}, -1},
        {"257 entries, RGB then good", PngBuilder().signature().ihdr(1, 1, 8, 2).chunk("PLTE", palette_bytes(257)).plte(3).bytes(),
         {"Invalid palette chunk"}, {"Duplicate PLTE chunk"}, -1},
        {"empty, palette image", PngBuilder().signature().ihdr(1, 1, 8, 3).chunk("PLTE", {}).chunk("IDAT", gray_idat()).bytes(),
         {}, {}, 0},
        {"256 entries", PngBuilder().signature().ihdr(1, 1, 8, 3).chunk("PLTE", palette_bytes(256)).chunk("IDAT", gray_idat()).bytes(),
         {}, {}, 256},
        {"RGB suggestion", PngBuilder().signature().ihdr(1, 1, 8, 2).chunk("PLTE", palette_bytes(5)).chunk("IDAT", gray_idat()).bytes(),
         {}, {}, 5},
    };
    // clang-format on
    for (const Case &c : cases) {
        ReadSession s(c.stream);
        // The rows without an IDAT must fail on the chunk itself; if they didn't, the stream would
        // run out and a different error would be recorded.
        EXPECT_EQ(s.read_info(), !c.errors.empty()) << c.name;
        EXPECT_EQ(s.messages.warnings, c.warnings) << c.name;
        EXPECT_EQ(s.messages.errors, c.errors) << c.name;
        if (c.stored >= 0) {
            EXPECT_TRUE(s.info->valid & INFO_PLTE) << c.name;
            EXPECT_EQ(s.info->num_palette, c.stored) << c.name;
            // Context and record hold separate counts that must agree. In the duplicate row both
            // keep the 2 entries of the first chunk.
            EXPECT_EQ(s.ctx->num_palette, c.stored) << c.name;
        } else {
            EXPECT_FALSE(s.info->valid & INFO_PLTE) << c.name;
        }
    }
}

TEST(Plte, EntriesAreStored) {
    ReadSession s(PngBuilder()
                      .signature()
                      .ihdr(1, 1, 8, 3)
                      .chunk("PLTE", palette_bytes(3))
                      .chunk("IDAT", gray_idat())
                      .bytes());
    ASSERT_FALSE(s.read_info());
    ASSERT_NE(s.info->palette, nullptr);
    EXPECT_EQ(s.info->palette[2].red, 2);
    EXPECT_EQ(s.info->palette[2].green, 4);
    EXPECT_EQ(s.info->palette[2].blue, 6);
}

TEST(Plte, TruncatesEarlierTransparency) {
    ReadSession s(PngBuilder()
                      .signature()
                      .ihdr(1, 1, 8, 3)
                      .chunk("PLTE", palette_bytes(100))
                      .chunk("IDAT", gray_idat())
                      .bytes());
    // Sets by hand the state an earlier tRNS would leave, with 200 entries against a palette of
    // 100. Context and record are cut down separately, hence two warnings.
    s.info->valid |= INFO_tRNS;
    s.info->trans_count = 200;
    s.ctx->trans_count = 200;
    ASSERT_FALSE(s.read_info());
    EXPECT_EQ(s.messages.warnings, (Strings{"Truncating incorrect tRNS chunk length",
                                            "Truncating incorrect info tRNS chunk length"}));
    EXPECT_EQ(s.ctx->trans_count, 100);
    EXPECT_EQ(s.info->trans_count, 100);
}

TEST(Plte, AfterImageDataIsSkipped) {
    Bytes png =
        PngBuilder().signature().ihdr(2, 2, 8, 2).chunk("IDAT", gray_idat()).plte(2).iend().bytes();
    ReadSession s(png);
    // read_info stops at the first IDAT, so the PLTE behind it is met by read_end, even though no
    // rows were read in between.
    ASSERT_FALSE(s.read_info());
    ASSERT_FALSE(s.read_end());
    EXPECT_EQ(s.messages.warnings, Strings{"Invalid PLTE after IDAT"});
    EXPECT_FALSE(s.end_info->valid & INFO_PLTE);
}

// ---- IEND ----

TEST(Iend, Rules) {
    struct Case {
        const char *name;
        Bytes trailer;  // after IHDR and IDAT
        Strings warnings;
        Strings errors;
        // clang-format off
    } cases[] = {
        {"empty", PngBuilder().iend().bytes(), {}, {}},
        {"length 4", PngBuilder().chunk("IEND", ztest::bytes("abcd")).bytes(), {"Incorrect IEND chunk length"}, {}},
        {"length 4, bad CRC", PngBuilder().chunk("IEND", ztest::bytes("abcd"), ztest::BadCrc{}).bytes(),
         {"Incorrect IEND chunk length"}, {"IEND: CRC error"}},
    };
    // clang-format on
    for (const Case &c : cases) {
        // The trailers are built without a signature, so they can be appended to a stream that
        // already has one.
        Bytes png = ztest::concat({gray_header().chunk("IDAT", gray_idat()).bytes(), c.trailer});
        ReadSession s(png);
        ASSERT_FALSE(s.read_info()) << c.name;
        // A wrong length alone is a warning, but the checksum is still verified, so a bad CRC
        // makes the same chunk an error.
        EXPECT_EQ(s.read_end(), !c.errors.empty()) << c.name;
        EXPECT_EQ(s.messages.warnings, c.warnings) << c.name;
        EXPECT_EQ(s.messages.errors, c.errors) << c.name;
        if (c.errors.empty()) {
            EXPECT_EQ(s.ctx->mode & (MODE_AFTER_IDAT | MODE_HAVE_IEND),
                      MODE_AFTER_IDAT | MODE_HAVE_IEND);
            // The source must be used up: the four surplus bytes and the CRC are consumed too.
            EXPECT_EQ(s.source.pos, s.source.bytes.size());
        }
    }
}

TEST(Iend, BeforeImageData) {
    ReadSession s(gray_header().iend().bytes());
    EXPECT_TRUE(s.read_info());
    EXPECT_EQ(s.messages.errors, Strings{"No image in file"});
}

}  // namespace
