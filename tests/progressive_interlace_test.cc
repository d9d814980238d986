// SPDX-License-Identifier: Zlib
// Interlaced images pushed: every pass reports every row, with interlace
// handling or only the rows of each pass without it, the rows combined
// from the reports against the sequential reader's display rows, and the
// combining of rows after the last pass.
#include "support/harness.hpp"
#include "support/png_builder.hpp"
#include "support/push_decode.hpp"
#include "support/test_images.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <tuple>
#include <vector>

using ztest::Bytes;
using ztest::PngBuilder;

namespace {

using ztest::decode_push;
using ztest::Decoded;
using ztest::expect_sound_callbacks;
using ztest::expect_split_independent;
using ztest::Image;
using ztest::new_context;
using ztest::Options;
using ztest::pass_cols;
using ztest::pass_image;
using ztest::png_of;
using ztest::random_image;
using ztest::random_split;
using ztest::Report;
using ztest::summary;

// ---- interlaced images: the row reports ----

TEST(PushInterlace, OneByOneImageReportsFourRows) {
    // Pass 0 holds the pixel. Passes 1, 3 and 5 start at columns 4, 2 and 1, so a width of 1
    // leaves them no columns and no reports; passes 2, 4 and 6 have column 0 but start at rows 4,
    // 2 and 1, so they report row 0 as null.
    Image img = random_image(1, 1, 8, COLOR_TYPE_GRAY, 9);
    Decoded d = expect_split_independent(png_of(img, true));
    ASSERT_FALSE(d.failed) << summary(d);
    std::vector<Report> want = {{0, 0, true}, {0, 2, false}, {0, 4, false}, {0, 6, false}};
    EXPECT_EQ(d.reports, want);
    EXPECT_TRUE(d.pixels == img.pixels);
}

// With interlace handling every pass reports every row once, in order; the
// rows a pass brings nothing to are null.
bool pass_brings_nothing(int pass, uint32_t row) {
    // A stored row also fills the rows below it in its block: pass 2 covers rows 4 to 7 of each 8,
    // pass 4 the last two of each 4, pass 6 the odd rows. Row 5 in pass 2 has data (5 % 8 = 5),
    // row 11 is null (11 % 8 = 3). The other passes start at row 0 and leave no gaps.
    return (pass == 2 && row % 8 < 4) || (pass == 4 && row % 4 < 2) || (pass == 6 && row % 2 == 0);
}

TEST(PushInterlace, EveryPassReportsEveryRowForAllSmallSizes) {
    for (uint32_t w = 1; w <= 17; ++w) {
        for (uint32_t h = 1; h <= 17; ++h) {
            Image img = random_image(w, h, 8, COLOR_TYPE_GRAY, w * 100 + h);
            Decoded d = decode_push(png_of(img, true), random_split(w + h));
            ASSERT_FALSE(d.failed) << w << "x" << h << " " << summary(d);
            expect_sound_callbacks(d, "interlaced");
            ASSERT_TRUE(d.pixels == img.pixels) << w << "x" << h;
            std::vector<Report> want;
            for (int p = 0; p < 7; ++p) {
                // A pass with columns but no stored rows still reports, with nulls. Widths 3 and 4
                // lack just pass 1; from width 5 up, seven passes report.
                if (pass_cols(w, p) == 0) continue;  // narrow images skip passes 1, 3, 5
                for (uint32_t r = 0; r < h; ++r) want.push_back({r, p, !pass_brings_nothing(p, r)});
            }
            ASSERT_EQ(d.reports, want) << w << "x" << h;
        }
    }
}

TEST(PushInterlace, WithoutInterlaceHandlingOnlyPassRowsAreReported) {
    Options opt;
    opt.expand_interlace = false;
    for (auto [w, h, depth] : {std::tuple{1u, 1u, 8}, {3u, 10u, 4}, {9u, 2u, 16}, {13u, 11u, 1}}) {
        Image img = random_image(w, h, depth, COLOR_TYPE_GRAY, w + h);
        Decoded d = expect_split_independent(png_of(img, true, 5), opt);
        ASSERT_FALSE(d.failed) << summary(d);
        std::vector<Report> want;
        for (int p = 0; p < 7; ++p) {
            std::vector<Bytes> rows = pass_image(img, p);
            EXPECT_EQ(d.pass_rows[p], rows) << w << "x" << h << " pass " << p;
            // The row number counts within the pass, not within the image: in the 3x10 image pass
            // 0 holds image rows 0 and 8, reported as 0 and 1.
            for (uint32_t r = 0; r < rows.size(); ++r) want.push_back({r, p, true});
        }
        EXPECT_EQ(d.reports, want) << w << "x" << h;
    }
}

TEST(PushInterlace, NonInterlacedRowsAreNumberedWithinPassZero) {
    Image img = random_image(6, 12, 8, COLOR_TYPE_GRAY, 3);
    Decoded d = expect_split_independent(png_of(img, false, 3));
    ASSERT_FALSE(d.failed);
    ASSERT_EQ(d.reports.size(), 12u);
    for (uint32_t r = 0; r < 12; ++r) EXPECT_EQ(d.reports[r], (Report{r, 0, true}));
}

void expand_passes(png_context *ctx, png_info_record *info) {
    // The request must come before png_read_update_info, which settles the row layout from the
    // requests made so far.
    png_set_interlace_handling(ctx);
    png_read_update_info(ctx, info);
}

// ---- the rows a pass brings nothing to, against the sequential reader ----

// The caller's rows as png_progressive_combine_row builds them, and what
// they held after the last report of each pass.
struct CombinedRows {
    uint32_t rowbytes = 0;
    Bytes rows;
    std::vector<Bytes> after_pass = std::vector<Bytes>(7);
};

void combine_reported_row(png_context *ctx, uint8_t *row, uint32_t number, int pass) {
    auto *c = static_cast<CombinedRows *>(png_get_progressive_ptr(ctx));
    png_progressive_combine_row(ctx, c->rows.data() + size_t(number) * c->rowbytes, row);
    c->after_pass[size_t(pass)] = c->rows;
}

// The display rows of png_read_rows after each pass: where a pass holds no
// pixels of a row, the sequential reader merges the row's stand-in (or
// nothing); the push reader reports it to be combined (or a null row).
// Both come from one table, so the rows must agree after every pass the
// push reader reports (a pass it steps over brings nothing either way).
TEST(PushInterlace, CombinedRowsEqualSequentialDisplayRowsAfterEveryPass) {
    for (auto [w, h, depth, color] : {std::tuple{1u, 1u, 8, COLOR_TYPE_GRAY},
                                      {3u, 2u, 8, COLOR_TYPE_RGB},
                                      {5u, 9u, 8, COLOR_TYPE_GRAY},
                                      {9u, 5u, 16, COLOR_TYPE_GRAY},
                                      {16u, 11u, 1, COLOR_TYPE_GRAY},
                                      {6u, 7u, 4, COLOR_TYPE_GRAY},
                                      {17u, 17u, 8, COLOR_TYPE_RGB}}) {
        Image img = random_image(w, h, depth, color, w * 31 + h);
        Bytes png = png_of(img, true);
        const uint32_t rb = img.rowbytes();

        ztest::ReadSession s(png);
        ASSERT_FALSE(s.read_info());
        int passes = png_set_interlace_handling(s.ctx);
        ASSERT_FALSE(ztest::raises(s.ctx, [&] { png_read_update_info(s.ctx, s.info); }));
        Bytes display(size_t(rb) * h, 0);
        std::vector<uint8_t *> rows(h);
        for (uint32_t y = 0; y < h; ++y) rows[y] = display.data() + size_t(y) * rb;
        std::vector<Bytes> sequential;
        for (int p = 0; p < passes; ++p) {
            ASSERT_FALSE(ztest::raises(
                s.ctx, [&] { png_read_rows(s.ctx, nullptr, rows.data(), uint32_t(rows.size())); }));
            sequential.push_back(display);
        }

        CombinedRows pushed;
        pushed.rowbytes = rb;
        pushed.rows.assign(size_t(rb) * h, 0);
        ztest::Messages m;
        png_context *ctx = new_context(&m);
        png_info_record *info = png_create_info_struct(ctx);
        png_set_progressive_read_fn(ctx, &pushed, expand_passes, combine_reported_row, nullptr);
        ASSERT_FALSE(ztest::raises(
            ctx, [&] { png_process_data(ctx, info, png.data(), uint32_t(png.size())); }));
        png_destroy_read_struct(&ctx, &info, nullptr);

        EXPECT_EQ(pushed.rows, img.pixels) << w << "x" << h;
        for (int p = 0; p < 7; ++p) {
            if (pass_cols(w, p) == 0) continue;  // stepped over by the push reader
            EXPECT_EQ(pushed.after_pass[size_t(p)], sequential[size_t(p)])
                << w << "x" << h << " depth " << depth << " pass " << p;
        }
    }
}

TEST(PushInterlace, CombineRowAfterTheLastPassTakesTheWholeRow) {
    Image img = random_image(5, 2, 8, COLOR_TYPE_GRAY, 31);
    Bytes png = png_of(img, true);
    ztest::Messages m;
    png_context *ctx = new_context(&m);
    png_info_record *info = png_create_info_struct(ctx);
    png_set_progressive_read_fn(ctx, nullptr, expand_passes, nullptr, nullptr);
    ASSERT_FALSE(
        ztest::raises(ctx, [&] { png_process_data(ctx, info, png.data(), uint32_t(png.size())); }));
    EXPECT_EQ(ctx->pass, 7);
    // The last decoded row is row 1, from pass 6.
    Bytes row(5, 0);
    // The second row argument acts as a non-null flag: the same zeroed buffer is passed twice, yet
    // image row 1 must appear, so the pixels come from the context's own row. Pass 6 alone carries
    // row 1, with its 5 columns.
    png_progressive_combine_row(ctx, row.data(), row.data());
    EXPECT_EQ(row, Bytes(img.row(1), img.row(1) + 5));
    Bytes untouched(5, 0);
    // A null new row means the pass brought nothing, so the old row stays as it is; a null context
    // does nothing either.
    png_progressive_combine_row(ctx, untouched.data(), nullptr);
    png_progressive_combine_row(nullptr, untouched.data(), row.data());
    EXPECT_EQ(untouched, Bytes(5, 0));
    png_destroy_read_struct(&ctx, &info, nullptr);
}

}  // namespace
