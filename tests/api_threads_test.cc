// SPDX-License-Identifier: Zlib
// Independent door calls on eight threads at once give what they give alone (run under
// ThreadSanitizer too).
#include <zedara/zedara.h>

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "support/pngsuite_files.hpp"

namespace {

using ztest::Bytes;

// decode as `format`, encode, decode again: the final pixels, or none.
Bytes round_trip(const Bytes &png, zedara_format format) {
    zedara_decode_options o;
    zedara_decode_options_init(&o);
    o.format = format;
    zedara_image first, second;
    // An empty result stands for failure and is compared like any other, so a file that fails
    // alone must also fail on the threads.
    if (zedara_decode_memory(png.data(), png.size(), &o, &first) != ZEDARA_OK) return {};
    void *out = nullptr;
    size_t size = 0;
    zedara_encode_options eo;
    zedara_encode_options_init(&eo);
    // The encoder gets two threads of its own, so its threads also run beside those of the other
    // callers.
    eo.threads = 2;
    int status = zedara_encode_memory(&first, &eo, &out, &size);
    // Released before the status is looked at, so a failed encode does not leak it. The encoded
    // buffer below is handled the same way.
    zedara_image_free(&first);
    if (status != ZEDARA_OK) return {};
    status = zedara_decode_memory(out, size, &o, &second);
    zedara_free(out);
    if (status != ZEDARA_OK) return {};
    const auto *p = static_cast<const uint8_t *>(second.pixels);
    Bytes pixels(p, p + second.stride * second.height);
    zedara_image_free(&second);
    return pixels;
}

// Computes the results on one thread first, then has eight threads repeat the calls and compare.
// The shared inputs are only read, so the mismatch counter is the one thing the threads write in
// common.
TEST(ApiThreads, EightThreadsOfIndependentCalls) {
    const char *names[] = {"basn6a16", "basi3p02", "tbbn2c16", "basi0g04", "oi9n2c16", "xcsn0g01"};
    const zedara_format formats[] = {ZEDARA_FORMAT_RGBA8, ZEDARA_FORMAT_GRAY16,
                                     ZEDARA_FORMAT_BGRA8_PREMULTIPLIED, ZEDARA_FORMAT_AUTO};
    std::vector<Bytes> files;
    for (const char *n : names)
        files.push_back(ztest::read_file(ztest::pngsuite_dir() + "/" + n + ".png"));
    // Holds the results file by file, four formats each, 24 in all. Index 13 is therefore file 13
    // / 4 = 3 in format 13 % 4 = 1; the 4 must follow the length of formats.
    std::vector<Bytes> alone;
    for (const Bytes &f : files) {
        ASSERT_FALSE(f.empty());
        for (zedara_format fmt : formats) alone.push_back(round_trip(f, fmt));
    }
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&, t] {
            for (int k = 0; k < 12; ++k) {
                // Thread 0 covers 0 to 11 and thread 1 covers 5 to 16, so the ranges overlap and
                // several threads can work on the same input at once.
                size_t i = size_t(t * 5 + k) % alone.size();
                if (round_trip(files[i / 4], formats[i % 4]) != alone[i]) ++mismatches;
            }
        });
    }
    // After the joins no thread can still count, so the check sees the final number.
    for (auto &th : threads) th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

}  // namespace
