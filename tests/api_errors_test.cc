// SPDX-License-Identifier: Zlib
// The door's failures: limits, broken and truncated data, bad arguments, with statuses and messages
// and nothing on stderr.
#include <zedara/zedara.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/apng.hpp"
#include "support/harness.hpp"
#include "support/png_builder.hpp"
#include "support/pngsuite_files.hpp"

namespace {

using ztest::Bytes;

// Provokes failures through the C interface and checks the status, the message text and the state
// left in the outputs. `sample_png` builds a valid file through `encode`, and the local `decode`
// runs it back while checking that pixels and message agree with the status. Where stderr is
// captured, the capture starts before the failing calls and is read after them, to show that
// errors are reported only through the interface.
Bytes encode(const zedara_image &img, const zedara_encode_options *o = nullptr) {
    void *png = nullptr;
    size_t size = 0;
    EXPECT_EQ(zedara_encode_memory(&img, o, &png, &size), ZEDARA_OK);
    Bytes b(static_cast<uint8_t *>(png), static_cast<uint8_t *>(png) + size);
    zedara_free(png);
    return b;
}

// A 100 x 80 RGBA image with one text of `text_size` bytes.
Bytes sample_png(size_t text_size) {
    std::vector<uint8_t> pixels(100 * 80 * 4);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 7);
    std::string text(text_size, 'x');
    // The text entry points into `text`, which therefore has to outlive the encode call below.
    zedara_text t{"Comment", text.c_str(), nullptr, nullptr, 0, 0};
    zedara_image img{};
    img.width = 100, img.height = 80, img.format = ZEDARA_FORMAT_RGBA8, img.stride = 400;
    img.pixels = pixels.data();
    // With a `text_size` of 0 the count is 0, so the entry is ignored and the file has no text.
    img.texts = &t, img.text_count = text_size ? 1 : 0;
    return encode(img);
}

// Decodes, copies the message out, and checks the rule that holds for every decode here: success
// means pixels and an empty message, failure means null pixels and some message.
int decode(const Bytes &png, const zedara_decode_options *o, std::string *message) {
    zedara_image img;
    int status = zedara_decode_memory(png.data(), png.size(), o, &img);
    *message = img.message;
    if (status == ZEDARA_OK) {
        EXPECT_NE(img.pixels, nullptr);
        EXPECT_STREQ(img.message, "");
    } else {
        EXPECT_EQ(img.pixels, nullptr);
        EXPECT_NE(img.message[0], '\0') << "a failure without a message";
    }
    // Called after a failure as well, so freeing an image that holds no pixels has to work.
    zedara_image_free(&img);
    return status;
}

// One limit of the decoder: how to set it, a value that refuses the sample, and the exact message
// expected.
struct LimitCase {
    const char *name;
    void (*set)(zedara_decode_options &, uint64_t);
    uint64_t refusing;  // just under what the sample needs
    const char *message;
};
// The sample is 100 x 80, so it has 8000 pixels and takes 32000 bytes as RGBA8; the first four
// values are one less than needed. The chunk limit of 4000 lies below the 5000-byte text. Changing
// the sample means changing these numbers and messages.
const LimitCase limit_cases[] = {
    {"width", [](zedara_decode_options &o, uint64_t v) { o.max_width = uint32_t(v); }, 99,
     "Image width exceeds user limit in IHDR"},
    {"height", [](zedara_decode_options &o, uint64_t v) { o.max_height = uint32_t(v); }, 79,
     "Image height exceeds user limit in IHDR"},
    {"pixels", [](zedara_decode_options &o, uint64_t v) { o.max_pixels = v; }, 7999,
     "8000 pixels: over the limit of 7999 pixels"},
    {"bytes", [](zedara_decode_options &o, uint64_t v) { o.max_bytes = v; }, 31999,
     "32000 bytes: over the limit of 31999 bytes"},
    {"chunk", [](zedara_decode_options &o, uint64_t v) { o.max_chunk_bytes = uint32_t(v); }, 4000,
     "Exceeded size limit while reading chunk"},
};

TEST(ApiErrors, EachLimitRefusesAndZeroRemovesIt) {
    const Bytes png = sample_png(5000);
    ztest::StderrCapture err;
    for (const LimitCase &c : limit_cases) {
        std::string message;
        zedara_decode_options o;
        // The options are reset for each case, so only one limit differs from the defaults at a
        // time.
        zedara_decode_options_init(&o);
        c.set(o, c.refusing);
        EXPECT_EQ(decode(png, &o, &message), ZEDARA_ERROR_LIMIT) << c.name;
        EXPECT_EQ(message, c.message) << c.name;
        // Zero means no limit, not a limit of nothing.
        c.set(o, 0);
        EXPECT_EQ(decode(png, &o, &message), ZEDARA_OK) << c.name << ": " << message;
        // 2000 more is enough in each case: the pixel limit becomes 9999 against 8000, the byte
        // limit 33999 against 32000, and the chunk limit 6000 against a text of 5000.
        c.set(o, c.refusing + 2000);
        EXPECT_EQ(decode(png, &o, &message), ZEDARA_OK) << c.name << ": " << message;
    }
    EXPECT_EQ(err.take(), "");
}

