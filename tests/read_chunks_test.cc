// The chunk layer of the reader: chunk primitives and CRC policy, the keep
// list and unknown chunks, IHDR / PLTE / IEND, compressed chunk data, and the
// chunk loops of png_read_info and png_read_end.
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

// Signature and an 8-bit gray IHDR of 2x2, the start of most fixtures.
PngBuilder gray_header() {
    PngBuilder b;
    b.signature().ihdr(2, 2, 8, COLOR_TYPE_GRAY);
    return b;
}
Bytes gray_idat() { return ztest::zlib_compress(ztest::gray8_rows(2, 2)); }

// Reads one chunk with the primitives: header, all data through png_crc_read,
// png_crc_finish(0).  Returns png_crc_finish's result, or -1 after an error.
int read_one_chunk(ReadSession &s) {
    int result = -1;
    bool failed = ztest::raises(s.ctx, [&] {
        uint8_t data[64];  // no vector: a png_error jumps out of this frame
        uint32_t length = png_read_chunk_header(s.ctx);
        png_crc_read(s.ctx, data, length < sizeof data ? length : uint32_t(sizeof data));
        result = png_crc_finish(s.ctx, 0);
    });
    return failed ? -1 : result;
}

// ---- chunk header and chunk type ----

TEST(ChunkHeader, LengthLimit) {
    struct Case {
        uint32_t length;
        bool fails;
    } cases[] = {{0x7FFFFFFFu, false}, {0x80000000u, true}, {0xFFFFFFFFu, true}};
    for (const Case &c : cases) {
        ReadSession s(ztest::concat({ztest::be32(c.length), ztest::bytes("abCd")}));
        uint32_t length = 0;
        bool failed = ztest::raises(s.ctx, [&] { length = png_read_chunk_header(s.ctx); });
        EXPECT_EQ(failed, c.fails) << c.length;
        if (c.fails) {
            EXPECT_EQ(s.messages.errors, Strings{"PNG unsigned integer out of range"});
            EXPECT_EQ(png_get_io_state(s.ctx), IO_READING | IO_CHUNK_HDR);
        } else {
            EXPECT_EQ(length, c.length);
            EXPECT_STREQ(reinterpret_cast<char *>(png_get_io_chunk_name(s.ctx)), "abCd");
            EXPECT_EQ(png_get_io_state(s.ctx), IO_READING | IO_CHUNK_DATA);
        }
    }
}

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
    ReadSession s({});
    const uint8_t top[4] = {0x7F, 0xFF, 0xFF, 0xFF};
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
        uint32_t crit_bits;   // after the call, starting from both set
        uint32_t ancil_bits;
    } cases[] = {
        {0, 0, 0},
        {1, 0, FLAG_CRC_ANCILLARY_NOWARN},
        {2, 0, 0},
        {3, FLAG_CRC_CRITICAL_USE, FLAG_CRC_ANCILLARY_USE},
        {4, crit, ancil},
        {5, crit, ancil},  // no change
        {6, 0, 0},
        {-1, 0, 0},
    };
    for (const Case &c : cases) {
        ReadSession s({});
        s.ctx->flags |= crit | ancil | FLAG_KEEP_UNKNOWN_CHUNKS;
        png_set_crc_action(s.ctx, c.action, c.action);
        EXPECT_EQ(s.ctx->flags & crit, c.crit_bits) << c.action;
        EXPECT_EQ(s.ctx->flags & ancil, c.ancil_bits) << c.action;
        EXPECT_TRUE(s.ctx->flags & FLAG_KEEP_UNKNOWN_CHUNKS);
        Strings expected;
        if (c.action == 2) expected.push_back("Can't discard critical data on CRC error");
        EXPECT_EQ(s.messages.warnings, expected) << c.action;
    }
    png_set_crc_action(nullptr, 1, 1);
}

TEST(CrcAction, MismatchOutcome) {
    struct Case {
        const char *type;
        int crit_action, ancil_action;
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
        ReadSession s(PngBuilder().chunk(c.type, ztest::bytes("data"), ztest::BadCrc{}).bytes());
        png_set_crc_action(s.ctx, c.crit_action, c.ancil_action);
        EXPECT_EQ(read_one_chunk(s), c.result) << c.type << c.crit_action << c.ancil_action;
        Strings w, e;
        if (c.warning[0]) w.push_back(c.warning);
        if (c.error[0]) e.push_back(c.error);
        EXPECT_EQ(s.messages.warnings, w) << c.type << c.crit_action << c.ancil_action;
        EXPECT_EQ(s.messages.errors, e) << c.type << c.crit_action << c.ancil_action;
        EXPECT_EQ(s.source.pos, s.source.bytes.size());
    }
}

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
    cs->reads.push_back(length);
    if (cs->src.bytes.size() - cs->src.pos < length) png_error(ctx, "Read Error");
    std::memcpy(data, cs->src.bytes.data() + cs->src.pos, length);
    cs->src.pos += length;
}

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
        png_set_read_fn(s.ctx, &cs, counting_read);
        s.ctx->compression_buffer_size = c.buffer_size;
        int result = -1;
        ASSERT_FALSE(ztest::raises(s.ctx, [&] {
            png_read_chunk_header(s.ctx);
            result = png_crc_finish(s.ctx, 20);
        }));
        s.ctx->compression_buffer_size = 8192;
        EXPECT_EQ(result, 0);  // the CRC covered every piece
        std::vector<uint32_t> after_header(cs.reads.begin() + 1, cs.reads.end());
        EXPECT_EQ(after_header, c.reads) << c.buffer_size;
    }
}

