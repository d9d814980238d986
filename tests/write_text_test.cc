// SPDX-License-Identifier: Zlib
// Text chunks, payload compression and iCCP: chunk bytes, with every
// compressed payload inflated again here.
#include "write_ancillary_fixture.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace std::string_literals;
using namespace anctest;

namespace {

// ---- text chunks ----

TEST(TextChunks, Uncompressed) {
    // clang-format off
    run_chunk_cases({
        {"tEXt", [](Writer &w) { png_write_tEXt(w.ctx, "Title", "Hello", 99); }, "tEXt", "Title\0Hello"s, {}},
        {"tEXt null text", [](Writer &w) { png_write_tEXt(w.ctx, "Title", nullptr, 5); }, "tEXt", "Title\0"s, {}},
        {"tEXt keyword cleaned",
         [](Writer &w) { png_write_tEXt(w.ctx, "A  B ", "t", 0); },
         "tEXt",
         "A B\0t"s,
         {"trailing spaces removed from keyword", "extra interior spaces removed from keyword"}},
        {"tEXt keyword rejected",
         [](Writer &w) { png_write_tEXt(w.ctx, "   ", "t", 0); },
         nullptr,
         "",
         {"trailing spaces removed from keyword", "Zero length keyword"}},
        {"zTXt empty text is tEXt",
         [](Writer &w) { png_write_zTXt(w.ctx, "Comment", "", 0, 0); },
         "tEXt",
         "Comment\0"s,
         {}},
        {"zTXt null text is tEXt",
         [](Writer &w) { png_write_zTXt(w.ctx, "Comment", nullptr, 0, 0); },
         "tEXt",
         "Comment\0"s,
         {}},
        {"zTXt compression -1 is tEXt",
         [](Writer &w) { png_write_zTXt(w.ctx, " Comment", "abc", 0, -1); },
         "tEXt",
         "Comment\0abc"s,
         {"leading spaces removed from keyword"}},
        {"zTXt keyword rejected",
         [](Writer &w) { png_write_zTXt(w.ctx, nullptr, "abc", 0, 0); },
         nullptr,
         "",
         {"zero length keyword"}},
        {"iTXt uncompressed",
         [](Writer &w) { png_write_iTXt(w.ctx, 1, "Title", "en", "Titel", "Hallo"); },
         "iTXt",
         "Title\0\0\0en\0Titel\0Hallo"s,
         {}},
        {"iTXt empty language",
         [](Writer &w) { png_write_iTXt(w.ctx, 1, "Title", "", nullptr, "x"); },
         "iTXt",
         "Title\0\0\0\0\0x"s,
         {"zero length keyword", "Empty language field in iTXt chunk"}},
        {"iTXt language cleaned and cut like a keyword",
         [](Writer &w) {
             // The leading space goes first, which leaves 80 letters, and these are cut to the
             // limit of 79, hence the two warnings in that order. The temporary string lives until
             // the end of the full expression, so its c_str() stays valid for the whole call.
             png_write_iTXt(w.ctx, 1, "T", (" " + std::string(80, 'l')).c_str(), "", "");
         },
         "iTXt",
         "T\0\0\0"s + std::string(79, 'l') + "\0\0"s,
         {"leading spaces removed from keyword", "keyword length must be 1 - 79 characters"}},
        {"iTXt null text",
         [](Writer &w) { png_write_iTXt(w.ctx, 1, "T", "en", "k", nullptr); },
         "iTXt",
         "T\0\0\0en\0k\0"s,
         {}},
        {"iTXt compression -1 is stored",
         [](Writer &w) { png_write_iTXt(w.ctx, -1, "T", "en", nullptr, "plain"); },
         "iTXt",
         "T\0\0\0en\0\0plain"s,
         {}},
        {"iTXt keyword rejected",
         [](Writer &w) { png_write_iTXt(w.ctx, 1, "", "en", nullptr, "x"); },
         nullptr,
         "",
         {"zero length keyword"}},
    });
    // clang-format on
}

// One compressed chunk and what it must contain. Deflate output is not compared byte for byte,
// since it may differ between zlib builds; only the plain head is exact. Heads hold embedded NULs,
// so they need the s literal suffix: a plain literal would end at the first NUL.
struct CompressedCase {
    std::string name;
    std::function<void(png_context *)> write;
    const char *type;
    std::string head;  // bytes before the compressed payload
    std::string text;  // what the payload inflates to
    Strings warnings;
};

// Heads end where the zlib stream begins. For zTXt that is keyword, NUL and a method byte, which
// keeps the caller's value: passing 3 gives "C\0\x03". For iTXt it is keyword, NUL, flag 1, method
// 0, language, NUL, translated keyword, NUL, and the method stays 0 even when 5 is passed. Empty
// iTXt text with compression 2 is still compressed, unlike empty zTXt, which falls back to tEXt.
TEST(TextChunks, CompressedPayloadsInflateToTheText) {
    const std::string long_text(20000, 'z');
    // clang-format off
    const std::vector<CompressedCase> cases = {
        {"zTXt", [](png_context *c) { png_write_zTXt(c, "Comment", "Hello, zTXt", 0, 0); },
         "zTXt", "Comment\0\0"s, "Hello, zTXt", {}},
        {"zTXt compression 3 warns and compresses",
         [](png_context *c) { png_write_zTXt(c, "C", "abc", 0, 3); }, "zTXt", "C\0\x03"s, "abc",
         {"Unknown compression type 3"}},
        {"zTXt long text",
         [&](png_context *c) { png_write_zTXt(c, "C", long_text.c_str(), 0, 0); }, "zTXt",
         "C\0\0"s, long_text, {}},
        {"iTXt compressed",
         [](png_context *c) { png_write_iTXt(c, 2, "Title", "de", "Titel", "Hallo Welt"); },
         "iTXt", "Title\0\x01\0de\0Titel\0"s, "Hallo Welt", {}},
        {"iTXt compressed empty text",
         [](png_context *c) { png_write_iTXt(c, 2, "T", "de", nullptr, ""); }, "iTXt",
         "T\0\x01\0de\0\0"s, "", {}},
        {"iTXt compression 0 compresses",
         [](png_context *c) { png_write_iTXt(c, 0, "T", "de", nullptr, "zero"); }, "iTXt",
         "T\0\x01\0de\0\0"s, "zero", {}},
        {"iTXt compression 5",
         [](png_context *c) { png_write_iTXt(c, 5, "T", "de", nullptr, "five"); }, "iTXt",
         "T\0\x01\0de\0\0"s, "five", {"Unknown compression type 3"}},
    };
    // clang-format on
    for (const CompressedCase &c : cases) {
        SCOPED_TRACE(c.name);
        Writer w;
        // Needed before any compressing call: with no deflate stream the write raises "zlib
        // error", as ZlibFailureIsAnError shows.
        w.start_deflate();
        c.write(w.ctx);
        EXPECT_EQ(w.m.warnings, c.warnings);
        std::vector<Chunk> chunks = w.chunks();
        // ASSERT rather than EXPECT because chunks[0] is read next. A failure here leaves the
        // whole test, so the remaining cases do not run.
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].type, c.type);
        const Bytes &d = chunks[0].data;
        // Guards the iterator arithmetic and the size subtraction below; a chunk shorter than its
        // head would otherwise run past the end and wrap the unsigned length.
        ASSERT_GE(d.size(), c.head.size());
        EXPECT_EQ(hex(Bytes(d.begin(), d.begin() + long(c.head.size()))), hex(bytes(c.head)));
        Bytes text = inflate_all(d.data() + c.head.size(), d.size() - c.head.size());
        EXPECT_EQ(std::string(text.begin(), text.end()), c.text);
    }
}

