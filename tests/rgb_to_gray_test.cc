// SPDX-License-Identifier: Zlib
// RGB to gray: the requests and their weights, the row step with and
// without gamma tables, the status and its reports, and the gray palette.
#include "support/harness.hpp"
#include "transform/gamma.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <vector>

using ztest::Messages;

namespace {

// Tests the conversion of colour pixels to gray on read contexts whose fields are set by hand,
// with no PNG decoded, against arithmetic written out again in the helpers. The request tests look
// at the weights, transformation bits and warnings that a call leaves in the context. The row
// tests store weights through a request, build gamma tables where needed, then pass their cases to
// one checker that converts each row in place. The status tests run the whole row pipeline, where
// a pixel that is not gray may be ignored, warned about or raised as an error. The last test
// covers gray palette ramps.
struct Context {
    Messages m;
    // Declared after m, so the message store is already constructed when its address goes to the
    // error and warning callbacks.
    png_context *ctx =
        png_create_read_struct("1.4.2", &m, ztest::record_error, ztest::record_warning);
    // Sets the colour type directly, because no header is read that would supply it; the palette
    // cases depend on this.
    explicit Context(uint8_t color_type = COLOR_TYPE_RGB) { ctx->color_type = color_type; }
    ~Context() { png_destroy_read_struct(&ctx, nullptr, nullptr); }
};

// Weighted sum with the default weights, from the rule.
unsigned w(unsigned r, unsigned g, unsigned b) { return (6968 * r + 23434 * g + 2366 * b) >> 15; }
// Applies the power e to v as a fraction of max, then rounds to nearest by adding 0.5 before
// truncating.
int level(double v, double max, double e) { return (int)(std::pow(v / max, e) * max + 0.5); }

// Lays out 16-bit samples high byte first, the order PNG uses, so 0x1234 becomes 0x12, 0x34.
std::vector<uint8_t> be16(std::initializer_list<unsigned> values) {
    std::vector<uint8_t> out;
    for (unsigned v : values) out.push_back((uint8_t)(v >> 8)), out.push_back((uint8_t)v);
    return out;
}

// ---- requests ----

TEST(RgbToGrayRequest, Weights) {
    // Inputs are in units of 1/100000 and stored weights in units of 1/32768, truncated: 21268 *
    // 32768 / 100000 gives 6969. Blue takes the remainder, 32768 - 6969 - 23433 = 2366, so the
    // three sum to 32768 and a gray pixel keeps its value. A negative weight selects the defaults
    // silently, while a sum of 100000 or more selects them with a warning.
    struct Case {
        int32_t red, green;
        uint16_t r, g, b;
        bool warns;
    } cases[] = {
        {21268, 71514, 6969, 23433, 2366, false},
        {21267, 71516, 6968, 23434, 2366, false},
        {99999, 0, 32767, 0, 1, false},
        {0, 0, 0, 0, 32768, false},
        {60000, 40000, 6968, 23434, 2366, true},  // sum 100000
        {INT32_MAX, INT32_MAX, 6968, 23434, 2366, true},
        {-1, 50000, 6968, 23434, 2366, false},
        {50000, -5, 6968, 23434, 2366, false},
    };
    for (const Case &c : cases) {
        // A new context for each case keeps the warnings and weights of one case out of the next.
        Context t;
        png_set_rgb_to_gray_fixed(t.ctx, 1, c.red, c.green);
        EXPECT_EQ(t.ctx->rgb_to_gray_red_coeff, c.r) << c.red << "," << c.green;
        EXPECT_EQ(t.ctx->rgb_to_gray_green_coeff, c.g) << c.red << "," << c.green;
        EXPECT_EQ(t.ctx->rgb_to_gray_blue_coeff, c.b) << c.red << "," << c.green;
        if (c.warns) {
            ASSERT_EQ(t.m.warnings.size(), 1u);
            EXPECT_EQ(t.m.warnings[0], "ignoring out of range rgb_to_gray coefficients");
        } else {
            EXPECT_TRUE(t.m.warnings.empty()) << c.red << "," << c.green;
        }
        EXPECT_EQ(t.ctx->transformations, XFORM_RGB_TO_GRAY);  // still requested
    }
}

// The action picks the report bits: 1 sets both, 2 only WARN, 3 only ERR, and the other values
// tried set neither. Palette input gets XFORM_EXPAND whatever the action, since the row step does
// not convert palette indices.
TEST(RgbToGrayRequest, ErrorActionBitsAndPaletteExpansion) {
    struct Case {
        int action;
        uint8_t color_type;
        uint32_t bits;
    } cases[] = {
        {1, COLOR_TYPE_RGB, XFORM_RGB_TO_GRAY_ERR | XFORM_RGB_TO_GRAY_WARN},
        {2, COLOR_TYPE_RGB, XFORM_RGB_TO_GRAY_WARN},
        {3, COLOR_TYPE_RGB_ALPHA, XFORM_RGB_TO_GRAY_ERR},
        {0, COLOR_TYPE_RGB, 0},
        {4, COLOR_TYPE_RGB, 0},
        {-1, COLOR_TYPE_RGB, 0},
        {2, COLOR_TYPE_PALETTE, XFORM_RGB_TO_GRAY_WARN | XFORM_EXPAND},
        {0, COLOR_TYPE_PALETTE, XFORM_EXPAND},
    };
    for (const Case &c : cases) {
        Context t(c.color_type);
        png_set_rgb_to_gray_fixed(t.ctx, c.action, 30000, 59000);
        EXPECT_EQ(t.ctx->transformations, c.bits) << c.action << " type " << int(c.color_type);
        // The product 30000 * 32768 is 983040000, which fits a 32-bit int, and the division
        // truncates to 9830.
        EXPECT_EQ(t.ctx->rgb_to_gray_red_coeff, 30000 * 32768 / 100000);  // weights stored anyway
    }
    png_set_rgb_to_gray_fixed(nullptr, 1, 0, 0);  // ignored
    png_set_rgb_to_gray(nullptr, 1, 0.0, 0.0);
}

TEST(RgbToGrayRequest, FloatingPointWeightsGoThroughSinglePrecision) {
    struct Case {
        double red, green;
        uint16_t r, g;
        bool warns;
    } cases[] = {
        {0.212671, 0.715160, 6968, 23434, false},  // 21267 and 71516
        {0.6, 0.39999, 19660, 13106, false},       // 60000 + 39999: just inside
        {0.6, 0.4, 6968, 23434, true},             // 60000 + 40000
        {-0.1, 0.5, 6968, 23434, false},
    };
    for (const Case &c : cases) {
        Context t;
        png_set_rgb_to_gray(t.ctx, 2, c.red, c.green);
        EXPECT_EQ(t.ctx->rgb_to_gray_red_coeff, c.r) << c.red;
        EXPECT_EQ(t.ctx->rgb_to_gray_green_coeff, c.g) << c.green;
        EXPECT_EQ(t.m.warnings.size(), c.warns ? 1u : 0u) << c.red << "," << c.green;
        EXPECT_EQ(t.ctx->transformations, XFORM_RGB_TO_GRAY_WARN);
    }
}

// ---- the row step ----

struct RowCase {
    const char *what;
    uint8_t color_type, bit_depth, channels;
    uint32_t width;
    std::vector<uint8_t> in, expected;
    // Expected return value of the row step: 1 if the row holds a pixel that counts as not gray,
    // otherwise 0.
    int nongray;
};

// Converts a copy of each input and checks the return value, the bytes and the updated descriptor.
// The caller must already have put weights, and any gamma tables, into ctx.
void check_rows(png_context *ctx, const RowCase *cases, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        const RowCase &c = cases[i];
        std::vector<uint8_t> row = c.in;
        png_row_desc ri{c.width,     (uint32_t)row.size(), c.color_type,
                        c.bit_depth, c.channels,           (uint8_t)(c.channels * c.bit_depth)};
        EXPECT_EQ(png_do_rgb_to_gray(ctx, &ri, row.data()), c.nongray) << c.what;
        // Only RGB (2) and RGB with alpha (6) are converted; for other types the row and
        // descriptor must come back unchanged.
        bool converted = c.color_type == 2 || c.color_type == 6;
        // The result is written at the front of the same buffer, so leftover input bytes after it
        // are cut off before comparing.
        if (converted) row.resize(c.expected.size());
        EXPECT_EQ(row, c.expected) << c.what;
        // Three colour samples become one and alpha stays, so 3 channels become 1 and 4 become 2.
        uint8_t channels = (uint8_t)(c.channels - (converted ? 2 : 0));
        EXPECT_EQ(ri.color_type, converted ? c.color_type & ~COLOR_MASK_COLOR : c.color_type)
            << c.what;
        EXPECT_EQ(ri.channels, channels) << c.what;
        EXPECT_EQ(ri.pixel_depth, channels * c.bit_depth) << c.what;
        EXPECT_EQ(ri.rowbytes, PNG_ROWBYTES(channels * c.bit_depth, c.width)) << c.what;
    }
}