// ---- keep list ----

TEST(KeepList, PolicyForAllChunks) {
    struct Case {
        int keep;
        bool keep_unknown, keep_unsafe;
    } cases[] = {{0, false, false}, {1, false, false}, {2, true, false}, {3, true, true}};
    for (const Case &c : cases) {
        ReadSession s({});
        s.ctx->flags |= FLAG_KEEP_UNKNOWN_CHUNKS | FLAG_KEEP_UNSAFE_CHUNKS;
        png_set_keep_unknown_chunks(s.ctx, c.keep, nullptr, 0);
        EXPECT_EQ((s.ctx->flags & FLAG_KEEP_UNKNOWN_CHUNKS) != 0, c.keep_unknown) << c.keep;
        EXPECT_EQ((s.ctx->flags & FLAG_KEEP_UNSAFE_CHUNKS) != 0, c.keep_unsafe) << c.keep;
        EXPECT_EQ(s.ctx->keep_list_count, 0);
    }
}

TEST(KeepList, EntriesAppendAndTheLastWins) {
    ReadSession s({});
    const uint8_t first[] = "tEXt\0vpAg\0";
    const uint8_t second[] = "tEXt\0";
    EXPECT_EQ(png_handle_as_unknown(s.ctx, reinterpret_cast<const uint8_t *>("tEXt")), 0);
    png_set_keep_unknown_chunks(s.ctx, 1, first, 2);
    png_set_keep_unknown_chunks(s.ctx, 3, second, 1);
    png_set_keep_unknown_chunks(s.ctx, 3, nullptr, 4);  // no list: nothing happens
    png_set_keep_unknown_chunks(s.ctx, 3, second, -2);  // no entries
    EXPECT_EQ(s.ctx->keep_list_count, 3);
    EXPECT_TRUE(s.ctx->free_mask & FREE_LIST);
    EXPECT_EQ(0, std::memcmp(s.ctx->keep_list, "tEXt\1vpAg\1tEXt\3", 15));
    EXPECT_EQ(png_handle_as_unknown(s.ctx, reinterpret_cast<const uint8_t *>("tEXt")), 3);
    EXPECT_EQ(png_handle_as_unknown(s.ctx, reinterpret_cast<const uint8_t *>("vpAg")), 1);
    EXPECT_EQ(png_handle_as_unknown(s.ctx, reinterpret_cast<const uint8_t *>("zTXt")), 0);
    EXPECT_EQ(png_handle_as_unknown(s.ctx, nullptr), 0);
    EXPECT_EQ(png_handle_as_unknown(nullptr, second), 0);
}

// ---- unknown chunks ----

struct CallbackLog {
    int result = 0;
    Strings seen;  // "name:data"
};
int logging_callback(png_context *ctx, png_unknown_record *chunk) {
    auto *log = static_cast<CallbackLog *>(png_get_user_chunk_ptr(ctx));
    std::string data(chunk->data ? reinterpret_cast<char *>(chunk->data) : "", chunk->size);
    log->seen.push_back(std::string(reinterpret_cast<char *>(chunk->name)) + ":" + data);
    return log->result;
}

Strings stored_unknowns(const png_info_record *info) {
    Strings out;
    for (uint32_t i = 0; i < info->unknown_chunks_count; ++i) {
        const png_unknown_record &u = info->unknown_chunks[i];
        out.push_back(std::string(reinterpret_cast<const char *>(u.name)) + ":" +
                      std::string(reinterpret_cast<const char *>(u.data), u.size));
    }
    return out;
}

TEST(UnknownChunk, Routing) {
    enum Setup { plain, keep_all, callback_0, callback_1, callback_neg, keep_always_listed };
    struct Case {
        const char *type;
        Setup setup;
        const char *error;
        Strings stored;
        size_t callbacks;
    } cases[] = {
        {"vpAg", plain, "", {}, 0},
        {"ABCD", plain, "ABCD: unknown critical chunk", {}, 0},
        {"vpAg", keep_all, "", {"vpAg:hello"}, 0},
        {"ABCD", keep_all, "ABCD: unknown critical chunk", {}, 0},
        {"vpAg", callback_0, "", {"vpAg:hello"}, 1},
        {"vpAg", callback_1, "", {}, 1},
        {"vpAg", callback_neg, "vpAg: error in user chunk", {}, 1},
        {"ABCD", callback_1, "", {}, 1},
        {"ABCD", callback_0, "ABCD: unknown critical chunk", {}, 1},  // after the callback ran
        {"ABCD", keep_always_listed, "", {}, 0},  // accepted, but nothing asked to keep it
    };
    for (const Case &c : cases) {
        Bytes png = gray_header().chunk(c.type, ztest::bytes("hello")).chunk("IDAT", gray_idat()).bytes();
        ReadSession s(png);
        CallbackLog log;
        const uint8_t entry[5] = {uint8_t(c.type[0]), uint8_t(c.type[1]), uint8_t(c.type[2]),
                                  uint8_t(c.type[3]), 0};
        switch (c.setup) {
            case plain: break;
            case keep_all: png_set_keep_unknown_chunks(s.ctx, 2, nullptr, 0); break;
            case callback_0: log.result = 0; break;
            case callback_1: log.result = 1; break;
            case callback_neg: log.result = -1; break;
            case keep_always_listed: png_set_keep_unknown_chunks(s.ctx, 3, entry, 1); break;
        }
        if (c.setup == callback_0 || c.setup == callback_1 || c.setup == callback_neg)
            png_set_read_user_chunk_fn(s.ctx, &log, logging_callback);
        bool failed = s.read_info();
        EXPECT_EQ(failed, c.error[0] != '\0') << c.type << c.setup;
        if (failed) {
            EXPECT_EQ(s.messages.errors, Strings{c.error}) << c.type << c.setup;
        }
        EXPECT_EQ(stored_unknowns(s.info), c.stored) << c.type << c.setup;
        EXPECT_EQ(log.seen.size(), c.callbacks) << c.type << c.setup;
        if (c.callbacks) {
            EXPECT_EQ(log.seen[0], std::string(c.type) + ":hello");
        }
        EXPECT_TRUE(s.messages.warnings.empty()) << c.type << c.setup;
        if (!failed) {
            EXPECT_EQ(s.ctx->current_unknown.data, nullptr);  // else freed with the context
        }
    }
}

