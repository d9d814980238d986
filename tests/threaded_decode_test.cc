// SPDX-License-Identifier: Zlib
// Whole-image reads on one decode thread and on two against rows read one
// by one: the same rows, the same warnings and errors in the same order, on
// good and broken files, every message on the calling thread; and the row
// work kept on one thread whenever it could call back or speak.
#include "kernels/paeth.hpp"
#include "read/threaded_decode.hpp"
#include "support/png_builder.hpp"
#include "support/test_images.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <csetjmp>
#include <cstdlib>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

using ztest::Bytes;

// Messages and the thread each came from.
struct Heard {
    std::vector<std::string> messages;  // "W: ..." or "E: ..."
    bool off_thread = false;
    // Taken when the object is constructed, so a Heard must be created on the thread that makes
    // the read calls.
    std::thread::id caller = std::this_thread::get_id();
};

void hear(png_context *ctx, const char *kind, const char *msg) {
    auto *h = static_cast<Heard *>(png_get_error_ptr(ctx));
    h->messages.push_back(std::string(kind) + msg);
    // Set once and not cleared, so a single stray message marks the whole read.
    if (std::this_thread::get_id() != h->caller) h->off_thread = true;
}
void hear_warning(png_context *ctx, const char *msg) { hear(ctx, "W: ", msg); }
void hear_error(png_context *ctx, const char *msg) { hear(ctx, "E: ", msg); }

using Requests = std::function<void(png_context *, png_info_record *)>;

// The result of one read, with all that expect_same compares. Pixels and messages are kept after a
// failure too, since a broken file must leave the same partial image.
struct Outcome {
    bool failed = false;
    Heard heard;
    Bytes pixels;  // every row as the read left them, rows never written holding the fill
};

// The rows live outside the frame that sets the return point.
struct Reading {
    png_context *ctx = nullptr;
    png_info_record *info = nullptr;
    ztest::MemorySource source;
    // Pointers into Outcome::pixels, so that buffer must not be resized while a read uses them.
    std::vector<uint8_t *> rows;
};

// Threads for the reference read: every row through png_read_row.
constexpr int row_by_row = -1;

// Runs inside raises, so a library call may leave it by a jump at any point; what must outlast
// that is held by the caller in r and out. The one-call form ignores requests and leaves its rows
// in the info record.
void read_all(Reading &r, Outcome &out, const Requests &requests, bool one_call, int threads) {
    if (one_call) {
        png_read_png(r.ctx, r.info, PNG_TRANSFORM_EXPAND | PNG_TRANSFORM_STRIP_16);
        return;
    }
    png_read_info(r.ctx, r.info);
    // Requests need the header that png_read_info has just parsed, and must come before
    // png_read_update_info, which settles the row size used for the buffer below.
    if (requests) requests(r.ctx, r.info);
    const int passes = png_set_interlace_handling(r.ctx);
    png_read_update_info(r.ctx, r.info);
    const uint32_t rowbytes = png_get_rowbytes(r.ctx, r.info);
    const uint32_t height = png_get_image_height(r.ctx, r.info);
    // The fill shows which rows were not written: a row that one read delivers and the other skips
    // will differ.
    out.pixels.assign(size_t(rowbytes) * height, 0xA5);
    r.rows.resize(height);
    for (uint32_t y = 0; y < height; ++y) r.rows[y] = out.pixels.data() + size_t(y) * rowbytes;
    if (threads != row_by_row) {
        png_read_image(r.ctx, r.rows.data());
    } else {
        // An interlaced image takes every row once per pass, with the same pointers, so that later
        // passes add to the pixels of earlier ones.
        for (int pass = 0; pass < passes; ++pass)
            for (uint32_t y = 0; y < height; ++y) png_read_row(r.ctx, r.rows[y], nullptr);
    }
    png_read_end(r.ctx, nullptr);
}

