// SPDX-License-Identifier: Zlib
// The two-thread inflate against zlib inflating the same stream in one go:
// the same verdict on good and broken streams, the same bytes when good,
// and the second thread's bytes really taken where a split can be made.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "read/split_inflate.hpp"
#include "read/split_run.hpp"
#include "support/pngsuite_files.hpp"

namespace {

using zedara::SplitRoute;
using ztest::Bytes;
namespace fs = std::filesystem;

// zlib's verdict: the whole stream in one call, ending exactly with the
// input and with `out_size` bytes out.
struct Verdict {
    bool whole;
    Bytes out;
};

Verdict zlib_inflate(const Bytes &in, size_t out_size) {
    Verdict v{false, Bytes(out_size + 1)};
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    z.next_in = const_cast<Bytef *>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = v.out.data();
    z.avail_out = uInt(out_size);
    const int ret = inflate(&z, Z_FINISH);
    v.whole = ret == Z_STREAM_END && z.avail_in == 0 && z.avail_out == 0;
    v.out.resize(out_size);
    inflateEnd(&z);
    return v;
}

// The whole output of a stream, by zlib.
Bytes zlib_output(const Bytes &in) {
    Bytes out;
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    z.next_in = const_cast<Bytef *>(in.data());
    z.avail_in = uInt(in.size());
    uint8_t buf[1 << 16];
    int ret = Z_OK;
    while (ret == Z_OK) {
        z.next_out = buf;
        z.avail_out = sizeof buf;
        ret = inflate(&z, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - z.avail_out));
    }
    EXPECT_EQ(ret, Z_STREAM_END);
    inflateEnd(&z);
    return out;
}

