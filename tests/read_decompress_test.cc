// SPDX-License-Identifier: Zlib
// Compressed chunk data: png_decompress_chunk and png_inflate, their
// outcomes, the size limit and a lack of memory.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/harness.hpp"
#include "support/png_builder.hpp"

using ztest::Bytes;
using ztest::ReadSession;
using Strings = std::vector<std::string>;

namespace {

// ---- compressed chunk data ----

// A context holding `data` as chunk_data (plus the terminating byte the
// readers allocate) of a chunk named `type`.
struct Decompression {
    // The stream is empty because nothing is read from it; the session just supplies a context and
    // collects the messages.
    ReadSession s{Bytes{}};
    // A value no case expects, so a call that fails to set the length is noticed.
    uint32_t result_length = 12345;

    Decompression(const char *type, const Bytes &data) {
        // Five bytes are the four letters and the terminating zero.
        std::memcpy(s.ctx->chunk_name, type, 5);
        // Allocated with png_malloc, since the library takes over this block and puts a larger one
        // in its place when the expanded data needs it.
        s.ctx->chunk_data = static_cast<uint8_t *>(png_malloc(s.ctx, uint32_t(data.size() + 1)));
        if (!data.empty()) std::memcpy(s.ctx->chunk_data, data.data(), data.size());
        s.ctx->chunk_data[data.size()] = 0;
    }
    std::string run(int type, uint32_t length, uint32_t prefix) {
        // chunk_data has to be read after the call, as the pointer may have changed. The string is
        // built with an explicit length because the prefix contains zero bytes.
        png_decompress_chunk(s.ctx, type, length, prefix, &result_length);
        return std::string(reinterpret_cast<char *>(s.ctx->chunk_data), result_length);
    }
};

TEST(Decompress, Outcomes) {
    const Bytes text_payload = ztest::ztxt_payload("Key", "Some text");  // prefix of 5 bytes
    Bytes truncated = text_payload;
    // Removes the 4-byte checksum that ends a zlib stream. The text itself is complete, yet the
    // result is the bare prefix: partial output is dropped.
    truncated.resize(truncated.size() - 4);
    Bytes corrupt = text_payload;
    corrupt[5] ^= 0xFF;  // zlib header
    const std::string prefix("Key\0\0", 5);
    // Failures leave the prefix as the result, except when the prefix is longer than the data,
    // which gives an empty one. A prefix equal to the data leaves no bytes to inflate and ends in
    // the buffer error.
    struct Case {
        const char *name;
        const char *type;
        Bytes data;
        int method;
        uint32_t prefix_length;
        std::string result;
        Strings warnings;
        // clang-format off
    } cases[] = {
        {"sound", "zTXt", text_payload, 0, 5, prefix + "Some text", {}},
        {"cut short", "zTXt", truncated, 0, 5, prefix, {"Buffer error in compressed datastream in zTXt chunk"}},
        {"cut short iTXt", "iTXt", truncated, 0, 5, prefix, {"Buffer error in compressed datastream in iTXt chunk"}},
        {"corrupt", "zTXt", corrupt, 0, 5, prefix, {"Data error in compressed datastream in zTXt chunk"}},
        {"method 1", "zTXt", text_payload, 1, 5, prefix, {"Unknown zTXt compression type 1"}},
        {"method 1 in iCCP", "iCCP", text_payload, 1, 5, prefix, {"Unknown zTXt compression type 1"}},
        {"prefix is everything", "zTXt", text_payload, 0, uint32_t(text_payload.size()),
         std::string(text_payload.begin(), text_payload.end()),
         {"Buffer error in compressed datastream in zTXt chunk"}},
        {"prefix too long", "zTXt", text_payload, 0, uint32_t(text_payload.size() + 1), "",
         {"invalid chunklength"}},
        {"empty datastream", "zTXt", ztest::ztxt_payload("Key", ""), 0, 5, prefix, {}},
    };
    // clang-format on
    for (const Case &c : cases) {
        Decompression d(c.type, c.data);
        EXPECT_EQ(d.run(c.method, uint32_t(c.data.size()), c.prefix_length), c.result) << c.name;
        EXPECT_EQ(d.result_length, c.result.size()) << c.name;
        // The result is followed by a zero byte on failure as well, so readers can treat its last
        // field as a C string.
        EXPECT_EQ(d.s.ctx->chunk_data[d.result_length], 0) << c.name;
        EXPECT_EQ(d.s.messages.warnings, c.warnings) << c.name;
        EXPECT_TRUE(d.s.messages.errors.empty()) << c.name;
    }
}

TEST(Decompress, OutputLargerThanTheScratchBuffer) {
    std::string text;
    // The letters step by 7 and shift by one more each 13 characters, so the text is not one
    // repeated letter and output put together in the wrong order would show.
    for (int i = 0; i < 30000; ++i) text.push_back(char('a' + (i * 7 + i / 13) % 26));
    Bytes data = ztest::ztxt_payload("K", text);
    Decompression d("zTXt", data);
    EXPECT_EQ(d.run(0, uint32_t(data.size()), 3), std::string("K\0\0", 3) + text);
    EXPECT_TRUE(d.s.messages.warnings.empty());
}

TEST(Decompress, SizeLimit) {
    // Prefix, profile and a terminating byte must together stay below the limit: 10 + 988 + 1 =
    // 999 fits under 1000, while 989 gives 1000 and fails. A limit of 0 means no limit.
    struct Case {
        uint32_t limit;
        size_t profile;
        bool fits;
    } cases[] = {
        {1000, 998, false}, {1000, 989, false}, {1000, 988, true}, {0, 5000, true}, {1, 1, false},
    };
    for (const Case &c : cases) {
        Bytes data = ztest::concat({ztest::bytes(std::string("profile\0\0\0", 10)),
                                    ztest::zlib_compress(Bytes(c.profile, 7))});
        Decompression d("iCCP", data);
        d.s.ctx->user_chunk_malloc_max = c.limit;
        std::string out = d.run(0, uint32_t(data.size()), 10);
        EXPECT_EQ(out.size(), c.fits ? 10 + c.profile : 10u) << c.limit << " " << c.profile;
        Strings w;
        if (!c.fits) w.push_back("Exceeded size limit while expanding chunk");
        EXPECT_EQ(d.s.messages.warnings, w) << c.limit << " " << c.profile;
    }
}

// Fails every allocation above a threshold.
struct Budget {
    uint32_t largest;
};
void *limited_malloc(png_context *ctx, uint32_t size) {
    auto *b = static_cast<Budget *>(png_get_mem_ptr(ctx));
    // The threshold applies to each request by itself, not to a running total: 100000 bytes are
    // granted, 100001 are refused.
    return size > b->largest ? nullptr : png_malloc_default(ctx, size);
}

TEST(Decompress, NotEnoughMemory) {
    ztest::Messages m;
    Budget budget{100000};
    png_context *ctx = png_create_read_struct_2(
        "1.4.2", &m, ztest::record_error, ztest::record_warning, &budget, limited_malloc, nullptr);
    ASSERT_NE(ctx, nullptr);
    // 200000 equal letters compress to a small fraction of that, so the chunk fits the budget and
    // the request for the expanded text is what fails.
    Bytes data = ztest::ztxt_payload("Key", std::string(200000, 'x'));
    std::memcpy(ctx->chunk_name, "zTXt", 5);
    ctx->chunk_data = static_cast<uint8_t *>(png_malloc(ctx, uint32_t(data.size() + 1)));
    std::memcpy(ctx->chunk_data, data.data(), data.size());
    uint32_t length = 0;
    png_decompress_chunk(ctx, 0, uint32_t(data.size()), 5, &length);
    EXPECT_EQ(m.warnings, Strings{"Not enough memory to decompress chunk"});
    EXPECT_EQ(length, 5u);
    // The sixth byte is the terminator, so the prefix is still properly ended after the failed
    // allocation.
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ctx->chunk_data), 6),
              std::string("Key\0\0\0", 6));
    png_destroy_read_struct(&ctx, nullptr, nullptr);
}

TEST(Decompress, InflateCountsWithoutOutput) {
    Decompression d("zTXt", {});
    Bytes z = ztest::zlib_compress(Bytes(20000, 1));
    // With no output buffer the data is still inflated and counted, which lets a caller learn the
    // size before allocating.
    EXPECT_EQ(png_inflate(d.s.ctx, z.data(), uint32_t(z.size()), nullptr, 0), 20000u);
    uint8_t small[10];
    // The return value is the full size, not the number of bytes stored: 10 are written here and
    // 20000 reported. The second call also shows that the first left the context ready for another
    // stream.
    EXPECT_EQ(png_inflate(d.s.ctx, z.data(), uint32_t(z.size()), small, sizeof small), 20000u);
    EXPECT_EQ(small[9], 1);
    EXPECT_TRUE(d.s.messages.warnings.empty());
}

}  // namespace