// Reads a datastream with its own context and source, and returns what was heard and written.
// Errors do not escape: they end up in failed and in the messages, so that broken files can be
// compared like good ones.
Outcome decode(const Bytes &png, int threads, const Requests &requests = {},
               bool one_call = false) {
    Outcome out;
    Reading r;
    r.ctx = png_create_read_struct("1.4.2", &out.heard, hear_error, hear_warning);
    r.info = png_create_info_struct(r.ctx);
    r.source.bytes = png;
    ztest::use_memory_source(r.ctx, &r.source);
    // row_by_row selects the loop in read_all and is no thread count, so it is turned into 1 here.
    png_set_decode_threads(r.ctx, threads == row_by_row ? 1 : threads);
    out.failed = ztest::raises(r.ctx, [&] { read_all(r, out, requests, one_call, threads); });
    // As the caller finds them on return, before destroy could finish them.
    const Bytes on_return = out.pixels;
    // In the one-call form the info record holds the rows, so they are copied before it is
    // destroyed.
    if (one_call && !out.failed) {
        uint32_t height = png_get_image_height(r.ctx, r.info);
        uint8_t **rows = png_get_rows(r.ctx, r.info);
        for (uint32_t y = 0; y < height; ++y)
            out.pixels.insert(out.pixels.end(), rows[y], rows[y] + png_get_rowbytes(r.ctx, r.info));
    }
    png_destroy_read_struct(&r.ctx, &r.info, nullptr);
    // Puts back the copy taken before destroy. Rows that another thread finished only during
    // destroy thus count as missing and make the comparison fail.
    if (!one_call) out.pixels = on_return;
    return out;
}

// The first outcome is the reference and the second the read under test, which is why only the
// second is checked for messages from another thread.
void expect_same(const Outcome &one, const Outcome &two, const std::string &what) {
    EXPECT_EQ(one.failed, two.failed) << what;
    EXPECT_EQ(one.heard.messages, two.heard.messages) << what;
    // Compared as a bool, so a mismatch prints the case's name and not megabytes of bytes.
    EXPECT_TRUE(one.pixels == two.pixels) << what << ": rows differ";
    EXPECT_FALSE(two.heard.off_thread) << what << ": a message came from another thread";
}

// Whole-image reads on one thread, two, and one per core, against rows
// read one by one.
void expect_as_row_by_row(const Bytes &png, const Requests &requests, const std::string &what,
                          bool must_succeed) {
    // The reference is decoded once and shared by the three thread settings. A failed assertion
    // below leaves only this helper, and the calling test goes on with its next case.
    Outcome reference = decode(png, row_by_row, requests);
    if (must_succeed) {
        ASSERT_FALSE(reference.failed) << what;
    }
    for (int threads : {1, 2, 0})
        expect_same(reference, decode(png, threads, requests),
                    what + " on " + std::to_string(threads) + " thread(s)");
}

