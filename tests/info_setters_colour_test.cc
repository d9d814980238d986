// SPDX-License-Identifier: Zlib
// The colour setters: the cHRM check and 64-bit product, cHRM, gAMA and
// sRGB, then the palette arrays PLTE, tRNS and hIST and who frees them.
#include "support/harness.hpp"
#include "support/setters_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using ztest::Messages;
using Texts = std::vector<std::string>;

namespace {

using ztest::ramp;
using ztest::Setters;

// ---- cHRM, gAMA, sRGB ----

TEST(Product64, HalvesAndTheDroppedMiddleCarry) {
    // high and low are the two 32-bit halves of a * b. For example, 0xFFFFFFFF * 2 is 0x1FFFFFFFE,
    // which splits into a high word of 1 and a low word of 0xFFFFFFFE.
    struct Case {
        uint32_t a, b, high, low;
        // clang-format off
    } cases[] = {
        {0, 0xFFFFFFFFu, 0, 0},
        {3, 5, 0, 15},
        {0x10000, 0x10000, 1, 0},
        {0x12345678, 0x9ABC, 0x0B00, 0xDA73B020},
        {0xFFFFFFFFu, 2, 1, 0xFFFFFFFEu},
        {0x7FFFFFFF, 0x7FFFFFFF, 0x3FFFFFFF, 0x00000001},
        // Both middle products are large enough that their sum passes 32
        // bits; the carry is dropped, so the high word is short by 0x10000.
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFEFFFEu, 0x00000001},
    };
    // clang-format on
    for (const Case &c : cases) {
        // Starting from values that no row expects shows up an output that was never written,
        // notably in the row whose product is zero.
        uint32_t high = 0xDEAD, low = 0xBEEF;
        png_64bit_product(c.a, c.b, &high, &low);
        EXPECT_EQ(high, c.high) << std::hex << c.a << " * " << c.b;
        EXPECT_EQ(low, c.low) << std::hex << c.a << " * " << c.b;
    }
}

