// SPDX-License-Identifier: Zlib
// What a pushed datastream ends in, whatever the slices: the exact error or
// warnings of each broken or odd datastream, and the rows delivered before
// an error.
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
using ztest::Decoded;
using ztest::expect_sound_callbacks;
using ztest::expect_split_independent;
using ztest::gray_header;
using ztest::Options;
using ztest::random_split;
using ztest::Split;
using ztest::summary;
using ztest::whole;

// ---- messages and outcomes, for every split ----

struct Case {
    // Goes into the failure label next to the split's name, so it should identify one row of the
    // table.
    const char *name;
    Bytes png;
    std::string error;                  // empty: the decode succeeds
    std::vector<std::string> warnings;  // exactly these
    // Null leaves the context at its defaults. A row that needs a limit or a callback names one of
    // the functions below, and the test copies it into Options before decoding.
    void (*configure)(png_context *) = nullptr;
};

// Replaces one byte of the eight-byte signature and appends 20 zero bytes, so input goes on after
// the broken signature. The index is not checked: at must be below 8, because s holds nothing but
// the signature when it is written.
Bytes signature_with(size_t at, uint8_t value) {
    Bytes s = PngBuilder().signature().bytes();
    s[at] = value;
    return ztest::concat({s, Bytes(20, 0)});
}

// The limit of 8 bytes lies well under the 40-byte tEXt payload of the case that uses it, so the
// limit would also have cause to complain there.
void with_small_chunk_limit(png_context *ctx) { png_set_chunk_malloc_max(ctx, 8); }

// A negative result tells the reader that the callback failed on the chunk, which must end the
// decode with an error naming that chunk.
int reject_chunk(png_context *, png_unknown_record *) { return -1; }
void with_rejecting_callback(png_context *ctx) {
    png_set_read_user_chunk_fn(ctx, nullptr, reject_chunk);
}