TEST(UnknownChunk, StoredWithItsPositionAndEmptyData) {
    Bytes png = gray_header().chunk("vpAg", {}).chunk("IDAT", gray_idat()).chunk("prVt", ztest::bytes("x")).iend().bytes();
    ReadSession s(png);
    png_set_keep_unknown_chunks(s.ctx, 3, nullptr, 0);
    ASSERT_FALSE(s.read_info());
    ASSERT_FALSE(s.read_end());
    ASSERT_EQ(s.info->unknown_chunks_count, 1u);
    EXPECT_EQ(s.info->unknown_chunks[0].size, 0u);
    EXPECT_EQ(s.info->unknown_chunks[0].location, MODE_HAVE_IHDR);
    ASSERT_EQ(stored_unknowns(s.end_info), Strings{"prVt:x"});
    EXPECT_EQ(s.end_info->unknown_chunks[0].location,
              MODE_HAVE_IHDR | MODE_HAVE_IDAT | MODE_AFTER_IDAT);
    EXPECT_TRUE(s.ctx->mode & MODE_HAVE_IEND);
}

TEST(UnknownChunk, SharedBudget) {
    struct Case {
        uint32_t budget;
        Strings stored;
        Strings warnings;
        uint32_t left;
    } cases[] = {
        {0, {"aaAa:1", "bbBb:2", "ccCc:3", "ddDd:4"}, {}, 0},
        {1, {}, {}, 1},
        {2, {}, {"No space in chunk cache for unknown chunk"}, 1},
        {3, {"aaAa:1"}, {"No space in chunk cache for unknown chunk"}, 1},
        {4, {"aaAa:1", "bbBb:2"}, {"No space in chunk cache for unknown chunk"}, 1},
    };
    for (const Case &c : cases) {
        Bytes png = gray_header()
                        .chunk("aaAa", ztest::bytes("1"))
                        .chunk("bbBb", ztest::bytes("2"))
                        .chunk("ccCc", ztest::bytes("3"))
                        .chunk("ddDd", ztest::bytes("4"))
                        .chunk("IDAT", gray_idat())
                        .bytes();
        ReadSession s(png);
        png_set_keep_unknown_chunks(s.ctx, 2, nullptr, 0);
        s.ctx->user_chunk_cache_max = c.budget;
        ASSERT_FALSE(s.read_info());
        EXPECT_EQ(stored_unknowns(s.info), c.stored) << c.budget;
        EXPECT_EQ(s.messages.warnings, c.warnings) << c.budget;
        EXPECT_EQ(s.ctx->user_chunk_cache_max, c.left) << c.budget;
    }
}

TEST(UnknownChunk, BudgetIsSharedWithText) {
    Bytes png = gray_header()
                    .chunk("tEXt", ztest::bytes("One\0a", 5))
                    .chunk("vpAg", ztest::bytes("b"))
                    .chunk("tEXt", ztest::bytes("Two\0c", 5))
                    .chunk("prVt", ztest::bytes("d"))
                    .chunk("IDAT", gray_idat())
                    .bytes();
    ReadSession s(png);
    png_set_keep_unknown_chunks(s.ctx, 2, nullptr, 0);
    s.ctx->user_chunk_cache_max = 3;
    ASSERT_FALSE(s.read_info());
    EXPECT_EQ(s.info->text_count, 1);
    EXPECT_EQ(s.info->unknown_chunks_count, 0u);
    EXPECT_EQ(s.messages.warnings, Strings{"No space in chunk cache for unknown chunk"});
}

TEST(KeepList, CountWithoutAByteSizeIsAnAllocationFailure) {
    ReadSession s({});
    const uint8_t entry[] = "vpAg";
    EXPECT_TRUE(ztest::raises(s.ctx, [&] { png_set_keep_unknown_chunks(s.ctx, 1, entry, 0x7FFFFFFF); }));
    EXPECT_EQ(s.messages.errors, Strings{"Out of Memory"});
    EXPECT_EQ(s.ctx->keep_list_count, 0);
}

TEST(UnknownChunk, KeepAlwaysListedTextIsNotParsed) {
    Bytes png = gray_header().chunk("tEXt", ztest::bytes("Title\0Hi", 8)).chunk("IDAT", gray_idat()).bytes();
    ReadSession s(png);
    const uint8_t entry[] = "tEXt";
    png_set_keep_unknown_chunks(s.ctx, 3, entry, 1);
    ASSERT_FALSE(s.read_info());
    EXPECT_EQ(s.info->text_count, 0);
    EXPECT_EQ(s.info->unknown_chunks_count, 0u);
}

