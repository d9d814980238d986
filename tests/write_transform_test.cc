// SPDX-License-Identifier: Zlib
// Write-side row transformations, step by step and through the pipeline.
#include "support/harness.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using ztest::Messages;

namespace {

using Bytes = std::vector<uint8_t>;

// Writes each byte as two lowercase digits, high nibble first, so a failed comparison prints
// readable rows: {0xC9, 0x40} becomes "c940". Rows of different lengths give strings of different
// lengths and so never compare equal.
std::string hex(const Bytes &b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

// Builds a consistent row descriptor from the four values given, with every other member zeroed.
// The channel count is taken as passed, not derived from the colour type, which lets a test
// describe an RGB row that still carries a filler byte: describe(2, 2, 8, 4) gives a pixel depth
// of 32 and 8 row bytes.
png_row_desc describe(uint32_t width, int color_type, int bit_depth, int channels) {
    png_row_desc d{};
    d.width = width;
    d.color_type = uint8_t(color_type);
    d.bit_depth = uint8_t(bit_depth);
    d.channels = uint8_t(channels);
    d.pixel_depth = uint8_t(bit_depth * channels);
    // Needs pixel_depth set first. Sub-byte rows round up to whole bytes: 8 pixels of 2 bits take
    // 2 bytes.
    d.rowbytes = PNG_ROWBYTES(d.pixel_depth, width);
    return d;
}

// A row step run on a copy of `row`, with a guard byte after it that must survive.
template <typename Step>
Bytes run_step(png_row_desc *d, Bytes row, Step step) {
    // Append the guard before taking data(), because push_back may move the storage. The returned
    // row keeps its input length even when the step shrinks the pixels, so callers of a packing
    // step compare only the front of it.
    row.push_back(0x5A);
    step(d, row.data());
    EXPECT_EQ(row.back(), 0x5A) << "step wrote past the row";
    row.pop_back();
    return row;
}

// ---- packing ----

TEST(WritePack, EveryDepth) {
    // Pixels go in from the high bits down: 3, 0, 2, 1 at 2 bits is 11 00 10 01, or 0xC9. At 2 and
    // 4 bits only the low bits of the input count, so 0x15 packs as 5; at 1 bit any non-zero byte,
    // even 0x80, gives a 1. A last partial byte is filled from the top and padded with zeros, so a
    // fifth pixel of 0x06 leaves 10 at the top, 0x80.
    struct Case {
        const char *name;
        uint32_t depth;
        Bytes in;
        Bytes out;  // the packed bytes at the front of the row
        // clang-format off
    } cases[] = {
        {"2-bit", 2, {0x03, 0x00, 0x02, 0x01}, {0xC9}},
        {"2-bit partial byte, high bits ignored", 2, {0xFF, 0x00, 0x02, 0x01, 0x06}, {0xC9, 0x80}},
        {"1-bit any non-zero is a set bit",
         1,
         {0x01, 0xFF, 0x00, 0x00, 0x80, 0x00, 0x00, 0x02, 0x00, 0x05},
         {0xC9, 0x40}},
        {"4-bit", 4, {0x0A, 0x15, 0x0F}, {0xA5, 0xF0}},
        {"4-bit single pixel", 4, {0x07}, {0x70}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The row is 8-bit gray with one channel, so one input byte is one pixel.
        uint32_t width = uint32_t(c.in.size());
        png_row_desc d = describe(width, COLOR_TYPE_GRAY, 8, 1);
        Bytes row =
            run_step(&d, c.in, [&](png_row_desc *r, uint8_t *p) { png_do_pack(r, p, c.depth); });
        // Bytes after the packed ones are leftovers of the input and are not compared.
        EXPECT_EQ(hex(Bytes(row.begin(), row.begin() + long(c.out.size()))), hex(c.out));
        EXPECT_EQ(d.bit_depth, c.depth);
        EXPECT_EQ(d.pixel_depth, c.depth);
        // Rounded up to whole bytes: 5 pixels at 2 bits are 10 bits, so (10 + 7) / 8 = 2.
        EXPECT_EQ(d.rowbytes, (width * c.depth + 7) / 8);
        EXPECT_EQ(d.width, width);
    }
}

TEST(WritePack, OnlyOneByteGrayOrPaletteRows) {
    struct Case {
        const char *name;
        png_row_desc desc;
        uint32_t depth;
        // In each case this equals the depth the row came in with, since none of these rows may be
        // repacked.
        uint8_t new_bit_depth;
        // clang-format off
    } cases[] = {
        {"16-bit gray", describe(2, 0, 16, 1), 2, 16},
        {"8-bit gray alpha", describe(2, 4, 8, 2), 2, 8},
        {"already 2-bit", describe(8, 0, 2, 1), 2, 2},
        {"depth 8 keeps the bytes", describe(4, 3, 8, 1), 8, 8},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        png_row_desc d = c.desc;
        Bytes in = {0x12, 0x34, 0x56, 0x78};
        Bytes row =
            run_step(&d, in, [&](png_row_desc *r, uint8_t *p) { png_do_pack(r, p, c.depth); });
        // All four bytes are compared, including the two that lie beyond the 2-byte row of the
        // "already 2-bit" case.
        EXPECT_EQ(row, in);
        EXPECT_EQ(d.bit_depth, c.new_bit_depth);
        EXPECT_EQ(d.rowbytes, c.desc.rowbytes);
    }
}

// ---- shifting ----

TEST(WriteShift, ReplicatesSignificantBits) {
    // The significant low bits move to the top of the sample and are then repeated downwards until
    // it is full. With 5 bits, 0x10 is 10000, which becomes 10000 100, or 0x84. In packed gray
    // rows this happens to each pixel by itself: 0x73 with 3 bits holds 111 and 011, which become
    // 1111 and 0110, giving 0xF6. At 16 bits the sample is a big-endian pair, so 0x0ABC with 12
    // bits becomes 0xABCA.
    struct Case {
        const char *name;
        png_row_desc desc;
        // Colour rows use the red, green and blue counts, gray rows the gray one, and alpha
        // applies where the row has it. Zeros in the fields a row does not use have no effect.
        png_color8_bits bits;  // red, green, blue, gray, alpha
        Bytes in;
        Bytes out;
        // clang-format off
    } cases[] = {
        {"rgb 8, 5 bits", describe(1, 2, 8, 3), {5, 5, 5, 0, 0}, {0x1F, 0x10, 0x00}, {0xFF, 0x84, 0x00}},
        {"rgb 8, bits per channel",
         describe(2, 2, 8, 3),
         {1, 4, 8, 0, 0},
         {0x01, 0x0A, 0x5A, 0x00, 0x05, 0x11},
         {0xFF, 0xAA, 0x5A, 0x00, 0x55, 0x11}},
        {"rgba 8, alpha 2 bits",
         describe(1, 6, 8, 4),
         {8, 8, 8, 0, 2},
         {0x12, 0x34, 0x56, 0x02},
         {0x12, 0x34, 0x56, 0xAA}},
        {"gray alpha 8", describe(2, 4, 8, 2), {0, 0, 0, 3, 1}, {0x05, 0x01, 0x07, 0x00}, {0xB6, 0xFF, 0xFF, 0x00}},
        {"gray 1-bit stays", describe(8, 0, 1, 1), {0, 0, 0, 1, 0}, {0xA5}, {0xA5}},
        {"gray 2-bit, 1 bit", describe(8, 0, 2, 1), {0, 0, 0, 1, 0}, {0x41, 0x55}, {0xC3, 0xFF}},
        {"gray 4-bit, 3 bits", describe(2, 0, 4, 1), {0, 0, 0, 3, 0}, {0x73}, {0xF6}},
        {"gray 4-bit, 2 bits", describe(2, 0, 4, 1), {0, 0, 0, 2, 0}, {0x31}, {0xF5}},
        {"gray 4-bit, 1 bit", describe(4, 0, 4, 1), {0, 0, 0, 1, 0}, {0x10, 0x01}, {0xF0, 0x0F}},
        {"gray 16, 10 bits", describe(2, 0, 16, 1), {0, 0, 0, 10, 0}, {0x03, 0xFF, 0x02, 0x00}, {0xFF, 0xFF, 0x80, 0x20}},
        {"rgb 16, bits per channel",
         describe(1, 2, 16, 3),
         {16, 12, 1, 0, 0},
         {0x12, 0x34, 0x0A, 0xBC, 0x00, 0x01},
         {0x12, 0x34, 0xAB, 0xCA, 0xFF, 0xFF}},
        {"gray alpha 16", describe(1, 4, 16, 2), {0, 0, 0, 16, 8}, {0x12, 0x34, 0x00, 0xAB}, {0x12, 0x34, 0xAB, 0xAB}},
        {"palette is never shifted", describe(3, 3, 8, 1), {1, 1, 1, 1, 1}, {0x01, 0x00, 0x01}, {0x01, 0x00, 0x01}},
        {"palette 2-bit is never shifted", describe(4, 3, 2, 1), {1, 1, 1, 1, 1}, {0x41}, {0x41}},
        {"0 significant bits leave the samples", describe(2, 0, 8, 1), {0, 0, 0, 0, 0}, {0x12, 0x34}, {0x12, 0x34}},
        {"0 bits at 16", describe(1, 0, 16, 1), {0, 0, 0, 0, 0}, {0x12, 0x34}, {0x12, 0x34}},
        {"more bits than the depth shift right", describe(1, 0, 8, 1), {0, 0, 0, 12, 0}, {0xF0}, {0x0F}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        png_row_desc d = c.desc;
        Bytes row =
            run_step(&d, c.in, [&](png_row_desc *r, uint8_t *p) { png_do_shift(r, p, &c.bits); });
        EXPECT_EQ(hex(row), hex(c.out));
        // Scaling happens in place, so neither the size of the row nor its depth may change.
        EXPECT_EQ(d.rowbytes, c.desc.rowbytes);
        EXPECT_EQ(d.bit_depth, c.desc.bit_depth);
    }
}

// ---- alpha ----

struct AlphaCase {
    // One table serves two tests that read `in` differently: the swap test takes alpha as the
    // first sample of each pixel, the invert test as the last. The two expected rows are therefore
    // independent results from the same input, not one step after the other.
    const char *name;
    png_row_desc desc;
    Bytes in;
    Bytes swapped;
    Bytes inverted;
};

// Built on the first call and shared by both tests. The cases are const, so each test copies the
// descriptor, and run_step copies the row.
const std::vector<AlphaCase> &alpha_cases() {
    // clang-format off
    static const std::vector<AlphaCase> cases = {
        {"rgba 8",
         describe(2, 6, 8, 4),
         {0x10, 1, 2, 3, 0xFF, 4, 5, 6},
         {1, 2, 3, 0x10, 4, 5, 6, 0xFF},
         {0x10, 1, 2, 0xFC, 0xFF, 4, 5, 0xF9}},
        {"rgba 16",
         describe(1, 6, 16, 4),
         {0xA1, 0xA2, 1, 2, 3, 4, 5, 6},
         {1, 2, 3, 4, 5, 6, 0xA1, 0xA2},
         {0xA1, 0xA2, 1, 2, 3, 4, 0xFA, 0xF9}},
        {"gray alpha 8", describe(2, 4, 8, 2), {0x00, 7, 0x80, 9}, {7, 0x00, 9, 0x80}, {0x00, 0xF8, 0x80, 0xF6}},
        {"gray alpha 16",
         describe(1, 4, 16, 2),
         {0xA1, 0xA2, 0x01, 0x02},
         {0x01, 0x02, 0xA1, 0xA2},
         {0xA1, 0xA2, 0xFE, 0xFD}},
        {"rgb untouched", describe(1, 2, 8, 3), {1, 2, 3}, {1, 2, 3}, {1, 2, 3}},
        {"gray untouched", describe(2, 0, 8, 1), {1, 2}, {1, 2}, {1, 2}},
        {"palette untouched", describe(2, 3, 8, 1), {1, 2}, {1, 2}, {1, 2}},
    };
    // clang-format on
    return cases;
}

TEST(WriteSwapAlpha, AlphaMovesLast) {
    for (const AlphaCase &c : alpha_cases()) {
        SCOPED_TRACE(c.name);
        png_row_desc d = c.desc;
        Bytes row = run_step(&d, c.in, png_do_write_swap_alpha);
        EXPECT_EQ(hex(row), hex(c.swapped));
        // Only the order of samples changes, so the descriptor must come back byte for byte the
        // same.
        EXPECT_EQ(std::memcmp(&d, &c.desc, sizeof d), 0);
    }
}

// Complementing is 255 - v at 8 bits, so 3 becomes 0xFC. At 16 bits it is 65535 - v, which is the
// same as complementing both bytes: 0x0102 becomes 0xFEFD. Colour and gray samples stay as they
// are.
TEST(WriteInvertAlpha, AlphaComplemented) {
    for (const AlphaCase &c : alpha_cases()) {
        SCOPED_TRACE(c.name);
        png_row_desc d = c.desc;
        Bytes row = run_step(&d, c.in, png_do_write_invert_alpha);
        EXPECT_EQ(hex(row), hex(c.inverted));
    }
}

// ---- intrapixel differencing ----

TEST(WriteIntrapixel, RedAndBlueLessGreen) {
    // Green is subtracted from red and blue, wrapping at the sample size: 10 - 50 gives 216 and 0
    // - 255 gives 1. At 16 bits the subtraction covers the whole big-endian sample, so a borrow
    // crosses bytes: 0x0000 - 0x0100 is 0xFF00. Green itself is kept, because a reader needs it to
    // add the difference back.
    struct Case {
        const char *name;
        png_row_desc desc;
        Bytes in;
        Bytes out;
        // clang-format off
    } cases[] = {
        {"rgb 8", describe(2, 2, 8, 3), {200, 50, 10, 0, 255, 1}, {150, 50, 216, 1, 255, 2}},
        {"rgba 8 leaves alpha", describe(1, 6, 8, 4), {200, 50, 10, 77}, {150, 50, 216, 77}},
        {"rgb 16",
         describe(1, 2, 16, 3),
         {0x00, 0x01, 0x00, 0x02, 0xFF, 0xFF},
         {0xFF, 0xFF, 0x00, 0x02, 0xFF, 0xFD}},
        {"rgba 16",
         describe(1, 6, 16, 4),
         {0x12, 0x34, 0x01, 0x00, 0x00, 0x00, 0xAB, 0xCD},
         {0x11, 0x34, 0x01, 0x00, 0xFF, 0x00, 0xAB, 0xCD}},
        {"gray untouched", describe(2, 0, 8, 1), {200, 50}, {200, 50}},
        {"gray alpha untouched", describe(1, 4, 8, 2), {200, 50}, {200, 50}},
        {"palette untouched", describe(3, 3, 8, 1), {200, 50, 10}, {200, 50, 10}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        png_row_desc d = c.desc;
        Bytes row = run_step(&d, c.in, png_do_write_intrapixel);
        EXPECT_EQ(hex(row), hex(c.out));
    }
}

// ---- the pipeline ----

struct Pipeline {
    // The context is created with the address of this member as its error pointer, so a Pipeline
    // has to stay where it was built while its context lives.
    Messages m;
    png_context *ctx;
    // This and user_desc are filled in by record_user_row and stay empty when the callback does
    // not run.
    Bytes seen_by_user;
    png_row_desc user_desc{};

    Pipeline() {
        ctx = png_create_write_struct("1.4.2", &m, ztest::record_error, ztest::record_warning);
    }
    ~Pipeline() { png_destroy_write_struct(&ctx, nullptr); }

    // Runs the pipeline on a caller row described by `desc`; returns the
    // row's bytes as the description then counts them.
    Bytes run(png_row_desc desc, const Bytes &caller_row) {
        // The byte before the pixels is the place of the filter type in a PNG row, so pixels start
        // at row_buf + 1. Each call installs a new buffer, and the tests here call run once per
        // Pipeline.
        ctx->row_buf = static_cast<uint8_t *>(png_malloc(ctx, uint32_t(caller_row.size()) + 1));
        std::memcpy(ctx->row_buf + 1, caller_row.data(), caller_row.size());
        ctx->row_info = desc;
        png_do_write_transformations(ctx);
        const uint8_t *p = ctx->row_buf + 1;
        // The length comes from row_info after the steps, not from the input. A step that narrows
        // the row must update rowbytes, or the comparison in the test fails on length alone.
        return Bytes(p, p + ctx->row_info.rowbytes);
    }
};

// Copies the row and its descriptor before later steps change them, then withdraws the alpha
// inversion request. It expects user_transform_ptr to hold the Pipeline under test.
void record_user_row(png_context *ctx, png_row_desc *desc, uint8_t *row) {
    auto *p = static_cast<Pipeline *>(ctx->user_transform_ptr);
    p->user_desc = *desc;
    p->seen_by_user.assign(row, row + desc->rowbytes);
    // Requests are read again after the caller's transform.
    ctx->transformations &= ~XFORM_INVERT_ALPHA;
}

// The order shows in the result. Swapping first moves 0x10 to the end, where it is inverted to
// 0xEF; inverting first would have hit the 3 and given 1, 2, 0xFC, 0x10.
TEST(WriteTransformations, SwapThenInvertAlpha) {
    Pipeline p;
    p.ctx->transformations = XFORM_SWAP_ALPHA | XFORM_INVERT_ALPHA;
    EXPECT_EQ(hex(p.run(describe(1, 6, 8, 4), {0x10, 1, 2, 3})), hex({1, 2, 3, 0xEF}));
}

TEST(WriteTransformations, FillerAfterAndBefore) {
    struct Case {
        const char *name;
        uint32_t flags;
        Bytes in;
        // clang-format off
    } cases[] = {
        {"after", FLAG_FILLER_AFTER, {1, 2, 3, 0xEE, 4, 5, 6, 0xEE}},
        {"before", 0, {0xEE, 1, 2, 3, 0xEE, 4, 5, 6}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Pipeline p;
        p.ctx->transformations = XFORM_FILLER;
        // Added with |= so that flags already set in the context survive.
        p.ctx->flags |= c.flags;
        EXPECT_EQ(hex(p.run(describe(2, 2, 8, 4), c.in)), hex({1, 2, 3, 4, 5, 6}));
        // Dropping the filler must also correct the descriptor, from 4 channels and 32 bits to 3
        // and 24.
        EXPECT_EQ(p.ctx->row_info.channels, 3);
        EXPECT_EQ(p.ctx->row_info.pixel_depth, 24);
    }
}

// Pack-swapping runs first, on one pixel per byte, where it has nothing to do.
TEST(WriteTransformations, PackingWithPackSwapRequested) {
    Pipeline p;
    // The depth to pack to comes from the context, while the row descriptor still says 8 bits.
    p.ctx->bit_depth = 2;
    p.ctx->transformations = XFORM_PACK | XFORM_PACKSWAP;
    // If the swap ran after packing, 0xC9 would have its four pixels reversed to 01 10 00 11, or
    // 0x63.
    EXPECT_EQ(hex(p.run(describe(4, 0, 8, 1), {0x03, 0x00, 0x02, 0x01})), hex({0xC9}));
    EXPECT_EQ(p.ctx->row_info.bit_depth, 2);
    EXPECT_EQ(p.ctx->row_info.rowbytes, 1u);
}

TEST(WriteTransformations, PackSwapOnPackedRows) {
    Pipeline p;
    p.ctx->transformations = XFORM_PACKSWAP;
    // On a 1-bit row the swap reverses the pixels within each byte, so the leftmost one moves from
    // bit 7 to bit 0.
    EXPECT_EQ(hex(p.run(describe(8, 0, 1, 1), {0x80})), hex({0x01}));
}

// Bytes are swapped before samples are scaled.
TEST(WriteTransformations, SwapThenShift) {
    Pipeline p;
    p.ctx->transformations = XFORM_SWAP_BYTES | XFORM_SHIFT;
    p.ctx->shift_bits.gray = 10;
    // 0xFF 0x03 is swapped to 0x03FF, whose ten set bits fill the sample; 0x00 0x02 becomes 0x0200
    // and then 0x8020. Scaling before the swap would work on the wrong values.
    EXPECT_EQ(hex(p.run(describe(2, 0, 16, 1), {0xFF, 0x03, 0x00, 0x02})),
              hex({0xFF, 0xFF, 0x80, 0x20}));
}

TEST(WriteTransformations, BgrAndInvertMono) {
    Pipeline p;
    p.ctx->transformations = XFORM_BGR;
    EXPECT_EQ(hex(p.run(describe(1, 2, 8, 3), {3, 2, 1})), hex({1, 2, 3}));
    Pipeline q;
    q.ctx->transformations = XFORM_INVERT_MONO;
    EXPECT_EQ(hex(q.run(describe(2, 0, 8, 1), {0x00, 0x0F})), hex({0xFF, 0xF0}));
}

TEST(WriteTransformations, CallerTransformComesFirst) {
    Pipeline p;
    png_set_write_user_transform_fn(p.ctx, record_user_row);
    p.ctx->user_transform_ptr = &p;
    // Added with |= because the setter above has already recorded the user transform request in
    // the same field; a plain assignment would drop it.
    p.ctx->transformations |= XFORM_FILLER | XFORM_INVERT_ALPHA;
    p.ctx->flags |= FLAG_FILLER_AFTER;
    Bytes out = p.run(describe(1, 2, 8, 4), {1, 2, 3, 0xEE});
    // The callback gets all four bytes, filler included, so it ran before the filler was stripped.
    EXPECT_EQ(hex(p.seen_by_user), hex({1, 2, 3, 0xEE}));
    EXPECT_EQ(p.user_desc.channels, 4);
    EXPECT_EQ(hex(out), hex({1, 2, 3}));
}

TEST(WriteTransformations, RequestsReadAgainAfterTheCallerTransform) {
    Pipeline p;
    png_set_write_user_transform_fn(p.ctx, record_user_row);
    p.ctx->user_transform_ptr = &p;
    p.ctx->transformations |= XFORM_INVERT_ALPHA;
    // Had the requests been read just once, before the callback cleared the inversion, the alpha
    // would come out as 0xEF instead of 0x10.
    EXPECT_EQ(hex(p.run(describe(1, 4, 8, 2), {7, 0x10})), hex({7, 0x10}));
}

TEST(WriteTransformations, UserBitWithoutCallbackAndNullContext) {
    Pipeline p;
    p.ctx->transformations = XFORM_USER_TRANSFORM;
    // The request bit alone does nothing when no callback is set: the row passes through
    // unchanged.
    EXPECT_EQ(hex(p.run(describe(2, 0, 8, 1), {1, 2})), hex({1, 2}));
    // A null context must be ignored; returning at all is the check.
    png_do_write_transformations(nullptr);
}

}  // namespace
