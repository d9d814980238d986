// SPDX-License-Identifier: Zlib
// The C++ face: images, ranges of rows and frames, and errors as exceptions with the library's
// message.
#include <zedara/zedara.hpp>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <ranges>
#include <type_traits>

#include "support/apng.hpp"
#include "support/pngsuite_files.hpp"

namespace fs = std::filesystem;

namespace {

// Exercises the C++ wrapper and compares its results with the C decode, a reference animation
// reader or the test's own pixels. `file_bytes` supplies a suite file as `std::byte`, which the
// wrapper's decode and open calls take. `Reader` and `Animation` are driven by range-for loops, so
// a failure while iterating surfaces as a `zedara::Error` just like one at opening. The
// compile-time checks come first: an `Image` can be moved but not copied.
static_assert(!std::is_copy_constructible_v<zedara::Image>);
// The move must not throw, which lets a `std::vector<zedara::Image>` grow without risk of losing
// elements halfway.
static_assert(std::is_nothrow_move_constructible_v<zedara::Image>);
// Callers that catch only `std::runtime_error` or `std::exception` still receive the library's
// errors.
static_assert(std::is_base_of_v<std::runtime_error, zedara::Error>);
// Being an input range is what lets the rows and frames below work with range-for.
static_assert(std::ranges::input_range<zedara::Reader>);
static_assert(std::ranges::input_range<zedara::Animation>);

// Copies the bytes because `ztest::Bytes` does not hold `std::byte` elements. An empty result
// means nothing was read, which the first test asserts against before decoding.
std::vector<std::byte> file_bytes(const std::string &name) {
    ztest::Bytes b = ztest::read_file(ztest::pngsuite_dir() + "/" + name + ".png");
    std::vector<std::byte> out(b.size());
    std::memcpy(out.data(), b.data(), b.size());
    return out;
}

TEST(ApiCpp, DecodeGivesTheCDecodesPixels) {
    const std::vector<std::byte> png = file_bytes("basi2c16");
    ASSERT_FALSE(png.empty());
    zedara::Image img = zedara::decode(png, zedara::DecodeOptions(zedara::Format::RGBA16));
    zedara_image c;
    const zedara::DecodeOptions o(zedara::Format::RGBA16);
    // The wrapper's options object is handed to the C function by address, so both decodes run
    // with equal settings.
    ASSERT_EQ(zedara_decode_memory(png.data(), png.size(), &o, &c), ZEDARA_OK);
    EXPECT_EQ(img.width(), 32u);
    EXPECT_EQ(img.format(), zedara::Format::RGBA16);
    // 32 pixels of 4 channels at 2 bytes each: 256 bytes a row with no padding, which is why one
    // `memcmp` can cover the whole image.
    EXPECT_EQ(img.stride(), 32u * 8);
    ASSERT_EQ(img.rows().size(), 32u);
    EXPECT_EQ(std::memcmp(img.pixels().data(), c.pixels, c.stride * c.height), 0);
    // A row is a view into the image's own buffer, not a copy: row 3 starts 768 bytes in.
    EXPECT_EQ(img.row(3).data(), img.pixels().data() + 3 * img.stride());
    zedara_image_free(&c);

    zedara::Image from_file = zedara::decode_file(ztest::pngsuite_dir() + "/basi2c16.png");
    EXPECT_EQ(from_file.format(), zedara::Format::RGBA8);
    zedara::Image moved = std::move(from_file);
    EXPECT_EQ(moved.width(), 32u);
    // A moved-from image must report an empty span rather than keep pointing at pixels it no
    // longer owns.
    EXPECT_EQ(from_file.pixels().size(), 0u);
}

TEST(ApiCpp, FailuresThrowErrorWithStatusAndMessage) {
    struct Case {
        const char *file;
        int status;
        const char *message;
    };
    // One file fails in its data and the other at its signature, so the two give different
    // statuses as well as messages.
    for (const Case &c : {Case{"xcsn0g01", ZEDARA_ERROR_BROKEN_DATA, "IDAT: CRC error"},
                          Case{"xs2n0g01", ZEDARA_ERROR_NOT_PNG, "Not a PNG file"}}) {
        const std::vector<std::byte> png = file_bytes(c.file);
        try {
            zedara::decode(png);
            // Reached only if the decode did not throw; without it a silent success would pass the
            // test.
            ADD_FAILURE() << c.file << " decoded";
        } catch (const zedara::Error &e) {
            EXPECT_EQ(e.status(), c.status) << c.file;
            EXPECT_STREQ(e.what(), c.message) << c.file;
        }
        // At the header or at the row or frame that is broken.
        auto read_rows = [&] {
            // Opening and looping share one lambda because the error may come from either,
            // depending on where the file is damaged.
            for (auto row : zedara::Reader::open(png)) (void)row;
        };
        auto read_frames = [&] {
            for (const auto &frame : zedara::Animation::open(png)) (void)frame;
        };
        EXPECT_THROW(read_rows(), zedara::Error) << c.file;
        EXPECT_THROW(read_frames(), zedara::Error) << c.file;
    }
    zedara::DecodeOptions tight;
    // The file is 32 x 32, so its 1024 pixels exceed 10, and the message has to carry both
    // numbers.
    tight.max_pixels = 10;
    try {
        zedara::decode_file(ztest::pngsuite_dir() + "/basn0g08.png", tight);
        ADD_FAILURE() << "over the limit, decoded";
    } catch (const zedara::Error &e) {
        EXPECT_EQ(e.status(), ZEDARA_ERROR_LIMIT);
        EXPECT_STREQ(e.what(), "1024 pixels: over the limit of 10 pixels");
    }
    // An image with the Auto format can be constructed, but encoding needs a concrete one and
    // throws.
    zedara::Image bad(1, 1, zedara::Format::Auto);
    EXPECT_THROW(zedara::encode(bad), zedara::Error);
}

TEST(ApiCpp, EncodeAndEncodeFileRoundTrip) {
    zedara::Image img(17, 9, zedara::Format::GrayAlpha16);
    // 17 x 9 x 4 = 612 bytes, and the pattern wraps modulo 256, so high and low bytes of the
    // samples differ and a byte-order slip would show.
    for (size_t i = 0; i < img.pixels().size(); ++i) img.pixels()[i] = std::byte(i * 11);
    // The flag marks `gamma` as set; the value and its bit in `has` go together.
    img.c().has = ZEDARA_HAS_GAMMA;
    img.c().gamma = 0.5;
    zedara::EncodeOptions o;
    o.level = 9;
    const std::vector<std::byte> png = zedara::encode(img, o);
    // Auto gives the format that matches the file, so the result shows that the encoder kept both
    // grey and alpha at 16 bits.
    zedara::Image back = zedara::decode(png, zedara::DecodeOptions(zedara::Format::Auto));
    EXPECT_EQ(back.format(), zedara::Format::GrayAlpha16);
    EXPECT_TRUE(std::ranges::equal(back.pixels(), img.pixels()));
    // PNG stores gamma as a whole number of 1/100000 units, in which 0.5 is exact, so no tolerance
    // for rounding is needed.
    EXPECT_DOUBLE_EQ(back.c().gamma, 0.5);

    const fs::path path = fs::path(ztest::fresh_temp_dir()) / "out.png";
    zedara::encode_file(img, path);
    zedara::Image again =
        zedara::decode_file(path, zedara::DecodeOptions(zedara::Format::GrayAlpha16));
    EXPECT_TRUE(std::ranges::equal(again.pixels(), img.pixels()));
    // The directory was made for this test alone, so removing the parent of the file is enough to
    // clean up.
    fs::remove_all(path.parent_path());
    EXPECT_THROW(zedara::encode_file(img, "/nonexistent/dir/out.png"), zedara::Error);
}

TEST(ApiCpp, ReaderRowsAreARange) {
    // A 4-bit palette image and an interlaced RGBA one. Even for the interlaced file the rows must
    // arrive finished and from top to bottom.
    for (const char *name : {"basn3p04", "basi6a08"}) {
        const std::vector<std::byte> png = file_bytes(name);
        const zedara::Image whole = zedara::decode(png);
        zedara::Reader reader = zedara::Reader::open(png);
        EXPECT_EQ(reader.header().width, whole.width());
        uint32_t y = 0;
        for (std::span<const std::byte> row : reader) {
            // Stops the test before `whole.row(y)` could be asked for a row past the end, should
            // the reader deliver too many.
            ASSERT_LT(y, whole.height());
            EXPECT_TRUE(std::ranges::equal(row, whole.row(y))) << name << " row " << y;
            ++y;
        }
        // The loop alone would accept a reader that stops early, so the number of rows is checked
        // too.
        EXPECT_EQ(y, whole.height()) << name;
    }
}

TEST(ApiCpp, AnimationFramesAreARange) {
    ztest::Animation anim = ztest::random_animation(10, 8, 8, 6, false, true, 3);
    ztest::Bytes file;
    ASSERT_TRUE(ztest::write_animation(anim, file, nullptr));
    ztest::ReadAnimation classic = ztest::read_animation_sequential(file, 8);
    std::vector<std::byte> png(file.size());
    std::memcpy(png.data(), file.data(), file.size());
    zedara::Animation animation = zedara::Animation::open(png);
    EXPECT_EQ(animation.header().frame_count, classic.num_frames);
    size_t i = 0;
    for (const zedara::Frame &frame : animation) {
        // Guards the index into the reference canvases; the count after the loop catches missing
        // frames.
        ASSERT_LT(i, classic.canvases.size());
        EXPECT_EQ(std::memcmp(frame.pixels().data(), classic.canvases[i].data(),
                              classic.canvases[i].size()),
                  0)
            << "frame " << i;
        ++i;
    }
    EXPECT_EQ(i, classic.canvases.size());

    std::vector<zedara::Image> frames;
    for (int k = 0; k < 2; ++k) {
        frames.emplace_back(4, 3, zedara::Format::RGB8);
        // Each frame is one flat value, 7 for the first and 107 for the second.
        for (auto &b : frames.back().pixels()) b = std::byte(k * 100 + 7);
    }
    const uint32_t delays[] = {100, 250};
    const std::vector<std::byte> written = zedara::encode_animation(frames, delays, 1);
    zedara::Animation back = zedara::Animation::open(written);
    EXPECT_EQ(back.plays(), 1u);
    size_t n = 0;
    // Delays go in as milliseconds and come back as seconds: 100 gives 0.1 and 250 gives 0.25. The
    // index advances once per frame, so `n` is also the frame count.
    for (const zedara::Frame &frame : back)
        EXPECT_DOUBLE_EQ(frame.delay_seconds(), delays[n++] / 1000.0);
    EXPECT_EQ(n, 2u);
}

}  // namespace
