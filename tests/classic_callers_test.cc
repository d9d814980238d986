// SPDX-License-Identifier: Zlib
// Call sequences of programs written for the classic API: a request made
// after the format was announced, a caller's transform that narrows the row,
// the copy of an animated file by a still-image program.
#include <gtest/gtest.h>

#include <cstring>

#include "support/apng.hpp"
#include "support/push_decode.hpp"
#include "support/test_images.hpp"
#include "write_fixture.hpp"

namespace {

using ztest::Bytes;
using ztest::Decoded;
using ztest::Options;

// ---- a request after png_read_update_info ----

template <void (*Request)(png_context *)>
void up_front(png_context *ctx, png_info_record *) {
    // Both variants ask for interlace handling first, so they differ only in where Request stands
    // relative to the update.
    png_set_interlace_handling(ctx);
    Request(ctx);
}

// The caller looks at the announced format first, then asks for more; the
// reader's own png_read_update_info follows.
template <void (*Request)(png_context *)>
void after_a_look(png_context *ctx, png_info_record *info) {
    png_set_interlace_handling(ctx);
    // This settles the output format without Request; the later update has to work it out again
    // with Request included.
    png_read_update_info(ctx, info);
    Request(ctx);
}

// early produces the reference decode and late the decode under test; both must end in the same
// rows.
struct LateCase {
    const char *name;
    int color_type, depth;
    bool interlaced;
    void (*early)(png_context *, png_info_record *);
    void (*late)(png_context *, png_info_record *);
};

// Expands to the two initialisers early and late, in the field order of LateCase. The request is a
// template argument, so the results are plain function pointers that fit the table.
#define LATE(req) up_front<req>, after_a_look<req>
const LateCase late_cases[] = {
    {"gray 16 to rgb", COLOR_TYPE_GRAY, 16, false, LATE(png_set_gray_to_rgb)},
    {"gray 16 to rgb, interlaced", COLOR_TYPE_GRAY, 16, true, LATE(png_set_gray_to_rgb)},
    {"gray 2 expanded", COLOR_TYPE_GRAY, 2, false, LATE(png_set_expand_gray_1_2_4_to_8)},
    {"palette expanded, interlaced", COLOR_TYPE_PALETTE, 8, true, LATE(png_set_palette_to_rgb)},
    {"gray alpha 8 to rgb", COLOR_TYPE_GRAY_ALPHA, 8, false, LATE(png_set_gray_to_rgb)},
};
#undef LATE

// Palette images are assembled by hand because they need a PLTE chunk between IHDR and the data.
// The interlaced flag goes to both ihdr and filtered_data, which must agree or the rows would be
// cut wrongly.
Bytes png_for(int color_type, int depth, bool interlaced, uint32_t seed) {
    // A width of 13 leaves a partly filled last byte at low depths: 13 pixels of 2 bits are 26
    // bits, stored in 4 bytes.
    ztest::Image img = ztest::random_image(13, 9, depth, color_type, seed);
    if (color_type != COLOR_TYPE_PALETTE) return ztest::png_of(img, interlaced);
    ztest::PngBuilder b;
    b.signature().ihdr(img.width, img.height, depth, color_type, interlaced ? 1 : 0).plte(256);
    ztest::add_idats(b, ztest::zlib_compress(ztest::filtered_data(img, interlaced)), 1 << 20);
    return b.iend().bytes();
}

// Row size and output bits are compared besides the pixels, since equal bytes could still be
// announced under another layout. EXPECT lets one call report every difference, and how tells
// which reader produced it.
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
        // The reference is asserted first: comparing with a decode that failed would prove
        // nothing.
        const Decoded want = ztest::decode_sequential(png, early);
        ASSERT_FALSE(want.failed) << ztest::summary(want);
        expect_clean_and_equal(ztest::decode_sequential(png, late), want, "sequential");
        // The push reader sets its rows up on another path, so the late request is tried there as
        // well.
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
    // Rows take their size from the reference, not from the format announced before the request:
    // gray 16 needs 13 * 2 = 26 bytes, RGB 16 needs 13 * 6 = 78.
    std::vector<Bytes> rows(want.height, Bytes(want.rowbytes));
    std::vector<uint8_t *> pointers;
    for (Bytes &r : rows) pointers.push_back(r.data());
    // raises runs the calls under a return point and tells whether an error came. The streamed
    // errors.at(0) is evaluated only when the expectation fails, so an empty list does no harm on
    // success.
    EXPECT_FALSE(ztest::raises(s.ctx, [&] {
        png_read_update_info(s.ctx, s.info);
        png_set_gray_to_rgb(s.ctx);
        png_start_read_image(s.ctx);
        png_read_image(s.ctx, pointers.data());
    })) << s.messages.errors.at(0);
    EXPECT_TRUE(s.messages.warnings.empty());
    Bytes got;
    // The reference holds its rows in one block, so these are joined in order before comparing.
    for (const Bytes &r : rows) got.insert(got.end(), r.begin(), r.end());
    EXPECT_TRUE(got == want.pixels);
}

