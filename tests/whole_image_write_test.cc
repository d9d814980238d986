// SPDX-License-Identifier: Zlib
// Whole-image writes: the strips, on any number of threads, make one valid
// zlib stream that zlib inflates and spng decodes to the written pixels,
// the same bytes on every run and at every thread count; every strip
// method joins; settings libdeflate cannot honour keep zlib's bytes; the
// write holds no more than the image and one compressed copy.
#include "support/harness.hpp"
#include "support/png_builder.hpp"
#include "support/pngsuite_files.hpp"
#include "write/deflate_blocks.hpp"
#include "write/strip_deflate.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <spng.h>
#include <zlib.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <random>
#include <utility>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// A test image given by size, bit depth and PNG colour type. The channel table is indexed by
// colour type and holds 0 at 1 and 5, which PNG does not define. rowbytes rounds up to whole
// bytes: 4095 one-bit pixels take (4095 + 7) / 8 = 512 bytes.
struct Picture {
    const char *name;
    uint32_t width, height;
    int depth, color;
    bool interlaced;
    uint32_t rowbytes() const {
        static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
        return (width * uint32_t(channels[color] * depth) + 7) / 8;
    }
};

// Large enough for several strips (of at least 1 MiB each), small and odd
// enough to reach the one-call path and ragged Adam7 passes.
const Picture pictures[] = {
    {"rgb8 photo-like, 4 strips", 1300, 1100, 8, PNG_COLOR_TYPE_RGB, false},
    {"rgba16 interlaced", 611, 703, 16, PNG_COLOR_TYPE_RGB_ALPHA, true},
    {"gray8 small, one call", 257, 129, 8, PNG_COLOR_TYPE_GRAY, false},
    {"palette 4-bit interlaced", 1999, 1001, 4, PNG_COLOR_TYPE_PALETTE, true},
    {"gray 1-bit", 4095, 2100, 1, PNG_COLOR_TYPE_GRAY, false},
};

// Smooth gradients with noise: compresses into Huffman blocks of every
// kind, not only stored ones.
Bytes pixels_of(const Picture &p, uint32_t seed) {
    // The C++ standard fixes this generator's sequence, so one picture and seed give the same
    // pixels on every run.
    std::mt19937 rng(seed);
    uint32_t rb = p.rowbytes();
    Bytes px(size_t(rb) * p.height);
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < rb; ++x)
            px[size_t(y) * rb + x] = uint8_t((x * 3 + y * 2 + (x / 64) * (y / 64)) + (rng() % 5));
    // Counts the bits in use in a row's last byte, 0 when it is full. For 4095 one-bit pixels that
    // is 7 and the mask is 0xFE; for 1999 four-bit pixels it is 4 and the mask is 0xF0. Clearing
    // the rest keeps the comparison with decoded pixels from hanging on bits that belong to no
    // pixel.
    uint32_t bits = (p.width * uint32_t(p.depth * (p.color == 2 ? 3 : p.color == 6 ? 4 : 1))) % 8;
    if (bits != 0)
        for (uint32_t y = 0; y < p.height; ++y)
            px[size_t(y + 1) * rb - 1] &= uint8_t(0xFF << (8 - bits));
    return px;
}

struct Settings {
    int threads = 1;
    int strategy = -1;  // -1: the library's default
    bool row_by_row = false;
    int filters = -1;  // -1: the library's default
    int mem_level = -1;
    int window_bits = -1;
    bool row_callback = false;  // the rows are then gathered one by one
};

void count_row(png_context *, uint32_t, int) {}

// Counts what the library holds through the caller's allocator.
struct Held {
    size_t now = 0, peak = 0;
};

void *counting_malloc(png_context *ctx, uint32_t size) {
    auto *held = static_cast<Held *>(png_get_mem_ptr(ctx));
    auto *block = static_cast<size_t *>(std::malloc(size + sizeof(size_t) * 2));
    if (block == nullptr) return nullptr;
    block[0] = size;
    held->now += size;
    if (held->now > held->peak) held->peak = held->now;
    return block + 2;
}