void to_rgba8(png_context *ctx, png_info_record *info) {
    png_set_expand(ctx);
    png_set_strip_16(ctx);
    // This is still the file's own colour type, since png_read_update_info has not run yet.
    // Palette is type 3, which includes the colour bit, so palette images skip the gray
    // conversion. With a tRNS chunk the expansion already yields alpha, and no filler is added.
    int type = png_get_color_type(ctx, info);
    if (!(type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(ctx);
    if (!(type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(ctx, info, PNG_INFO_tRNS))
        png_set_add_alpha(ctx, 0xff, 1);
}

// Meant for 16-bit RGBA, where all three steps apply; the byte swap concerns 16-bit samples only.
void reorder(png_context *ctx, png_info_record *) {
    png_set_bgr(ctx);
    png_set_swap(ctx);
    png_set_invert_alpha(ctx);
}

// Packing gives each pixel of 1, 2 or 4 bits a byte of its own, so rows come out wider than they
// are stored.
void unpack(png_context *ctx, png_info_record *) {
    png_set_packing(ctx);
    png_set_invert_mono(ctx);
}

// Palette images with a tRNS chunk of their own.
Bytes palette_png(uint32_t w, uint32_t h) {
    ztest::Image img = ztest::random_image(w, h, 8, COLOR_TYPE_PALETTE, 7);
    ztest::PngBuilder b;
    b.signature().ihdr(w, h, 8, COLOR_TYPE_PALETTE).plte(256);
    // Covers 100 of the 256 palette entries; the PNG format makes the others opaque. The values
    // wrap, so entry 52 gets 260 - 256 = 4.
    Bytes alpha(100);
    for (size_t i = 0; i < alpha.size(); ++i) alpha[i] = uint8_t(i * 5);
    // The format requires tRNS after PLTE and before the first IDAT.
    b.chunk("tRNS", alpha);
    ztest::add_idats(b, ztest::zlib_compress(ztest::filtered_data(img, false)), 8192);
    return b.iend().bytes();
}

// Rows all Paeth-filtered, so that consecutive Paeth rows meet.
void append_paeth_rows(Bytes &out, const std::vector<Bytes> &rows, uint32_t bpp) {
    Bytes above;
    for (const Bytes &row : rows) {
        // The first row of an image or pass is predicted from zeros, as the format prescribes.
        if (above.empty()) above.assign(row.size(), 0);
        // Filter type 4 is Paeth.
        out.push_back(4);
        for (size_t i = 0; i < row.size(); ++i) {
            int a = i >= bpp ? row[i - bpp] : 0, c = i >= bpp ? above[i - bpp] : 0;
            out.push_back(uint8_t(row[i] - zedara::paeth_predictor(a, above[i], c)));
        }
        above = row;
    }
}

Bytes paeth_png(uint32_t w, uint32_t h, int depth, int color, bool interlaced, uint32_t seed) {
    ztest::Image img = ztest::random_image(w, h, depth, color, seed);
    // Smooth rows, as in photographs, rather than noise.
    for (size_t i = 0; i < img.pixels.size(); ++i)
        img.pixels[i] = uint8_t(img.pixels[i] % 9 + i / 97);
    uint32_t bpp = (img.bits() + 7) / 8;
    Bytes filtered;
    if (!interlaced) {
        std::vector<Bytes> rows;
        for (uint32_t y = 0; y < h; ++y) rows.emplace_back(img.row(y), img.row(y) + img.rowbytes());
        append_paeth_rows(filtered, rows, bpp);
    } else {
        // Each pass goes through its own call, so its first row has no row above it.
        for (int p = 0; p < 7; ++p) append_paeth_rows(filtered, ztest::pass_image(img, p), bpp);
    }
    ztest::PngBuilder b;
    b.signature().ihdr(w, h, depth, color, interlaced ? 1 : 0);
    ztest::add_idats(b, ztest::zlib_compress(filtered), 16384);
    return b.iend().bytes();
}

Bytes image_png(uint32_t w, uint32_t h, int depth, int color, bool interlaced, uint32_t seed) {
    return ztest::png_of(ztest::random_image(w, h, depth, color, seed), interlaced, 16384);
}

// Empty IDAT chunks between the data's pieces, more than the bytes read
// ahead have room for beside the data.
Bytes empty_idats_png(uint32_t w, uint32_t h, size_t empties) {
    ztest::Image img = ztest::random_image(w, h, 8, COLOR_TYPE_GRAY, 26);
    // A value changes only every 4099 pixels, so the data compress well, yet the stream must still
    // be longer than the 100 bytes split off below.
    for (size_t i = 0; i < img.pixels.size(); ++i) img.pixels[i] = uint8_t(i / 4099);
    const Bytes z = ztest::zlib_compress(ztest::filtered_data(img, false));
    ztest::PngBuilder b;
    b.signature().ihdr(w, h, 8, COLOR_TYPE_GRAY);
    b.chunk("IDAT", Bytes(z.begin(), z.begin() + 100));
    // An empty chunk still takes 12 bytes for its length, type and CRC, so 300000 of them put 3.6
    // MB between the two parts of the stream.
    for (size_t i = 0; i < empties; ++i) b.chunk("IDAT", {});
    b.chunk("IDAT", Bytes(z.begin() + 100, z.end()));
    return b.iend().bytes();
}

// The image sizes choose the path. An rgb8 image of 600 x 160 has 1801 * 160 = 288160 filtered
// bytes, below read_ahead_bytes; one of 1100 x 1300 has 3301 * 1300 = 4291300, above its 4194304.
TEST(ThreadedDecode, SameRowsAsOneThread) {
    struct Case {
        const char *name;
        Bytes png;
        Requests requests;
    } cases[] = {
        {"rgb8", image_png(600, 160, 8, COLOR_TYPE_RGB, false, 1), {}},
        {"rgb8 to rgba8", image_png(600, 160, 8, COLOR_TYPE_RGB, false, 2), to_rgba8},
        {"gray8", image_png(800, 400, 8, COLOR_TYPE_GRAY, false, 3), {}},
        {"gray-alpha8 to rgba8", image_png(500, 300, 8, COLOR_TYPE_GRAY_ALPHA, false, 4), to_rgba8},
        {"palette with tRNS", palette_png(640, 480), {}},
        {"palette with tRNS to rgba8", palette_png(640, 480), to_rgba8},
        {"rgba16 reordered", image_png(300, 150, 16, COLOR_TYPE_RGB_ALPHA, false, 5), reorder},
        {"gray1 unpacked", image_png(4000, 600, 1, COLOR_TYPE_GRAY, false, 6), unpack},
        {"rgb8 interlaced odd width", image_png(601, 203, 8, COLOR_TYPE_RGB, true, 8), {}},
        {"rgba16 interlaced to rgba8", image_png(301, 157, 16, COLOR_TYPE_RGB_ALPHA, true, 9),
         to_rgba8},
        {"gray2 interlaced unpacked", image_png(2001, 999, 2, COLOR_TYPE_GRAY, true, 10), unpack},
        {"rgb8 all Paeth", paeth_png(600, 161, 8, COLOR_TYPE_RGB, false, 14), {}},
        {"rgba8 all Paeth reordered", paeth_png(500, 131, 8, COLOR_TYPE_RGB_ALPHA, false, 15),
         reorder},
        {"rgb16 all Paeth interlaced to rgba8", paeth_png(401, 203, 16, COLOR_TYPE_RGB, true, 16),
         to_rgba8},
        {"gray8 all Paeth", paeth_png(900, 333, 8, COLOR_TYPE_GRAY, false, 17), {}},
        // Rows so wide that a batch holds two; too few rows for a second
        // thread.
        {"rgba8 all Paeth, two rows a batch",
         paeth_png(9000, 41, 8, COLOR_TYPE_RGB_ALPHA, false, 18),
         {}},
        {"rgb8 all Paeth, two batches", paeth_png(200, 150, 8, COLOR_TYPE_RGB, false, 19),
         to_rgba8},
        // Image data read and inflated ahead.
        {"rgb8 read ahead", paeth_png(1100, 1300, 8, COLOR_TYPE_RGB, false, 23), {}},
        {"rgba8 interlaced read ahead to rgba8",
         paeth_png(1031, 1021, 8, COLOR_TYPE_RGB_ALPHA, true, 24), reorder},
        {"palette read ahead, rows on one thread", palette_png(2100, 2050), {}},
        {"gray8 with more empty IDAT chunks than room", empty_idats_png(2100, 2050, 300000), {}},
        {"gray8 read ahead, one IDAT", image_png(2100, 2100, 8, COLOR_TYPE_GRAY, false, 25),
         unpack},
    };
    for (const Case &c : cases) expect_as_row_by_row(c.png, c.requests, c.name, true);
}

TEST(ThreadedDecode, ReadPngGivesTheSameRows) {
    Bytes png = image_png(700, 300, 16, COLOR_TYPE_RGB, true, 11);
    // png_read_png takes its transforms as flags, so the reference must request the same two,
    // expand and strip to 8 bits, by separate calls. Change these together with the flags in
    // read_all.
    Outcome reference = decode(png, row_by_row, [](png_context *c, png_info_record *) {
        png_set_expand(c);
        png_set_strip_16(c);
    });
    ASSERT_FALSE(reference.failed);
    for (int threads : {1, 2})
        expect_same(reference, decode(png, threads, {}, true), "png_read_png");
}

// A good rgb8 image's parts, to be broken one way or another: small, and
// large enough for its image data to be read and inflated ahead.
struct Parts {
    // Must stay declared before filtered, whose initialiser reads it.
    ztest::Image img;
    Bytes filtered;
    Parts(uint32_t w, uint32_t h, uint32_t seed)
        : img(ztest::random_image(w, h, 8, COLOR_TYPE_RGB, seed)),
          filtered(ztest::filtered_data(img, false)) {}
    // Wraps any bytes as the image data, damaged or not. The builder gives each chunk a matching
    // CRC, so damage inside z reaches the inflater and is not caught at the chunk level. Only the
    // chunk numbered bad_crc_chunk, counted from 0, gets a wrong CRC; -1 spoils none.
    Bytes png_of_stream(const Bytes &z, size_t piece = 16384, int bad_crc_chunk = -1) const {
        ztest::PngBuilder b;
        b.signature().ihdr(img.width, img.height, 8, COLOR_TYPE_RGB);
        int k = 0;
        for (size_t at = 0; at < z.size(); at += piece, ++k) {
            Bytes part(z.begin() + long(at), z.begin() + long(std::min(z.size(), at + piece)));
            if (k == bad_crc_chunk)
                b.chunk("IDAT", part, ztest::BadCrc{});
            else
                b.chunk("IDAT", part);
        }
        return b.iend().bytes();
    }
};

// At least this many stored bytes are read and inflated ahead on two threads.
constexpr uint32_t read_ahead_bytes = 4 << 20;

// The large image: smooth rows, quick to compress.
Parts large_parts() {
    Parts parts(1100, 1300, 22);
    // Each row takes 3301 bytes, the first being its filter type, which is left alone. The others
    // may take any value, since every byte is a valid filtered sample. Afterwards filtered no
    // longer matches img.pixels, and only the size in img is still used.
    for (size_t i = 0; i < parts.filtered.size(); ++i)
        if (i % (size_t(parts.img.rowbytes()) + 1) != 0)
            parts.filtered[i] = uint8_t(parts.filtered[i] % 7 + i / 4099);
    return parts;
}

// A read function that warns at the request taking byte `read_mark`, or
// jumps out there to the return point without a word.
size_t read_mark = 0;
// Both marks are globals because a read function receives nothing but the context, so a test must
// set them before each use.
bool jump_at_mark = false;
void marked_read(png_context *ctx, uint8_t *data, uint32_t n) {
    auto *src = static_cast<ztest::MemorySource *>(png_get_io_ptr(ctx));
    if (src->pos + n > src->bytes.size()) png_error(ctx, "Read Error");
    // A request covers positions pos to pos + n - 1: 8 bytes from 100 include mark 107 but not
    // 108. As the position only moves forward, the mark is met at most once per read.
    const bool marked = src->pos <= read_mark && read_mark < src->pos + n;
    std::copy_n(src->bytes.begin() + long(src->pos), n, data);
    // Moves on before the jump or the warning, so the source is consistent whichever way the
    // function is left.
    src->pos += n;
    // png_set_longjmp_fn returns the return point of the context, here registered anew with the
    // same function and size. Jumping there directly skips png_error, so no message is recorded.
    if (marked && jump_at_mark) longjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)), 1);
    if (marked) png_warning(ctx, "the reader passed its mark");
}
void read_marked(png_context *ctx, png_info_record *) {
    // Installed as a request, after png_read_info, so the header chunks still came through the
    // memory source. The same pointer is passed on, and reading continues at its current position.
    png_set_read_fn(ctx, png_get_io_ptr(ctx), marked_read);
}