TEST(ApiErrors, DefaultsRefuseAHugeImageAtItsHeader) {
    // Only a header: a decoder that allocated or read on would fail otherwise.
    Bytes png = ztest::PngBuilder().signature().ihdr(65535, 65535, 8, 6).bytes();
    std::string message;
    EXPECT_EQ(decode(png, nullptr, &message), ZEDARA_ERROR_LIMIT);
    // 65535 x 65535 = 4294836225, far over the default of 268435456, which is 2 to the power 28.
    EXPECT_EQ(message, "4294836225 pixels: over the limit of 268435456 pixels");
    zedara_reader *r = nullptr;
    // A failed open still hands back a reader. It carries the message, has no header, repeats its
    // status when a row is asked for, and has to be closed.
    EXPECT_EQ(zedara_reader_open_memory(png.data(), png.size(), nullptr, &r), ZEDARA_ERROR_LIMIT);
    EXPECT_STREQ(zedara_reader_message(r), message.c_str());
    EXPECT_EQ(zedara_reader_header(r), nullptr);
    EXPECT_EQ(zedara_reader_read_row(r, &message), ZEDARA_ERROR_LIMIT);
    zedara_reader_close(r);
}

TEST(ApiErrors, BrokenFilesGiveTheirStatusAndTheEnginesMessage) {
    struct Case {
        const char *file;
        int status;
        const char *message;
    };
    // Damage to the signature gives the not-a-PNG status, including the file altered by a
    // text-mode transfer. Damage after the signature counts as broken data.
    const Case cases[] = {
        {"xcsn0g01", ZEDARA_ERROR_BROKEN_DATA, "IDAT: CRC error"},
        {"xhdn0g08", ZEDARA_ERROR_BROKEN_DATA, "IHDR: CRC error"},
        {"xdtn0g01", ZEDARA_ERROR_BROKEN_DATA, "No image in file"},
        {"xc1n0g08", ZEDARA_ERROR_BROKEN_DATA, "Invalid IHDR data: Invalid color type in IHDR"},
        {"xd0n2c08", ZEDARA_ERROR_BROKEN_DATA, "Invalid IHDR data: Invalid bit depth in IHDR"},
        {"xs1n0g01", ZEDARA_ERROR_NOT_PNG, "Not a PNG file"},
        {"xcrn0g04", ZEDARA_ERROR_NOT_PNG, "PNG file corrupted by ASCII conversion"},
    };
    ztest::StderrCapture err;
    for (const Case &c : cases) {
        std::string path = ztest::pngsuite_dir() + "/" + c.file + ".png";
        zedara_image img;
        EXPECT_EQ(zedara_decode_file(path.c_str(), nullptr, &img), c.status) << c.file;
        EXPECT_STREQ(img.message, c.message) << c.file;
        EXPECT_EQ(img.pixels, nullptr);
    }
    EXPECT_EQ(err.take(), "");
}

TEST(ApiErrors, EveryTruncationIsRefusedWithAMessage) {
    const Bytes whole = ztest::read_file(ztest::pngsuite_dir() + "/basi2c08.png");
    ASSERT_GT(whole.size(), 100u);
    ztest::StderrCapture err;
    // Lengths from 0 to one byte short of the whole file. Even a cut that loses only the end of
    // the last chunk has to be refused.
    for (size_t n = 0; n < whole.size(); ++n) {
        Bytes part(whole.begin(), whole.begin() + long(n));
        std::string message;
        int status = decode(part, nullptr, &message);
        // Under 8 bytes the signature itself is incomplete, so either status is accepted there.
        // From 8 bytes on the signature is whole and only broken data will do.
        EXPECT_TRUE(status == ZEDARA_ERROR_BROKEN_DATA || (n < 8 && status == ZEDARA_ERROR_NOT_PNG))
            << n << " bytes: " << status << " " << message;
    }
    EXPECT_EQ(err.take(), "");
}