void counting_free(png_context *ctx, void *p) {
    if (p == nullptr) return;
    auto *held = static_cast<Held *>(png_get_mem_ptr(ctx));
    size_t *block = static_cast<size_t *>(p) - 2;
    held->now -= block[0];
    std::free(block);
}

bool encode_into(const Picture &p, const Bytes &px, const Settings &s, ztest::MemorySink &sink,
                 Held *held = nullptr) {
    png_context *ctx =
        held != nullptr ? png_create_write_struct_2(ZEDARA_VERSION_TEXT, nullptr, nullptr, nullptr,
                                                    held, counting_malloc, counting_free)
                        : png_create_write_struct(ZEDARA_VERSION_TEXT, nullptr, nullptr, nullptr);
    png_info_record *info = png_create_info_struct(ctx);
    std::vector<uint8_t *> rows(p.height);
    for (uint32_t y = 0; y < p.height; ++y)
        rows[y] = const_cast<uint8_t *>(px.data()) + size_t(y) * p.rowbytes();
    png_rgb_triple palette[16];
    for (int i = 0; i < 16; ++i)
        palette[i] = {uint8_t(i * 16), uint8_t(255 - i * 16), uint8_t(i * 7)};
    bool failed = ztest::raises(ctx, [&] {
        ztest::use_memory_sink(ctx, &sink);
        png_set_compression_threads(ctx, s.threads);
        if (s.strategy >= 0) png_set_compression_strategy(ctx, s.strategy);
        if (s.mem_level >= 0) png_set_compression_mem_level(ctx, s.mem_level);
        if (s.window_bits >= 0) png_set_compression_window_bits(ctx, s.window_bits);
        if (s.filters >= 0) png_set_filter(ctx, 0, s.filters);
        if (s.row_callback) png_set_write_status_fn(ctx, count_row);
        png_set_IHDR(ctx, info, p.width, p.height, p.depth, p.color, p.interlaced ? 1 : 0, 0, 0);
        if (p.color == PNG_COLOR_TYPE_PALETTE) png_set_PLTE(ctx, info, palette, 1 << p.depth);
        png_write_info(ctx, info);
        if (s.row_by_row) {
            int passes = png_set_interlace_handling(ctx);
            for (int pass = 0; pass < passes; ++pass)
                for (uint32_t y = 0; y < p.height; ++y) png_write_row(ctx, rows[y]);
        } else {
            png_write_image(ctx, rows.data());
        }
        png_write_end(ctx, info);
    });
    png_destroy_write_struct(&ctx, &info);
    return !failed;
}

// Uses EXPECT because a gtest ASSERT cannot stand in a function that returns a value; after a
// failure the caller goes on with whatever reached the sink.
Bytes encode(const Picture &p, const Bytes &px, const Settings &s) {
    ztest::MemorySink sink;
    EXPECT_TRUE(encode_into(p, px, s, sink)) << p.name;
    return sink.bytes;
}