TEST(ThreadedDecode, BrokenFilesFailAndWarnAsWithOneThread) {
    for (const Parts &parts : {Parts(600, 200, 12), large_parts()}) {
        // A filtered row is its filter byte followed by the pixels, so y * stride is the filter
        // byte of row y.
        const uint32_t stride = parts.img.rowbytes() + 1;
        const uint32_t height = parts.img.height;
        Bytes z = ztest::zlib_compress(parts.filtered);

        // Rows 3, 50 and 51 get types 8, 55 and 56, and the last gets 204 in the small image and
        // 104 in the large one, all beyond the valid 0 to 4. Two neighbouring bad rows check that
        // the order of the warnings is kept.
        Bytes bad_filters = parts.filtered;
        for (uint32_t y : {3u, 50u, 51u, height - 1})
            bad_filters[size_t(y) * stride] = uint8_t(5 + y % 200);
        Bytes z_bad_filters = ztest::zlib_compress(bad_filters);
        Bytes bad_distance = z;
        for (size_t i = z.size() / 2; i < z.size() / 2 + 64; ++i) bad_distance[i] ^= 0x5A;
        // The last byte belongs to the Adler-32 checksum that ends a zlib stream, so all rows
        // inflate before the mismatch is found.
        Bytes bad_check = z;
        bad_check[bad_check.size() - 1] ^= 1;
        Bytes extra = z;
        for (uint8_t v : {1, 2, 3}) extra.push_back(v);
        // The first 120 rows are compressed as a complete stream, so it ends properly but before
        // the image is full.
        Bytes short_rows(parts.filtered.begin(), parts.filtered.begin() + long(stride * 120));
        Bytes good = parts.png_of_stream(z);
        Bytes cut(good.begin(), good.begin() + long(good.size() * 3 / 5));
        // The last 12 bytes are the empty IEND chunk, so the image data are whole and only the end
        // is missing.
        Bytes cut_after(good.begin(), good.end() - 12);
        // For 100000 bytes this is 12 - 1 = 11, the last full chunk before the remainder in chunk
        // 12. The stream must hold at least 8192 bytes, or the index would be -1 and no chunk
        // would be spoilt.
        const int late_chunk = int(z.size() / 8192) - 1;
        // Used with the warning reader as well, so that filter warnings and reader warnings must
        // come in the same order as in the reference.
        Bytes warned = parts.png_of_stream(z_bad_filters);

        struct Case {
            const char *name;
            Bytes png;
            Requests requests;
            // Matters only together with read_marked. The file ends with 12 bytes of IEND, and the
            // 4 before them are the CRC of the last IDAT, so size - 14 falls inside that CRC.
            size_t mark;
        } cases[] = {
            {"bad filter types", warned, {}, 0},
            {"corrupt deflate data", parts.png_of_stream(bad_distance), {}, 0},
            {"bad adler", parts.png_of_stream(bad_check), {}, 0},
            {"extra compressed data", parts.png_of_stream(extra), {}, 0},
            {"stream ends early", parts.png_of_stream(ztest::zlib_compress(short_rows)), {}, 0},
            {"CRC error in a middle IDAT", parts.png_of_stream(z, 8192, 20), {}, 0},
            {"CRC error in a late IDAT", parts.png_of_stream(z, 8192, late_chunk), {}, 0},
            {"file cut in the image data", cut, {}, 0},
            {"file cut after the image data", cut_after, {}, 0},
            {"a reader that warns half way", warned, read_marked, warned.size() / 2},
            {"a reader that warns at the last IDAT's CRC", warned, read_marked, warned.size() - 14},
        };
        for (const Case &c : cases) {
            const std::string name =
                std::string(c.name) + (parts.filtered.size() >= read_ahead_bytes ? ", large" : "");
            read_mark = c.mark;
            jump_at_mark = false;
            // Guards the table itself: a case that raised no message would compare equal without
            // testing anything.
            EXPECT_FALSE(decode(c.png, row_by_row, c.requests).heard.messages.empty())
                << name << ": not broken";
            expect_as_row_by_row(c.png, c.requests, name, false);
        }
        // A reader that leaves by a jump of its own, not through png_error,
        // while the image data are read ahead.
        if (parts.filtered.size() < read_ahead_bytes) continue;
        // Half way through the file lies within the image data, well after the header chunks were
        // read.
        read_mark = good.size() / 2;
        jump_at_mark = true;
        Outcome jumped = decode(good, row_by_row, read_marked);
        // The jump lands at the return point, which counts as a failure even though nothing was
        // said.
        EXPECT_TRUE(jumped.failed);
        for (int threads : {1, 2})
            expect_same(jumped, decode(good, threads, read_marked), "a reader that jumps out");
        // Reset so that later reads through marked_read warn again.
        jump_at_mark = false;
    }
}

