// SPDX-License-Identifier: Zlib
// The header setters and checks: png_check_IHDR with the user limits and
// the MNG features, png_set_IHDR, and the context setters.
#include "support/harness.hpp"
#include "support/setters_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using ztest::Messages;
using Texts = std::vector<std::string>;

namespace {

using ztest::Setters;

// ---- IHDR ----

struct HeaderCase {
    // Printed when an expectation fails; the cases share one loop, so this text tells them apart.
    const char *what;
    uint32_t width, height;
    int bit_depth, color_type, interlace, compression, filter;
    uint32_t mng_features;
    // True puts MODE_HAVE_SIGNATURE into the mode: the stream began as a PNG, where MNG features
    // are not allowed.
    bool have_signature;
    // Expected warnings in the order they are issued. The check goes on after a bad field, so a
    // header of 0 by 0 collects both the width and the height message.
    Texts warnings;
    // Kept apart from the warnings because a warning does not imply an error: MNG features after a
    // PNG signature are reported, yet with filter 0 the header passes.
    bool raises;
};

// Texts shared by several expectations. They are compared in full, so they have to match the
// library's wording to the letter.
const char *const zero_width = "Image width is zero in IHDR";
const char *const zero_height = "Image height is zero in IHDR";
const char *const width_limit = "Image width exceeds user limit in IHDR";
const char *const height_limit = "Image height exceeds user limit in IHDR";
const char *const too_wide = "Width is too large for Zozedaz to process pixels";
const char *const bad_filter = "Unknown filter method in IHDR";
const char *const filter_in_png = "Invalid filter method in IHDR";
const char *const combination = "Invalid color type/bit depth combination in IHDR";

// Widths meet three bounds: 1000001 breaks just the fixed limit, 600000000 is also too wide to
// process, and 2^31 is an invalid PNG width as well, which makes three warnings. Heights show no
// processing bound. The fixed limit is inclusive, as 1000000 by 1000000 passes. Filter 64 passes
// with the MNG feature enabled, no PNG signature, and color type 2 or 6.
TEST_F(Setters, CheckIHDRTable) {
    // clang-format off
    const HeaderCase cases[] = {
        {"plain gray", 1, 1, 8, 0, 0, 0, 0, 0, false, {}, false},
        {"palette 1-bit interlaced", 1000000, 1000000, 1, 3, 1, 0, 0, 0, true, {}, false},
        {"width zero", 0, 5, 8, 0, 0, 0, 0, 0, false, {zero_width}, true},
        {"height zero", 5, 0, 8, 0, 0, 0, 0, 0, false, {zero_height}, true},
        {"both zero", 0, 0, 8, 0, 0, 0, 0, 0, false, {zero_width, zero_height}, true},
        {"width over fixed limit", 1000001, 1, 8, 0, 0, 0, 0, 0, false, {width_limit}, true},
        {"height over fixed limit", 1, 1000001, 8, 0, 0, 0, 0, 0, false, {height_limit}, true},
        {"width 600000000", 600000000, 1, 8, 0, 0, 0, 0, 0, false, {width_limit, too_wide}, true},
        {"width 2^31", 0x80000000u, 1, 8, 0, 0, 0, 0, 0, false,
         {width_limit, "Invalid image width in IHDR", too_wide}, true},
        {"height 2^31", 1, 0x80000000u, 8, 0, 0, 0, 0, 0, false,
         {height_limit, "Invalid image height in IHDR"}, true},
        {"bit depth 3", 1, 1, 3, 0, 0, 0, 0, 0, false, {"Invalid bit depth in IHDR"}, true},
        {"bit depth 32", 1, 1, 32, 0, 0, 0, 0, 0, false, {"Invalid bit depth in IHDR"}, true},
        {"color type 1", 1, 1, 8, 1, 0, 0, 0, 0, false, {"Invalid color type in IHDR"}, true},
        {"color type 5", 1, 1, 8, 5, 0, 0, 0, 0, false, {"Invalid color type in IHDR"}, true},
        {"color type 7", 1, 1, 8, 7, 0, 0, 0, 0, false, {"Invalid color type in IHDR"}, true},
        {"color type -1", 1, 1, 8, -1, 0, 0, 0, 0, false, {"Invalid color type in IHDR"}, true},
        {"rgba depth 4", 1, 1, 4, 6, 0, 0, 0, 0, false, {combination}, true},
        {"palette depth 16", 1, 1, 16, 3, 0, 0, 0, 0, false, {combination}, true},
        {"rgb depth 1", 1, 1, 1, 2, 0, 0, 0, 0, false, {combination}, true},
        {"gray-alpha depth 2", 1, 1, 2, 4, 0, 0, 0, 0, false, {combination}, true},
        {"gray depth 1", 1, 1, 1, 0, 0, 0, 0, 0, false, {}, false},
        {"interlace 2", 1, 1, 8, 0, 2, 0, 0, 0, false, {"Unknown interlace method in IHDR"}, true},
        {"compression 1", 1, 1, 8, 0, 0, 1, 0, 0, false, {"Unknown compression method in IHDR"},
         true},
        {"filter 64 in MNG, rgb", 1, 1, 8, 2, 0, 0, 64, MNG_ALLOW_FILTER_64, false, {}, false},
        {"filter 64 in MNG, rgba", 1, 1, 8, 6, 0, 0, 64, MNG_ALLOW_FILTER_64, false, {}, false},
        {"filter 64 in MNG, gray", 1, 1, 8, 0, 0, 0, 64, MNG_ALLOW_FILTER_64, false, {bad_filter},
         true},
        {"filter 64 without the feature", 1, 1, 8, 2, 0, 0, 64, MNG_ALLOW_EMPTY_PLTE, false,
         {bad_filter}, true},
        {"filter 65 in MNG", 1, 1, 8, 2, 0, 0, 65, MNG_ALLOW_FILTER_64, false, {bad_filter}, true},
        {"filter 64 after a PNG signature", 1, 1, 8, 2, 0, 0, 64, MNG_ALLOW_FILTER_64, true,
         {"MNG features are not allowed in a PNG datastream", bad_filter, filter_in_png}, true},
        {"filter 1 after a PNG signature", 1, 1, 8, 2, 0, 0, 1, 0, true,
         {bad_filter, filter_in_png}, true},
        {"MNG features after a PNG signature, filter 0", 1, 1, 8, 2, 0, 0, 0, MNG_ALLOW_EMPTY_PLTE,
         true, {"MNG features are not allowed in a PNG datastream"}, false},
    };
    // clang-format on
    for (const HeaderCase &c : cases) {
        // One context serves the whole table, so features, mode and messages are set anew for each
        // case. Features left over from an earlier case would add a warning to a later one that
        // has a signature.
        ctx->mng_features = c.mng_features;
        ctx->mode = c.have_signature ? MODE_HAVE_SIGNATURE : 0;
        m = Messages{};
        bool raised = raises([&] {
            png_check_IHDR(ctx, c.width, c.height, c.bit_depth, c.color_type, c.interlace,
                           c.compression, c.filter);
        });
        EXPECT_EQ(raised, c.raises) << c.what;
        EXPECT_EQ(m.warnings, c.warnings) << c.what;
        // However many fields are wrong, there is a single error, raised after the warnings have
        // been collected.
        EXPECT_EQ(m.errors, c.raises ? Texts{"Invalid IHDR data"} : Texts{}) << c.what;
    }
}

// The lower of the user limit and the fixed limit of 1000000 applies, and the limit itself is
// still allowed: 100 by 50 passes, while a width of 101 or a height of 51 fails.
TEST_F(Setters, UserLimitsTightenButNeverLoosenTheFixedOne) {
    png_set_user_limits(ctx, 100, 50);
    EXPECT_TRUE(raises([&] { png_check_IHDR(ctx, 101, 50, 8, 0, 0, 0, 0); }));
    EXPECT_EQ(m.warnings, Texts{width_limit});
    m = Messages{};
    EXPECT_TRUE(raises([&] { png_check_IHDR(ctx, 100, 51, 8, 0, 0, 0, 0); }));
    EXPECT_EQ(m.warnings, Texts{height_limit});
    m = Messages{};
    EXPECT_FALSE(raises([&] { png_check_IHDR(ctx, 100, 50, 8, 0, 0, 0, 0); }));

    // A user limit above the fixed one does not lift it, so a width of 1000001 still fails
    // although it is well below 2000000.
    png_set_user_limits(ctx, 2000000, 2000000);
    m = Messages{};
    EXPECT_TRUE(raises([&] { png_check_IHDR(ctx, 1000001, 1, 8, 0, 0, 0, 0); }));
    EXPECT_EQ(m.warnings, Texts{width_limit});
}

// Channels follow from the color type: 0 and 3 give 1, type 4 gives 2, type 2 gives 3 and type 6
// gives 4. Pixel depth is channels times bit depth, and the row is width times pixel depth,
// rounded up to whole bytes. Five pixels of 4 bits are 20 bits and take 3 bytes; nine pixels of 1
// bit take 2.
TEST_F(Setters, SetIHDRDerivesChannelsDepthAndRowBytes) {
    struct Case {
        uint32_t width;
        int bit_depth, color_type;
        uint8_t channels, pixel_depth;
        uint32_t rowbytes;
        // clang-format off
    } cases[] = {
        {7, 1, 0, 1, 1, 1},    {9, 1, 0, 1, 1, 2},     {3, 2, 3, 1, 2, 1},
        {5, 4, 3, 1, 4, 3},    {5, 8, 3, 1, 8, 5},     {5, 16, 0, 1, 16, 10},
        {5, 8, 2, 3, 24, 15},  {5, 16, 2, 3, 48, 30},  {5, 8, 4, 2, 16, 10},
        {5, 16, 6, 4, 64, 40}, {1000000, 8, 6, 4, 32, 4000000},
    };
    // clang-format on
    for (const Case &c : cases) {
        // The same record is filled again for each case, so derived values have to be computed
        // afresh and not carried over from the previous header.
        png_set_IHDR(ctx, info, c.width, 2, c.bit_depth, c.color_type, 1, 0, 0);
        EXPECT_EQ(info->width, c.width);
        EXPECT_EQ(info->height, 2u);
        EXPECT_EQ(info->bit_depth, c.bit_depth);
        EXPECT_EQ(info->color_type, c.color_type);
        EXPECT_EQ(info->interlace_type, 1);
        EXPECT_EQ(info->channels, c.channels) << c.color_type;
        EXPECT_EQ(info->pixel_depth, c.pixel_depth) << c.color_type << "/" << c.bit_depth;
        EXPECT_EQ(info->rowbytes, c.rowbytes) << c.width << " " << c.bit_depth;
    }
    EXPECT_TRUE(m.warnings.empty());
}

TEST_F(Setters, SetIHDRStoresBeforeItFails) {
    png_set_IHDR(ctx, info, 10, 10, 8, 0, 0, 0, 0);
    // The fields are stored before the check runs, so after the error the record holds the
    // rejected header and not the earlier 10 by 10 one. Width 0 and depth 4 with color type 6
    // bring one warning each. Code that catches the error must not rely on these values.
    EXPECT_TRUE(raises([&] { png_set_IHDR(ctx, info, 0, 33, 4, 6, 0, 0, 0); }));
    EXPECT_EQ(m.warnings, (Texts{zero_width, combination}));
    EXPECT_EQ(m.errors, Texts{"Invalid IHDR data"});
    EXPECT_EQ(info->width, 0u);
    EXPECT_EQ(info->height, 33u);
    EXPECT_EQ(info->bit_depth, 4);
    EXPECT_EQ(info->color_type, 6);
}

// ---- context setters ----

TEST_F(Setters, ContextLimits) {
    png_set_user_limits(ctx, 640, 480);
    png_set_chunk_cache_max(ctx, 12);
    png_set_chunk_malloc_max(ctx, 4096);
    // Width and height were given different numbers, so a swap of the two would show.
    EXPECT_EQ(ctx->user_width_max, 640u);
    EXPECT_EQ(ctx->user_height_max, 480u);
    EXPECT_EQ(ctx->user_chunk_cache_max, 12u);
    EXPECT_EQ(ctx->user_chunk_malloc_max, 4096u);
}

TEST_F(Setters, CompressionBufferIsReallocated) {
    for (bool write : {false, true}) {
        remake(write);
        uint8_t *old = ctx->compression_buffer;
        png_set_compression_buffer_size(ctx, 100);
        EXPECT_TRUE(a.was_freed(old));
        ASSERT_NE(ctx->compression_buffer, nullptr);
        // The live table maps a block to its size, which shows that the block really has 100 bytes
        // and not just that the context says so.
        EXPECT_EQ(a.live[ctx->compression_buffer], 100u);
        EXPECT_EQ(ctx->compression_buffer_size, 100u);
        // zlib writes through next_out, so it has to follow the new block; left alone, it would
        // point into the freed one.
        EXPECT_EQ(ctx->zstream.next_out, ctx->compression_buffer);
        EXPECT_EQ(ctx->zstream.avail_out, 100u);

        // No room at all would stall zlib: the buffer stays as it is.
        uint8_t *kept = ctx->compression_buffer;
        png_set_compression_buffer_size(ctx, 0);
        EXPECT_EQ(ctx->compression_buffer, kept);
        EXPECT_EQ(ctx->compression_buffer_size, 100u);

        // Unlike the chunk setters, this one raises when memory fails. The old block is not
        // restored, which is why the pointer is null afterwards.
        a.arm(0);
        bool raised = raises([&] { png_set_compression_buffer_size(ctx, 64); });
        a.disarm();
        EXPECT_TRUE(raised);
        EXPECT_EQ(m.errors, Texts{"Out of Memory"});
        EXPECT_EQ(ctx->compression_buffer, nullptr);  // destruction does not free it twice
    }
}

// The request is masked with 0x05: 0xFF keeps 0x05, and 0x02 keeps nothing. The result is returned
// and also stored, replacing the earlier set instead of adding to it, since the loop runs on one
// context.
TEST_F(Setters, MngFeaturesKeepOnlyThePermittedBits) {
    struct Case {
        uint32_t asked, kept;
    } cases[] = {{0xFF, 0x05}, {0x01, 0x01}, {0x04, 0x04}, {0x02, 0}, {0, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(png_permit_mng_features(ctx, c.asked), c.kept);
        EXPECT_EQ(ctx->mng_features, c.kept);
    }
    // A null context has nowhere to store the bits and gets 0, the same answer as when nothing is
    // permitted.
    EXPECT_EQ(png_permit_mng_features(nullptr, 0xFF), 0u);
}

}  // namespace
