// SPDX-License-Identifier: Zlib
// Call sequences of programs written for the classic API: a request made
// after the format was announced, a caller's transform that narrows the row.
#include <gtest/gtest.h>

#include <cstring>

#include "support/push_decode.hpp"
#include "support/test_images.hpp"

namespace {

using ztest::Bytes;
using ztest::Decoded;
using ztest::Options;

// ---- a request after png_read_update_info ----

template <void (*Request)(png_context *)>
void up_front(png_context *ctx, png_info_record *) {
    png_set_interlace_handling(ctx);
    Request(ctx);
}

// The caller looks at the announced format first, then asks for more; the
// reader's own png_read_update_info follows.
template <void (*Request)(png_context *)>
void after_a_look(png_context *ctx, png_info_record *info) {
    png_set_interlace_handling(ctx);
    png_read_update_info(ctx, info);
    Request(ctx);
}

struct LateCase {
    const char *name;
    int color_type, depth;
    bool interlaced;
    void (*early)(png_context *, png_info_record *);
    void (*late)(png_context *, png_info_record *);
};

#define LATE(req) up_front<req>, after_a_look<req>
const LateCase late_cases[] = {
    {"gray 16 to rgb", COLOR_TYPE_GRAY, 16, false, LATE(png_set_gray_to_rgb)},
    {"gray 16 to rgb, interlaced", COLOR_TYPE_GRAY, 16, true, LATE(png_set_gray_to_rgb)},
    {"gray 2 expanded", COLOR_TYPE_GRAY, 2, false, LATE(png_set_expand_gray_1_2_4_to_8)},
    {"palette expanded, interlaced", COLOR_TYPE_PALETTE, 8, true, LATE(png_set_palette_to_rgb)},
    {"gray alpha 8 to rgb", COLOR_TYPE_GRAY_ALPHA, 8, false, LATE(png_set_gray_to_rgb)},
};
#undef LATE

Bytes png_for(int color_type, int depth, bool interlaced, uint32_t seed) {
    ztest::Image img = ztest::random_image(13, 9, depth, color_type, seed);
    if (color_type != COLOR_TYPE_PALETTE) return ztest::png_of(img, interlaced);
    ztest::PngBuilder b;
    b.signature().ihdr(img.width, img.height, depth, color_type, interlaced ? 1 : 0).plte(256);
    ztest::add_idats(b, ztest::zlib_compress(ztest::filtered_data(img, interlaced)), 1 << 20);
    return b.iend().bytes();
}

void expect_clean_and_equal(const Decoded &got, const Decoded &want, const std::string &how) {
    EXPECT_FALSE(got.failed) << how << ": " << ztest::summary(got);
    EXPECT_TRUE(got.messages.warnings.empty()) << how << ": " << ztest::summary(got);
    EXPECT_EQ(got.rowbytes, want.rowbytes) << how;
    EXPECT_EQ(got.out_bits, want.out_bits) << how;
    EXPECT_TRUE(got.pixels == want.pixels) << how;
}

TEST(ClassicCallers, RequestAfterAnnouncedFormatGivesThatFormat) {
    for (const LateCase &c : late_cases) {
        SCOPED_TRACE(c.name);
        const Bytes png = png_for(c.color_type, c.depth, c.interlaced, 19);
        Options early, late;
        early.request = c.early;
        late.request = c.late;
        const Decoded want = ztest::decode_sequential(png, early);
        ASSERT_FALSE(want.failed) << ztest::summary(want);
        expect_clean_and_equal(ztest::decode_sequential(png, late), want, "sequential");
        expect_clean_and_equal(ztest::decode_push(png, ztest::random_split(7), late), want, "push");
    }
}

// png_start_read_image after the late request sets the rows up again too.
TEST(ClassicCallers, RequestBeforeStartReadImageGivesThatFormat) {
    const Bytes png = png_for(COLOR_TYPE_GRAY, 16, false, 3);
    Options early;
    early.request = up_front<png_set_gray_to_rgb>;
    const Decoded want = ztest::decode_sequential(png, early);
    ASSERT_FALSE(want.failed);

    ztest::ReadSession s(png);
    ASSERT_FALSE(s.read_info());
    std::vector<Bytes> rows(want.height, Bytes(want.rowbytes));
    std::vector<uint8_t *> pointers;
    for (Bytes &r : rows) pointers.push_back(r.data());
    EXPECT_FALSE(ztest::raises(s.ctx, [&] {
        png_read_update_info(s.ctx, s.info);
        png_set_gray_to_rgb(s.ctx);
        png_start_read_image(s.ctx);
        png_read_image(s.ctx, pointers.data());
    })) << s.messages.errors.at(0);
    EXPECT_TRUE(s.messages.warnings.empty());
    Bytes got;
    for (const Bytes &r : rows) got.insert(got.end(), r.begin(), r.end());
    EXPECT_TRUE(got == want.pixels);
}

// Once rows have gone out, a request that changes their format is refused.
TEST(ClassicCallers, RequestThatChangesTheFormatAfterRowsIsRefused) {
    const Bytes png = png_for(COLOR_TYPE_GRAY, 16, false, 5);
    ztest::ReadSession s(png);
    ASSERT_FALSE(s.read_info());
    Bytes row(13 * 6);
    EXPECT_TRUE(ztest::raises(s.ctx, [&] {
        png_read_update_info(s.ctx, s.info);
        png_read_row(s.ctx, row.data(), nullptr);
        png_set_gray_to_rgb(s.ctx);
        png_read_update_info(s.ctx, s.info);
    }));
    ASSERT_EQ(s.messages.errors.size(), 1u);
    EXPECT_EQ(s.messages.errors[0], "Row format changed after rows were read");
}

// ---- a caller's transform that narrows the row ----

// RGB8 to its green channel; depth and rowbytes are left to the library.
void green_only(png_context *, png_row_desc *row_info, uint8_t *row) {
    for (uint32_t x = 0; x < row_info->width; ++x) row[x] = row[3 * x + 1];
    row_info->channels = 1;
}

void narrow_to_green(png_context *ctx) {
    png_set_read_user_transform_fn(ctx, green_only);
    png_set_user_transform_info(ctx, nullptr, 0, 0);
}

constexpr uint8_t guard_byte = 0xA5;

TEST(ClassicCallers, NarrowingUserTransformDeliversNarrowRows) {
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
        const ztest::Image img = ztest::random_image(11, 7, 8, COLOR_TYPE_RGB, 23);
        const Bytes png = ztest::png_of(img, interlaced);
        const uint32_t w = img.width, announced = 3 * w, guard = 16;

        ztest::ReadSession s(png);
        ASSERT_FALSE(s.read_info());
        std::vector<Bytes> rows(img.height, Bytes(announced + guard, guard_byte));
        std::vector<uint8_t *> pointers;
        for (Bytes &r : rows) pointers.push_back(r.data());
        uint32_t rowbytes = 0;
        EXPECT_FALSE(ztest::raises(s.ctx, [&] {
            narrow_to_green(s.ctx);
            png_set_interlace_handling(s.ctx);
            png_read_update_info(s.ctx, s.info);
            rowbytes = png_get_rowbytes(s.ctx, s.info);
            png_read_image(s.ctx, pointers.data());
        })) << s.messages.errors.at(0);
        EXPECT_EQ(rowbytes, announced);
        EXPECT_EQ(s.ctx->row_info.rowbytes, w);
        for (uint32_t y = 0; y < img.height; ++y) {
            for (uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(rows[y][x], img.row(y)[3 * x + 1]) << "row " << y << " x " << x;
            for (uint32_t i = w; i < announced + guard; ++i)
                ASSERT_EQ(rows[y][i], guard_byte) << "row " << y << " byte " << i;
        }

        Options opt;
        opt.configure = narrow_to_green;
        const Decoded pushed = ztest::decode_push(png, ztest::random_split(3), opt);
        ASSERT_FALSE(pushed.failed) << ztest::summary(pushed);
        ASSERT_EQ(pushed.rowbytes, announced);
        for (uint32_t y = 0; y < img.height; ++y)
            for (uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(pushed.pixels[y * announced + x], img.row(y)[3 * x + 1])
                    << "pushed row " << y << " x " << x;
    }
}

}  // namespace
