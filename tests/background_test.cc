// SPDX-License-Identifier: Zlib
// Background compositing: the request and the row step, with and without
// gamma tables.
#include "support/harness.hpp"
#include "transform/background.hpp"
#include "transform/gamma.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

using ztest::Messages;

namespace {

// Checks how png_set_background records a request and how png_do_background puts a background
// colour behind a row. Row cases hold input bytes, colours and expected bytes; check_rows runs
// them through the row step, which works in place and drops the alpha channel. Fully transparent
// pixels take the background as given, opaque ones go through the gamma table if there is one, and
// partly transparent ones are blended, in linear light when the needed tables are present.
// Expected values come from the reference formulas below, not from the library's tables.
struct Context {
    // Declared before ctx because its address is handed to png_create_read_struct by the next
    // initializer, and the record must still exist when the destructor releases the context.
    Messages m;
    png_context *ctx =
        png_create_read_struct("1.4.2", &m, ztest::record_error, ztest::record_warning);
    ~Context() { png_destroy_read_struct(&ctx, nullptr, nullptr); }
};

// The gray level is the last member and the palette index the first; rgb() below leaves both at 0.
png_color16_value gray(uint16_t g) { return {0, 0, 0, 0, g}; }
png_color16_value rgb(uint16_t r, uint16_t g, uint16_t b) { return {0, r, g, b, 0}; }

// Reference blends, written from the rules: a * f + (max - a) * b over max,
// rounded.
unsigned blend8(unsigned f, unsigned a, unsigned b) {
    // Adding 128 and folding t >> 8 back in divides by 255 with rounding, without a division. For
    // f 200, a 128, b 0: t is 25728, t >> 8 is 100, and 25828 >> 8 gives 100.
    unsigned t = a * f + (255 - a) * b + 128;
    return (t + (t >> 8)) >> 8;
}
unsigned blend16(unsigned f, unsigned a, unsigned b) {
    // The sum just fits in 32 bits: with f and b at 65535 it is 65535 * 65535 + 32768 =
    // 4294868993, and adding t >> 16 still stays below 2^32. The casts keep the products unsigned.
    uint32_t t = (uint32_t)a * f + (uint32_t)(65535 - a) * b + 32768u;
    return (t + (t >> 16)) >> 16;
}
// A power curve on 0..max, rounded to the nearest level. With max 255 and exponent 2, 128 becomes
// 64.
int level(double v, double max, double e) { return (int)(std::pow(v / max, e) * max + 0.5); }

struct RowCase {
    const char *what;
    uint8_t color_type, bit_depth, channels;
    uint32_t width;
    // bg replaces fully transparent pixels, and linear is mixed into partly transparent ones when
    // gamma tables are used. Without tables the gray-alpha rows still mix with linear, while 8-bit
    // RGBA rows mix with bg, so several cases give the two different values. trans is compared
    // with pixels only in rows that have no alpha.
    png_color16_value trans, bg, linear;
    std::vector<uint8_t> in, expected;
};

void check_rows(const RowCase *cases, size_t count, const uint8_t *table, const uint8_t *from,
                const uint8_t *to, uint16_t *const *t16, uint16_t *const *from16,
                uint16_t *const *to16) {
    for (size_t i = 0; i < count; ++i) {
        const RowCase &c = cases[i];
        // A copy, since the row step overwrites its input and the case table is const.
        std::vector<uint8_t> row = c.in;
        png_row_desc ri{c.width,     (uint32_t)row.size(), c.color_type,
                        c.bit_depth, c.channels,           (uint8_t)(c.channels * c.bit_depth)};
        // The address of trans is passed for alpha rows too: a null there makes the step leave the
        // row alone, as NothingToDo shows. The last argument is the 16-bit table shift, 0 to match
        // Table16.
        png_do_background(&ri, row.data(), &c.trans, &c.bg, &c.linear, table, from, to, t16, from16,
                          to16, 0);
        // Dropping alpha shortens the row inside the same buffer, so the stale tail is cut off
        // before comparing. Three 8-bit gray-alpha pixels go from 6 bytes to 3.
        row.resize(c.expected.size());
        EXPECT_EQ(row, c.expected) << c.what;
        // The descriptor must follow the data: clearing the alpha bit turns type 4 into 0 and type
        // 6 into 2, with one channel fewer. Rows without alpha keep their description.
        bool alpha = c.color_type & COLOR_MASK_ALPHA;
        uint8_t channels = (uint8_t)(c.channels - (alpha ? 1 : 0));
        EXPECT_EQ(ri.color_type, c.color_type & ~COLOR_MASK_ALPHA) << c.what;
        EXPECT_EQ(ri.channels, channels) << c.what;
        EXPECT_EQ(ri.pixel_depth, channels * c.bit_depth) << c.what;
        // Bits are rounded up to whole bytes, so three 4-bit gray pixels are 12 bits and 2 bytes.
        EXPECT_EQ(ri.rowbytes, PNG_ROWBYTES(channels * c.bit_depth, c.width)) << c.what;
    }
}

// ---- png_set_background ----

TEST(SetBackground, StoresColourGammaAndBits) {
    struct Case {
        int code, need_expand;
        uint32_t bits;
        // clang-format off
    } cases[] = {
        {1, 0, XFORM_BACKGROUND},
        {2, 1, XFORM_BACKGROUND | XFORM_BACKGROUND_EXPAND},
        {3, 0, XFORM_BACKGROUND},
        {7, 5, XFORM_BACKGROUND | XFORM_BACKGROUND_EXPAND},  // unknown codes kept
    };
    // clang-format on
    for (const Case &c : cases) {
        Context t;
        png_color16_value colour = {4, 1000, 2000, 3000, 40};
        png_set_background(t.ctx, &colour, c.code, c.need_expand, 1.7);
        // A new context has no transformations set, so the whole word can be compared. A
        // need_expand of 5 counts as set, just like 1.
        EXPECT_EQ(t.ctx->transformations, c.bits) << c.code;
        EXPECT_EQ(0, memcmp(&t.ctx->background, &colour, sizeof colour));
        // The gamma is passed as a double but kept as a float, so it has to be compared with 1.7f
        // and not with 1.7.
        EXPECT_EQ(t.ctx->background_gamma, 1.7f);
        EXPECT_EQ(t.ctx->background_gamma_type, c.code);
        EXPECT_TRUE(t.m.warnings.empty());
    }
}

TEST(SetBackground, UnknownGammaIsRefused) {
    Context t;
    png_color16_value colour = {1, 2, 3, 4, 5};
    // Code 0 is refused as a whole: one warning, and neither the flags nor the colour change, even
    // though need_expand is 1.
    png_set_background(t.ctx, &colour, 0, 1, 2.2);
    ASSERT_EQ(t.m.warnings.size(), 1u);
    EXPECT_EQ(t.m.warnings[0], "Application must supply a known background gamma");
    EXPECT_EQ(t.ctx->transformations, 0u);
    EXPECT_EQ(t.ctx->background.red, 0);
    EXPECT_EQ(t.ctx->background_gamma_type, 0);
    png_set_background(nullptr, &colour, 1, 0, 1.0);  // ignored
    png_set_background(t.ctx, nullptr, 1, 0, 1.0);    // nothing to copy: ignored
    EXPECT_EQ(t.ctx->transformations, 0u);
}

TEST(BackgroundExponents, ByGammaCode) {
    Context t;
    // Three different gammas, so an exponent taken from the wrong field gives a visibly wrong
    // value.
    t.ctx->screen_gamma = 2.2f;
    t.ctx->gamma = 0.5f;
    t.ctx->background_gamma = 0.8f;
    // Code 1 uses the screen gamma, 2 the file gamma and 3 the supplied one; other codes give 1.0
    // twice. For code 3 that is 1 / 0.8 = 1.25 to linear and 1 / (0.8 * 2.2), about 0.57, to
    // output. The casts to float round the products to single precision first, which matters
    // because EXPECT_DOUBLE_EQ allows only a few units in the last place.
    struct Case {
        uint8_t code;
        double to_linear, to_output;
        // clang-format off
    } cases[] = {
        {1, (double)2.2f, 1.0},
        {2, 1.0 / 0.5f, 1.0 / (double)(float)(0.5f * 2.2f)},
        {3, 1.0 / 0.8f, 1.0 / (double)(float)(0.8f * 2.2f)},
        {0, 1.0, 1.0},
        {9, 1.0, 1.0},
    };
    // clang-format on
    for (const Case &c : cases) {
        t.ctx->background_gamma_type = c.code;
        zedara::BackgroundExponents e = zedara::background_exponents(t.ctx);
        EXPECT_DOUBLE_EQ(e.to_linear, c.to_linear) << int(c.code);
        EXPECT_DOUBLE_EQ(e.to_output, c.to_output) << int(c.code);
    }
}

// ---- png_do_background without gamma tables ----

TEST(DoBackground, WithoutGamma) {
    // clang-format off
    const RowCase cases[] = {
        {"gray-alpha 8: blend, background, kept", 4, 8, 2, 3, gray(0), gray(0), gray(0),
         {200, 128, 7, 0, 200, 255}, {100, 0, 200}},
        {"gray-alpha 8 blends with the linear background", 4, 8, 2, 2, gray(0), gray(10),
         gray(90), {200, 100, 3, 0}, {(uint8_t)blend8(200, 100, 90), 10}},
        {"rgba 8 blends with the output background", 6, 8, 4, 2, gray(0), rgb(10, 20, 30),
         rgb(90, 90, 90), {200, 100, 0, 64, 1, 2, 3, 0},
         {(uint8_t)blend8(200, 64, 10), (uint8_t)blend8(100, 64, 20), (uint8_t)blend8(0, 64, 30),
          10, 20, 30}},
        {"rgba 8 opaque", 6, 8, 4, 1, gray(0), rgb(10, 20, 30), rgb(10, 20, 30),
         {5, 6, 7, 255}, {5, 6, 7}},
        {"rgba 16: 65535 at alpha 32768 over 0", 6, 16, 4, 1, gray(0), rgb(0, 0, 0), rgb(0, 0, 0),
         {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x80, 0x00}, {0x80, 0x00, 0x80, 0x00, 0x80, 0x00}},
        {"rgba 16: opaque and clear", 6, 16, 4, 2, gray(0), rgb(0x1111, 0x2222, 0x3333),
         rgb(0x1111, 0x2222, 0x3333),
         {1, 2, 3, 4, 5, 6, 0xFF, 0xFF, 9, 9, 9, 9, 9, 9, 0, 0},
         {1, 2, 3, 4, 5, 6, 0x11, 0x11, 0x22, 0x22, 0x33, 0x33}},
        {"gray-alpha 16", 4, 16, 2, 3, gray(0), gray(0x0102), gray(0x4000),
         {0xC0, 0x00, 0x40, 0x00, 0x12, 0x34, 0xFF, 0xFF, 0x55, 0x55, 0x00, 0x00},
         {(uint8_t)(blend16(0xC000, 0x4000, 0x4000) >> 8), (uint8_t)blend16(0xC000, 0x4000, 0x4000),
          0x12, 0x34, 0x01, 0x02}},
        {"gray 1: transparent 1 over 0", 0, 1, 1, 8, gray(1), gray(0), gray(0), {0xF5}, {0x00}},
        {"gray 1: background taken to its one bit", 0, 1, 1, 8, gray(0), gray(255), gray(255),
         {0x0F}, {0xFF}},
        {"gray 2: transparent 1 over 3", 0, 2, 1, 4, gray(1), gray(3), gray(3), {0x1B}, {0x3B}},
        {"gray 2: background spills into no neighbour", 0, 2, 1, 4, gray(0), gray(0xFE), gray(0),
         {0x1B}, {0x9B}},
        {"gray 4", 0, 4, 1, 3, gray(5), gray(0xA), gray(0xA), {0x5A, 0x50}, {0xAA, 0xA0}},
        {"gray 8: low byte of the background", 0, 8, 1, 3, gray(7), gray(0x1FF), gray(0),
         {7, 8, 7}, {0xFF, 8, 0xFF}},
        {"gray 8: transparent gray above 255 matches nothing", 0, 8, 1, 2, gray(300), gray(9),
         gray(9), {44, 300 & 0xFF}, {44, 300 & 0xFF}},
        {"gray 16", 0, 16, 1, 2, gray(0x1234), gray(0xABCD), gray(0), {0x12, 0x34, 0x12, 0x35},
         {0xAB, 0xCD, 0x12, 0x35}},
        {"rgb 8: all three must match", 2, 8, 3, 3, rgb(1, 2, 3), rgb(7, 8, 9), rgb(0, 0, 0),
         {1, 2, 3, 1, 2, 4, 3, 2, 1}, {7, 8, 9, 1, 2, 4, 3, 2, 1}},
        {"rgb 8: compared with the full 16-bit members", 2, 8, 3, 1, rgb(1, 2, 259), rgb(7, 8, 9),
         rgb(0, 0, 0), {1, 2, 3}, {1, 2, 3}},
        {"rgb 16", 2, 16, 3, 2, rgb(0x0102, 0x0304, 0x0506), rgb(0xA0A1, 0xB0B1, 0xC0C1),
         rgb(0, 0, 0), {1, 2, 3, 4, 5, 6, 1, 2, 3, 4, 5, 7},
         {0xA0, 0xA1, 0xB0, 0xB1, 0xC0, 0xC1, 1, 2, 3, 4, 5, 7}},
        {"palette rows are the setup's business", 3, 8, 1, 2, gray(1), gray(0), gray(0), {1, 2},
         {1, 2}},
    };
    // clang-format on
    check_rows(cases, std::size(cases), nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
}

TEST(DoBackground, NothingToDo) {
    // The second pixel has alpha 0, so a step that did run would change the bytes and shorten the
    // row.
    const std::vector<uint8_t> in = {200, 128, 10, 0};
    png_color16_value bg = gray(0), trans = gray(10);
    struct Case {
        const char *what;
        const png_color16_value *trans, *bg;
    } cases[] = {{"no background", &trans, nullptr},
                 {"alpha row without transparent colour", nullptr, &bg}};
    for (const Case &c : cases) {
        std::vector<uint8_t> row = in;
        // Built afresh for each case, because the step may rewrite the descriptor.
        png_row_desc ri{2, 4, COLOR_TYPE_GRAY_ALPHA, 8, 2, 16};
        png_do_background(&ri, row.data(), c.trans, c.bg, c.bg, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, 0);
        EXPECT_EQ(row, in) << c.what;
        EXPECT_EQ(ri.color_type, COLOR_TYPE_GRAY_ALPHA) << c.what;
        EXPECT_EQ(ri.rowbytes, 4u) << c.what;
    }
    // A gray or RGB row without a transparent colour has no transparent pixel.
    std::vector<uint8_t> row = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    // One 16-bit RGB pixel at full white. With a null trans there is nothing to match, so the
    // black background must not appear.
    png_row_desc ri{1, 6, COLOR_TYPE_RGB, 16, 3, 48};
    png_color16_value black = rgb(0, 0, 0);
    png_do_background(&ri, row.data(), nullptr, &black, &black, nullptr, nullptr, nullptr, nullptr,
                      nullptr, nullptr, 0);
    EXPECT_EQ(row, std::vector<uint8_t>(6, 0xFF));
}

// ---- with gamma tables ----

// Tables built by the library for file gamma 0.5 on a 2.2 display; the
// expected values come straight from pow.
struct Gamma8 {
    Context t;
    // Exponents for display, to linear and from linear: 1 / 1.1, 2 and 1 / 2.2. The float cast
    // gives the product the same single-precision rounding as in the exponent test above.
    double main_e = 1.0 / (double)(float)(2.2f * 0.5f), to_e = 1.0 / 0.5f, from_e = 1.0 / 2.2f;
    Gamma8() {
        // The build call receives only the context and the depth, so the gammas and the background
        // request have to be stored first.
        t.ctx->gamma = 0.5f;
        t.ctx->screen_gamma = 2.2f;
        t.ctx->transformations = XFORM_BACKGROUND;
        zedara::png_build_gamma_table(t.ctx, 8);
    }
    uint8_t main(int v) const { return (uint8_t)level(v, 255, main_e); }
    unsigned to(int v) const { return (unsigned)level(v, 255, to_e); }
    uint8_t from(unsigned v) const { return (uint8_t)level(v, 255, from_e); }
    // Only the foreground is taken to linear; b is expected to be linear already. mix(100, 90, 30)
    // turns 100 into 39, blends to 33 and converts back to 101.
    uint8_t mix(int f, int a, int b) const { return from(blend8(to(f), a, b)); }
};

TEST(DoBackground, WithGamma8) {
    Gamma8 g;
    // A 2-bit sample is widened by 85, so that 3 becomes 255, then corrected and cut back to its
    // top two bits. Sample 1 becomes 85, is corrected to 94, and 94 >> 6 is 1 again.
    auto top2 = [&](int p) { return g.main(p * 85) >> 6; };
    // clang-format off
    const RowCase cases[] = {
        {"gray 8: transparent to background, others corrected", 0, 8, 1, 3, gray(40), gray(3),
         gray(0), {40, 41, 200}, {3, g.main(41), g.main(200)}},
        {"gray 2", 0, 2, 1, 4, gray(2), gray(1), gray(0), {0x1B},
         {(uint8_t)(top2(0) << 6 | top2(1) << 4 | 1 << 2 | top2(3))}},
        {"gray 1 has no gamma", 0, 1, 1, 8, gray(0), gray(1), gray(0), {0xF0}, {0xFF}},
        {"rgb 8", 2, 8, 3, 2, rgb(1, 2, 3), rgb(9, 8, 7), rgb(0, 0, 0), {1, 2, 3, 100, 150, 250},
         {9, 8, 7, g.main(100), g.main(150), g.main(250)}},
        {"gray-alpha 8", 4, 8, 2, 3, gray(0), gray(77), gray(30), {100, 255, 100, 0, 100, 90},
         {g.main(100), 77, g.mix(100, 90, 30)}},
        {"gray-alpha 8: oversized linear background blends as its low byte", 4, 8, 2, 1, gray(0),
         gray(0), gray(0x1FF), {100, 90}, {g.mix(100, 90, 0xFF)}},
        {"rgba 8", 6, 8, 4, 3, gray(0), rgb(11, 12, 13), rgb(50, 60, 70),
         {10, 20, 30, 255, 10, 20, 30, 0, 10, 20, 30, 128},
         {g.main(10), g.main(20), g.main(30), 11, 12, 13, g.mix(10, 128, 50), g.mix(20, 128, 60),
          g.mix(30, 128, 70)}},
    };
    // clang-format on
    check_rows(cases, std::size(cases), g.t.ctx->gamma_table, g.t.ctx->gamma_from_linear,
               g.t.ctx->gamma_to_linear, nullptr, nullptr, nullptr);
}

TEST(DoBackground, Rgb8CorrectsLikeDoGamma) {
    Gamma8 g;
    std::vector<uint8_t> row(3 * 256), corrected;
    // One gray pixel per 8-bit level, so the whole table is exercised in a single row.
    for (int i = 0; i < 256; ++i) row[3 * i] = row[3 * i + 1] = row[3 * i + 2] = (uint8_t)i;
    corrected = row;
    // ri2 is copied before either call, so png_do_gamma starts from an untouched descriptor.
    png_row_desc ri{256, 768, COLOR_TYPE_RGB, 8, 3, 24}, ri2 = ri;
    png_color16_value trans = rgb(17, 17, 17), bg = rgb(1, 2, 3);
    png_do_background(&ri, row.data(), &trans, &bg, &bg, g.t.ctx->gamma_table,
                      g.t.ctx->gamma_from_linear, g.t.ctx->gamma_to_linear, nullptr, nullptr,
                      nullptr, 0);
    png_do_gamma(&ri2, corrected.data(), g.t.ctx->gamma_table, nullptr, 0);
    // Pixel 17 begins at byte 17 * 3 = 51. It matches trans, and its replacement must not go
    // through the gamma table.
    corrected[51] = 1, corrected[52] = 2, corrected[53] = 3;  // pixel 17: background as given
    EXPECT_EQ(row, corrected);
}

TEST(DoBackground, PartialTablesMeanNoGamma) {
    // Gray-alpha needs all three tables; with one missing it blends plainly.
    Gamma8 g;
    const RowCase cases[] = {{"gray-alpha 8, no to-linear table",
                              4,
                              8,
                              2,
                              1,
                              gray(0),
                              gray(0),
                              gray(30),
                              {100, 90},
                              {(uint8_t)blend8(100, 90, 30)}}};
    // The missing table is the fifth argument. Plain blending of 100 at alpha 90 over 30 gives 55,
    // whereas the same pixel gives 101 with all the tables, so the two paths cannot be confused.
    check_rows(cases, 1, g.t.ctx->gamma_table, g.t.ctx->gamma_from_linear, nullptr, nullptr,
               nullptr, nullptr);
}

// 16-bit tables of shift 0 made in the test from pow.
struct Table16 {
    // Indexed by low byte first and high byte second: the entry for 0x1234 is rows[0x34][0x12].
    // With shift 0 there is one row for each of the 256 low bytes.
    std::vector<std::vector<uint16_t>> rows;
    std::vector<uint16_t *> pointers;
    double e;
    explicit Table16(double exponent) : rows(256, std::vector<uint16_t>(256)), e(exponent) {
        for (int i = 0; i < 256; ++i) {
            for (int j = 0; j < 256; ++j) rows[i][j] = (uint16_t)level(256 * j + i, 65535, e);
            // These pointers stay valid because rows has its final size from the start. They refer
            // to this object's storage, so it must outlive their use.
            pointers.push_back(rows[i].data());
        }
    }
    // Computes the expected value straight from the curve and does not look into rows, so a wrong
    // table index in the row step shows up as a difference.
    unsigned operator()(unsigned v) const { return (unsigned)level(v, 65535, e); }
};

// PNG stores 16-bit samples high byte first, so 0x4001 becomes 0x40, 0x01.
std::vector<uint8_t> be16(std::initializer_list<unsigned> values) {
    std::vector<uint8_t> out;
    for (unsigned v : values) out.push_back((uint8_t)(v >> 8)), out.push_back((uint8_t)v);
    return out;
}

TEST(DoBackground, WithGamma16) {
    // Same curves as in Gamma8. check_rows takes them in the order main, from, to, which differs
    // from the order here; swapping the last two would blend in the wrong space.
    Table16 main(1.0 / 1.1), to(2.0), from(1.0 / 2.2);
    // As in Gamma8::mix, b is already linear. For mix(0x9000, 0x7000, 0x2000) the foreground 36864
    // becomes 20736, and blending it with 8192 at alpha 28672 gives 13680 before the way back.
    auto mix = [&](unsigned f, unsigned a, unsigned b) { return from(blend16(to(f), a, b)); };
    // clang-format off
    const RowCase cases[] = {
        {"gray 16", 0, 16, 1, 3, gray(0x4000), gray(0x0102), gray(0),
         be16({0x4000, 0x4001, 0xFFFF}),
         be16({0x0102, main(0x4001), main(0xFFFF)})},
        {"rgb 16", 2, 16, 3, 2, rgb(1, 2, 3), rgb(0xA, 0xB, 0xC), rgb(0, 0, 0),
         be16({1, 2, 3, 0x1000, 0x8000, 0xF000}),
         be16({0xA, 0xB, 0xC, main(0x1000), main(0x8000), main(0xF000)})},
        {"gray-alpha 16", 4, 16, 2, 3, gray(0), gray(0x5555), gray(0x2000),
         be16({0x9000, 0xFFFF, 0x9000, 0, 0x9000, 0x7000}),
         be16({main(0x9000), 0x5555, mix(0x9000, 0x7000, 0x2000)})},
        {"rgba 16", 6, 16, 4, 2, gray(0), rgb(1, 2, 3), rgb(0x100, 0x8000, 0xFFFF),
         be16({0x1234, 0x5678, 0x9ABC, 0x4321, 7, 8, 9, 0}),
         be16({mix(0x1234, 0x4321, 0x100), mix(0x5678, 0x4321, 0x8000), mix(0x9ABC, 0x4321, 0xFFFF),
               1, 2, 3})},
    };
    // clang-format on
    check_rows(cases, std::size(cases), nullptr, nullptr, nullptr, main.pointers.data(),
               from.pointers.data(), to.pointers.data());
}

TEST(DoBackground, ImpossibleShiftMeansNoGamma) {
    Table16 main(1.0 / 1.1);
    // The first pixel is one step away from the transparent gray, so it must be kept; the second
    // matches it exactly.
    std::vector<uint8_t> row = be16({0x4001, 0x4000});
    png_row_desc ri{2, 4, COLOR_TYPE_GRAY, 16, 1, 16};
    png_color16_value trans = gray(0x4000), bg = gray(9);
    // A gamma table is supplied, but with shift 12 it must go unused: 0x4001 comes out unchanged,
    // while 0x4000 is still replaced by 9.
    png_do_background(&ri, row.data(), &trans, &bg, &bg, nullptr, nullptr, nullptr,
                      main.pointers.data(), nullptr, nullptr, 12);
    EXPECT_EQ(row, be16({0x4001, 9}));
}

}  // namespace
