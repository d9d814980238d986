// SPDX-License-Identifier: Zlib
// Every pair and triple of read requests on every colour type and bit
// depth, interlaced and not, through both readers: each delivered row has
// the format png_read_update_info announced (its channels, depth and
// png_get_rowbytes bytes) and never a byte more.
#include <gtest/gtest.h>
#include "core/records.hpp"

#include <cstring>
#include <string>
#include <vector>

#include "support/harness.hpp"
#include "support/png_builder.hpp"
#include "support/test_images.hpp"

namespace {

using ztest::Bytes;

// The name goes into failure labels and is the key that request_index looks up, so it has to be
// unique in the table. A plain function pointer is enough because the lambdas below capture
// nothing; the data they pass lives at namespace scope.
struct Request {
    const char *name;
    void (*apply)(png_context *);
};

// The eight corners of the RGB cube: each component is either 0 or 255.
png_rgb_triple quantize_palette[8] = {{0, 0, 0},     {255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                      {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {255, 255, 255}};
// Red, green, blue and gray are all 90, so this counts as a gray background.
// GrayBackgroundWithQuantizeIsRgb depends on that and would test something else with a coloured
// value.
const png_color16_value gray_background{0, 90, 90, 90, 90};
png_color8_bits shift_bits{3, 5, 4, 6, 7};

// Requests are applied in the order of the picked indexes, and the pair and triple loops pick
// rising indexes, so table order is call order there. The 22 entries give 22 * 21 / 2 = 231 pairs
// and 1540 triples for each image.
const Request requests[] = {
    {"expand", png_set_expand},
    {"strip_16", png_set_strip_16},
    {"strip_alpha", png_set_strip_alpha},
    {"tRNS_to_alpha", png_set_tRNS_to_alpha},
    {"gray_to_rgb", png_set_gray_to_rgb},
    {"rgb_to_gray", [](png_context *c) { png_set_rgb_to_gray(c, 1, -1, -1); }},
    {"background", [](png_context *c) { png_set_background(c, &gray_background, 1, 0, 1.0); }},
    {"background_expand",
     [](png_context *c) { png_set_background(c, &gray_background, 2, 1, 1.0); }},
    {"gamma", [](png_context *c) { png_set_gamma(c, 2.2, 0.45455); }},
    {"quantize", [](png_context *c) { png_set_quantize(c, quantize_palette, 8, 8, nullptr, 1); }},
    {"packing", png_set_packing},
    {"packswap", png_set_packswap},
    {"shift", [](png_context *c) { png_set_shift(c, &shift_bits); }},
    {"invert_mono", png_set_invert_mono},
    {"bgr", png_set_bgr},
    {"filler", [](png_context *c) { png_set_filler(c, 0xBEEF, PNG_FILLER_AFTER); }},
    {"add_alpha", [](png_context *c) { png_set_add_alpha(c, 0x1234, PNG_FILLER_BEFORE); }},
    {"invert_alpha", png_set_invert_alpha},
    {"swap_alpha", png_set_swap_alpha},
    {"swap", png_set_swap},
    {"expand_gray", png_set_expand_gray_1_2_4_to_8},
    // A caller's step that declares its format: the rows take it, within
    // the announced bound (the larger of the row's and the declared).
    {"user_transform",
     [](png_context *c) {
         // The callback changes nothing, so rows may leave narrower than the declared four
         // channels of 8 bits. That is why announce clears exact when this request is picked.
         png_set_read_user_transform_fn(c, [](png_context *, png_row_desc *, uint8_t *) {});
         png_set_user_transform_info(c, nullptr, 8, 4);
     }},
};
constexpr size_t request_count = sizeof requests / sizeof requests[0];

struct Format {
    int color_type, bit_depth;
    bool tRNS;
};

std::vector<Format> every_format() {
    std::vector<Format> out;
    const std::pair<int, std::vector<int>> kinds[] = {
        {COLOR_TYPE_GRAY, {1, 2, 4, 8, 16}}, {COLOR_TYPE_RGB, {8, 16}},
        {COLOR_TYPE_PALETTE, {1, 2, 4, 8}},  {COLOR_TYPE_GRAY_ALPHA, {8, 16}},
        {COLOR_TYPE_RGB_ALPHA, {8, 16}},
    };
    for (const auto &[ct, depths] : kinds)
        for (int d : depths) {
            out.push_back({ct, d, false});
            // The PNG standard forbids tRNS on types with an alpha channel, so only gray, RGB and
            // palette get the second variant: 11 * 2 + 4 = 26 formats.
            if (!(ct & COLOR_MASK_ALPHA)) out.push_back({ct, d, true});
        }
    return out;
}

// Palette images get alpha values for their first four entries; the others get one 16-bit sample
// per colour channel. The gray key is 1 because that value exists at every depth, down to 1 bit.
Bytes trns_payload(const Format &f) {
    if (f.color_type == COLOR_TYPE_PALETTE) return {0, 128, 255, 7};
    if (f.color_type == COLOR_TYPE_GRAY) return ztest::be16(1);
    return ztest::concat({ztest::be16(1), ztest::be16(2), ztest::be16(3)});
}

// Nine pixels do not end on a byte boundary at depths 1, 2 and 4 (9, 18 and 36 bits need 2, 3 and
// 5 bytes), so the rounding of row sizes is covered. A 9 by 5 image also has pixels in all seven
// interlace passes.
Bytes image_of(const Format &f, bool interlaced, uint32_t w = 9, uint32_t h = 5) {
    const ztest::Image img = ztest::random_image(w, h, f.bit_depth, f.color_type, 77);
    ztest::PngBuilder b;
    b.signature().ihdr(w, h, f.bit_depth, f.color_type, interlaced ? 1 : 0);
    // The chunk stores gamma times 100000, so this is the same 0.45455 that the gamma request
    // passes. gAMA has to precede PLTE, and tRNS has to follow PLTE and precede IDAT.
    b.chunk("gAMA", ztest::be32(45455));
    if (f.color_type == COLOR_TYPE_PALETTE) b.plte(256);
    if (f.tRNS) b.chunk("tRNS", trns_payload(f));
    b.idat(ztest::filtered_data(img, interlaced));
    return b.iend().bytes();
}

// The caller's rows: exactly the announced bytes each, followed by a guard
// band that must stay untouched.
constexpr size_t guard_band = 16;
// Differs from the zeros the rows start with, so stray zero bytes show up in the band too.
constexpr uint8_t guard_byte = 0xA5;

// The pointers refer to buffers owned by rows, so rows must not be resized after construction, and
// a copy of this struct would still point into the original.
struct Rows {
    std::vector<Bytes> rows;
    std::vector<uint8_t *> pointers;
    Rows(uint32_t height, uint32_t rowbytes) : rows(height, Bytes(rowbytes + guard_band, 0)) {
        for (Bytes &r : rows) {
            std::memset(r.data() + rowbytes, guard_byte, guard_band);
            pointers.push_back(r.data());
        }
    }
    // Expects the same rowbytes as the constructor got; with another value it would look at the
    // wrong bytes.
    bool guards_intact(uint32_t rowbytes) const {
        for (const Bytes &r : rows)
            for (size_t i = 0; i < guard_band; ++i)
                if (r[rowbytes + i] != guard_byte) return false;
        return true;
    }
};

struct Announced {
    uint32_t rowbytes = 0;
    uint8_t channels = 0, bit_depth = 0;
    bool exact = true;  // false where a caller's step may leave narrower rows
};

// What each row looked like when it left the pipeline.
struct RowCheck {
    Announced announced;
    int rows = 0, wrong = 0;
    void check(png_context *ctx) {
        ++rows;
        const png_row_desc &r = ctx->row_info;
        // Computed for the full image width and rounded up to whole bytes: 9 pixels at 4 bits are
        // 36 bits, so 5 bytes.
        const uint32_t bytes = PNG_ROWBYTES(r.pixel_depth, ctx->width);
        // With a user transform the announcement is only an upper bound, so narrower rows pass and
        // channels and depth are not compared.
        if (!announced.exact) {
            if (bytes > announced.rowbytes) ++wrong;
        } else if (r.channels != announced.channels || r.bit_depth != announced.bit_depth ||
                   bytes != announced.rowbytes) {
            ++wrong;
        }
    }
};

// Shared by both readers, and to be called once the header information has been read. All requests
// come before png_read_update_info because that call fixes the format; a later one makes reading
// fail, as RequestAfterTheAnnouncementIsRefused checks.
Announced announce(png_context *ctx, png_info_record *info, const std::vector<size_t> &picked) {
    for (size_t k : picked) requests[k].apply(ctx);
    png_set_interlace_handling(ctx);
    png_read_update_info(ctx, info);
    return {png_get_rowbytes(ctx, info), png_get_channels(ctx, info), png_get_bit_depth(ctx, info),
            !(ctx->transformations & XFORM_USER_TRANSFORM)};
}

std::string label(const Format &f, bool interlaced, const std::vector<size_t> &picked) {
    std::string s = "type " + std::to_string(f.color_type) + " depth " +
                    std::to_string(f.bit_depth) + (f.tRNS ? " tRNS" : "") +
                    (interlaced ? " interlaced:" : ":");
    for (size_t k : picked) s += std::string(" ") + requests[k].name;
    return s;
}

// The row status callback has no parameter for test data, so it finds the active check through
// this global. read_sequentially points it at a local before the first row is read, so it is
// meaningful only during that call.
RowCheck *current_check = nullptr;
void check_row(png_context *ctx, uint32_t, int) { current_check->check(ctx); }

// Sequential reading into rows of exactly the announced size.
void read_sequentially(const Bytes &png, const std::vector<size_t> &picked, const std::string &what,
                       Announced *announced_out = nullptr, Bytes *pixels = nullptr) {
    ztest::ReadSession s(png);
    // A failed ASSERT returns from this helper only: the calling test goes on, and announced_out
    // keeps its defaults.
    ASSERT_FALSE(s.read_info()) << what;
    RowCheck check;
    // Declared outside the lambda so that the guards can be checked and the buffers freed even
    // when an error ends the lambda early.
    Rows *rows = nullptr;
    bool failed = ztest::raises(s.ctx, [&] {
        check.announced = announce(s.ctx, s.info, picked);
        current_check = &check;
        png_set_read_status_fn(s.ctx, check_row);
        rows = new Rows(s.info->height, check.announced.rowbytes);
        png_read_image(s.ctx, rows->pointers.data());
    });
    EXPECT_FALSE(failed) << what << ": " << (s.messages.errors.empty() ? "" : s.messages.errors[0]);
    // Still null when the announcement itself failed, since the buffers are sized from it.
    if (rows != nullptr) {
        EXPECT_TRUE(rows->guards_intact(check.announced.rowbytes)) << what;
        // Appends the rows one after another without their guard bands.
        if (pixels != nullptr)
            for (const Bytes &r : rows->rows)
                pixels->insert(pixels->end(), r.begin(), r.begin() + check.announced.rowbytes);
    }
    EXPECT_EQ(check.wrong, 0) << what;
    if (announced_out != nullptr) *announced_out = check.announced;
    delete rows;
}

// The callbacks reach this through png_get_progressive_ptr. picked has to be filled in before any
// data is fed, because push_info applies it; rows is allocated there and deleted by read_pushed.
struct PushState {
    std::vector<size_t> picked;
    RowCheck check;
    Rows *rows = nullptr;
};

// The push reader calls this when the chunks before the image data are complete. Requests can
// still be made at that moment, and the row size becomes known in time for the first row.
void push_info(png_context *ctx, png_info_record *info) {
    auto *st = static_cast<PushState *>(png_get_progressive_ptr(ctx));
    st->check.announced = announce(ctx, info, st->picked);
    st->rows = new Rows(info->height, st->check.announced.rowbytes);
}
void push_row(png_context *ctx, uint8_t *row, uint32_t row_number, int) {
    auto *st = static_cast<PushState *>(png_get_progressive_ptr(ctx));
    // For an interlaced image the reader passes null for a row that the current pass does not
    // touch. There is nothing to check or merge then, and the kept row stays as it is.
    if (row == nullptr) return;
    st->check.check(ctx);
    // An interlace pass brings only some of a row's pixels, so they are merged into the kept row
    // and the pixels of earlier passes survive.
    png_progressive_combine_row(ctx, st->rows->pointers[row_number], row);
}

// The push reader, a few bytes at a time, into rows of exactly the
// announced size.
void read_pushed(const Bytes &png, const std::vector<size_t> &picked, const std::string &what) {
    ztest::Messages m;
    png_context *ctx =
        png_create_read_struct(ZEDARA_VERSION_TEXT, &m, ztest::record_error, ztest::record_warning);
    png_info_record *info = png_create_info_struct(ctx);
    PushState st;
    st.picked = picked;
    png_set_progressive_read_fn(ctx, &st, push_info, push_row, nullptr);
    bool failed = ztest::raises(ctx, [&] {
        // Seven bytes are fewer than the 8-byte signature or a chunk's length and type together,
        // so these are split between calls. A 100-byte image takes 14 full pieces and a last one
        // of 2 bytes.
        for (size_t at = 0; at < png.size(); at += 7) {
            size_t n = std::min<size_t>(7, png.size() - at);
            png_process_data(ctx, info, const_cast<uint8_t *>(png.data()) + at, uint32_t(n));
        }
    });
    EXPECT_FALSE(failed) << what << " (push): " << (m.errors.empty() ? "" : m.errors[0]);
    if (st.rows != nullptr) {
        EXPECT_TRUE(st.rows->guards_intact(st.check.announced.rowbytes)) << what;
    }
    EXPECT_EQ(st.check.wrong, 0) << what << " (push)";
    delete st.rows;
    png_destroy_read_struct(&ctx, &info, nullptr);
}

// The 26 formats, interlaced and not, make 52 images; with 231 pairs each, either reader runs
// 12012 times.
TEST(TransformCombinations, EveryPairBothReaders) {
    ztest::StderrCapture quiet;
    for (const Format &f : every_format())
        for (bool interlaced : {false, true}) {
            const Bytes png = image_of(f, interlaced);
            for (size_t a = 0; a < request_count; ++a)
                for (size_t b = a + 1; b < request_count; ++b) {
                    const std::vector<size_t> picked{a, b};
                    const std::string what = label(f, interlaced, picked);
                    read_sequentially(png, picked, what);
                    read_pushed(png, picked, what);
                }
        }
    quiet.take();
}

// Triples go through the sequential reader only: 52 images with 1540 triples each are 80080 reads.
TEST(TransformCombinations, EveryTriple) {
    ztest::StderrCapture quiet;
    for (const Format &f : every_format())
        for (bool interlaced : {false, true}) {
            const Bytes png = image_of(f, interlaced);
            for (size_t a = 0; a < request_count; ++a)
                for (size_t b = a + 1; b < request_count; ++b)
                    for (size_t c = b + 1; c < request_count; ++c) {
                        const std::vector<size_t> picked{a, b, c};
                        read_sequentially(png, picked, label(f, interlaced, picked));
                    }
        }
    quiet.take();
}

// Looking up by name keeps the tests below independent of table positions. An unknown name records
// a failure and returns 0, a valid index, so the test can go on without reading outside the table.
size_t request_index(const char *name) {
    for (size_t k = 0; k < request_count; ++k)
        if (std::strcmp(requests[k].name, name) == 0) return k;
    ADD_FAILURE() << name;
    return 0;
}

// The rows' order decides: RGB to gray runs before gray to RGB, so a gray
// image comes out RGB, and the record says so.
TEST(TransformCombinations, GrayToRgbAfterRgbToGrayIsRgb) {
    // Gray to RGB is requested before RGB to gray, the reverse of the order in which the pipeline
    // runs them, so the result shows that call order does not decide.
    const std::vector<size_t> picked{request_index("expand"), request_index("gray_to_rgb"),
                                     request_index("rgb_to_gray")};
    for (bool interlaced : {false, true}) {
        // "progressive" means the image that is not interlaced here, not the push reader.
        SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
        const Bytes png = image_of({COLOR_TYPE_GRAY, 1, false}, interlaced, 2, 2);
        Announced a;
        Bytes pixels;
        read_sequentially(png, picked, "1-bit gray", &a, &pixels);
        // Two pixels of three 8-bit channels.
        EXPECT_EQ(a.rowbytes, 6u);
        EXPECT_EQ(a.channels, 3);
        EXPECT_EQ(a.bit_depth, 8);
        // Written as i + 2 < size because size - 2 would wrap around for an empty vector, which a
        // failed read can leave.
        for (size_t i = 0; i + 2 < pixels.size(); i += 3) {
            EXPECT_EQ(pixels[i], pixels[i + 1]);
            EXPECT_EQ(pixels[i], pixels[i + 2]);
            // A 1-bit sample expands to 0 or 255, and going to gray and back to RGB must not alter
            // it.
            EXPECT_TRUE(pixels[i] == 0 || pixels[i] == 255);
        }
    }
}

// A gray image on a gray background is composited in gray and widened to
// RGB after the quantizer, which has no colours to map: RGB rows, announced
// as such.
TEST(TransformCombinations, GrayBackgroundWithQuantizeIsRgb) {
    const std::vector<size_t> picked{request_index("gray_to_rgb"),
                                     request_index("background_expand"), request_index("quantize")};
    for (bool interlaced : {false, true}) {
        SCOPED_TRACE(interlaced ? "interlaced" : "progressive");
        const Bytes png = image_of({COLOR_TYPE_GRAY, 8, false}, interlaced, 4, 2);
        Announced a;
        read_sequentially(png, picked, "8-bit gray", &a);
        EXPECT_EQ(a.rowbytes, 12u);
        EXPECT_EQ(a.channels, 3);
        EXPECT_EQ(a.bit_depth, 8);
        read_pushed(png, picked, "8-bit gray");
    }
}

// Requests made after the format was announced would change the rows: the
// reader refuses them instead of writing past the caller's rows.
TEST(TransformCombinations, RequestAfterTheAnnouncementIsRefused) {
    // Rows are announced with 4 bytes. As RGB they would take 12, and the 8 extra bytes would land
    // inside the 16-byte guard band, where the check below finds them.
    const Bytes png = image_of({COLOR_TYPE_GRAY, 8, false}, false, 4, 2);
    ztest::ReadSession s(png);
    ASSERT_FALSE(s.read_info());
    Rows *rows = nullptr;
    ztest::StderrCapture quiet;
    const bool failed = ztest::raises(s.ctx, [&] {
        png_read_update_info(s.ctx, s.info);
        rows = new Rows(2, png_get_rowbytes(s.ctx, s.info));
        png_set_gray_to_rgb(s.ctx);
        png_read_image(s.ctx, rows->pointers.data());
    });
    quiet.take();
    EXPECT_TRUE(failed);
    // Comparing the whole list also shows that no other error was recorded.
    EXPECT_EQ(s.messages.errors,
              std::vector<std::string>{"Row format does not match the announced one"});
    // Null here would mean that the error came before the rows were allocated, and the guard check
    // could not run.
    ASSERT_NE(rows, nullptr);
    EXPECT_TRUE(rows->guards_intact(4));
    delete rows;
}

}  // namespace