TEST(UnknownChunk, CallbackPointer) {
    ReadSession s({});
    int token = 0;
    png_set_read_user_chunk_fn(s.ctx, &token, logging_callback);
    EXPECT_EQ(png_get_user_chunk_ptr(s.ctx), &token);
    EXPECT_EQ(s.ctx->read_user_chunk_fn, logging_callback);
    png_set_read_user_chunk_fn(s.ctx, nullptr, nullptr);
    EXPECT_EQ(s.ctx->read_user_chunk_fn, nullptr);
    EXPECT_EQ(png_get_user_chunk_ptr(nullptr), nullptr);
}

// ---- IHDR ----

TEST(Ihdr, Errors) {
    struct Case {
        const char *name;
        Bytes stream;
        Strings errors;
    } cases[] = {
        {"short", PngBuilder().signature().chunk("IHDR", Bytes(12, 1)).bytes(), {"Invalid IHDR chunk"}},
        {"long", PngBuilder().signature().chunk("IHDR", Bytes(14, 1)).bytes(), {"Invalid IHDR chunk"}},
        {"second", gray_header().ihdr(2, 2, 8, 0).bytes(), {"Out of place IHDR"}},
        {"wide", PngBuilder().signature().chunk("IHDR", ztest::ihdr_payload(0x80000000u, 1, 8, 0)).bytes(),
         {"PNG unsigned integer out of range"}},
        {"tall", PngBuilder().signature().chunk("IHDR", ztest::ihdr_payload(1, 0xFFFFFFFFu, 8, 0)).bytes(),
         {"PNG unsigned integer out of range"}},
        {"zero width", PngBuilder().signature().ihdr(0, 1, 8, 0).bytes(), {"Invalid IHDR data"}},
    };
    for (const Case &c : cases) {
        ReadSession s(c.stream);
        EXPECT_TRUE(s.read_info()) << c.name;
        EXPECT_EQ(s.messages.errors, c.errors) << c.name;
    }
}

TEST(Ihdr, ZeroWidthIsLeftToTheHeaderCheck) {
    ReadSession s(PngBuilder().signature().ihdr(0, 1, 8, 0).bytes());
    EXPECT_TRUE(s.read_info());
    EXPECT_EQ(s.messages.warnings, Strings{"Image width is zero in IHDR"});
}

TEST(Ihdr, Geometry) {
    struct Case {
        uint32_t width;
        int depth, color, interlace;
        uint8_t channels, pixel_depth;
        uint32_t rowbytes;
    } cases[] = {
        {9, 1, COLOR_TYPE_GRAY, 0, 1, 1, 2},
        {3, 16, COLOR_TYPE_RGB_ALPHA, 1, 4, 64, 24},
        {5, 4, COLOR_TYPE_PALETTE, 0, 1, 4, 3},
        {7, 8, COLOR_TYPE_RGB, 0, 3, 24, 21},
        {2, 16, COLOR_TYPE_GRAY_ALPHA, 1, 2, 32, 8},
    };
    for (const Case &c : cases) {
        ReadSession s(PngBuilder().signature().ihdr(c.width, 4, c.depth, c.color, c.interlace).bytes());
        EXPECT_TRUE(s.read_info());  // the stream ends after IHDR
        EXPECT_EQ(s.messages.errors, Strings{"Read Error"});
        EXPECT_EQ(s.ctx->width, c.width);
        EXPECT_EQ(s.ctx->height, 4u);
        EXPECT_EQ(s.ctx->bit_depth, c.depth);
        EXPECT_EQ(s.ctx->color_type, c.color);
        EXPECT_EQ(s.ctx->interlaced, c.interlace);
        EXPECT_EQ(s.ctx->channels, c.channels);
        EXPECT_EQ(s.ctx->pixel_depth, c.pixel_depth);
        EXPECT_EQ(s.ctx->rowbytes, c.rowbytes);
        EXPECT_TRUE(s.ctx->mode & MODE_HAVE_IHDR);
        EXPECT_EQ(s.info->width, c.width);
        EXPECT_EQ(s.info->color_type, c.color);
        EXPECT_EQ(s.info->interlace_type, c.interlace);
    }
}

TEST(Ihdr, CrcMismatchUnderWarnAndUseKeepsTheHeader) {
    Bytes png = PngBuilder().signature().chunk("IHDR", ztest::ihdr_payload(3, 2, 8, 0), ztest::BadCrc{})
                    .chunk("IDAT", gray_idat()).bytes();
    ReadSession s(png);
    png_set_crc_action(s.ctx, 3, 0);
    ASSERT_FALSE(s.read_info());
    EXPECT_EQ(s.messages.warnings, Strings{"IHDR: CRC error"});
    EXPECT_EQ(s.info->width, 3u);
}

// ---- PLTE ----

Bytes palette_bytes(int entries) {
    Bytes b;
    for (int i = 0; i < entries; ++i) b.insert(b.end(), {uint8_t(i), uint8_t(2 * i), uint8_t(3 * i)});
    return b;
}