TEST(DoRgbToGray, WithoutGamma) {
    Context t;
    // Negative weights select the defaults, the same ones w() uses. Pure red then gives 255 * 6968
    // >> 15 = 54.
    png_set_rgb_to_gray_fixed(t.ctx, 1, -1, -1);
    const RowCase cases[] = {
        {"rgb 8: primaries", 2, 8, 3, 3, {255, 0, 0, 0, 255, 0, 0, 0, 255}, {54, 182, 18}, 1},
        {"rgb 8: gray pixels only", 2, 8, 3, 2, {255, 255, 255, 7, 7, 7}, {255, 7}, 0},
        {"rgb 8: mixed", 2, 8, 3, 2, {9, 9, 9, 10, 200, 30}, {9, (uint8_t)w(10, 200, 30)}, 1},
        {"rgba 8", 6, 8, 4, 2, {255, 0, 0, 77, 5, 5, 5, 0}, {54, 77, 5, 0}, 1},
        {"rgba 8: gray", 6, 8, 4, 1, {128, 128, 128, 1}, {128, 1}, 0},
        {"rgb 16: gray", 2, 16, 3, 1, be16({0x1234, 0x1234, 0x1234}), be16({0x1234}), 0},
        {"rgb 16", 2, 16, 3, 2, be16({0xFFFF, 0, 0, 0x1000, 0x2000, 0x3000}),
         be16({w(0xFFFF, 0, 0), w(0x1000, 0x2000, 0x3000)}), 1},
        {"rgba 16", 6, 16, 4, 2, be16({0xFFFF, 0xFFFF, 0xFFFF, 0xABCD, 0, 0, 0xFFFF, 0x0102}),
         be16({0xFFFF, 0xABCD, w(0, 0, 0xFFFF), 0x0102}), 1},
        {"gray rows pass", 0, 8, 1, 2, {1, 2}, {1, 2}, 0},
        {"gray-alpha rows pass", 4, 16, 2, 1, {1, 2, 3, 4}, {1, 2, 3, 4}, 0},
        {"palette rows are not converted", 3, 8, 1, 2, {1, 2}, {1, 2}, 0},
    };
    check_rows(t.ctx, cases, std::size(cases));
}

