// SPDX-License-Identifier: Zlib
// Unknown chunks on reading: the keep list, the user chunk callback, what
// is stored where, and the chunk budget they share with text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/harness.hpp"
#include "support/png_builder.hpp"
#include "support/read_fixtures.hpp"

using ztest::Bytes;
using ztest::CallbackLog;
using ztest::gray_header;
using ztest::gray_idat;
using ztest::logging_callback;
using ztest::ReadSession;
using Strings = std::vector<std::string>;

namespace {

// ---- keep list ----

TEST(KeepList, PolicyForAllChunks) {
    // With no list, the keep value sets the policy for every chunk not listed: 0 and 1 leave both
    // flags clear, 2 sets only the first, 3 sets both.
    struct Case {
        int keep;
        bool keep_unknown, keep_unsafe;
    } cases[] = {{0, false, false}, {1, false, false}, {2, true, false}, {3, true, true}};
    for (const Case &c : cases) {
        ReadSession s({});
        // Both flags start out set, so a row that expects false passes only if the call clears
        // them. Keep 2, for example, has to clear the unsafe flag while the other one stays.
        s.ctx->flags |= FLAG_KEEP_UNKNOWN_CHUNKS | FLAG_KEEP_UNSAFE_CHUNKS;
        png_set_keep_unknown_chunks(s.ctx, c.keep, nullptr, 0);
        EXPECT_EQ((s.ctx->flags & FLAG_KEEP_UNKNOWN_CHUNKS) != 0, c.keep_unknown) << c.keep;
        EXPECT_EQ((s.ctx->flags & FLAG_KEEP_UNSAFE_CHUNKS) != 0, c.keep_unsafe) << c.keep;
        // A null list with count 0 changes the flags alone; no entry is added.
        EXPECT_EQ(s.ctx->keep_list_count, 0);
    }
}

TEST(KeepList, EntriesAppendAndTheLastWins) {
    ReadSession s({});
    // An entry takes five bytes, four of chunk type and one of keep value. The fifth byte passed
    // in is a placeholder: the call overwrites it with its keep argument, as the memcmp below
    // shows.
    const uint8_t first[] = "tEXt\0vpAg\0";
    const uint8_t second[] = "tEXt\0";
    EXPECT_EQ(png_handle_as_unknown(s.ctx, reinterpret_cast<const uint8_t *>("tEXt")), 0);
    png_set_keep_unknown_chunks(s.ctx, 1, first, 2);
    png_set_keep_unknown_chunks(s.ctx, 3, second, 1);
    png_set_keep_unknown_chunks(s.ctx, 3, nullptr, 4);  // no list: nothing happens
    png_set_keep_unknown_chunks(s.ctx, 3, second, -2);  // no entries
    // Two entries from the first call plus one from the second: the repeated tEXt is appended, not
    // merged into the entry already there.
    EXPECT_EQ(s.ctx->keep_list_count, 3);
    EXPECT_TRUE(s.ctx->free_mask & FREE_LIST);
    // Three entries of five bytes make the 15 compared, each ending in the keep value of the call
    // that added it.
    EXPECT_EQ(0, std::memcmp(s.ctx->keep_list, "tEXt\1vpAg\1tEXt\3", 15));
    // tEXt is listed twice, with 1 and then 3; the lookup has to return the later value.
    EXPECT_EQ(png_handle_as_unknown(s.ctx, reinterpret_cast<const uint8_t *>("tEXt")), 3);
    EXPECT_EQ(png_handle_as_unknown(s.ctx, reinterpret_cast<const uint8_t *>("vpAg")), 1);
    // An unlisted type, a null name and a null context all give 0, so callers can't tell them
    // apart by the result.
    EXPECT_EQ(png_handle_as_unknown(s.ctx, reinterpret_cast<const uint8_t *>("zTXt")), 0);
    EXPECT_EQ(png_handle_as_unknown(s.ctx, nullptr), 0);
    EXPECT_EQ(png_handle_as_unknown(nullptr, second), 0);
}

// ---- unknown chunks ----

Strings stored_unknowns(const png_info_record *info) {
    Strings out;
    for (uint32_t i = 0; i < info->unknown_chunks_count; ++i) {
        // The name is read up to its terminating NUL, whereas the data go by their size and may
        // contain zero bytes.
        const png_unknown_record &u = info->unknown_chunks[i];
        out.push_back(std::string(reinterpret_cast<const char *>(u.name)) + ":" +
                      std::string(reinterpret_cast<const char *>(u.data), u.size));
    }
    return out;
}

TEST(UnknownChunk, Routing) {
    // vpAg is ancillary (lower-case first letter) and ABCD critical. A callback result of 0 passes
    // the chunk on, so vpAg is stored and ABCD still fails; 1 means handled, so nothing is stored
    // and even ABCD is accepted; a negative result is an error.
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
        // The chunk stands before IDAT because read_info() stops there; that is also why the
        // datastream can do without an IEND.
        Bytes png =
            gray_header().chunk(c.type, ztest::bytes("hello")).chunk("IDAT", gray_idat()).bytes();
        ReadSession s(png);
        CallbackLog log;
        // A five-byte list entry for this row's type, used by keep_always_listed only.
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
        // An empty error string in the table means that the read must succeed.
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
    Bytes png = gray_header()
                    .chunk("vpAg", {})
                    .chunk("IDAT", gray_idat())
                    .chunk("prVt", ztest::bytes("x"))
                    .iend()
                    .bytes();
    ReadSession s(png);
    png_set_keep_unknown_chunks(s.ctx, 3, nullptr, 0);
    // read_info() collects what precedes the image data in info. read_end() must come after it,
    // passes over the unread IDAT and puts later chunks in end_info.
    ASSERT_FALSE(s.read_info());
    ASSERT_FALSE(s.read_end());
    ASSERT_EQ(s.info->unknown_chunks_count, 1u);
    EXPECT_EQ(s.info->unknown_chunks[0].size, 0u);
    // The location is the reading mode at the moment the chunk was met: only IHDR had been seen
    // before vpAg, while prVt below also carries both IDAT bits.
    EXPECT_EQ(s.info->unknown_chunks[0].location, MODE_HAVE_IHDR);
    ASSERT_EQ(stored_unknowns(s.end_info), Strings{"prVt:x"});
    EXPECT_EQ(s.end_info->unknown_chunks[0].location,
              MODE_HAVE_IHDR | MODE_HAVE_IDAT | MODE_AFTER_IDAT);
    EXPECT_TRUE(s.ctx->mode & MODE_HAVE_IEND);
}

// A budget of 0 means no limit. Otherwise each chunk met while the budget is above 1 lowers it by
// one, and the chunk that brings it to 1 is dropped with the warning; later ones are dropped
// silently. With 4: aaAa leaves 3, bbBb leaves 2, ccCc leaves 1 and warns, ddDd gets no warning.
// So a budget n of 2 or more stores at most n - 2 chunks.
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
    // With 3, the first tEXt is stored and leaves 2, vpAg brings the budget to 1 and is dropped
    // with the warning, and the last two chunks go silently.
    s.ctx->user_chunk_cache_max = 3;
    ASSERT_FALSE(s.read_info());
    EXPECT_EQ(s.info->text_count, 1);
    // This is the check that proves the sharing: with a budget of 3 of their own, the unknown
    // chunks would have kept vpAg, as the row for 3 in SharedBudget keeps aaAa.
    EXPECT_EQ(s.info->unknown_chunks_count, 0u);
    EXPECT_EQ(s.messages.warnings, Strings{"No space in chunk cache for unknown chunk"});
}