// Inflates with the system zlib: the whole stream, to its end, nothing after.
bool zlib_inflates(const Bytes &z, Bytes &out) {
    z_stream s{};
    if (inflateInit(&s) != Z_OK) return false;
    // inflate is called once with Z_FINISH, so the output must fit at one go; the largest picture
    // here needs about 4.3 MB of the 64 MiB.
    out.resize(64 << 20);
    s.next_in = const_cast<uint8_t *>(z.data());
    s.avail_in = uInt(z.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    int r = inflate(&s, Z_FINISH);
    out.resize(s.total_out);
    // Leftover input counts as failure, which catches bytes after the stream's checksum.
    bool ok = r == Z_STREAM_END && s.avail_in == 0;
    inflateEnd(&s);
    return ok;
}

// Decodes to the PNG's own pixel format. A failure gives an empty vector, which the callers see as
// a mismatch.
Bytes spng_pixels(const Bytes &png) {
    spng_ctx *ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    size_t size = 0;
    Bytes out;
    if (spng_decoded_image_size(ctx, SPNG_FMT_PNG, &size) == 0) {
        out.resize(size);
        if (spng_decode_image(ctx, out.data(), size, SPNG_FMT_PNG, 0) != 0) out.clear();
    }
    spng_ctx_free(ctx);
    return out;
}

TEST(WholeImageWrite, EveryThreadCountGivesOneZlibStreamOfTheSamePixelsAndTheSameBytesEachRun) {
    for (const Picture &p : pictures) {
        Bytes px = pixels_of(p, p.width);
        Bytes single;
        for (int threads : {1, 2, 4, 8}) {
            SCOPED_TRACE(std::string(p.name) + ", threads " + std::to_string(threads));
            Bytes first = encode(p, px, {threads});
            Bytes again = encode(p, px, {threads});
            EXPECT_EQ(first, again) << "bytes differ between runs";
            Bytes inflated;
            EXPECT_TRUE(zlib_inflates(ztest::idat_stream(first), inflated));
            Bytes decoded = spng_pixels(first);
            // spng gives 16-bit samples in host order
            if (p.depth == 16)
                for (size_t i = 0; i + 1 < decoded.size(); i += 2)
                    std::swap(decoded[i], decoded[i + 1]);
            ASSERT_EQ(decoded.size(), px.size());
            EXPECT_TRUE(decoded == px) << "spng decodes other pixels";
            // strips are cut by the data size alone
            if (threads == 1) single = first;
            EXPECT_TRUE(first == single) << "bytes differ from one thread's";
            // rows gathered one by one are filtered as the caller's rows taken at once
            Settings gathered{threads};
            gathered.row_callback = true;
            EXPECT_TRUE(encode(p, px, gathered) == first) << "gathered rows give other bytes";
        }
    }
}

// Strategies that leave the matches to the compressor stay on the strips;
// those that restrict the stream's form, a smaller window or memory level
// give zlib's bytes, as the row-by-row writer makes them.
TEST(WholeImageWrite, NamedSettingsStayOnTheStripsUnlessOnlyZlibHonoursThem) {
    struct Case {
        const char *name;
        Settings settings;
        bool zlib_only;
    };
    const Case cases[] = {
        {"filtered", {4, Z_FILTERED}, false},
        {"default strategy", {4, Z_DEFAULT_STRATEGY}, false},
        {"memory level 9", {4, -1, false, -1, 9}, false},
        {"window 15", {4, -1, false, -1, -1, 15}, false},
        {"Huffman only", {4, Z_HUFFMAN_ONLY}, true},
        {"RLE", {4, Z_RLE}, true},
        {"fixed codes", {4, Z_FIXED}, true},
        {"memory level 2", {4, -1, false, -1, 2}, true},
        {"window 10", {4, -1, false, -1, -1, 10}, true},
    };
    const Picture &p = pictures[0];
    Bytes px = pixels_of(p, 7);
    const Bytes strips = encode(p, px, {4});
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Settings streamed = c.settings;
        streamed.threads = 1, streamed.row_by_row = true;
        Bytes expected = c.zlib_only ? encode(p, px, streamed) : strips;
        Bytes got = encode(p, px, c.settings);
        EXPECT_TRUE(got == expected);
        EXPECT_EQ(spng_pixels(got), px);
    }
}

// The filters are chosen after all rows are in, on the threads: every row
// must get the filter the row writer gives it.
TEST(WholeImageWrite, FiltersChosenOnThreadsAreTheRowWritersChoices) {
    const int masks[] = {-1, PNG_FILTER_SEL_PAETH, PNG_FILTER_SEL_SUB | PNG_FILTER_SEL_UP,
                         PNG_FILTER_SEL_NONE | PNG_FILTER_SEL_AVERAGE, PNG_FILTER_SEL_NONE};
    for (const Picture &p : {pictures[1], pictures[2], pictures[4]}) {
        Bytes px = pixels_of(p, 3);
        for (int mask : masks) {
            Settings streamed{1, -1, true, mask};
            Bytes expected;
            ASSERT_TRUE(zlib_inflates(ztest::idat_stream(encode(p, px, streamed)), expected));
            for (int threads : {1, 8}) {
                SCOPED_TRACE(std::string(p.name) + ", filters " + std::to_string(mask) +
                             ", threads " + std::to_string(threads));
                Bytes got;
                ASSERT_TRUE(zlib_inflates(
                    ztest::idat_stream(encode(p, px, {threads, -1, false, mask})), got));
                EXPECT_TRUE(got == expected) << "other filtered rows";
            }
        }
    }
}