// With almost all weight on red, 200 becomes 199 because the shift truncates, and a pure blue
// pixel becomes 255 * 1 >> 15 = 0.
TEST(DoRgbToGray, OtherWeights) {
    Context t;
    png_set_rgb_to_gray_fixed(t.ctx, 1, 99999, 0);  // 32767, 0, 1
    const RowCase cases[] = {
        {"red only", 2, 8, 3, 2, {200, 0, 0, 0, 0, 255}, {(200 * 32767) >> 15, 0}, 1},
    };
    check_rows(t.ctx, cases, 1);
}

// Tables built by the library for file gamma 0.45455 on a 2.2 display.
struct Gamma {
    Context t;
    // Exponents for the way into linear light (about 2.2) and back out (about 0.4545), computed
    // from the same float literals that the constructor stores in the context.
    double to_e = 1.0 / 0.45455f, from_e = 1.0 / 2.2f;
    explicit Gamma(int bit_depth, uint8_t gray_bits = 0) {
        t.ctx->gamma = 0.45455f;
        t.ctx->screen_gamma = 2.2f;
        t.ctx->significant_bits = {gray_bits, gray_bits, gray_bits, gray_bits, 0};
        png_set_rgb_to_gray_fixed(t.ctx, 1, -1, -1);
        // Comes last, once the gammas, significant bits and conversion request are in the context.
        zedara::png_build_gamma_table(t.ctx, bit_depth);
    }
    unsigned to(unsigned v) const { return (unsigned)level(v, 255, to_e); }
    uint8_t from(unsigned v) const { return (uint8_t)level(v, 255, from_e); }
    // Model of the 8-bit path: linearize each sample, weigh the results, then encode the sum for
    // the display.
    uint8_t gray(unsigned r, unsigned g, unsigned b) const { return from(w(to(r), to(g), to(b))); }
    // 16-bit table entry as the shift resolves it.
    unsigned entry16(unsigned v, double e) const {
        // Multipliers in sixteenths, indexed by the shift, that stretch the shortened low byte
        // back over 0 to 255. With shift 4, 0x7F7F keeps 7 of its low byte, and 7 * 0x110 >> 4 =
        // 0x77, so the entry stands for 0x7F77.
        static const int mult[9] = {0x10, 0x21, 0x42, 0x84, 0x110, 0x248, 0x550, 0xFF0, 0};
        int s = t.ctx->gamma_shift;
        unsigned in = 256 * (v >> 8) + ((((v & 0xFF) >> s) * mult[s]) >> 4);
        return (unsigned)std::min(level(in, 65535, e), 65535);
    }
    unsigned gray16(unsigned r, unsigned g, unsigned b) const {
        return entry16(w(entry16(r, to_e), entry16(g, to_e), entry16(b, to_e)) & 0xFFFF, from_e);
    }
};