uint32_t calls_seen = 0;
void note_row(png_context *, uint32_t, int) { ++calls_seen; }
void user_step(png_context *, png_row_desc *, uint8_t *row) { row[0] ^= 0xFF; }

// Calls read_image_in_batches directly, since its result tells whether the batched path took the
// image, which the finished rows would not show. Each false case adds something that calls user
// code or warns while rows are processed.
TEST(ThreadedDecode, RowWorkThatCallsBackStaysOnOneThread) {
    Bytes png = image_png(600, 160, 8, COLOR_TYPE_RGB, false, 13);
    struct Case {
        const char *name;
        Requests requests;
        bool threaded;
    } cases[] = {
        {"plain", {}, true},
        {"to rgba8", to_rgba8, true},
        {"row callback",
         [](png_context *c, png_info_record *) { png_set_read_status_fn(c, note_row); }, false},
        {"user transform",
         [](png_context *c, png_info_record *) { png_set_read_user_transform_fn(c, user_step); },
         false},
        {"rgb to gray that warns",
         [](png_context *c, png_info_record *) { png_set_rgb_to_gray_fixed(c, 2, -1, -1); }, false},
    };
    for (const Case &c : cases) {
        Heard heard;
        png_context *ctx = png_create_read_struct("1.4.2", &heard, hear_error, hear_warning);
        png_info_record *info = png_create_info_struct(ctx);
        ztest::MemorySource source;
        source.bytes = png;
        ztest::use_memory_source(ctx, &source);
        png_set_decode_threads(ctx, 2);
        // Declared outside the lambda, so a jump out of it cannot skip their destructors.
        Bytes pixels;
        std::vector<uint8_t *> rows;
        bool threaded = false;
        bool failed = ztest::raises(ctx, [&] {
            png_read_info(ctx, info);
            if (c.requests) c.requests(ctx, info);
            png_read_update_info(ctx, info);
            // The literal 160 is the height given to image_png above, and both must change
            // together.
            pixels.resize(size_t(png_get_rowbytes(ctx, info)) * 160);
            for (uint32_t y = 0; y < 160; ++y)
                rows.push_back(pixels.data() + size_t(y) * png_get_rowbytes(ctx, info));
            threaded = zedara::read_image_in_batches(ctx, rows.data(), 1);
        });
        // A refusal to batch is reported by the return value and must not raise an error.
        EXPECT_FALSE(failed) << c.name;
        EXPECT_EQ(threaded, c.threaded) << c.name;
        png_destroy_read_struct(&ctx, &info, nullptr);
    }
    // The callbacks themselves still run, once a row, through png_read_image.
    calls_seen = 0;
    Outcome with_callback = decode(
        png, 2, [](png_context *c, png_info_record *) { png_set_read_status_fn(c, note_row); });
    // The image is not interlaced, so there is one pass and one call for each of its 160 rows. Two
    // threads were requested, yet the callback must neither be lost nor doubled.
    EXPECT_EQ(calls_seen, 160u);
    expect_same(decode(png, 1), with_callback, "row callback");
}

