// SPDX-License-Identifier: Zlib
// The chunk primitives of the reader: the chunk header and its type, the
// CRC policy and how png_crc_finish skips and compares.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/harness.hpp"
#include "support/png_builder.hpp"

using ztest::Bytes;
using ztest::PngBuilder;
using ztest::ReadSession;
using Strings = std::vector<std::string>;

namespace {

// Reads one chunk with the primitives: header, all data through png_crc_read,
// png_crc_finish(0).  Returns png_crc_finish's result, or -1 after an error.
int read_one_chunk(ReadSession &s) {
    int result = -1;
    // raises runs the calls and tells whether they ended in a png_error, which leaves the lambda
    // at once.
    bool failed = ztest::raises(s.ctx, [&] {
        uint8_t data[64];  // no vector: a png_error jumps out of this frame
        uint32_t length = png_read_chunk_header(s.ctx);
        // The read is capped at the buffer size. Chunks passed to this helper must not exceed 64
        // bytes, because the rest would stay unread and be mistaken for the CRC.
        png_crc_read(s.ctx, data, length < sizeof data ? length : uint32_t(sizeof data));
        // Zero bytes left to skip, as the data has been read above, so only the CRC remains.
        result = png_crc_finish(s.ctx, 0);
    });
    // After an error result may never have been assigned, so it is not used. The value -1 can't be
    // confused with the 0 and 1 that the tests expect from png_crc_finish.
    return failed ? -1 : result;
}

// ---- chunk header and chunk type ----

TEST(ChunkHeader, LengthLimit) {
    // PNG lengths are limited to 31 bits: 0x7FFFFFFF is the largest accepted value and 0x80000000
    // the first one refused.
    struct Case {
        uint32_t length;
        bool fails;
    } cases[] = {{0x7FFFFFFFu, false}, {0x80000000u, true}, {0xFFFFFFFFu, true}};
    for (const Case &c : cases) {
        // Length and type are enough. Reading a header touches neither data nor CRC, so a huge
        // length needs no matching data.
        ReadSession s(ztest::concat({ztest::be32(c.length), ztest::bytes("abCd")}));
        uint32_t length = 0;
        bool failed = ztest::raises(s.ctx, [&] { length = png_read_chunk_header(s.ctx); });
        EXPECT_EQ(failed, c.fails) << c.length;
        if (c.fails) {
            EXPECT_EQ(s.messages.errors, Strings{"PNG unsigned integer out of range"});
            // The state moves on to the chunk data only after a complete header, so a refused
            // length leaves it at the header.
            EXPECT_EQ(png_get_io_state(s.ctx), IO_READING | IO_CHUNK_HDR);
        } else {
            EXPECT_EQ(length, c.length);
            EXPECT_STREQ(reinterpret_cast<char *>(png_get_io_chunk_name(s.ctx)), "abCd");
            EXPECT_EQ(png_get_io_state(s.ctx), IO_READING | IO_CHUNK_DATA);
        }
    }
}

// The rejected characters include direct neighbours of the letter ranges: 5B follows Z, 60
// precedes a and 7B follows z. In the message an offending byte appears as bracketed hex, so the
// digit 1 becomes [31], while the letters around it are printed as they are.
TEST(ChunkHeader, TypeMustBeLetters) {
    struct Case {
        const char *type;
        const char *error;  // empty: accepted
    } cases[] = {
        {"IHDR", ""},
        {"zzAZ", ""},
        {"1HDR", "[31]HDR: invalid chunk type"},
        {"IH R", "IH[20]R: invalid chunk type"},
        {"IH[R", "IH[5B]R: invalid chunk type"},
        {"a`bc", "a[60]bc: invalid chunk type"},
        {"ab{c", "ab[7B]c: invalid chunk type"},
    };
    for (const Case &c : cases) {
        ReadSession s(ztest::concat({ztest::be32(0), ztest::bytes(c.type)}));
        bool failed = ztest::raises(s.ctx, [&] { png_read_chunk_header(s.ctx); });
        EXPECT_EQ(failed, c.error[0] != '\0') << c.type;
        if (failed) {
            EXPECT_EQ(s.messages.errors, Strings{c.error});
        }
    }
}

TEST(ChunkHeader, Uint31) {
    // No input is needed, since the values are decoded from arrays in memory.
    ReadSession s({});
    const uint8_t top[4] = {0x7F, 0xFF, 0xFF, 0xFF};
    // Four different bytes pin the order, most significant first. The limit value above would not
    // reveal the lower three being swapped.
    const uint8_t small[4] = {0x00, 0x01, 0x02, 0x03};
    const uint8_t over[4] = {0x80, 0x00, 0x00, 0x00};
    EXPECT_EQ(png_get_uint_31(s.ctx, top), 0x7FFFFFFFu);
    EXPECT_EQ(png_get_uint_31(s.ctx, small), 0x00010203u);
    EXPECT_TRUE(ztest::raises(s.ctx, [&] { png_get_uint_31(s.ctx, over); }));
    EXPECT_EQ(s.messages.errors, Strings{"PNG unsigned integer out of range"});
}

// ---- CRC policy ----

TEST(CrcAction, FlagsAfterEachAction) {
    constexpr uint32_t crit = FLAG_CRC_CRITICAL_USE | FLAG_CRC_CRITICAL_IGNORE;
    constexpr uint32_t ancil = FLAG_CRC_ANCILLARY_USE | FLAG_CRC_ANCILLARY_NOWARN;
    struct Case {
        int action;
        // Expected values are what remains of the two bits, so 0 means the action cleared both.
        uint32_t crit_bits;  // after the call, starting from both set
        uint32_t ancil_bits;
    } cases[] = {
        {0, 0, 0},        {1, 0, FLAG_CRC_ANCILLARY_NOWARN},
        {2, 0, 0},        {3, FLAG_CRC_CRITICAL_USE, FLAG_CRC_ANCILLARY_USE},
        {4, crit, ancil}, {5, crit, ancil},  // no change
        {6, 0, 0},        {-1, 0, 0},
    };
    for (const Case &c : cases) {
        ReadSession s({});
        // Starting with the bits set tells clearing apart from leaving alone, which is how 4 and 5
        // differ from the rest. The unrelated flag must survive the masking.
        s.ctx->flags |= crit | ancil | FLAG_KEEP_UNKNOWN_CHUNKS;
        png_set_crc_action(s.ctx, c.action, c.action);
        EXPECT_EQ(s.ctx->flags & crit, c.crit_bits) << c.action;
        EXPECT_EQ(s.ctx->flags & ancil, c.ancil_bits) << c.action;
        EXPECT_TRUE(s.ctx->flags & FLAG_KEEP_UNKNOWN_CHUNKS);
        Strings expected;
        // Only the critical side refuses 2. It warns and ends up with the same flags as action 0.
        if (c.action == 2) expected.push_back("Can't discard critical data on CRC error");
        EXPECT_EQ(s.messages.warnings, expected) << c.action;
    }
    // A null context must simply be ignored.
    png_set_crc_action(nullptr, 1, 1);
}

TEST(CrcAction, MismatchOutcome) {
    struct Case {
        const char *type;
        int crit_action, ancil_action;
        // In these rows 1 goes with a warning, 0 with a mismatch that is ignored silently, and -1
        // with an error.
        int result;  // png_crc_finish result, -1 for an error
        const char *warning;
        const char *error;
    } cases[] = {
        {"abCd", 0, 0, 1, "abCd: CRC error", ""},
        {"abCd", 0, 1, -1, "", "abCd: CRC error"},
        {"abCd", 0, 2, 1, "abCd: CRC error", ""},
        {"abCd", 0, 3, 1, "abCd: CRC error", ""},  // "warn and use" still drops ancillary data
        {"abCd", 0, 4, 0, "", ""},
        {"ABCD", 0, 0, -1, "", "ABCD: CRC error"},
        {"ABCD", 1, 0, -1, "", "ABCD: CRC error"},
        {"ABCD", 3, 0, 1, "ABCD: CRC error", ""},
        {"ABCD", 4, 0, 0, "", ""},
        {"ABCD", 0, 4, -1, "", "ABCD: CRC error"},  // ancillary policy leaves critical alone
    };
    for (const Case &c : cases) {
        // The case of the first letter decides which policy applies: abCd is ancillary and ABCD is
        // critical. The CRC is wrong in each row, so the outcome depends only on the type and the
        // two actions.
        ReadSession s(PngBuilder().chunk(c.type, ztest::bytes("data"), ztest::BadCrc{}).bytes());
        png_set_crc_action(s.ctx, c.crit_action, c.ancil_action);
        EXPECT_EQ(read_one_chunk(s), c.result) << c.type << c.crit_action << c.ancil_action;
        Strings w, e;
        if (c.warning[0]) w.push_back(c.warning);
        if (c.error[0]) e.push_back(c.error);
        EXPECT_EQ(s.messages.warnings, w) << c.type << c.crit_action << c.ancil_action;
        EXPECT_EQ(s.messages.errors, e) << c.type << c.crit_action << c.ancil_action;
        // The CRC is consumed before the mismatch is judged, so the source is at its end even when
        // the outcome is an error.
        EXPECT_EQ(s.source.pos, s.source.bytes.size());
    }
}

// The refused action falls back to the default: a warning when the policy is set, then an error
// when the bad chunk is read.
TEST(CrcAction, DiscardIsNotPossibleForCriticalChunks) {
    ReadSession s(PngBuilder().chunk("ABCD", ztest::bytes("data"), ztest::BadCrc{}).bytes());
    png_set_crc_action(s.ctx, 2, 0);
    EXPECT_EQ(read_one_chunk(s), -1);
    EXPECT_EQ(s.messages.warnings, Strings{"Can't discard critical data on CRC error"});
    EXPECT_EQ(s.messages.errors, Strings{"ABCD: CRC error"});
}

TEST(CrcFinish, SoundChunkAndIoState) {
    ReadSession s(PngBuilder().chunk("ABCD", ztest::bytes("data")).bytes());
    EXPECT_EQ(read_one_chunk(s), 0);
    // The I/O state stays at the CRC after the chunk is finished; it changes only when something
    // else is read.
    EXPECT_EQ(png_get_io_state(s.ctx), IO_READING | IO_CHUNK_CRC);
    EXPECT_TRUE(s.messages.warnings.empty());
}

// Records the size of every read the library asks for.
struct CountingSource {
    ztest::MemorySource src;
    std::vector<uint32_t> reads;
};
void counting_read(png_context *ctx, uint8_t *data, uint32_t length) {
    auto *cs = static_cast<CountingSource *>(png_get_io_ptr(ctx));
    // Logged before the bounds check, so a request that fails is recorded too.
    cs->reads.push_back(length);
    // Comparing the remaining bytes avoids an overflow that adding length to pos could cause.
    // png_error does not return, so the copy below runs only when enough bytes are there.
    if (cs->src.bytes.size() - cs->src.pos < length) png_error(ctx, "Read Error");
    std::memcpy(data, cs->src.bytes.data() + cs->src.pos, length);
    cs->src.pos += length;
}

// Skipped data passes through the scratch buffer one piece at a time. With a size of 7 the 20
// bytes are read as 7, 7 and 6, and the final 4 in each list is the CRC.
TEST(CrcFinish, SkipsInPiecesOfTheScratchBuffer) {
    struct Case {
        uint32_t buffer_size;
        std::vector<uint32_t> reads;  // after the 8 header bytes
    } cases[] = {
        {7, {7, 7, 6, 4}},
        {10, {10, 10, 4}},
        {20, {20, 4}},
        {0, {20, 4}},  // a zero-sized scratch buffer still makes progress
    };
    for (const Case &c : cases) {
        ReadSession s({});
        CountingSource cs;
        cs.src.bytes = PngBuilder().chunk("abCd", Bytes(20, 0x5A)).bytes();
        // Replaces the session's own empty source. The library keeps only a pointer to cs, so cs
        // must live until reading is done.
        png_set_read_fn(s.ctx, &cs, counting_read);
        // Only the recorded size is changed, not the buffer itself, which is why it is put back
        // after the reads.
        s.ctx->compression_buffer_size = c.buffer_size;
        int result = -1;
        ASSERT_FALSE(ztest::raises(s.ctx, [&] {
            png_read_chunk_header(s.ctx);
            result = png_crc_finish(s.ctx, 20);
        }));
        s.ctx->compression_buffer_size = 8192;
        EXPECT_EQ(result, 0);  // the CRC covered every piece
        // Leaves out the first request, which is the header: length and type are fetched together
        // in one 8-byte read.
        std::vector<uint32_t> after_header(cs.reads.begin() + 1, cs.reads.end());
        EXPECT_EQ(after_header, c.reads) << c.buffer_size;
    }
}

}  // namespace
