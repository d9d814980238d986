// SPDX-License-Identifier: Zlib
// Eight threads encode and decode different images at once, each with its
// own contexts, half of them on the threaded encoder.  Every result must
// come out as it does alone; under ThreadSanitizer (./test.sh builds this
// suite with -fsanitize=thread) no access may race.
#include "support/harness.hpp"
#include "support/pngsuite_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Describes one generated image; the row size is derived, so it cannot disagree with the format.
struct Shape {
    uint32_t width, height;
    int depth, color;
    bool interlaced;
    int channels() const {
        // Indexed by PNG colour type. 1 and 5 are not valid types and hold 0; a palette pixel,
        // type 3, is a single index.
        static const int by_type[7] = {1, 0, 3, 1, 2, 0, 4};
        return by_type[color];
    }
    // Rounds bits up to whole bytes: 333 gray 16 pixels are 5328 bits, or 666 bytes.
    uint32_t rowbytes() const { return (width * uint32_t(channels() * depth) + 7) / 8; }
};

// Big enough that the threaded encoder cuts strips.
const Shape shapes[8] = {
    {1024, 1100, 8, PNG_COLOR_TYPE_RGB, false},     {700, 520, 16, PNG_COLOR_TYPE_RGB_ALPHA, true},
    {1600, 900, 8, PNG_COLOR_TYPE_GRAY, false},     {999, 1201, 8, PNG_COLOR_TYPE_RGB_ALPHA, false},
    {640, 480, 8, PNG_COLOR_TYPE_GRAY_ALPHA, true}, {2048, 700, 8, PNG_COLOR_TYPE_RGB, true},
    {1500, 1500, 8, PNG_COLOR_TYPE_GRAY, false},    {333, 777, 16, PNG_COLOR_TYPE_GRAY, false},
};

Bytes pixels_of(const Shape &s, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes px(size_t(s.rowbytes()) * s.height);
    // A ramp shifted from row to row plus noise of 0 to 3, so the data compresses without being
    // trivial. The generator is local and seeded, so threads share no random state and a run can
    // be repeated.
    for (size_t i = 0; i < px.size(); ++i)
        px[i] = uint8_t(i % 251 + (i / s.rowbytes()) + rng() % 4);
    return px;
}

bool encode(const Shape &s, const Bytes &px, int threads, ztest::MemorySink &sink) {
    png_context *ctx = png_create_write_struct(ZEDARA_VERSION_TEXT, nullptr, nullptr, nullptr);
    png_info_record *info = png_create_info_struct(ctx);
    std::vector<uint8_t *> rows(s.height);
    // The API takes non-const row pointers, hence the cast; px must come through unchanged,
    // because the decoded result is compared with it later.
    for (uint32_t y = 0; y < s.height; ++y)
        rows[y] = const_cast<uint8_t *>(px.data()) + size_t(y) * s.rowbytes();
    bool failed = ztest::raises(ctx, [&] {
        ztest::use_memory_sink(ctx, &sink);
        // The thread count is set before any output is written.
        png_set_compression_threads(ctx, threads);
        png_set_IHDR(ctx, info, s.width, s.height, s.depth, s.color, s.interlaced ? 1 : 0, 0, 0);
        png_write_info(ctx, info);
        png_write_image(ctx, rows.data());
        png_write_end(ctx, info);
    });
    png_destroy_write_struct(&ctx, &info);
    return !failed;
}

// The stored rows, one after another; empty when the reader raised an error.
Bytes decode(const Bytes &png) {
    ztest::MemorySource src{png, 0};
    png_context *ctx = png_create_read_struct(ZEDARA_VERSION_TEXT, nullptr, nullptr, nullptr);
    png_info_record *info = png_create_info_struct(ctx);
    Bytes out;
    bool failed = ztest::raises(ctx, [&] {
        ztest::use_memory_source(ctx, &src);
        png_read_png(ctx, info, 0);
        // The rows belong to info, so they are copied out before the destroy call.
        uint8_t **rows = png_get_rows(ctx, info);
        uint32_t h = png_get_image_height(ctx, info), rb = png_get_rowbytes(ctx, info);
        for (uint32_t y = 0; y < h; ++y) out.insert(out.end(), rows[y], rows[y] + rb);
    });
    png_destroy_read_struct(&ctx, &info, nullptr);
    // An error part way through leaves earlier rows in out; clearing gives every failure the same
    // empty result.
    if (failed) out.clear();
    return out;
}

// Each worker fills its own Outcome, so no lock is needed, and the test thread does the checking
// after the join.
struct Outcome {
    std::vector<std::string> faults;
    std::vector<size_t> suite_sizes;  // decoded bytes of each PngSuite file it read
};

void worker(int index, const std::vector<Bytes> &suite, Outcome &out) {
    const Shape &s = shapes[index];
    Bytes px = pixels_of(s, uint32_t(index));
    for (int round = 0; round < 2; ++round) {
        ztest::MemorySink sink;
        // Even workers encode with 4 threads and odd ones with 1, so both encoders run side by
        // side.
        int threads = index % 2 == 0 ? 4 : 1;
        if (!encode(s, px, threads, sink))
            out.faults.push_back("encode failed");
        else if (decode(sink.bytes) != px)
            out.faults.push_back("decoded other pixels");
    }
    // A stride of 8 deals the files out without overlap: worker 3 reads files 3, 11, 19 and so on.
    // A file the reader rejects counts as size 0.
    for (size_t f = size_t(index); f < suite.size(); f += 8)
        out.suite_sizes.push_back(decode(suite[f]).size());
}

TEST(Concurrency, EightThreadsEncodeAndDecodeAtOnceAsEachDoesAlone) {
    std::string dir = ztest::pngsuite_dir();
    ASSERT_FALSE(dir.empty()) << "PngSuite not found (ZEDARA_PNGSUITE)";
    std::vector<std::filesystem::path> names;
    for (const auto &e : std::filesystem::directory_iterator(dir))
        if (e.path().extension() == ".png") names.push_back(e.path());
    // directory_iterator gives no fixed order; sorting makes the shares the same from run to run.
    std::sort(names.begin(), names.end());
    std::vector<Bytes> suite;
    for (const auto &n : names) suite.push_back(ztest::read_file(n));
    ASSERT_FALSE(suite.empty());

    Outcome together[8];
    std::vector<std::thread> threads;
    // std::thread copies its arguments, so the wrappers are needed to share suite, which is only
    // read, and to let results land in together.
    for (int i = 0; i < 8; ++i)
        threads.emplace_back(worker, i, std::cref(suite), std::ref(together[i]));
    // Joining orders the workers' writes before the reads below.
    for (auto &t : threads) t.join();

    for (int i = 0; i < 8; ++i) {
        SCOPED_TRACE("thread " + std::to_string(i));
        EXPECT_TRUE(together[i].faults.empty()) << together[i].faults.front();
        Outcome alone;
        // The same share is decoded again with no other thread running, using the stride of
        // worker.
        for (size_t f = size_t(i); f < suite.size(); f += 8)
            alone.suite_sizes.push_back(decode(suite[f]).size());
        EXPECT_EQ(together[i].suite_sizes, alone.suite_sizes);
    }
}

}  // namespace
