// SPDX-License-Identifier: Zlib
// Info getters: scalar and derived values, chunk getters with their required
// outputs, and the context getters.
#include "support/harness.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using ztest::Messages;
using Texts = std::vector<std::string>;

namespace {

// Each test gets a fresh read context and info record. Tests fill the record through setters or by
// writing its fields directly, then read it back through the getters, so a wrong result points at
// the getter or its matching setter.
class Getters : public ::testing::Test {
protected:
    void SetUp() override {
        // The address of m goes in as the error pointer, which is how the two recording callbacks
        // find the list to append to. The fatal assertions matter here: when one fails in SetUp,
        // the test body is skipped instead of running on a null pointer.
        ctx = png_create_read_struct("1.4.2", &m, ztest::record_error, ztest::record_warning);
        ASSERT_NE(ctx, nullptr);
        info = png_create_info_struct(ctx);
        ASSERT_NE(info, nullptr);
    }
    void TearDown() override { png_destroy_read_struct(&ctx, &info, nullptr); }

    // m has to outlive the context that holds its address. As a fixture member it does, because
    // TearDown destroys the context before the fixture itself goes away.
    Messages m;
    png_context *ctx = nullptr;
    png_info_record *info = nullptr;
};

// ---- scalar getters ----

TEST_F(Getters, ScalarsReadTheRecord) {
    // Colour type 6 is RGB with alpha, so there are 4 channels. At 16 bits each a pixel takes 8
    // bytes, and a row of 17 pixels takes 17 * 8 = 136 bytes, which is the rowbytes value expected
    // below.
    png_set_IHDR(ctx, info, 17, 9, 16, 6, 1, 0, 0);
    uint8_t *rows[9] = {};
    // The getter must later return this same address, so the record keeps the caller's row pointer
    // array and does not copy it.
    png_set_rows(ctx, info, rows);
    std::memcpy(info->signature, "\x89PNG\r\n\x1a\n", 8);
    EXPECT_EQ(png_get_image_width(ctx, info), 17u);
    EXPECT_EQ(png_get_image_height(ctx, info), 9u);
    EXPECT_EQ(png_get_bit_depth(ctx, info), 16);
    EXPECT_EQ(png_get_color_type(ctx, info), 6);
    EXPECT_EQ(png_get_interlace_type(ctx, info), 1);
    EXPECT_EQ(png_get_compression_type(ctx, info), 0);
    EXPECT_EQ(png_get_filter_type(ctx, info), 0);
    EXPECT_EQ(png_get_channels(ctx, info), 4);
    EXPECT_EQ(png_get_rowbytes(ctx, info), 17u * 8u);
    EXPECT_EQ(png_get_rows(ctx, info), rows);
    // Compares addresses, not bytes: the getter hands out a pointer into the record.
    EXPECT_EQ(png_get_signature(ctx, info), info->signature);

    // Bits are set above the low 16 to show that the mask passed in decides what comes back. Bit
    // 16 is clear in 0x1234FFFF, so asking for INFO_tRNS together with 0x10000 returns INFO_tRNS
    // alone.
    info->valid = 0x1234FFFFu;
    EXPECT_EQ(png_get_valid(ctx, info, 0xFFFF), 0xFFFFu);
    EXPECT_EQ(png_get_valid(ctx, info, INFO_tRNS | 0x10000u), INFO_tRNS);
}

// The getters must tolerate a null context or a null record, and answer zero or null in both
// cases.
TEST_F(Getters, ScalarsOfMissingRecordsAreZero) {
    // The record gets real dimensions, valid bits and densities first. When only the context is
    // null, a getter that went on to read the record would then return something other than zero.
    png_set_IHDR(ctx, info, 17, 9, 8, 2, 0, 0, 0);
    info->valid = 0xFFFF;
    info->x_pixels_per_unit = info->y_pixels_per_unit = 7;
    info->phys_unit = 1;
    // The cast is needed because a braced list in a range-for must have a single element type, and
    // a bare nullptr has a type of its own.
    for (png_context *c : {ctx, static_cast<png_context *>(nullptr)}) {
        // Exactly one of the two arguments is null in each pass: first the record, then the
        // context.
        png_info_record *i = c == nullptr ? info : nullptr;
        EXPECT_EQ(png_get_valid(c, i, 0xFFFF), 0u);
        EXPECT_EQ(png_get_rowbytes(c, i), 0u);
        EXPECT_EQ(png_get_rows(c, i), nullptr);
        EXPECT_EQ(png_get_image_width(c, i), 0u);
        EXPECT_EQ(png_get_image_height(c, i), 0u);
        EXPECT_EQ(png_get_bit_depth(c, i), 0);
        EXPECT_EQ(png_get_color_type(c, i), 0);
        EXPECT_EQ(png_get_filter_type(c, i), 0);
        EXPECT_EQ(png_get_interlace_type(c, i), 0);
        EXPECT_EQ(png_get_compression_type(c, i), 0);
        EXPECT_EQ(png_get_channels(c, i), 0);
        EXPECT_EQ(png_get_signature(c, i), nullptr);
        EXPECT_EQ(png_get_x_pixels_per_meter(c, i), 0u);
        EXPECT_EQ(png_get_y_pixels_per_meter(c, i), 0u);
        EXPECT_EQ(png_get_pixels_per_meter(c, i), 0u);
        EXPECT_EQ(png_get_pixel_aspect_ratio(c, i), 0.0f);
        EXPECT_EQ(png_get_x_offset_microns(c, i), 0);
        EXPECT_EQ(png_get_x_offset_pixels(c, i), 0);
    }
}

// ---- derived pHYs and oFFs ----

TEST_F(Getters, PixelDensityTable) {
    // Unit 1 means per metre, and the per-metre getters answer 0 for other units. The aspect ratio
    // is y / x whatever the unit, so 2 by 3 with unit 0 still gives 1.5. The combined getter needs
    // equal axes: 2835 by 2834 gives 0. An x of 0 gives an aspect of 0 and not a division by zero.
    // The largest x becomes 4294967296 when rounded to float.
    struct Case {
        bool present;
        uint32_t x, y;
        int unit;
        uint32_t x_per_metre, y_per_metre, per_metre;
        float aspect;
    } cases[] = {
        {true, 2, 3, 0, 0, 0, 0, 1.5f},
        {true, 2835, 2834, 1, 2835, 2834, 0, 2834.0f / 2835.0f},
        {true, 2835, 2835, 1, 2835, 2835, 2835, 1.0f},
        {true, 0, 5, 1, 0, 5, 0, 0.0f},
        {true, 0xFFFFFFFFu, 1, 2, 0, 0, 0, 1.0f / 4294967296.0f},
        {false, 2835, 2835, 1, 0, 0, 0, 0.0f},
    };
    for (const Case &c : cases) {
        // Storing the values before clearing the flag leaves nonzero numbers in the record for the
        // absent row. The zeros expected there can then only come from the getters testing the
        // valid bit.
        png_set_pHYs(ctx, info, c.x, c.y, c.unit);
        if (!c.present) png_set_invalid(ctx, info, INFO_pHYs);
        EXPECT_EQ(png_get_x_pixels_per_meter(ctx, info), c.x_per_metre) << c.x << " " << c.y;
        EXPECT_EQ(png_get_y_pixels_per_meter(ctx, info), c.y_per_metre) << c.x << " " << c.y;
        EXPECT_EQ(png_get_pixels_per_meter(ctx, info), c.per_metre) << c.x << " " << c.y;
        // The ratio is worked out in floating point, so it is compared with a small tolerance,
        // unlike the integer densities.
        EXPECT_FLOAT_EQ(png_get_pixel_aspect_ratio(ctx, info), c.aspect) << c.x << " " << c.y;
    }
}

TEST_F(Getters, OffsetTable) {
    // The unit decides which pair of getters answers: 0 for pixels, 1 for microns. Unit 2 is
    // neither, so all four return 0 although the chunk is present.
    struct Case {
        bool present;
        int unit;
        int32_t microns_x, microns_y, pixels_x, pixels_y;
    } cases[] = {
        {true, 0, 0, 0, -300, 400000},
        {true, 1, -300, 400000, 0, 0},  // unchanged, no unit conversion
        {true, 2, 0, 0, 0, 0},
        {false, 0, 0, 0, 0, 0},
    };
    for (const Case &c : cases) {
        // Every row stores the same two numbers, so only the unit and the valid bit can change the
        // outcome. The negative x checks that the sign survives, and the two different values
        // expose swapped axes.
        png_set_oFFs(ctx, info, -300, 400000, c.unit);
        if (!c.present) png_set_invalid(ctx, info, INFO_oFFs);
        EXPECT_EQ(png_get_x_offset_microns(ctx, info), c.microns_x) << c.unit;
        EXPECT_EQ(png_get_y_offset_microns(ctx, info), c.microns_y) << c.unit;
        EXPECT_EQ(png_get_x_offset_pixels(ctx, info), c.pixels_x) << c.unit;
        EXPECT_EQ(png_get_y_offset_pixels(ctx, info), c.pixels_y) << c.unit;
    }
}

// ---- chunk getters ----

TEST_F(Getters, ChunkGettersNeedTheChunkAndEveryRequiredOutput) {
    png_color16_value bkgd{0, 1, 2, 3, 4};
    png_color8_bits sbit{1, 2, 3, 4, 5};
    png_timestamp when{2010, 1, 2, 3, 4, 5};
    png_rgb_triple pal[2] = {{1, 2, 3}, {4, 5, 6}};
    const uint8_t profile[2] = {1, 2};
    // The parameter list takes pointers to mutable char, so the string is a local array and not a
    // literal.
    char param[] = "x";
    char *params[] = {param};

    // Each getter once before and once after its chunk is set.
    png_color16_value *bkgd_out = nullptr;
    // The pointer outputs start null and are filled with addresses inside the record, so none of
    // them is freed here.
    png_color8_bits *sbit_out = nullptr;
    png_timestamp *time_out = nullptr;
    png_rgb_triple *pal_out = nullptr;
    uint16_t *hist_out = nullptr;
    double gamma = 0, width = 0, height = 0;
    int32_t gamma_fixed = 0, x0 = 0, x1 = 0, x_off = 0, y_off = 0;
    int num = 0, intent = 0, comp = 0, type = 0, nparams = 0, unit = 0;
    char *name = nullptr, *purpose = nullptr, *units = nullptr, **params_out = nullptr;
    uint8_t *profile_out = nullptr;
    uint32_t length = 0;

    // Captures by reference, so each call writes into the locals above. Elements of a braced list
    // are evaluated from left to right, so the getters run in the order shown, and unit, which
    // oFFs and sCAL share, ends with the sCAL value.
    auto all = [&] {
        return std::vector<uint32_t>{
            png_get_bKGD(ctx, info, &bkgd_out),
            png_get_sBIT(ctx, info, &sbit_out),
            png_get_tIME(ctx, info, &time_out),
            png_get_PLTE(ctx, info, &pal_out, &num),
            png_get_hIST(ctx, info, &hist_out),
            png_get_gAMA(ctx, info, &gamma),
            png_get_gAMA_fixed(ctx, info, &gamma_fixed),
            png_get_sRGB(ctx, info, &intent),
            png_get_iCCP(ctx, info, &name, &comp, &profile_out, &length),
            png_get_oFFs(ctx, info, &x_off, &y_off, &unit),
            png_get_pCAL(ctx, info, &purpose, &x0, &x1, &type, &nparams, &units, &params_out),
            png_get_sCAL(ctx, info, &unit, &width, &height),
        };
    };
    // Has to stay in the same order as the calls in all(). INFO_gAMA appears twice because the
    // floating and the fixed getter report the same chunk.
    const std::vector<uint32_t> bits = {INFO_bKGD, INFO_sBIT, INFO_tIME, INFO_PLTE,
                                        INFO_hIST, INFO_gAMA, INFO_gAMA, INFO_sRGB,
                                        INFO_iCCP, INFO_oFFs, INFO_pCAL, INFO_sCAL};
    // On an empty record each of the twelve calls must return 0.
    EXPECT_EQ(all(), std::vector<uint32_t>(bits.size(), 0));

    png_set_bKGD(ctx, info, &bkgd);
    png_set_sBIT(ctx, info, &sbit);
    png_set_tIME(ctx, info, &when);
    // The palette has to be stored before the histogram: the hIST setter takes its length from the
    // palette and skips the chunk when there is none. Two colours here therefore go with two
    // histogram entries.
    png_set_PLTE(ctx, info, pal, 2);
    const uint16_t hist[2] = {5, 6};
    png_set_hIST(ctx, info, hist);
    // Fixed-point gamma counts in units of 1/100000, so 220000 stands for 2.2.
    png_set_gAMA_fixed(ctx, info, 220000);
    png_set_sRGB(ctx, info, 1);
    png_set_iCCP(ctx, info, "icc", 0, profile, 2);
    png_set_oFFs(ctx, info, 7, -8, 1);
    png_set_pCAL(ctx, info, "p", 10, 20, 3, 1, "u", params);
    png_set_sCAL(ctx, info, 1, 0.5, 2.5);
    // Each getter returns the flag of its own chunk, not just a nonzero value.
    EXPECT_EQ(all(), bits);

    // The address comparisons from here on prove that callers receive the record's own storage and
    // not a copy. Such a pointer is good only until the chunk is replaced or the record is
    // destroyed.
    EXPECT_EQ(bkgd_out, &info->background);
    EXPECT_EQ(sbit_out, &info->significant_bits);
    EXPECT_EQ(time_out, &info->time_stamp);
    EXPECT_EQ(pal_out, info->palette);
    EXPECT_EQ(num, 2);
    EXPECT_EQ(hist_out, info->hist);
    // The record keeps gamma as a float, so the double output is 2.2f widened. That differs from
    // the double 2.2 by far more than the tolerance of this comparison, hence the cast.
    EXPECT_DOUBLE_EQ(gamma, double(2.2f));
    EXPECT_EQ(gamma_fixed, 220000);
    EXPECT_EQ(intent, 1);
    EXPECT_EQ(name, info->icc_name);
    EXPECT_EQ(profile_out, info->icc_profile);
    EXPECT_EQ(length, 2u);
    EXPECT_EQ(x_off, 7);
    EXPECT_EQ(y_off, -8);
    EXPECT_EQ(purpose, info->pcal_purpose);
    EXPECT_EQ(x0, 10);
    EXPECT_EQ(x1, 20);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(nparams, 1);
    EXPECT_EQ(units, info->pcal_units);
    EXPECT_EQ(params_out, info->pcal_params);
    EXPECT_EQ(unit, 1);
    // 0.5 and 2.5 are exact in binary, so plain equality is enough.
    EXPECT_EQ(width, 0.5);
    EXPECT_EQ(height, 2.5);

    // A missing required output: 0, whichever output it is.
    EXPECT_EQ(png_get_bKGD(ctx, info, nullptr), 0u);
    EXPECT_EQ(png_get_sBIT(ctx, info, nullptr), 0u);
    EXPECT_EQ(png_get_tIME(ctx, info, nullptr), 0u);
    // All chunks are present by now, so a 0 can only come from the null output. PLTE needs both
    // the array and the count, and each is left out in turn.
    EXPECT_EQ(png_get_PLTE(ctx, info, &pal_out, nullptr), 0u);
    EXPECT_EQ(png_get_PLTE(ctx, info, nullptr, &num), 0u);
    EXPECT_EQ(png_get_hIST(ctx, info, nullptr), 0u);
    EXPECT_EQ(png_get_gAMA(ctx, info, nullptr), 0u);
    EXPECT_EQ(png_get_gAMA_fixed(ctx, info, nullptr), 0u);
    EXPECT_EQ(png_get_sRGB(ctx, info, nullptr), 0u);
    // The four calls leave out one output at a time, which shows that each is required by itself
    // and not just some of them.
    EXPECT_EQ(png_get_iCCP(ctx, info, nullptr, &comp, &profile_out, &length), 0u);
    EXPECT_EQ(png_get_iCCP(ctx, info, &name, nullptr, &profile_out, &length), 0u);
    EXPECT_EQ(png_get_iCCP(ctx, info, &name, &comp, nullptr, &length), 0u);
    EXPECT_EQ(png_get_iCCP(ctx, info, &name, &comp, &profile_out, nullptr), 0u);
    EXPECT_EQ(png_get_oFFs(ctx, info, &x_off, &y_off, nullptr), 0u);
    EXPECT_EQ(png_get_oFFs(ctx, info, nullptr, &y_off, &unit), 0u);
    EXPECT_EQ(png_get_pCAL(ctx, info, &purpose, &x0, &x1, &type, &nparams, &units, nullptr), 0u);
    EXPECT_EQ(png_get_pCAL(ctx, info, &purpose, nullptr, &x1, &type, &nparams, &units, &params_out),
              0u);
    EXPECT_EQ(png_get_sCAL(ctx, info, &unit, nullptr, &height), 0u);
    EXPECT_EQ(png_get_sCAL(ctx, info, nullptr, &width, &height), 0u);

    // A missing record or context: 0.
    EXPECT_EQ(png_get_bKGD(nullptr, info, &bkgd_out), 0u);
    // The only case of the three with a null record; the other two drop the context.
    EXPECT_EQ(png_get_PLTE(ctx, nullptr, &pal_out, &num), 0u);
    EXPECT_EQ(png_get_sCAL(nullptr, info, &unit, &width, &height), 0u);
}

TEST_F(Getters, ChromaticityOutputsAreEachOptional) {
    // -1 marks an output as untouched, since every coordinate stored below is positive.
    double wx = -1, wy = -1, by = -1;
    int32_t fx = -1, fby = -1;
    EXPECT_EQ(png_get_cHRM(ctx, info, &wx, &wy, nullptr, nullptr, nullptr, nullptr, nullptr, &by),
              0u);
    EXPECT_EQ(wx, -1);  // nothing written without the chunk
    // The arguments run white, red, green, blue, each as x then y, in units of 1/100000. White x
    // is 31270, or 0.3127, and blue y is 6000, or 0.06, so the first and last outputs check both
    // ends of the list.
    png_set_cHRM_fixed(ctx, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
    EXPECT_EQ(png_get_cHRM(ctx, info, &wx, &wy, nullptr, nullptr, nullptr, nullptr, nullptr, &by),
              INFO_cHRM);
    // The coordinates are held as floats and widened on the way out, so the expected values take
    // the same route through float.
    EXPECT_DOUBLE_EQ(wx, double(0.3127f));
    EXPECT_DOUBLE_EQ(wy, double(0.329f));
    EXPECT_DOUBLE_EQ(by, double(0.06f));
    EXPECT_EQ(png_get_cHRM_fixed(ctx, info, &fx, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, &fby),
              INFO_cHRM);
    EXPECT_EQ(fx, 31270);
    EXPECT_EQ(fby, 6000);
    // With every output null the call still reports the chunk, so it can serve as a plain presence
    // test. png_get_pHYs differs in this, as the next test shows.
    EXPECT_EQ(png_get_cHRM(ctx, info, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           nullptr),
              INFO_cHRM);
    EXPECT_EQ(png_get_cHRM_fixed(nullptr, info, &fx, nullptr, nullptr, nullptr, nullptr, nullptr,
                                 nullptr, nullptr),
              0u);
}

TEST_F(Getters, PhysNeedsAtLeastOneOutput) {
    uint32_t x = 0, y = 0;
    int unit = -1;
    // Without the chunk the getter returns 0 and leaves the outputs alone, so unit keeps its
    // starting value.
    EXPECT_EQ(png_get_pHYs(ctx, info, &x, &y, &unit), 0u);
    EXPECT_EQ(unit, -1);
    png_set_pHYs(ctx, info, 100, 200, 1);
    // The chunk is present, but a call that asks for nothing returns 0. One output of the three is
    // enough to get INFO_pHYs, as the next call shows with y only.
    EXPECT_EQ(png_get_pHYs(ctx, info, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(png_get_pHYs(ctx, info, nullptr, &y, nullptr), INFO_pHYs);
    EXPECT_EQ(y, 200u);
    EXPECT_EQ(png_get_pHYs(ctx, info, &x, &y, &unit), INFO_pHYs);
    EXPECT_EQ(x, 100u);
    EXPECT_EQ(unit, 1);
}

TEST_F(Getters, TransparencyTable) {
    const uint8_t alpha[2] = {10, 20};
    png_color16_value color{3, 1, 2, 3, 4};
    // The want flags choose which outputs are passed as non-null. For palette images (type 3),
    // asking for alpha or the count earns the flag, and asking for the colour alone does not. For
    // other types the colour or the count earns it, and alpha alone does not.
    struct Case {
        int color_type;
        bool want_alpha, want_count, want_color;
        uint32_t result;
    } cases[] = {
        {3, true, false, false, INFO_tRNS}, {3, false, false, true, 0},
        {3, false, true, false, INFO_tRNS}, {3, false, false, false, 0},
        {2, false, false, true, INFO_tRNS}, {2, true, false, false, 0},
        {2, false, true, false, INFO_tRNS}, {0, true, true, true, INFO_tRNS},
    };
    for (const Case &c : cases) {
        // Colour type and depth are written straight into the record so that one record can serve
        // every row. They have to be in place before png_set_tRNS, which checks the colour samples
        // against them.
        info->color_type = uint8_t(c.color_type);
        info->bit_depth = 8;
        // Both the alpha array and the colour are stored each time, so what comes back depends on
        // the colour type and the outputs asked for, not on what was supplied.
        png_set_tRNS(ctx, info, alpha, 2, &color);
        uint8_t *alpha_out = reinterpret_cast<uint8_t *>(&color);  // something not null
        int count = -1;
        png_color16_value *color_out = nullptr;
        uint32_t r =
            png_get_tRNS(ctx, info, c.want_alpha ? &alpha_out : nullptr,
                         c.want_count ? &count : nullptr, c.want_color ? &color_out : nullptr);
        EXPECT_EQ(r, c.result) << c.color_type << c.want_alpha << c.want_count << c.want_color;
        if (c.want_alpha) {
            // Starting from a non-null pointer proves that the getter writes null for non-palette
            // images. It does so even in the type 2 row whose result is 0.
            EXPECT_EQ(alpha_out, c.color_type == 3 ? info->palette_alpha : nullptr);
        }
        if (c.want_count) {
            EXPECT_EQ(count, 2);
        }
        if (c.want_color) {
            // Also holds for the type 3 row that asks for the colour alone: the pointer is filled
            // although the return value is 0.
            EXPECT_EQ(color_out, &info->transparent_color);
        }
    }
    // With the valid bit cleared the count is not written either and stays at -1.
    png_set_invalid(ctx, info, INFO_tRNS);
    int count = -1;
    EXPECT_EQ(png_get_tRNS(ctx, info, nullptr, &count, nullptr), 0u);
    EXPECT_EQ(count, -1);
}

TEST_F(Getters, TextAndLists) {
    png_text_entry *text = nullptr;
    int count = -1;
    // The text getter returns the number of entries, not a chunk flag. It also writes a count of 0
    // when there is nothing to return, where the chunk getters leave their outputs untouched.
    EXPECT_EQ(png_get_text(ctx, info, &text, &count), 0u);
    EXPECT_EQ(count, 0);
    count = -1;
    // The count is zeroed for a null context as well, so a caller that ignores the return value
    // still loops over nothing.
    EXPECT_EQ(png_get_text(nullptr, info, &text, &count), 0u);
    EXPECT_EQ(count, 0);

    // The entry fields are pointers to mutable char, so the literals need a const_cast.
    png_text_entry in[2] = {
        {-1, const_cast<char *>("a"), const_cast<char *>("b"), 0, 0, nullptr, nullptr},
        {-1, const_cast<char *>("c"), const_cast<char *>("d"), 0, 0, nullptr, nullptr}};
    png_set_text_2(ctx, info, in, 2);
    EXPECT_EQ(png_get_text(ctx, info, &text, &count), 2u);
    EXPECT_EQ(text, info->text);
    EXPECT_EQ(count, 2);
    // Both outputs are optional; the return value still carries the count.
    EXPECT_EQ(png_get_text(ctx, info, nullptr, nullptr), 2u);

    png_suggested_palette *palettes = nullptr;
    EXPECT_EQ(png_get_sPLT(ctx, info, &palettes), 0u);  // none stored
    png_suggested_palette sp{const_cast<char *>("s"), 8, nullptr, 0};
    png_set_sPLT(ctx, info, &sp, 1);
    EXPECT_EQ(png_get_sPLT(ctx, info, &palettes), 1u);
    EXPECT_EQ(palettes, info->suggested_palettes);
    // Unlike the text getter, this one needs its output: the list holds one palette, yet a null
    // pointer gives 0.
    EXPECT_EQ(png_get_sPLT(ctx, info, nullptr), 0u);
    png_set_invalid(ctx, info, INFO_sPLT);  // no valid test for the list
    EXPECT_EQ(png_get_sPLT(ctx, info, &palettes), 1u);

    png_unknown_record *chunks = nullptr;
    EXPECT_EQ(png_get_unknown_chunks(ctx, info, &chunks), 0u);
    // The name is four characters plus a terminating zero, and the chunk carries no data, so null
    // with a size of 0 is accepted.
    png_unknown_record u{{'a', 'b', 'c', 'd', 0}, nullptr, 0, 0};
    png_set_unknown_chunks(ctx, info, &u, 1);
    EXPECT_EQ(png_get_unknown_chunks(ctx, info, &chunks), 1u);
    EXPECT_EQ(chunks, info->unknown_chunks);
    EXPECT_EQ(png_get_unknown_chunks(ctx, info, nullptr), 0u);
    EXPECT_EQ(png_get_unknown_chunks(nullptr, info, &chunks), 0u);
}

TEST_F(Getters, HeaderOutputsAndItsCheck) {
    // A legal header to start from: palette colour at 4 bits per sample, interlaced.
    png_set_IHDR(ctx, info, 5, 6, 4, 3, 1, 0, 0);
    uint32_t w = 0, h = 0;
    int depth = 0, type = 0, interlace = -1, compression = -1, filter = -1;
    // Interlace, compression and filter may be left out. Width, height, depth and colour type may
    // not, as the null cases further down show.
    EXPECT_EQ(png_get_IHDR(ctx, info, &w, &h, &depth, &type, nullptr, nullptr, nullptr), 1u);
    EXPECT_EQ(w, 5u);
    EXPECT_EQ(h, 6u);
    EXPECT_EQ(depth, 4);
    EXPECT_EQ(type, 3);
    EXPECT_EQ(png_get_IHDR(ctx, info, &w, &h, &depth, &type, &interlace, &compression, &filter),
              1u);
    EXPECT_EQ(interlace, 1);
    EXPECT_EQ(compression, 0);
    EXPECT_EQ(filter, 0);
    EXPECT_EQ(png_get_IHDR(ctx, info, &w, &h, nullptr, &type, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(png_get_IHDR(ctx, info, nullptr, &h, &depth, &type, nullptr, nullptr, nullptr), 0u);
    EXPECT_EQ(png_get_IHDR(nullptr, info, &w, &h, &depth, &type, nullptr, nullptr, nullptr), 0u);
    // A null argument is refused quietly, with a 0 and no warning.
    EXPECT_TRUE(m.warnings.empty());

    // A header stored without its check is checked when handed out.
    info->bit_depth = 16;
    // Palette images allow at most 8 bits per sample, so 16 makes the stored header illegal. The
    // getter raises an error instead of returning, so the call has to run inside the helper that
    // catches it.
    bool raised = ztest::raises(
        ctx, [&] { png_get_IHDR(ctx, info, &w, &h, &depth, &type, nullptr, nullptr, nullptr); });
    EXPECT_TRUE(raised);
    EXPECT_EQ(depth, 16);  // filled before the check
    // Two messages come out: a warning that names the bad field combination, then the general
    // error that ends the call.
    EXPECT_EQ(m.warnings, Texts{"Invalid color type/bit depth combination in IHDR"});
    EXPECT_EQ(m.errors, Texts{"Invalid IHDR data"});
}

// ---- context getters ----

TEST_F(Getters, ContextValues) {
    // These are the values a new context starts with, before any setter has run.
    EXPECT_EQ(png_get_compression_buffer_size(ctx), 8192u);
    EXPECT_EQ(png_get_user_width_max(ctx), 1000000u);
    EXPECT_EQ(png_get_user_height_max(ctx), 1000000u);
    EXPECT_EQ(png_get_chunk_cache_max(ctx), 0u);
    EXPECT_EQ(png_get_chunk_malloc_max(ctx), 0u);
    EXPECT_EQ(png_get_rgb_to_gray_status(ctx), 0);
    EXPECT_EQ(png_get_user_chunk_ptr(ctx), nullptr);

    // Only its address matters, as a non-null pointer to recognise later.
    int marker = 0;
    // Each limit gets a different number, so a getter that read a neighbouring field would be
    // caught.
    png_set_compression_buffer_size(ctx, 300);
    png_set_user_limits(ctx, 11, 12);
    png_set_chunk_cache_max(ctx, 13);
    png_set_chunk_malloc_max(ctx, 14);
    // These two are written directly into the context, so the getters are tested without a setter.
    ctx->rgb_to_gray_status = 1;
    ctx->user_chunk_ptr = &marker;
    EXPECT_EQ(png_get_compression_buffer_size(ctx), 300u);
    EXPECT_EQ(png_get_user_width_max(ctx), 11u);
    EXPECT_EQ(png_get_user_height_max(ctx), 12u);
    EXPECT_EQ(png_get_chunk_cache_max(ctx), 13u);
    EXPECT_EQ(png_get_chunk_malloc_max(ctx), 14u);
    EXPECT_EQ(png_get_rgb_to_gray_status(ctx), 1);
    EXPECT_EQ(png_get_user_chunk_ptr(ctx), &marker);

    // A null context gives 0, not the defaults: 0 and not 8192 for the buffer size, 0 and not
    // 1000000 for the limits.
    EXPECT_EQ(png_get_compression_buffer_size(nullptr), 0u);
    EXPECT_EQ(png_get_user_width_max(nullptr), 0u);
    EXPECT_EQ(png_get_user_height_max(nullptr), 0u);
    EXPECT_EQ(png_get_chunk_cache_max(nullptr), 0u);
    EXPECT_EQ(png_get_chunk_malloc_max(nullptr), 0u);
    EXPECT_EQ(png_get_rgb_to_gray_status(nullptr), 0);
    EXPECT_EQ(png_get_user_chunk_ptr(nullptr), nullptr);
}

}  // namespace