// Raw deflate streams made apart, each but the last made continuable, join
// into one stream that zlib inflates to the joined inputs.
TEST(DeflateBlocks, ContinuableStreamsJoinIntoOneStream) {
    // The size is that of one part, and three parts are joined per case.
    struct Case {
        const char *name;
        int level;
        size_t size;
        int noise;  // 256: incompressible (stored blocks); 0: runs (fixed codes for tiny inputs)
    };
    const Case cases[] = {
        {"dynamic blocks", 6, 300000, 9},      {"stored blocks", 6, 200000, 256},
        {"tiny, fixed codes", 1, 5, 3},        {"empty", 6, 0, 0},
        {"near-optimal level", 12, 70000, 17}, {"fastest level", 1, 150000, 40},
    };
    std::mt19937 rng(42);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes joined, expected;
        for (int part = 0; part < 3; ++part) {
            Bytes in(c.size);
            // Dividing by 7 gives runs of seven equal bytes, and the noise is added on top. The
            // test for zero noise avoids a modulo by zero.
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = uint8_t(c.noise == 256 ? rng() : i / 7 + (c.noise ? rng() % c.noise : 0));
            libdeflate_compressor *lc = libdeflate_alloc_compressor(c.level);
            // make_stream_continuable edits this buffer in place and is told no capacity, so 8
            // bytes are kept beyond the compressor's bound.
            Bytes out(libdeflate_deflate_compress_bound(lc, in.size()) + 8);
            size_t n =
                libdeflate_deflate_compress(lc, in.data(), in.size(), out.data(), out.size());
            libdeflate_free_compressor(lc);
            ASSERT_GT(n, 0u);
            // The third part keeps its final-block mark, which is where inflate must stop.
            if (part < 2) {
                zedara::FinalBlock last;
                ASSERT_TRUE(zedara::find_final_block(out.data(), n, last));
                // With its last byte cut off, the stream must no longer be accepted; streams of 2
                // bytes or fewer are exempt.
                EXPECT_FALSE(zedara::find_final_block(out.data(), n - 1, last) && n > 2)
                    << "a truncated stream passes";
                n = zedara::make_stream_continuable(out.data(), n, last);
            }
            joined.insert(joined.end(), out.begin(), out.begin() + long(n));
            expected.insert(expected.end(), in.begin(), in.end());
        }
        z_stream s{};
        // Negative window bits select raw deflate, without the zlib header and checksum.
        ASSERT_EQ(inflateInit2(&s, -15), Z_OK);
        // The spare 16 bytes let excess output show up in total_out, and give the empty case a
        // real buffer.
        Bytes got(expected.size() + 16);
        s.next_in = joined.data();
        s.avail_in = uInt(joined.size());
        s.next_out = got.data();
        s.avail_out = uInt(got.size());
        EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
        EXPECT_EQ(s.avail_in, 0u);
        got.resize(s.total_out);
        inflateEnd(&s);
        EXPECT_TRUE(got == expected);
    }
}

Bytes inflate_raw(const Bytes &joined, size_t expected_size) {
    z_stream s{};
    EXPECT_EQ(inflateInit2(&s, -15), Z_OK);
    Bytes got(expected_size + 16);
    s.next_in = const_cast<uint8_t *>(joined.data());
    s.avail_in = uInt(joined.size());
    s.next_out = got.data();
    s.avail_out = uInt(got.size());
    EXPECT_EQ(inflate(&s, Z_FINISH), Z_STREAM_END);
    EXPECT_EQ(s.avail_in, 0u) << "bytes after the end";
    got.resize(s.total_out);
    inflateEnd(&s);
    return got;
}

// Filtered rows of a noisy photograph: small residuals, few repeats.
Bytes noisy_residuals(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 2.0);
    Bytes out(size);
    for (auto &b : out) b = uint8_t(int(std::lround(noise(rng))));
    return out;
}

// Smooth content: long repeats that only matches capture.
Bytes repeating(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes tile(4000);
    for (auto &b : tile) b = uint8_t(rng() % 7);
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = tile[i % tile.size()];
    return out;
}

