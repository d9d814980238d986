// SPDX-License-Identifier: Zlib
// Row decoding and whole-image reading: buffer setup, the inflate loop over
// IDAT chunks, unfiltering in place, interlaced passes, the end-of-data
// drain, the status callback and png_read_png.
#include "support/harness.hpp"
#include "support/png_builder.hpp"
#include "support/test_images.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <utility>
#include <vector>

using ztest::Bytes;
using ztest::Image;
using ztest::pass_cols;
using ztest::pass_image;
using ztest::pass_lines;
using ztest::png_of;
using ztest::PngBuilder;
using ztest::random_image;
using ztest::ReadSession;

namespace {

// Builds a PNG from a header, explicit IDAT payloads and trailing chunks.
Bytes png_with_idats(const Bytes &ihdr, const std::vector<Bytes> &idats) {
    // The payloads go in as given, one IDAT each, so a test can split a zlib stream at a chosen
    // byte or add bytes after its end. The header is a raw payload and must describe the rows
    // itself.
    PngBuilder b;
    b.signature().chunk("IHDR", ihdr);
    for (const Bytes &d : idats) b.chunk("IDAT", d);
    return b.iend().bytes();
}

// ---- reading helpers ----

// Zeroes the bits past the last pixel of each row: the library leaves the
// caller's bits there as they were.
void clear_padding(Bytes &rows, const Image &img) {
    uint32_t used = (img.width * img.bits()) % 8;
    // Rows that end on a byte boundary have no padding. Without this return the shift would be by
    // 8, the mask would come out as 0, and the last byte of pixels would be wiped. For 13 pixels
    // of 1 bit, used is 5 and the mask 0xF8.
    if (used == 0) return;
    for (uint32_t y = 0; y < img.height; ++y)
        rows[size_t(y + 1) * img.rowbytes() - 1] &= uint8_t(0xff << (8 - used));
}

// The callback gets no pointer of the test's own, so calls are collected in a global, in the order
// they arrive. It outlives a test, so each one that checks it clears it first.
std::vector<std::pair<uint32_t, int>> g_status;
void record_status(png_context *, uint32_t row, int pass) { g_status.emplace_back(row, pass); }

// Reads the whole image with png_read_image into rows of `rowbytes`.
bool read_whole(ReadSession &s, Bytes &out, uint32_t *rowbytes_out = nullptr) {
    // A true result means some step raised an error, whichever it was; the messages tell which.
    if (s.read_info()) return true;
    uint32_t h = png_get_image_height(s.ctx, s.info);
    uint32_t rb = 0;
    if (ztest::raises(s.ctx, [&] { png_read_update_info(s.ctx, s.info); })) return true;
    // Asked for after png_read_update_info, because transformations can change the row size. A
    // value taken earlier could make the buffer too small.
    rb = png_get_rowbytes(s.ctx, s.info);
    // The 0xEE fill makes bytes that are never written stand out. It also ends up in the padding
    // bits, so callers with sub-byte pixels need clear_padding before they compare.
    out.assign(size_t(rb) * h, 0xEE);
    std::vector<uint8_t *> rows(h);
    for (uint32_t y = 0; y < h; ++y) rows[y] = out.data() + size_t(y) * rb;
    if (rowbytes_out) *rowbytes_out = rb;
    return ztest::raises(s.ctx, [&] { png_read_image(s.ctx, rows.data()); });
}

// ---- buffer setup ----

TEST(StartRow, BlockSizeAndAlignment) {
    Image img = random_image(10, 3, 8, COLOR_TYPE_GRAY, 1);
    ReadSession s(png_of(img, false));
    ASSERT_FALSE(s.read_info());
    ASSERT_FALSE(ztest::raises(s.ctx, [&] { png_start_read_image(s.ctx); }));
    // The width is rounded up to a multiple of 8, so 10 pixels count as 16. To that come the
    // filter byte, one pixel and 48 bytes of room for alignment.
    EXPECT_EQ(s.ctx->row_buf_block_size, 66u);  // 16 + 1 + 1 + 48
    ptrdiff_t offset = s.ctx->row_buf - s.ctx->row_buf_block;
    EXPECT_GE(offset, 17);
    EXPECT_LE(offset, 32);
    // It is the first pixel byte that is aligned, not the filter byte before it, so row_buf itself
    // sits one byte below a multiple of 16.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s.ctx->row_buf + 1) % 16, 0u);
    // Filter byte plus the 10 bytes of a real row; the rounding used for the block does not apply
    // here.
    EXPECT_EQ(s.ctx->prev_row_size, 11u);
    EXPECT_EQ(s.ctx->pass_rows, 3u);
    EXPECT_EQ(s.ctx->pass_width, 10u);
    EXPECT_TRUE(s.ctx->flags & FLAG_ROW_INIT);
    // the output window is filter byte + 10 pixel bytes
    Bytes row(10);
    ASSERT_FALSE(ztest::raises(s.ctx, [&] { png_read_row(s.ctx, row.data(), nullptr); }));
    EXPECT_EQ(Bytes(img.row(0), img.row(0) + 10), row);
    EXPECT_EQ(s.ctx->row_info.rowbytes, 10u);
}

TEST(StartRow, BlockSizedForWidestTransform) {
    // 16-bit gray with tRNS, expanded and widened to RGB: 64-bit pixels.
    Image img = random_image(9, 1, 16, COLOR_TYPE_GRAY, 2);
    Bytes z = ztest::zlib_compress(filtered_data(img, false));
    Bytes png = PngBuilder()
                    .signature()
                    .ihdr(9, 1, 16, COLOR_TYPE_GRAY)
                    .chunk("tRNS", {0, 5})
                    .chunk("IDAT", z)
                    .iend()
                    .bytes();
    ReadSession s(png);
    ASSERT_FALSE(s.read_info());
    // Both requests must come before png_read_update_info, which sizes the buffer from them. The
    // tRNS chunk adds an alpha channel, so 16-bit gray grows to four channels of 16 bits.
    png_set_expand(s.ctx);
    png_set_gray_to_rgb(s.ctx);
    ASSERT_FALSE(ztest::raises(s.ctx, [&] { png_read_update_info(s.ctx, s.info); }));
    EXPECT_EQ(s.ctx->row_buf_block_size, 16u * 8 + 1 + 8 + 48);
    // The caller's rows use the true width of 9, while the block above is sized for 16 pixels.
    EXPECT_EQ(png_get_rowbytes(s.ctx, s.info), 9u * 8);
}

TEST(StartRow, RowbytesAtLimitIsAnError) {
    Image img = random_image(4, 1, 8, COLOR_TYPE_GRAY, 3);
    ReadSession s(png_of(img, false));
    ASSERT_FALSE(s.read_info());
    // Forced by hand, as a 4-pixel image can't reach it. Adding the filter byte to this value
    // would wrap a 32-bit size to 0, so the setup has to refuse it before allocating.
    s.ctx->rowbytes = 0xFFFFFFFFu;
    EXPECT_TRUE(ztest::raises(s.ctx, [&] { png_start_read_image(s.ctx); }));
    ASSERT_FALSE(s.messages.errors.empty());
    EXPECT_EQ(s.messages.errors.back(), "Row has too many bytes to allocate in memory");
}

TEST(UpdateInfo, SecondCallWarnsKeepsBuffersAndUpdatesInfo) {
    Image img = random_image(5, 2, 8, COLOR_TYPE_GRAY, 4);
    ReadSession s(png_of(img, false));
    ASSERT_FALSE(s.read_info());
    ASSERT_FALSE(ztest::raises(s.ctx, [&] { png_read_update_info(s.ctx, s.info); }));
    uint8_t *block = s.ctx->row_buf_block;
    EXPECT_TRUE(s.messages.warnings.empty());
    // Cleared so that the 5 checked below can only come from the second call. That call still
    // refreshes the record although it leaves the buffers alone.
    s.info->rowbytes = 0;
    ASSERT_FALSE(ztest::raises(s.ctx, [&] { png_read_update_info(s.ctx, s.info); }));
    ASSERT_EQ(s.messages.warnings.size(), 1u);
    EXPECT_EQ(s.messages.warnings[0],
              "Ignoring extra png_read_update_info() call; row buffer not reallocated");
    EXPECT_EQ(s.ctx->row_buf_block, block);
    EXPECT_EQ(s.info->rowbytes, 5u);
}

TEST(ReadRow, WithoutImageDataIsAnError) {
    ztest::Messages m;
    png_context *ctx =
        png_create_read_struct("1.4.2", &m, ztest::record_error, ztest::record_warning);
    uint8_t row[4];
    // The context has no input set up and no header, so the error must be raised before anything
    // is read or written to row.
    EXPECT_TRUE(ztest::raises(ctx, [&] { png_read_row(ctx, row, nullptr); }));
    ASSERT_EQ(m.errors.size(), 1u);
    EXPECT_EQ(m.errors[0], "Invalid attempt to read row data");
    png_destroy_read_struct(&ctx, nullptr, nullptr);
}

TEST(ReadRow, NullContextAndNullRowsDoNothing) {
    png_read_row(nullptr, nullptr, nullptr);
    png_read_rows(nullptr, nullptr, nullptr, 3);
    png_read_image(nullptr, nullptr);
    png_start_read_image(nullptr);
    png_read_update_info(nullptr, nullptr);
    png_set_read_status_fn(nullptr, record_status);
    Image img = random_image(3, 2, 8, COLOR_TYPE_GRAY, 5);
    ReadSession s(png_of(img, false));
    ASSERT_FALSE(s.read_info());
    // With neither kind of row there is nowhere to put pixels, so the count of 2 is not acted on
    // and the stream stays at row 0.
    png_read_rows(s.ctx, nullptr, nullptr, 2);  // both null: nothing read
    EXPECT_EQ(s.ctx->row_number, 0u);
}

// ---- decoding non-interlaced images ----

TEST(ReadImage, EveryDepthAndColourTypeMatchesTheEncodedPixels) {
    // These are the 15 pairs of depth and colour type that PNG permits.
    struct Case {
        int depth, color;
    } cases[] = {{1, 0}, {2, 0}, {4, 0}, {8, 0}, {16, 0}, {8, 2}, {16, 2}, {1, 3},
                 {2, 3}, {4, 3}, {8, 3}, {8, 4}, {16, 4}, {8, 6}, {16, 6}};
    for (bool interlaced : {false, true}) {
        for (const Case &c : cases) {
            // No width is a multiple of 8, so passes have uneven column counts and sub-byte rows
            // end inside a byte. At width 1 some passes have no columns at all.
            for (uint32_t w : {1u, 5u, 13u, 33u}) {
                Image img = random_image(w, 11, c.depth, c.color, w * 100 + uint32_t(c.depth));
                ReadSession s(png_of(img, interlaced));
                Bytes out;
                ASSERT_FALSE(read_whole(s, out))
                    << (s.messages.errors.empty() ? "" : s.messages.errors[0]);
                clear_padding(out, img);
                EXPECT_EQ(out, img.pixels) << "depth " << c.depth << " type " << c.color
                                           << " width " << w << (interlaced ? " interlaced" : "");
                EXPECT_TRUE(s.messages.warnings.empty());
                // Set once the last row has been read and the end of the data dealt with, which is
                // why read_end can follow directly.
                EXPECT_TRUE(s.ctx->mode & MODE_AFTER_IDAT);
                EXPECT_FALSE(s.read_end());
            }
        }
    }
}

TEST(ReadImage, OneByteIdatChunks) {
    Image img = random_image(7, 6, 8, COLOR_TYPE_RGB, 6);
    // The last argument limits each IDAT to one byte, so inflating has to cross a chunk boundary,
    // with its CRC and header, for each byte of input.
    ReadSession s(png_of(img, false, 1));
    Bytes out;
    ASSERT_FALSE(read_whole(s, out));
    EXPECT_EQ(out, img.pixels);
    EXPECT_TRUE(s.messages.warnings.empty());
    EXPECT_FALSE(s.read_end());
}

TEST(ReadImage, OtherChunkBeforeLastRowIsNotEnoughImageData) {
    Image img = random_image(7, 6, 8, COLOR_TYPE_RGB, 7);
    // 20 bytes are not enough for the 132 filtered bytes of this random image. While rows are
    // missing the next chunk must be another IDAT, so the tEXt ends reading and the rest of the
    // data is never reached.
    Bytes z = ztest::zlib_compress(filtered_data(img, false));
    Bytes png = PngBuilder()
                    .signature()
                    .ihdr(7, 6, 8, COLOR_TYPE_RGB)
                    .chunk("IDAT", Bytes(z.begin(), z.begin() + 20))
                    .chunk("tEXt", ztest::bytes("k\0v", 3))
                    .chunk("IDAT", Bytes(z.begin() + 20, z.end()))
                    .iend()
                    .bytes();
    ReadSession s(png);
    Bytes out;
    EXPECT_TRUE(read_whole(s, out));
    ASSERT_EQ(s.messages.errors.size(), 1u);
    EXPECT_EQ(s.messages.errors[0], "Not enough image data");
}

TEST(ReadImage, InputIsReadInPiecesOfTheCompressionBuffer) {
    Image img = random_image(300, 60, 8, COLOR_TYPE_RGB, 8);  // incompressible: ~54 KB of IDAT
    ReadSession s(png_of(img, false));
    ASSERT_FALSE(s.read_info());
    // Has to be set before the first row is read, as that is when data is taken in through this
    // buffer.
    png_set_compression_buffer_size(s.ctx, 4096);
    // Static, because a lambda passed as a plain function pointer can't capture. It keeps its
    // contents between runs, hence the clear.
    static std::vector<uint32_t> lengths;
    lengths.clear();
    // Takes over in mid-stream: it uses the same source and position as the session's own reader,
    // so it goes on right after the IDAT header.
    png_set_read_fn(s.ctx, &s.source, [](png_context *ctx, uint8_t *data, uint32_t length) {
        auto *src = static_cast<ztest::MemorySource *>(png_get_io_ptr(ctx));
        if (src->bytes.size() - src->pos < length) png_error(ctx, "Read Error");
        std::memcpy(data, src->bytes.data() + src->pos, length);
        src->pos += length;
        lengths.push_back(length);
    });
    Bytes out(size_t(img.rowbytes()) * 60);
    std::vector<uint8_t *> rows(60);
    for (uint32_t y = 0; y < 60; ++y) rows[y] = out.data() + size_t(y) * img.rowbytes();
    ASSERT_FALSE(ztest::raises(s.ctx, [&] { png_read_image(s.ctx, rows.data()); }));
    EXPECT_EQ(out, img.pixels);
    // 60 rows of 901 bytes are 54060 bytes, which takes 14 reads of at most 4096.
    ASSERT_GT(lengths.size(), 10u);
    for (uint32_t n : lengths) EXPECT_LE(n, 4096u);
    // The IDAT header was consumed by read_info, so the first request is already for image data
    // and fills the whole buffer.
    EXPECT_EQ(lengths[0], 4096u);
}

// ---- the compressed stream's end ----

// A gray 8-bit 4x3 image's filtered rows (filter 0).
Bytes plain_rows(uint32_t w, uint32_t h) { return ztest::gray8_rows(w, h); }

// One layout of IDAT payloads and its outcome; error decides which of the two message lists is
// compared.
struct EndCase {
    const char *name;
    std::vector<Bytes> idats;
    bool error;
    std::vector<std::string> messages;  // the error, or the warnings
};

TEST(ImageDataEnd, ExtraAndMissingData) {
    Bytes ihdr = ztest::ihdr_payload(4, 3, 8, COLOR_TYPE_GRAY);
    Bytes rows = plain_rows(4, 3);
    Bytes z = ztest::zlib_compress(rows);
    // The image takes 3 rows of 1 + 4 bytes, 15 in all. This stream is valid but holds 13, so it
    // ends with the last row unfinished; the one below holds 20, five too many.
    Bytes short_z = ztest::zlib_compress(Bytes(rows.begin(), rows.end() - 2));
    Bytes long_z = ztest::zlib_compress(ztest::concat({rows, Bytes{0, 1, 2, 3, 4}}));
    // the stream's last 4 bytes (its checksum) kept in a chunk of their own
    Bytes head(z.begin(), z.end() - 4), tail(z.end() - 4, z.end());
    // One byte per chunk makes the last pixel arrive before the checksum has been seen. The rows
    // are then complete with the stream still open, and the drain has to fetch the tail from a
    // later chunk.
    std::vector<Bytes> one_byte;
    for (uint8_t b : head) one_byte.push_back({b});
    std::vector<Bytes> with_tail = one_byte;
    with_tail.push_back(tail);
    std::vector<Bytes> with_tail_garbage = one_byte;
    // The surplus follows the checksum in the same chunk, so it is found after the rows are done.
    // There it gives warnings, while surplus found while a row is being filled is an error.
    with_tail_garbage.push_back(ztest::concat({tail, Bytes{9, 9, 9}}));
    // clang-format off
    std::vector<EndCase> cases = {
        {"exact", {z}, false, {}},
        {"stream ends inside the last row", {short_z}, true, {"Extra compressed data"}},
        {"input left after the end inside a row", {ztest::concat({z, Bytes{1, 2}})}, true,
         {"Extra compressed data"}},
        {"checksum in a later chunk", with_tail, false, {}},
        {"input left after the end in the drain", with_tail_garbage, false,
         {"Extra compressed data", "Extra compression data"}},
        {"decompressed bytes beyond the last row", {long_z}, false,
         {"Extra compressed data", "Extra compression data"}},
        {"stream cut short, then IEND", {Bytes(z.begin(), z.end() - 6)}, true,
         {"Not enough image data"}},
    };
    // clang-format on
    Bytes pixels;
    for (uint32_t y = 0; y < 3; ++y)
        for (uint32_t x = 0; x < 4; ++x) pixels.push_back(uint8_t(x + y));
    for (const EndCase &c : cases) {
        ReadSession s(png_with_idats(ihdr, c.idats));
        Bytes out;
        bool failed = read_whole(s, out);
        EXPECT_EQ(failed, c.error) << c.name;
        EXPECT_EQ(c.error ? s.messages.errors : s.messages.warnings, c.messages) << c.name;
        if (!c.error) {
            EXPECT_EQ(out, pixels) << c.name;
            // The stream is marked finished even when the drain found too much data, so later
            // calls don't try to inflate more.
            EXPECT_TRUE(s.ctx->flags & FLAG_ZLIB_FINISHED) << c.name;
        }
    }
}

TEST(ImageDataEnd, CorruptStreamGivesZlibMessage) {
    Bytes ihdr = ztest::ihdr_payload(4, 3, 8, COLOR_TYPE_GRAY);
    Bytes z = ztest::zlib_compress(plain_rows(4, 3));
    // The first two bytes of a zlib stream, read as one number, must divide by 31. Going from 0x78
    // to 0x79 adds 256, which leaves a remainder of 8, and zlib's own message becomes the error.
    z[0] = 0x79;  // not a zlib header
    ReadSession s(png_with_idats(ihdr, {z}));
    Bytes out;
    EXPECT_TRUE(read_whole(s, out));
    ASSERT_EQ(s.messages.errors.size(), 1u);
    EXPECT_EQ(s.messages.errors[0], "incorrect header check");
}

TEST(ImageDataEnd, TooManyIdatsAfterTheImage) {
    Bytes ihdr = ztest::ihdr_payload(4, 3, 8, COLOR_TYPE_GRAY);
    Bytes z = ztest::zlib_compress(plain_rows(4, 3));
    ReadSession s(png_with_idats(ihdr, {z, Bytes{1, 2, 3}}));
    Bytes out;
    // The first IDAT holds the complete stream, so reading the rows succeeds and never looks at
    // the second. It is read_end that finds it and raises the error.
    ASSERT_FALSE(read_whole(s, out));
    EXPECT_TRUE(s.read_end());
    EXPECT_EQ(s.messages.errors.back(), "Too many IDATs found");
}

// ---- filters ----

TEST(ReadRow, FilterType5WarnsClearsFirstByteAndGoesOn) {
    // row 0 with filter type 5, row 1 with Up
    Bytes raw = {5, 10, 20, 30, 2, 1, 1, 1};
    Bytes png =
        png_with_idats(ztest::ihdr_payload(3, 2, 8, COLOR_TYPE_GRAY), {ztest::zlib_compress(raw)});
    ReadSession s(png);
    Bytes out;
    ASSERT_FALSE(read_whole(s, out));
    EXPECT_EQ(s.messages.warnings, std::vector<std::string>{"Ignoring bad adaptive filter type"});
    // In row 0 the first pixel becomes 0 and the rest stay as stored. Row 1 adds its ones to that
    // row, giving 0 + 1, 20 + 1 and 30 + 1, so the cleared row also serves as reference for the
    // next.
    EXPECT_EQ(out, (Bytes{0, 20, 30, 1, 21, 31}));
}

TEST(ReadRow, PrevRowHoldsTheWholeUnfilteredRow) {
    Image img = random_image(6, 2, 8, COLOR_TYPE_RGB, 9);
    ReadSession s(png_of(img, false));
    ASSERT_FALSE(s.read_info());
    Bytes row(img.rowbytes());
    ASSERT_FALSE(ztest::raises(s.ctx, [&] { png_read_row(s.ctx, row.data(), nullptr); }));
    EXPECT_EQ(s.ctx->prev_row[0], 0);  // filter byte of row 0
    // The saved copy must hold unfiltered bytes, since the Up, Average and Paeth filters of the
    // next row are undone against it.
    EXPECT_EQ(Bytes(s.ctx->prev_row + 1, s.ctx->prev_row + 1 + img.rowbytes()), row);
}

TEST(ReadRow, IntrapixelRestoredWhenPermitted) {
    Image img;
    img.width = 2, img.height = 1, img.bit_depth = 8, img.color_type = COLOR_TYPE_RGB;
    img.pixels = {10, 20, 30, 250, 10, 5};
    ReadSession s(png_of(img, false));
    ASSERT_FALSE(s.read_info());
    // The permission and the filter type are both set by hand after the header is read. Together
    // they make the reader add green back to red and blue, modulo 256.
    s.ctx->mng_features |= MNG_ALLOW_FILTER_64;
    s.ctx->filter_type = 64;
    Bytes row(6);
    ASSERT_FALSE(ztest::raises(s.ctx, [&] { png_read_row(s.ctx, row.data(), nullptr); }));
    // First pixel: 10 + 20 = 30 and 30 + 20 = 50. Second pixel: 250 + 10 = 260, which wraps to 4,
    // and 5 + 10 = 15. Green is unchanged.
    EXPECT_EQ(row, (Bytes{30, 20, 50, 4, 10, 15}));
}

// ---- interlacing ----

TEST(Interlace, PassByPassWithoutInterlaceHandling) {
    Image img = random_image(13, 9, 8, COLOR_TYPE_GRAY_ALPHA, 10);
    ReadSession s(png_of(img, true));
    ASSERT_FALSE(s.read_info());
    g_status.clear();
    png_set_read_status_fn(s.ctx, record_status);
    for (int p = 0; p < 7; ++p) {
        // Without png_set_interlace_handling a call returns one row of the reduced pass image,
        // packed at the start of the buffer. The caller has to make as many calls as the pass has
        // rows.
        for (const Bytes &want : pass_image(img, p)) {
            Bytes row(img.rowbytes(), 0);  // a full-width buffer
            ASSERT_FALSE(ztest::raises(s.ctx, [&] { png_read_row(s.ctx, row.data(), nullptr); }));
            EXPECT_EQ(Bytes(row.begin(), row.begin() + long(want.size())), want) << "pass " << p;
        }
    }
    EXPECT_EQ(s.ctx->pass, 7);
    EXPECT_TRUE(s.ctx->mode & MODE_AFTER_IDAT);
    // After the last row of the last pass the row count restarts at 0 and the pass moves on to 7,
    // one past the last valid index.
    EXPECT_EQ(g_status.back(), (std::pair<uint32_t, int>{0, 7}));
    EXPECT_FALSE(s.read_end());
}

TEST(Interlace, HeightOneSkipsEmptyPassesWithoutInterlaceHandling) {
    Image img = random_image(8, 1, 8, COLOR_TYPE_GRAY, 11);
    ReadSession s(png_of(img, true));
    ASSERT_FALSE(s.read_info());
    g_status.clear();
    png_set_read_status_fn(s.ctx, record_status);
    // passes 0, 1, 3, 5 have a row; 2, 4, 6 none
    for (int p : {0, 1, 3, 5}) {
        // Passes 2, 4 and 6 begin at rows 4, 2 and 1, which a one-row image lacks. They must be
        // skipped as soon as the row before them is done, or the next call would wait for data
        // that doesn't exist.
        EXPECT_EQ(s.ctx->pass, p);
        Bytes row(8, 0);
        ASSERT_FALSE(ztest::raises(s.ctx, [&] { png_read_row(s.ctx, row.data(), nullptr); }));
        Bytes want = pass_image(img, p)[0];
        EXPECT_EQ(Bytes(row.begin(), row.begin() + long(want.size())), want);
    }
    // The callback runs after the position has moved on, so the row of pass 0 reports pass 1, and
    // the row of pass 1 reports 3 because the empty pass 2 has been stepped over.
    std::vector<std::pair<uint32_t, int>> want_status = {{0, 1}, {0, 3}, {0, 5}, {0, 7}};
    EXPECT_EQ(g_status, want_status);
}

TEST(Interlace, WidthOneReadsNoRowsInPasses135) {
    // Passes 1, 3 and 5 begin at columns 4, 2 and 1, so a single column has no pixels in them.
    Image img = random_image(1, 8, 8, COLOR_TYPE_GRAY, 12);
    g_status.clear();
    Bytes out;
    ReadSession s2(png_of(img, true));
    ASSERT_FALSE(s2.read_info());
    png_set_read_status_fn(s2.ctx, record_status);
    ASSERT_FALSE(ztest::raises(s2.ctx, [&] { png_read_update_info(s2.ctx, s2.info); }));
    out.assign(8, 0);
    std::vector<uint8_t *> rows(8);
    for (uint32_t y = 0; y < 8; ++y) rows[y] = out.data() + y;
    ASSERT_FALSE(ztest::raises(s2.ctx, [&] { png_read_image(s2.ctx, rows.data()); }));
    EXPECT_EQ(out, img.pixels);
    // rows read: pass 0: 1, pass 2: 1, pass 4: 2, pass 6: 4
    ASSERT_EQ(g_status.size(), 8u);
    // The callback reports the pass reached after the row. With the odd ones empty this is an even
    // number, or 7 at the end.
    for (auto [row, pass] : g_status) EXPECT_TRUE(pass % 2 == 0 || pass == 7) << pass;
    EXPECT_EQ(g_status.back(), (std::pair<uint32_t, int>{0, 7}));
}

TEST(Interlace, DisplayRowsFillInEveryPass) {
    // "Rectangle" display rows: after pass p each row holds, for every pixel,
    // the value of the pixel of its block that has been decoded.
    Image img = random_image(11, 10, 8, COLOR_TYPE_RGB, 13);
    ReadSession s(png_of(img, true));
    ASSERT_FALSE(s.read_info());
    int passes = png_set_interlace_handling(s.ctx);
    ASSERT_EQ(passes, 7);
    uint32_t rb = img.rowbytes();
    // The first buffer receives just the pixels decoded in a pass; the second also spreads them
    // over the blocks they stand for. Both start at zero and have to keep their contents from pass
    // to pass.
    Bytes rows(size_t(rb) * 10, 0), dsp(size_t(rb) * 10, 0);
    std::vector<uint8_t *> rp(10), dp(10);
    for (uint32_t y = 0; y < 10; ++y) rp[y] = rows.data() + y * rb, dp[y] = dsp.data() + y * rb;
    for (int p = 0; p < passes; ++p) {
        // All 10 rows are requested in each pass, including rows that the pass has no data for;
        // with interlace handling on, the library works out which ones to decode.
        ASSERT_FALSE(ztest::raises(s.ctx, [&] { png_read_rows(s.ctx, rp.data(), dp.data(), 10); }));
        // Pixel 10 of row 9, for example, must equal pixel 8 of row 8: 9 / 8 * 8 is row 8, and 10
        // / 8 * 24 is byte 24, since a block is 8 pixels of 3 bytes wide.
        if (p == 0) {
            // every pixel is its 8x8 block's top-left pixel
            for (uint32_t y = 0; y < 10; ++y)
                for (uint32_t x = 0; x < 11; ++x)
                    ASSERT_EQ(0, std::memcmp(dsp.data() + y * rb + x * 3,
                                             img.row(y / 8 * 8) + x / 8 * 24, 3))
                        << x << "," << y;
        }
    }
    EXPECT_EQ(rows, img.pixels);
    EXPECT_EQ(dsp, img.pixels);
}

TEST(Interlace, PackswapPlacesPixelZeroInBitZero) {
    Image img = random_image(13, 9, 1, COLOR_TYPE_GRAY, 14);
    ReadSession s(png_of(img, true));
    ASSERT_FALSE(s.read_info());
    // Has to be requested before the rows are read. The passes are then merged into rows with
    // reversed bit order, so the pixel masks must be reversed as well.
    png_set_packswap(s.ctx);
    Bytes out;
    uint32_t rb = img.rowbytes();
    out.assign(size_t(rb) * 9, 0);
    std::vector<uint8_t *> rows(9);
    for (uint32_t y = 0; y < 9; ++y) rows[y] = out.data() + y * rb;
    ASSERT_FALSE(ztest::raises(s.ctx, [&] { png_read_image(s.ctx, rows.data()); }));
    for (uint32_t y = 0; y < 9; ++y)
        for (uint32_t x = 0; x < 13; ++x) {
            // The encoded image has pixel 0 in the top bit and the output has it in the lowest.
            // Pixel 10 is in byte 1 of both, in bit 5 here and in bit 2 of the output.
            int want = (img.row(y)[x / 8] >> (7 - x % 8)) & 1;
            int got = (out[y * rb + x / 8] >> (x % 8)) & 1;
            ASSERT_EQ(got, want) << x << "," << y;
        }
}

TEST(Interlace, CombineRowMasksSubBytePixels) {
    // 2-bit pixels: mask 0x55 takes columns 1, 3, 5, 7 and leaves the others' bits.
    ztest::Messages m;
    png_context *ctx =
        png_create_read_struct("1.4.2", &m, ztest::record_error, ztest::record_warning);
    uint8_t block[64] = {};
    // The context has read no header, so the fields png_combine_row uses are filled in by hand.
    ctx->row_buf = block;
    ctx->width = 7;
    ctx->row_info.pixel_depth = 2;
    // Byte 0 is the place of the filter byte, so pixels start at 1. Two bytes hold 8 pixels of 2
    // bits, one more than the width.
    block[1] = 0xFF, block[2] = 0xFF;
    uint8_t dst[2] = {0x00, 0x00};
    png_combine_row(ctx, dst, 0x55);
    EXPECT_EQ(dst[0], 0x33);  // columns 1 and 3
    EXPECT_EQ(dst[1], 0x30);  // column 5; column 7 is past the width
    ctx->transformations |= XFORM_PACKSWAP;
    // Cleared first, because pixels outside the mask keep what the destination held and the
    // earlier result would show through.
    dst[0] = dst[1] = 0;
    png_combine_row(ctx, dst, 0x55);
    // With the order reversed column 0 is in the lowest bits, so columns 1 and 3 fall in bits 2-3
    // and 6-7.
    EXPECT_EQ(dst[0], 0xCC);
    EXPECT_EQ(dst[1], 0x0C);
    // The buffer is an array on the stack, which the context doesn't own, so the pointer is taken
    // away before the context is destroyed.
    ctx->row_buf = nullptr;
    png_destroy_read_struct(&ctx, nullptr, nullptr);
}

// ---- the status callback ----

TEST(StatusCallback, RowNumberAfterCountingAndPass) {
    Image img = random_image(4, 3, 8, COLOR_TYPE_GRAY, 15);
    ReadSession s(png_of(img, false));
    g_status.clear();
    ASSERT_FALSE(s.read_info());
    png_set_read_status_fn(s.ctx, record_status);
    Bytes out(12);
    std::vector<uint8_t *> rows = {out.data(), out.data() + 4, out.data() + 8};
    ASSERT_FALSE(ztest::raises(s.ctx, [&] { png_read_image(s.ctx, rows.data()); }));
    // The first row reports 1, not 0, because it is counted before the callback runs. Without
    // interlacing the count stays at the height after the last row.
    std::vector<std::pair<uint32_t, int>> want = {{1, 0}, {2, 0}, {3, 0}};
    EXPECT_EQ(g_status, want);
    png_set_read_status_fn(s.ctx, nullptr);
    EXPECT_EQ(s.ctx->read_row_fn, nullptr);
}

// ---- png_read_png ----

TEST(ReadPng, AllocatesRowsUnderFreeRows) {
    Image img = random_image(10, 7, 4, COLOR_TYPE_GRAY, 16);
    ReadSession s(png_of(img, true));
    // This one call does the work of read_info, the rows and read_end, so the session must not
    // have read anything beforehand.
    ASSERT_FALSE(ztest::raises(s.ctx, [&] { png_read_png(s.ctx, s.info, 0); }));
    ASSERT_NE(s.info->rows, nullptr);
    // The flag records that the library allocated the rows and has to release them. Compare the
    // caller's rows below, where it stays clear.
    EXPECT_TRUE(s.info->free_mask & FREE_ROWS);
    EXPECT_TRUE(s.info->valid & INFO_IDAT);
    EXPECT_TRUE(s.ctx->mode & MODE_HAVE_IEND);
    for (uint32_t y = 0; y < 7; ++y)
        EXPECT_EQ(Bytes(s.info->rows[y], s.info->rows[y] + 5), Bytes(img.row(y), img.row(y) + 5));
}

TEST(ReadPng, TransformMask) {
    // 4-bit gray: 0x0010 expands to 8 bits; 0x2000 makes RGB; 0x0004, 0x0800
    // and 0x1000 are ignored.
    Image img = random_image(5, 2, 4, COLOR_TYPE_GRAY, 17);
    ReadSession s(png_of(img, false));
    ASSERT_FALSE(ztest::raises(
        s.ctx, [&] { png_read_png(s.ctx, s.info, 0x0010 | 0x2000 | 0x0004 | 0x0800 | 0x1000); }));
    EXPECT_EQ(s.info->color_type, COLOR_TYPE_RGB);
    EXPECT_EQ(s.info->bit_depth, 8);
    EXPECT_EQ(png_get_rowbytes(s.ctx, s.info), 15u);
    for (uint32_t y = 0; y < 2; ++y)
        for (uint32_t x = 0; x < 5; ++x) {
            // The even pixels are in the high half of a byte. Multiplying by 17 repeats the four
            // bits, so 15 becomes 255 and 7 becomes 0x77.
            uint8_t v = uint8_t(((img.row(y)[x / 2] >> (x % 2 ? 0 : 4)) & 15) * 17);
            for (int c = 0; c < 3; ++c) ASSERT_EQ(s.info->rows[y][x * 3 + c], v);
        }
    EXPECT_FALSE(s.ctx->transformations & XFORM_FILLER);
    // The 8-bit samples come from the expansion, so no unpacking is requested as well.
    EXPECT_FALSE(s.ctx->transformations & XFORM_PACK);
}

TEST(ReadPng, ExpandNotRequestedFor8BitRgb) {
    Image img = random_image(3, 2, 8, COLOR_TYPE_RGB, 18);
    ReadSession s(png_of(img, false));
    ASSERT_FALSE(ztest::raises(s.ctx, [&] { png_read_png(s.ctx, s.info, 0x0010); }));
    // Samples are already 8 bits wide and there is no palette or tRNS chunk, so the request finds
    // nothing to expand and the flag stays off.
    EXPECT_FALSE(s.ctx->transformations & XFORM_EXPAND);
}

TEST(ReadPng, CallerRowsAreFilled) {
    Image img = random_image(4, 3, 8, COLOR_TYPE_GRAY_ALPHA, 19);
    ReadSession s(png_of(img, false));
    Bytes out(24, 0);
    std::vector<uint8_t *> rows = {out.data(), out.data() + 8, out.data() + 16};
    // Must come before png_read_png, which then fills these rows instead of allocating its own. A
    // row is 4 pixels of 2 bytes.
    png_set_rows(s.ctx, s.info, rows.data());
    ASSERT_FALSE(ztest::raises(s.ctx, [&] { png_read_png(s.ctx, s.info, 0); }));
    EXPECT_EQ(out, img.pixels);
    EXPECT_EQ(s.info->rows, rows.data());
    // Ownership stays with the caller: the rows point into a local vector, which the library must
    // not free.
    EXPECT_FALSE(s.info->free_mask & FREE_ROWS);
}

TEST(ReadPng, TooHigh) {
    // The header reader admits no such height, so a chunk callback raises
    // the record's height before the image data, as a caller's record could be.
    Image img = random_image(1, 1, 8, COLOR_TYPE_GRAY, 20);
    Bytes z = ztest::zlib_compress(filtered_data(img, false));
    Bytes png = PngBuilder()
                    .signature()
                    .ihdr(1, 1, 8, COLOR_TYPE_GRAY)
                    .chunk("hiGH", {1})
                    .chunk("IDAT", z)
                    .iend()
                    .bytes();
    ReadSession s(png);
    static png_info_record *target;
    // Assigned separately, since a static initializer would run once and keep the record of an
    // earlier session if the test is repeated.
    target = s.info;
    png_set_read_user_chunk_fn(s.ctx, nullptr, [](png_context *, png_unknown_record *) {
        // 2^30 row pointers of 8 bytes take 2^33 bytes, more than a 32-bit size can express.
        target->height = 1u << 30;
        return 1;
    });
    EXPECT_TRUE(ztest::raises(s.ctx, [&] { png_read_png(s.ctx, s.info, 0); }));
    ASSERT_EQ(s.messages.errors.size(), 1u);
    EXPECT_EQ(s.messages.errors[0], "Image is too high to process with png_read_png()");
    // The check comes before the allocation, so no row table is left behind.
    EXPECT_EQ(s.info->rows, nullptr);
    // Puts the true height back before the session is torn down, so that cleanup doesn't meet the
    // false one.
    s.info->height = 1;
}

}  // namespace
