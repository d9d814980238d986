// SPDX-License-Identifier: Zlib
// Transform requests, the transform setup and the transformed row format
// reported by png_read_transform_info.
#include <gtest/gtest.h>
#include "core/records.hpp"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "support/harness.hpp"

namespace {

using ztest::Messages;

// A read context for an image whose header has been read: the request and
// setup code look at the context's colour type, bit depth and palette.
struct Image {
    // Handed to the context as its error pointer, so it has to outlive the context. It does:
    // members are destroyed only after the destructor body has destroyed the context.
    Messages messages;
    png_context *ctx = nullptr;
    png_info_record *info = nullptr;
    // Separate blocks of exactly 256, so that the sanitizer build sees any
    // access past them.
    std::vector<png_rgb_triple> palette = std::vector<png_rgb_triple>(256);
    std::vector<uint8_t> alpha = std::vector<uint8_t>(256);

    // No PNG data is read; the header fields are written straight into both records. The requests
    // and the setup work from the context, while png_read_transform_info turns the info record
    // into the output format, so both have to start out equal.
    Image(uint8_t color_type, uint8_t bit_depth, uint32_t width = 5) {
        ctx =
            png_create_read_struct("1.4.2", &messages, ztest::record_error, ztest::record_warning);
        info = png_create_info_struct(ctx);
        ctx->color_type = info->color_type = color_type;
        ctx->bit_depth = info->bit_depth = bit_depth;
        ctx->width = info->width = width;
        if (color_type == COLOR_TYPE_PALETTE) {
            ctx->palette = palette.data();
            // Only the first 16 of the 256 entries count as the image's palette. Tests that use
            // entry 15 therefore look at the last one the setup has to process.
            ctx->num_palette = 16;
        }
    }
    // Sets the count in both records, but attaches the alpha array for palette images only. For
    // gray and RGB the count just says that a transparent colour exists; a test that needs its
    // value sets transparent_color itself. Call this before the setup runs.
    void with_tRNS(uint16_t count) {
        ctx->trans_count = info->trans_count = count;
        if (ctx->color_type == COLOR_TYPE_PALETTE) ctx->palette_alpha = alpha.data();
    }
    ~Image() {
        // The arrays belong to the test, not to the context.
        ctx->palette = nullptr;
        ctx->palette_alpha = nullptr;
        // QuantizeNeedsTheCube puts a static array here, which must not be freed along with the
        // context.
        ctx->quantize_cube = nullptr;
        png_destroy_read_struct(&ctx, &info, nullptr);
    }
};

// ---- requests ----

TEST(Requests, BitsAndFlags) {
    struct Case {
        const char *name;
        std::function<void(png_context *)> request;
        uint32_t transformations;
        // Flags that have to be set after the request; 0 makes that check pass trivially.
        uint32_t flags_set;
    };
    // The general expand requests also turn tRNS into alpha, which takes the second bit.
    // png_set_expand_gray_1_2_4_to_8 sets XFORM_EXPAND alone, and later tests use that difference.
    const uint32_t expand_bits = XFORM_EXPAND | XFORM_EXPAND_tRNS;
    const std::vector<Case> cases = {
        {"strip_16", png_set_strip_16, XFORM_16_TO_8, 0},
        {"strip_alpha", png_set_strip_alpha, 0, FLAG_STRIP_ALPHA},
        {"expand", png_set_expand, expand_bits, 0},
        {"palette_to_rgb", png_set_palette_to_rgb, expand_bits, 0},
        {"tRNS_to_alpha", png_set_tRNS_to_alpha, expand_bits, 0},
        {"expand_gray_1_2_4_to_8", png_set_expand_gray_1_2_4_to_8, XFORM_EXPAND, 0},
        {"gray_to_rgb", png_set_gray_to_rgb, XFORM_GRAY_TO_RGB, 0},
        {"bgr", png_set_bgr, XFORM_BGR, 0},
        {"swap_alpha", png_set_swap_alpha, XFORM_SWAP_ALPHA, 0},
        {"invert_alpha", png_set_invert_alpha, XFORM_INVERT_ALPHA, 0},
        {"invert_mono", png_set_invert_mono, XFORM_INVERT_MONO, 0},
        {"read_user_transform_fn with no function",
         [](png_context *c) { png_set_read_user_transform_fn(c, nullptr); }, XFORM_USER_TRANSFORM,
         0},
        {"user_transform_info sets no bit",
         [](png_context *c) { png_set_user_transform_info(c, nullptr, 16, 4); }, 0, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image img(COLOR_TYPE_RGB, 8);
        // Set beforehand so that a request which clears it can be told from one which leaves it
        // alone.
        img.ctx->flags |= FLAG_ROW_INIT;
        c.request(img.ctx);
        c.request(img.ctx);  // twice is once
        EXPECT_EQ(img.ctx->transformations, c.transformations);
        EXPECT_EQ(img.ctx->flags & c.flags_set, c.flags_set);
        // Requests that change the row layout force a new setup.
        const bool reinit = (c.transformations & (XFORM_EXPAND | XFORM_GRAY_TO_RGB)) != 0;
        EXPECT_EQ((img.ctx->flags & FLAG_ROW_INIT) == 0, reinit);
        // Each request has to accept a null context and simply return; there is no result to
        // compare, a crash would be the failure.
        c.request(nullptr);
    }
}

// These requests look at the bit depth when they are made and do nothing where they have no
// meaning: swapping bytes needs 16 bits, while packing and packswap need less than 8. They
// therefore have to come after the header is known.
TEST(Requests, ConditionsOnTheImage) {
    struct Case {
        const char *name;
        std::function<void(png_context *)> request;
        uint8_t bit_depth;
        uint32_t transformations;
    };
    const std::vector<Case> cases = {
        {"swap on 16 bits", png_set_swap, 16, XFORM_SWAP_BYTES},
        {"swap on 8 bits", png_set_swap, 8, 0},
        {"packing on 4 bits", png_set_packing, 4, XFORM_PACK},
        {"packing on 8 bits", png_set_packing, 8, 0},
        {"packswap on 1 bit", png_set_packswap, 1, XFORM_PACKSWAP},
        {"packswap on 16 bits", png_set_packswap, 16, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image img(COLOR_TYPE_GRAY, c.bit_depth);
        c.request(img.ctx);
        EXPECT_EQ(img.ctx->transformations, c.transformations);
    }
    // Packing records that the caller receives 8 bits per sample. At 8 bits the request has no
    // effect, and the field stays 0, meaning not set.
    Image low(COLOR_TYPE_GRAY, 2), full(COLOR_TYPE_GRAY, 8);
    png_set_packing(low.ctx);
    png_set_packing(full.ctx);
    EXPECT_EQ(low.ctx->caller_bit_depth, 8);
    EXPECT_EQ(full.ctx->caller_bit_depth, 0);
}

// The five values differ, so a swapped or forgotten field shows up. 40 and 50 exceed any sample
// depth and still have to be stored as given: the request does not clamp.
TEST(Requests, ShiftCopiesAllFiveValues) {
    Image img(COLOR_TYPE_RGB_ALPHA, 8);
    png_color8_bits bits{1, 2, 3, 40, 50};
    png_set_shift(img.ctx, &bits);
    EXPECT_EQ(img.ctx->transformations, XFORM_SHIFT);
    EXPECT_EQ(std::memcmp(&img.ctx->shift_bits, &bits, sizeof bits), 0);
    png_set_shift(nullptr, &bits);
}

// An interlaced PNG is delivered in seven passes, anything else in one. A null context also gives
// 1, so a caller's loop over the passes still has a usable count.
TEST(Requests, InterlaceHandlingPassCount) {
    Image interlaced(COLOR_TYPE_GRAY, 8), plain(COLOR_TYPE_GRAY, 8);
    interlaced.ctx->interlaced = 1;
    EXPECT_EQ(png_set_interlace_handling(interlaced.ctx), 7);
    EXPECT_EQ(interlaced.ctx->transformations, XFORM_INTERLACE);
    EXPECT_EQ(png_set_interlace_handling(plain.ctx), 1);
    EXPECT_EQ(plain.ctx->transformations, 0u);
    EXPECT_EQ(png_set_interlace_handling(nullptr), 1);
}

TEST(Requests, FillerPositionValueAndCallerChannels) {
    struct Case {
        const char *name;
        uint8_t ct, depth;
        // Only 1 means after the colour samples. Other values mean before, as the case with
        // position 2 shows.
        int position;
        bool add_alpha;
        bool filler_after;
        // What the caller is recorded to receive: 4 for RGB and 2 for gray of at least 8 bits. For
        // palette and lower-depth gray the request leaves the field at 0.
        uint8_t caller_channels;
    };
    const Case cases[] = {
        {"rgb after", COLOR_TYPE_RGB, 8, 1, false, true, 4},
        {"rgb before", COLOR_TYPE_RGB, 16, 0, false, false, 4},
        {"gray 8, odd position means before", COLOR_TYPE_GRAY, 8, 2, false, false, 2},
        {"gray 4 keeps caller channels", COLOR_TYPE_GRAY, 4, 0, false, false, 0},
        {"palette keeps caller channels", COLOR_TYPE_PALETTE, 8, 1, true, true, 0},
        {"add alpha on gray 16", COLOR_TYPE_GRAY, 16, 1, true, true, 2},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image img(c.ct, c.depth);
        // Starts the flag off set where the filler goes before, so a request that merely fails to
        // set it does not pass.
        img.ctx->flags |= c.filler_after ? 0 : FLAG_FILLER_AFTER;  // must be cleared
        if (c.add_alpha)
            png_set_add_alpha(img.ctx, 0x12345678, c.position);
        else
            png_set_filler(img.ctx, 0x12345678, c.position);
        EXPECT_EQ(img.ctx->transformations, XFORM_FILLER | (c.add_alpha ? XFORM_ADD_ALPHA : 0));
        // The filler is kept as 16 bits, so 0x12345678 loses its upper half.
        EXPECT_EQ(img.ctx->filler, 0x5678);
        EXPECT_EQ((img.ctx->flags & FLAG_FILLER_AFTER) != 0, c.filler_after);
        EXPECT_EQ(img.ctx->caller_channels, c.caller_channels);
    }
    png_set_filler(nullptr, 0, 0);
    png_set_add_alpha(nullptr, 0, 0);
}

// Never run; the test below only compares its address.
void mark_row(png_context *, png_row_desc *, uint8_t *) {}

TEST(Requests, UserTransformFunctionAndInfo) {
    Image img(COLOR_TYPE_RGB, 8);
    int token = 0;
    png_set_read_user_transform_fn(img.ctx, mark_row);
    // The channel count is stored in one byte: 260 - 256 = 4. The depth of 16 fits and is kept.
    png_set_user_transform_info(img.ctx, &token, 16, 260);
    EXPECT_EQ(img.ctx->transformations, XFORM_USER_TRANSFORM);
    EXPECT_EQ(img.ctx->read_user_transform_fn, &mark_row);
    EXPECT_EQ(png_get_user_transform_ptr(img.ctx), &token);
    EXPECT_EQ(img.ctx->user_transform_depth, 16);
    EXPECT_EQ(img.ctx->user_transform_channels, 4);  // kept as a byte
    EXPECT_EQ(png_get_user_transform_ptr(nullptr), nullptr);
}

// ---- png_read_transform_info ----

TEST(ReadTransformInfo, FormatAfterRequests) {
    // The expected colour types are the numbers of the PNG standard: 0 gray, 2 RGB, 3 palette, 4
    // gray with alpha, 6 RGB with alpha. Pixel depth is channels times bit depth, and the row size
    // is five pixels rounded up to bytes: gray at 1 bit gives 5 bits, so 1 byte, and 64-bit pixels
    // give 40.
    struct Case {
        const char *name;
        uint8_t ct, depth;
        uint16_t trans_count;
        std::function<void(png_context *)> requests;
        uint8_t out_ct, out_depth, out_channels, out_pixel_depth;
        uint32_t out_rowbytes;  // for a width of 5
    };
    // Captured by reference in several cases, so it has to stay alive until the loop below has run
    // them.
    const png_color16_value black{0, 0, 0, 0, 0};
    const std::vector<Case> cases = {
        {"nothing requested, gray 1", COLOR_TYPE_GRAY, 1, 0, [](png_context *) {}, 0, 1, 1, 1, 1},
        {"rgba 16, strip 16 and alpha", COLOR_TYPE_RGB_ALPHA, 16, 0,
         [](png_context *c) {
             png_set_strip_16(c);
             png_set_strip_alpha(c);
         },
         2, 8, 3, 24, 15},
        {"gray 1, packing", COLOR_TYPE_GRAY, 1, 0, png_set_packing, 0, 8, 1, 8, 5},
        {"gray 2, expand", COLOR_TYPE_GRAY, 2, 0, png_set_expand, 0, 8, 1, 8, 5},
        {"gray 2 with tRNS, expand", COLOR_TYPE_GRAY, 2, 1, png_set_expand, 4, 8, 2, 16, 10},
        {"gray 2 with tRNS, expand gray only", COLOR_TYPE_GRAY, 2, 1,
         png_set_expand_gray_1_2_4_to_8, 0, 8, 1, 8, 5},
        {"rgb 16 with tRNS, tRNS to alpha", COLOR_TYPE_RGB, 16, 1, png_set_tRNS_to_alpha, 6, 16, 4,
         64, 40},
        {"palette 4, expand", COLOR_TYPE_PALETTE, 4, 0, png_set_palette_to_rgb, 2, 8, 3, 24, 15},
        {"palette 4 with tRNS, expand", COLOR_TYPE_PALETTE, 4, 3, png_set_expand, 6, 8, 4, 32, 20},
        {"palette with tRNS, expand gray only", COLOR_TYPE_PALETTE, 8, 3,
         png_set_expand_gray_1_2_4_to_8, 2, 8, 3, 24, 15},
        {"palette 2, packing", COLOR_TYPE_PALETTE, 2, 0, png_set_packing, 3, 8, 1, 8, 5},
        {"palette with tRNS, palette_to_rgb and background", COLOR_TYPE_PALETTE, 8, 3,
         [&](png_context *c) {
             // The setup composites a palette image in its palette and clears XFORM_BACKGROUND, so
             // nothing removes the alpha channel that the expansion adds: four channels, 20 bytes.
             // In the next case the bit stays set and the alpha goes.
             png_set_palette_to_rgb(c);
             png_set_background(c, &black, 1, 0, 1.0);
         },
         6, 8, 4, 32, 20},
        {"rgba, background", COLOR_TYPE_RGB_ALPHA, 8, 0,
         [&](png_context *c) { png_set_background(c, &black, 1, 0, 1.0); }, 2, 8, 3, 24, 15},
        {"gray alpha 16, background and strip 16", COLOR_TYPE_GRAY_ALPHA, 16, 0,
         [&](png_context *c) {
             // Compositing uses up the alpha channel and strip 16 halves the sample size: 32 bits
             // per pixel become 8.
             png_set_background(c, &black, 1, 0, 1.0);
             png_set_strip_16(c);
         },
         0, 8, 1, 8, 5},
        {"gray 8, gray to rgb", COLOR_TYPE_GRAY, 8, 0, png_set_gray_to_rgb, 2, 8, 3, 24, 15},
        {"gray alpha 16, gray to rgb", COLOR_TYPE_GRAY_ALPHA, 16, 0, png_set_gray_to_rgb, 6, 16, 4,
         64, 40},
        {"rgb, rgb to gray", COLOR_TYPE_RGB, 8, 0,
         [](png_context *c) { png_set_rgb_to_gray_fixed(c, 1, -1, -1); }, 0, 8, 1, 8, 5},
        {"rgba 16, rgb to gray", COLOR_TYPE_RGB_ALPHA, 16, 0,
         [](png_context *c) { png_set_rgb_to_gray_fixed(c, 2, -1, -1); }, 4, 16, 2, 32, 20},
        {"rgb 8, filler", COLOR_TYPE_RGB, 8, 0, [](png_context *c) { png_set_filler(c, 0xFF, 1); },
         2, 8, 4, 32, 20},
        {"rgb 8, add alpha", COLOR_TYPE_RGB, 8, 0,
         [](png_context *c) { png_set_add_alpha(c, 0xFF, 1); }, 6, 8, 4, 32, 20},
        {"gray 16, add alpha", COLOR_TYPE_GRAY, 16, 0,
         [](png_context *c) { png_set_add_alpha(c, 0xFF, 0); }, 4, 16, 2, 32, 20},
        {"gray 1, packing and filler", COLOR_TYPE_GRAY, 1, 0,
         [](png_context *c) {
             // A filler does not make the colour type an alpha type, so it stays 0 although there
             // are two channels. Packing brings the sample to 8 bits first, which gives 16 bits
             // per pixel and 10 bytes.
             png_set_packing(c);
             png_set_filler(c, 0, 1);
         },
         0, 8, 2, 16, 10},
        {"rgba, strip alpha then add alpha", COLOR_TYPE_RGB_ALPHA, 8, 0,
         [](png_context *c) {
             // Stripping leaves three channels and the added alpha brings them back to four, so
             // the format looks like the original one.
             png_set_strip_alpha(c);
             png_set_add_alpha(c, 0xFF, 1);
         },
         6, 8, 4, 32, 20},
        {"rgb 16, strip 16 and filler", COLOR_TYPE_RGB, 16, 0,
         [](png_context *c) {
             png_set_strip_16(c);
             png_set_filler(c, 0, 0);
         },
         2, 8, 4, 32, 20},
        {"user transform widens", COLOR_TYPE_GRAY, 8, 0,
         [](png_context *c) {
             // The request counts even with a null function: its bit alone lets the declared 16
             // bits and 4 channels widen the record to 64 bits per pixel.
             png_set_read_user_transform_fn(c, nullptr);
             png_set_user_transform_info(c, nullptr, 16, 4);
         },
         0, 16, 4, 64, 40},
        // The record bounds the rows: declared values below the row's own
        // do not shrink it.
        {"user transform never narrows", COLOR_TYPE_RGB, 16, 0,
         [](png_context *c) {
             // Declared 8 bits and 1 channel lie below the row's own 16 and 3, so the record keeps
             // 48 bits per pixel, 30 bytes.
             png_set_read_user_transform_fn(c, nullptr);
             png_set_user_transform_info(c, nullptr, 8, 1);
         },
         2, 16, 3, 48, 30},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image img(c.ct, c.depth);
        if (c.trans_count) img.with_tRNS(c.trans_count);
        c.requests(img.ctx);
        // The setup has to run before the format is worked out, because it may clear
        // transformations it has already carried out on the palette.
        png_init_read_transformations(img.ctx);
        png_read_transform_info(img.ctx, img.info);
        EXPECT_EQ(img.info->color_type, c.out_ct);
        EXPECT_EQ(img.info->bit_depth, c.out_depth);
        EXPECT_EQ(img.info->channels, c.out_channels);
        EXPECT_EQ(img.info->pixel_depth, c.out_pixel_depth);
        EXPECT_EQ(img.info->rowbytes, c.out_rowbytes);
        // Read after the setup, so it uses the bits that png_read_transform_info saw. Expansion
        // and compositing both consume the transparency, and the count then has to drop to 0;
        // otherwise it is kept.
        const bool drops_tRNS = img.ctx->transformations & (XFORM_EXPAND | XFORM_BACKGROUND);
        EXPECT_EQ(img.info->trans_count, drops_tRNS ? 0 : c.trans_count);
    }
}

// Without a lookup table the quantizer cannot map RGB to palette indexes, so the format has to
// stay RGBA at 20 bytes. With one, each pixel becomes a single index byte, 5 in all.
TEST(ReadTransformInfo, QuantizeNeedsTheCube) {
    for (bool cube : {false, true}) {
        SCOPED_TRACE(cube ? "with cube" : "without cube");
        Image img(COLOR_TYPE_RGB_ALPHA, 8);
        // Only whether the pointer is null matters here, so a single byte stands in for the table.
        // The destructor of Image detaches it.
        static uint8_t dummy_cube[1];
        img.ctx->transformations |= XFORM_QUANTIZE;
        img.ctx->quantize_cube = cube ? dummy_cube : nullptr;
        png_read_transform_info(img.ctx, img.info);
        EXPECT_EQ(img.info->color_type, cube ? COLOR_TYPE_PALETTE : COLOR_TYPE_RGB_ALPHA);
        EXPECT_EQ(img.info->channels, cube ? 1 : 4);
        EXPECT_EQ(img.info->rowbytes, cube ? 5u : 20u);
    }
}

TEST(ReadTransformInfo, GammaAndBackgroundCopied) {
    Image img(COLOR_TYPE_RGB_ALPHA, 8);
    const png_color16_value bg{0, 10, 20, 30, 0};
    png_set_background(img.ctx, &bg, 1, 0, 1.0);
    img.ctx->transformations |= XFORM_GAMMA;
    // The float and the fixed-point gamma are separate fields. Setting them directly, with values
    // that are told apart by scale, shows that each one is copied without any setup having run.
    img.ctx->gamma = 0.5f;
    img.ctx->gamma_fixed = 50000;
    png_read_transform_info(img.ctx, img.info);
    EXPECT_EQ(img.info->background.red, 10);
    EXPECT_EQ(img.info->background.blue, 30);
    EXPECT_FLOAT_EQ(img.info->gamma, 0.5f);
    EXPECT_EQ(img.info->gamma_fixed, 50000);
    // Either argument may be null; the call then has to return without touching the other.
    png_read_transform_info(nullptr, img.info);
    png_read_transform_info(img.ctx, nullptr);
}

// ---- setup ----

uint8_t level(double c, double m, double exponent) {
    // Maps a sample through the exponent on a scale of 0 to m. Adding 0.5 before the cast rounds
    // to the nearest value: 64 of 255 with exponent 1/2.2 is about 136.03 and gives 136.
    return (uint8_t)(std::pow(c / m, exponent) * m + 0.5);
}

// Alpha of 0 or 255 needs no blending, so with a gamma product of 1 there is nothing to compute.
// An alpha of 128 still leads to tables, yet the gamma bit goes in both runs and the colours stay
// the same.
TEST(Setup, PaletteGammaShortcutNeedsAllOrNothingAlpha) {
    for (uint8_t half : {uint8_t(255), uint8_t(128)}) {
        SCOPED_TRACE(half);
        Image img(COLOR_TYPE_PALETTE, 8);
        img.palette[0] = {64, 128, 200};
        img.alpha[0] = 0;
        img.alpha[1] = half;
        img.with_tRNS(2);
        png_set_gamma(img.ctx, 2.0, 0.5);  // product 1: no correction needed
        // The request sets the bit even though the product is 1; dropping it is the setup's work.
        ASSERT_TRUE(img.ctx->transformations & XFORM_GAMMA);
        png_init_read_transformations(img.ctx);
        EXPECT_FALSE(img.ctx->transformations & XFORM_GAMMA);
        // Only a half-transparent entry makes the setup build the tables.
        EXPECT_EQ(img.ctx->gamma_table != nullptr, half == 128);
        EXPECT_EQ(img.palette[0].red, 64);
    }
}

TEST(Setup, PaletteWithoutTransparencyIsGammaCorrected) {
    Image img(COLOR_TYPE_PALETTE, 8);
    img.palette[0] = {64, 128, 255};
    // A very dark value, where rounding matters: 1 of 255 comes to about 20.54 and has to become
    // 21.
    img.palette[1] = {1, 0, 0};
    png_set_gamma(img.ctx, 2.2, 1.0);
    png_init_read_transformations(img.ctx);
    // The product is taken in float and widened afterwards. Using 2.2 as a double gives a slightly
    // different exponent.
    const double g = 1.0 / (double)(2.2f * 1.0f);
    EXPECT_EQ(img.palette[0].red, level(64, 255, g));
    EXPECT_EQ(img.palette[0].red, 136);
    EXPECT_EQ(img.palette[0].green, 186);
    EXPECT_EQ(img.palette[0].blue, 255);
    EXPECT_EQ(img.palette[1].red, 21);
    // The palette already holds corrected colours, so the bit has to go; otherwise they could be
    // corrected a second time.
    EXPECT_FALSE(img.ctx->transformations & XFORM_GAMMA);
}

// Covers the four kinds of palette entry: alpha 0 takes the background, 255 keeps its colour, a
// value between is blended, and an entry beyond trans_count is opaque whatever the array holds.
TEST(Setup, PaletteCompositedWithoutGamma) {
    Image img(COLOR_TYPE_PALETTE, 8);
    img.palette[0] = {1, 2, 3};
    img.palette[1] = {200, 100, 50};
    img.palette[2] = {7, 8, 9};
    img.palette[3] = {4, 5, 6};
    img.alpha[0] = 0;
    img.alpha[1] = 128;
    img.alpha[2] = 255;
    img.alpha[3] = 0;  // past the count: left alone
    img.with_tRNS(3);
    const png_color16_value bg{0, 0x100, 40, 255, 0};  // red above 255: its low byte counts
    png_set_background(img.ctx, &bg, 1, 0, 1.0);
    png_init_read_transformations(img.ctx);
    // Divides by 255 with rounding, using shifts only. For 200 at alpha 128 over 0, t is 25600 +
    // 128 = 25728; adding t >> 8, which is 100, gives 25828, and the final shift gives 100.
    auto composite = [](unsigned f, unsigned a, unsigned b) {
        unsigned t = a * f + (255 - a) * b + 128;
        return (uint8_t)((t + (t >> 8)) >> 8);
    };
    EXPECT_EQ(img.palette[0].red, 0);
    EXPECT_EQ(img.palette[0].green, 40);
    EXPECT_EQ(img.palette[0].blue, 255);
    EXPECT_EQ(img.palette[1].red, 100);  // 200 at alpha 128 over 0
    EXPECT_EQ(img.palette[1].green, composite(100, 128, 40));
    EXPECT_EQ(img.palette[1].blue, composite(50, 128, 255));
    EXPECT_EQ(img.palette[2].red, 7);
    EXPECT_EQ(img.palette[3].red, 4);
    EXPECT_FALSE(img.ctx->transformations & XFORM_BACKGROUND);
}

// With gamma in play, blending has to happen on linear values: both colours are made linear,
// composited and then converted for the screen. Fully transparent entries skip the blend and take
// the background converted straight to output, and entries past the count are only gamma
// corrected.
TEST(Setup, PaletteCompositedInLinearLight) {
    Image img(COLOR_TYPE_PALETTE, 8);
    img.palette[0] = {10, 20, 30};
    img.palette[1] = {200, 100, 50};
    img.palette[2] = {64, 128, 255};
    img.alpha[0] = 0;
    img.alpha[1] = 100;
    img.with_tRNS(2);
    png_set_gamma(img.ctx, 2.2, 1.0);
    const png_color16_value bg{0, 90, 160, 250, 0};
    png_set_background(img.ctx, &bg, 2, 0, 1.0);  // given at the file's gamma
    png_init_read_transformations(img.ctx);
    const double main_exp = 1.0 / (double)(2.2f * 1.0f);
    // The file gamma is 1.0, so its values are already linear and only the way back to the screen
    // changes them. Green of entry 1 blends 100 at alpha 100 over 160 to 136, which becomes 192.
    const double to_lin = 1.0, from_lin = 1.0 / (double)2.2f;
    auto composite = [](unsigned f, unsigned a, unsigned b) {
        unsigned t = a * f + (255 - a) * b + 128;
        return (uint8_t)((t + (t >> 8)) >> 8);
    };
    EXPECT_EQ(img.palette[0].red, level(90, 255, main_exp));
    EXPECT_EQ(img.palette[0].blue, level(250, 255, main_exp));
    const uint8_t lin_green = level(100, 255, to_lin);
    EXPECT_EQ(img.palette[1].green,
              level(composite(lin_green, 100, level(160, 255, to_lin)), 255, from_lin));
    EXPECT_EQ(img.palette[2].green, 186);
    EXPECT_FALSE(img.ctx->transformations & (XFORM_BACKGROUND | XFORM_GAMMA));
}

// For a palette image the shift comes from the context's significant_bits, not from the values
// passed to the request. Five significant bits mean a shift by 8 - 5 = 3, so 0xFF becomes 0x1F and
// 0x80 becomes 0x10; six bits give 0x3F.
TEST(Setup, PaletteShiftFromSignificantBits) {
    for (bool have_sbit : {true, false}) {
        SCOPED_TRACE(have_sbit);
        Image img(COLOR_TYPE_PALETTE, 8);
        img.palette[0] = {0xFF, 0xFF, 0xFF};
        img.palette[15] = {0x80, 0x80, 0x80};
        if (have_sbit) img.ctx->significant_bits = {5, 6, 5, 0, 0};
        png_color8_bits ignored{1, 1, 1, 1, 1};
        png_set_shift(img.ctx, &ignored);
        png_init_read_transformations(img.ctx);
        if (have_sbit) {
            EXPECT_EQ(img.palette[0].red, 0x1F);
            EXPECT_EQ(img.palette[0].green, 0x3F);
            EXPECT_EQ(img.palette[15].blue, 0x10);
        } else {
            // Zero significant bits shift the whole byte out. Had the requested value of 1 been
            // used, 0xFF would have become 1.
            EXPECT_EQ(img.palette[0].red, 0);
            EXPECT_EQ(img.palette[15].green, 0);
        }
    }
}

TEST(Setup, LowDepthGrayBackgroundExpanded) {
    struct Case {
        const char *name;
        void (*expand)(png_context *);
        // The transparent gray is compared with pixels, so it has to be on their scale. Expanding
        // 2 bits to 8 multiplies by 255 / 3 = 85, which takes the key from 1 to 85.
        uint16_t transparent_after;
    };
    const Case cases[] = {
        {"expand: tRNS becomes alpha, key unscaled", png_set_expand, 1},
        {"expand gray only: key scaled with the pixels", png_set_expand_gray_1_2_4_to_8, 85},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image img(COLOR_TYPE_GRAY, 2);
        img.with_tRNS(1);
        img.ctx->transparent_color.gray = 1;
        // Given at the image's own 2 bits, which the expand argument of png_set_background
        // announces: 2 * 85 = 170. The result is copied to all colour components, so it is ready
        // for gray and RGB rows alike.
        const png_color16_value bg{0, 0, 0, 0, 2};
        png_set_background(img.ctx, &bg, 1, 1, 1.0);
        c.expand(img.ctx);
        png_init_read_transformations(img.ctx);
        const png_color16_value &b = img.ctx->background;
        EXPECT_EQ(b.gray, 170);
        EXPECT_EQ(b.red, 170);
        EXPECT_EQ(b.green, 170);
        EXPECT_EQ(b.blue, 170);
        // No gamma was requested, so the linear background equals the plain one.
        EXPECT_EQ(img.ctx->background_linear.gray, 170);
        EXPECT_EQ(img.ctx->transparent_color.gray, c.transparent_after);
        EXPECT_TRUE(img.ctx->mode & MODE_BACKGROUND_IS_GRAY);
    }
}

// A background with equal red, green and blue can be composited while the row is still gray. Its
// gray field then takes the common value, 60 instead of 9; a coloured one leaves gray at 9 and the
// mode bit clear.
TEST(Setup, GrayBackgroundForGrayToRgb) {
    struct Case {
        const char *name;
        png_color16_value bg;
        bool gray;
    };
    const Case cases[] = {
        {"equal components", {0, 60, 60, 60, 9}, true},
        {"coloured", {0, 60, 61, 60, 9}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image img(COLOR_TYPE_GRAY_ALPHA, 8);
        png_set_background(img.ctx, &c.bg, 1, 0, 1.0);
        png_set_gray_to_rgb(img.ctx);
        png_init_read_transformations(img.ctx);
        EXPECT_EQ((img.ctx->mode & MODE_BACKGROUND_IS_GRAY) != 0, c.gray);
        EXPECT_EQ(img.ctx->background.gray, c.gray ? 60 : 9);
        EXPECT_EQ(img.ctx->background_linear.gray, img.ctx->background.gray);
    }
}

// With the expand argument set, a palette background is named by its index, and the setup has to
// copy the colour of entry 7 before it can composite.
TEST(Setup, PaletteBackgroundFromItsIndex) {
    Image img(COLOR_TYPE_PALETTE, 8);
    img.palette[7] = {11, 22, 33};
    img.alpha[0] = 10;
    img.alpha[1] = 255;
    img.with_tRNS(2);
    const png_color16_value bg{7, 0, 0, 0, 0};
    png_set_background(img.ctx, &bg, 1, 1, 1.0);
    png_set_expand_gray_1_2_4_to_8(img.ctx);  // no tRNS expansion
    png_set_invert_alpha(img.ctx);
    png_init_read_transformations(img.ctx);
    EXPECT_EQ(img.ctx->background.red, 11);
    EXPECT_EQ(img.ctx->background.green, 22);
    EXPECT_EQ(img.ctx->background.blue, 33);
    // Alpha inverted first; entry 1, transparent now, takes the background.
    EXPECT_EQ(img.alpha[0], 245);
    EXPECT_EQ(img.alpha[1], 0);
    EXPECT_EQ(img.palette[1].red, 11);
}

TEST(Setup, NonPaletteBackgroundGammas) {
    struct Case {
        const char *name;
        uint8_t ct, depth;
        bool expand;
        int code;
        png_color16_value bg;
        // The largest sample value, on which the exponent is applied: 255 for 8 bits and 65535 for
        // 16.
        double m;
    };
    const Case cases[] = {
        {"gray 8, file gamma", COLOR_TYPE_GRAY_ALPHA, 8, false, 2, {0, 128, 128, 128, 128}, 255},
        {"rgb 16, own gamma",
         COLOR_TYPE_RGB_ALPHA,
         16,
         false,
         3,
         {0, 1000, 30000, 65535, 0},
         65535},
        {"rgb 8, display gamma", COLOR_TYPE_RGB_ALPHA, 8, false, 1, {0, 10, 100, 200, 0}, 255},
        // Expanded low-depth gray is composited at 8 bits, where the
        // expanded background is.
        {"gray 2 expanded", COLOR_TYPE_GRAY, 2, true, 2, {0, 0, 0, 0, 2}, 255},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Image img(c.ct, c.depth);
        if (c.expand) {
            img.with_tRNS(1);
            png_set_expand(img.ctx);
        }
        png_set_gamma(img.ctx, 2.2, 0.5);
        png_set_background(img.ctx, &c.bg, c.code, c.expand, 0.8);
        png_init_read_transformations(img.ctx);
        double to_linear = 1.0, to_output = 1.0;
        const float g = 0.5f, s = 2.2f, b = 0.8f;
        // A background given for the display needs no change for output, so only its linear form
        // is computed.
        if (c.code == 1) to_linear = s;
        // At the file's gamma the linear exponent is 1 / 0.5 = 2, so gray 128 becomes 128 * 128 /
        // 255, which rounds to 64.
        if (c.code == 2) to_linear = 1.0 / g, to_output = 1.0 / (double)(g * s);
        if (c.code == 3) to_linear = 1.0 / b, to_output = 1.0 / (double)(b * s);
        png_color16_value in = c.bg;
        // Index 2 of a 2-bit image is expanded first, 2 * 85 = 170, and only then converted.
        if (c.expand) in.gray = in.red = in.green = in.blue = 170;
        auto lv = [&](uint16_t v, double e) {
            return (uint16_t)(std::pow(v / c.m, e) * c.m + 0.5);
        };
        const png_color16_value &out = img.ctx->background, &lin = img.ctx->background_linear;
        EXPECT_EQ(out.gray, lv(in.gray, to_output));
        EXPECT_EQ(lin.gray, lv(in.gray, to_linear));
        EXPECT_EQ(out.red, lv(in.red, to_output));
        EXPECT_EQ(out.green, lv(in.green, to_output));
        EXPECT_EQ(out.blue, lv(in.blue, to_output));
        EXPECT_EQ(lin.red, lv(in.red, to_linear));
        EXPECT_EQ(lin.blue, lv(in.blue, to_linear));
        // Unlike a palette, these pixels are composited row by row, so the bit has to survive the
        // setup.
        EXPECT_TRUE(img.ctx->transformations & XFORM_BACKGROUND);
    }
}

// Setting the bit without any gamma values leaves the setup nothing to build tables from. It then
// has to leave both the null table and the bit as they are.
TEST(Setup, NoFileGammaMeansNoTables) {
    Image img(COLOR_TYPE_RGB, 8);
    img.ctx->transformations |= XFORM_GAMMA;
    png_init_read_transformations(img.ctx);
    EXPECT_EQ(img.ctx->gamma_table, nullptr);
    EXPECT_TRUE(img.ctx->transformations & XFORM_GAMMA);
}

// Counts a caller can set above the 256 entries of the palette arrays must
// not carry the setup past them.
TEST(Setup, CountsAboveThePaletteArraysStayInside) {
    // The arrays hold 256 entries, while the counts say 300 and 1000. Background, alpha inversion,
    // shift and gamma are all requested together so that the palette work of each one meets the
    // oversized counts.
    Image img(COLOR_TYPE_PALETTE, 8);
    img.ctx->num_palette = 300;
    img.with_tRNS(1000);
    img.alpha[0] = 0;
    for (int i = 1; i < 256; ++i) img.alpha[i] = 100;
    const png_color16_value bg{0, 9, 9, 9, 0};
    png_set_background(img.ctx, &bg, 1, 1, 1.0);
    png_set_expand_gray_1_2_4_to_8(img.ctx);
    png_set_invert_alpha(img.ctx);
    png_color8_bits bits{1, 1, 1, 1, 1};
    png_set_shift(img.ctx, &bits);
    png_set_gamma(img.ctx, 2.2, 1.0);
    png_init_read_transformations(img.ctx);
    // 255 - 0 = 255 and 255 - 100 = 155. The last entry must be inverted as well, so the limit is
    // exactly 256 and not lower.
    EXPECT_EQ(img.alpha[0], 255);
    EXPECT_EQ(img.alpha[255], 155);
}

}  // namespace