// Builds the table around one 4x3 gray image. A row of it is a filter byte and four pixels, so the
// complete image inflates to 3 * 5 = 15 bytes, and the z variants differ in how many of those
// bytes they supply.
std::vector<Case> outcome_cases() {
    Bytes rows = ztest::gray8_rows(4, 3);
    Bytes z = ztest::zlib_compress(rows);
    // Two rows, 10 of the 15 bytes: the data stops exactly on a row boundary.
    Bytes z_short = ztest::zlib_compress(ztest::gray8_rows(4, 2));
    // Dropping two bytes leaves 13, so the third row has only 3 of its 5 bytes. The stream itself
    // is complete, since the cut is made before compressing.
    Bytes z_cut_mid_row = ztest::zlib_compress(Bytes(rows.begin(), rows.end() - 2));
    Bytes z_extra_row = ztest::zlib_compress(ztest::gray8_rows(4, 4));
    // The five bytes lie behind the end of the zlib stream, so they never come out as image data.
    Bytes z_junk = ztest::concat({z, {1, 2, 3, 4, 5}});
    // Takes the builder by value and finishes it with the complete image data, so that a case
    // differs from a good file only in what was added before. It holds z by reference and must not
    // outlive this function.
    auto ok_image = [&](PngBuilder b) { return b.chunk("IDAT", z).iend().bytes(); };
    std::vector<Case> cases;
    // A wrong byte among the first four means the input is no PNG at all. If those four match and
    // a later one differs, as with byte 5 where 10 becomes 13, the message blames a line-ending
    // conversion instead.
    cases.push_back({"first byte", signature_with(0, 'G'), "Not a PNG file", {}});
    cases.push_back({"byte 2", signature_with(2, 'm'), "Not a PNG file", {}});
    cases.push_back(
        {"byte 5", signature_with(5, 0x0d), "PNG file corrupted by ASCII conversion", {}});
    // IHDR has a fixed length of 13. The input stops right after the chunk type, so the error has
    // to come from the length alone and not wait for a payload.
    cases.push_back(
        {"IHDR length 12",
         ztest::concat({PngBuilder().signature().bytes(), ztest::be32(12), ztest::bytes("IHDR")}),
         "Invalid IHDR length",
         {}});
    // The payload length is passed explicitly because the bytes contain a zero. The same three
    // bytes serve for the three types, since the order check answers before the payload is looked
    // at.
    for (const char *t : {"tEXt", "zTXt", "iTXt"})
        cases.push_back({t,
                         PngBuilder().signature().chunk(t, ztest::bytes("k\0v", 3)).bytes(),
                         std::string("Out of place ") + t,
                         {}});
    // Out of place comes first, as in the sequential reader, also for a
    // chunk past the memory limit.
    cases.push_back({"tEXt past the limit before IHDR",
                     PngBuilder().signature().chunk("tEXt", Bytes(40, 'k')).bytes(),
                     "Out of place tEXt",
                     {},
                     with_small_chunk_limit});
    cases.push_back({"IDAT first",
                     PngBuilder().signature().chunk("IDAT", z).iend().bytes(),
                     "Missing IHDR before IDAT",
                     {}});
    // The palette image has 8-bit indices, so z would fit its rows; the absent PLTE is what stops
    // it.
    cases.push_back(
        {"palette without PLTE",
         PngBuilder().signature().ihdr(4, 3, 8, COLOR_TYPE_PALETTE).chunk("IDAT", z).iend().bytes(),
         "Missing PLTE before IDAT",
         {}});
    // The first IDAT already holds the whole image, and the text chunk after it is allowed. It is
    // the second IDAT that breaks the rule that IDAT chunks follow each other directly.
    cases.push_back({"IDAT after a text chunk after IDAT",
                     gray_header(4, 3)
                         .chunk("IDAT", z)
                         .chunk("tEXt", ztest::bytes("k\0v", 3))
                         .chunk("IDAT", z)
                         .iend()
                         .bytes(),
                     "Too many IDATs found",
                     {}});
    // Only 8 bytes of the stream have arrived when another chunk type begins, so the inflater is
    // still waiting for input that can no longer come.
    cases.push_back({"chunk inside the image data",
                     gray_header(4, 3)
                         .chunk("IDAT", Bytes(z.begin(), z.begin() + 8))
                         .chunk("tEXt", ztest::bytes("k\0v", 3))
                         .iend()
                         .bytes(),
                     "Not enough compressed data",
                     {}});
    // 0x78 0x9c is a valid zlib header. The 0xff after it selects the reserved deflate block type,
    // so inflating fails inside the data and not at its start.
    cases.push_back(
        {"bad zlib data",
         gray_header(4, 3).chunk("IDAT", {0x78, 0x9c, 0xff, 0xff, 0xff, 0xff}).iend().bytes(),
         "Decompression Error",
         {}});
    cases.push_back({"stream ends a row early",
                     gray_header(4, 3).chunk("IDAT", z_short).iend().bytes(),
                     "Not enough image data",
                     {}});
    // Unlike the case above, the data runs out with a row partly filled, and that has a message of
    // its own.
    cases.push_back({"stream ends inside a row",
                     gray_header(4, 3).chunk("IDAT", z_cut_mid_row).iend().bytes(),
                     "Extra compressed data",
                     {}});
    // The fourth row comes out of the inflater after the image is full. That is worth a warning
    // only, since the three wanted rows are intact.
    cases.push_back({"a row too many",
                     gray_header(4, 3).chunk("IDAT", z_extra_row).iend().bytes(),
                     "",
                     {"Too much data in IDAT chunks"}});
    // In contrast to the extra row, bytes behind the end of the stream are dropped without a
    // warning.
    cases.push_back(
        {"bytes after the stream", gray_header(4, 3).chunk("IDAT", z_junk).iend().bytes(), "", {}});
    // The further IDAT chunks are consecutive, so their order is legal. Their contents are no zlib
    // data and must not reach an inflater that has finished.
    cases.push_back({"IDAT chunks after the stream",
                     gray_header(4, 3)
                         .chunk("IDAT", z)
                         .chunk("IDAT", {9, 9, 9})
                         .chunk("IDAT", {})
                         .iend()
                         .bytes(),
                     "",
                     {}});
    // A chunk of length zero must not be taken for the end of the compressed data: the stream goes
    // on in the next IDAT at its sixth byte.
    cases.push_back({"empty IDAT in the middle",
                     gray_header(4, 3)
                         .chunk("IDAT", Bytes(z.begin(), z.begin() + 5))
                         .chunk("IDAT", {})
                         .chunk("IDAT", Bytes(z.begin() + 5, z.end()))
                         .iend()
                         .bytes(),
                     "",
                     {}});
    // The capital first letter marks a chunk as critical, so a reader that does not know it cannot
    // go on.
    cases.push_back({"unknown critical chunk",
                     ok_image(gray_header(4, 3).chunk("ABCD", {1, 2})),
                     "ABCD: unknown critical chunk",
                     {}});
    // A chunk type consists of letters only. The digit 1 is byte 0x31 and appears in the message
    // as [31], which keeps odd bytes readable.
    cases.push_back({"invalid chunk type",
                     ok_image(gray_header(4, 3).chunk("ab1c", {1})),
                     "ab[31]c: invalid chunk type",
                     {}});
    // The largest length PNG allows is 2^31 - 1, so this is the first value refused. As no payload
    // follows, the eight bytes of the chunk header must be enough to raise the error.
    cases.push_back(
        {"length of 2^31",
         ztest::concat({gray_header(4, 3).bytes(), ztest::be32(0x80000000u), ztest::bytes("tEXt")}),
         "PNG unsigned integer out of range",
         {}});
    cases.push_back({"IEND before IDAT", gray_header(4, 3).iend().bytes(), "No image in file", {}});
    // IDAT is critical, so a bad checksum ends the decode. In the next two cases the chunk is
    // ancillary and the same damage costs only a warning.
    cases.push_back({"IDAT CRC",
                     gray_header(4, 3).chunk("IDAT", z, ztest::BadCrc{}).iend().bytes(),
                     "IDAT: CRC error",
                     {}});
    cases.push_back(
        {"text CRC",
         ok_image(gray_header(4, 3).chunk("tEXt", ztest::bytes("k\0v", 3), ztest::BadCrc{})),
         "",
         {"tEXt: CRC error"}});
    // The 5000 bytes have to be skipped across many calls when pushed bytewise, with the checksum
    // carried along until the chunk's end.
    cases.push_back({"unknown chunk CRC",
                     ok_image(gray_header(4, 3).chunk("vpAg", Bytes(5000, 7), ztest::BadCrc{})),
                     "",
                     {"vpAg: CRC error"}});
    // vpAg is ancillary and would not stop a decode by itself; the error comes from the callback's
    // result.
    cases.push_back({"callback rejects",
                     ok_image(gray_header(4, 3).chunk("vpAg", {1, 2, 3})),
                     "vpAg: error in user chunk",
                     {},
                     with_rejecting_callback});
    // The trailing letters IEND must not be found by a reader that has already finished, so no
    // second end and no message may follow.
    cases.push_back(
        {"input after IEND",
         ztest::concat({ok_image(gray_header(4, 3)), Bytes(300, 0xEE), ztest::bytes("IEND")}),
         "",
         {}});
    return cases;
}