// Refuses allocations while the rows are read: the one numbered `refused`
// among those made before the read takes any input (where a batched read
// sets itself up), or every one from it on.
struct Refusing {
    const ztest::MemorySource *source = nullptr;
    // True only around the reading of the rows, so creating the context and parsing the header are
    // not refused.
    bool reading = false;
    size_t start = 0;  // the source's position as the rows began
    int seen = 0;      // allocations made since, before any input was taken
    // -1 refuses nothing by number.
    int refused = -1;
    bool from_then_on = false;
    uint32_t refused_from = 0, refused_to = 0;  // sizes refused while reading (none at 0)
    // The first block of `held_size` bytes and the allocations made while it is held.
    uint32_t held_size = 0;
    const void *held = nullptr;
    // Stays above zero after the block is freed, which keeps a later block of the same size from
    // being held and counted.
    int made_while_held = 0;
};
// Checks run in a fixed order: refused sizes, then the held block, then refusal by number. A block
// refused by size or newly held returns early and takes no number in seen.
void *refusing_malloc(png_context *ctx, uint32_t size) {
    auto *r = static_cast<Refusing *>(png_get_mem_ptr(ctx));
    if (r->reading && r->refused_to != 0 && size >= r->refused_from && size <= r->refused_to)
        return nullptr;
    if (r->held != nullptr) ++r->made_while_held;
    if (r->reading && size == r->held_size && r->held == nullptr && r->made_while_held == 0)
        return r->held = std::malloc(size), const_cast<void *>(r->held);
    if (r->reading) {
        const bool before_input = r->source->pos == r->start;
        // Once input is taken, seen stops and n stays at its last value. With refused = 2 and
        // from_then_on, allocations 0 and 1 pass, while 2 and everything later fails, since the
        // frozen count is at least 3.
        const int n = before_input ? r->seen++ : r->seen;
        // Without from_then_on only this one allocation fails and the next succeeds, as in a brief
        // shortage.
        if (before_input && n == r->refused) return nullptr;
        if (r->from_then_on && r->refused >= 0 && n >= r->refused) return nullptr;
    }
    return std::malloc(size);
}
void refusing_free(png_context *ctx, void *p) {
    auto *r = static_cast<Refusing *>(png_get_mem_ptr(ctx));
    // Ends the counting of made_while_held; allocations after this are not made beside the block.
    if (p != nullptr && p == r->held) r->held = nullptr;
    std::free(p);
}

