// SPDX-License-Identifier: Zlib
// The door's reader: rows equal to the one-call decode from every source, and a large image
// streamed in a few MB.
#include <zedara/png.h>
#include <zedara/zedara.h>

#include <gtest/gtest.h>

#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/pngsuite_files.hpp"

namespace fs = std::filesystem;

namespace {

// The source behind read_in_pieces. pos counts the bytes already handed out and stays at or below
// size, and data is borrowed, so the bytes must outlive the reader.
struct Memory {
    const uint8_t *data;
    size_t size, pos;
};

// Hands out at most 7 bytes a call, so even the 8-byte signature needs two calls and the reader
// has to gather its input. With 10 bytes left, large requests get 7, then 3, then 0 for the end.
long read_in_pieces(void *user, void *buffer, size_t size) {
    auto *m = static_cast<Memory *>(user);
    size_t n = std::min({size, m->size - m->pos, size_t(7)});  // short reads on purpose
    std::memcpy(buffer, m->data + m->pos, n);
    m->pos += n;
    return long(n);
}

// The ways of opening a reader on one file.
struct Opener {
    const char *name;
    // One signature serves all the sources, and each opener ignores what it does not need. The
    // Memory and the FILE belong to the caller, because they must stay alive while the reader
    // reads.
    int (*open)(const std::string &path, const ztest::Bytes &bytes, Memory *m, FILE **f,
                const zedara_decode_options *o, zedara_reader **r);
};
const Opener openers[] = {
    {"memory",
     [](const std::string &, const ztest::Bytes &b, Memory *, FILE **,
        const zedara_decode_options *o,
        zedara_reader **r) { return zedara_reader_open_memory(b.data(), b.size(), o, r); }},
    {"path", [](const std::string &p, const ztest::Bytes &, Memory *, FILE **,
                const zedara_decode_options *o,
                zedara_reader **r) { return zedara_reader_open_file(p.c_str(), o, r); }},
    {"stdio",
     [](const std::string &p, const ztest::Bytes &, Memory *, FILE **f,
        const zedara_decode_options *o, zedara_reader **r) {
         *f = std::fopen(p.c_str(), "rb");
         // The FILE is passed out through f so that the test can close it after the reader.
         return zedara_reader_open_stdio(*f, o, r);
     }},
    {"callback",
     [](const std::string &, const ztest::Bytes &b, Memory *m, FILE **,
        const zedara_decode_options *o, zedara_reader **r) {
         *m = Memory{b.data(), b.size(), 0};
         return zedara_reader_open_callback(read_in_pieces, m, o, r);
     }},
};

// Decodes each file whole once per format, then reads it row by row from each source and compares
// with that decode. Expected values are not needed here, as the formats test checks the whole
// decode against pypng.
TEST(ApiStream, RowsEqualTheOneCallDecodeFromEverySource) {
    const zedara_format formats[] = {ZEDARA_FORMAT_RGBA8, ZEDARA_FORMAT_AUTO, ZEDARA_FORMAT_GRAY16,
                                     ZEDARA_FORMAT_BGRA8_PREMULTIPLIED, ZEDARA_FORMAT_RGB8};
    int files = 0;
    for (const auto &e : fs::directory_iterator(ztest::pngsuite_dir())) {
        const std::string path = e.path().string(), name = e.path().filename().string();
        if (e.path().extension() != ".png" || name[0] == 'x') continue;
        ++files;
        const ztest::Bytes bytes = ztest::read_file(path);
        for (zedara_format format : formats) {
            zedara_decode_options o;
            zedara_decode_options_init(&o);
            o.format = format;
            zedara_image whole;
            ASSERT_EQ(zedara_decode_memory(bytes.data(), bytes.size(), &o, &whole), ZEDARA_OK)
                << name;
            for (const Opener &op : openers) {
                // Fresh for each opener, so the callback starts at position 0 and f is set only by
                // the stdio opener.
                Memory m{};
                FILE *f = nullptr;
                zedara_reader *r = nullptr;
                std::string how = name + " from " + op.name + " as " + std::to_string(format);
                ASSERT_EQ(op.open(path, bytes, &m, &f, &o, &r), ZEDARA_OK)
                    << how << zedara_reader_message(r);
                const zedara_image *h = zedara_reader_header(r);
                ASSERT_NE(h, nullptr);
                EXPECT_EQ(h->width, whole.width) << how;
                EXPECT_EQ(h->format, whole.format) << how;
                EXPECT_EQ(h->stride, whole.stride) << how;
                EXPECT_EQ(h->interlaced, whole.interlaced) << how;
                std::vector<uint8_t> row(h->stride);
                for (uint32_t y = 0; y < h->height; ++y) {
                    ASSERT_EQ(zedara_reader_read_row(r, row.data()), ZEDARA_OK)
                        << how << " row " << y;
                    ASSERT_EQ(std::memcmp(row.data(),
                                          static_cast<uint8_t *>(whole.pixels) + whole.stride * y,
                                          whole.stride),
                              0)
                        << how << " row " << y;
                }
                // One read past the last row must be refused as a wrong call, not reported as
                // broken data.
                EXPECT_EQ(zedara_reader_read_row(r, row.data()), ZEDARA_ERROR_INVALID_ARGUMENT)
                    << how;
                zedara_reader_close(r);
                // Closed after the reader, which may use the FILE until then.
                if (f) std::fclose(f);
            }
            zedara_image_free(&whole);
        }
    }
    // With an empty directory the loop would check nothing and pass, so the files are counted.
    EXPECT_GT(files, 150) << "PngSuite missing";
}

// Opening succeeds because the header is intact; the cut shows only when a row needs the lost
// data.
TEST(ApiStream, ABrokenStreamFailsAtItsRowAndStaysFailed) {
    ztest::Bytes bytes = ztest::read_file(ztest::pngsuite_dir() + "/basn2c08.png");
    ASSERT_FALSE(bytes.empty());
    // IEND takes 12 of the 40 bytes and the CRC before it 4, which leaves 24 cut from the
    // compressed data.
    bytes.resize(bytes.size() - 40);  // into the image data
    zedara_reader *r = nullptr;
    ASSERT_EQ(zedara_reader_open_memory(bytes.data(), bytes.size(), nullptr, &r), ZEDARA_OK);
    std::vector<uint8_t> row(zedara_reader_header(r)->stride);
    int status = ZEDARA_OK;
    // The image has 32 rows. If none of them fails, the status stays ZEDARA_OK and the check below
    // reports it.
    uint32_t y = 0;
    while (status == ZEDARA_OK && y < 32) status = zedara_reader_read_row(r, row.data()), ++y;
    EXPECT_EQ(status, ZEDARA_ERROR_BROKEN_DATA);
    EXPECT_STREQ(zedara_reader_message(r), "Unexpected end of PNG data");
    // A further read repeats the first error instead of going on with later rows.
    EXPECT_EQ(zedara_reader_read_row(r, row.data()), ZEDARA_ERROR_BROKEN_DATA);
    zedara_reader_close(r);
}

// A reader of a plain image needs little more than rows, while an interlaced one has to gather its
// passes before it can give rows in order, so the same limit lets one through and stops the other.
TEST(ApiStream, TheByteLimitCountsWhatTheReaderHolds) {
    // 32 x 32 RGBA8: 4096 bytes whole, 128 a row.
    zedara_decode_options o;
    zedara_decode_options_init(&o);
    // Lies between one row and the whole image: above 128, below 4096.
    o.max_bytes = 1000;
    for (const char *name : {"basn2c08", "basi2c08"}) {
        const ztest::Bytes png = ztest::read_file(ztest::pngsuite_dir() + "/" + name + ".png");
        zedara_reader *r = nullptr;
        // The fourth letter tells the two files apart: basi is interlaced, basn is not.
        const bool interlaced = name[3] == 'i';
        EXPECT_EQ(zedara_reader_open_memory(png.data(), png.size(), &o, &r),
                  interlaced ? ZEDARA_ERROR_LIMIT : ZEDARA_OK)
            << name << ": " << zedara_reader_message(r);
        zedara_reader_close(r);
        zedara_image img;
        // The one-call decode returns all the pixels at once, so it goes over the limit for both
        // files.
        EXPECT_EQ(zedara_decode_memory(png.data(), png.size(), &o, &img), ZEDARA_ERROR_LIMIT)
            << name;
        EXPECT_STREQ(img.message, "4096 bytes: over the limit of 1000 bytes");
    }
}

// Writes a W x H RGB image row by row with the classic writer, so that the
// test itself never holds it.
bool write_large(const std::string &path, uint32_t w, uint32_t h) {
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    png_context *ctx = png_create_write_struct(ZEDARA_VERSION_TEXT, nullptr, nullptr, nullptr);
    png_info_record *info = png_create_info_struct(ctx);
    std::vector<uint8_t> row(size_t(w) * 3);
    // The vector and this pointer are set up before setjmp, so a jump back skips no construction
    // or destructor of theirs, and volatile keeps the pointer's value defined.
    uint8_t *volatile data = row.data();
    // No error handler was given, so a library error jumps back here with a nonzero value; the
    // writer and the file are then released and the caller gets false.
    if (setjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)))) {
        png_destroy_write_struct(&ctx, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(ctx, f);
    png_set_IHDR(ctx, info, w, h, 8, PNG_COLOR_TYPE_RGB, 0, 0, 0);
    // The lowest compression level and no row filter keep the time for 288 MB down.
    png_set_compression_level(ctx, 1);
    png_set_filter(ctx, 0, PNG_FILTER_SEL_NONE);
    png_write_info(ctx, info);
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            // The three channels differ by formula: x = 20, y = 3 gives 23, 60 >> 4 = 3 and 3. The
            // largest product, 11999 * 7999, still fits in 32 bits.
            data[3 * x] = uint8_t(x ^ y), data[3 * x + 1] = uint8_t((x * y) >> 4);
            data[3 * x + 2] = uint8_t(y);
        }
        png_write_row(ctx, data);
    }
    png_write_end(ctx, info);
    png_destroy_write_struct(&ctx, &info);
    // fclose writes out what is still buffered, so its result decides whether the file is
    // complete.
    return std::fclose(f) == 0;
}

