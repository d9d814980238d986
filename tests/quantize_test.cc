// SPDX-License-Identifier: Zlib
// Palette quantization: reduction with and without a histogram, the index
// map, the RGB cube, and the row step.
#include "support/harness.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

using ztest::Messages;

namespace {

using Palette = std::vector<png_rgb_triple>;

struct Context {
    Messages m;
    png_context *ctx =
        png_create_read_struct("1.4.2", &m, ztest::record_error, ztest::record_warning);
    ~Context() { png_destroy_read_struct(&ctx, nullptr, nullptr); }
    std::vector<uint8_t> map(size_t n) const {
        return std::vector<uint8_t>(ctx->quantize_map, ctx->quantize_map + n);
    }
};

bool same(const png_rgb_triple &a, const png_rgb_triple &b) {
    return a.red == b.red && a.green == b.green && a.blue == b.blue;
}
::testing::AssertionResult palette_starts_with(const png_rgb_triple *got, const Palette &want) {
    for (size_t i = 0; i < want.size(); ++i)
        if (!same(got[i], want[i]))
            return ::testing::AssertionFailure()
                   << "entry " << i << " is " << int(got[i].red) << "," << int(got[i].green) << ","
                   << int(got[i].blue);
    return ::testing::AssertionSuccess();
}

// ---- merging (no histogram) ----

TEST(QuantizeMerge, ClosestPairsMergeFirst) {
    struct Case {
        const char *what;
        Palette palette;
        int maximum;
        Palette kept;
        std::vector<uint8_t> map;
        // clang-format off
    } cases[] = {
        {"two close pairs in the first cycle",
         {{0, 0, 0}, {10, 0, 0}, {200, 200, 200}, {205, 200, 200}},
         2,
         {{200, 200, 200}, {10, 0, 0}},
         {1, 1, 0, 0}},
        {"entry 0 without a partner: nothing until every pair counts",
         {{0, 0, 0}, {255, 255, 255}, {250, 255, 255}, {245, 255, 255}},
         3,
         {{0, 0, 0}, {255, 255, 255}, {250, 255, 255}},
         {0, 1, 2, 2}},
    };
    // clang-format on
    for (Case &c : cases) {
        Context t;
        png_set_quantize(t.ctx, c.palette.data(), (int)c.palette.size(), c.maximum, nullptr, 0);
        EXPECT_EQ(t.ctx->transformations, XFORM_QUANTIZE);
        EXPECT_EQ(t.ctx->num_palette, c.maximum) << c.what;
        EXPECT_TRUE(palette_starts_with(c.palette.data(), c.kept)) << c.what;
        EXPECT_EQ(t.map(c.map.size()), c.map) << c.what;
        EXPECT_EQ(t.ctx->quantize_cube, nullptr);
        EXPECT_EQ(t.ctx->palette, c.palette.data());  // referenced, not copied
        EXPECT_EQ(t.ctx->quantize_index_to_slot, nullptr);
        EXPECT_EQ(t.ctx->quantize_slot_to_index, nullptr);
    }
}

TEST(QuantizeMerge, StalledMergingStillEndsWithinThePalette) {
    // Pairs are recorded by slot but checked by input index, so some
    // palettes stop merging for good; the surplus then maps to the nearest
    // kept entry instead of looping for ever.
    struct Case {
        Palette palette;
        int maximum;
        // clang-format off
    } cases[] = {
        {{{0, 100, 0}, {0, 10, 10}, {200, 100, 10}}, 1},
        {{{200, 10, 200}, {100, 10, 250}, {200, 200, 0}}, 1},
        {{{0, 20, 0}, {0, 20, 20}, {250, 10, 100}, {200, 20, 10}}, 1},
        {{{0, 250, 0}, {0, 10, 10}, {10, 200, 10}, {20, 20, 200}, {200, 20, 20}, {20, 20, 0},
          {20, 10, 200}},
         2},
        {{{200, 200, 0}, {20, 0, 100}, {0, 100, 10}, {10, 20, 0}, {200, 200, 100}, {0, 200, 200}},
         2},
    };
    // clang-format on
    for (Case &c : cases) {
        for (int full : {0, 1}) {
            Context t;
            Palette palette = c.palette;
            png_set_quantize(t.ctx, palette.data(), (int)palette.size(), c.maximum, nullptr, full);
            EXPECT_EQ(t.ctx->num_palette, c.maximum);
            if (full) continue;
            for (size_t i = 0; i < palette.size(); ++i)
                EXPECT_LT(t.ctx->quantize_map[i], c.maximum) << "entry " << i;
        }
    }
    // The first case worked through: after one merge the palette holds
    // (200,100,10), (0,10,10) with every index on entry 0 or 1; then it stalls.
    Context t;
    Palette palette = cases[0].palette;
    png_set_quantize(t.ctx, palette.data(), 3, 1, nullptr, 0);
    EXPECT_TRUE(palette_starts_with(palette.data(), {{200, 100, 10}}));
    EXPECT_EQ(t.map(3), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(QuantizeMerge, MaximumBelowOneKeepsOneColour) {
    Context t;
    Palette palette = {{1, 2, 3}, {100, 100, 100}, {250, 0, 0}};
    png_set_quantize(t.ctx, palette.data(), 3, 0, nullptr, 0);
    EXPECT_EQ(t.ctx->num_palette, 1);
    EXPECT_EQ(t.map(3), (std::vector<uint8_t>{0, 0, 0}));
}

TEST(Quantize, NoReductionNeeded) {
    Context t;
    Palette palette = {{1, 2, 3}, {4, 5, 6}};
    Palette own(256);
    t.ctx->palette = own.data();
    png_set_quantize(t.ctx, palette.data(), 2, 2, nullptr, 0);
    EXPECT_EQ(t.ctx->num_palette, 2);
    EXPECT_EQ(t.ctx->palette, own.data());  // the context's palette stays
    EXPECT_TRUE(palette_starts_with(palette.data(), {{1, 2, 3}, {4, 5, 6}}));
    // Identity over every byte value, so indices past the palette stay put.
    std::vector<uint8_t> identity(256);
    for (int i = 0; i < 256; ++i) identity[i] = (uint8_t)i;
    EXPECT_EQ(t.map(256), identity);

    png_set_quantize(nullptr, palette.data(), 2, 2, nullptr, 0);  // ignored
}

TEST(Quantize, OversizedAndMissingPalettes) {
    Context t;
    Palette palette(300, png_rgb_triple{7, 7, 7});
    png_set_quantize(t.ctx, palette.data(), 300, 300, nullptr, 0);
    EXPECT_EQ(t.ctx->num_palette, 256);  // byte indices reach 256 entries

    Context none;
    png_set_quantize(none.ctx, nullptr, 5, 2, nullptr, 0);
    EXPECT_EQ(none.ctx->num_palette, 0);
    EXPECT_EQ(none.ctx->transformations, XFORM_QUANTIZE);
}

// ---- histogram ----

TEST(QuantizeHistogram, MostUsedKeptAndRestMapped) {
    // Counts 1, 5, 3, 10: indices 1 and 3 are the most used.  Slot 1 holds
    // index 3 (>= 2), so slot 1 takes the palette entry of slot 3 (the last
    // slot holding an index below 2), and the map follows the exchange;
    // entries left pointing past the kept two go to the nearest of them.
    const Palette original = {{0, 0, 0}, {100, 0, 0}, {0, 100, 0}, {0, 0, 100}};
    const uint16_t histogram[] = {1, 5, 3, 10};
    {
        Context t;
        Palette palette = original;
        png_set_quantize(t.ctx, palette.data(), 4, 2, histogram, 0);
        EXPECT_EQ(t.ctx->num_palette, 2);
        EXPECT_TRUE(palette_starts_with(palette.data(),
                                        {{0, 0, 0}, {0, 0, 100}, {0, 100, 0}, {100, 0, 0}}));
        EXPECT_EQ(t.map(4), (std::vector<uint8_t>{0, 0, 0, 1}));
        EXPECT_EQ(t.ctx->quantize_sort_work, nullptr);
    }
    {
        Context t;
        Palette palette = original;
        png_set_quantize(t.ctx, palette.data(), 4, 2, histogram, 1);
        EXPECT_TRUE(palette_starts_with(palette.data(), {{0, 0, 0}, {0, 0, 100}}));
        EXPECT_EQ(t.ctx->quantize_map, nullptr);
        ASSERT_NE(t.ctx->quantize_cube, nullptr);
        EXPECT_EQ(t.ctx->quantize_cube[0], 0);         // black cell
        EXPECT_EQ(t.ctx->quantize_cube[12 << 0], 1);   // blue 96..103
        EXPECT_EQ(t.ctx->quantize_cube[12 << 10], 0);  // red: nearer black
    }
}

TEST(QuantizeHistogram, AlreadyOrderedStopsEarly) {
    Context t;
    Palette palette = {{10, 10, 10}, {200, 200, 200}, {250, 0, 0}, {0, 40, 0}, {190, 190, 250}};
    const uint16_t histogram[] = {50, 40, 3, 2, 1};
    png_set_quantize(t.ctx, palette.data(), 5, 2, histogram, 0);
    EXPECT_TRUE(palette_starts_with(palette.data(), {{10, 10, 10}, {200, 200, 200}}));
    // 250,0,0 is 260 from the dark entry and 450 from the light one.
    EXPECT_EQ(t.map(5), (std::vector<uint8_t>{0, 1, 0, 0, 1}));
}

// ---- the cube ----

// Independent nearest entry of a cell by the cube's distance, first wins.
uint8_t nearest_cell(const Palette &p, int ir, int ig, int ib) {
    int best = 0, best_d = 1 << 30;
    for (size_t i = 0; i < p.size(); ++i) {
        int dr = std::abs(ir - (p[i].red >> 3)), dg = std::abs(ig - (p[i].green >> 3)),
            db = std::abs(ib - (p[i].blue >> 3));
        int d = std::max({dr, dg, db}) + dr + dg + db;
        if (d < best_d) best_d = d, best = (int)i;
    }
    return (uint8_t)best;
}

TEST(QuantizeCube, EveryCellHoldsItsNearestEntry) {
    Palette palette = {{0, 0, 0},     {255, 255, 255}, {255, 0, 0},   {0, 255, 0},  {0, 0, 255},
                       {128, 128, 0}, {16, 0, 0},      {40, 200, 90}, {40, 200, 90}};
    Context t;
    png_set_quantize(t.ctx, palette.data(), (int)palette.size(), 16, nullptr, 1);
    ASSERT_NE(t.ctx->quantize_cube, nullptr);
    EXPECT_EQ(t.ctx->quantize_map, nullptr);
    for (int ir = 0; ir < 32; ++ir)
        for (int ig = 0; ig < 32; ++ig)
            for (int ib = 0; ib < 32; ++ib)
                ASSERT_EQ(t.ctx->quantize_cube[ir << 10 | ig << 5 | ib],
                          nearest_cell(palette, ir, ig, ib))
                    << ir << "," << ig << "," << ib;
    // Cell (1,0,0) is 2 from both (0,0,0) and (16,0,0): the lower index.
    EXPECT_EQ(t.ctx->quantize_cube[1 << 10], 0);
    // Duplicate entries: the first one owns every cell.
    EXPECT_EQ(t.ctx->quantize_cube[5 << 10 | 25 << 5 | 11], 7);
}

TEST(QuantizeCube, TieGoesToTheLowerIndexWhateverItsColour) {
    Palette palette = {{16, 0, 0}, {0, 0, 0}};
    Context t;
    png_set_quantize(t.ctx, palette.data(), 2, 2, nullptr, 1);
    EXPECT_EQ(t.ctx->quantize_cube[1 << 10], 0);
    EXPECT_EQ(t.ctx->quantize_cube[0], 1);
}

// ---- png_do_quantize ----

TEST(DoQuantize, Rows) {
    std::vector<uint8_t> cube(32768);
    for (uint32_t i = 0; i < cube.size(); ++i) cube[i] = (uint8_t)(i * 7 + (i >> 8));
    std::vector<uint8_t> map(256);
    for (int i = 0; i < 256; ++i) map[i] = (uint8_t)(255 - i);
    auto cell = [&](int r, int g, int b) {
        return cube[(r >> 3) << 10 | (g >> 3) << 5 | (b >> 3)];
    };

    struct Case {
        const char *what;
        uint8_t color_type, bit_depth, channels;
        uint32_t width;
        bool with_cube, with_map;
        std::vector<uint8_t> in, expected;
        uint8_t out_type, out_channels;
        // clang-format off
    } cases[] = {
        {"rgb 8", 2, 8, 3, 2, true, false, {255, 0, 8, 7, 200, 100},
         {cell(255, 0, 8), cell(7, 200, 100)}, 3, 1},
        {"rgba 8: alpha dropped", 6, 8, 4, 2, true, false, {1, 2, 3, 4, 250, 251, 252, 0},
         {cell(1, 2, 3), cell(250, 251, 252)}, 3, 1},
        {"palette 8 through the map", 3, 8, 1, 3, false, true, {0, 1, 200}, {255, 254, 55}, 3, 1},
        {"rgb 8 without a cube", 2, 8, 3, 1, false, true, {1, 2, 3}, {1, 2, 3}, 2, 3},
        {"palette 8 without a map", 3, 8, 1, 2, true, false, {1, 2}, {1, 2}, 3, 1},
        {"rgb 16", 2, 16, 3, 1, true, true, {1, 2, 3, 4, 5, 6}, {1, 2, 3, 4, 5, 6}, 2, 3},
        {"gray 8", 0, 8, 1, 2, true, true, {9, 10}, {9, 10}, 0, 1},
        {"palette 4", 3, 4, 1, 2, true, true, {0x12}, {0x12}, 3, 1},
    };
    // clang-format on
    for (const Case &c : cases) {
        std::vector<uint8_t> row = c.in;
        png_row_desc ri{c.width,     (uint32_t)row.size(), c.color_type,
                        c.bit_depth, c.channels,           (uint8_t)(c.channels * c.bit_depth)};
        png_do_quantize(&ri, row.data(), c.with_cube ? cube.data() : nullptr,
                        c.with_map ? map.data() : nullptr);
        row.resize(c.expected.size());
        EXPECT_EQ(row, c.expected) << c.what;
        EXPECT_EQ(ri.color_type, c.out_type) << c.what;
        EXPECT_EQ(ri.channels, c.out_channels) << c.what;
        EXPECT_EQ(ri.rowbytes, PNG_ROWBYTES(ri.pixel_depth, c.width)) << c.what;
        if (c.out_type == 3 && c.color_type != 3) {
            EXPECT_EQ(ri.pixel_depth, 8) << c.what;
            EXPECT_EQ(ri.rowbytes, c.width) << c.what;
        }
    }
}

TEST(DoQuantize, IndicesPastTheQuantizedPaletteStayInTheMap) {
    Context t;
    Palette palette = {{0, 0, 0}, {10, 0, 0}, {200, 200, 200}, {205, 200, 200}};
    png_set_quantize(t.ctx, palette.data(), 4, 2, nullptr, 0);
    std::vector<uint8_t> row = {0, 3, 4, 255};  // a file may hold any index
    png_row_desc ri{4, 4, COLOR_TYPE_PALETTE, 8, 1, 8};
    png_do_quantize(&ri, row.data(), t.ctx->quantize_cube, t.ctx->quantize_map);
    EXPECT_EQ(row, (std::vector<uint8_t>{1, 0, 4, 255}));
}

// ---- memory ----

// Allocations succeed until `left` runs out; then `failures` of them fail
// and the rest succeed again.
struct Budget {
    int left;
    int failures = 1 << 30;
};
void *counted_malloc(png_context *ctx, uint32_t size) {
    auto *b = static_cast<Budget *>(png_get_mem_ptr(ctx));
    if (b->left-- <= 0 && b->failures-- > 0) return nullptr;
    return png_malloc_default(ctx, size);
}

TEST(QuantizeMemory, FailureAtAnyAllocationLeaksNothing) {
    // Every allocation of the request fails in turn; the error leaves the
    // scratch fields empty and destruction frees the rest (the sanitizer
    // build checks for leaks).
    const uint16_t histogram[] = {9, 1, 8, 2, 7, 3};
    struct Mode {
        const uint16_t *histogram;
        int full;
    } modes[] = {{nullptr, 0}, {nullptr, 1}, {histogram, 0}, {histogram, 1}};
    for (const Mode &mode : modes) {
        bool completed = false;
        for (int budget = 0; !completed && budget < 200; ++budget) {
            Budget b{1 << 20};
            Messages m;
            png_context *ctx =
                png_create_read_struct_2("1.4.2", &m, ztest::record_error, ztest::record_warning,
                                         &b, counted_malloc, nullptr);
            ASSERT_NE(ctx, nullptr);
            Palette palette = {{0, 0, 0},       {10, 0, 0},  {200, 200, 200},
                               {205, 200, 200}, {90, 90, 0}, {0, 90, 90}};
            b.left = budget;
            ztest::StderrCapture quiet;
            bool failed = ztest::raises(ctx, [&] {
                png_set_quantize(ctx, palette.data(), 6, 3, mode.histogram, mode.full);
            });
            quiet.take();
            completed = !failed;
            if (failed) {
                ASSERT_FALSE(m.errors.empty());
                EXPECT_EQ(m.errors.back(), "Out of Memory");
                EXPECT_EQ(ctx->quantize_sort_work, nullptr);
                EXPECT_EQ(ctx->quantize_index_to_slot, nullptr);
                EXPECT_EQ(ctx->quantize_slot_to_index, nullptr);
            } else {
                EXPECT_EQ(ctx->num_palette, 3);
            }
            png_destroy_read_struct(&ctx, nullptr, nullptr);
        }
        EXPECT_TRUE(completed);
    }
}

TEST(QuantizeMemory, PairNodesThatCannotBeHadOnlyDelayTheMerge) {
    // Pair nodes come from the allocator that returns null: a cycle that
    // cannot record its pairs merges nothing and the next one tries again.
    Budget b{1 << 20};
    Messages m;
    png_context *ctx = png_create_read_struct_2("1.4.2", &m, ztest::record_error,
                                                ztest::record_warning, &b, counted_malloc, nullptr);
    Palette palette = {{0, 0, 0}, {10, 0, 0}, {200, 200, 200}, {205, 200, 200}};
    // map, two index arrays, buckets; then the first pair node fails.
    b.left = 4;
    b.failures = 1;
    bool failed =
        ztest::raises(ctx, [&] { png_set_quantize(ctx, palette.data(), 4, 2, nullptr, 0); });
    EXPECT_FALSE(failed);
    EXPECT_TRUE(m.errors.empty());
    EXPECT_EQ(ctx->num_palette, 2);
    EXPECT_TRUE(palette_starts_with(palette.data(), {{200, 200, 200}, {10, 0, 0}}));
    EXPECT_EQ(std::vector<uint8_t>(ctx->quantize_map, ctx->quantize_map + 4),
              (std::vector<uint8_t>{1, 1, 0, 0}));
    png_destroy_read_struct(&ctx, nullptr, nullptr);
}

TEST(QuantizeMemory, RepeatedRequestReplacesMapAndCube) {
    Context t;
    Palette palette = {{0, 0, 0}, {255, 255, 255}};
    png_set_quantize(t.ctx, palette.data(), 2, 2, nullptr, 1);
    png_set_quantize(t.ctx, palette.data(), 2, 2, nullptr, 1);
    EXPECT_NE(t.ctx->quantize_cube, nullptr);
    png_set_quantize(t.ctx, palette.data(), 2, 2, nullptr, 0);
    EXPECT_EQ(t.ctx->quantize_cube, nullptr);
    EXPECT_NE(t.ctx->quantize_map, nullptr);
}

}  // namespace
