// SPDX-License-Identifier: Zlib
// Helpers of the ancillary writer suites: a write context over a memory
// sink, a chunk parser that checks lengths and CRCs, zlib inflation, and an
// allocator that can be told to fail.
#pragma once

#include "platform/zlib_routes.hpp"
#include "support/harness.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace anctest {

using ztest::Messages;

using Bytes = std::vector<uint8_t>;
using Strings = std::vector<std::string>;

// Copies by the string's own length, so zero bytes inside it survive.
inline Bytes bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }
inline std::string be32(uint32_t v) {
    return {char(v >> 24), char(v >> 16), char(v >> 8), char(v)};
}
// Bits above the low 16 are dropped: 0x12345 gives the bytes 23 45.
inline std::string be16(uint32_t v) { return {char(v >> 8), char(v)}; }

inline std::string hex(const Bytes &b) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t c : b) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

struct Chunk {
    std::string type;
    Bytes data;
};

// Splits the sink's bytes into chunks, checking each length and CRC.
inline std::vector<Chunk> parse_chunks(const Bytes &b) {
    std::vector<Chunk> chunks;
    // The first byte must already belong to a chunk length. A PNG signature at the front would be
    // read as a huge length and fail below.
    size_t pos = 0;
    while (pos < b.size()) {
        // An empty chunk takes 12 bytes: length, type and CRC, four each. Having them here keeps
        // the header reads in bounds and the next subtraction from wrapping.
        if (b.size() - pos < 12) {
            ADD_FAILURE() << "truncated chunk at " << pos;
            break;
        }
        uint32_t length = (uint32_t(b[pos]) << 24) | (uint32_t(b[pos + 1]) << 16) |
                          (uint32_t(b[pos + 2]) << 8) | b[pos + 3];
        if (b.size() - pos - 12 < length) {
            ADD_FAILURE() << "chunk length " << length << " runs past the output";
            break;
        }
        Chunk c;
        c.type.assign(reinterpret_cast<const char *>(&b[pos + 4]), 4);
        c.data.assign(b.begin() + long(pos + 8), b.begin() + long(pos + 8 + length));
        const uint8_t *crc_at = &b[pos + 8 + length];
        uint32_t stored = (uint32_t(crc_at[0]) << 24) | (uint32_t(crc_at[1]) << 16) |
                          (uint32_t(crc_at[2]) << 8) | crc_at[3];
        // The CRC covers the type and the data but not the length field, hence the start at pos +
        // 4 and the four extra bytes. A mismatch is reported and the chunk is still returned,
        // while a bad length ends the parse with the chunks found so far.
        uint32_t computed = uint32_t(crc32(0, &b[pos + 4], length + 4));
        EXPECT_EQ(stored, computed) << "CRC of " << c.type;
        chunks.push_back(std::move(c));
        pos += 12 + length;
    }
    return chunks;
}

// Drains the stream through a 4096-byte buffer: 10000 bytes of output take rounds of 4096, 4096
// and 1808. Input that stops early makes inflate return Z_BUF_ERROR, which ends the loop and fails
// the Z_STREAM_END check.
inline Bytes inflate_all(const uint8_t *data, size_t size) {
    z_stream zs{};
    EXPECT_EQ(inflateInit(&zs), Z_OK);
    zs.next_in = const_cast<Bytef *>(data);
    zs.avail_in = uInt(size);
    Bytes out;
    uint8_t buf[4096];
    int ret;
    do {
        zs.next_out = buf;
        zs.avail_out = sizeof buf;
        ret = inflate(&zs, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - zs.avail_out));
    } while (ret == Z_OK);
    EXPECT_EQ(ret, Z_STREAM_END);
    EXPECT_EQ(zs.avail_in, 0u) << "bytes after the end of the zlib stream";
    inflateEnd(&zs);
    return out;
}

// A write context with recorded messages and an in-memory sink, its deflate
// stream set up as the header writer leaves it.
struct Writer {
    Messages m;
    ztest::MemorySink sink;
    png_context *ctx;

