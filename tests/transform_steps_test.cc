// SPDX-License-Identifier: Zlib
// Read row steps and the shared row steps, one table of rows per step.
#include <gtest/gtest.h>
#include "core/records.hpp"

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "support/harness.hpp"

namespace {

using Bytes = std::vector<uint8_t>;
using Step = std::function<void(png_row_desc *, uint8_t *)>;

// Samples per pixel implied by a colour type. Gray and palette both fall to the default of one,
// since a palette pixel is a single index. A row with a filler channel does not match this, so
// describe() lets a case override the count.
uint8_t channels_of(uint8_t ct) {
    switch (ct) {
        case COLOR_TYPE_RGB: return 3;
        case COLOR_TYPE_GRAY_ALPHA: return 2;
        case COLOR_TYPE_RGB_ALPHA: return 4;
        default: return 1;
    }
}

// Builds a description whose derived fields agree with each other; run_cases() and expect_row()
// use it for the expected side too. A channel count of 0 means "take it from the colour type".
// Rowbytes round up to whole bytes: gray of depth 1 and width 9 has pixel_depth 1 and takes 2
// bytes. The largest pixel_depth is 4 * 16 = 64, so the cast to uint8_t loses nothing.
png_row_desc describe(uint8_t ct, uint8_t depth, uint32_t width, uint8_t channels = 0) {
    png_row_desc d{};
    d.width = width;
    d.color_type = ct;
    d.bit_depth = depth;
    d.channels = channels ? channels : channels_of(ct);
    d.pixel_depth = (uint8_t)(d.channels * depth);
    d.rowbytes = PNG_ROWBYTES(d.pixel_depth, width);
    return d;
}

// One row through one step: the description it starts from and the one it
// must end with (channels 0 there means "as for the colour type").
struct RowCase {
    const char *name;
    uint8_t ct, depth;
    uint32_t width;
    Bytes in;
    uint8_t out_ct, out_depth;
    Bytes out;
    // Both counts matter only for rows carrying a filler, such as RGB with 4 channels. Left at 0
    // they follow the colour type. They come last so that ordinary cases can leave them out of the
    // initialiser.
    uint8_t in_channels = 0;
    uint8_t out_channels = 0;
};

// The buffer is exactly as long as the longer of input and output, so a
// step that writes past its row is caught by the sanitizer build.
void run_cases(const std::vector<RowCase> &cases, const Step &step) {
    for (const RowCase &c : cases) {
        SCOPED_TRACE(c.name);
        png_row_desc d = describe(c.ct, c.depth, c.width, c.in_channels);
        // A row whose bytes do not match its own description would make every later check
        // meaningless. ASSERT returns from run_cases(), so the remaining cases of the table are
        // skipped as well, while the calling test goes on.
        ASSERT_EQ(d.rowbytes, c.in.size()) << "bad fixture";
        const png_row_desc want = describe(c.out_ct, c.out_depth, c.width, c.out_channels);
        // Steps work in place, so the one buffer must hold the row before and after. When the
        // output is longer, the bytes behind the input start as zero.
        Bytes buf(std::max(c.in.size(), c.out.size()));
        std::copy(c.in.begin(), c.in.end(), buf.begin());
        step(&d, buf.data());
        EXPECT_EQ(d.color_type, want.color_type);
        EXPECT_EQ(d.bit_depth, want.bit_depth);
        EXPECT_EQ(d.channels, want.channels);
        EXPECT_EQ(d.pixel_depth, want.pixel_depth);
        EXPECT_EQ(d.rowbytes, want.rowbytes);
        // Width is compared with the case itself because no step may add or drop pixels.
        EXPECT_EQ(d.width, c.width);
        // Only the length of the expected output is compared. After a step that shrinks the row,
        // the tail still holds leftovers that carry no meaning.
        EXPECT_EQ(Bytes(buf.begin(), buf.begin() + c.out.size()), c.out);
    }
}

// Rows a step must leave exactly as they were.
void expect_unchanged(const std::vector<RowCase> &cases, const Step &step) {
    std::vector<RowCase> same;
    // Taken by value so the expected half can be overwritten with the input half. That is why the
    // tables passed here fill those fields with 0, 0 and an empty list: the placeholders are never
    // compared.
    for (RowCase c : cases) {
        c.out_ct = c.ct;
        c.out_depth = c.depth;
        c.out = c.in;
        c.out_channels = c.in_channels;
        same.push_back(c);
    }
    run_cases(same, step);
}

constexpr uint8_t G = COLOR_TYPE_GRAY, RGB = COLOR_TYPE_RGB, P = COLOR_TYPE_PALETTE,
                  GA = COLOR_TYPE_GRAY_ALPHA, RGBA = COLOR_TYPE_RGB_ALPHA;

// ---- expansion ----

struct PaletteFixture {
    // Entries not set below stay zero, so an index without a colour decodes to black.
    png_rgb_triple palette[256] = {};
    uint8_t alpha[256] = {};
    PaletteFixture() {
        palette[0] = {10, 20, 30};
        palette[1] = {40, 50, 60};
        palette[2] = {70, 80, 90};
        // Entries 3, 15 and 255 are the highest indices at depths 2, 4 and 8, so the cases can
        // reach the top of each range.
        palette[3] = {100, 110, 120};
        palette[15] = {1, 2, 3};
        palette[255] = {250, 251, 252};
        alpha[0] = 0;
        alpha[1] = 128;
        alpha[2] = 7;  // beyond the count given below: never used
    }
};

// Packed indices are read from the high bits down. At depth 2, 0xC8 is 11 00 10 00, giving indices
// 3, 0, 2 and an unused last pair. At depth 4, 0xF1 0x00 gives 15, 1, 0 and a spare low nibble
// that must not become a pixel.
TEST(ExpandPalette, IndicesBecomeColours) {
    PaletteFixture f;
    run_cases(
        {
            {"depth 1", P, 1, 3, {0xA0}, RGB, 8, {40, 50, 60, 10, 20, 30, 40, 50, 60}},
            {"depth 2", P, 2, 3, {0xC8}, RGB, 8, {100, 110, 120, 10, 20, 30, 70, 80, 90}},
            {"depth 4", P, 4, 3, {0xF1, 0x00}, RGB, 8, {1, 2, 3, 40, 50, 60, 10, 20, 30}},
            {"depth 8", P, 8, 2, {255, 3}, RGB, 8, {250, 251, 252, 100, 110, 120}},
            // Entries past the palette's count are the zeroed rest of the array.
            {"index past the palette", P, 8, 1, {200}, RGB, 8, {0, 0, 0}},
        },
        [&](png_row_desc *d, uint8_t *row) {
            // With a null alpha array the result has three channels, not four.
            png_do_expand_palette(d, row, f.palette, nullptr, 0);
        });
}

// Only indices below the count take their stored alpha; the rest become 255. With a count of 2,
// index 2 gives 255 although alpha[2] holds 7. At depth 2, 0x70 is 01 11 00 00: index 1 gets alpha
// 128 and index 3 gets 255.
TEST(ExpandPalette, AlphaValuesAddAChannel) {
    PaletteFixture f;
    run_cases(
        {
            {"depth 8",
             P,
             8,
             4,
             {0, 1, 2, 255},
             RGBA,
             8,
             {10, 20, 30, 0, 40, 50, 60, 128, 70, 80, 90, 255, 250, 251, 252, 255}},
            {"depth 2", P, 2, 2, {0x70}, RGBA, 8, {40, 50, 60, 128, 100, 110, 120, 255}},
        },
        [&](png_row_desc *d, uint8_t *row) {
            png_do_expand_palette(d, row, f.palette, f.alpha, 2);
        });
}

// The step acts on palette rows of depth 1, 2, 4 and 8. The depth 16 row checks that the colour
// type alone is not enough to start it.
TEST(ExpandPalette, OtherRowsUntouched) {
    PaletteFixture f;
    expect_unchanged(
        {
            {"gray 8", G, 8, 2, {1, 2}, 0, 0, {}},
            {"rgb 8", RGB, 8, 1, {1, 2, 3}, 0, 0, {}},
            {"palette of depth 16", P, 16, 1, {0, 1}, 0, 0, {}},
        },
        [&](png_row_desc *d, uint8_t *row) {
            png_do_expand_palette(d, row, f.palette, f.alpha, 2);
        });
}

// Index i of a packed row of depth `depth`, leftmost pixel in the high bits.
unsigned index_at(const Bytes &row, uint8_t depth, uint32_t i) {
    // Correct for depths 1, 2, 4 and 8 only, where a pixel never crosses a byte boundary. For
    // depth 2 and i = 2 the bit offset is 4 and the shift is 8 - 2 - 4 = 2, so 0xC8 yields (0xC8
    // >> 2) & 3 = 2.
    const uint32_t bit = i * depth;
    return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

// A packed palette row of `width` pixel-indices drawn from [0, limit).
Bytes palette_row(uint8_t depth, uint32_t width, unsigned limit, unsigned seed) {
    // The row starts zeroed because pixels are ORed in, which also leaves the padding bits of the
    // last byte at zero. The limit must be at least 1, being a divisor, and at most 1 << depth, or
    // an index would spill into its neighbour's bits.
    Bytes row(PNG_ROWBYTES(depth, width), 0);
    for (uint32_t i = 0; i < width; ++i) {
        // A linear congruential step with unsigned wraparound, so a given seed gives the same row
        // in each run and a failure can be repeated. The index comes from the upper 16 bits
        // because the low bits of such a generator repeat after short periods.
        seed = seed * 1103515245u + 12345u;
        const unsigned index = (seed >> 16) % limit;
        const uint32_t bit = i * depth;
        row[bit / 8] |= (uint8_t)(index << (8 - depth - bit % 8));
    }
    return row;
}

// Rows of every width up to a few groups of pixels, so that every tail of
// the unrolled loops is met, against colours looked up one pixel at a time.
TEST(ExpandPalette, WideRowsMatchOneLookupPerPixel) {
    png_rgb_triple palette[256];
    uint8_t alpha[256];
    for (unsigned k = 0; k < 256; ++k) {
        // The factors 7 and 13 are odd, so modulo 256 each index gets its own green and its own
        // alpha; red and blue are distinct by construction. A lookup of the wrong entry therefore
        // shows in each colour channel.
        palette[k] = {(uint8_t)k, (uint8_t)(k * 7 + 1), (uint8_t)(255 - k)};
        alpha[k] = (uint8_t)(k * 13 + 5);
    }
    // The counts cover both ends: -1 and 0 make every pixel opaque, 3 and 200 split the deeper
    // rows, 256 and 300 let every index use its stored alpha.
    const int counts[] = {-1, 0, 3, 200, 256, 300};
    for (uint8_t depth : {1, 2, 4, 8})
        for (uint32_t width = 1; width <= 37; ++width)
            for (int with_alpha = 0; with_alpha <= 1; ++with_alpha)
                for (int count : counts) {
                    // Without an alpha array the count plays no part in the expected row, so one
                    // count is enough.
                    if (!with_alpha && count != 0) continue;
                    const Bytes in = palette_row(depth, width, 1u << depth, width * 31 + depth);
                    Bytes out;
                    for (uint32_t i = 0; i < width; ++i) {
                        // The expected row is built from the packed input through index_at(), not
                        // from the numbers palette_row() drew, so it depends only on the bytes the
                        // step itself receives.
                        const unsigned index = index_at(in, depth, i);
                        out.insert(out.end(),
                                   {palette[index].red, palette[index].green, palette[index].blue});
                        // The index is cast to int so that the comparison is signed. Compared as
                        // unsigned, a count of -1 would become the largest value and every index
                        // would look covered.
                        if (with_alpha) out.push_back((int)index < count ? alpha[index] : 255);
                    }
                    const std::string name = "depth " + std::to_string(depth) + ", width " +
                                             std::to_string(width) + ", alpha count " +
                                             (with_alpha ? std::to_string(count) : "none");
                    const uint8_t *values = with_alpha ? alpha : nullptr;
                    const uint8_t out_ct = with_alpha ? RGBA : RGB;
                    // The case keeps only a pointer to the name, so the string must outlive the
                    // call, as it does here.
                    run_cases({{name.c_str(), P, depth, width, in, out_ct, 8, out}},
                              [&](png_row_desc *d, uint8_t *row) {
                                  png_do_expand_palette(d, row, palette, values, count);
                              });
                }
}

// A caller's palette and alpha arrays as short as the row allows: the
// sanitizer build catches a read past either.
TEST(ExpandPalette, ReadsNoEntryPastTheRowsHighestIndex) {
    // The 21 indices reach no higher than 2, so three colours are exactly enough. The alpha array
    // is shorter still: index 2 has no entry and must come out as 255 without being looked up.
    const Bytes in = {0, 2, 1, 2, 0, 1, 1, 2, 0, 0, 2, 1, 2, 2, 1, 0, 1, 2, 0, 2, 1};
    const uint32_t width = (uint32_t)in.size();
    // Heap vectors of the exact size, unlike the 256-entry arrays of the other tests, put the end
    // of the storage right behind the last usable entry.
    std::vector<png_rgb_triple> palette = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    std::vector<uint8_t> alpha = {100, 101};
    Bytes rgb, rgba;
    for (uint8_t index : in) {
        const png_rgb_triple &p = palette[index];
        rgb.insert(rgb.end(), {p.red, p.green, p.blue});
        rgba.insert(rgba.end(), {p.red, p.green, p.blue, index < 2 ? alpha[index] : (uint8_t)255});
    }
    run_cases({{"rgb", P, 8, width, in, RGB, 8, rgb}}, [&](png_row_desc *d, uint8_t *row) {
        png_do_expand_palette(d, row, palette.data(), nullptr, 0);
    });
    run_cases({{"rgba", P, 8, width, in, RGBA, 8, rgba}}, [&](png_row_desc *d, uint8_t *row) {
        png_do_expand_palette(d, row, palette.data(), alpha.data(), (int)alpha.size());
    });
}

// Samples are stretched to the full range: times 255 at depth 1, 85 at depth 2, 17 at depth 4, so
// 0x8 becomes 136. 0x1B holds 0, 1, 2, 3 at depth 2, and at width 3 the last pair is padding that
// must not be written out. A null key means no alpha is added.
TEST(Expand, LowDepthGrayScaledTo8Bits) {
    run_cases(
        {
            {"depth 1", G, 1, 9, {0xB1, 0x80}, G, 8, {255, 0, 255, 255, 0, 0, 0, 255, 255}},
            {"depth 2", G, 2, 4, {0x1B}, G, 8, {0, 85, 170, 255}},
            {"depth 2, partial byte", G, 2, 3, {0x1B}, G, 8, {0, 85, 170}},
            {"depth 4", G, 4, 3, {0x0F, 0x80}, G, 8, {0, 255, 136}},
        },
        [](png_row_desc *d, uint8_t *row) { png_do_expand(d, row, nullptr); });
}

// Pixels equal to the key get alpha 0, all others full alpha, and the colour samples stay as they
// were. For low depths the key is cut to the sample's bits and scaled too: at depth 4, 0x13 gives
// 3, then 51, which matches the first pixel of 0x3F. At depth 16 both bytes must agree, so 0x1235
// does not match 0x1234.
TEST(Expand, TransparentColourBecomesAlpha) {
    struct Case {
        RowCase row;
        // The key's red, green and blue sit in the second to fourth places and gray in the last.
        // Gray rows use only the last, colour rows only the middle three.
        png_color16_value transparent;
    };
    // clang-format off
    std::vector<Case> cases = {
        {{"gray 2, key scaled with the samples", G, 2, 4, {0x1B}, GA, 8,
          {0, 255, 85, 255, 170, 0, 255, 255}},
         {0, 0, 0, 0, 2}},
        {{"gray 4, key from its low 4 bits", G, 4, 2, {0x3F}, GA, 8, {51, 0, 255, 255}},
         {0, 0, 0, 0, 0x13}},
        {{"gray 1", G, 1, 2, {0x40}, GA, 8, {0, 255, 255, 0}}, {0, 0, 0, 0, 1}},
        {{"gray 8, only the low byte of the key counts", G, 8, 2, {5, 6}, GA, 8, {5, 0, 6, 255}},
         {0, 0, 0, 0, 0x0105}},
        {{"gray 16, both bytes compared", G, 16, 3, {0x12, 0x34, 0x12, 0x35, 0x34, 0x12}, GA, 16,
          {0x12, 0x34, 0, 0, 0x12, 0x35, 0xFF, 0xFF, 0x34, 0x12, 0xFF, 0xFF}},
         {0, 0, 0, 0, 0x1234}},
        {{"rgb 8", RGB, 8, 2, {1, 2, 3, 1, 2, 4}, RGBA, 8, {1, 2, 3, 0, 1, 2, 4, 255}},
         {0, 1, 2, 3, 0}},
        {{"rgb 8, key above 255 by its low bytes", RGB, 8, 1, {1, 2, 3}, RGBA, 8, {1, 2, 3, 0}},
         {0, 0x101, 0x202, 0x303, 0}},
        {{"rgb 16", RGB, 16, 2, {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 7}, RGBA, 16,
          {1, 2, 3, 4, 5, 6, 0, 0, 1, 2, 3, 4, 5, 7, 0xFF, 0xFF}},
         {0, 0x0102, 0x0304, 0x0506, 0}},
    };
    // clang-format on
    for (const Case &c : cases)
        run_cases({c.row},
                  [&](png_row_desc *d, uint8_t *row) { png_do_expand(d, row, &c.transparent); });
}

TEST(Expand, RowsWithoutWorkUntouched) {
    // The key equals the first pixel of the gray-alpha and rgba rows below, so those rows would
    // change if the step applied it to pixels that already have alpha.
    const png_color16_value t{0, 1, 2, 3, 4};
    expect_unchanged(
        {
            {"gray 8", G, 8, 2, {4, 5}, 0, 0, {}},
            {"gray 16", G, 16, 1, {0, 4}, 0, 0, {}},
            {"rgb 8", RGB, 8, 1, {1, 2, 3}, 0, 0, {}},
        },
        [](png_row_desc *d, uint8_t *row) { png_do_expand(d, row, nullptr); });
    expect_unchanged(
        {
            {"gray alpha", GA, 8, 1, {4, 5}, 0, 0, {}},
            {"rgba", RGBA, 8, 1, {1, 2, 3, 4}, 0, 0, {}},
            {"palette", P, 8, 1, {4}, 0, 0, {}},
        },
        [&](png_row_desc *d, uint8_t *row) { png_do_expand(d, row, &t); });
}

// ---- depth steps ----

TEST(Unpack, PixelsToBytesKeepingValues) {
    // Unlike the expand step, values are not scaled: 0x1B becomes 0, 1, 2, 3 here and 0, 85, 170,
    // 255 there. That is what lets palette indices pass through, with the colour type kept.
    run_cases(
        {
            {"depth 1", G, 1, 10, {0xA5, 0xC0}, G, 8, {1, 0, 1, 0, 0, 1, 0, 1, 1, 1}},
            {"depth 2", G, 2, 5, {0x1B, 0x80}, G, 8, {0, 1, 2, 3, 2}},
            {"depth 4 palette", P, 4, 3, {0x12, 0x30}, P, 8, {1, 2, 3}},
        },
        png_do_unpack);
    expect_unchanged({{"depth 8", G, 8, 2, {1, 2}, 0, 0, {}}}, png_do_unpack);
}

// The low byte is dropped without rounding: 0x12FF becomes 0x12, not 0x13.
TEST(Chop, KeepsHighBytes) {
    run_cases(
        {
            {"gray 16", G, 16, 2, {0x12, 0xFF, 0xAB, 0x01}, G, 8, {0x12, 0xAB}},
            {"rgba 16", RGBA, 16, 1, {1, 2, 3, 4, 5, 6, 7, 8}, RGBA, 8, {1, 3, 5, 7}},
        },
        png_do_chop);
    expect_unchanged({{"depth 8", RGB, 8, 1, {1, 2, 3}, 0, 0, {}}}, png_do_chop);
}

// Each sample moves right by its depth minus its significant bits: 8 - 5 = 3 turns 0xFF into 0x1F
// and 0x80 into 0x10. In packed rows no bit may leak into the next pixel: at depth 4 with 3 bits,
// 0x9C is 9 and 12, giving 4 and 6, or 0x46. At depth 2 the samples 3, 2, 1, 0 of 0xE4 become 1,
// 1, 0, 0, or 0x50. Each channel has its own shift.
TEST(Unshift, SamplesShiftedBySignificantBits) {
    struct Case {
        RowCase row;
        png_color8_bits bits;  // red, green, blue, gray, alpha
    };
    // clang-format off
    std::vector<Case> cases = {
        {{"gray 8, 5 bits", G, 8, 2, {0xFF, 0x80}, G, 8, {0x1F, 0x10}}, {0, 0, 0, 5, 0}},
        {{"gray 2, shift fixed at one", G, 2, 4, {0xE4}, G, 2, {0x50}}, {0, 0, 0, 1, 0}},
        {{"gray 2, any amount", G, 2, 4, {0xE4}, G, 2, {0x50}}, {0, 0, 0, 0, 0}},
        {{"gray 4, 2 bits", G, 4, 2, {0xFF}, G, 4, {0x33}}, {0, 0, 0, 2, 0}},
        {{"gray 4, 3 bits", G, 4, 2, {0x9C}, G, 4, {0x46}}, {0, 0, 0, 3, 0}},
        {{"rgb 8, 5 6 5", RGB, 8, 1, {0xFF, 0xFF, 0xFF}, RGB, 8, {0x1F, 0x3F, 0x1F}},
         {5, 6, 5, 0, 0}},
        {{"rgba 8, full alpha", RGBA, 8, 2, {0xFF, 0xFF, 0xFF, 0xFF, 0xF0, 0xF0, 0xF0, 0xF0}, RGBA,
          8, {0x0F, 0x0F, 0x0F, 0xFF, 0x0F, 0x0F, 0x0F, 0xF0}},
         {4, 4, 4, 0, 8}},
        {{"gray alpha 16", GA, 16, 1, {0xFF, 0xF0, 0xFF, 0xFF}, GA, 16, {0x0F, 0xFF, 0xFF, 0xFF}},
         {0, 0, 0, 12, 16}},
        {{"rgb 16", RGB, 16, 1, {0xFF, 0xC0, 0x80, 0x00, 0x00, 0x40}, RGB, 16,
          {0x03, 0xFF, 0x02, 0x00, 0x00, 0x01}},
         {10, 10, 10, 0, 0}},
        {{"alpha shifted, colour kept", RGBA, 8, 1, {0xFF, 0xFF, 0xFF, 0xFF}, RGBA, 8,
          {0xFF, 0xFF, 0xFF, 0x01}},
         {8, 8, 8, 0, 1}},
    };
    // clang-format on
    for (const Case &c : cases)
        run_cases({c.row}, [&](png_row_desc *d, uint8_t *row) { png_do_unshift(d, row, &c.bits); });
}

// A shift of zero or less leaves the row alone; 12 bits at depth 8 would give 8 - 12 = -4. One-bit
// gray and palette rows are left alone whatever the bit counts say, since an index is not an
// intensity.
TEST(Unshift, NothingToUndo) {
    struct Case {
        RowCase row;
        png_color8_bits bits;
    };
    // clang-format off
    std::vector<Case> cases = {
        {{"all bits significant", G, 8, 1, {0xFF}, 0, 0, {}}, {0, 0, 0, 8, 0}},
        {{"more bits than the depth", G, 8, 1, {0xFF}, 0, 0, {}}, {0, 0, 0, 12, 0}},
        {{"gray 2 with both bits", G, 2, 4, {0xE4}, 0, 0, {}}, {0, 0, 0, 2, 0}},
        {{"depth 1", G, 1, 8, {0xA5}, 0, 0, {}}, {0, 0, 0, 0, 0}},
        {{"palette", P, 8, 1, {0xFF}, 0, 0, {}}, {1, 1, 1, 1, 1}},
    };
    // clang-format on
    for (const Case &c : cases)
        expect_unchanged({c.row},
                         [&](png_row_desc *d, uint8_t *row) { png_do_unshift(d, row, &c.bits); });
}

// ---- channel steps ----

TEST(GrayToRgb, GrayCopiedThreeTimes) {
    // At depth 16 the two bytes of a sample are copied as a pair, so 0x1234 becomes 12 34 three
    // times and never 12 12 34 34. An alpha sample is kept once, behind the three copies.
    run_cases(
        {
            {"gray 8", G, 8, 2, {1, 2}, RGB, 8, {1, 1, 1, 2, 2, 2}},
            {"gray 16", G, 16, 1, {0x12, 0x34}, RGB, 16, {0x12, 0x34, 0x12, 0x34, 0x12, 0x34}},
            {"gray alpha 8", GA, 8, 2, {5, 200, 6, 7}, RGBA, 8, {5, 5, 5, 200, 6, 6, 6, 7}},
            {"gray alpha 16",
             GA,
             16,
             1,
             {1, 2, 0xA0, 0xB0},
             RGBA,
             16,
             {1, 2, 1, 2, 1, 2, 0xA0, 0xB0}},
        },
        png_do_gray_to_rgb);
    // Gray below 8 bits is not widened by this step; it has to be expanded to bytes first.
    expect_unchanged(
        {
            {"gray 4", G, 4, 2, {0x12}, 0, 0, {}},
            {"rgb", RGB, 8, 1, {1, 2, 3}, 0, 0, {}},
            {"palette", P, 8, 1, {1}, 0, 0, {}},
        },
        png_do_gray_to_rgb);
}

// The colour type stays as it was and only the channel count grows, so these cases give an
// explicit output count. The strip flag on one of them must have no influence here.
TEST(ReadFiller, AddsAChannelBeforeOrAfter) {
    struct Case {
        RowCase row;
        uint32_t flags;
    };
    const uint32_t after = FLAG_FILLER_AFTER;
    // clang-format off
    std::vector<Case> cases = {
        {{"gray 8 after", G, 8, 2, {1, 2}, G, 8, {1, 0x34, 2, 0x34}, 0, 2}, after},
        {{"gray 8 before", G, 8, 2, {1, 2}, G, 8, {0x34, 1, 0x34, 2}, 0, 2}, 0},
        {{"gray 16 after, filler low byte first", G, 16, 1, {0xAA, 0xBB}, G, 16, {0xAA, 0xBB, 0x34, 0x12}, 0, 2},
         after},
        {{"gray 16 before", G, 16, 1, {0xAA, 0xBB}, G, 16, {0x34, 0x12, 0xAA, 0xBB}, 0, 2}, 0},
        {{"rgb 8 after", RGB, 8, 2, {1, 2, 3, 4, 5, 6}, RGB, 8, {1, 2, 3, 0x34, 4, 5, 6, 0x34}, 0, 4},
         after},
        {{"rgb 8 before", RGB, 8, 1, {1, 2, 3}, RGB, 8, {0x34, 1, 2, 3}, 0, 4}, 0},
        {{"rgb 16 after", RGB, 16, 1, {1, 2, 3, 4, 5, 6}, RGB, 16, {1, 2, 3, 4, 5, 6, 0x34, 0x12}, 0, 4},
         after | FLAG_STRIP_ALPHA},
        {{"rgb 16 before", RGB, 16, 1, {1, 2, 3, 4, 5, 6}, RGB, 16, {0x34, 0x12, 1, 2, 3, 4, 5, 6}, 0, 4},
         0},
    };
    // clang-format on
    for (const Case &c : cases)
        run_cases({c.row}, [&](png_row_desc *d, uint8_t *row) {
            // Depth 8 uses only the low byte of the filler, 0x34. Depth 16 writes the low byte
            // first, 0x34 then 0x12. The 0xFF above bit 15 must never reach the row.
            png_do_read_filler(d, row, 0xFF1234, c.flags);
        });
    // The filler's example pixel, written out.
    run_cases({{"0xABCD after",
                RGB,
                16,
                1,
                {1, 1, 2, 2, 3, 3},
                RGB,
                16,
                {1, 1, 2, 2, 3, 3, 0xCD, 0xAB},
                0,
                4}},
              [](png_row_desc *d, uint8_t *row) {
                  png_do_read_filler(d, row, 0xABCD, FLAG_FILLER_AFTER);
              });
    expect_unchanged(
        {
            {"gray 4", G, 4, 2, {0x12}, 0, 0, {}},
            {"gray alpha", GA, 8, 1, {1, 2}, 0, 0, {}},
            {"rgba", RGBA, 8, 1, {1, 2, 3, 4}, 0, 0, {}},
            {"palette", P, 8, 1, {1}, 0, 0, {}},
        },
        [](png_row_desc *d, uint8_t *row) { png_do_read_filler(d, row, 0xFF, FLAG_FILLER_AFTER); });
}

// Alpha becomes its maximum minus itself: 0x0F gives 0xF0. At depth 16 both bytes are
// complemented, so 0x0001 gives 0xFFFE. Colour samples keep their values, and rows without an
// alpha channel are left alone.
TEST(ReadInvertAlpha, AlphaComplemented) {
    run_cases(
        {
            {"rgba 8",
             RGBA,
             8,
             2,
             {1, 2, 3, 0x0F, 4, 5, 6, 255},
             RGBA,
             8,
             {1, 2, 3, 0xF0, 4, 5, 6, 0}},
            {"gray alpha 8", GA, 8, 2, {5, 0, 6, 1}, GA, 8, {5, 255, 6, 254}},
            {"rgba 16",
             RGBA,
             16,
             1,
             {1, 2, 3, 4, 5, 6, 0x00, 0x01},
             RGBA,
             16,
             {1, 2, 3, 4, 5, 6, 0xFF, 0xFE}},
            {"gray alpha 16", GA, 16, 1, {1, 2, 0x12, 0x34}, GA, 16, {1, 2, 0xED, 0xCB}},
        },
        png_do_read_invert_alpha);
    expect_unchanged({{"rgb", RGB, 8, 1, {1, 2, 3}, 0, 0, {}}, {"gray", G, 8, 1, {1}, 0, 0, {}}},
                     png_do_read_invert_alpha);
}

// The description is the same before and after, so nothing in it tells a later step that alpha now
// comes first. Steps that find alpha by position must therefore run before this one.
TEST(ReadSwapAlpha, AlphaMovesFirst) {
    run_cases(
        {
            {"rgba 8", RGBA, 8, 2, {1, 2, 3, 4, 5, 6, 7, 8}, RGBA, 8, {4, 1, 2, 3, 8, 5, 6, 7}},
            {"gray alpha 8", GA, 8, 2, {5, 6, 7, 8}, GA, 8, {6, 5, 8, 7}},
            {"rgba 16", RGBA, 16, 1, {1, 2, 3, 4, 5, 6, 7, 8}, RGBA, 16, {7, 8, 1, 2, 3, 4, 5, 6}},
            {"gray alpha 16", GA, 16, 1, {1, 2, 3, 4}, GA, 16, {3, 4, 1, 2}},
        },
        png_do_read_swap_alpha);
    expect_unchanged({{"rgb", RGB, 8, 1, {1, 2, 3}, 0, 0, {}}}, png_do_read_swap_alpha);
}

// Green is added to red and blue modulo the sample range: 200 + 100 wraps to 44 at depth 8. At
// depth 16 the sum runs over the whole sample with the carry between its bytes, so 0x00FF + 0x0100
// is 0x01FF and 0xFFFF + 2 is 1. Green and alpha stay as they are.
TEST(ReadIntrapixel, RedAndBlueGetGreenBack) {
    run_cases(
        {
            {"rgb 8", RGB, 8, 1, {200, 100, 50}, RGB, 8, {44, 100, 150}},
            {"rgba 8", RGBA, 8, 1, {1, 2, 3, 4}, RGBA, 8, {3, 2, 5, 4}},
            {"rgb 16",
             RGB,
             16,
             1,
             {0xFF, 0xFF, 0x00, 0x02, 0x00, 0x01},
             RGB,
             16,
             {0x00, 0x01, 0x00, 0x02, 0x00, 0x03}},
            {"rgba 16",
             RGBA,
             16,
             1,
             {0x01, 0x00, 0x01, 0x00, 0x00, 0xFF, 9, 9},
             RGBA,
             16,
             {0x02, 0x00, 0x01, 0x00, 0x01, 0xFF, 9, 9}},
        },
        png_do_read_intrapixel);
    expect_unchanged({{"gray", G, 8, 1, {1}, 0, 0, {}}, {"gray alpha", GA, 8, 1, {1, 2}, 0, 0, {}}},
                     png_do_read_intrapixel);
}

// ---- shared steps ----

TEST(StripFiller, DropsFirstOrLastChannel) {
    struct Case {
        RowCase row;
        uint32_t flags;
    };
    // Colour types with alpha lose their last channel only when the strip flag is set, and the
    // type then changes to the one without alpha. With the filler flag alone such rows stay whole,
    // as the table after the loop checks.
    const uint32_t after = FLAG_FILLER_AFTER, strip = FLAG_STRIP_ALPHA;
    // clang-format off
    std::vector<Case> cases = {
        {{"rgb+filler 8 after", RGB, 8, 2, {1, 2, 3, 9, 4, 5, 6, 9}, RGB, 8, {1, 2, 3, 4, 5, 6}, 4, 3},
         after},
        {{"rgb+filler 8 before", RGB, 8, 1, {9, 1, 2, 3}, RGB, 8, {1, 2, 3}, 4, 3}, 0},
        {{"rgb+filler 16 after", RGB, 16, 1, {1, 2, 3, 4, 5, 6, 9, 9}, RGB, 16, {1, 2, 3, 4, 5, 6}, 4, 3},
         after},
        {{"rgb+filler 16 before", RGB, 16, 1, {9, 9, 1, 2, 3, 4, 5, 6}, RGB, 16, {1, 2, 3, 4, 5, 6}, 4, 3},
         0},
        {{"gray+filler 8 after", G, 8, 2, {1, 9, 2, 9}, G, 8, {1, 2}, 2, 1}, after},
        {{"gray+filler 8 before", G, 8, 2, {9, 1, 9, 2}, G, 8, {1, 2}, 2, 1}, 0},
        {{"gray+filler 16 after", G, 16, 1, {1, 2, 9, 9}, G, 16, {1, 2}, 2, 1}, after},
        {{"gray+filler 16 before", G, 16, 1, {9, 9, 1, 2}, G, 16, {1, 2}, 2, 1}, 0},
        {{"rgba 8 alpha stripped", RGBA, 8, 2, {1, 2, 3, 4, 5, 6, 7, 8}, RGB, 8, {1, 2, 3, 5, 6, 7}},
         strip | after},
        {{"rgba 16 alpha stripped", RGBA, 16, 1, {1, 2, 3, 4, 5, 6, 7, 8}, RGB, 16, {1, 2, 3, 4, 5, 6}},
         strip | after},
        {{"gray alpha 8 alpha stripped", GA, 8, 2, {1, 2, 3, 4}, G, 8, {1, 3}}, strip | after},
        {{"gray alpha 16 alpha stripped", GA, 16, 1, {1, 2, 3, 4}, G, 16, {1, 2}}, strip | after},
        // The alpha bit goes whether or not a channel was removed.
        {{"rgba of three channels", RGBA, 8, 1, {1, 2, 3}, RGB, 8, {1, 2, 3}, 3, 3}, strip | after},
    };
    // clang-format on
    for (const Case &c : cases)
        run_cases({c.row},
                  [&](png_row_desc *d, uint8_t *row) { png_do_strip_filler(d, row, c.flags); });
    expect_unchanged(
        {
            {"rgba without strip-alpha", RGBA, 8, 1, {1, 2, 3, 4}, 0, 0, {}},
            {"gray alpha without strip-alpha", GA, 8, 1, {1, 2}, 0, 0, {}},
            {"rgb of three channels", RGB, 8, 1, {1, 2, 3}, 0, 0, {}},
        },
        [](png_row_desc *d, uint8_t *row) { png_do_strip_filler(d, row, FLAG_FILLER_AFTER); });
}

// Packed gray is complemented byte by byte, padding included: width 10 uses two bits of the second
// byte, yet 0xC0 becomes 0x3F with all six spare bits set. In gray-alpha rows the alpha sample is
// skipped. Palette rows are left alone because inverting an index would pick another colour.
TEST(Invert, GraySamplesComplemented) {
    run_cases(
        {
            {"gray 1, whole bytes", G, 1, 10, {0xA5, 0xC0}, G, 1, {0x5A, 0x3F}},
            {"gray 8", G, 8, 3, {0, 255, 7}, G, 8, {255, 0, 248}},
            {"gray 16", G, 16, 1, {0x12, 0x34}, G, 16, {0xED, 0xCB}},
            {"gray alpha 8", GA, 8, 2, {1, 2, 3, 4}, GA, 8, {254, 2, 252, 4}},
            {"gray alpha 16", GA, 16, 1, {0, 1, 2, 3}, GA, 16, {0xFF, 0xFE, 2, 3}},
        },
        png_do_invert);
    expect_unchanged({{"rgb", RGB, 8, 1, {1, 2, 3}, 0, 0, {}}, {"palette", P, 8, 1, {1}, 0, 0, {}}},
                     png_do_invert);
}

// At depth 16 whole samples trade places and keep their byte order, so 1 2 3 4 5 6 becomes 5 6 3 4
// 1 2. Alpha stays last.
TEST(Bgr, RedAndBlueExchanged) {
    run_cases(
        {
            {"rgb 8", RGB, 8, 2, {1, 2, 3, 4, 5, 6}, RGB, 8, {3, 2, 1, 6, 5, 4}},
            {"rgba 8", RGBA, 8, 1, {1, 2, 3, 4}, RGBA, 8, {3, 2, 1, 4}},
            {"rgb 16", RGB, 16, 1, {1, 2, 3, 4, 5, 6}, RGB, 16, {5, 6, 3, 4, 1, 2}},
            {"rgba 16", RGBA, 16, 1, {1, 2, 3, 4, 5, 6, 7, 8}, RGBA, 16, {5, 6, 3, 4, 1, 2, 7, 8}},
        },
        png_do_bgr);
    expect_unchanged(
        {{"gray alpha", GA, 8, 1, {1, 2}, 0, 0, {}}, {"palette", P, 8, 1, {1}, 0, 0, {}}},
        png_do_bgr);
}

// Pixels change places within a byte but keep their own bits: at depth 2, 0x1B is 0, 1, 2, 3 and
// becomes 3, 2, 1, 0, or 0xE4. At depth 8 a byte holds one pixel and there is nothing to reorder.
TEST(Packswap, PixelOrderInEachByteReversed) {
    run_cases(
        {
            {"depth 1", G, 1, 16, {0x80, 0xA0}, G, 1, {0x01, 0x05}},
            {"depth 2", G, 2, 4, {0x1B}, G, 2, {0xE4}},
            {"depth 4", P, 4, 4, {0x12, 0xF0}, P, 4, {0x21, 0x0F}},
        },
        png_do_packswap);
    expect_unchanged({{"depth 8", G, 8, 1, {0x12}, 0, 0, {}}}, png_do_packswap);
}

// Applies per sample and not per pixel, so alpha and each colour keep their place in the pixel.
// Samples of 8 bits have no second byte and pass unchanged.
TEST(Swap, BytesOfEachSampleExchanged) {
    run_cases(
        {
            {"gray 16", G, 16, 2, {0x12, 0x34, 0x56, 0x78}, G, 16, {0x34, 0x12, 0x78, 0x56}},
            {"rgba 16", RGBA, 16, 1, {1, 2, 3, 4, 5, 6, 7, 8}, RGBA, 16, {2, 1, 4, 3, 6, 5, 8, 7}},
        },
        png_do_swap);
    expect_unchanged({{"depth 8", RGB, 8, 1, {1, 2, 3}, 0, 0, {}}}, png_do_swap);
}

// The description, the row and the lookup arguments are null in turn. Returning without a crash is
// half of the check; the other half is that the shared byte and description are still as they were
// after all the calls.
TEST(RowSteps, NullRowOrDescriptionIgnored) {
    png_row_desc d = describe(G, 8, 1);
    uint8_t b = 1;
    png_do_expand(nullptr, &b, nullptr);
    png_do_expand(&d, nullptr, nullptr);
    png_do_expand_palette(&d, &b, nullptr, nullptr, 0);
    png_do_unshift(&d, &b, nullptr);
    png_do_invert(nullptr, &b);
    png_do_swap(&d, nullptr);
    EXPECT_EQ(b, 1);
    EXPECT_EQ(d.rowbytes, 1u);
}

// ---- the pipeline ----

// One row of an image through png_do_read_transformations, with room for
// the widest result.
struct PipelineRow {
    // The context is handed a pointer to this, and the error and warning callbacks record into it.
    // Members are destroyed after the destructor's body, so it is still alive while the context is
    // torn down.
    ztest::Messages messages;
    png_context *ctx;
    // The context borrows the storage of this and the two vectors below, so none of them may be
    // resized once its pointer has been handed over.
    Bytes buf;
    std::vector<png_rgb_triple> palette = std::vector<png_rgb_triple>(256);
    std::vector<uint8_t> alpha = std::vector<uint8_t>(256);

    // Fills in the fields the row code reads straight from the arguments, with no PNG stream
    // involved. Tests then add their requests to ctx and call run() once.
    PipelineRow(uint8_t ct, uint8_t depth, uint32_t width, const Bytes &pixels) {
        ctx =
            png_create_read_struct("1.4.2", &messages, ztest::record_error, ztest::record_warning);
        ctx->color_type = ct;
        ctx->bit_depth = depth;
        ctx->width = width;
        ctx->row_info = describe(ct, depth, width);
        // One leading byte precedes the pixels, followed by 8 bytes per pixel, enough for four
        // 16-bit channels. The 0xEE fill makes bytes that no step has written recognisable in a
        // result.
        buf.assign(1 + (size_t)width * 8, 0xEE);
        std::copy(pixels.begin(), pixels.end(), buf.begin() + 1);
        ctx->row_buf = buf.data();
        if (ct == P) {
            ctx->palette = palette.data();
            ctx->num_palette = 4;
        }
    }
    ~PipelineRow() {
        // The row, palette, alpha and table memory belongs to this object or to the test, not to
        // the context. Clearing the pointers first keeps the destroy call from releasing memory
        // the context does not own.
        ctx->row_buf = nullptr;
        ctx->palette = nullptr;
        ctx->palette_alpha = nullptr;
        ctx->gamma_table = nullptr;
        ctx->quantize_cube = nullptr;
        png_destroy_read_struct(&ctx, nullptr, nullptr);
    }
    // The count says how many entries of the alpha vector apply; palette indices at or above it
    // are opaque.
    void with_palette_alpha(uint16_t count) {
        ctx->trans_count = count;
        ctx->palette_alpha = alpha.data();
    }
    Bytes run() {
        png_do_read_transformations(ctx);
        // The length is read after the transformations have run, because they update rowbytes as
        // the row grows or shrinks. The leading byte is left out.
        return Bytes(buf.begin() + 1, buf.begin() + 1 + ctx->row_info.rowbytes);
    }
    // A channel count of 0 again means the colour type's own. The width comes from the row
    // description itself, so this checks that the fields agree with that width, not the width as
    // such.
    void expect_row(uint8_t ct, uint8_t depth, uint8_t channels) const {
        const png_row_desc want = describe(ct, depth, ctx->row_info.width, channels);
        EXPECT_EQ(ctx->row_info.color_type, want.color_type);
        EXPECT_EQ(ctx->row_info.bit_depth, want.bit_depth);
        EXPECT_EQ(ctx->row_info.channels, want.channels);
        EXPECT_EQ(ctx->row_info.pixel_depth, want.pixel_depth);
        EXPECT_EQ(ctx->row_info.rowbytes, want.rowbytes);
    }
};

// Blends f over b with alpha a, dividing by 255 with rounding and without a division. For f = 200,
// a = 128, b = 10 the sum is 25600 + 1270 + 128 = 26998; adding 26998 >> 8 = 105 gives 27103, and
// >> 8 gives 105. The exact quotient is about 105.4.
uint8_t composite8(unsigned f, unsigned a, unsigned b) {
    unsigned t = a * f + (255 - a) * b + 128;
    return (uint8_t)((t + (t >> 8)) >> 8);
}

// The order shows in the bytes: exchanging red and blue first gives 3 2 1 4, and moving alpha then
// gives 4 3 2 1. The other way round, 4 1 2 3 would turn into 2 1 4 3.
TEST(Pipeline, BgrComesBeforeAlphaFirst) {
    PipelineRow r(RGBA, 8, 2, {1, 2, 3, 4, 5, 6, 7, 8});
    png_set_bgr(r.ctx);
    png_set_swap_alpha(r.ctx);
    EXPECT_EQ(r.run(), (Bytes{4, 3, 2, 1, 8, 7, 6, 5}));
    r.expect_row(RGBA, 8, 4);
}

// The added channel is a filler: the colour type remains RGB with four channels. The invert and
// swap steps look for a type with alpha, so 0x10 neither becomes 0xEF nor moves to the front.
TEST(Pipeline, AddedAlphaIsNotInverted) {
    PipelineRow r(RGB, 8, 2, {1, 2, 3, 4, 5, 6});
    png_set_add_alpha(r.ctx, 0x10, 1);
    png_set_invert_alpha(r.ctx);
    png_set_swap_alpha(r.ctx);
    EXPECT_EQ(r.run(), (Bytes{1, 2, 3, 0x10, 4, 5, 6, 0x10}));
    r.expect_row(RGB, 8, 4);
}

TEST(Pipeline, Strip16KeepsHighByte) {
    PipelineRow r(G, 16, 2, {0x12, 0xFF, 0x00, 0x80});
    png_set_strip_16(r.ctx);
    EXPECT_EQ(r.run(), (Bytes{0x12, 0x00}));
    r.expect_row(G, 8, 1);
}

// With 5 significant bits the shift is 3, so 0x20 becomes 0x04.
TEST(Pipeline, ShiftBySignificantBits) {
    png_color8_bits bits{0, 0, 0, 5, 0};
    PipelineRow r8(G, 8, 2, {0xFF, 0x20});
    png_set_shift(r8.ctx, &bits);
    EXPECT_EQ(r8.run(), (Bytes{0x1F, 0x04}));
    // Two-bit gray has one shift only, whatever the amount.
    png_color8_bits none{0, 0, 0, 0, 0};
    PipelineRow r2(G, 2, 4, {0xE4});
    png_set_shift(r2.ctx, &none);
    EXPECT_EQ(r2.run(), (Bytes{0x50}));
}

// Both requests turn the palette row into colours, but only the second also asks for transparency.
// 0x10 at depth 2 holds indices 0 and 1; with one alpha entry, index 0 gets 77 and index 1 gets
// 255, never the 88 stored behind the count.
TEST(Pipeline, PaletteTransparencyOnlyWithTrnsExpansion) {
    struct Case {
        const char *name;
        void (*request)(png_context *);
        Bytes out;
        uint8_t ct;
    };
    // clang-format off
    const Case cases[] = {
        {"expand gray only", png_set_expand_gray_1_2_4_to_8, {10, 20, 30, 40, 50, 60}, RGB},
        {"palette to rgb", png_set_palette_to_rgb, {10, 20, 30, 77, 40, 50, 60, 255}, RGBA},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PipelineRow r(P, 2, 2, {0x10});  // indices 0, 1
        r.palette[0] = {10, 20, 30};
        r.palette[1] = {40, 50, 60};
        r.alpha[0] = 77;
        r.alpha[1] = 88;  // past the tRNS count
        r.with_palette_alpha(1);
        c.request(r.ctx);
        EXPECT_EQ(r.run(), c.out);
        r.expect_row(c.ct, 8, 0);
    }
}

// png_set_tRNS with a colour only gives a palette image a count but no
// alpha bytes; the row still has the alpha channel the info record reports.
TEST(Pipeline, PaletteCountWithoutAlphaBytesIsOpaque) {
    PipelineRow r(P, 8, 2, {1, 0});
    r.palette[0] = {10, 20, 30};
    r.palette[1] = {40, 50, 60};
    // Only the count is set; with_palette_alpha() is deliberately not called, so the pixels must
    // not take values from the fixture's alpha vector.
    r.ctx->trans_count = 1;
    png_set_expand(r.ctx);
    EXPECT_EQ(r.run(), (Bytes{40, 50, 60, 255, 10, 20, 30, 255}));
    r.expect_row(RGBA, 8, 4);
}

TEST(Pipeline, StepsRunInTheirOrder) {
    // expand (key to alpha), gray to rgb, alpha first, then byte swap.
    PipelineRow r(G, 16, 2, {0x12, 0x34, 0x01, 0x02});
    r.ctx->trans_count = 1;
    r.ctx->transparent_color.gray = 0x1234;
    // The requests are made in a different order from the one in which they take effect. The first
    // pixel equals the key and gets alpha 0; 12 34 is tripled, 00 00 moves in front, and the byte
    // swap comes last, turning each 12 34 into 34 12. Had the swap come first, the key 0x1234
    // would no longer match.
    png_set_swap(r.ctx);
    png_set_swap_alpha(r.ctx);
    png_set_gray_to_rgb(r.ctx);
    png_set_tRNS_to_alpha(r.ctx);
    EXPECT_EQ(r.run(), (Bytes{0, 0, 0x34, 0x12, 0x34, 0x12, 0x34, 0x12,  //
                              0xFF, 0xFF, 0x02, 0x01, 0x02, 0x01, 0x02, 0x01}));
    r.expect_row(RGBA, 16, 4);
}

// A gray background can be blended while there is one colour sample: 200 at alpha 128 over 0 gives
// 100, copied to all three channels. A coloured one needs a result per channel, here 105, 110 and
// 115. The second pixel has alpha 255 and keeps its 255 in both cases.
TEST(Pipeline, GrayBackgroundCompositedBeforeWidening) {
    struct Case {
        const char *name;
        png_color16_value bg;
        Bytes out;
    };
    // clang-format off
    const Case cases[] = {
        {"gray background", {0, 0, 0, 0, 0}, {100, 100, 100, 255, 255, 255}},
        {"coloured background", {0, 10, 20, 30, 0},
         {composite8(200, 128, 10), composite8(200, 128, 20), composite8(200, 128, 30), 255, 255,
          255}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PipelineRow r(GA, 8, 2, {200, 128, 255, 255});
        png_set_background(r.ctx, &c.bg, 1, 0, 1.0);
        png_set_gray_to_rgb(r.ctx);
        // The setup has to follow the requests, since it works from what they have stored, and
        // precede the row.
        png_init_read_transformations(r.ctx);
        EXPECT_EQ(r.run(), c.out);
        r.expect_row(RGB, 8, 3);
    }
}

TEST(Pipeline, GammaStepOnlyWhereNothingElseCorrects) {
    uint8_t inverse[256];
    // Applying this table twice gives back the input, so a correction that ran a second time would
    // show up as an unchanged row.
    for (int i = 0; i < 256; ++i) inverse[i] = (uint8_t)(255 - i);
    PipelineRow rgb(RGB, 8, 1, {0, 1, 2});
    rgb.ctx->transformations |= XFORM_GAMMA;
    rgb.ctx->gamma_table = inverse;
    EXPECT_EQ(rgb.run(), (Bytes{255, 254, 253}));
    // Palette rows: the setup corrected the palette instead.
    PipelineRow pal(P, 8, 2, {0, 1});
    pal.ctx->transformations |= XFORM_GAMMA;
    pal.ctx->gamma_table = inverse;
    EXPECT_EQ(pal.run(), (Bytes{0, 1}));
    // Compositing corrects the pixels itself; the gamma step must not run again.
    PipelineRow key(RGB, 8, 2, {0, 1, 2, 7, 7, 7});
    key.ctx->trans_count = 1;
    // The second pixel equals this key and is replaced by the background as given: 9 stays 9,
    // where a later table lookup would make it 246. The first pixel does not match and is
    // corrected exactly once.
    key.ctx->transparent_color = {0, 7, 7, 7, 0};
    key.ctx->background = {0, 9, 9, 9, 0};
    key.ctx->transformations |= XFORM_GAMMA | XFORM_BACKGROUND;
    key.ctx->gamma_table = inverse;
    EXPECT_EQ(key.run(), (Bytes{255, 254, 253, 9, 9, 9}));
}

// The test registers the address just behind the leading byte as the user pointer, so the first
// check proves that the callback receives the pixels and not the start of the buffer.
void user_widens(png_context *ctx, png_row_desc *row_info, uint8_t *row) {
    EXPECT_EQ(png_get_user_transform_ptr(ctx), row);
    row_info->bit_depth = 16;
    row_info->channels = 2;
    row_info->pixel_depth = 1;  // left wrong on purpose: recomputed afterwards
    row_info->rowbytes = 1;
}

TEST(Pipeline, UserTransformDescription) {
    PipelineRow r(G, 8, 3, {1, 2, 3});
    png_set_read_user_transform_fn(r.ctx, user_widens);
    png_set_user_transform_info(r.ctx, r.ctx->row_buf + 1, 0, 0);
    r.run();
    // 16 bits times 2 channels is a pixel depth of 32, or 12 bytes for width 3, replacing both
    // values the callback set to 1.
    r.expect_row(G, 16, 2);

    PipelineRow declared(G, 8, 3, {1, 2, 3});
    png_set_read_user_transform_fn(declared.ctx, nullptr);
    // Without a callback the declared depth and channels still replace those in the description,
    // but no pixel is touched. Three channels make the row 9 bytes long, so the result is the 3
    // input bytes followed by 6 fill bytes.
    png_set_user_transform_info(declared.ctx, nullptr, 8, 3);
    EXPECT_EQ(declared.run(), (Bytes{1, 2, 3, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE}));
    declared.expect_row(G, 8, 3);
}

TEST(Pipeline, RgbToGrayErrorActions) {
    struct Case {
        const char *name;
        int action;
        Bytes in;
        bool warned, raised;
        uint8_t status;
    };
    // clang-format off
    const Case cases[] = {
        {"both bits: status only", 1, {255, 0, 0}, false, false, 1},
        {"warning", 2, {255, 0, 0}, true, false, 1},
        {"error", 3, {255, 0, 0}, false, true, 1},
        {"gray pixels report nothing", 3, {9, 9, 9}, false, false, 0},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        PipelineRow r(RGB, 8, 1, c.in);
        png_set_rgb_to_gray_fixed(r.ctx, c.action, -1, -1);
        Bytes out;
        ztest::StderrCapture quiet;
        // When the error is raised, run() does not return and out stays empty, which is why the
        // row is checked only in the other case.
        const bool raised = ztest::raises(r.ctx, [&] { out = r.run(); });
        quiet.take();
        EXPECT_EQ(raised, c.raised);
        // The status reports that a pixel with unequal channels was seen, whichever action was
        // chosen, and it is set even when the error is raised.
        EXPECT_EQ(r.ctx->rgb_to_gray_status, c.status);
        const std::vector<std::string> message = {"png_do_rgb_to_gray found nongray pixel"};
        EXPECT_EQ(r.messages.warnings, c.warned ? message : std::vector<std::string>{});
        EXPECT_EQ(r.messages.errors, c.raised ? message : std::vector<std::string>{});
        if (!raised) {
            // Pure red becomes 54, about 0.21 of 255, with both weights passed as -1. Equal
            // channels give back their common value, so 9 stays 9.
            EXPECT_EQ(out, (Bytes{c.in[0] == 255 ? uint8_t(54) : uint8_t(9)}));
            r.expect_row(G, 8, 1);
        }
    }
}

TEST(Pipeline, MissingRowBufferIsAnError) {
    PipelineRow r(G, 8, 1, {0});
    // Only the context's pointer is cleared; the storage still belongs to the fixture. The row and
    // pass numbers set next must appear in the message.
    r.ctx->row_buf = nullptr;
    r.ctx->row_number = 7;
    r.ctx->pass = 3;
    r.ctx->transformations |= XFORM_BGR;
    ztest::StderrCapture quiet;
    EXPECT_TRUE(ztest::raises(r.ctx, [&] { png_do_read_transformations(r.ctx); }));
    // The message arrives by two routes, standard error with a prefix and the recording callback
    // without one, and both are checked.
    EXPECT_EQ(quiet.take(), "Zozedaz error: NULL row buffer for row 7, pass 3\n");
    EXPECT_EQ(r.messages.errors, std::vector<std::string>{"NULL row buffer for row 7, pass 3"});
}

TEST(Pipeline, QuantizeToAnEmptyRowIsAnError) {
    static uint8_t cube[32768];
    // With width 0 the row has no bytes before or after the step, which triggers the check on the
    // resulting rowbytes.
    PipelineRow r(RGB, 8, 0, {});
    r.ctx->transformations |= XFORM_QUANTIZE;
    // The table is static storage, so the fixture's destructor has to detach it before the context
    // is destroyed.
    r.ctx->quantize_cube = cube;
    ztest::StderrCapture quiet;
    EXPECT_TRUE(ztest::raises(r.ctx, [&] { png_do_read_transformations(r.ctx); }));
    quiet.take();
    EXPECT_EQ(r.messages.errors, std::vector<std::string>{"png_do_quantize returned rowbytes=0"});
}

}  // namespace
