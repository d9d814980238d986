// SPDX-License-Identifier: Zlib
// The chunk loops of png_read_info and png_read_end: the signature, image
// data ordering, image data taken over by the caller, trailing chunks.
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
using ztest::PngBuilder;
using ztest::ReadSession;
using Strings = std::vector<std::string>;

namespace {

// ---- png_read_info ----

TEST(ReadInfo, Signature) {
    // The fixed 8 bytes that begin a PNG file. Cases copy and damage them, so this one stays
    // untouched.
    const Bytes good = {137, 80, 78, 71, 13, 10, 26, 10};
    struct Case {
        // How many signature bytes the caller claims to have read already. The stream then starts
        // at that offset.
        int sig_bytes;
        // Index into the full 8 bytes, not into the shortened stream, so it has to be at least
        // sig_bytes to have an effect.
        int wrong_byte;  // -1: none
        const char *error;
        // In this table the mode bit is expected only when the check succeeds with fewer than 3
        // bytes consumed beforehand. Starting at 3 or 4 succeeds without setting it.
        bool have_signature_mode;
        // clang-format off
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
    // clang-format on
    for (const Case &c : cases) {
        Bytes sig = good;
        // Flipping one bit is enough for a mismatch: index 3 turns from 71 into 103. Damage at
        // index 0 to 3 is reported as not being a PNG, damage from index 4 on as an ASCII
        // conversion.
        if (c.wrong_byte >= 0) sig[c.wrong_byte] ^= 0x20;
        Bytes stream(sig.begin() + c.sig_bytes, sig.end());
        stream = ztest::concat({stream, gray_header().bytes()});
        // The header builder emits a signature of its own, which has to go. With sig_bytes 2 the
        // stream holds 6 signature bytes followed by 8 more, so offsets 6 to 13 are erased and
        // IHDR follows directly.
        stream.erase(stream.begin() + (8 - c.sig_bytes), stream.begin() + (16 - c.sig_bytes));
        // png_read_info runs until it meets an IDAT, so without one a good signature would still
        // end in a read error.
        stream = ztest::concat({stream, PngBuilder().chunk("IDAT", gray_idat()).bytes()});
        ReadSession s(stream);
        // Has to come before reading starts, since it decides how many signature bytes are taken
        // from the stream.
        png_set_sig_bytes(s.ctx, c.sig_bytes);
        bool failed = s.read_info();
        EXPECT_EQ(failed, c.error[0] != '\0') << c.sig_bytes << " " << c.wrong_byte;
        if (failed) {
            EXPECT_EQ(s.messages.errors, Strings{c.error});
        }
        // The count reaches 8 on failure too, so the bytes are counted as read whether or not they
        // match.
        EXPECT_EQ(s.ctx->sig_bytes, 8);
        EXPECT_EQ((s.ctx->mode & MODE_HAVE_SIGNATURE) != 0, c.have_signature_mode)
            << c.sig_bytes << " " << c.wrong_byte;
        // Only the part that came from the stream is compared. The expected bytes include the
        // damaged one, so the record must hold what was read, not what should have been there.
        EXPECT_EQ(0, std::memcmp(s.info->signature + c.sig_bytes, sig.data() + c.sig_bytes,
                                 8 - c.sig_bytes));
    }
}

TEST(ReadInfo, SignatureAlreadyConsumed) {
    Bytes stream = gray_header().chunk("IDAT", gray_idat()).bytes();
    // Drops the whole signature, as if the caller had read it to identify the file.
    stream.erase(stream.begin(), stream.begin() + 8);
    ReadSession s(stream);
    png_set_sig_bytes(s.ctx, 8);
    ASSERT_FALSE(s.read_info());
    // With 8 bytes declared there is nothing left to check, so the bit stays clear although
    // reading succeeds.
    EXPECT_FALSE(s.ctx->mode & MODE_HAVE_SIGNATURE);
    EXPECT_EQ(s.info->width, 2u);
}

TEST(ReadInfo, StopsAtTheFirstIdatHeader) {
    Bytes idat = gray_idat();
    // The unknown ancillary chunk lies before the IDAT, so the loop has to step over it, silently,
    // to get there.
    Bytes head = gray_header().chunk("vpAg", ztest::bytes("zz")).bytes();
    Bytes png = ztest::concat({head, PngBuilder().chunk("IDAT", idat).iend().bytes()});
    ReadSession s(png);
    ASSERT_FALSE(s.read_info());
    // None of the chunk's data has been taken: the full length is still outstanding.
    EXPECT_EQ(s.ctx->chunk_bytes_left, idat.size());
    EXPECT_EQ(s.source.pos, head.size() + 8);  // the IDAT data is left for the row decoder
    EXPECT_EQ(s.ctx->mode & (MODE_HAVE_IHDR | MODE_HAVE_IDAT), MODE_HAVE_IHDR | MODE_HAVE_IDAT);
    EXPECT_STREQ(reinterpret_cast<char *>(s.ctx->chunk_name), "IDAT");
    EXPECT_TRUE(s.messages.warnings.empty());
}

// An empty error string means the stream must be accepted. The palette cases differ in colour
// type: type 3 needs a PLTE before its IDAT, while type 0 does not and tolerates one. The
// truncated stream ends 3 bytes into the next chunk's length field.
TEST(ReadInfo, ImageDataOrdering) {
    struct Case {
        const char *name;
        Bytes stream;
        const char *error;
        // clang-format off
    } cases[] = {
        {"no IHDR", PngBuilder().signature().chunk("IDAT", gray_idat()).bytes(), "Missing IHDR before IDAT"},
        {"palette image without PLTE", PngBuilder().signature().ihdr(2, 2, 8, 3).chunk("IDAT", gray_idat()).bytes(),
         "Missing PLTE before IDAT"},
        {"palette ignored in gray image still counts", PngBuilder().signature().ihdr(2, 2, 8, 0).plte(1).chunk("IDAT", gray_idat()).bytes(), ""},
        {"bad CRC on IHDR", PngBuilder().signature().chunk("IHDR", ztest::ihdr_payload(1, 1, 8, 0), ztest::BadCrc{}).bytes(),
         "IHDR: CRC error"},
        {"truncated header", ztest::concat({gray_header().bytes(), {0, 0, 0}}), "Read Error"},
    };
    // clang-format on
    for (const Case &c : cases) {
        ReadSession s(c.stream);
        bool failed = s.read_info();
        EXPECT_EQ(failed, c.error[0] != '\0') << c.name;
        if (failed) {
            EXPECT_EQ(s.messages.errors, Strings{c.error}) << c.name;
        }
    }
}

// Handing IDAT to a callback must not switch off the ordering rules, so the missing header and
// missing palette cases expect the same errors as without a callback.
TEST(ReadInfo, ImageDataTakenOverByTheCaller) {
    struct Case {
        const char *name;
        Bytes stream;
        const char *error;
        // clang-format off
    } cases[] = {
        {"gray", gray_header().chunk("IDAT", gray_idat()).bytes(), ""},
        {"no IHDR", PngBuilder().signature().chunk("IDAT", gray_idat()).bytes(), "Missing IHDR before IDAT"},
        {"palette image without PLTE", PngBuilder().signature().ihdr(2, 2, 8, 3).chunk("IDAT", gray_idat()).bytes(),
         "Missing PLTE before IDAT"},
        {"palette also taken over", PngBuilder().signature().ihdr(2, 2, 8, 3).plte(2).chunk("IDAT", gray_idat()).bytes(), ""},
    };
    // clang-format on
    for (const Case &c : cases) {
        ReadSession s(c.stream);
        CallbackLog log;
        log.result = 1;
        // The callback and the list of chunk names must be in place before reading, because
        // png_read_info already meets both PLTE and IDAT.
        png_set_read_user_chunk_fn(s.ctx, &log, logging_callback);
        // Each name takes 5 bytes, four letters and a NUL, so the second one starts at offset 5.
        // The count passed below is the number of names, not of bytes.
        const uint8_t entries[] = "IDAT\0PLTE\0";
        png_set_keep_unknown_chunks(s.ctx, 1, entries, 2);
        bool failed = s.read_info();
        EXPECT_EQ(failed, c.error[0] != '\0') << c.name;
        if (failed) {
            EXPECT_EQ(s.messages.errors, Strings{c.error}) << c.name;
        } else {
            // Without the callback reading would stop 8 bytes into the chunk, with the data
            // unread. Here the data and the CRC are gone as well.
            EXPECT_EQ(s.source.pos, s.source.bytes.size()) << c.name;  // consumed whole
            EXPECT_EQ(s.ctx->chunk_bytes_left, 0u);
            EXPECT_TRUE(s.ctx->mode & MODE_HAVE_IDAT);
            // The palette case passes although no palette is recorded: having seen a PLTE
            // satisfies the ordering check, even when the caller took the chunk.
            EXPECT_FALSE(s.info->valid & INFO_PLTE);
        }
    }
}

// Either record being null makes the call a no-op. The unmoved source position shows that not even
// the signature was read.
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
        // clang-format off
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
    // clang-format on
    for (const Case &c : cases) {
        // The first IDAT is sound in each case, so any error or warning comes from the trailer.
        Bytes png = ztest::concat({gray_header().chunk("IDAT", gray_idat()).bytes(), c.trailer});
        ReadSession s(png);
        // png_read_end continues from where png_read_info stopped, so a failure here would make
        // the rest meaningless.
        ASSERT_FALSE(s.read_info()) << c.name;
        bool failed = s.read_end();
        EXPECT_EQ(failed, c.error[0] != '\0') << c.name;
        if (failed) {
            EXPECT_EQ(s.messages.errors, Strings{c.error}) << c.name;
        }
        // Compared after failures too: a fatal trailer must not add warnings on top of its error.
        EXPECT_EQ(s.messages.warnings, c.warnings) << c.name;
        if (!failed) {
            // On success reading ends exactly after the CRC of IEND, with no byte left over.
            EXPECT_EQ(s.source.pos, s.source.bytes.size()) << c.name;
        }
    }
}

// png_read_info succeeds because it stops at the IDAT header and never reaches the bad CRC. The
// mismatch surfaces only once png_read_end has skipped the data.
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
        // clang-format off
    } cases[] = {
        {"empty IDAT", PngBuilder().chunk("IDAT", {}).iend().bytes(), ""},
        {"IDAT with data", PngBuilder().chunk("IDAT", ztest::bytes("x")).iend().bytes(), "Too many IDATs found"},
    };
    // clang-format on
    for (const Case &c : cases) {
        // Two IDATs in a row: the first is taken during png_read_info, the second during
        // png_read_end.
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
        // The first IDAT is logged in both cases. An empty second one is logged as well, giving 2,
        // while one with data raises the error before the callback is called, leaving 1.
        EXPECT_EQ(log.seen.size(), failed ? 1u : 2u) << c.name;
    }
}

TEST(ReadEnd, TextAfterTheImageReachesTheEndRecord) {
    // The text chunk needs its length spelled out because of the NUL inside it: 5 letters, the NUL
    // and 5 letters make 11.
    Bytes png = gray_header()
                    .chunk("IDAT", gray_idat())
                    .chunk("tEXt", ztest::bytes("Title\0After", 11))
                    .iend()
                    .bytes();
    ReadSession s(png);
    ASSERT_FALSE(s.read_info());
    ASSERT_FALSE(s.read_end());
    // An ASSERT, since entry 0 is read right after.
    ASSERT_EQ(s.end_info->text_count, 1);
    EXPECT_STREQ(s.end_info->text[0].key, "Title");
    EXPECT_STREQ(s.end_info->text[0].text, "After");
    // Text found after the image goes to the end record only; the record filled by png_read_info
    // must not change.
    EXPECT_EQ(s.info->text_count, 0);
}

// There is nothing to compare: the test passes if the call returns.
TEST(ReadEnd, NullContextIsIgnored) { png_read_end(nullptr, nullptr); }

}  // namespace