TEST(ApiErrors, BadArgumentsAreRefused) {
    zedara_image img;
    EXPECT_EQ(zedara_decode_memory(nullptr, 10, nullptr, &img), ZEDARA_ERROR_INVALID_ARGUMENT);
    // With no image to fill there is nowhere to put a message, so the status is the only report.
    EXPECT_EQ(zedara_decode_memory("x", 1, nullptr, nullptr), ZEDARA_ERROR_INVALID_ARGUMENT);
    EXPECT_EQ(zedara_decode_file(nullptr, nullptr, &img), ZEDARA_ERROR_INVALID_ARGUMENT);
    zedara_decode_options o;
    zedara_decode_options_init(&o);
    // A value outside the enum has to be caught before the input is looked at; otherwise the
    // one-byte input would decide the status.
    o.format = zedara_format(99);
    EXPECT_EQ(zedara_decode_memory("x", 1, &o, &img), ZEDARA_ERROR_INVALID_ARGUMENT);
    o.size = 0;
    EXPECT_EQ(zedara_decode_memory("x", 1, &o, &img), ZEDARA_ERROR_INVALID_ARGUMENT);

    uint8_t px[4] = {1, 2, 3, 4};
    zedara_image in{};
    in.width = 1, in.height = 1, in.stride = 4, in.pixels = px, in.format = ZEDARA_FORMAT_AUTO;
    char message[ZEDARA_MESSAGE_SIZE] = "";
    zedara_encode_options eo;
    zedara_encode_options_init(&eo);
    // Encoding has no output image to hold a message, so the caller lends a buffer through the
    // options and gives its size.
    eo.message = message, eo.message_size = sizeof message;
    void *png = nullptr;
    size_t size = 0;
    EXPECT_EQ(zedara_encode_memory(&in, &eo, &png, &size), ZEDARA_ERROR_INVALID_ARGUMENT);
    EXPECT_STREQ(message, "The image's format must be one of the concrete formats");
    // The format is now valid, but one RGBA8 pixel needs 4 bytes and a stride of 3 is too short
    // for the row.
    in.format = ZEDARA_FORMAT_RGBA8, in.stride = 3;
    EXPECT_EQ(zedara_encode_memory(&in, &eo, &png, &size), ZEDARA_ERROR_INVALID_ARGUMENT);
    // The stride is put right again so that the compression level, one above the highest value of
    // 9, is the only thing wrong.
    in.stride = 4;
    eo.level = 10;
    EXPECT_EQ(zedara_encode_memory(&in, &eo, &png, &size), ZEDARA_ERROR_INVALID_ARGUMENT);
    // None of the refused calls may have stored a buffer, so there is nothing to free.
    EXPECT_EQ(png, nullptr);
    EXPECT_EQ(zedara_encode_memory(&in, nullptr, nullptr, &size), ZEDARA_ERROR_INVALID_ARGUMENT);
}

TEST(ApiErrors, FilesThatCannotBeOpenedAreInputOutputErrors) {
    zedara_image img;
    EXPECT_EQ(zedara_decode_file("/nonexistent/a.png", nullptr, &img), ZEDARA_ERROR_IO);
    // The message joins the path with the system's own error text.
    EXPECT_EQ(std::string(img.message), "/nonexistent/a.png: No such file or directory");
    uint8_t px[4] = {1, 2, 3, 4};
    zedara_image in{};
    in.width = 1, in.height = 1, in.stride = 4, in.pixels = px, in.format = ZEDARA_FORMAT_RGBA8;
    EXPECT_EQ(zedara_encode_file(&in, nullptr, "/nonexistent/a.png"), ZEDARA_ERROR_IO);
    // A failed encode leaves no file behind.
    const std::string path = ztest::fresh_temp_dir() + "/half.png";
    // The directory exists here, so the call fails because of the image's format and not because
    // of the path.
    in.format = ZEDARA_FORMAT_AUTO;
    EXPECT_EQ(zedara_encode_file(&in, nullptr, path.c_str()), ZEDARA_ERROR_INVALID_ARGUMENT);
    EXPECT_FALSE(std::filesystem::exists(path));
    std::filesystem::remove_all(std::filesystem::path(path).parent_path());
}

TEST(ApiErrors, AnOlderSmallerOptionsStructGetsTheDefaultsForTheRest) {
    // A caller built when the options ended after `format`.
    struct Old {
        // The members must match the start of `zedara_decode_options` in order and type, because
        // the struct is passed through a cast pointer.
        size_t size;
        zedara_format format;
    } old;
    // The caller's own size is passed so that initialising writes no further than the two members
    // that exist.
    zedara_decode_options_init_size(reinterpret_cast<zedara_decode_options *>(&old), sizeof old);
    EXPECT_EQ(old.size, sizeof old);
    EXPECT_EQ(old.format, ZEDARA_FORMAT_RGBA8);
    old.format = ZEDARA_FORMAT_GRAY8;
    const Bytes png = sample_png(0);
    zedara_image img;
    ASSERT_EQ(zedara_decode_memory(png.data(), png.size(),
                                   reinterpret_cast<zedara_decode_options *>(&old), &img),
              ZEDARA_OK);
    // The format lies within the smaller struct, so the caller's choice is honoured, while the
    // fields beyond it come from the defaults.
    EXPECT_EQ(img.format, ZEDARA_FORMAT_GRAY8);
    zedara_image_free(&img);
}

TEST(ApiErrors, StatusTextsNameEachStatus) {
    EXPECT_STREQ(zedara_status_text(ZEDARA_OK), "success");
    EXPECT_STREQ(zedara_status_text(ZEDARA_ERROR_LIMIT), "over a limit");
    EXPECT_STREQ(zedara_status_text(ZEDARA_ERROR_NOT_PNG), "not a PNG");
    // A status outside the known set still yields a printable string, so callers need no null
    // check.
    EXPECT_STREQ(zedara_status_text(-1000), "unknown status");
}

}  // namespace
