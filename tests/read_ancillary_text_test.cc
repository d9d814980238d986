// SPDX-License-Identifier: Zlib
// The text chunk readers: tEXt, zTXt and iTXt, compressed and not, cut
// short or malformed, before and after the image data.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/harness.hpp"
#include "support/png_builder.hpp"
#include "support/read_ancillary_fixture.hpp"

using ztest::be16;
using ztest::be32;
using ztest::Bytes;
using ztest::concat;
using ztest::Feeder;
using ztest::str;
using ztest::str0;
using Strings = std::vector<std::string>;

namespace {

// ---- text ----

struct TextCase {
    const char *name;
    std::string type;
    Bytes data;
    Strings warnings;  // exact, unless last_warning is given
    std::string last_warning;
    // When false, the reader must have dropped the chunk: the loop expects no text entry and skips
    // the fields below.
    bool stored;
    // Expected kind of the stored entry. In the table -1 is plain text, 0 a compressed zTXt, 1 a
    // plain iTXt and 2 a compressed iTXt. A chunk whose data can't be inflated falls back to the
    // plain value, so a damaged zTXt expects -1 and a damaged iTXt expects 1, both with an empty
    // text.
    int compression;
    // The two language fields are compared only for entries with a compression above 0, which are
    // the iTXt ones.
    std::string key, text, lang, lang_key;
};

// Damaged text is never an error here: each chunk must be accepted by the feeder, with the damage
// showing only in the warnings and in what gets stored.
TEST(TextChunks, Cases) {
    Bytes cut = ztest::ztxt_payload("Comment", std::string(200, 'z'));
    cut.resize(cut.size() - 6);  // drop the end of the datastream and its checksum
    Bytes itxt_cut = ztest::itxt_payload("Comment", std::string(200, 'z'), true);
    // A zlib stream ends in a 4-byte Adler-32, so removing 6 bytes also takes the last 2 bytes of
    // deflate data. Inflating then runs out of input instead of merely missing its checksum.
    itxt_cut.resize(itxt_cut.size() - 6);
    // clang-format off
    const TextCase cases[] = {
        {"tEXt", "tEXt", str("Title\0A title"), {}, "", true, -1, "Title", "A title", "", ""},
        {"tEXt keyword only", "tEXt", str("Title"), {}, "", true, -1, "Title", "", "", ""},
        {"tEXt empty text", "tEXt", str0("Title"), {}, "", true, -1, "Title", "", "", ""},
        {"zTXt", "zTXt", ztest::ztxt_payload("Comment", "hello, world"), {}, "", true, 0, "Comment",
         "hello, world", "", ""},
        {"zTXt method 1", "zTXt", ztest::ztxt_payload("Comment", "hello", 1),
         {"Unknown compression type in zTXt chunk"}, "", true, 0, "Comment", "hello", "", ""},
        {"zTXt cut short", "zTXt", cut, {"Buffer error in compressed datastream in zTXt chunk"}, "", true, -1,
         "Comment", "", "", ""},
        {"zTXt with 1 byte of data", "zTXt", concat({str0("Comment"), {0, 0x78}}),
         {"Buffer error in compressed datastream in zTXt chunk"}, "", true, -1, "Comment",
         "", "", ""},
        {"zTXt with no data", "zTXt", concat({str0("Comment"), {0}}), {"Truncated zTXt chunk"}, "", false, 0,
         "", "", "", ""},
        {"zTXt keyword only", "zTXt", str("Comment"), {"Truncated zTXt chunk"}, "", false, 0, "", "", "", ""},
        {"iTXt", "iTXt", ztest::itxt_payload("Title", "Titel", false, "de", "Titel"), {}, "", true, 1, "Title",
         "Titel", "de", "Titel"},
        {"iTXt compressed", "iTXt", ztest::itxt_payload("Title", "long text", true, "en", "Name"), {}, "", true,
         2, "Title", "long text", "en", "Name"},
        {"iTXt compressed, cut short", "iTXt", itxt_cut,
         {"Buffer error in compressed datastream in iTXt chunk"}, "", true, 1, "Comment", "", "", ""},
        {"iTXt unknown method", "iTXt", concat({str0("K"), {1, 1}, str0("en"), str0("k"), str("xyz")}),
         {"Unknown zTXt compression type 1"}, "", true, 1, "K", "", "en", "k"},
        // An empty text is a text; only a chunk ending before its place is malformed.
        {"iTXt empty text", "iTXt", ztest::itxt_payload("Title", "", false, "en", "T"), {},
         "", true, 1, "Title", "", "en", "T"},
        {"iTXt translated keyword without end", "iTXt", concat({str0("K"), {0, 0}, str0("en"), str("Key")}),
         {"Malformed iTXt chunk"}, "", false, 0, "", "", "", ""},
        {"iTXt language without end", "iTXt", concat({str0("K"), {0, 0}, str("en")}), {"Truncated iTXt chunk"}, "",
         false, 0, "", "", "", ""},
        {"iTXt 3 bytes after keyword", "iTXt", concat({str0("K"), {0, 0, 0}}), {"Truncated iTXt chunk"}, "",
         false, 0, "", "", "", ""},
        {"iTXt keyword only", "iTXt", str("Keyword"), {"Truncated iTXt chunk"}, "", false, 0, "", "", "", ""},
    };
    // clang-format on
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        // A new feeder for each case keeps the warnings and the entry count from carrying over, so
        // the entry under test is at index 0.
        Feeder f(COLOR_TYPE_GRAY);
        EXPECT_FALSE(f.feed(c.type, c.data));
        if (c.last_warning.empty()) {
            EXPECT_EQ(f.m.warnings, c.warnings);
        } else {
            // Calling back() on an empty vector is undefined, so the test has to stop here if
            // nothing was warned.
            ASSERT_FALSE(f.m.warnings.empty());
            EXPECT_EQ(f.m.warnings.back(), c.last_warning);
        }
        // This must be an ASSERT, because the lines below read entry 0 and there may be none. The
        // price is that one wrong count also ends the remaining cases.
        ASSERT_EQ(f.info->text_count, c.stored ? 1 : 0);
        if (!c.stored) continue;
        const png_text_entry &e = f.info->text[0];
        EXPECT_EQ(e.compression, c.compression);
        EXPECT_STREQ(e.key, c.key.c_str());
        EXPECT_STREQ(e.text, c.text.c_str());
        if (c.compression > 0) {
            EXPECT_STREQ(e.lang, c.lang.c_str());
            EXPECT_STREQ(e.lang_key, c.lang_key.c_str());
        }
    }
}