TEST_F(Setters, CheckCHRMTable) {
    const char *const negative = "Ignoring attempt to set negative chromaticity value";
    const char *const flat = "Ignoring attempt to set cHRM RGB triangle with zero area";
    // Each "beyond 1" row is over the limit by one unit. A point passes while x + y is at most
    // 100000, and 50001 + 50000, like the sums in the other three rows, is 100001. The checks do
    // not stop at the first failure, so one row collects two warnings in order.
    struct Case {
        const char *what;
        // White, red, green and blue, each as x then y, in units of 1/100000.
        int32_t v[8];
        Texts warnings;
        // clang-format off
    } cases[] = {
        {"sRGB", {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000}, {}},
        {"negative red x", {31270, 32900, -1, 33000, 30000, 60000, 15000, 6000}, {negative}},
        {"white y zero", {31270, 0, 64000, 33000, 30000, 60000, 15000, 6000}, {negative}},
        {"white beyond 1", {50001, 50000, 64000, 33000, 30000, 60000, 15000, 6000},
         {"Invalid cHRM white point"}},
        {"red beyond 1", {31270, 32900, 64000, 36001, 30000, 60000, 15000, 6000},
         {"Invalid cHRM red point"}},
        {"green beyond 1", {31270, 32900, 64000, 33000, 40001, 60000, 15000, 6000},
         {"Invalid cHRM green point"}},
        {"blue beyond 1", {31270, 32900, 64000, 33000, 30000, 60000, 94001, 6000},
         {"Invalid cHRM blue point"}},
        {"on one line", {31270, 32900, 10000, 10000, 20000, 20000, 30000, 30000}, {flat}},
        {"all at one point", {31270, 32900, 0, 0, 0, 0, 0, 0}, {flat}},
        {"several at once", {100000, 1, -1, 33000, 30000, 60000, 15000, 6000},
         {negative, "Invalid cHRM white point"}},
        // 100000 - white y would overflow 32 bits here; the white point is fine.
        {"extremes do not overflow", {INT32_MAX, INT32_MIN, 0, 0, 1, 0, 0, 1}, {negative}},
    };
    // clang-format on
    for (const Case &c : cases) {
        // The context is shared by all rows, so messages left from the previous row would spoil
        // the comparison below.
        m = Messages{};
        const int32_t *v = c.v;
        int32_t r = png_check_cHRM_fixed(ctx, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        // The result is 1 exactly when nothing was warned about.
        EXPECT_EQ(r, c.warnings.empty() ? 1 : 0) << c.what;
        EXPECT_EQ(m.warnings, c.warnings) << c.what;
    }
    // Valid sRGB numbers, so the 0 comes from the null context alone.
    EXPECT_EQ(png_check_cHRM_fixed(nullptr, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000),
              0);
}

TEST_F(Setters, CHRMFixedStoresOnlyWhatPassesTheCheck) {
    png_set_cHRM_fixed(ctx, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
    EXPECT_EQ(info->valid, INFO_cHRM);
    // Index 2 is red x and index 7 is blue y. The setter fills the fixed and the floating array
    // together, so 64000 in one is 0.64 in the other.
    EXPECT_EQ(info->chrm_fixed[2], 64000);
    EXPECT_FLOAT_EQ(info->chrm[2], 0.64f);
    EXPECT_FLOAT_EQ(info->chrm[7], 0.06f);

    // Red, green and blue lie on one line here, which the check rejects as a triangle without
    // area.
    png_set_cHRM_fixed(ctx, info, 31270, 32900, 1, 1, 2, 2, 3, 3);
    EXPECT_EQ(m.warnings, Texts{"Ignoring attempt to set cHRM RGB triangle with zero area"});
    EXPECT_EQ(info->chrm_fixed[2], 64000);  // the earlier values stay

    // The first record already has its cHRM bit set, so only a new record can show that a rejected
    // call leaves the bit clear.
    png_info_record *fresh = png_create_info_struct(ctx);
    png_set_cHRM_fixed(ctx, fresh, -1, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
    EXPECT_EQ(fresh->valid, 0u);
    png_destroy_info_struct(ctx, &fresh);
}

TEST_F(Setters, CHRMFromDoublesIsUnchecked) {
    // Red, green and blue all sit at the origin. The fixed-point setter would refuse this as a
    // zero-area triangle, but the double version stores it without a word.
    png_set_cHRM(ctx, info, 0.3127, 0.329, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
    EXPECT_TRUE(m.warnings.empty());
    EXPECT_EQ(info->valid, INFO_cHRM);
    // 0.3127 times 100000 gives 31270 in the fixed array.
    EXPECT_EQ(info->chrm_fixed[0], 31270);
    EXPECT_EQ(info->chrm_fixed[1], 32900);
    EXPECT_FLOAT_EQ(info->chrm[0], 0.3127f);
    // Out-of-range doubles saturate instead of overflowing the conversion.
    png_set_cHRM(ctx, info, 1e30, -1e30, 0, 0, 0, 0, 0, 0);
    // 1e30 is far outside the range of a 32-bit integer, and converting such a double directly is
    // undefined in C++, so the ends of the range are expected instead.
    EXPECT_EQ(info->chrm_fixed[0], INT32_MAX);
    EXPECT_EQ(info->chrm_fixed[1], INT32_MIN);
}

TEST_F(Setters, GammaTable) {
    // The fixed flag picks the setter, and only the matching one of value and value_fixed is used.
    // The ceiling 21474.83 is 2147483000 in fixed point, just below the largest 32-bit integer,
    // 2147483647. Reaching it exactly brings no warning. 0.454556 scales to 45455.6 and is rounded
    // to 45456, not cut to 45455.
    struct Case {
        const char *what;
        bool fixed;
        double value;
        int32_t value_fixed;
        float gamma;
        int32_t gamma_fixed;
        Texts warnings;
        // clang-format off
    } cases[] = {
        {"limited", false, 30000.0, 0, 21474.83f, 2147483000, {"Limiting gamma to 21474.83"}},
        {"limit itself", false, 21474.83, 0, 21474.83f, 2147483000, {}},
        {"zero", false, 0.0, 0, 0.0f, 0, {"Setting gamma=0"}},
        {"rounded", false, 0.454556, 0, 0.454556f, 45456, {}},
        {"one", false, 1.0, 0, 1.0f, 100000, {}},
        {"fixed", true, 0, 45455, 0.45455f, 45455, {}},
        {"fixed zero", true, 0, 0, 0.0f, 0, {"Setting gamma=0"}},
        {"fixed negative", true, 0, -7, 0.0f, 0,
         {"Setting negative gamma to zero", "Setting gamma=0"}},
    };
    // clang-format on
    for (const Case &c : cases) {
        m = Messages{};
        // Cleared so that each row has to set the gamma bit again.
        info->valid = 0;
        if (c.fixed)
            png_set_gAMA_fixed(ctx, info, c.value_fixed);
        else
            png_set_gAMA(ctx, info, c.value);
        // A warning does not stop the store: limited, zero and negative inputs all end up as a
        // valid gamma.
        EXPECT_EQ(info->valid, INFO_gAMA) << c.what;
        EXPECT_FLOAT_EQ(info->gamma, c.gamma) << c.what;
        EXPECT_EQ(info->gamma_fixed, c.gamma_fixed) << c.what;
        EXPECT_EQ(m.warnings, c.warnings) << c.what;
    }
}

TEST_F(Setters, SRGBWithGammaAndChromaticities) {
    png_set_sRGB_gAMA_and_cHRM(ctx, info, 2);
    EXPECT_TRUE(m.warnings.empty());
    EXPECT_EQ(info->valid, INFO_sRGB | INFO_gAMA | INFO_cHRM);
    EXPECT_EQ(info->srgb_intent, 2);
    // sRGB uses a file gamma of about 1 / 2.2, which is 45455 in units of 1/100000.
    EXPECT_EQ(info->gamma_fixed, 45455);
    EXPECT_FLOAT_EQ(info->gamma, 0.45455f);
    const int32_t fixed[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    const float floats[8] = {0.3127f, 0.3290f, 0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(info->chrm_fixed[i], fixed[i]) << i;
        // Exact equality, not a tolerance: the stored floats must match these literals to the last
        // bit, which a value reached by scaling and rounding might not.
        EXPECT_EQ(info->chrm[i], floats[i]) << i;
    }
}

// ---- PLTE, tRNS, hIST ----

TEST_F(Setters, PaletteLengthTable) {
    // Counts from 0 to 256 are accepted. Outside that range a palette image (type 3) raises an
    // error, while for other colour types the same message is only a warning and the palette is
    // ignored.
    struct Case {
        int color_type;
        int count;
        bool raises;
        bool warns;
        // clang-format off
    } cases[] = {
        {3, 257, true, false}, {3, -1, true, false},  {2, 257, false, true},
        {0, -1, false, true},  {3, 256, false, false}, {3, 0, false, false},
    };
    // clang-format on
    for (const Case &c : cases) {
        // Starts every row with an empty record, so the valid bits and messages checked below
        // belong to that row alone.
        remake(false);
        info->color_type = uint8_t(c.color_type);
        // 300 entries, so that even the count of 257 stays inside the source array.
        std::vector<png_rgb_triple> p = ramp(300);
        bool raised = raises([&] { png_set_PLTE(ctx, info, p.data(), c.count); });
        EXPECT_EQ(raised, c.raises) << c.count;
        EXPECT_EQ(m.errors, c.raises ? Texts{"Invalid palette length"} : Texts{});
        EXPECT_EQ(m.warnings, c.warns ? Texts{"Invalid palette length"} : Texts{});
        bool stored = !c.raises && !c.warns;
        EXPECT_EQ(info->valid, stored ? INFO_PLTE : 0u) << c.count;
        if (stored) {
            EXPECT_EQ(info->num_palette, c.count);
        }
    }
}

TEST_F(Setters, PaletteIsAFullSharedArrayAndReplacementFreesTheOld) {
    std::vector<png_rgb_triple> p = ramp(3);
    png_set_PLTE(ctx, info, p.data(), 3);
    ASSERT_NE(info->palette, nullptr);
    // Context and record point at one array, so there is a single allocation to free and both
    // pointers must change together.
    EXPECT_EQ(ctx->palette, info->palette);
    EXPECT_EQ(ctx->num_palette, 3);
    // The array has room for 256 entries although only 3 were given, so any 8-bit pixel index
    // lands inside it.
    EXPECT_EQ(a.live[info->palette], 256 * sizeof(png_rgb_triple));
    EXPECT_EQ(info->palette[2].green, 4);
    // The unused entries have to be zero. Joining the three channels with OR tests them in one
    // comparison.
    for (int i = 3; i < 256; ++i)
        EXPECT_EQ(info->palette[i].red | info->palette[i].green | info->palette[i].blue, 0) << i;
    // This bit says the library owns the array and will free it.
    EXPECT_EQ(info->free_mask & FREE_PLTE, FREE_PLTE);

    png_rgb_triple *first = info->palette;
    std::vector<png_rgb_triple> q = ramp(200);
    png_set_PLTE(ctx, info, q.data(), 200);
    EXPECT_TRUE(a.was_freed(first));  // released, not leaked
    EXPECT_EQ(info->num_palette, 200);
    // The context must follow to the new array, or it would be left pointing at freed memory.
    EXPECT_EQ(ctx->palette, info->palette);

    // An empty palette (allowed in MNG) still gets the full array.
    png_set_PLTE(ctx, info, nullptr, 0);
    // With a count of 0 the source may be null, and the chunk still counts as present.
    EXPECT_EQ(info->num_palette, 0);
    EXPECT_EQ(info->valid, INFO_PLTE);
}

TEST_F(Setters, PaletteHandedToTheCallerIsNotFreed) {
    std::vector<png_rgb_triple> p = ramp(4);
    png_set_PLTE(ctx, info, p.data(), 4);
    png_rgb_triple *kept = info->palette;
    // Passes ownership to the caller. From here the library must neither free this array when it
    // is replaced nor when everything is freed.
    png_data_freer(ctx, info, USER_WILL_FREE_DATA, FREE_PLTE);
    png_set_PLTE(ctx, info, p.data(), 2);  // replaces without freeing the caller's array
    EXPECT_EQ(a.live.count(kept), 1u);
    png_free_data(ctx, info, FREE_ALL, -1);
    EXPECT_EQ(a.live.count(kept), 1u);
    // The array came from the context's allocator, so the caller gives it back with png_free.
    png_free(ctx, kept);
}

TEST_F(Setters, TransparencySampleRangeTable) {
    // The largest sample allowed is 2^depth - 1: 255 at 8 bits, 15 at 4 and 1 at 1 bit. Only
    // samples the colour type uses are checked, which means gray for type 0 and red, green and
    // blue for type 2. The colour fields are index, red, green, blue, gray.
    struct Case {
        int color_type, bit_depth;
        png_color16_value color;
        bool warns;
        // clang-format off
    } cases[] = {
        {0, 8, {0, 0, 0, 0, 255}, false},    {0, 8, {0, 0, 0, 0, 256}, true},
        {0, 1, {0, 0, 0, 0, 1}, false},      {0, 1, {0, 0, 0, 0, 2}, true},
        {0, 16, {0, 0, 0, 0, 65535}, false}, {2, 4, {0, 15, 15, 15, 0}, false},
        {2, 4, {0, 0, 16, 0, 0}, true},      {2, 8, {0, 0, 0, 256, 0}, true},
        {2, 8, {0, 0, 0, 0, 999}, false},  // gray is not a sample of RGB
        {3, 1, {9, 500, 500, 500, 500}, false},  // palette colours are not checked
    };
    // clang-format on
    for (const Case &c : cases) {
        m = Messages{};
        info->color_type = uint8_t(c.color_type);
        info->bit_depth = uint8_t(c.bit_depth);
        // A single colour with no alpha array, as non-palette images use it. The count of 0 is
        // passed on purpose to see it corrected to 1.
        png_set_tRNS(ctx, info, nullptr, 0, &c.color);
        EXPECT_EQ(m.warnings,
                  c.warns ? Texts{"tRNS chunk has out-of-range samples for bit_depth"} : Texts{})
            << c.color_type << "/" << c.bit_depth;
        // Stored even when out of range; a count of 0 becomes 1.
        EXPECT_EQ(std::memcmp(&info->transparent_color, &c.color, sizeof c.color), 0);
        EXPECT_EQ(info->trans_count, 1);
        EXPECT_EQ(info->valid, INFO_tRNS);
    }
}

TEST_F(Setters, TransparencyAlphaArray) {
    info->color_type = 3;
    const uint8_t alpha[3] = {0, 128, 255};
    png_set_tRNS(ctx, info, alpha, 3, nullptr);
    ASSERT_NE(info->palette_alpha, nullptr);
    // Shared between context and record in the same way as the palette.
    EXPECT_EQ(ctx->palette_alpha, info->palette_alpha);
    // One byte for each of 256 possible indexes, although only 3 were supplied.
    EXPECT_EQ(a.live[info->palette_alpha], 256u);
    EXPECT_EQ(info->palette_alpha[1], 128);
    EXPECT_EQ(info->trans_count, 3);
    EXPECT_EQ(info->valid, INFO_tRNS);
    EXPECT_EQ(info->free_mask & FREE_TRNS, FREE_TRNS);

    uint8_t *first = info->palette_alpha;
    // Starting one element later makes 128 the first entry, which tells the new array from the old
    // one.
    png_set_tRNS(ctx, info, alpha + 1, 2, nullptr);
    EXPECT_TRUE(a.was_freed(first));
    EXPECT_EQ(info->palette_alpha[0], 128);
    EXPECT_EQ(info->trans_count, 2);

    // An array with no entries: nothing valid, but the array is still owned.
    remake(false);
    // The valid bit depends on the count, while ownership depends on the allocation, so the two
    // differ here.
    png_set_tRNS(ctx, info, alpha, 0, nullptr);
    EXPECT_EQ(info->valid, 0u);
    EXPECT_EQ(info->trans_count, 0);
    EXPECT_EQ(info->free_mask & FREE_TRNS, FREE_TRNS);  // released at destruction

    // A count the 256-entry array cannot hold copies nothing and counts nothing.
    remake(false);
    // Longer than the count of 300, so the refusal is about the 256-entry destination and not
    // about a short source.
    std::vector<uint8_t> many(400, 7);
    png_set_tRNS(ctx, info, many.data(), 300, nullptr);
    EXPECT_EQ(info->trans_count, 0);
    EXPECT_EQ(info->valid, 0u);
    // A negative count is treated like one that is too large.
    png_set_tRNS(ctx, info, many.data(), -2, nullptr);
    EXPECT_EQ(info->trans_count, 0);
}

TEST_F(Setters, TransparencyArrayHandedOverIsNotTakenBack) {
    info->color_type = 3;
    const uint8_t alpha[2] = {1, 2};
    png_set_tRNS(ctx, info, alpha, 2, nullptr);
    uint8_t *kept = info->palette_alpha;
    png_data_freer(ctx, info, USER_WILL_FREE_DATA, FREE_TRNS);
    png_color16_value color{1, 0, 0, 0, 0};
    // No new alpha array is passed, so nothing new is allocated and the ownership bit must stay
    // clear. Setting it again would let the library free memory that the caller now holds.
    png_set_tRNS(ctx, info, nullptr, 2, &color);  // the caller's array stays the caller's
    EXPECT_EQ(info->free_mask & FREE_TRNS, 0u);
    png_free_data(ctx, info, FREE_ALL, -1);
    EXPECT_EQ(a.live.count(kept), 1u);
    // Still live after FREE_ALL, so the test releases it itself.
    png_free(ctx, kept);
}

TEST_F(Setters, Histogram) {
    const uint16_t hist[4] = {10, 20, 30, 40};
    // No palette has been set, so the number of entries is unknown and the setter warns and stores
    // nothing.
    png_set_hIST(ctx, info, hist);
    EXPECT_EQ(m.warnings, Texts{"Invalid palette size, hIST allocation skipped"});
    EXPECT_EQ(info->valid, 0u);

    std::vector<png_rgb_triple> p = ramp(4);
    png_set_PLTE(ctx, info, p.data(), 4);
    m = Messages{};
    png_set_hIST(ctx, info, hist);
    EXPECT_TRUE(m.warnings.empty());
    ASSERT_NE(info->hist, nullptr);
    EXPECT_EQ(ctx->palette_hist, info->hist);
    // 256 entries of 2 bytes each, whatever the palette size.
    EXPECT_EQ(a.live[info->hist], 512u);
    EXPECT_EQ(info->hist[3], 40);
    EXPECT_EQ(info->valid, INFO_PLTE | INFO_hIST);
    EXPECT_EQ(info->free_mask & FREE_HIST, FREE_HIST);

    uint16_t *first = info->hist;
    png_set_hIST(ctx, info, hist);
    EXPECT_TRUE(a.was_freed(first));

    first = info->hist;
    // Makes the next allocation fail, to follow the setter down its out-of-memory path. It is
    // disarmed right after the call so that later allocations work again.
    a.arm(0);
    png_set_hIST(ctx, info, hist);
    a.disarm();
    EXPECT_EQ(m.warnings, Texts{"Insufficient memory for hIST chunk data"});
    // The old histogram is released before the new one is requested. After a failure there is no
    // array left at all, so the valid bit has to go too, or readers would trust a histogram that
    // no longer exists.
    EXPECT_TRUE(a.was_freed(first));
    EXPECT_EQ(info->valid & INFO_hIST, 0u);
}

}  // namespace