// Runs each case with each split against the same expectation, so a message that depends on where
// a slice ends shows up under the name of that split.
TEST(PushOutcomes, SameMessagesForEverySplit) {
    for (const Case &c : outcome_cases()) {
        Options opt;
        opt.configure = c.configure;
        std::vector<Split> splits = {whole, bytewise, random_split(5), random_split(77)};
        // Signature pieces that begin before byte 4 and end after it.
        splits.push_back({"3 then rest", 3, 0, {3}});
        splits.push_back({"2, 4 then rest", 3, 0, {2, 4}});
        for (const Split &split : splits) {
            Decoded d = decode_push(c.png, split, opt);
            std::string how = std::string(c.name) + " / " + split.name;
            if (c.error.empty()) {
                EXPECT_FALSE(d.failed) << how << ": " << summary(d);
                // EXPECT_FALSE lets the test continue, so the guard keeps a decode that broke off
                // from also failing the callback checks.
                if (!d.failed) expect_sound_callbacks(d, how.c_str());
                EXPECT_TRUE(d.messages.errors.empty()) << how;
            } else {
                EXPECT_TRUE(d.failed) << how;
                // Comparing the whole list demands exactly one error, not merely that the expected
                // one is among them.
                EXPECT_EQ(d.messages.errors, std::vector<std::string>{c.error}) << how;
            }
            // Stands outside the branches on purpose: a failing datastream must not add an
            // unlisted warning either.
            EXPECT_EQ(d.messages.warnings, c.warnings) << how;
        }
    }
}

// Complements the table's case of a row too many, which checks the warning: here the surplus row
// must not reach the row callback.
TEST(PushOutcomes, RowTooManyIsNotReported) {
    Bytes png = gray_header(4, 3)
                    .chunk("IDAT", ztest::zlib_compress(ztest::gray8_rows(4, 4)))
                    .iend()
                    .bytes();
    Decoded d = expect_split_independent(png);
    ASSERT_FALSE(d.failed);
    EXPECT_EQ(d.reports.size(), 3u);
    EXPECT_FALSE(d.row_out_of_range);
    // Pixel x of row y has the value x + y, so the rows begin with 0, 1 and 2. A fourth row
    // written over an earlier one would change these bytes.
    EXPECT_TRUE(d.pixels == Bytes({0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5}));
}

// An error does not take back rows already reported: the two complete rows arrive, then the
// missing third one ends the decode.
TEST(PushOutcomes, RowsBeforeTheErrorAreDelivered) {
    Bytes png = gray_header(4, 3)
                    .chunk("IDAT", ztest::zlib_compress(ztest::gray8_rows(4, 2)))
                    .iend()
                    .bytes();
    Decoded d = decode_push(png, bytewise);
    EXPECT_TRUE(d.failed);
    EXPECT_EQ(d.reports.size(), 2u);
    // The datastream does contain an IEND, but the error comes first, so the end callback must not
    // run.
    EXPECT_EQ(d.end_calls, 0);
}

}  // namespace