// Every method makes strips that join, the last one ending the stream.
TEST(StripDeflate, EveryMethodsStripsJoinIntoOneStream) {
    using zedara::StripMethod;
    const StripMethod methods[] = {StripMethod::level, StripMethod::deeper, StripMethod::huffman,
                                   StripMethod::rle, StripMethod::stored};
    const zedara::StripPlan plan{6, true, true};
    zedara::StripCoder coder;
    zedara::strip_coder_init(coder);
    for (StripMethod m : methods) {
        for (size_t size : {size_t(1), size_t(70000), size_t(300001)}) {
            SCOPED_TRACE("method " + std::to_string(int(m)) + ", size " + std::to_string(size));
            Bytes joined, expected;
            for (int part = 0; part < 3; ++part) {
                Bytes in = part == 1 ? repeating(size, part) : noisy_residuals(size, part);
                Bytes out(zedara::strip_capacity(size));
                size_t n = zedara::deflate_strip_as(coder, plan, m, in.data(), in.size(), part == 2,
                                                    out.data());
                ASSERT_GT(n, 0u);
                ASSERT_LE(n, out.size());
                joined.insert(joined.end(), out.begin(), out.begin() + long(n));
                expected.insert(expected.end(), in.begin(), in.end());
            }
            EXPECT_TRUE(inflate_raw(joined, expected.size()) == expected);
        }
    }
    zedara::strip_coder_release(coder);
}

// The trial sends noise to an entropy coder and repeats to the matcher, and
// what it chooses is no larger than the plan's level alone.
TEST(StripDeflate, TrialChoosesTheSmallerMethod) {
    using zedara::StripMethod;
    struct Case {
        const char *name;
        Bytes data;
        bool entropy_coder;
    };
    const size_t size = 1 << 20;
    const Case cases[] = {
        {"noise", noisy_residuals(size, 3), true},
        {"repeats", repeating(size, 4), false},
    };
    const zedara::StripPlan plan{6, true, true};
    zedara::StripCoder coder;
    zedara::strip_coder_init(coder);
    Bytes out(zedara::strip_capacity(size));
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        StripMethod m = zedara::choose_strip_method(coder, plan, c.data.data(), size, out.data());
        bool entropy = m == StripMethod::huffman || m == StripMethod::rle;
        EXPECT_EQ(entropy, c.entropy_coder) << int(m);
        size_t level = zedara::deflate_strip_as(coder, plan, StripMethod::level, c.data.data(),
                                                size, true, out.data());
        size_t chosen = zedara::deflate_strip(coder, plan, c.data.data(), size, true, out.data());
        EXPECT_LE(chosen, level);
        const zedara::StripPlan no_trials{6, false, false};
        EXPECT_EQ(zedara::choose_strip_method(coder, no_trials, c.data.data(), size, out.data()),
                  StripMethod::level);
    }
    zedara::strip_coder_release(coder);
}

// Rows taken at once are filtered strip by strip, never copied whole: the
// library holds a few strips (a slot a thread and two more, each with its
// strip's filtered bytes); gathered rows, and a small image's strips, stay
// within the image and one compressed copy.
TEST(WholeImageWrite, HoldsTheImageAndAtMostOneCompressedCopy) {
    struct Case {
        Picture picture;
        int threads;
        bool image_held;  // the rows are gathered
        bool all_strips;  // as many slots as strips: the image and a copy
    };
    const Case cases[] = {
        {{"rgb8 noise", 4000, 2500, 8, PNG_COLOR_TYPE_RGB, false}, 1, false, false},
        {{"rgb8 noise", 4000, 2500, 8, PNG_COLOR_TYPE_RGB, false}, 4, false, false},
        {{"rgb8 noise, small", 800, 600, 8, PNG_COLOR_TYPE_RGB, false}, 4, false, true},
        {{"rgb8 noise, interlaced", 2000, 1500, 8, PNG_COLOR_TYPE_RGB, true}, 4, true, false},
    };
    for (const Case &c : cases) {
        const Picture &p = c.picture;
        SCOPED_TRACE(std::string(p.name) + ", threads " + std::to_string(c.threads));
        Bytes px(size_t(p.rowbytes()) * p.height);
        std::mt19937 rng(11);
        for (auto &b : px) b = uint8_t(rng());  // incompressible: the compressed copy is the image
        Held held;
        ztest::MemorySink sink;
        ASSERT_TRUE(encode_into(p, px, {c.threads}, sink, &held));
        const size_t image = size_t(p.rowbytes() + 1) * p.height;
        const size_t strip = 1100 << 10;  // a 1 MiB strip's bytes or its compressed room
        const size_t slots = c.threads == 1 ? 1 : size_t(c.threads) + 2;
        // and the context's own zlib stream and row buffers
        const size_t context = 512 << 10;
        const size_t allowed = c.all_strips ? 2 * image + context
                                            : (c.image_held ? image : 0) +
                                                  (slots + size_t(c.threads)) * strip + context;
        EXPECT_LE(held.peak, allowed);
        EXPECT_EQ(held.now, 0u);
        EXPECT_EQ(spng_pixels(sink.bytes), px);
    }
}