// Once rows have gone out, a request that changes their format is refused.
TEST(ClassicCallers, RequestThatChangesTheFormatAfterRowsIsRefused) {
    const Bytes png = png_for(COLOR_TYPE_GRAY, 16, false, 5);
    ztest::ReadSession s(png);
    ASSERT_FALSE(s.read_info());
    // Sized for RGB 16, 78 bytes, although the row read below is still gray and takes 26.
    Bytes row(13 * 6);
    EXPECT_TRUE(ztest::raises(s.ctx, [&] {
        png_read_update_info(s.ctx, s.info);
        // One delivered row is enough to fix the format. The request and second update that follow
        // would turn 26-byte rows into 78-byte ones in the middle of the image.
        png_read_row(s.ctx, row.data(), nullptr);
        png_set_gray_to_rgb(s.ctx);
        png_read_update_info(s.ctx, s.info);
    }));
    // The size is asserted before the list is indexed, and it shows that the refusal is reported
    // once.
    ASSERT_EQ(s.messages.errors.size(), 1u);
    EXPECT_EQ(s.messages.errors[0], "Row format changed after rows were read");
}

// ---- a caller's transform that narrows the row ----

// RGB8 to its green channel; depth and rowbytes are left to the library.
void green_only(png_context *, png_row_desc *row_info, uint8_t *row) {
    // Works in place from left to right: the byte read at 3 * x + 1 always lies ahead of the byte
    // written at x, so no green sample is overwritten before it is used. For x = 1, byte 4 moves
    // to byte 1.
    for (uint32_t x = 0; x < row_info->width; ++x) row[x] = row[3 * x + 1];
    // With channels down from 3 to 1, the library has to work out the new row size itself: 11
    // pixels shrink from 33 bytes to 11.
    row_info->channels = 1;
}

void narrow_to_green(png_context *ctx) {
    png_set_read_user_transform_fn(ctx, green_only);
    // Zero depth and channels announce no change, so png_get_rowbytes keeps giving the RGB size
    // while the rows that come out are narrower.
    png_set_user_transform_info(ctx, nullptr, 0, 0);
}

// Prefilled into the rows, so that a write beyond the narrow row shows up as a changed byte.
constexpr uint8_t guard_byte = 0xA5;

TEST(ClassicCallers, NarrowingUserTransformDeliversNarrowRows) {
    // Interlaced files matter here because pixels of several passes are merged into a row, and
    // that must use the narrowed pixel size.
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
        const ztest::Image img = ztest::random_image(11, 7, 8, COLOR_TYPE_RGB, 23);
        const Bytes png = ztest::png_of(img, interlaced);
        // With w = 11, announced is 33 and each buffer is 33 + 16 = 49 bytes long.
        const uint32_t w = img.width, announced = 3 * w, guard = 16;

        ztest::ReadSession s(png);
        ASSERT_FALSE(s.read_info());
        std::vector<Bytes> rows(img.height, Bytes(announced + guard, guard_byte));
        std::vector<uint8_t *> pointers;
        for (Bytes &r : rows) pointers.push_back(r.data());
        uint32_t rowbytes = 0;
        EXPECT_FALSE(ztest::raises(s.ctx, [&] {
            // The transform has to be registered before the update that fixes the row format.
            narrow_to_green(s.ctx);
            png_set_interlace_handling(s.ctx);
            png_read_update_info(s.ctx, s.info);
            rowbytes = png_get_rowbytes(s.ctx, s.info);
            png_read_image(s.ctx, pointers.data());
        })) << s.messages.errors.at(0);
        // Two sizes hold at once: 33 bytes announced to the caller, and 11 in the context's row
        // record once rows have passed through the transform.
        EXPECT_EQ(rowbytes, announced);
        EXPECT_EQ(s.ctx->row_info.rowbytes, w);
        for (uint32_t y = 0; y < img.height; ++y) {
            for (uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(rows[y][x], img.row(y)[3 * x + 1]) << "row " << y << " x " << x;
            // Bytes 11 to 48 must be untouched, which covers the unused rest of the announced row
            // as well as the guard behind it.
            for (uint32_t i = w; i < announced + guard; ++i)
                ASSERT_EQ(rows[y][i], guard_byte) << "row " << y << " byte " << i;
        }

        Options opt;
        opt.configure = narrow_to_green;
        const Decoded pushed = ztest::decode_push(png, ztest::random_split(3), opt);
        ASSERT_FALSE(pushed.failed) << ztest::summary(pushed);
        // Asserted because the loop below steps by the announced size. Narrow rows still start 33
        // bytes apart, so pixel x of row 2 is at 66 + x.
        ASSERT_EQ(pushed.rowbytes, announced);
        for (uint32_t y = 0; y < img.height; ++y)
            for (uint32_t x = 0; x < w; ++x)
                ASSERT_EQ(pushed.pixels[y * announced + x], img.row(y)[3 * x + 1])
                    << "pushed row " << y << " x " << x;
    }
}

