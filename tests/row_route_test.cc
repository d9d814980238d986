// SPDX-License-Identifier: Zlib
// The fused row passes give the rows of the step-by-step pipeline: every
// PngSuite image and a set of built ones (every colour type and depth, with
// and without tRNS, interlaced or not, odd widths) read through the common
// ways to four bytes a pixel, once as chosen and once with the pass turned
// off, byte for byte; every rule is taken somewhere; a request or new
// colours after the first row make the pass stand down; two decode threads.
#include "transform/row_route.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "support/harness.hpp"
#include "support/png_builder.hpp"
#include "support/pngsuite_files.hpp"
#include "support/test_images.hpp"

namespace fs = std::filesystem;
using ztest::Bytes;

namespace {

void quiet(png_context *, const char *) {}

struct Requests {
    const char *name;
    void (*apply)(png_context *ctx, bool gray, bool alpha);
};

// The ways callers ask for four bytes a pixel, and one the passes leave alone.
const Requests request_sets[] = {
    {"rgba8",
     [](png_context *c, bool gray, bool alpha) {
         png_set_expand(c);
         png_set_strip_16(c);
         if (gray) png_set_gray_to_rgb(c);
         if (!alpha) png_set_add_alpha(c, 0xff, PNG_FILLER_AFTER);
     }},
    {"filler before, always",
     [](png_context *c, bool gray, bool) {
         png_set_expand(c);
         png_set_strip_16(c);
         if (gray) png_set_gray_to_rgb(c);
         png_set_filler(c, 0x5A, PNG_FILLER_BEFORE);
     }},
    {"packing and gray expansion only",
     [](png_context *c, bool gray, bool) {
         png_set_packing(c);
         png_set_packswap(c);
         png_set_expand_gray_1_2_4_to_8(c);
         png_set_strip_16(c);
         if (gray) png_set_gray_to_rgb(c);
         png_set_filler(c, 0xC3, PNG_FILLER_AFTER);
     }},
    {"palette and tRNS by name, interlace first",
     [](png_context *c, bool, bool) {
         png_set_interlace_handling(c);
         png_set_palette_to_rgb(c);
         png_set_tRNS_to_alpha(c);
         png_set_strip_16(c);
         png_set_gray_to_rgb(c);
     }},
    {"16 bits kept",
     [](png_context *c, bool gray, bool alpha) {
         png_set_expand(c);
         if (gray) png_set_gray_to_rgb(c);
         if (!alpha) png_set_add_alpha(c, 0xA5C3, PNG_FILLER_AFTER);
     }},
    {"bgr",
     [](png_context *c, bool gray, bool) {
         png_set_expand(c);
         png_set_strip_16(c);
         png_set_bgr(c);
         if (gray) png_set_gray_to_rgb(c);
         png_set_filler(c, 0xff, PNG_FILLER_AFTER);
     }},
};

// What a read leaves.
struct Read {
    bool failed = false;
    uint8_t route = 0;           // the pass chosen (0: none)
    bool still_applies = false;  // after the last row
    png_row_desc last_row{};     // the description the last row was left with
};

// Reads `png` whole with `requests`; `routes` false turns the pass off.
// A change made after the first row, one that keeps the row format;
// whether it reaches what the steps read on these images (a tRNS set on the
// record reaches the context only through a new alpha array).
struct Late {
    const char *name;
    void (*apply)(png_context *ctx, png_info_record *info);
    bool seen;
};
// The rows live outside the frame that sets the return point.
bool decode(const Bytes &png, const Requests &requests, bool routes, const Late *late,
            Bytes &pixels, std::vector<uint8_t *> &rows, Read &out, int threads = 1) {
    png_context *ctx = png_create_read_struct(ZEDARA_VERSION_TEXT, nullptr, quiet, quiet);
    png_info_record *info = png_create_info_struct(ctx);
    ztest::MemorySource src;
    src.bytes = png;
    if (setjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)))) {
        png_destroy_read_struct(&ctx, &info, nullptr);
        out.failed = true;
        return false;
    }
    ztest::use_memory_source(ctx, &src);
    png_set_decode_threads(ctx, threads);
    png_read_info(ctx, info);
    const int ct = png_get_color_type(ctx, info);
    requests.apply(ctx, !(ct & PNG_COLOR_MASK_COLOR),
                   (ct & PNG_COLOR_MASK_ALPHA) || png_get_valid(ctx, info, PNG_INFO_tRNS));
    // De-interlacing is left to png_read_image, as most callers leave it.
    const bool interlaced = png_get_interlace_type(ctx, info) != PNG_INTERLACE_NONE;
    png_read_update_info(ctx, info);
    out.route = ctx->row_route.kind;
    if (!routes) ctx->row_route.kind = 0;
    const size_t rowbytes = png_get_rowbytes(ctx, info);
    const uint32_t height = png_get_image_height(ctx, info);
    pixels.assign(rowbytes * height, 0);
    rows.resize(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = pixels.data() + y * rowbytes;
    if (late != nullptr && !interlaced && height > 1) {
        png_read_row(ctx, rows[0], nullptr);
        late->apply(ctx, info);
        for (uint32_t y = 1; y < height; ++y) png_read_row(ctx, rows[y], nullptr);
    } else {
        png_read_image(ctx, rows.data());
    }
    png_row_desc stored{};
    stored.color_type = ctx->color_type;
    stored.bit_depth = ctx->bit_depth;
    out.still_applies = zedara::row_route_applies(ctx, stored);
    out.last_row = ctx->row_info;
    png_read_end(ctx, nullptr);
    png_destroy_read_struct(&ctx, &info, nullptr);
    return true;
}