// After each payload the stream is reset: the next one is a zlib stream of
// its own, and a stored payload after it carries none of the old output.
TEST(TextChunks, PayloadsFollowingEachOtherStayApart) {
    Writer w;
    w.start_deflate();
    png_write_zTXt(w.ctx, "A", "first text", 0, 0);
    // Compression 1 stores the text, and null text adds no bytes, so anything after the head would
    // have to be left over from the first payload.
    png_write_iTXt(w.ctx, 1, "B", "en", nullptr, nullptr);
    png_write_zTXt(w.ctx, "C", "second text", 0, 0);
    std::vector<Chunk> chunks = w.chunks();
    ASSERT_EQ(chunks.size(), 3u);
    // The payload starts at offset 3, after the one-letter keyword, its NUL and the method byte.
    Bytes first = inflate_all(chunks[0].data.data() + 3, chunks[0].data.size() - 3);
    EXPECT_EQ(std::string(first.begin(), first.end()), "first text");
    EXPECT_EQ(hex(chunks[1].data), hex(bytes("B\0\0\0en\0\0"s)));
    Bytes second = inflate_all(chunks[2].data.data() + 3, chunks[2].data.size() - 3);
    EXPECT_EQ(std::string(second.begin(), second.end()), "second text");
    // zlib's own deflateReset sets data_type to Z_UNKNOWN, so a reset alone would not give this
    // value; it has to be set again afterwards.
    EXPECT_EQ(w.ctx->zstream.data_type, Z_BINARY);
}