// ---- a still-image program copying an animated file ----

enum class Writer { whole, rows };

// png_read_png, then the same record written by png_write_png or by the
// row writer; the copy or empty when either side failed.
Bytes copy_as_still(const Bytes &file, Writer how, ztest::Messages &m) {
    // Reader and writer record into the same m, so the caller finds the message whichever side
    // failed.
    png_context *r = ztest::new_context(&m);
    png_info_record *info = png_create_info_struct(r);
    ztest::MemorySource src{file, 0};
    ztest::use_memory_source(r, &src);
    png_context *w = png_create_write_struct(ZEDARA_VERSION_TEXT, &m, ztest::record_error,
                                             ztest::record_warning);
    ztest::MemorySink sink;
    ztest::use_memory_sink(w, &sink);
    bool failed = ztest::raises(r, [&] { png_read_png(r, info, 0); });
    // The short circuit keeps the writer from running on a record that a failed read left
    // incomplete.
    failed = failed || ztest::raises(w, [&] {
                 if (how == Writer::whole) {
                     png_write_png(w, info, 0);
                     // Leaves the lambda, not the function, so the cleanup below still runs.
                     return;
                 }
                 png_write_info(w, info);
                 // The row pointers belong to the info record, which therefore has to live until
                 // writing is done.
                 png_write_image(w, png_get_rows(r, info));
                 png_write_end(w, info);
             });
    // The record was made by the reader, so the writer is destroyed without it and the reader
    // frees it once.
    png_destroy_write_struct(&w, nullptr);
    png_destroy_read_struct(&r, &info, nullptr);
    // Empty stands for failure; bytes the sink took before an error are dropped, so a partial file
    // is never returned.
    return failed ? Bytes() : sink.bytes;
}

// idat_is_frame tells whether the IDAT image is also the first frame or a default image apart from
// the animation.
struct AnimatedCase {
    const char *name;
    int color_type, depth;
    bool interlaced, idat_is_frame;
};
const AnimatedCase animated_cases[] = {
    {"rgba 8, IDAT the first frame", COLOR_TYPE_RGB_ALPHA, 8, false, true},
    {"palette, default image apart, interlaced", COLOR_TYPE_PALETTE, 8, true, false},
    {"gray 16, default image apart", COLOR_TYPE_GRAY, 16, false, false},
};

TEST(ClassicCallers, AnimatedFileCopiedByAStillProgramIsItsDefaultImage) {
    uint32_t seed = 40;
    for (const AnimatedCase &c : animated_cases) {
        const ztest::Animation a = ztest::random_animation(20, 14, c.depth, c.color_type,
                                                           c.interlaced, c.idat_is_frame, ++seed);
        Bytes file;
        ASSERT_TRUE(ztest::write_animation(a, file, nullptr)) << c.name;
        // The ordinary sequential decode of the animated file serves as the reference for the
        // still copy.
        const ztest::Decoded want = ztest::decode_sequential(file);
        ASSERT_FALSE(want.failed) << c.name;
        // Both writer routes get the same file, since either could carry animation state over from
        // the record.
        for (Writer how : {Writer::whole, Writer::rows}) {
            const std::string name =
                std::string(c.name) + (how == Writer::whole ? ", png_write_png" : ", row writer");
            ztest::Messages m;
            const Bytes copy = copy_as_still(file, how, m);
            ASSERT_FALSE(copy.empty()) << name << ": " << (m.errors.empty() ? "" : m.errors[0]);
            // Any of these chunk types would mark the copy as animated, although only its still
            // image was written.
            for (const std::string &type : wtest::chunk_order(copy))
                EXPECT_TRUE(type != "acTL" && type != "fcTL" && type != "fdAT")
                    << name << ": " << type;
            const ztest::Decoded got = ztest::decode_sequential(copy);
            EXPECT_FALSE(got.failed) << name;
            EXPECT_TRUE(got.pixels == want.pixels) << name;
            std::string out;
            // An outside check of the chunk structure by the pngcheck tool; the shell expands $F,
            // and exit status 0 means it accepted the file.
            EXPECT_EQ(ztest::run_on_file(copy, "pngcheck -q \"$F\"", &out), 0) << name << out;
        }
    }
}

}  // namespace