// Like decode, but on the refusing allocator and without transforms. It reads each row once, so it
// suits images that are not interlaced.
Outcome read_refusing(const Bytes &png, int threads, Refusing &r) {
    Outcome out;
    Reading rd;
    rd.ctx = png_create_read_struct_2("1.4.2", &out.heard, hear_error, hear_warning, &r,
                                      refusing_malloc, refusing_free);
    rd.info = png_create_info_struct(rd.ctx);
    rd.source.bytes = png;
    ztest::use_memory_source(rd.ctx, &rd.source);
    // Must be set before reading becomes true, because refusing_malloc then looks at the source's
    // position.
    r.source = &rd.source;
    png_set_decode_threads(rd.ctx, threads == row_by_row ? 1 : threads);
    out.failed = ztest::raises(rd.ctx, [&] {
        png_read_info(rd.ctx, rd.info);
        png_read_update_info(rd.ctx, rd.info);
        const uint32_t rowbytes = png_get_rowbytes(rd.ctx, rd.info);
        const uint32_t height = png_get_image_height(rd.ctx, rd.info);
        out.pixels.assign(size_t(rowbytes) * height, 0xA5);
        for (uint32_t y = 0; y < height; ++y)
            rd.rows.push_back(out.pixels.data() + size_t(y) * rowbytes);
        // Taken directly before the rows, so any later change of position means that image data
        // were read.
        r.start = rd.source.pos;
        r.reading = true;
        if (threads != row_by_row)
            png_read_image(rd.ctx, rd.rows.data());
        else
            for (uint32_t y = 0; y < height; ++y) png_read_row(rd.ctx, rd.rows[y], nullptr);
        // An error jumps past this line and leaves the flag set, so a Refusing serves one read and
        // is not reused.
        r.reading = false;
        png_read_end(rd.ctx, nullptr);
    });
    png_destroy_read_struct(&rd.ctx, &rd.info, nullptr);
    return out;
}