// Finds the line that starts with key, colon included, and returns its number; stol skips the
// blanks and stops before the unit. Returns -1 when the file or the key is missing.
long status_kb(const char *key) {
    std::ifstream in("/proc/self/status");
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0) return std::stol(line.substr(std::strlen(key)));
    return -1;
}

// Measures how far the peak resident size rises while a reader goes through the file. The
// reference image stays in memory throughout, so its 288 MB count in both readings and cancel out
// in the difference.
TEST(ApiStream, ALargeImageStreamsInAFewMegabytes) {
    const uint32_t w = 12000, h = 8000;  // 288 MB as RGB8
    const std::string path =
        (fs::temp_directory_path() / ("api_large_" + std::to_string(getpid()) + ".png")).string();
    ASSERT_TRUE(write_large(path, w, h));
    zedara_decode_options o;
    zedara_decode_options_init(&o);
    o.format = ZEDARA_FORMAT_RGB8;
    zedara_image whole;
    ASSERT_EQ(zedara_decode_file(path.c_str(), &o, &whole), ZEDARA_OK) << whole.message;

    // The peak resident size restarts here (Linux: clear_refs 5).
    { std::ofstream("/proc/self/clear_refs") << "5"; }
    // Read after the whole decode and before the reader opens, so that only the reader and its row
    // buffer can add to it.
    const long before = status_kb("VmRSS:");
    zedara_reader *r = nullptr;
    ASSERT_EQ(zedara_reader_open_file(path.c_str(), &o, &r), ZEDARA_OK);
    std::vector<uint8_t> row(zedara_reader_header(r)->stride);
    bool equal = true;
    for (uint32_t y = 0; y < h; ++y) {
        ASSERT_EQ(zedara_reader_read_row(r, row.data()), ZEDARA_OK) << y;
        // Gathered in a flag instead of asserted, so a mismatch still lets the reader, the file
        // and the image be released. After the first one the rows are read but no longer compared.
        equal = equal &&
                std::memcmp(row.data(), static_cast<uint8_t *>(whole.pixels) + whole.stride * y,
                            whole.stride) == 0;
    }
    zedara_reader_close(r);
    // The peak must be read before anything else allocates much; freeing the reader first does not
    // lower it.
    const long peak = status_kb("VmHWM:");
    fs::remove(path);
    zedara_image_free(&whole);
    EXPECT_TRUE(equal);
    // status_kb gives -1 where the value is not available, which would make the difference
    // meaningless.
    ASSERT_GT(before, 0);
    const long added_kb = peak - before;
    std::printf("streaming %u x %u RGB8 added %ld kB to the peak resident size\n", w, h, added_kb);
    // A row takes 36000 bytes, so 8 MB is room for about 233 of the 8000 rows, far from the whole
    // image.
    EXPECT_LT(added_kb, 8 * 1024) << "the reader held more than a few rows";
}

}  // namespace
