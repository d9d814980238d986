// SPDX-License-Identifier: Zlib
// Text and unknown chunks pushed: read from slices cut anywhere as the
// sequential reader reads them, dropped on a bad CRC, skipped, kept or handed to
// the user chunk callback.
#include "support/harness.hpp"
#include "support/png_builder.hpp"
#include "support/push_decode.hpp"
#include "support/read_fixtures.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using ztest::Bytes;
using ztest::PngBuilder;

namespace {

using ztest::bytewise;
using ztest::decode_push;
using ztest::decode_sequential;
using ztest::Decoded;
using ztest::expect_same_as_sequential;
using ztest::expect_split_independent;
using ztest::gray_header;
using ztest::Options;
using ztest::random_split;
using ztest::summary;

// ---- text chunks: the push readers against the sequential ones ----

TEST(PushText, CompressedTextsWithEveryCompressionBufferSize) {
    // Each line has at least 7 bytes, so the text is over 2100 bytes long and its compressed form
    // has to be worked through in many small buffers.
    std::string text;
    for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
    Bytes png = gray_header(4, 3)
                    .chunk("zTXt", ztest::ztxt_payload("Comment", text))
                    .chunk("iTXt", ztest::itxt_payload("Intl", text, true, "fr", "Commentaire"))
                    .chunk("IDAT", ztest::zlib_compress(ztest::gray8_rows(4, 3)))
                    .chunk("zTXt", ztest::ztxt_payload("Tail", text.substr(0, 500)))
                    .iend()
                    .bytes();
    // Static, so that the lambda can read it without a capture and sees the size of the current
    // round.
    static uint32_t buffer_size;
    // Steps by 1 up to 20, then by 7 from 27 to 69: the smallest sizes are covered without gaps,
    // the larger ones by sample.
    for (buffer_size = 1; buffer_size <= 70; buffer_size += (buffer_size < 20 ? 1 : 7)) {
        Options opt;
        opt.configure = [](png_context *ctx) { png_set_compression_buffer_size(ctx, buffer_size); };
        Decoded d = expect_same_as_sequential(png, opt, "buffer " + std::to_string(buffer_size));
        ASSERT_EQ(d.record.texts.size(), 3u) << buffer_size;
        // The leading number is the text's compression field: -1 for tEXt, 0 for zTXt and 1 for
        // uncompressed iTXt. The two nulls are the language and translated keyword, which only
        // iTXt has.
        EXPECT_EQ(d.record.texts[0], "0 \"Comment\" null null \"" + text + "\"");
    }
}

// Text chunks longer than the first block the readers take are read into
// growing blocks from the pushed slices, however those cut them.
TEST(PushText, LongTextsAcrossSlicesAndBlocks) {
    std::string text;
    for (int i = 0; text.size() < 20000; ++i) text += std::to_string(i * 7919 % 100000) + " ";
    // One long text stands before the image data and one after it, so the readers are tested both
    // ahead of the rows and behind them.
    Bytes png =
        gray_header(4, 3)
            .chunk("tEXt", ztest::concat({ztest::bytes("Long"), Bytes(1, 0), ztest::bytes(text)}))
            .chunk("IDAT", ztest::zlib_compress(ztest::gray8_rows(4, 3)))
            .chunk("iTXt", ztest::itxt_payload("Intl", text.substr(0, 9000), false))
            .iend()
            .bytes();
    Decoded d = expect_same_as_sequential(png);
    ASSERT_EQ(d.record.texts.size(), 2u);
    EXPECT_EQ(d.record.texts[0], "-1 \"Long\" null null \"" + text + "\"");
}

// A text chunk whose CRC mismatch is reported as a warning is dropped, as
// the sequential reader drops it.
TEST(PushText, ChunkWithBadCrcIsDropped) {
    // The lengths are given explicitly because the literals contain a zero byte, at which a plain
    // C string would end. One damaged chunk follows the image data, so dropping is checked there
    // too.
    Bytes png = gray_header(4, 3)
                    .chunk("tEXt", ztest::bytes("Bad\0crc", 7), ztest::BadCrc{})
                    .chunk("iTXt", ztest::itxt_payload("Bad", "crc", false), ztest::BadCrc{})
                    .chunk("tEXt", ztest::bytes("Good\0crc", 8))
                    .chunk("IDAT", ztest::zlib_compress(ztest::gray8_rows(4, 3)))
                    .chunk("zTXt", ztest::ztxt_payload("Bad", "crc"), ztest::BadCrc{})
                    .iend()
                    .bytes();
    Decoded seq = expect_same_as_sequential(png);
    EXPECT_EQ(seq.record.texts, std::vector<std::string>{"-1 \"Good\" null null \"crc\""});
    Decoded push = decode_push(png, random_split(8));
    // Each damaged chunk is reported once, in file order, and the intact one between them gives no
    // warning.
    EXPECT_EQ(push.messages.warnings,
              (std::vector<std::string>{"tEXt: CRC error", "iTXt: CRC error", "zTXt: CRC error"}));
}

TEST(PushText, EntriesTheSequentialReaderWouldNotStore) {
    Bytes z = ztest::zlib_compress(ztest::gray8_rows(4, 3));
    // Keyword k, its terminator and method 0, then a valid two-byte zlib header. The next byte,
    // 0xff, selects the reserved deflate block type 3, so inflating must fail.
    Bytes bad_stream = {'k', 0, 0, 0x78, 0x9c, 0xff, 0xff};
    // NoMethod stops right after its terminator, with no method byte. Short ends after the
    // compression flag: 5 letters, the terminator and the flag make 7 bytes. The 30-character
    // keyword fills its chunk and has no terminator at all.
    Bytes png = gray_header(4, 3)
                    .chunk("zTXt", ztest::ztxt_payload("Method", "one", 1))
                    .chunk("zTXt", bad_stream)
                    .chunk("zTXt", ztest::bytes("NoMethod\0", 9))
                    .chunk("iTXt", ztest::bytes("Short\0\1", 7))
                    .chunk("iTXt", ztest::bytes("Long keyword filling the chunk", 30))
                    .chunk("iTXt", ztest::itxt_payload("Empty", "", false))
                    .chunk("IDAT", z)
                    .iend()
                    .bytes();
    Decoded d = expect_split_independent(png);
    ASSERT_FALSE(d.failed) << summary(d);
    // Malformed zTXt chunks are dropped without a word, but an unknown method
    // is warned about and read as 0, as by the sequential reader; iTXt chunks
    // too short for all their fields keep what they have, an empty text
    // included.
    EXPECT_EQ(d.messages.warnings,
              std::vector<std::string>{"Unknown compression type in zTXt chunk"})
        << summary(d);
    // Four of the seven text chunks up to Empty's leave an entry or would be candidates for one;
    // Short is listed with compression 1 although its flag byte is 1, since no compressed text
    // follows it.
    std::vector<std::string> want = {"0 \"Method\" null null \"one\"", "1 \"Short\" \"\" \"\" \"\"",
                                     "1 \"Long keyword filling the chunk\" \"\" \"\" \"\"",
                                     "1 \"Empty\" \"\" \"\" \"\""};
    EXPECT_EQ(d.record.texts, want);
}

TEST(PushText, CompressedITxtWithUnknownMethodKeepsAnEmptyText) {
    // Odd takes bytes 0 to 2, its terminator byte 3 and the compression flag byte 4, which puts
    // the method at index 5.
    Bytes payload = ztest::itxt_payload("Odd", "text", true);
    payload[5] = 3;  // the method byte after the flag
    Bytes png = gray_header(4, 3)
                    .chunk("iTXt", payload)
                    .chunk("IDAT", ztest::zlib_compress(ztest::gray8_rows(4, 3)))
                    .iend()
                    .bytes();
    Decoded seq = expect_same_as_sequential(png);
    Decoded push = decode_push(png, random_split(4));
    // The warnings are compared here for one push run, then checked against the exact text, so
    // that both readers cannot agree on a wrong message.
    EXPECT_EQ(push.messages.warnings, seq.messages.warnings);
    EXPECT_EQ(push.messages.warnings, std::vector<std::string>{"Unknown zTXt compression type 3"});
}

// ---- unknown chunks ----

void keep_all(png_context *ctx) {
    // A null list with count 0 sets the default for chunks the library does not know; it does not
    // touch the handling of known ones.
    png_set_keep_unknown_chunks(ctx, HANDLE_CHUNK_ALWAYS, nullptr, 0);
}
// A positive result tells the reader that the callback has dealt with the chunk; 0 leaves it to
// the library, which stores it. The user pointer carries the address of the call counter.
int count_and_store(png_context *ctx, png_unknown_record *chunk) {
    ++*static_cast<int *>(png_get_user_chunk_ptr(ctx));
    return chunk->size == 2 ? 1 : 0;  // takes two-byte chunks itself
}
// Only ever counts up, so it must be set to 0 before each decoding whose calls are to be counted.
int g_callback_calls;
void with_storing_callback(png_context *ctx) {
    png_set_read_user_chunk_fn(ctx, &g_callback_calls, count_and_store);
}
void route_text_as_unknown(png_context *ctx) {
    // List entries are 5 bytes each, four for the name and one zero, which the literal's own
    // terminator supplies.
    static const uint8_t list[] = "tEXt";
    // Naming tEXt explicitly is what sends this known chunk down the unknown path; the default set
    // in the next call would not do that.
    png_set_keep_unknown_chunks(ctx, HANDLE_CHUNK_ALWAYS, list, 1);
    png_set_keep_unknown_chunks(ctx, HANDLE_CHUNK_ALWAYS, nullptr, 0);
}

TEST(PushUnknown, SkippedKeptOrHandedToTheCallback) {
    // The sizes matter: prVt is the only chunk with 2 data bytes among the unknown ones, so it
    // alone is taken by count_and_store.
    Bytes png = gray_header(4, 3)
                    .chunk("vpAg", {1, 2, 3})
                    .chunk("prVt", {9, 9})
                    .chunk("tEXt", ztest::bytes("Title\0t", 7))
                    .chunk("IDAT", ztest::zlib_compress(ztest::gray8_rows(4, 3)))
                    .chunk("afTr", Bytes(700, 5))
                    .iend()
                    .bytes();
    Decoded plain = expect_same_as_sequential(png);
    EXPECT_TRUE(plain.record.unknowns.empty());

    Options keep;
    keep.configure = keep_all;
    Decoded kept = expect_same_as_sequential(png, keep);
    ASSERT_EQ(kept.record.unknowns.size(), 3u) << kept.record;
    EXPECT_EQ(kept.record.unknowns[0], "vpAg 3 1 010203");             // after IHDR
    // Only the first 12 characters are compared, which cover name, size and location and leave out
    // the dump of 700 data bytes.
    EXPECT_EQ(kept.record.unknowns[2].substr(0, 12), "afTr 700 13 ");  // after the image data

    // A callback alone sees every unknown chunk, as in sequential reading.
    Options callback;
    callback.configure = with_storing_callback;
    g_callback_calls = 0;
    Decoded seq = decode_sequential(png, callback);
    int sequential_calls = g_callback_calls;
    g_callback_calls = 0;
    Decoded push = decode_push(png, bytewise, callback);
    EXPECT_EQ(g_callback_calls, sequential_calls);
    // The calls are for vpAg, prVt and afTr; tEXt is a known chunk and goes to the text reader.
    // Since the callback keeps prVt for itself, two chunks remain to be stored.
    EXPECT_EQ(g_callback_calls, 3);
    EXPECT_EQ(push.record, seq.record);
    EXPECT_EQ(push.record.unknowns.size(), 2u);

    Options routed;
    routed.configure = route_text_as_unknown;
    Decoded r = expect_same_as_sequential(png, routed);
    EXPECT_TRUE(r.record.texts.empty());
    // The three unknown chunks plus tEXt, which is now stored here instead of among the texts.
    EXPECT_EQ(r.record.unknowns.size(), 4u) << r.record;
}

TEST(PushUnknown, LongChunkSkippedAcrossSlicesChecksItsCrc) {
    for (bool bad : {false, true}) {
        PngBuilder b = gray_header(4, 3);
        if (bad)
            b.chunk("vpAg", Bytes(20000, 0x5a), ztest::BadCrc{});
        else
            b.chunk("vpAg", Bytes(20000, 0x5a));
        Bytes png = b.chunk("IDAT", ztest::zlib_compress(ztest::gray8_rows(4, 3))).iend().bytes();
        // The flag is passed on as 0 or 1, so the two cases need not be cut into the same slices.
        Decoded d = decode_push(png, random_split(bad));
        // A bad CRC in an ancillary chunk costs only that chunk: the image behind it must still
        // decode, with a single warning.
        EXPECT_FALSE(d.failed);
        EXPECT_EQ(d.messages.warnings,
                  bad ? std::vector<std::string>{"vpAg: CRC error"} : std::vector<std::string>{});
    }
}

}  // namespace