TEST(DoRgbToGray, WithGamma8) {
    Gamma g(8);
    // The first case relies on this: samples 1 to 3 all linearize to 0, so the pixel {1, 2, 3}
    // counts as gray although its stored samples differ.
    ASSERT_EQ(g.to(1), 0u);
    ASSERT_EQ(g.to(3), 0u);
    const RowCase cases[] = {
        {"rgb: gray in linear light keeps its stored blue", 2, 8, 3, 1, {1, 2, 3}, {3}, 0},
        {"rgb: gray pixel kept as stored", 2, 8, 3, 1, {100, 100, 100}, {100}, 0},
        {"rgb: colour through both tables",
         2,
         8,
         3,
         2,
         {200, 100, 50, 0, 255, 0},
         {g.gray(200, 100, 50), g.gray(0, 255, 0)},
         1},
        {"rgba: gray pixel still goes through both tables",
         6,
         8,
         4,
         1,
         {100, 100, 100, 9},
         {g.gray(100, 100, 100), 9},
         0},
        {"rgba: colour", 6, 8, 4, 1, {10, 250, 90, 200}, {g.gray(10, 250, 90), 200}, 1},
    };
    check_rows(g.t.ctx, cases, std::size(cases));
    // Sample 100 linearizes to 33, and 33 encodes back to 101. An 8-bit RGB pixel that is gray
    // skips this round trip, whereas the RGBA case above expects its result.
    EXPECT_NE(g.gray(100, 100, 100), 100);  // the rounding the RGB shortcut avoids
}

TEST(DoRgbToGray, WithGamma16) {
    // Zero significant bits give full tables with shift 0, while 12 bits give shift 4. Equal
    // 16-bit samples must survive exactly in both, for RGB and RGBA, even though a shifted table
    // cannot tell 0x1234 from 0x1233.
    for (uint8_t gray_bits : {0, 12}) {
        Gamma g(16, gray_bits);
        ASSERT_EQ(g.t.ctx->gamma_shift, gray_bits ? 4 : 0);
        const RowCase cases[] = {
            {"rgb 16: equal samples kept", 2, 16, 3, 1, be16({0x1234, 0x1234, 0x1234}),
             be16({0x1234}), 0},
            {"rgb 16: colour through both tables", 2, 16, 3, 2,
             be16({0x8000, 0x4000, 0x2000, 0xFFFF, 0x0001, 0x7F7F}),
             be16({g.gray16(0x8000, 0x4000, 0x2000), g.gray16(0xFFFF, 0x0001, 0x7F7F)}), 1},
            {"rgba 16", 6, 16, 4, 2, be16({0x5000, 0x5000, 0x5000, 0x0102, 1, 2, 3, 0xFFFF}),
             be16({0x5000, 0x0102, g.gray16(1, 2, 3), 0xFFFF}), 1},
        };
        check_rows(g.t.ctx, cases, std::size(cases));
    }
}

// A null context or descriptor makes the step return 0, and the descriptor that was passed still
// says RGB.
TEST(DoRgbToGray, NullArgumentsAreIgnored) {
    Context t;
    std::vector<uint8_t> row = {1, 2, 3};
    png_row_desc ri{1, 3, COLOR_TYPE_RGB, 8, 3, 24};
    EXPECT_EQ(png_do_rgb_to_gray(nullptr, &ri, row.data()), 0);
    EXPECT_EQ(png_do_rgb_to_gray(t.ctx, nullptr, row.data()), 0);
    EXPECT_EQ(ri.color_type, COLOR_TYPE_RGB);
}

// ---- the status and its reports, through the row pipeline ----