// Incompressible input fills the buffer several times over: the blocks are
// written in order and their array grows by four entries at a time.
TEST(TextCompress, PayloadSpanningSeveralBlocks) {
    // Declared outside the inner scope so that it outlives the Writer: the context frees through
    // it, and the check for live allocations makes sense only once the Writer is gone.
    FailingAllocator a;
    {
        Writer w(test_malloc, test_free, &a);
        w.start_deflate();
        const uint32_t block = w.ctx->compression_buffer_size;
        // Random bytes do not shrink, so the output is a little over five blocks: five full ones
        // are saved in the array and the rest stays in the stream's output buffer.
        Bytes payload = random_bytes(5 * block + 100);
        png_deflate_output out;
        // Recording covers just the compress call, which keeps the allocations made for the
        // context and the deflate state out of the list.
        a.record = true;
        uint32_t size = png_text_compress(w.ctx, payload.data(), uint32_t(payload.size()), 0, &out);
        a.record = false;
        // A null input marks the payload as compressed; StoredPayload checks the opposite case.
        EXPECT_EQ(out.input, nullptr);
        EXPECT_EQ(out.block_count, 5);
        EXPECT_EQ(out.block_capacity, 8);
        // The saved blocks count in full, and the tail is the part of the current buffer that zlib
        // has used, its size minus avail_out.
        EXPECT_EQ(size, 5 * block + (block - w.ctx->zstream.avail_out));
        std::vector<uint32_t> arrays;
        // Block buffers all have the size of the compression buffer, so dropping that size leaves
        // the pointer arrays: four entries first, then eight when the fifth block needs a slot.
        for (uint32_t s : a.sizes)
            if (s != block) arrays.push_back(s);
        EXPECT_EQ(arrays, (std::vector<uint32_t>{4 * sizeof(void *), 8 * sizeof(void *)}));

        uint8_t type[4] = {'z', 'T', 'X', 't'};
        // The length comes before the data in a PNG chunk, which is why the payload is compressed
        // in full and its size known before the chunk is started.
        png_write_chunk_start(w.ctx, type, size);
        png_write_compressed_data_out(w.ctx, &out);
        png_write_chunk_end(w.ctx);
        std::vector<Chunk> chunks = w.chunks();
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].data.size(), size);
        EXPECT_EQ(inflate_all(chunks[0].data.data(), chunks[0].data.size()), payload);
    }
    EXPECT_TRUE(a.live.empty());
}