    explicit Writer(png_malloc_cb malloc_fn = nullptr, png_free_cb free_fn = nullptr,
                    void *mem_ptr = nullptr) {
        ctx = png_create_write_struct_2("1.4.2", &m, ztest::record_error, ztest::record_warning,
                                        mem_ptr, malloc_fn, free_fn);
        ztest::use_memory_sink(ctx, &sink);
    }
    // Frees through the callbacks given at construction, so the object behind mem_ptr must outlive
    // the Writer.
    ~Writer() { png_destroy_write_struct(&ctx, nullptr); }

    void start_deflate() {
        // zlib reads the allocator fields during initialisation, so they are set first; opaque
        // hands the context to png_zalloc and png_zfree.
        ctx->zstream.zalloc = png_zalloc;
        ctx->zstream.zfree = png_zfree;
        ctx->zstream.opaque = ctx;
        // A failed assertion returns from this helper only, leaving the output fields below unset;
        // the calling test goes on.
        ASSERT_EQ(zedara::z_deflate_init2(&ctx->zstream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8,
                                          Z_DEFAULT_STRATEGY),
                  Z_OK);
        ctx->zstream.next_out = ctx->compression_buffer;
        ctx->zstream.avail_out = ctx->compression_buffer_size;
        ctx->zstream.data_type = Z_BINARY;
    }
    // Sets the header fields directly, so no header chunk reaches the sink and a case can still
    // expect exactly one chunk.
    void image(int bit_depth, int color_type, int num_palette = 0) {
        ctx->bit_depth = uint8_t(bit_depth);
        ctx->caller_bit_depth = uint8_t(bit_depth);
        ctx->color_type = uint8_t(color_type);
        ctx->num_palette = uint16_t(num_palette);
    }
    std::vector<Chunk> chunks() { return parse_chunks(sink.bytes); }
};

struct FailingAllocator {
    bool fail = false;
    // With 2, two allocations succeed and the third returns null; the count then stays at 0, so
    // later ones fail too.
    int allow = -1;  // when not negative, allocations left before failing
    std::map<void *, uint32_t> live;
    std::vector<uint32_t> sizes;  // of every allocation while recording
    bool record = false;
};
inline void *test_malloc(png_context *ctx, uint32_t size) {
    auto *a = static_cast<FailingAllocator *>(png_get_mem_ptr(ctx));
    // A refused request is entered in neither live nor sizes.
    if (a->fail || a->allow == 0) return nullptr;
    if (a->allow > 0) --a->allow;
    void *p = std::malloc(size);
    a->live[p] = size;
    if (a->record) a->sizes.push_back(size);
    return p;
}
inline void test_free(png_context *ctx, void *p) {
    auto *a = static_cast<FailingAllocator *>(png_get_mem_ptr(ctx));
    // Freeing a block twice, or one test_malloc never gave out, erases nothing and fails the test.
    EXPECT_EQ(a->live.erase(p), 1u);
    std::free(p);
}

struct ChunkCase {
    std::string name;
    std::function<void(Writer &)> write;
    const char *type;  // nullptr: no chunk
    std::string data;
    // Compared whole and in order; an empty list demands that no warning was raised.
    Strings warnings;
};

inline void run_chunk_cases(const std::vector<ChunkCase> &cases) {
    for (const ChunkCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new context and sink for each case, so nothing carries over; a case that needs the
        // deflate stream calls start_deflate itself.
        Writer w;
        c.write(w);
        EXPECT_EQ(w.m.warnings, c.warnings);
        EXPECT_TRUE(w.m.errors.empty());
        std::vector<Chunk> chunks = w.chunks();
        if (c.type == nullptr) {
            EXPECT_TRUE(chunks.empty());
            continue;
        }
        // Guards the indexing below. On failure it leaves the function, so the remaining cases do
        // not run.
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].type, c.type);
        EXPECT_EQ(hex(chunks[0].data), hex(bytes(c.data)));
    }
}

// The fixed seed gives the same bytes on every call, and a shorter result is a prefix of a longer
// one.
inline Bytes random_bytes(size_t n) {
    std::mt19937 gen(12345);
    Bytes b(n);
    for (auto &c : b) c = uint8_t(gen());
    return b;
}

}  // namespace anctest