TEST(TextChunks, AcceptedAfterImageDataAndMarkIt) {
    for (const char *type : {"tEXt", "zTXt", "iTXt"}) {
        SCOPED_TRACE(type);
        Feeder f(COLOR_TYPE_GRAY);
        // Moves the reader past the image data before any text arrives, where text chunks are
        // still legal.
        f.after_idat();
        Bytes data = std::string(type) == "tEXt"   ? str("k\0v")
                     : std::string(type) == "zTXt" ? ztest::ztxt_payload("k", "v")
                                                   : ztest::itxt_payload("k", "v", false);
        EXPECT_FALSE(f.feed(type, data));
        // The same chunk a second time is no duplicate error: text chunks may repeat, and both
        // copies are stored, giving a count of 2.
        EXPECT_FALSE(f.feed(type, data));
        EXPECT_TRUE(f.m.warnings.empty());
        EXPECT_EQ(f.info->text_count, 2);
        EXPECT_TRUE(f.ctx->mode & MODE_AFTER_IDAT);
    }
}

TEST(TextChunks, MissingHeaderIsAnError) {
    for (const char *type : {"tEXt", "zTXt", "iTXt"}) {
        // Built without a colour type, unlike the feeders above, so the reader has seen no header
        // yet.
        Feeder f;
        // One payload serves the three types. It would be too short for a proper zTXt or iTXt, but
        // the missing header is reported before the contents matter, as the exact error list
        // shows.
        EXPECT_TRUE(f.feed(type, str("k\0v")));
        EXPECT_EQ(f.m.errors, Strings{std::string("Missing IHDR before ") + type});
    }
}

}  // namespace