// Both reads of one image with one set of requests; returns the pass chosen.
uint8_t expect_same_rows(const std::string &name, const Bytes &png, const Requests &r,
                         const Late *late = nullptr) {
    Bytes fused, chain;
    std::vector<uint8_t *> rows;
    Read a, b;
    decode(png, r, true, late, fused, rows, a);
    decode(png, r, false, late, chain, rows, b);
    SCOPED_TRACE(name + ", " + r.name + (late ? std::string(", late ") + late->name : ""));
    EXPECT_EQ(a.failed, b.failed);
    EXPECT_TRUE(fused == chain);
    EXPECT_EQ(a.last_row.color_type, b.last_row.color_type);
    EXPECT_EQ(a.last_row.channels, b.last_row.channels);
    EXPECT_EQ(a.last_row.bit_depth, b.last_row.bit_depth);
    EXPECT_EQ(a.last_row.pixel_depth, b.last_row.pixel_depth);
    EXPECT_EQ(a.last_row.rowbytes, b.last_row.rowbytes);
    // De-interlacing asked for by png_read_image keeps the pass; a later
    // request does not.
    if (a.route != 0 && !a.failed) {
        EXPECT_EQ(a.still_applies, late == nullptr || !late->seen);
    }
    return a.route;
}

// Random pixels of every format, with a tRNS chunk whose colour or alphas
// the pixels meet, and a palette of random colours.
Bytes built_image(int color_type, int depth, bool tRNS, bool interlaced, uint32_t seed,
                  uint32_t width = 37, uint32_t height = 9) {
    const ztest::Image img = ztest::random_image(width, height, depth, color_type, seed);
    ztest::PngBuilder b;
    b.signature().ihdr(img.width, img.height, depth, color_type, interlaced ? 1 : 0);
    std::mt19937 rng(seed);
    if (color_type == COLOR_TYPE_PALETTE) {
        Bytes plte(3 * 256);
        for (auto &v : plte) v = uint8_t(rng());
        b.chunk("PLTE", plte);
    }
    if (tRNS) {
        Bytes t;
        const uint8_t *p = img.pixels.data();
        if (color_type == COLOR_TYPE_PALETTE) {
            t.resize(100);
            for (auto &v : t) v = uint8_t(rng());
        } else if (color_type == COLOR_TYPE_GRAY) {
            // The first pixel's gray, whatever its depth.
            const unsigned v = depth == 16 ? (p[0] << 8 | p[1]) : p[0] >> (8 - depth);
            t = ztest::be16(uint16_t(v));
        } else {
            const int n = depth / 8;
            for (int k = 0; k < 3; ++k)
                t = ztest::concat(
                    {t, ztest::be16(uint16_t(n == 2 ? (p[2 * k] << 8 | p[2 * k + 1]) : p[k]))});
        }
        b.chunk("tRNS", t);
    }
    ztest::add_idats(b, ztest::zlib_compress(ztest::filtered_data(img, interlaced)), 1 << 20);
    return b.iend().bytes();
}

struct Format {
    int color_type;
    std::vector<int> depths;
    bool may_have_tRNS;
};

const Format formats[] = {
    {COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}, true}, {COLOR_TYPE_RGB, {8, 16}, true},
    {COLOR_TYPE_PALETTE, {1, 2, 4, 8}, true},  {COLOR_TYPE_GRAY_ALPHA, {8, 16}, false},
    {COLOR_TYPE_RGB_ALPHA, {8, 16}, false},
};