Bytes deflate_with(const Bytes &data, int level, int strategy, int window_bits = 15,
                   const Bytes *dictionary = nullptr) {
    z_stream z{};
    EXPECT_EQ(deflateInit2(&z, level, Z_DEFLATED, window_bits, 8, strategy), Z_OK);
    if (dictionary != nullptr)
        deflateSetDictionary(&z, dictionary->data(), uInt(dictionary->size()));
    Bytes out(deflateBound(&z, uLong(data.size())) + 64);
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// Rows of an image-like picture: noise, gradients, and rows repeated from
// far back, so that many bytes after any split point copy window bytes;
// every 96 KiB a stretch of noise longer than the window ends the chains
// of copies.
Bytes picture(size_t size, uint32_t seed) {
    std::mt19937 rng(seed);
    Bytes b(size);
    constexpr size_t row = 3001, stretch = 96 << 10, noise = 48 << 10;
    for (size_t i = 0; i < size; ++i) {
        const size_t y = i / row, x = i % row;
        if (i % stretch < noise)
            b[i] = uint8_t(rng());
        else if (y % 7 == 3 && i % stretch >= noise + 9 * row)
            b[i] = b[i - 9 * row];  // a row from about 27 KiB back
        else if (y % 5 == 1)
            b[i] = uint8_t(x * 3 + y);
        else
            b[i] = uint8_t((x / 40 + y) % 13 * 17 + (rng() % 5 == 0 ? rng() : 0));
    }
    return b;
}

struct Split {
    bool whole;
    Bytes out;
    SplitRoute route;
};

Split split(const Bytes &in, size_t out_size, size_t split_byte, bool steady = true) {
    png_context *ctx = png_create_read_struct("1.4.2", nullptr, nullptr, nullptr);
    EXPECT_NE(ctx, nullptr);
    Split r{false, Bytes(out_size + 16), SplitRoute::one_thread};
    r.whole = zedara::split_inflate_planned(ctx, in.data(), in.size(), r.out.data(), out_size,
                                            {split_byte, steady}, &r.route);
    r.out.resize(out_size);
    png_destroy_read_struct(&ctx, nullptr, nullptr);
    return r;
}

// The split's verdict is zlib's, its bytes zlib's when good, whether the
// head waits for the tail or not.
void expect_as_zlib(const Bytes &in, size_t out_size, size_t split_byte, const std::string &name) {
    const Verdict v = zlib_inflate(in, out_size);
    for (bool steady : {true, false}) {
        const Split r = split(in, out_size, split_byte, steady);
        ASSERT_EQ(r.whole, v.whole) << name << " split at " << split_byte;
        if (v.whole) {
            ASSERT_TRUE(r.out == v.out) << name << " split at " << split_byte;
        }
    }
}

std::string route_name(SplitRoute r) {
    return r == SplitRoute::tail_taken ? "tail" : r == SplitRoute::head_alone ? "head" : "one";
}

// Good streams of every kind, split at several points: zlib's bytes; the
// second thread's bytes taken wherever a dynamic block follows the split.
TEST(SplitInflate, GoodStreamsGiveZlibsBytes) {
    const Bytes data = picture(3 << 20, 1);
    struct Kind {
        const char *name;
        int level, strategy, window_bits;
        SplitRoute route;
    };
    const Kind kinds[] = {
        {"level 1", 1, Z_DEFAULT_STRATEGY, 15, SplitRoute::tail_taken},
        {"level 6", 6, Z_DEFAULT_STRATEGY, 15, SplitRoute::tail_taken},
        {"level 9", 9, Z_DEFAULT_STRATEGY, 15, SplitRoute::tail_taken},
        {"filtered", 6, Z_FILTERED, 15, SplitRoute::tail_taken},
        {"rle", 6, Z_RLE, 15, SplitRoute::tail_taken},
        {"huffman only", 6, Z_HUFFMAN_ONLY, 15, SplitRoute::tail_taken},
        {"stored", 0, Z_DEFAULT_STRATEGY, 15, SplitRoute::head_alone},
        {"fixed", 6, Z_FIXED, 15, SplitRoute::head_alone},
        {"1 KiB window", 6, Z_DEFAULT_STRATEGY, 10, SplitRoute::one_thread},
    };
    for (const Kind &k : kinds) {
        const Bytes z = deflate_with(data, k.level, k.strategy, k.window_bits);
        for (size_t share : {100, 500, 900}) {
            const size_t at = z.size() * share / 1000;
            const Split r = split(z, data.size(), at);
            EXPECT_TRUE(r.whole) << k.name << " split at " << at;
            EXPECT_TRUE(r.out == data) << k.name << " split at " << at;
            EXPECT_EQ(route_name(r.route), route_name(k.route)) << k.name << " split at " << at;
        }
    }
}

// A stream made on a preset dictionary is not one zlib inflates alone.
TEST(SplitInflate, PresetDictionaryIsRefused) {
    const Bytes data = picture(1 << 20, 2), dictionary(data.begin(), data.begin() + 1000);
    const Bytes z = deflate_with(data, 6, Z_DEFAULT_STRATEGY, 15, &dictionary);
    EXPECT_FALSE(split(z, data.size(), z.size() / 2).whole);
}

// Bits written least significant first; Huffman codes most significant
// bit first.
struct BitWriter {
    Bytes bytes;
    unsigned used = 8;
    void bit(unsigned b) {
        if (used == 8) {
            bytes.push_back(0);
            used = 0;
        }
        bytes.back() |= uint8_t(b << used++);
    }
    void bits(unsigned value, unsigned n) {
        for (unsigned i = 0; i < n; ++i) bit((value >> i) & 1);
    }
    void code(unsigned value, unsigned n) {
        for (unsigned i = n; i-- > 0;) bit((value >> i) & 1);
    }
};

// A last dynamic block of five 'A's on a literal code of 'A' and the end
// code, each two bits long: incomplete (zlib refuses it) unless 'B' and
// 'C' take the other two codes.
Bytes last_block(bool complete) {
    BitWriter w;
    w.bits(1, 1);   // last
    w.bits(2, 2);   // dynamic
    w.bits(0, 5);   // 257 length codes
    w.bits(0, 5);   // 1 distance code
    w.bits(12, 4);  // 16 code-length lengths
    // In their order 16 17 18 0 8 7 9 6 10 5 11 4 12 3 13 2: 18 one bit,
    // 0 and 2 two bits (codes 0, 10, 11).
    const unsigned lengths[16] = {0, 0, 1, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2};
    for (unsigned l : lengths) w.bits(l, 3);
    auto zeros = [&](unsigned n) {
        while (n != 0) {
            const unsigned run = n > 138 ? 138 : n;
            w.code(0, 1);
            w.bits(run - 11, 7);
            n -= run;
        }
    };
    auto two = [&] { w.code(3, 2); };
    zeros('A');
    two();
    if (complete) {
        two();
        two();
        zeros(256 - 'D');
    } else {
        zeros(256 - 'B');
    }
    two();                                     // the end code
    w.code(2, 2);                              // no distance code
    for (int i = 0; i < 5; ++i) w.code(0, 2);  // 'A' is 00
    w.code(complete ? 3 : 1, 2);               // the end code
    return w.bytes;
}

// Image data, then a last block of the caller's, then the right trailer.
Bytes with_last_block(const Bytes &data, const Bytes &block) {
    z_stream z{};
    EXPECT_EQ(deflateInit(&z, 6), Z_OK);
    Bytes out(deflateBound(&z, uLong(data.size())) + 64);
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    EXPECT_EQ(deflate(&z, Z_SYNC_FLUSH), Z_OK);
    out.resize(z.total_out);
    deflateEnd(&z);
    out.insert(out.end(), block.begin(), block.end());
    Bytes whole = data;
    whole.insert(whole.end(), 5, 'A');
    const uLong check = adler32(1, whole.data(), uInt(whole.size()));
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(check >> s));
    return out;
}

