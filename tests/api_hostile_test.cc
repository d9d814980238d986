// SPDX-License-Identifier: Zlib
// Damaged files through every door entry: a status and a message, never a crash, a hang or a leak.
#include <zedara/zedara.h>

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/apng.hpp"
#include "support/png_builder.hpp"
#include "support/pngsuite_files.hpp"

namespace {

using ztest::Bytes;

// Every chunk's CRC made right again, so that damage reaches past the CRC check.
void fix_crcs(Bytes &png) {
    // Chunks start after the 8-byte signature. Each takes 12 bytes beside its data: length, type
    // and CRC of 4 bytes each.
    size_t at = 8;
    while (at + 12 <= png.size()) {
        uint32_t len = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 |
                       uint32_t(png[at + 2]) << 8 | png[at + 3];
        // The loop condition keeps this subtraction from going below zero. A damaged length that
        // points past the end stops the walk, and the chunks from there on keep their old CRCs.
        if (len > png.size() - at - 12) return;
        std::string type(reinterpret_cast<const char *>(&png[at + 4]), 4);
        Bytes data(png.begin() + long(at + 8), png.begin() + long(at + 8 + len));
        uint32_t crc = ztest::chunk_crc(type, data);
        // The CRC is stored high byte first, so k = 0 takes bits 24 to 31.
        for (int k = 0; k < 4; ++k) png[at + 8 + len + k] = uint8_t(crc >> (24 - 8 * k));
        at += 12 + len;
    }
}

// Runs the file through decode, reader and animation; a success must come
// with pixels, a failure with a message.
void run_all(const Bytes &png, const std::string &how) {
    const zedara_format formats[] = {ZEDARA_FORMAT_RGBA8, ZEDARA_FORMAT_GRAY16, ZEDARA_FORMAT_AUTO};
    for (zedara_format f : formats) {
        zedara_decode_options o;
        zedara_decode_options_init(&o);
        o.format = f;
        zedara_image img;
        int status = zedara_decode_memory(png.data(), png.size(), &o, &img);
        if (status == ZEDARA_OK) {
            ASSERT_NE(img.pixels, nullptr) << how;
        } else {
            ASSERT_NE(img.message[0], '\0') << how;
        }
        // Freed on both outcomes, so the release after a failed decode is exercised as well.
        zedara_image_free(&img);

        zedara_reader *r = nullptr;
        status = zedara_reader_open_memory(png.data(), png.size(), &o, &r);
        if (status == ZEDARA_OK) {
            const zedara_image *h = zedara_reader_header(r);
            std::vector<uint8_t> row(h->stride);
            // Reading stops at the first failed row and leaves its status for the message check
            // below.
            for (uint32_t y = 0; y < h->height && status == ZEDARA_OK; ++y)
                status = zedara_reader_read_row(r, row.data());
        }
        // Covers a failed open and a failed row alike; the message is asked of the reader in both
        // cases, and the reader is closed afterwards.
        if (status != ZEDARA_OK) {
            ASSERT_NE(zedara_reader_message(r)[0], '\0') << how;
        }
        zedara_reader_close(r);
    }
    zedara_animation *a = nullptr;
    int status = zedara_animation_open_memory(png.data(), png.size(), nullptr, &a);
    zedara_frame frame;
    // A return of 1 means that a frame came; other values end the loop. The cap of 1000 keeps a
    // damaged frame count from making the test run on.
    for (int n = 0; status == ZEDARA_OK && n < 1000; ++n)
        status = zedara_animation_next(a, &frame) == 1 ? 0 : 1;
    zedara_animation_close(a);
}

TEST(ApiHostile, DamagedFilesAreRefusedCleanly) {
    std::vector<Bytes> files;
    for (const char *name :
         {"basn6a16", "basi3p02", "tbbn2c16", "ccwn2c08", "ctzn0g04", "exif2c08"})
        files.push_back(ztest::read_file(ztest::pngsuite_dir() + "/" + name + ".png"));
    // The last input is an animation, so that the animation chunks get damaged too.
    ztest::Animation anim = ztest::random_animation(9, 7, 8, 6, false, true, 5);
    files.emplace_back();
    ASSERT_TRUE(ztest::write_animation(anim, files.back(), nullptr));
    // The fixed seed makes the same damage on each run, so the file and trial numbers in a failure
    // message are enough to repeat it.
    std::mt19937 rng(22);
    for (size_t i = 0; i < files.size(); ++i) {
        // The size must be above 8 for the remainders below, which would otherwise divide by zero.
        ASSERT_GT(files[i].size(), 60u) << i;
        for (int trial = 0; trial < 400; ++trial) {
            Bytes png = files[i];
            // Each trial changes one to four positions. They start at 8, so the signature stays
            // whole, and the XOR value lies in 1 to 255, so a single flip cannot leave its byte
            // unchanged.
            const int flips = 1 + int(rng() % 4);
            for (int k = 0; k < flips; ++k)
                png[8 + rng() % (png.size() - 8)] ^= uint8_t(1 + rng() % 255);
            // Odd trials get valid CRCs so that the damage reaches the chunk parsers; even trials
            // keep the mismatch.
            if (trial % 2) fix_crcs(png);
            // Cutting comes after the CRC repair and leaves between 8 and size - 1 bytes. Trial 5
            // is both repaired and cut, trial 10 only cut.
            if (trial % 5 == 0) png.resize(8 + rng() % (png.size() - 8));
            run_all(png, "file " + std::to_string(i) + " trial " + std::to_string(trial));
        }
    }
}

}  // namespace