TEST(RowRoute, FusedRowsEqualTheStepsOnEveryImage) {
    const std::string suite = ztest::pngsuite_dir();
    ASSERT_FALSE(suite.empty()) << "the PngSuite images are missing";
    std::vector<std::pair<std::string, Bytes>> images;
    for (const auto &entry : fs::directory_iterator(suite)) {
        const std::string name = entry.path().filename().string();
        if (entry.path().extension() == ".png" && name[0] != 'x')
            images.emplace_back(name, ztest::read_file(entry.path()));
    }
    ASSERT_GT(images.size(), 150u);
    uint32_t seed = 1;
    for (const Format &f : formats)
        for (int depth : f.depths)
            for (bool tRNS : {false, true})
                for (bool interlaced : {false, true}) {
                    if (tRNS && !f.may_have_tRNS) continue;
                    const std::string name = "built type " + std::to_string(f.color_type) +
                                             " depth " + std::to_string(depth) +
                                             (tRNS ? " tRNS" : "") + (interlaced ? " adam7" : "");
                    images.emplace_back(name,
                                        built_image(f.color_type, depth, tRNS, interlaced, seed++));
                }
    std::set<uint8_t> taken;
    for (const auto &[name, png] : images)
        for (const Requests &r : request_sets) taken.insert(expect_same_rows(name, png, r));
    for (uint8_t kind = 1; kind <= zedara::row_route_rule_count(); ++kind)
        EXPECT_TRUE(taken.count(kind)) << "rule " << int(kind) << " was never taken";
    EXPECT_TRUE(taken.count(0)) << "every read took a pass";
}

const png_color16_value late_colour{0, 1, 2, 3, 1};
const Late late_changes[] = {
    {"bgr", [](png_context *c, png_info_record *) { png_set_bgr(c); }, true},
    {"filler", [](png_context *c, png_info_record *) { png_set_filler(c, 0x11, PNG_FILLER_AFTER); },
     true},
    {"tRNS",
     [](png_context *c, png_info_record *i) {
         static const uint8_t alphas[3] = {0, 128, 7};
         png_set_tRNS(c, i, alphas, 3, &late_colour);
     },
     false},
    {"palette",
     [](png_context *c, png_info_record *i) {
         png_rgb_triple reds[256];
         for (int k = 0; k < 256; ++k) reds[k] = {uint8_t(k), 0, 0};
         png_set_PLTE(c, i, reds, 256);
     },
     true},
};

TEST(RowRoute, ChangesAfterTheFirstRowStandThePassDown) {
    for (const Late &late : late_changes)
        for (const Format &f : formats)
            for (int depth : f.depths) {
                if (late.name == std::string("palette") && f.color_type != COLOR_TYPE_PALETTE)
                    continue;
                const Bytes png = built_image(f.color_type, depth, false, false, 99);
                const uint8_t kind = expect_same_rows("built type " + std::to_string(f.color_type) +
                                                          " depth " + std::to_string(depth),
                                                      png, request_sets[0], &late);
                if (f.color_type != COLOR_TYPE_RGB_ALPHA) {
                    EXPECT_NE(kind, 0);
                }
            }
}

// Whole-image reads on two threads run the rows on a copy of the context,
// the pass and its table with it.  Images large enough to be handed over.
TEST(RowRoute, TwoDecodeThreadsGiveTheRowsOfTheSteps) {
    const Format big[] = {{COLOR_TYPE_PALETTE, {8}, true},
                          {COLOR_TYPE_GRAY, {8}, false},
                          {COLOR_TYPE_RGB, {8, 16}, false}};
    for (const Format &f : big)
        for (int depth : f.depths) {
            const Bytes png = built_image(f.color_type, depth, f.may_have_tRNS, false, 7, 700, 400);
            Bytes threaded, chain;
            std::vector<uint8_t *> rows;
            Read a, b;
            decode(png, request_sets[0], true, nullptr, threaded, rows, a, 2);
            decode(png, request_sets[0], false, nullptr, chain, rows, b, 1);
            SCOPED_TRACE("type " + std::to_string(f.color_type) + " depth " +
                         std::to_string(depth));
            EXPECT_FALSE(a.failed || b.failed);
            EXPECT_NE(a.route, 0);
            EXPECT_TRUE(threaded == chain);
        }
}

}  // namespace