TEST(RgbToGrayStatus, ErrorActions) {
    struct Case {
        int action;
        bool warns, fails;
    } cases[] = {{1, false, false}, {2, true, false}, {3, false, true}};
    for (const Case &c : cases) {
        Context t;
        png_set_rgb_to_gray_fixed(t.ctx, c.action, -1, -1);
        std::vector<uint8_t> buf = {0, 7, 7, 7, 255, 0, 0};  // filter byte, then two pixels
        t.ctx->row_buf = buf.data();
        t.ctx->row_info = {2, 6, COLOR_TYPE_RGB, 8, 3, 24};

        // A row of gray pixels leaves the status alone.
        t.ctx->row_info.width = 1;
        // Narrowing the row to one pixel hides the red one, so this pass sees only {7, 7, 7}.
        t.ctx->row_info.rowbytes = 3;
        ASSERT_FALSE(ztest::raises(t.ctx, [&] { png_do_read_transformations(t.ctx); }));
        EXPECT_EQ(png_get_rgb_to_gray_status(t.ctx), 0);

        // The first pass converted the row in place and changed its descriptor, so both are
        // restored before the two-pixel run.
        t.ctx->row_info = {2, 6, COLOR_TYPE_RGB, 8, 3, 24};
        buf = {0, 7, 7, 7, 255, 0, 0};
        t.ctx->row_buf = buf.data();
        ztest::StderrCapture quiet;
        bool failed = ztest::raises(t.ctx, [&] { png_do_read_transformations(t.ctx); });
        quiet.take();
        EXPECT_EQ(failed, c.fails) << c.action;
        // Holds for action 3 too, so the status has to be recorded before the error leaves the
        // pipeline.
        EXPECT_EQ(png_get_rgb_to_gray_status(t.ctx), 1) << c.action;
        EXPECT_EQ(t.m.warnings.size(), c.warns ? 1u : 0u) << c.action;
        if (c.warns) {
            EXPECT_EQ(t.m.warnings[0], "png_do_rgb_to_gray found nongray pixel");
        }
        if (c.fails) {
            ASSERT_EQ(t.m.errors.size(), 1u);
            EXPECT_EQ(t.m.errors[0], "png_do_rgb_to_gray found nongray pixel");
            // After an error no converted row is expected, so the delivery checks are skipped.
            continue;
        }
        // Delivered converted, also after the warning.
        EXPECT_EQ(buf[1], 7);
        // Output starts after the filter byte: {7, 7, 7} lands in buf[1], and {255, 0, 0} in
        // buf[2] as 54.
        EXPECT_EQ(buf[2], 54);
        EXPECT_EQ(t.ctx->row_info.color_type, COLOR_TYPE_GRAY);

        // The status is never cleared by later gray rows.
        buf = {0, 1, 1, 1, 2, 2, 2};
        t.ctx->row_buf = buf.data();
        t.ctx->row_info = {2, 6, COLOR_TYPE_RGB, 8, 3, 24};
        EXPECT_FALSE(ztest::raises(t.ctx, [&] { png_do_read_transformations(t.ctx); }));
        EXPECT_EQ(png_get_rgb_to_gray_status(t.ctx), 1);
        t.ctx->row_buf = nullptr;
    }
    EXPECT_EQ(png_get_rgb_to_gray_status(nullptr), 0);
}

// ---- gray palette ----

TEST(GrayscalePalette, RampsByDepth) {
    // A depth of n bits fills 2^n entries in steps of 255 / (2^n - 1), so 4 bits give 16 entries
    // 17 apart, ending at 255. Depths 3 and 16 must write nothing.
    struct Case {
        int depth, entries, step;
    } cases[] = {{1, 2, 255}, {2, 4, 85}, {4, 16, 17}, {8, 256, 1}, {3, 0, 0}, {16, 0, 0}};
    for (const Case &c : cases) {
        // The fill has a different value per channel to expose stray writes, and entry 257 catches
        // one past the end of the 8-bit ramp.
        std::vector<png_rgb_triple> palette(257, png_rgb_triple{1, 2, 3});
        png_build_grayscale_palette(c.depth, palette.data());
        for (int i = 0; i < 257; ++i) {
            bool filled = i < c.entries;
            uint8_t v = (uint8_t)(i * c.step);
            EXPECT_EQ(palette[i].red, filled ? v : 1) << c.depth << " entry " << i;
            EXPECT_EQ(palette[i].green, filled ? v : 2) << c.depth << " entry " << i;
            EXPECT_EQ(palette[i].blue, filled ? v : 3) << c.depth << " entry " << i;
        }
    }
    png_build_grayscale_palette(8, nullptr);  // ignored
}

}  // namespace