// Broken streams: zlib's verdict every time.
TEST(SplitInflate, BrokenStreamsGetZlibsVerdict) {
    const Bytes data = picture(2 << 20, 3);
    const Bytes z = deflate_with(data, 6, Z_DEFAULT_STRATEGY);
    const size_t at = z.size() / 3, n = data.size();
    // Every byte flipped in the tail's part, the trailer's included.
    for (size_t k = 0; k < 48; ++k) {
        Bytes bad = z;
        const size_t where = at + (z.size() - at) * k / 47 - (k == 47);
        bad[where] ^= uint8_t(1 + k * 37 % 255);
        expect_as_zlib(bad, n, at, "flipped at " + std::to_string(where));
    }
    struct Cut {
        const char *name;
        size_t keep, extra;  // bytes kept of the stream, bytes added
        long out_change;
    };
    const Cut cuts[] = {{"whole", z.size(), 0, 0},          {"one byte short", z.size() - 1, 0, 0},
                        {"no trailer", z.size() - 4, 0, 0}, {"half the tail", at + at / 2, 0, 0},
                        {"a byte after", z.size(), 1, 0},   {"four bytes after", z.size(), 4, 0},
                        {"out one short", z.size(), 0, -1}, {"out one over", z.size(), 0, 1}};
    for (const Cut &c : cuts) {
        Bytes bad(z.begin(), z.begin() + long(c.keep));
        bad.insert(bad.end(), c.extra, 0);
        expect_as_zlib(bad, size_t(long(n) + c.out_change), at, c.name);
    }
    for (bool complete : {true, false}) {
        const Bytes s = with_last_block(data, last_block(complete));
        EXPECT_EQ(zlib_inflate(s, n + 5).whole, complete);
        expect_as_zlib(s, n + 5, s.size() / 3, complete ? "complete code" : "incomplete code");
    }
}

// A refused allocation means one thread, not a fault.
void *small_malloc(png_context *ctx, uint32_t size) {
    return size > (1u << 20) ? nullptr : png_malloc_default(ctx, size);
}

TEST(SplitInflate, RefusedMemoryMeansOneThread) {
    const Bytes data = picture(3 << 20, 4), z = deflate_with(data, 6, Z_DEFAULT_STRATEGY);
    png_context *ctx = png_create_read_struct_2("1.4.2", nullptr, nullptr, nullptr, nullptr,
                                                small_malloc, nullptr);
    ASSERT_NE(ctx, nullptr);
    Bytes out(data.size());
    SplitRoute route = SplitRoute::tail_taken;
    EXPECT_TRUE(zedara::split_inflate_planned(ctx, z.data(), z.size(), out.data(), out.size(),
                                              {z.size() / 2, true}, &route));
    EXPECT_EQ(route_name(route), route_name(SplitRoute::one_thread));
    EXPECT_TRUE(out == data);
    png_destroy_read_struct(&ctx, nullptr, nullptr);
}

// The image data of every corpus file, split at its middle and through
// split_inflate itself: zlib's bytes.
TEST(SplitInflate, BenchCorpusImageDataSplitsAsZlib) {
    std::vector<fs::path> files;
    for (const auto &e : fs::directory_iterator(ZEDARA_BENCH_CORPUS))
        if (e.path().extension() == ".png") files.push_back(e.path());
    ASSERT_FALSE(files.empty()) << "no bench corpus at " << ZEDARA_BENCH_CORPUS;
    for (const fs::path &f : files) {
        const Bytes z = ztest::idat_stream(ztest::read_file(f));
        const Bytes want = zlib_output(z);
        const std::string name = f.filename().string();
        const Split r = split(z, want.size(), z.size() / 2);
        EXPECT_TRUE(r.whole && r.out == want) << name;
        // The tail is taken unless its bytes reach into the window to its
        // end, and then the head inflates them after it.
        EXPECT_NE(route_name(r.route), route_name(SplitRoute::one_thread)) << name;
        png_context *ctx = png_create_read_struct("1.4.2", nullptr, nullptr, nullptr);
        Bytes out(want.size());
        EXPECT_TRUE(zedara::split_inflate(ctx, z.data(), z.size(), out.data(), out.size()) &&
                    out == want)
            << name;
        png_destroy_read_struct(&ctx, nullptr, nullptr);
    }
}

}  // namespace