TEST(Plte, Rules) {
    struct Case {
        const char *name;
        Bytes stream;
        Strings warnings;
        Strings errors;
        int stored;  // palette entries in the record, -1 for none
    } cases[] = {
        {"before IHDR", PngBuilder().signature().plte(2).bytes(), {}, {"Missing IHDR before PLTE"}, -1},
        {"duplicate", PngBuilder().signature().ihdr(1, 1, 8, 3).plte(2).plte(2).bytes(), {},
         {"Duplicate PLTE chunk"}, 2},
        {"gray", gray_header().plte(2).chunk("IDAT", gray_idat()).bytes(),
         {"Ignoring PLTE chunk in grayscale PNG"}, {}, -1},
        {"gray alpha twice", PngBuilder().signature().ihdr(1, 1, 8, 4).plte(2).plte(2).bytes(),
         {"Ignoring PLTE chunk in grayscale PNG"}, {"Duplicate PLTE chunk"}, -1},
        {"257 entries, palette image", PngBuilder().signature().ihdr(1, 1, 8, 3).chunk("PLTE", palette_bytes(257)).bytes(),
         {}, {"Invalid palette chunk"}, -1},
        {"not a multiple of 3", PngBuilder().signature().ihdr(1, 1, 8, 3).chunk("PLTE", Bytes(7, 0)).bytes(),
         {}, {"Invalid palette chunk"}, -1},
        {"257 entries, RGB then good", PngBuilder().signature().ihdr(1, 1, 8, 2).chunk("PLTE", palette_bytes(257)).plte(3).bytes(),
         {"Invalid palette chunk"}, {"Duplicate PLTE chunk"}, -1},
        {"empty, palette image", PngBuilder().signature().ihdr(1, 1, 8, 3).chunk("PLTE", {}).chunk("IDAT", gray_idat()).bytes(),
         {}, {}, 0},
        {"256 entries", PngBuilder().signature().ihdr(1, 1, 8, 3).chunk("PLTE", palette_bytes(256)).chunk("IDAT", gray_idat()).bytes(),
         {}, {}, 256},
        {"RGB suggestion", PngBuilder().signature().ihdr(1, 1, 8, 2).chunk("PLTE", palette_bytes(5)).chunk("IDAT", gray_idat()).bytes(),
         {}, {}, 5},
    };
    for (const Case &c : cases) {
        ReadSession s(c.stream);
        EXPECT_EQ(s.read_info(), !c.errors.empty()) << c.name;
        EXPECT_EQ(s.messages.warnings, c.warnings) << c.name;
        EXPECT_EQ(s.messages.errors, c.errors) << c.name;
        if (c.stored >= 0) {
            EXPECT_TRUE(s.info->valid & INFO_PLTE) << c.name;
            EXPECT_EQ(s.info->num_palette, c.stored) << c.name;
            EXPECT_EQ(s.ctx->num_palette, c.stored) << c.name;
        } else {
            EXPECT_FALSE(s.info->valid & INFO_PLTE) << c.name;
        }
    }
}

TEST(Plte, EntriesAreStored) {
    ReadSession s(PngBuilder().signature().ihdr(1, 1, 8, 3).chunk("PLTE", palette_bytes(3)).chunk("IDAT", gray_idat()).bytes());
    ASSERT_FALSE(s.read_info());
    ASSERT_NE(s.info->palette, nullptr);
    EXPECT_EQ(s.info->palette[2].red, 2);
    EXPECT_EQ(s.info->palette[2].green, 4);
    EXPECT_EQ(s.info->palette[2].blue, 6);
}

TEST(Plte, TruncatesEarlierTransparency) {
    ReadSession s(PngBuilder().signature().ihdr(1, 1, 8, 3).chunk("PLTE", palette_bytes(100)).chunk("IDAT", gray_idat()).bytes());
    s.info->valid |= INFO_tRNS;
    s.info->trans_count = 200;
    s.ctx->trans_count = 200;
    ASSERT_FALSE(s.read_info());
    EXPECT_EQ(s.messages.warnings, (Strings{"Truncating incorrect tRNS chunk length",
                                            "Truncating incorrect info tRNS chunk length"}));
    EXPECT_EQ(s.ctx->trans_count, 100);
    EXPECT_EQ(s.info->trans_count, 100);
}

TEST(Plte, AfterImageDataIsSkipped) {
    Bytes png = PngBuilder().signature().ihdr(2, 2, 8, 2).chunk("IDAT", gray_idat()).plte(2).iend().bytes();
    ReadSession s(png);
    ASSERT_FALSE(s.read_info());
    ASSERT_FALSE(s.read_end());
    EXPECT_EQ(s.messages.warnings, Strings{"Invalid PLTE after IDAT"});
    EXPECT_FALSE(s.end_info->valid & INFO_PLTE);
}

// ---- IEND ----

TEST(Iend, Rules) {
    struct Case {
        const char *name;
        Bytes trailer;  // after IHDR and IDAT
        Strings warnings;
        Strings errors;
    } cases[] = {
        {"empty", PngBuilder().iend().bytes(), {}, {}},
        {"length 4", PngBuilder().chunk("IEND", ztest::bytes("abcd")).bytes(), {"Incorrect IEND chunk length"}, {}},
        {"length 4, bad CRC", PngBuilder().chunk("IEND", ztest::bytes("abcd"), ztest::BadCrc{}).bytes(),
         {"Incorrect IEND chunk length"}, {"IEND: CRC error"}},
    };
    for (const Case &c : cases) {
        Bytes png = ztest::concat({gray_header().chunk("IDAT", gray_idat()).bytes(), c.trailer});
        ReadSession s(png);
        ASSERT_FALSE(s.read_info()) << c.name;
        EXPECT_EQ(s.read_end(), !c.errors.empty()) << c.name;
        EXPECT_EQ(s.messages.warnings, c.warnings) << c.name;
        EXPECT_EQ(s.messages.errors, c.errors) << c.name;
        if (c.errors.empty()) {
            EXPECT_EQ(s.ctx->mode & (MODE_AFTER_IDAT | MODE_HAVE_IEND), MODE_AFTER_IDAT | MODE_HAVE_IEND);
            EXPECT_EQ(s.source.pos, s.source.bytes.size());
        }
    }
}