// A sink that fails after a number of bytes, while workers still compress.
struct FailingSink {
    size_t budget;
};

void failing_write(png_context *ctx, uint8_t *, uint32_t length) {
    auto *sink = static_cast<FailingSink *>(png_get_io_ptr(ctx));
    if (length > sink->budget) png_error(ctx, "Write Error");
    sink->budget -= length;
}

void no_flush(png_context *) {}

// The error leaves png_write_image mid-stream; destruction stops and joins
// the workers and frees every strip (AddressSanitizer and
// ThreadSanitizer builds run this too).
TEST(WholeImageWrite, AnErrorWhileWritingLeavesNothingRunning) {
    const Picture &p = pictures[0];
    Bytes px = pixels_of(p, 9);
    std::vector<uint8_t *> rows(p.height);
    for (uint32_t y = 0; y < p.height; ++y) rows[y] = px.data() + size_t(y) * p.rowbytes();
    for (int threads : {1, 4}) {
        for (size_t budget : {size_t(100), size_t(300000)}) {
            SCOPED_TRACE("threads " + std::to_string(threads) + ", budget " +
                         std::to_string(budget));
            Held held;
            png_context *ctx =
                png_create_write_struct_2(ZEDARA_VERSION_TEXT, nullptr, nullptr, nullptr, &held,
                                          counting_malloc, counting_free);
            png_info_record *info = png_create_info_struct(ctx);
            FailingSink sink{budget};
            bool failed = ztest::raises(ctx, [&] {
                png_set_write_fn(ctx, &sink, failing_write, no_flush);
                png_set_compression_threads(ctx, threads);
                png_set_IHDR(ctx, info, p.width, p.height, p.depth, p.color, 0, 0, 0);
                png_write_info(ctx, info);
                png_write_image(ctx, rows.data());
                png_write_end(ctx, info);
            });
            EXPECT_TRUE(failed);
            png_destroy_write_struct(&ctx, &info);
            EXPECT_EQ(held.now, 0u);
        }
    }
}

TEST(DeflateBlocks, AdlerOfTheJoinedPartsIsAdlerOfTheWhole) {
    std::mt19937 rng(5);
    Bytes data(200003);
    for (auto &b : data) b = uint8_t(rng());
    // The cuts at 0 and at the full size leave one part empty, whose Adler-32 is 1. 65521 is the
    // modulus of Adler-32, so there the length of the first part is 0 modulo it.
    for (size_t cut : {size_t(0), size_t(1), size_t(65521), size_t(100000), data.size()}) {
        // Both sums start from 1, as for separate streams, so joining must take one extra 1 out
        // and needs the second length. For "a" then "b" the low halves are 98 and 99, giving 98 +
        // 99 - 1 = 196; the high halves give 98 + 99 + 1 * (98 - 1) = 294.
        uint32_t a = uint32_t(adler32(1, data.data(), uInt(cut)));
        uint32_t b = uint32_t(adler32(1, data.data() + cut, uInt(data.size() - cut)));
        EXPECT_EQ(zedara::adler32_join(a, b, data.size() - cut),
                  uint32_t(adler32(1, data.data(), uInt(data.size()))))
            << cut;
    }
}

}  // namespace
