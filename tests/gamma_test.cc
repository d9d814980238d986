// SPDX-License-Identifier: Zlib
// Gamma: the request, the 8- and 16-bit tables, and the row step.
#include "support/harness.hpp"
#include "transform/gamma.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

using ztest::Messages;

namespace {

// Checks gamma handling from the request through the lookup tables to the corrected row, against
// levels computed here with pow. Most tests make a Context, set its gamma, significant bits and
// transformations, call png_build_gamma_table and then read the tables straight from the context.
// The row tests pass such tables to png_do_gamma along with a hand-filled descriptor. Tables
// belong to their context, so they can be used only until it is destroyed or rebuilt. The shift
// the build leaves in gamma_shift is needed to index its 16-bit tables.
struct Context {
    // Declared ahead of ctx because its address goes into the context's creation; it also outlives
    // the context, which the destructor body destroys before members go.
    Messages m;
    png_context *ctx =
        png_create_read_struct("1.4.2", &m, ztest::record_error, ztest::record_warning);
    Context(uint8_t color_type, uint8_t bit_depth) {
        ctx->color_type = color_type;
        ctx->bit_depth = bit_depth;
    }
    ~Context() { png_destroy_read_struct(&ctx, nullptr, nullptr); }
};

// Independent reference: truncation of pow(v / max, e) * max + 0.5.
int level(double v, double max, double e) { return (int)(std::pow(v / max, e) * max + 0.5); }
// Example with e = 1 / 2.2: level8(64, e) is (64 / 255)^e * 255 = 136.03, and adding 0.5 before
// truncation gives 136.
int level8(int v, double e) { return level(v, 255.0, e); }
// The result may exceed 65535 when v does, so callers that pass such inputs have to cap it.
int level16(int v, double e) { return level(v, 65535.0, e); }

// The main exponent from two float gammas, their product in single precision.
double main_exponent(float screen, float file) {
    // Storing the product in a float forces the rounding to single precision before the division;
    // a double product would give a slightly different exponent and could move a level across a
    // rounding boundary.
    float product = screen * file;
    return 1.0 / (double)product;
}

// Rows are picked by the low byte without its lowest shift bits, columns by the high byte. For v =
// 0x1234 and shift 4 this reads t[3][0x12].
unsigned lookup16(uint16_t **t, int shift, unsigned v) { return t[(v & 0xFF) >> shift][v >> 8]; }

// ---- png_set_gamma ----

TEST(SetGamma, CorrectionBitByColourTypeAndProduct) {
    struct Case {
        uint8_t color_type;
        double screen, file;
        bool corrects;
        // clang-format off
    } cases[] = {
        {COLOR_TYPE_RGB, 2.2, 1 / 2.2, false},
        {COLOR_TYPE_GRAY, 1.0, 1.04, false},       // product within 0.05 of 1
        {COLOR_TYPE_GRAY, 1.0, 1.06, true},
        {COLOR_TYPE_RGB, 2.2, 1.0, true},
        {COLOR_TYPE_RGB_ALPHA, 2.2, 1 / 2.2, true},  // alpha always corrects
        {COLOR_TYPE_GRAY_ALPHA, 2.2, 1 / 2.2, true},
        {COLOR_TYPE_PALETTE, 2.2, 1 / 2.2, true},
    };
    // clang-format on
    for (const Case &c : cases) {
        // A new context per case, so that a correction bit set by an earlier case cannot carry
        // over.
        Context t(c.color_type, 8);
        png_set_gamma(t.ctx, c.screen, c.file);
        EXPECT_EQ((t.ctx->transformations & XFORM_GAMMA) != 0, c.corrects)
            << "type " << int(c.color_type) << " screen " << c.screen << " file " << c.file;
        // The context keeps floats, so the double from the case is narrowed before comparing.
        EXPECT_EQ(t.ctx->gamma, (float)c.file);
        EXPECT_EQ(t.ctx->screen_gamma, (float)c.screen);
        // The request may touch no transformation bit other than the gamma one.
        EXPECT_EQ(t.ctx->transformations & ~XFORM_GAMMA, 0u);
    }
}

TEST(SetGamma, FixedGammaIsRounded) {
    Context t(COLOR_TYPE_RGB, 8);
    png_set_gamma(t.ctx, 2.2, 1 / 2.2);
    // 1 / 2.2 is 0.4545454..., which scaled by 100000 is 45454.5...; truncation would give 45454,
    // rounding gives 45455.
    EXPECT_EQ(t.ctx->gamma_fixed, 45455);
    png_set_gamma(t.ctx, 2.2, 0.000004);
    // Scaled, this is 0.4, which rounds down to 0.
    EXPECT_EQ(t.ctx->gamma_fixed, 0);
    png_set_gamma(t.ctx, 2.2, 1e30);  // far past int32: kept at its limit
    EXPECT_EQ(t.ctx->gamma_fixed, INT32_MAX);
    png_set_gamma(nullptr, 2.2, 1.0);  // ignored
}

// ---- 8-bit tables ----

TEST(GammaTable8, MainTableMatchesPowWithSinglePrecisionProduct) {
    struct Case {
        float screen, file;
    } cases[] = {{2.2f, 1.0f}, {2.2f, 0.45455f}, {1.8f, 0.7f}, {2.2f, 2.0f}};
    for (const Case &c : cases) {
        Context t(COLOR_TYPE_RGB, 8);
        // Setting the fields directly leaves XFORM_GAMMA clear: building the table does not depend
        // on that bit.
        t.ctx->screen_gamma = c.screen;
        t.ctx->gamma = c.file;
        zedara::png_build_gamma_table(t.ctx, 8);
        ASSERT_NE(t.ctx->gamma_table, nullptr);
        double e = main_exponent(c.screen, c.file);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(t.ctx->gamma_table[i], level8(i, e)) << i << " screen " << c.screen;
        // The linear tables belong to compositing and rgb-to-gray only.
        EXPECT_EQ(t.ctx->gamma_to_linear, nullptr);
        EXPECT_EQ(t.ctx->gamma_from_linear, nullptr);
    }
}

// The outputs are written out as numbers, so a mistake shared by the builder and level8 would
// still show. For 128 with screen 2.2 and file 1.0: (128 / 255)^(1 / 2.2) * 255 = 186.4, which
// gives 186.
TEST(GammaTable8, KnownPoints) {
    struct Case {
        float screen, file;
        uint8_t out[5];  // for 0, 1, 64, 128, 255
        // clang-format off
    } cases[] = {
        {2.2f, 1.0f, {0, 21, 136, 186, 255}},
        {2.2f, 0.45455f, {0, 1, 64, 128, 255}},  // exponent 0.99999: identity
    };
    // clang-format on
    const int in[5] = {0, 1, 64, 128, 255};
    for (const Case &c : cases) {
        Context t(COLOR_TYPE_GRAY, 8);
        t.ctx->screen_gamma = c.screen;
        t.ctx->gamma = c.file;
        zedara::png_build_gamma_table(t.ctx, 8);
        for (int k = 0; k < 5; ++k) EXPECT_EQ(t.ctx->gamma_table[in[k]], c.out[k]) << in[k];
    }
}

TEST(GammaTable8, LinearTablesAndUnknownScreenGamma) {
    // Any one of these requests is enough on its own to have the linear tables built.
    for (uint32_t request : {XFORM_BACKGROUND, XFORM_RGB_TO_GRAY_ERR, XFORM_RGB_TO_GRAY_WARN}) {
        Context t(COLOR_TYPE_RGB, 8);
        t.ctx->transformations = request;
        t.ctx->gamma = 0.5f;
        t.ctx->screen_gamma = 0.0f;  // never set
        zedara::png_build_gamma_table(t.ctx, 8);
        ASSERT_NE(t.ctx->gamma_to_linear, nullptr);
        ASSERT_NE(t.ctx->gamma_from_linear, nullptr);
        for (int i = 0; i < 256; ++i) {
            ASSERT_EQ(t.ctx->gamma_table[i], i);  // exponent 1.0
            // To linear uses 1 / file gamma, here 2: input 128 gives 128 * 128 / 255 = 64.25, so
            // 64. The table checked next uses 0.5 and takes 64 back to 128.
            ASSERT_EQ(t.ctx->gamma_to_linear[i], level8(i, 1.0 / 0.5f));
            ASSERT_EQ(t.ctx->gamma_from_linear[i], level8(i, 0.5f));  // the file gamma itself
        }
    }
    Context t(COLOR_TYPE_RGB, 8);
    t.ctx->transformations = XFORM_BACKGROUND;
    t.ctx->gamma = 0.5f;
    t.ctx->screen_gamma = 2.2f;
    zedara::png_build_gamma_table(t.ctx, 8);
    // Once the screen gamma is known, the way back from linear uses 1 / screen gamma in place of
    // the file gamma.
    for (int i = 0; i < 256; ++i) ASSERT_EQ(t.ctx->gamma_from_linear[i], level8(i, 1.0 / 2.2f));
}

TEST(GammaTable8, NonPositiveGammasStayWithinBytes) {
    // A caller can ask for any gamma; pow then leaves 0..1 and the levels
    // saturate instead of wrapping.
    Context t(COLOR_TYPE_RGB, 8);
    png_set_gamma(t.ctx, 2.2, -1.0);
    // Added with |= after png_set_gamma so that whatever bit that call set is kept; the background
    // request brings in the linear tables.
    t.ctx->transformations |= XFORM_BACKGROUND;
    zedara::png_build_gamma_table(t.ctx, 8);
    EXPECT_EQ(t.ctx->gamma_table[0], 255);        // pow(0, negative) is infinite
    EXPECT_EQ(t.ctx->gamma_table[255], 255);      // pow(1, anything) is 1
    EXPECT_EQ(t.ctx->gamma_to_linear[128], 255);  // 2 * 255 would not fit
    // This table depends on the screen gamma alone, so the negative file gamma leaves it ordinary:
    // the entry is 186.
    EXPECT_EQ(t.ctx->gamma_from_linear[128], level8(128, 1.0 / 2.2f));
}

// ---- 16-bit tables ----

TEST(GammaTable16, ShiftFromSignificantBitsAndRequests) {
    // The shift is 16 minus the significant bits, held within 0..8, and 0 when no bits are given.
    // Colour types use the largest of red, green and blue: 10, 13, 11 gives 16 - 13 = 3.
    // XFORM_16_TO_8 raises the shift to at least 5, so 13 bits give 5 while 10 bits still give 6.
    struct Case {
        uint8_t color_type, red, green, blue, gray;
        uint32_t transformations;
        int shift;
        // clang-format off
    } cases[] = {
        {COLOR_TYPE_GRAY, 0, 0, 0, 0, 0, 0},             // no sBIT
        {COLOR_TYPE_GRAY, 0, 0, 0, 12, 0, 4},
        {COLOR_TYPE_GRAY, 0, 0, 0, 8, 0, 8},
        {COLOR_TYPE_GRAY, 0, 0, 0, 3, 0, 8},             // limited to 8
        {COLOR_TYPE_GRAY, 0, 0, 0, 20, 0, 0},            // limited to 0
        {COLOR_TYPE_RGB, 10, 13, 11, 2, 0, 3},           // largest colour value
        {COLOR_TYPE_RGB_ALPHA, 9, 9, 9, 16, 0, 7},       // gray ignored for colour
        {COLOR_TYPE_GRAY, 0, 0, 0, 16, XFORM_16_TO_8, 5},  // 0 becomes 5
        {COLOR_TYPE_GRAY, 0, 0, 0, 13, XFORM_16_TO_8, 5},
        {COLOR_TYPE_GRAY, 0, 0, 0, 10, XFORM_16_TO_8, 6},
        {COLOR_TYPE_GRAY, 0, 0, 0, 4, XFORM_16_TO_8, 8},
    };
    // clang-format on
    for (const Case &c : cases) {
        Context t(c.color_type, 16);
        t.ctx->significant_bits = {c.red, c.green, c.blue, c.gray, 0};
        t.ctx->transformations = c.transformations;
        t.ctx->gamma = 1.0f;
        t.ctx->screen_gamma = 2.2f;
        zedara::png_build_gamma_table(t.ctx, 16);
        EXPECT_EQ(t.ctx->gamma_shift, c.shift) << "gray " << int(c.gray) << " red " << int(c.red);
        EXPECT_NE(t.ctx->gamma16_table, nullptr);
        // A 16-bit build leaves the 8-bit table absent.
        EXPECT_EQ(t.ctx->gamma_table, nullptr);
    }
}

TEST(GammaTable16, PowTableMatchesReference) {
    // These bit counts lead to shifts 0, 1, 2, 4 and 8.
    for (int gray_bits : {0, 15, 14, 12, 8}) {
        Context t(COLOR_TYPE_GRAY, 16);
        t.ctx->significant_bits.gray = (uint8_t)gray_bits;
        t.ctx->gamma = 1.0f;
        t.ctx->screen_gamma = 2.2f;
        zedara::png_build_gamma_table(t.ctx, 16);
        int shift = t.ctx->gamma_shift;
        double e = main_exponent(2.2f, 1.0f);
        // Indexed by shift: the step between the low bytes that neighbouring rows stand for, in
        // sixteenths. At shift 4 the step is 0x110 / 16 = 17, so rows 0..15 stand for 0, 17, ...
        // 255. At shift 8 there is a single row and the step does not matter.
        const int mult[9] = {0x10, 0x21, 0x42, 0x84, 0x110, 0x248, 0x550, 0xFF0, 0};
        for (int i = 0; i < (1 << (8 - shift)); ++i)
            for (int j = 0; j < 256; ++j) {
                int in = 256 * j + ((i * mult[shift]) >> 4);
                // The cap matters at shift 1, where the last row stands for low byte 127 * 0x21 >>
                // 4 = 261 and the last column then passes 65535.
                int expected = std::min(level16(in, e), 65535);
                ASSERT_EQ(t.ctx->gamma16_table[i][j], expected)
                    << "shift " << shift << " " << i << "," << j;
            }
        if (shift == 0) {
            // Fixed numbers as a check apart from level16; both inputs have low byte 0 and so read
            // row 0.
            EXPECT_EQ(lookup16(t.ctx->gamma16_table, 0, 0x8000), 47824u);
            EXPECT_EQ(lookup16(t.ctx->gamma16_table, 0, 0xFF00), 65419u);
        }
    }
}

TEST(GammaTable16, LargeRowsOfShiftOneSaturate) {
    // Row 127 of shift 1 stands for inputs up to 65541: with exponent 1 the
    // value does not fit 16 bits and is kept at 65535 rather than wrapping.
    Context t(COLOR_TYPE_GRAY, 16);
    t.ctx->significant_bits.gray = 15;
    t.ctx->gamma = 1.0f;
    t.ctx->screen_gamma = 1.0f;
    zedara::png_build_gamma_table(t.ctx, 16);
    ASSERT_EQ(t.ctx->gamma_shift, 1);
    EXPECT_EQ(t.ctx->gamma16_table[127][255], 65535);
    // One column earlier the input is 65024 + 261 = 65285, which still fits; exponent 1 must
    // return it unchanged, so only the overflowing entry is capped.
    EXPECT_EQ(t.ctx->gamma16_table[127][254], 254 * 256 + 261);
}

// Reference for the threshold tables: the 8-bit level k whose interval
// (k + 0.5) / 256 first reaches the reduced input.
std::vector<unsigned> threshold_reference(int shift, double e) {
    // Number of reduced inputs, that is rows times 256 columns: 8 * 256 = 2048 at shift 5.
    uint32_t total = (1u << (8 - shift)) * 256;
    // Starting from 65535 gives the inputs past the last threshold the top level.
    std::vector<unsigned> out(total, 65535);
    uint32_t last = 0;
    for (unsigned k = 0; k < 256; ++k) {
        // The inverse power turns an output boundary back into an input. With shift 5 and e = 1,
        // level 0 ends at 0.5 / 256 * 2048 = 4 and level 1 at 12, so inputs 0..4 get 0 and 5..12
        // get 257.
        uint32_t limit = (uint32_t)(std::pow((k + 0.5) / 256, 1.0 / e) * total);
        // last carries over between levels, so each entry is written at most once; the test
        // against total keeps a limit beyond the table from writing outside it. Multiplying by 257
        // puts k in both bytes.
        for (; last <= limit && last < total; ++last) out[last] = k * 257;
    }
    return out;
}

TEST(GammaTable16, ThresholdTableForStripAndBackground) {
    struct Case {
        uint32_t transformations;
        uint8_t gray_bits;
        int shift;
    } cases[] = {{XFORM_16_TO_8, 16, 5}, {XFORM_BACKGROUND, 0, 0}, {XFORM_BACKGROUND, 12, 4}};
    for (const Case &c : cases) {
        Context t(COLOR_TYPE_GRAY, 16);
        t.ctx->significant_bits.gray = c.gray_bits;
        t.ctx->transformations = c.transformations;
        t.ctx->gamma = 0.45455f;
        t.ctx->screen_gamma = 1.0f;
        zedara::png_build_gamma_table(t.ctx, 16);
        // The indexing below relies on this shift, so a mismatch has to end the test here.
        ASSERT_EQ(t.ctx->gamma_shift, c.shift);
        std::vector<unsigned> ref = threshold_reference(c.shift, main_exponent(1.0f, 0.45455f));
        for (uint32_t r = 0; r < ref.size(); ++r) {
            // The low 8 - shift bits of the reduced input choose the row and the rest the column.
            // At shift 5, r = 11 is row 3, column 1, which serves inputs 0x0160 to 0x017F.
            unsigned got = t.ctx->gamma16_table[r & (0xFFu >> c.shift)][r >> (8 - c.shift)];
            ASSERT_EQ(got, ref[r]) << "reduced input " << r;
            ASSERT_EQ(got >> 8, got & 0xFF);  // the level in both bytes
        }
        // Full-range inputs end at the top and bottom levels.
        EXPECT_EQ(lookup16(t.ctx->gamma16_table, c.shift, 0), 0u);
        EXPECT_EQ(lookup16(t.ctx->gamma16_table, c.shift, 0xFFFF), 65535u);
        bool linear = c.transformations & XFORM_BACKGROUND;
        EXPECT_EQ(t.ctx->gamma16_to_linear != nullptr, linear);
        if (linear) {
            // The linear tables always follow the power law.
            double to = 1.0 / 0.45455f;
            // Row 0, column 128 stands for input 0x8000 at any shift, so one expectation serves
            // both background cases. The return table has exponent 1 / 1.0 and must give the input
            // back.
            EXPECT_EQ(t.ctx->gamma16_to_linear[0][128], level16(128 * 256, to));
            EXPECT_EQ(t.ctx->gamma16_from_linear[0][128], level16(128 * 256, 1.0));
        }
    }
}

TEST(GammaTable16, NegativeGammaThresholdsStayInsideTheTable) {
    // An exponent below 0 would put every threshold past the table's end.
    Context t(COLOR_TYPE_GRAY, 16);
    png_set_strip_16(t.ctx);
    png_set_gamma(t.ctx, 2.2, -0.5);
    zedara::png_build_gamma_table(t.ctx, 16);
    // No significant bits are set, so shift 5 comes from the strip request alone; it means the 8
    // rows read below.
    ASSERT_EQ(t.ctx->gamma_shift, 5);
    // The threshold of level 0 already lies past the last entry, so the whole table holds level 0.
    for (int i = 0; i < 8; ++i)
        for (int j = 0; j < 256; ++j) ASSERT_EQ(t.ctx->gamma16_table[i][j], 0);
}

TEST(GammaTable16, RebuildReleasesTheEarlierTables) {
    // Built with one shift and rebuilt with another; destruction must free
    // the new layout and nothing may leak (checked by the sanitizer build).
    Context t(COLOR_TYPE_GRAY, 16);
    t.ctx->transformations = XFORM_BACKGROUND;
    t.ctx->gamma = 1.0f;
    t.ctx->screen_gamma = 2.2f;
    t.ctx->significant_bits.gray = 8;
    zedara::png_build_gamma_table(t.ctx, 16);
    EXPECT_EQ(t.ctx->gamma_shift, 8);
    t.ctx->significant_bits.gray = 16;
    // The earlier table has one row and the new one 256, so the old rows must be released by the
    // old shift, before the new one takes its place.
    zedara::png_build_gamma_table(t.ctx, 16);
    EXPECT_EQ(t.ctx->gamma_shift, 0);
    // Row 255 exists only at shift 0, hence the look at the shift first.
    EXPECT_NE(t.ctx->gamma16_table[255], nullptr);
    // Going to 8 bits must drop the 16-bit tables and clear their pointer, so that destruction
    // does not meet them again.
    zedara::png_build_gamma_table(t.ctx, 8);
    EXPECT_EQ(t.ctx->gamma16_table, nullptr);
    EXPECT_NE(t.ctx->gamma_table, nullptr);
}

TEST(GammaTable16, AllocationFailureLeavesReleasableTables) {
    struct Budget {
        int left;
    };
    auto counted = [](png_context *ctx, uint32_t size) -> void * {
        auto *b = static_cast<Budget *>(png_get_mem_ptr(ctx));
        // A budget of n lets n allocations through and fails all later ones; with 0 the first one
        // fails.
        if (b->left-- <= 0) return nullptr;
        return png_malloc_default(ctx, size);
    };
    bool completed = false;
    // Raising the budget by one each round makes a later allocation of the build the first to
    // fail, until a build completes. The bound of 1000 keeps a build that never succeeds from
    // looping forever.
    for (int budget = 0; !completed && budget < 1000; ++budget) {
        // Ample while the context is created, so creation itself cannot run out; the real budget
        // is set just before the build.
        Budget b{1 << 20};
        // Fresh in each round, so the last error recorded belongs to this round's build.
        Messages m;
        png_context *ctx = png_create_read_struct_2("1.4.2", &m, ztest::record_error,
                                                    ztest::record_warning, &b, counted, nullptr);
        ASSERT_NE(ctx, nullptr);
        ctx->color_type = COLOR_TYPE_GRAY;
        ctx->transformations = XFORM_BACKGROUND;
        ctx->gamma = 1.0f;
        ctx->screen_gamma = 2.2f;
        ctx->significant_bits.gray = 12;
        b.left = budget;
        ztest::StderrCapture quiet;
        bool failed = ztest::raises(ctx, [&] { zedara::png_build_gamma_table(ctx, 16); });
        completed = !failed;
        if (failed) {
            ASSERT_FALSE(m.errors.empty());
            EXPECT_EQ(m.errors.back(), "Out of Memory");
        }
        // Destroying the context after a failed build is the point of the test: rows that were
        // never allocated must not be mistaken for live ones.
        png_destroy_read_struct(&ctx, nullptr, nullptr);
    }
    // Without this, a build that failed in all 1000 rounds would pass.
    EXPECT_TRUE(completed);
}

// ---- png_do_gamma ----

struct RowCase {
    const char *what;
    uint8_t color_type, bit_depth, channels;
    uint32_t width;
    // Both have the same length, since correction replaces samples in place and never resizes the
    // row.
    std::vector<uint8_t> in, expected;
};

TEST(DoGamma, EveryColourTypeAndDepth) {
    Context t(COLOR_TYPE_RGB, 8);
    t.ctx->gamma = 1.0f;
    t.ctx->screen_gamma = 2.2f;
    zedara::png_build_gamma_table(t.ctx, 8);
    // A second context is needed because building for one depth leaves the other depth's table
    // null.
    Context t16(COLOR_TYPE_RGB, 16);
    t16.ctx->gamma = 1.0f;
    t16.ctx->screen_gamma = 2.2f;
    zedara::png_build_gamma_table(t16.ctx, 16);
    ASSERT_EQ(t16.ctx->gamma_shift, 0);

    const double e = main_exponent(2.2f, 1.0f);
    auto g8 = [&](int v) { return (uint8_t)level8(v, e); };
    // hi and lo split the corrected 16-bit sample into its two bytes, high byte first as PNG
    // stores them.
    auto hi = [&](int v) { return (uint8_t)(level16(v, e) >> 8); };
    auto lo = [&](int v) { return (uint8_t)level16(v, e); };
    // Small samples are widened to 8 bits by repeating their pattern, corrected, then cut back to
    // their top bits. For a 2-bit pixel 1: 85 becomes 155, and 155 >> 6 is 2.
    auto top2 = [&](int p) { return level8(p * 85, e) >> 6; };
    // The same for 4 bits: pixel 7 widens to 119, becomes 180 and is cut back to 11.
    auto top4 = [&](int p) { return level8(p * 17, e) >> 4; };

    // clang-format off
    const RowCase cases[] = {
        {"rgb 8", 2, 8, 3, 2, {0, 1, 64, 128, 200, 255},
         {g8(0), g8(1), g8(64), g8(128), g8(200), g8(255)}},
        {"rgba 8: alpha untouched", 6, 8, 4, 2, {10, 20, 30, 40, 50, 60, 70, 80},
         {g8(10), g8(20), g8(30), 40, g8(50), g8(60), g8(70), 80}},
        {"gray-alpha 8: alpha untouched", 4, 8, 2, 2, {100, 7, 3, 9}, {g8(100), 7, g8(3), 9}},
        {"gray 8", 0, 8, 1, 3, {5, 50, 250}, {g8(5), g8(50), g8(250)}},
        {"gray 2: five pixels, padding corrected too", 0, 2, 1, 5, {0x1B, 0x40},
         {(uint8_t)(top2(0) << 6 | top2(1) << 4 | top2(2) << 2 | top2(3)),
          (uint8_t)(top2(1) << 6 | top2(0) << 4 | top2(0) << 2 | top2(0))}},
        {"gray 4", 0, 4, 1, 3, {0x1E, 0x70},
         {(uint8_t)(top4(1) << 4 | top4(14)), (uint8_t)(top4(7) << 4 | top4(0))}},
        {"gray 1: never changed", 0, 1, 1, 8, {0x5A}, {0x5A}},
        {"palette 8: corrected through the palette instead", 3, 8, 1, 2, {1, 100}, {1, 100}},
        {"palette 4", 3, 4, 1, 2, {0x12}, {0x12}},
        {"gray-alpha 4 bits is no PNG row: untouched", 4, 4, 2, 1, {0x12}, {0x12}},
    };
    // clang-format on
    for (const RowCase &c : cases) {
        std::vector<uint8_t> row = c.in;
        png_row_desc ri{c.width,     (uint32_t)row.size(), c.color_type,
                        c.bit_depth, c.channels,           (uint8_t)(c.channels * c.bit_depth)};
        png_row_desc before = ri;
        // Only the 8-bit table is passed, so rows of 1, 2 and 4 bits have to manage with it too.
        png_do_gamma(&ri, row.data(), t.ctx->gamma_table, nullptr, 0);
        EXPECT_EQ(row, c.expected) << c.what;
        EXPECT_EQ(0, memcmp(&ri, &before, sizeof ri)) << c.what;  // layout kept
    }

    // clang-format off
    const RowCase cases16[] = {
        {"rgb 16", 2, 16, 3, 1, {0x80, 0x00, 0xFF, 0x00, 0x12, 0x34},
         {hi(0x8000), lo(0x8000), hi(0xFF00), lo(0xFF00), hi(0x1234), lo(0x1234)}},
        {"rgba 16", 6, 16, 4, 1, {0x00, 0x01, 0x40, 0x00, 0xFF, 0xFF, 0xAB, 0xCD},
         {hi(1), lo(1), hi(0x4000), lo(0x4000), 0xFF, 0xFF, 0xAB, 0xCD}},
        {"gray-alpha 16", 4, 16, 2, 1, {0x30, 0x31, 0x00, 0x10},
         {hi(0x3031), lo(0x3031), 0x00, 0x10}},
        {"gray 16", 0, 16, 1, 2, {0x00, 0x00, 0xC0, 0x01}, {hi(0), lo(0), hi(0xC001), lo(0xC001)}},
    };
    // clang-format on
    for (const RowCase &c : cases16) {
        std::vector<uint8_t> row = c.in;
        png_row_desc ri{c.width,     (uint32_t)row.size(), c.color_type,
                        c.bit_depth, c.channels,           (uint8_t)(c.channels * c.bit_depth)};
        // With no 8-bit table given, these rows can only be corrected through the 16-bit one;
        // shift 0 matches how it was built.
        png_do_gamma(&ri, row.data(), nullptr, t16.ctx->gamma16_table, 0);
        EXPECT_EQ(row, c.expected) << c.what;
    }
}

TEST(DoGamma, CoarseSixteenBitTableIgnoresLowBits) {
    Context t(COLOR_TYPE_GRAY, 16);
    t.ctx->significant_bits.gray = 8;
    t.ctx->gamma = 1.0f;
    t.ctx->screen_gamma = 2.2f;
    zedara::png_build_gamma_table(t.ctx, 16);
    ASSERT_EQ(t.ctx->gamma_shift, 8);
    std::vector<uint8_t> row = {0x80, 0x00, 0x80, 0xFF};
    // Two gray pixels in 4 bytes: 16 bits deep, one channel, 16 bits per pixel.
    png_row_desc ri{2, 4, 0, 16, 1, 16};
    // The shift must be the one the table was built with. At 8 it removes the whole low byte, so
    // 0x8000 and 0x80FF both read row 0, column 0x80 and come out equal.
    png_do_gamma(&ri, row.data(), nullptr, t.ctx->gamma16_table, 8);
    int v = level16(0x8000, main_exponent(2.2f, 1.0f));
    EXPECT_EQ(row,
              (std::vector<uint8_t>{(uint8_t)(v >> 8), (uint8_t)v, (uint8_t)(v >> 8), (uint8_t)v}));
}

TEST(DoGamma, MissingTableOrImpossibleShiftLeavesRow) {
    Context t(COLOR_TYPE_GRAY, 16);
    t.ctx->gamma = 1.0f;
    t.ctx->screen_gamma = 2.2f;
    // A real table is built so that in the cases with a bad shift the shift alone can be what
    // stops the step.
    zedara::png_build_gamma_table(t.ctx, 16);
    const std::vector<uint8_t> in = {0x12, 0x34, 0xFE, 0xDC};
    struct Case {
        uint8_t depth;
        bool with16;
        int shift;
    } cases[] = {{16, false, 0}, {16, true, 9}, {16, true, -1}, {16, true, 40}, {8, true, 0}};
    for (const Case &c : cases) {
        std::vector<uint8_t> row = in;
        // The width follows the depth so that the row is 4 bytes long either way.
        png_row_desc ri{c.depth == 16 ? 2u : 4u, 4, 0, c.depth, 1, c.depth};
        png_do_gamma(&ri, row.data(), nullptr, c.with16 ? t.ctx->gamma16_table : nullptr, c.shift);
        EXPECT_EQ(row, in) << "depth " << int(c.depth) << " shift " << c.shift;
    }
    png_do_gamma(nullptr, nullptr, nullptr, nullptr, 0);  // ignored
}

}  // namespace