TEST(Iend, BeforeImageData) {
    ReadSession s(gray_header().iend().bytes());
    EXPECT_TRUE(s.read_info());
    EXPECT_EQ(s.messages.errors, Strings{"No image in file"});
}

// ---- compressed chunk data ----

// A context holding `data` as chunk_data (plus the terminating byte the
// readers allocate) of a chunk named `type`.
struct Decompression {
    ReadSession s{Bytes{}};
    uint32_t result_length = 12345;

    Decompression(const char *type, const Bytes &data) {
        std::memcpy(s.ctx->chunk_name, type, 5);
        s.ctx->chunk_data = static_cast<uint8_t *>(png_malloc(s.ctx, uint32_t(data.size() + 1)));
        if (!data.empty()) std::memcpy(s.ctx->chunk_data, data.data(), data.size());
        s.ctx->chunk_data[data.size()] = 0;
    }
    std::string run(int type, uint32_t length, uint32_t prefix) {
        png_decompress_chunk(s.ctx, type, length, prefix, &result_length);
        return std::string(reinterpret_cast<char *>(s.ctx->chunk_data), result_length);
    }
};

TEST(Decompress, Outcomes) {
    const Bytes text_payload = ztest::ztxt_payload("Key", "Some text");  // prefix of 5 bytes
    Bytes truncated = text_payload;
    truncated.resize(truncated.size() - 4);
    Bytes corrupt = text_payload;
    corrupt[5] ^= 0xFF;  // zlib header
    const std::string prefix("Key\0\0", 5);
    struct Case {
        const char *name;
        const char *type;
        Bytes data;
        int method;
        uint32_t prefix_length;
        std::string result;
        Strings warnings;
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
    for (const Case &c : cases) {
        Decompression d(c.type, c.data);
        EXPECT_EQ(d.run(c.method, uint32_t(c.data.size()), c.prefix_length), c.result) << c.name;
        EXPECT_EQ(d.result_length, c.result.size()) << c.name;
        EXPECT_EQ(d.s.ctx->chunk_data[d.result_length], 0) << c.name;
        EXPECT_EQ(d.s.messages.warnings, c.warnings) << c.name;
        EXPECT_TRUE(d.s.messages.errors.empty()) << c.name;
    }
}

TEST(Decompress, OutputLargerThanTheScratchBuffer) {
    std::string text;
    for (int i = 0; i < 30000; ++i) text.push_back(char('a' + (i * 7 + i / 13) % 26));
    Bytes data = ztest::ztxt_payload("K", text);
    Decompression d("zTXt", data);
    EXPECT_EQ(d.run(0, uint32_t(data.size()), 3), std::string("K\0\0", 3) + text);
    EXPECT_TRUE(d.s.messages.warnings.empty());
}

TEST(Decompress, SizeLimit) {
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
    return size > b->largest ? nullptr : png_malloc_default(ctx, size);
}

TEST(Decompress, NotEnoughMemory) {
    ztest::Messages m;
    Budget budget{100000};
    png_context *ctx = png_create_read_struct_2("1.4.2", &m, ztest::record_error, ztest::record_warning,
                                                &budget, limited_malloc, nullptr);
    ASSERT_NE(ctx, nullptr);
    Bytes data = ztest::ztxt_payload("Key", std::string(200000, 'x'));
    std::memcpy(ctx->chunk_name, "zTXt", 5);
    ctx->chunk_data = static_cast<uint8_t *>(png_malloc(ctx, uint32_t(data.size() + 1)));
    std::memcpy(ctx->chunk_data, data.data(), data.size());
    uint32_t length = 0;
    png_decompress_chunk(ctx, 0, uint32_t(data.size()), 5, &length);
    EXPECT_EQ(m.warnings, Strings{"Not enough memory to decompress chunk"});
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::string(reinterpret_cast<char *>(ctx->chunk_data), 6), std::string("Key\0\0\0", 6));
    png_destroy_read_struct(&ctx, nullptr, nullptr);
}

TEST(Decompress, InflateCountsWithoutOutput) {
    Decompression d("zTXt", {});
    Bytes z = ztest::zlib_compress(Bytes(20000, 1));
    EXPECT_EQ(png_inflate(d.s.ctx, z.data(), uint32_t(z.size()), nullptr, 0), 20000u);
    uint8_t small[10];
    EXPECT_EQ(png_inflate(d.s.ctx, z.data(), uint32_t(z.size()), small, sizeof small), 20000u);
    EXPECT_EQ(small[9], 1);
    EXPECT_TRUE(d.s.messages.warnings.empty());
}

// ---- png_read_info ----