TEST(ThreadedDecode, NoMemoryForTheSecondThreadReadsRowByRow) {
    const Bytes png = paeth_png(400, 300, 8, COLOR_TYPE_RGB, false, 21);
    Refusing none, all;
    const Outcome good = read_refusing(png, row_by_row, none);
    ASSERT_FALSE(good.failed);
    // Everything refused from the start: the inflater cannot start either.
    all.refused = 0;
    // Together with refused = 0 this denies every allocation made while the rows are read. The
    // resulting failure is the reference for all the from_then_on cases below.
    all.from_then_on = true;
    const Outcome starved = read_refusing(png, row_by_row, all);
    ASSERT_TRUE(starved.failed);
    // Refuses nothing and only counts the allocations made before the first input, which sets the
    // range of the loop below.
    Refusing counted;
    expect_same(good, read_refusing(png, 2, counted), "nothing refused");
    ASSERT_GT(counted.seen, 0) << "the read did not set the second thread up";
    // Tries each of those allocations in turn. Losing a single one must still give the good image
    // without a message, while losing it and all that follow must fail just as the starved
    // row-by-row read does.
    for (int refused = 0; refused < counted.seen; ++refused)
        for (bool from_then_on : {false, true}) {
            Refusing r;
            r.refused = refused;
            r.from_then_on = from_then_on;
            expect_same(from_then_on ? starved : good, read_refusing(png, 2, r),
                        "allocation " + std::to_string(refused) + (from_then_on ? " and on" : "") +
                            " refused");
        }
}

TEST(ThreadedDecode, NoMemoryToReadAheadReadsAsOneThread) {
    const Bytes png = paeth_png(1100, 1300, 8, COLOR_TYPE_RGB, false, 23);
    // Each of the 1300 rows has 3300 bytes of pixels and one filter byte, 4291300 in all. This
    // must equal the size the library requests, since the held block is recognised by its size
    // alone.
    const uint32_t inflated = (1100 * 3 + 1) * 1300;
    Refusing none;
    const Outcome good = read_refusing(png, row_by_row, none);
    ASSERT_FALSE(good.failed);
    // Nothing refused: the rows come from the block inflated ahead, held
    // while the second thread's batches are set up.
    Refusing watched;
    // Makes refusing_malloc watch for the inflated block and count what is allocated while it
    // exists.
    watched.held_size = inflated;
    expect_same(good, read_refusing(png, 2, watched), "nothing refused");
    EXPECT_GE(watched.made_while_held, 32) << "the rows were not served from the inflated block";
    struct Case {
        const char *name;
        // Both ends are included, so the first case refuses exactly one size and the second only
        // larger ones. The third starts at 1048576 bytes, which covers the inflated block as well.
        uint32_t from, to;
    } cases[] = {
        {"the block for the inflated rows refused", inflated, inflated},
        {"the block for the bytes read ahead refused", inflated + 1, 0xFFFFFFFFu},
        {"both refused", 1u << 20, 0xFFFFFFFFu},
    };
    for (const Case &c : cases) {
        Refusing r;
        r.refused_from = c.from;
        r.refused_to = c.to;
        // Whatever is refused, the read must fall back without a message, because the messages are
        // compared too.
        expect_same(good, read_refusing(png, 2, r), c.name);
    }
}

TEST(ThreadedDecode, DestroyAfterAnErrorFreesTheThreadState) {
    // Run under the sanitizers: the second thread joined and its memory
    // freed although the read left through png_error half way.
    Parts parts(600, 200, 12);
    // Chunk 10 begins 81920 bytes into a stream of random data some 360000 bytes long, so rows
    // have been decoded and many are left when the bad CRC is met.
    Bytes png = parts.png_of_stream(ztest::zlib_compress(parts.filtered), 8192, 10);
    for (int i = 0; i < 3; ++i) {
        Outcome two = decode(png, 2);
        EXPECT_TRUE(two.failed);
    }
}

}  // namespace
