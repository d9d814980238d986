// SPDX-License-Identifier: Zlib
// Whole-image writes: the stream of one libdeflate call or of strips on
// several threads is one valid zlib stream that zlib inflates and spng
// decodes to the written pixels, the same bytes on every run at a given
// thread count; settings libdeflate cannot honour keep zlib's bytes.
#include "support/harness.hpp"
#include "support/png_builder.hpp"
#include "write/deflate_blocks.hpp"
#include "write/strip_deflate.hpp"

#include <gtest/gtest.h>
#include <libdeflate.h>
#include <spng.h>
#include <zlib.h>

#include <cstring>
#include <utility>
#include <random>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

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
    std::mt19937 rng(seed);
    uint32_t rb = p.rowbytes();
    Bytes px(size_t(rb) * p.height);
    for (uint32_t y = 0; y < p.height; ++y)
        for (uint32_t x = 0; x < rb; ++x)
            px[size_t(y) * rb + x] = uint8_t((x * 3 + y * 2 + (x / 64) * (y / 64)) + (rng() % 5));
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
};

bool encode_into(const Picture &p, const Bytes &px, const Settings &s, ztest::MemorySink &sink) {
    png_context *ctx = png_create_write_struct(ZEDARA_VERSION_TEXT, nullptr, nullptr, nullptr);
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
        if (s.filters >= 0) png_set_filter(ctx, 0, s.filters);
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

Bytes encode(const Picture &p, const Bytes &px, const Settings &s) {
    ztest::MemorySink sink;
    EXPECT_TRUE(encode_into(p, px, s, sink)) << p.name;
    return sink.bytes;
}

uint32_t be32(const uint8_t *b) { return uint32_t(b[0]) << 24 | b[1] << 16 | b[2] << 8 | b[3]; }

Bytes idat_stream(const Bytes &png) {
    Bytes z;
    for (size_t at = 8; at + 12 <= png.size();) {
        uint32_t len = be32(&png[at]);
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
            z.insert(z.end(), &png[at + 8], &png[at + 8 + len]);
        at += 12 + size_t(len);
    }
    return z;
}

// Inflates with the system zlib: the whole stream, to its end, nothing after.
bool zlib_inflates(const Bytes &z, Bytes &out) {
    z_stream s{};
    if (inflateInit(&s) != Z_OK) return false;
    out.resize(64 << 20);
    s.next_in = const_cast<uint8_t *>(z.data());
    s.avail_in = uInt(z.size());
    s.next_out = out.data();
    s.avail_out = uInt(out.size());
    int r = inflate(&s, Z_FINISH);
    out.resize(s.total_out);
    bool ok = r == Z_STREAM_END && s.avail_in == 0;
    inflateEnd(&s);
    return ok;
}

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
            EXPECT_TRUE(zlib_inflates(idat_stream(first), inflated));
            Bytes decoded = spng_pixels(first);
            // spng gives 16-bit samples in host order
            if (p.depth == 16)
                for (size_t i = 0; i + 1 < decoded.size(); i += 2)
                    std::swap(decoded[i], decoded[i + 1]);
            ASSERT_EQ(decoded.size(), px.size());
            EXPECT_TRUE(decoded == px) << "spng decodes other pixels";
            if (threads == 1) single = first;
            // a strip starts with an empty window, and nothing worse
            EXPECT_LE(double(first.size()), double(single.size()) * 1.01 + 64);
        }
    }
}

TEST(WholeImageWrite, SettingsOnlyZlibHonoursGiveTheRowByRowWritersBytes) {
    const Picture &p = pictures[0];
    Bytes px = pixels_of(p, 7);
    for (int strategy : {Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_DEFAULT_STRATEGY}) {
        SCOPED_TRACE(strategy);
        Bytes streamed = encode(p, px, {1, strategy, true});
        EXPECT_EQ(encode(p, px, {4, strategy, false}), streamed);
        EXPECT_EQ(spng_pixels(streamed), px);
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
            ASSERT_TRUE(zlib_inflates(idat_stream(encode(p, px, streamed)), expected));
            for (int threads : {1, 8}) {
                SCOPED_TRACE(std::string(p.name) + ", filters " + std::to_string(mask) +
                             ", threads " + std::to_string(threads));
                Bytes got;
                ASSERT_TRUE(
                    zlib_inflates(idat_stream(encode(p, px, {threads, -1, false, mask})), got));
                EXPECT_TRUE(got == expected) << "other filtered rows";
            }
        }
    }
}

// Raw deflate streams made apart, each but the last made continuable, join
// into one stream that zlib inflates to the joined inputs.
TEST(DeflateBlocks, ContinuableStreamsJoinIntoOneStream) {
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
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = uint8_t(c.noise == 256 ? rng() : i / 7 + (c.noise ? rng() % c.noise : 0));
            libdeflate_compressor *lc = libdeflate_alloc_compressor(c.level);
            Bytes out(libdeflate_deflate_compress_bound(lc, in.size()) + 8);
            size_t n =
                libdeflate_deflate_compress(lc, in.data(), in.size(), out.data(), out.size());
            libdeflate_free_compressor(lc);
            ASSERT_GT(n, 0u);
            if (part < 2) {
                zedara::FinalBlock last;
                ASSERT_TRUE(zedara::find_final_block(out.data(), n, last));
                EXPECT_FALSE(zedara::find_final_block(out.data(), n - 1, last) && n > 2)
                    << "a truncated stream passes";
                n = zedara::make_stream_continuable(out.data(), n, last);
            }
            joined.insert(joined.end(), out.begin(), out.begin() + long(n));
            expected.insert(expected.end(), in.begin(), in.end());
        }
        z_stream s{};
        ASSERT_EQ(inflateInit2(&s, -15), Z_OK);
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

TEST(DeflateBlocks, AdlerOfTheJoinedPartsIsAdlerOfTheWhole) {
    std::mt19937 rng(5);
    Bytes data(200003);
    for (auto &b : data) b = uint8_t(rng());
    for (size_t cut : {size_t(0), size_t(1), size_t(65521), size_t(100000), data.size()}) {
        uint32_t a = uint32_t(adler32(1, data.data(), uInt(cut)));
        uint32_t b = uint32_t(adler32(1, data.data() + cut, uInt(data.size() - cut)));
        EXPECT_EQ(zedara::adler32_join(a, b, data.size() - cut),
                  uint32_t(adler32(1, data.data(), uInt(data.size()))))
            << cut;
    }
}

}  // namespace