TEST(ReadInfo, Signature) {
    const Bytes good = {137, 80, 78, 71, 13, 10, 26, 10};
    struct Case {
        int sig_bytes;
        int wrong_byte;  // -1: none
        const char *error;
        bool have_signature_mode;
    } cases[] = {
        {0, -1, "", true},
        {0, 0, "Not a PNG file", false},
        {0, 3, "Not a PNG file", false},
        {0, 4, "PNG file corrupted by ASCII conversion", false},
        {0, 7, "PNG file corrupted by ASCII conversion", false},
        {2, 3, "Not a PNG file", false},
        {2, -1, "", true},
        {3, -1, "", false},
        {4, 5, "PNG file corrupted by ASCII conversion", false},
        {4, -1, "", false},
        {7, 7, "PNG file corrupted by ASCII conversion", false},
    };
    for (const Case &c : cases) {
        Bytes sig = good;
        if (c.wrong_byte >= 0) sig[c.wrong_byte] ^= 0x20;
        Bytes stream(sig.begin() + c.sig_bytes, sig.end());
        stream = ztest::concat({stream, gray_header().bytes()});
        stream.erase(stream.begin() + (8 - c.sig_bytes), stream.begin() + (16 - c.sig_bytes));
        stream = ztest::concat({stream, PngBuilder().chunk("IDAT", gray_idat()).bytes()});
        ReadSession s(stream);
        png_set_sig_bytes(s.ctx, c.sig_bytes);
        bool failed = s.read_info();
        EXPECT_EQ(failed, c.error[0] != '\0') << c.sig_bytes << " " << c.wrong_byte;
        if (failed) {
            EXPECT_EQ(s.messages.errors, Strings{c.error});
        }
        EXPECT_EQ(s.ctx->sig_bytes, 8);
        EXPECT_EQ((s.ctx->mode & MODE_HAVE_SIGNATURE) != 0, c.have_signature_mode)
            << c.sig_bytes << " " << c.wrong_byte;
        EXPECT_EQ(0, std::memcmp(s.info->signature + c.sig_bytes, sig.data() + c.sig_bytes, 8 - c.sig_bytes));
    }
}

TEST(ReadInfo, SignatureAlreadyConsumed) {
    Bytes stream = gray_header().chunk("IDAT", gray_idat()).bytes();
    stream.erase(stream.begin(), stream.begin() + 8);
    ReadSession s(stream);
    png_set_sig_bytes(s.ctx, 8);
    ASSERT_FALSE(s.read_info());
    EXPECT_FALSE(s.ctx->mode & MODE_HAVE_SIGNATURE);
    EXPECT_EQ(s.info->width, 2u);
}

TEST(ReadInfo, StopsAtTheFirstIdatHeader) {
    Bytes idat = gray_idat();
    Bytes head = gray_header().chunk("vpAg", ztest::bytes("zz")).bytes();
    Bytes png = ztest::concat({head, PngBuilder().chunk("IDAT", idat).iend().bytes()});
    ReadSession s(png);
    ASSERT_FALSE(s.read_info());
    EXPECT_EQ(s.ctx->chunk_bytes_left, idat.size());
    EXPECT_EQ(s.source.pos, head.size() + 8);  // the IDAT data is left for the row decoder
    EXPECT_EQ(s.ctx->mode & (MODE_HAVE_IHDR | MODE_HAVE_IDAT), MODE_HAVE_IHDR | MODE_HAVE_IDAT);
    EXPECT_STREQ(reinterpret_cast<char *>(s.ctx->chunk_name), "IDAT");
    EXPECT_TRUE(s.messages.warnings.empty());
}

TEST(ReadInfo, ImageDataOrdering) {
    struct Case {
        const char *name;
        Bytes stream;
        const char *error;
    } cases[] = {
        {"no IHDR", PngBuilder().signature().chunk("IDAT", gray_idat()).bytes(), "Missing IHDR before IDAT"},
        {"palette image without PLTE", PngBuilder().signature().ihdr(2, 2, 8, 3).chunk("IDAT", gray_idat()).bytes(),
         "Missing PLTE before IDAT"},
        {"palette ignored in gray image still counts", PngBuilder().signature().ihdr(2, 2, 8, 0).plte(1).chunk("IDAT", gray_idat()).bytes(), ""},
        {"bad CRC on IHDR", PngBuilder().signature().chunk("IHDR", ztest::ihdr_payload(1, 1, 8, 0), ztest::BadCrc{}).bytes(),
         "IHDR: CRC error"},
        {"truncated header", ztest::concat({gray_header().bytes(), {0, 0, 0}}), "Read Error"},
    };
    for (const Case &c : cases) {
        ReadSession s(c.stream);
        bool failed = s.read_info();
        EXPECT_EQ(failed, c.error[0] != '\0') << c.name;
        if (failed) {
            EXPECT_EQ(s.messages.errors, Strings{c.error}) << c.name;
        }
    }
}

TEST(ReadInfo, ImageDataTakenOverByTheCaller) {
    struct Case {
        const char *name;
        Bytes stream;
        const char *error;
    } cases[] = {
        {"gray", gray_header().chunk("IDAT", gray_idat()).bytes(), ""},
        {"no IHDR", PngBuilder().signature().chunk("IDAT", gray_idat()).bytes(), "Missing IHDR before IDAT"},
        {"palette image without PLTE", PngBuilder().signature().ihdr(2, 2, 8, 3).chunk("IDAT", gray_idat()).bytes(),
         "Missing PLTE before IDAT"},
        {"palette also taken over", PngBuilder().signature().ihdr(2, 2, 8, 3).plte(2).chunk("IDAT", gray_idat()).bytes(), ""},
    };
    for (const Case &c : cases) {
        ReadSession s(c.stream);
        CallbackLog log;
        log.result = 1;
        png_set_read_user_chunk_fn(s.ctx, &log, logging_callback);
        const uint8_t entries[] = "IDAT\0PLTE\0";
        png_set_keep_unknown_chunks(s.ctx, 1, entries, 2);
        bool failed = s.read_info();
        EXPECT_EQ(failed, c.error[0] != '\0') << c.name;
        if (failed) {
            EXPECT_EQ(s.messages.errors, Strings{c.error}) << c.name;
        } else {
            EXPECT_EQ(s.source.pos, s.source.bytes.size()) << c.name;  // consumed whole
            EXPECT_EQ(s.ctx->chunk_bytes_left, 0u);
            EXPECT_TRUE(s.ctx->mode & MODE_HAVE_IDAT);
            EXPECT_FALSE(s.info->valid & INFO_PLTE);
        }
    }
}