// Compression -1 needs no deflate stream, so none is started. The output refers to the caller's
// buffer instead of a copy, which means that buffer must stay alive until the payload is written.
// Null input counts as length 0 whatever length is given, here 10.
TEST(TextCompress, StoredPayload) {
    Writer w;
    const uint8_t text[] = "abc";
    png_deflate_output out;
    EXPECT_EQ(png_text_compress(w.ctx, text, 3, -1, &out), 3u);
    EXPECT_EQ(out.input, text);
    EXPECT_EQ(out.input_len, 3u);
    EXPECT_EQ(out.block_count, 0);
    EXPECT_EQ(png_text_compress(w.ctx, nullptr, 10, -1, &out), 0u);
    EXPECT_NE(out.input, nullptr) << "an empty stored payload is still marked as stored";
    EXPECT_EQ(out.input_len, 0u);
}

// Without a deflate stream zlib refuses; the error names it and nothing leaks.
TEST(TextCompress, ZlibFailureIsAnError) {
    FailingAllocator a;
    {
        Writer w(test_malloc, test_free, &a);
        EXPECT_TRUE(ztest::raises(w.ctx, [&] { png_write_zTXt(w.ctx, "C", "text", 0, 0); }));
        EXPECT_EQ(w.m.errors, Strings{"zlib error"});
        // Compression runs before the chunk is started, so a failure there leaves no partial chunk
        // in the sink.
        EXPECT_TRUE(w.sink.bytes.empty());
    }
    EXPECT_TRUE(a.live.empty());
}

// Blocks already saved are released when a later block cannot be had.
TEST(TextCompress, AllocationFailureMidwayLeavesNothing) {
    FailingAllocator a;
    {
        Writer w(test_malloc, test_free, &a);
        w.start_deflate();
        Bytes payload = random_bytes(3 * w.ctx->compression_buffer_size);
        png_deflate_output out;
        // Set after start_deflate, so the setup does not use up the two allocations. Three blocks
        // of random data need at least a second block buffer, and that third request is the one
        // that fails.
        a.allow = 2;  // the block array and the first block
        bool raised = ztest::raises(w.ctx, [&] {
            png_text_compress(w.ctx, payload.data(), uint32_t(payload.size()), 0, &out);
        });
        a.allow = -1;
        EXPECT_TRUE(raised);
        EXPECT_EQ(w.m.errors, Strings{"Out of Memory"});
    }
    EXPECT_TRUE(a.live.empty());
}

// A sink that fails between two blocks of a compressed payload: the blocks
// not yet written are freed with the context.
TEST(TextCompress, SinkErrorMidPayloadLeavesNothing) {
    FailingAllocator a;
    {
        Writer w(test_malloc, test_free, &a);
        w.start_deflate();
        Bytes payload = random_bytes(4 * w.ctx->compression_buffer_size);
        std::string text(payload.begin(), payload.end());
        // The text is passed as a C string and its length is taken from the terminator, so a NUL
        // among the random bytes would cut the payload short.
        std::replace(text.begin(), text.end(), '\0', 'x');
        // Static so that the sink lambda can reach it without a capture; a lambda with captures
        // does not convert to a plain function pointer. The value is assigned separately so that
        // it is fresh on each run of the test.
        static int writes_left;
        writes_left = 4;  // chunk length and type, keyword, flag, first block
        png_set_write_fn(
            w.ctx, nullptr,
            [](png_context *c, uint8_t *, uint32_t) {
                // The count goes 3, 2, 1, 0 over the four allowed writes and reaches -1 on the
                // fifth, the second block, while later blocks are still held.
                if (--writes_left < 0) png_error(c, "sink full");
            },
            nullptr);
        EXPECT_TRUE(ztest::raises(w.ctx, [&] {
            png_write_zTXt(w.ctx, "Comment", text.c_str(), uint32_t(text.size()), 0);
        }));
        EXPECT_EQ(w.m.errors, Strings{"sink full"});
    }
    EXPECT_TRUE(a.live.empty());
}

// ---- iCCP ----

