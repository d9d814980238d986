// SPDX-License-Identifier: Zlib
// Decode, encode, decode again through the door: equal pixels in every format, metadata carried.
#include <zedara/zedara.h>

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "support/pngsuite_files.hpp"

namespace fs = std::filesystem;

namespace {

// Encodes with the given options, or with the defaults when o is null, and returns the file as a
// vector, so that callers have no library buffer to release.
std::vector<uint8_t> encode(const zedara_image &img, const zedara_encode_options *o) {
    void *png = nullptr;
    size_t size = 0;
    char message[ZEDARA_MESSAGE_SIZE] = "";
    zedara_encode_options eo;
    zedara_encode_options_init(&eo);
    if (o) eo = *o;
    // Set after the copy from o, which would otherwise overwrite both fields. Because eo is a
    // copy, the caller's options never point at this local buffer.
    eo.message = message, eo.message_size = sizeof message;
    EXPECT_EQ(zedara_encode_memory(&img, &eo, &png, &size), ZEDARA_OK) << message;
    std::vector<uint8_t> b(static_cast<uint8_t *>(png), static_cast<uint8_t *>(png) + size);
    // The encoder's buffer goes back through zedara_free once its bytes are copied.
    zedara_free(png);
    return b;
}

// Compares the layout before the bytes: with equal strides and heights, a single length fits both
// buffers. Padding at the end of a row would be compared too, so both images should be tightly
// packed or padded alike.
bool same_pixels(const zedara_image &a, const zedara_image &b) {
    if (a.width != b.width || a.height != b.height || a.stride != b.stride || a.format != b.format)
        return false;
    return std::memcmp(a.pixels, b.pixels, a.stride * a.height) == 0;
}

// Takes each suite file through decode, encode and decode in one format. The first decode is the
// reference for the second, so this test shows that nothing is lost on the way, not that the first
// pixels are right.
TEST(ApiRoundTrip, EveryFormatComesBackEqual) {
    std::vector<std::string> files;
    for (const auto &e : fs::directory_iterator(ztest::pngsuite_dir()))
        if (e.path().extension() == ".png" && e.path().filename().string()[0] != 'x')
            files.push_back(e.path().string());
    ASSERT_GT(files.size(), 150u);
    zedara_encode_options interlaced;
    zedara_encode_options_init(&interlaced);
    interlaced.interlace = 1, interlaced.filter = ZEDARA_FILTER_PAETH, interlaced.level = 9;
    // Steps through the enum by number, so the formats must stay consecutive from RGBA8 up to
    // ZEDARA_FORMAT_COUNT.
    for (int f = ZEDARA_FORMAT_RGBA8; f < ZEDARA_FORMAT_COUNT; ++f) {
        for (const std::string &file : files) {
            zedara_decode_options o;
            zedara_decode_options_init(&o);
            o.format = zedara_format(f);
            zedara_image first, second;
            ASSERT_EQ(zedara_decode_file(file.c_str(), &o, &first), ZEDARA_OK) << file;
            const bool odd = file.size() % 2;  // half the files written interlaced
            std::vector<uint8_t> png = encode(first, odd ? &interlaced : nullptr);
            ASSERT_EQ(zedara_decode_memory(png.data(), png.size(), &o, &second), ZEDARA_OK)
                << file << " " << second.message;
            EXPECT_TRUE(same_pixels(first, second)) << file << " as format " << f;
            // This reports how the file just encoded was written, not whether the suite file was
            // interlaced.
            EXPECT_EQ(second.interlaced, odd ? 1 : 0);
            zedara_image_free(&first);
            zedara_image_free(&second);
        }
    }
}

// Fills an image by hand with each kind of metadata, then compares field by field after one encode
// and decode. Values that could be mixed up differ, such as 2835 and 5670 for the two phys axes,
// so a swap would show.
TEST(ApiRoundTrip, MetadataIsWrittenAndReadBack) {
    std::vector<uint8_t> pixels(7 * 5 * 2);
    // Keeps the low 8 bits: byte 7 is 259 - 256 = 3. As 37 is odd, the 70 bytes all differ.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t(i * 37);
    // An ICC profile starts with its own size as a big-endian number, so the 40 in the first four
    // bytes must follow the length of this array.
    const uint8_t icc[] = {0,  0,  0,  40, 'a', 'b', 'c', 'd', 1,  2,  3,  4,  5,  6,
                           7,  8,  9,  10, 11,  12,  13,  14,  15, 16, 17, 18, 19, 20,
                           21, 22, 23, 24, 25,  26,  27,  28,  29, 30, 31, 32};
    // A big-endian TIFF header whose first directory is at offset 8 and has no entries.
    const uint8_t exif[] = {'M', 'M', 0, 0x2a, 0, 0, 0, 8, 0, 0};
    // One plain entry, one compressed and one international. The last has its text in UTF-8 and is
    // the only one with a language and a translated key.
    const zedara_text texts[] = {
        {"Title", "plain", nullptr, nullptr, 0, 0},
        {"Comment", "squeezed squeezed squeezed", nullptr, nullptr, 1, 0},
        {"Author", "\xc3\xa9t\xc3\xa9", "fr", "Auteur", 0, 1},
    };
    // The braces zero the struct, so fields not set below start as null or 0.
    zedara_image img{};
    img.width = 7, img.height = 5, img.format = ZEDARA_FORMAT_GRAY_ALPHA8, img.stride = 14;
    img.pixels = pixels.data();
    // These bits tell which metadata fields hold a value. The check on back.has wants the same
    // set, so the round trip may neither drop nor add a kind.
    img.has = ZEDARA_HAS_GAMMA | ZEDARA_HAS_SRGB | ZEDARA_HAS_ICC | ZEDARA_HAS_CICP |
              ZEDARA_HAS_CHRM | ZEDARA_HAS_PHYS | ZEDARA_HAS_EXIF;
    img.gamma = 0.45455, img.srgb_intent = 1;
    // The image only points at these local arrays, so they must live until encode() has returned.
    img.icc_profile = icc, img.icc_profile_size = sizeof icc, img.icc_name = "test profile";
    const uint8_t cicp[4] = {9, 16, 0, 1};
    std::memcpy(img.cicp, cicp, 4);
    // White point first, then red, green and blue, each as x and y.
    const double chrm[8] = {0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06};
    std::memcpy(img.chromaticities, chrm, sizeof chrm);
    img.phys_x = 2835, img.phys_y = 5670, img.phys_unit = 1;
    img.exif = exif, img.exif_size = sizeof exif;
    img.texts = texts, img.text_count = 3;

    std::vector<uint8_t> png = encode(img, nullptr);
    zedara_decode_options o;
    zedara_decode_options_init(&o);
    // AUTO lets the file choose the format. same_pixels also compares formats, so the file must
    // come back as 8-bit gray with alpha.
    o.format = ZEDARA_FORMAT_AUTO;
    zedara_image back;
    ASSERT_EQ(zedara_decode_memory(png.data(), png.size(), &o, &back), ZEDARA_OK) << back.message;
    EXPECT_TRUE(same_pixels(img, back));
    EXPECT_EQ(back.has, img.has);
    // PNG stores gamma as an integer scaled by 100000, here 45455, so the double may come back
    // slightly different. The chromaticities use the same scale and tolerance.
    EXPECT_NEAR(back.gamma, 0.45455, 1e-5);
    EXPECT_EQ(back.srgb_intent, 1);
    ASSERT_EQ(back.icc_profile_size, sizeof icc);
    EXPECT_EQ(std::memcmp(back.icc_profile, icc, sizeof icc), 0);
    EXPECT_STREQ(back.icc_name, "test profile");
    EXPECT_EQ(std::memcmp(back.cicp, cicp, 4), 0);
    for (int i = 0; i < 8; ++i) EXPECT_NEAR(back.chromaticities[i], chrm[i], 1e-5) << i;
    EXPECT_EQ(back.phys_x, 2835u);
    EXPECT_EQ(back.phys_y, 5670u);
    EXPECT_EQ(back.phys_unit, 1);
    ASSERT_EQ(back.exif_size, sizeof exif);
    EXPECT_EQ(std::memcmp(back.exif, exif, sizeof exif), 0);
    // Fatal, since the loop below indexes three entries. They are expected in the order in which
    // they were given.
    ASSERT_EQ(back.text_count, 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_STREQ(back.texts[i].key, texts[i].key);
        EXPECT_STREQ(back.texts[i].text, texts[i].text);
        EXPECT_EQ(back.texts[i].compressed, texts[i].compressed) << i;
        EXPECT_EQ(back.texts[i].international, texts[i].international) << i;
    }
    EXPECT_STREQ(back.texts[2].language, "fr");
    EXPECT_STREQ(back.texts[2].translated_key, "Auteur");
    EXPECT_EQ(back.color_type, 4);
    EXPECT_EQ(back.bit_depth, 8);
    EXPECT_EQ(back.frame_count, 1u);
    zedara_image_free(&back);
}

// Compares decoded pixels and not file bytes, so splitting the work among threads may change the
// compressed stream.
TEST(ApiRoundTrip, EncodingOnThreadsGivesTheSameImage) {
    const uint32_t w = 640, h = 480;
    std::vector<uint8_t> pixels(size_t(w) * h * 3);
    // A pattern that changes along the whole image: i = 100 gives 10000 >> 7 = 78. The largest i
    // is 921599, whose square needs a 64-bit size_t.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = uint8_t((i * i) >> 7);
    zedara_image img{};
    img.width = w, img.height = h, img.format = ZEDARA_FORMAT_RGB8, img.stride = w * 3;
    img.pixels = pixels.data();
    zedara_encode_options o;
    zedara_encode_options_init(&o);
    o.threads = 4;
    std::vector<uint8_t> png = encode(img, &o);
    zedara_decode_options d;
    zedara_decode_options_init(&d);
    d.format = ZEDARA_FORMAT_RGB8;
    zedara_image back;
    ASSERT_EQ(zedara_decode_memory(png.data(), png.size(), &d, &back), ZEDARA_OK);
    EXPECT_TRUE(same_pixels(img, back));
    zedara_image_free(&back);
}

}  // namespace