TEST(ReadInfo, IgnoresNullRecords) {
    ReadSession s(gray_header().bytes());
    png_read_info(s.ctx, nullptr);
    png_read_info(nullptr, s.info);
    EXPECT_EQ(s.source.pos, 0u);
}

// ---- png_read_end ----

// No rows are read here: png_read_end skips the image data left in the first
// IDAT and compares that chunk's CRC before the trailing chunks.
TEST(ReadEnd, TrailingChunks) {
    struct Case {
        const char *name;
        Bytes trailer;  // after the first IDAT
        Strings warnings;
        const char *error;
    } cases[] = {
        {"IEND only", PngBuilder().iend().bytes(), {}, ""},
        {"empty IDAT", PngBuilder().chunk("IDAT", {}).iend().bytes(), {}, ""},
        {"empty IDAT after another chunk", PngBuilder().chunk("vpAg", {}).chunk("IDAT", {}).iend().bytes(), {}, ""},
        {"second IDAT with data", PngBuilder().chunk("IDAT", ztest::bytes("x")).iend().bytes(), {},
         "Too many IDATs found"},
        {"IHDR", PngBuilder().ihdr(1, 1, 8, 0).bytes(), {}, "Out of place IHDR"},
        {"unknown critical", PngBuilder().chunk("ABCD", {}).bytes(), {}, "ABCD: unknown critical chunk"},
        {"no IEND", PngBuilder().chunk("vpAg", {}).bytes(), {}, "Read Error"},
        {"bad CRC on a trailing ancillary chunk", PngBuilder().chunk("vpAg", ztest::bytes("q"), ztest::BadCrc{}).iend().bytes(),
         {"vpAg: CRC error"}, ""},
    };
    for (const Case &c : cases) {
        Bytes png = ztest::concat({gray_header().chunk("IDAT", gray_idat()).bytes(), c.trailer});
        ReadSession s(png);
        ASSERT_FALSE(s.read_info()) << c.name;
        bool failed = s.read_end();
        EXPECT_EQ(failed, c.error[0] != '\0') << c.name;
        if (failed) {
            EXPECT_EQ(s.messages.errors, Strings{c.error}) << c.name;
        }
        EXPECT_EQ(s.messages.warnings, c.warnings) << c.name;
        if (!failed) {
            EXPECT_EQ(s.source.pos, s.source.bytes.size()) << c.name;
        }
    }
}

TEST(ReadEnd, ComparesTheCrcOfTheLastImageDataChunk) {
    Bytes png = gray_header().chunk("IDAT", gray_idat(), ztest::BadCrc{}).iend().bytes();
    ReadSession s(png);
    ASSERT_FALSE(s.read_info());
    EXPECT_TRUE(s.read_end());
    EXPECT_EQ(s.messages.errors, Strings{"IDAT: CRC error"});
}

TEST(ReadEnd, ImageDataTakenOverByTheCaller) {
    struct Case {
        const char *name;
        Bytes trailer;
        const char *error;
    } cases[] = {
        {"empty IDAT", PngBuilder().chunk("IDAT", {}).iend().bytes(), ""},
        {"IDAT with data", PngBuilder().chunk("IDAT", ztest::bytes("x")).iend().bytes(), "Too many IDATs found"},
    };
    for (const Case &c : cases) {
        ReadSession s(ztest::concat({gray_header().chunk("IDAT", gray_idat()).bytes(), c.trailer}));
        CallbackLog log;
        log.result = 1;
        png_set_read_user_chunk_fn(s.ctx, &log, logging_callback);
        const uint8_t entry[] = "IDAT";
        png_set_keep_unknown_chunks(s.ctx, 2, entry, 1);
        ASSERT_FALSE(s.read_info()) << c.name;
        bool failed = s.read_end();
        EXPECT_EQ(failed, c.error[0] != '\0') << c.name;
        if (failed) {
            EXPECT_EQ(s.messages.errors, Strings{c.error}) << c.name;
        }
        EXPECT_EQ(log.seen.size(), failed ? 1u : 2u) << c.name;
    }
}

TEST(ReadEnd, TextAfterTheImageReachesTheEndRecord) {
    Bytes png = gray_header().chunk("IDAT", gray_idat()).chunk("tEXt", ztest::bytes("Title\0After", 11)).iend().bytes();
    ReadSession s(png);
    ASSERT_FALSE(s.read_info());
    ASSERT_FALSE(s.read_end());
    ASSERT_EQ(s.end_info->text_count, 1);
    EXPECT_STREQ(s.end_info->text[0].key, "Title");
    EXPECT_STREQ(s.end_info->text[0].text, "After");
    EXPECT_EQ(s.info->text_count, 0);
}

TEST(ReadEnd, NullContextIsIgnored) { png_read_end(nullptr, nullptr); }

}  // namespace