TEST(ICCP, ProfileLengthChecks) {
    // Builds a case writer whose given length is independent of the real profile size. Capturing
    // by value matters: the returned lambda runs after this call has ended, when the profile
    // parameter no longer exists.
    auto iccp = [](std::string profile, int length, int compression = 0) {
        return [=](Writer &w) {
            w.start_deflate();
            png_write_iCCP(w.ctx, "icc", compression,
                           reinterpret_cast<const uint8_t *>(profile.data()), length);
        };
    };
    // The first four bytes of a profile are its big-endian length. Here the top bit is set, so it
    // reads as negative; the next string claims 20 bytes but has 4 + 12 = 16. Both are refused
    // without a chunk, while a profile too short to hold the length field is written as an empty
    // one.
    const std::string negative = "\x80\0\0\0"s + std::string(12, 'p');
    const std::string declares_20 = be32(20) + std::string(12, 'p');
    // clang-format off
    run_chunk_cases({
        {"3-byte profile",
         iccp("abc", 3),
         "iCCP",
         "icc\0\0"s,
         {"Truncating profile to actual length in iCCP chunk"}},
        {"negative declared length",
         iccp(negative, 16),
         nullptr,
         "",
         {"Embedded profile length in iCCP chunk is negative"}},
        {"declared length beyond the data",
         iccp(declares_20, 16),
         nullptr,
         "",
         {"Embedded profile length too large in iCCP chunk"}},
        {"negative given length reads nothing",
         iccp(declares_20, -16),
         "iCCP",
         "icc\0\0"s,
         {"Truncating profile to actual length in iCCP chunk"}},
        {"null profile",
         [](Writer &w) { png_write_iCCP(w.ctx, "icc", 0, nullptr, 100); },
         "iCCP",
         "icc\0\0"s,
         {}},
        {"name rejected", [](Writer &w) { png_write_iCCP(w.ctx, "", 0, nullptr, 0); }, nullptr, "",
         {"zero length keyword"}},
    });
    // clang-format on
}

TEST(ICCP, ProfileIsCompressed) {
    struct Case {
        std::string name;
        Bytes profile;
        // Length passed to the writer, as opposed to the length declared inside the profile.
        int given;
        int compression;
        // Number of leading profile bytes expected after inflating.
        size_t written;
        Strings warnings;
    };
    // Four length bytes plus 296 of pattern make exactly the 300 declared. The longer copy keeps
    // that declaration and adds 100 filler bytes, which must not appear in the output.
    Bytes profile = bytes(be32(300));
    for (int i = 0; i < 296; ++i) profile.push_back(uint8_t(i * 7));
    Bytes longer = profile;
    longer.resize(400, 0xEE);
    // clang-format off
    const std::vector<Case> cases = {
        {"exact", profile, 300, 0, 300, {}},
        {"longer than declared",
         longer,
         400,
         0,
         300,
         {"Truncating profile to actual length in iCCP chunk"}},
        {"compression type 1", profile, 300, 1, 300, {"Unknown compression type in iCCP chunk"}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Writer w;
        w.start_deflate();
        png_write_iCCP(w.ctx, " my profile", c.compression, c.profile.data(), c.given);
        // The leading space in the name gives this warning in every case, and it comes first
        // because the name is cleaned before the profile is looked at.
        Strings expected{"leading spaces removed from keyword"};
        expected.insert(expected.end(), c.warnings.begin(), c.warnings.end());
        EXPECT_EQ(w.m.warnings, expected);
        std::vector<Chunk> chunks = w.chunks();
        ASSERT_EQ(chunks.size(), 1u);
        EXPECT_EQ(chunks[0].type, "iCCP");
        // The method byte is 0 even for the case that passes compression type 1, unlike zTXt,
        // where the caller's value is kept.
        const std::string head = "my profile\0\0"s;
        const Bytes &d = chunks[0].data;
        ASSERT_GT(d.size(), head.size());
        EXPECT_EQ(hex(Bytes(d.begin(), d.begin() + long(head.size()))), hex(bytes(head)));
        Bytes inflated = inflate_all(d.data() + head.size(), d.size() - head.size());
        EXPECT_EQ(inflated, Bytes(c.profile.begin(), c.profile.begin() + long(c.written)));
    }
}

}  // namespace