TEST(KeepList, CountWithoutAByteSizeIsAnAllocationFailure) {
    ReadSession s({});
    // The literal's terminating NUL serves as the fifth byte, so this is one complete entry.
    const uint8_t entry[] = "vpAg";
    EXPECT_TRUE(
        ztest::raises(s.ctx, [&] { png_set_keep_unknown_chunks(s.ctx, 1, entry, 0x7FFFFFFF); }));
    EXPECT_EQ(s.messages.errors, Strings{"Out of Memory"});
    // The failed call must not leave a count for entries that were never stored.
    EXPECT_EQ(s.ctx->keep_list_count, 0);
}

TEST(UnknownChunk, KeepAlwaysListedTextIsNotParsed) {
    Bytes png = gray_header()
                    .chunk("tEXt", ztest::bytes("Title\0Hi", 8))
                    .chunk("IDAT", gray_idat())
                    .bytes();
    ReadSession s(png);
    const uint8_t entry[] = "tEXt";
    // The entry overrides the reader's own handling of tEXt, so no text is parsed. Listing alone
    // doesn't store the chunk as unknown either, just as for ABCD in Routing.
    png_set_keep_unknown_chunks(s.ctx, 3, entry, 1);
    ASSERT_FALSE(s.read_info());
    EXPECT_EQ(s.info->text_count, 0);
    EXPECT_EQ(s.info->unknown_chunks_count, 0u);
}

TEST(UnknownChunk, CallbackPointer) {
    ReadSession s({});
    int token = 0;
    png_set_read_user_chunk_fn(s.ctx, &token, logging_callback);
    // The user pointer comes back unchanged; only its address matters here.
    EXPECT_EQ(png_get_user_chunk_ptr(s.ctx), &token);
    EXPECT_EQ(s.ctx->read_user_chunk_fn, logging_callback);
    // A null function removes the callback set before.
    png_set_read_user_chunk_fn(s.ctx, nullptr, nullptr);
    EXPECT_EQ(s.ctx->read_user_chunk_fn, nullptr);
    EXPECT_EQ(png_get_user_chunk_ptr(nullptr), nullptr);
}

}  // namespace
