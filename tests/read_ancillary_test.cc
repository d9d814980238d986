// SPDX-License-Identifier: Zlib
// The rules every ancillary chunk reader shares: ordering and duplicates,
// a bad CRC, refused memory, the chunk budget, hostile chunk contents, and
// the readers behind png_read_info and png_read_end.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "support/harness.hpp"
#include "support/png_builder.hpp"
#include "support/read_ancillary_fixture.hpp"

using ztest::be16;
using ztest::be32;
using ztest::Bytes;
using ztest::chrm_payload;
using ztest::concat;
using ztest::Feeder;
using ztest::icc_profile;
using ztest::iccp_payload;
using ztest::pcal_payload;
using ztest::srgb_chrm;
using ztest::str;
using ztest::str0;
using Strings = std::vector<std::string>;

namespace {

// ---- ordering and duplicate rules ----

struct OrderCase {
    // Printed with a failure, since the loop over the table shares one set of checks.
    const char *name;
    int color_type;
    int palette;  // PLTE entries fed after IHDR; -1: no IHDR at all
    // Sets the image data flag just before the tested chunk, so the chunks in `before` are still
    // read as coming ahead of it.
    bool after_idat;
    std::vector<std::pair<std::string, Bytes>> before;  // fed first, their messages cleared
    std::string type;
    Bytes data;
    // Empty when no error may be raised; otherwise the one message expected.
    std::string error;
    Strings warnings;
    uint32_t valid_bit;
    // Whether the bit is set at the end, whichever chunk set it. For duplicates that is the
    // earlier one.
    bool stored;
};

// Each row brings the reader into a state (header, palette, image data, earlier chunks), feeds one
// chunk and compares error, warnings and record. tIME stands apart twice: without IHDR its error
// is worded "Out of place", and after the image data it is still stored. sPLT stands apart in
// being allowed to repeat.
TEST(AncillaryOrder, RulesOfEachChunk) {
    // These payloads are well formed, so when a row refuses one of them the reason is its place in
    // the stream and not its contents.
    const Bytes gama = be32(45455), srgb = {0}, chrm = chrm_payload(srgb_chrm);
    const Bytes iccp = iccp_payload("p", icc_profile(8, 8));
    // Name, zero, depth 8 and a single 6-byte entry: the smallest palette that holds something.
    const Bytes splt = concat({str0("s"), {8}, Bytes(6, 1)});
    // pHYs and oFFs share a size, two 4-byte numbers and a unit byte, so nine equal bytes serve
    // for both.
    const Bytes phys = Bytes(9, 1), offs = Bytes(9, 1),
                time = concat({be16(2020), {1, 2, 3, 4, 5}});
    const Bytes pcal = pcal_payload("p", 0, 1, 0, 2, "u", concat({str0("1"), str("2")}));
    const Bytes scal = concat({{1}, str0("1"), str("2")});
    // clang-format off
    const OrderCase cases[] = {
        // before IHDR: an error
        {"gAMA no IHDR", 2, -1, false, {}, "gAMA", gama, "Missing IHDR before gAMA", {}, INFO_gAMA, false},
        {"sBIT no IHDR", 2, -1, false, {}, "sBIT", {8, 8, 8}, "Missing IHDR before sBIT", {}, INFO_sBIT, false},
        {"cHRM no IHDR", 2, -1, false, {}, "cHRM", chrm, "Missing IHDR before cHRM", {}, INFO_cHRM, false},
        {"sRGB no IHDR", 2, -1, false, {}, "sRGB", srgb, "Missing IHDR before sRGB", {}, INFO_sRGB, false},
        {"iCCP no IHDR", 2, -1, false, {}, "iCCP", iccp, "Missing IHDR before iCCP", {}, INFO_iCCP, false},
        {"sPLT no IHDR", 2, -1, false, {}, "sPLT", splt, "Missing IHDR before sPLT", {}, INFO_sPLT, false},
        {"tRNS no IHDR", 2, -1, false, {}, "tRNS", Bytes(6, 0), "Missing IHDR before tRNS", {}, INFO_tRNS, false},
        {"bKGD no IHDR", 2, -1, false, {}, "bKGD", Bytes(6, 0), "Missing IHDR before bKGD", {}, INFO_bKGD, false},
        {"hIST no IHDR", 2, -1, false, {}, "hIST", Bytes(6, 0), "Missing IHDR before hIST", {}, INFO_hIST, false},
        {"pHYs no IHDR", 2, -1, false, {}, "pHYs", phys, "Missing IHDR before pHYs", {}, INFO_pHYs, false},
        {"oFFs no IHDR", 2, -1, false, {}, "oFFs", offs, "Missing IHDR before oFFs", {}, INFO_oFFs, false},
        {"pCAL no IHDR", 2, -1, false, {}, "pCAL", pcal, "Missing IHDR before pCAL", {}, INFO_pCAL, false},
        {"sCAL no IHDR", 2, -1, false, {}, "sCAL", scal, "Missing IHDR before sCAL", {}, INFO_sCAL, false},
        {"tIME no IHDR", 2, -1, false, {}, "tIME", time, "Out of place tIME chunk", {}, INFO_tIME, false},
        // after the image data: a warning and the chunk is skipped (tIME is welcome)
        {"gAMA after IDAT", 2, 0, true, {}, "gAMA", gama, "", {"Invalid gAMA after IDAT"}, INFO_gAMA, false},
        {"sBIT after IDAT", 2, 0, true, {}, "sBIT", {8, 8, 8}, "", {"Invalid sBIT after IDAT"}, INFO_sBIT, false},
        {"cHRM after IDAT", 2, 0, true, {}, "cHRM", chrm, "", {"Invalid cHRM after IDAT"}, INFO_cHRM, false},
        {"sRGB after IDAT", 2, 0, true, {}, "sRGB", srgb, "", {"Invalid sRGB after IDAT"}, INFO_sRGB, false},
        {"iCCP after IDAT", 2, 0, true, {}, "iCCP", iccp, "", {"Invalid iCCP after IDAT"}, INFO_iCCP, false},
        {"sPLT after IDAT", 2, 0, true, {}, "sPLT", splt, "", {"Invalid sPLT after IDAT"}, INFO_sPLT, false},
        {"tRNS after IDAT", 2, 0, true, {}, "tRNS", Bytes(6, 0), "", {"Invalid tRNS after IDAT"}, INFO_tRNS, false},
        {"bKGD after IDAT", 2, 0, true, {}, "bKGD", Bytes(6, 0), "", {"Invalid bKGD after IDAT"}, INFO_bKGD, false},
        {"hIST after IDAT", 2, 3, true, {}, "hIST", Bytes(6, 0), "", {"Invalid hIST after IDAT"}, INFO_hIST, false},
        {"pHYs after IDAT", 2, 0, true, {}, "pHYs", phys, "", {"Invalid pHYs after IDAT"}, INFO_pHYs, false},
        {"oFFs after IDAT", 2, 0, true, {}, "oFFs", offs, "", {"Invalid oFFs after IDAT"}, INFO_oFFs, false},
        {"pCAL after IDAT", 2, 0, true, {}, "pCAL", pcal, "", {"Invalid pCAL after IDAT"}, INFO_pCAL, false},
        {"sCAL after IDAT", 2, 0, true, {}, "sCAL", scal, "", {"Invalid sCAL after IDAT"}, INFO_sCAL, false},
        {"tIME after IDAT", 2, 0, true, {}, "tIME", time, "", {}, INFO_tIME, true},
        // after PLTE: a warning, and the chunk is still read
        {"gAMA after PLTE", 2, 4, false, {}, "gAMA", gama, "", {"Out of place gAMA chunk"}, INFO_gAMA, true},
        {"sBIT after PLTE", 2, 4, false, {}, "sBIT", {8, 8, 8}, "", {"Out of place sBIT chunk"}, INFO_sBIT, true},
        {"cHRM after PLTE", 2, 4, false, {}, "cHRM", chrm, "", {"Out of place cHRM chunk"}, INFO_cHRM, true},
        {"sRGB after PLTE", 2, 4, false, {}, "sRGB", srgb, "", {"Out of place sRGB chunk"}, INFO_sRGB, true},
        {"iCCP after PLTE", 2, 4, false, {}, "iCCP", iccp, "", {"Out of place iCCP chunk"}, INFO_iCCP, true},
        {"sPLT after PLTE", 2, 4, false, {}, "sPLT", splt, "", {}, INFO_sPLT, true},
        // a missing PLTE
        {"tRNS no PLTE", 3, 0, false, {}, "tRNS", {}, "", {"Missing PLTE before tRNS", "Zero length tRNS chunk"}, INFO_tRNS, false},
        {"tRNS no PLTE, data", 3, 0, false, {}, "tRNS", {1}, "", {"Missing PLTE before tRNS", "Incorrect tRNS chunk length"}, INFO_tRNS, false},
        {"bKGD no PLTE", 3, 0, false, {}, "bKGD", {0}, "", {"Missing PLTE before bKGD"}, INFO_bKGD, false},
        {"hIST no PLTE (RGB)", 2, 0, false, {}, "hIST", {}, "", {"Missing PLTE before hIST"}, INFO_hIST, false},
        {"bKGD no PLTE (RGB)", 2, 0, false, {}, "bKGD", Bytes(6, 0), "", {}, INFO_bKGD, true},
        // duplicates
        {"gAMA twice", 2, 0, false, {{"gAMA", gama}}, "gAMA", gama, "", {"Duplicate gAMA chunk"}, INFO_gAMA, true},
        {"gAMA after sRGB", 2, 0, false, {{"sRGB", srgb}}, "gAMA", be32(45000), "", {}, INFO_gAMA, true},
        {"sBIT twice", 2, 0, false, {{"sBIT", {8, 8, 8}}}, "sBIT", {8, 8, 8}, "", {"Duplicate sBIT chunk"}, INFO_sBIT, true},
        {"cHRM twice", 2, 0, false, {{"cHRM", chrm}}, "cHRM", chrm, "", {"Duplicate cHRM chunk"}, INFO_cHRM, true},
        {"cHRM after sRGB", 2, 0, false, {{"sRGB", srgb}}, "cHRM", chrm, "", {}, INFO_cHRM, true},
        {"sRGB twice", 2, 0, false, {{"sRGB", srgb}}, "sRGB", srgb, "", {"Duplicate sRGB chunk"}, INFO_sRGB, true},
        {"iCCP twice", 2, 0, false, {{"iCCP", iccp}}, "iCCP", iccp, "", {"Duplicate iCCP chunk"}, INFO_iCCP, true},
        {"tRNS twice", 2, 0, false, {{"tRNS", Bytes(6, 0)}}, "tRNS", Bytes(6, 0), "", {"Duplicate tRNS chunk"}, INFO_tRNS, true},
        {"bKGD twice", 2, 0, false, {{"bKGD", Bytes(6, 0)}}, "bKGD", Bytes(6, 0), "", {"Duplicate bKGD chunk"}, INFO_bKGD, true},
        {"hIST twice", 2, 3, false, {{"hIST", Bytes(6, 0)}}, "hIST", Bytes(6, 0), "", {"Duplicate hIST chunk"}, INFO_hIST, true},
        {"pHYs twice", 2, 0, false, {{"pHYs", phys}}, "pHYs", phys, "", {"Duplicate pHYs chunk"}, INFO_pHYs, true},
        {"oFFs twice", 2, 0, false, {{"oFFs", offs}}, "oFFs", offs, "", {"Duplicate oFFs chunk"}, INFO_oFFs, true},
        {"pCAL twice", 2, 0, false, {{"pCAL", pcal}}, "pCAL", pcal, "", {"Duplicate pCAL chunk"}, INFO_pCAL, true},
        {"sCAL twice", 2, 0, false, {{"sCAL", scal}}, "sCAL", scal, "", {"Duplicate sCAL chunk"}, INFO_sCAL, true},
        {"tIME twice", 2, 0, false, {{"tIME", time}}, "tIME", time, "", {"Duplicate tIME chunk"}, INFO_tIME, true},
        {"sPLT twice", 2, 0, false, {{"sPLT", splt}}, "sPLT", splt, "", {}, INFO_sPLT, true},
    };
    // clang-format on
    for (const OrderCase &c : cases) {
        SCOPED_TRACE(c.name);
        // Starts with no header read; the rows with palette -1 depend on that.
        Feeder f;
        // Zero still supplies the header but no PLTE entries, which is what the "no PLTE" rows
        // need. Only -1 skips the header.
        if (c.palette >= 0) f.setup(c.color_type, 8, c.palette);
        for (const auto &[type, data] : c.before) EXPECT_FALSE(f.feed(type, data));
        // The flag is set by hand because the readers judge the order by the context's mode; no
        // image data has to be decoded.
        if (c.after_idat) f.ctx->mode |= MODE_HAVE_IDAT;
        // From here on the messages belong to the tested chunk alone.
        f.clear();
        bool raised = f.feed(c.type, c.data);
        // The returned flag and the recorded error have to agree: a row that names no error must
        // not raise one.
        EXPECT_EQ(raised, !c.error.empty());
        EXPECT_EQ(f.m.errors, c.error.empty() ? Strings{} : Strings{c.error});
        EXPECT_EQ(f.m.warnings, c.warnings);
        // A refused duplicate must not undo the first chunk, so those rows still expect the bit.
        EXPECT_EQ((f.info->valid & c.valid_bit) != 0, c.stored);
    }
}

// The duplicate check looks at the record passed in and not at the context, so chunks read without
// a record may repeat silently.
TEST(AncillaryOrder, DuplicatesCountOnlyInTheRecordGiven) {
    // Without an information record there is nothing to be a duplicate of.
    Feeder f(COLOR_TYPE_RGB);
    // The last argument withholds the record; the empty braces before it leave the CRC as it
    // should be.
    EXPECT_FALSE(f.feed("pHYs", Bytes(9, 1), {}, false));
    EXPECT_FALSE(f.feed("pHYs", Bytes(9, 1), {}, false));
    EXPECT_FALSE(f.feed("gAMA", be32(50000), {}, false));
    EXPECT_TRUE(f.m.warnings.empty());
    // The feeder's own record was never handed over, so none of the three chunks may have touched
    // it.
    EXPECT_EQ(f.info->valid, 0u);
    EXPECT_EQ(f.ctx->gamma_fixed, 50000);  // the context keeps what transforms need
}

// A tIME after the image data does more than store a time: it moves the mode on to
// MODE_AFTER_IDAT.
TEST(AncillaryOrder, TimeAfterImageDataMarksAfterIdat) {
    Feeder f(COLOR_TYPE_GRAY);
    f.after_idat();
    EXPECT_FALSE(f.feed("tIME", concat({be16(1999), {12, 31, 23, 59, 60}})));
    // The mode is a set of flags, so only this one is tested and others may be set beside it.
    EXPECT_TRUE(f.ctx->mode & MODE_AFTER_IDAT);
    EXPECT_EQ(f.info->time_stamp.year, 1999);
    EXPECT_EQ(f.info->time_stamp.second, 60);  // not validated
}

// ---- a bad CRC drops every chunk ----

TEST(AncillaryCrc, MismatchDropsTheChunk) {
    // One well-formed payload for each reader, so the CRC is the only thing wrong with it. tRNS
    // comes twice, for gray and for palette images, because its contents depend on the colour
    // type.
    struct Case {
        std::string type;
        int color_type;
        int palette;
        Bytes data;
        // Zero for the three text chunks, which are checked through text_count instead of a bit.
        uint32_t valid_bit;
        // clang-format off
    } cases[] = {
        {"gAMA", 2, 0, be32(45455), INFO_gAMA},
        {"sBIT", 2, 0, {8, 8, 8}, INFO_sBIT},
        {"cHRM", 2, 0, chrm_payload(srgb_chrm), INFO_cHRM},
        {"sRGB", 2, 0, {0}, INFO_sRGB},
        {"iCCP", 2, 0, iccp_payload("p", icc_profile(8, 8)), INFO_iCCP},
        {"sPLT", 2, 0, concat({str0("s"), {8}, Bytes(6, 1)}), INFO_sPLT},
        {"tRNS", 0, 0, {0, 1}, INFO_tRNS},
        {"tRNS", 3, 4, {1, 2}, INFO_tRNS},
        {"bKGD", 2, 0, Bytes(6, 0), INFO_bKGD},
        {"hIST", 3, 2, Bytes(4, 0), INFO_hIST},
        {"pHYs", 2, 0, Bytes(9, 1), INFO_pHYs},
        {"oFFs", 2, 0, Bytes(9, 1), INFO_oFFs},
        {"pCAL", 2, 0, pcal_payload("p", 0, 1, 0, 2, "u", concat({str0("1"), str("2")})), INFO_pCAL},
        {"sCAL", 2, 0, concat({{1}, str0("1"), str("2")}), INFO_sCAL},
        {"tIME", 2, 0, concat({be16(2020), {1, 2, 3, 4, 5}}), INFO_tIME},
        {"tEXt", 2, 0, str("k\0t"), 0},
        {"zTXt", 2, 0, ztest::ztxt_payload("k", "t"), 0},
        {"iTXt", 2, 0, ztest::itxt_payload("k", "t", false), 0},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        // The palette is needed by tRNS with colour type 3 and by hIST; without it they would warn
        // about a missing PLTE and the comparison of warnings would fail.
        Feeder f(c.color_type, 8, c.palette);
        EXPECT_FALSE(f.feed(c.type, c.data, ztest::bad_crc()));
        // Exactly one warning, prefixed with the chunk's type. A second would mean that the reader
        // went on to judge contents it should have dropped.
        EXPECT_EQ(f.m.warnings, Strings{c.type + ": CRC error"});
        // With a bit of 0 the masked value is 0 whatever happened, so the check would prove
        // nothing.
        if (c.valid_bit != 0) {
            EXPECT_EQ(f.info->valid & c.valid_bit, 0u);
        }
        EXPECT_EQ(f.info->text_count, 0);
        // tRNS also leaves a count in the context. It must stay 0 as well, or later steps would
        // act on transparency that was thrown away.
        if (c.type == "tRNS") {
            EXPECT_EQ(f.ctx->trans_count, 0);
        }
    }
}

// ---- lack of memory and errors in the middle of a chunk ----

TEST(AncillaryMemory, RefusedBlocksAreWarningsOrErrors) {
    // The payload sizes matter here, since a row picks the allocation to fail by its size alone.
    // The sPLT has 7 entries, which take 7 * 6 = 42 bytes in the chunk but 7 * 10 = 70 in memory,
    // so its two blocks can be refused separately.
    const Bytes text = str("Keyword\0some text of 27 bytes."),
                splt = concat({str0("pal"), {8}, Bytes(6 * 7, 1)});
    const Bytes pcal = pcal_payload("purposes", 0, 1, 0, 2, "u", str("1\0002"));  // 25 bytes
    const Bytes scal = concat({{1}, str0("1"), str("2")});
    struct Case {
        const char *name;
        std::string type;
        Bytes data;
        // Size in bytes of the block to refuse. Chunk data is held with one byte more than its
        // length, hence the + 1 in the rows. The pCAL parameter list asks for three pointers for
        // two parameters.
        uint32_t refused;
        // Only the data blocks of sPLT and iCCP fail with an error; the other refusals are
        // warnings and the chunk is skipped.
        std::string error;
        Strings warnings;
        // clang-format off
    } cases[] = {
        {"tEXt data", "tEXt", text, uint32_t(text.size() + 1), "", {"No memory to process text chunk"}},
        {"tEXt entry", "tEXt", text, uint32_t(sizeof(png_text_entry)), "", {"Not enough memory to process text chunk"}},
        {"zTXt data", "zTXt", ztest::ztxt_payload("k", "zipped"), uint32_t(ztest::ztxt_payload("k", "zipped").size() + 1),
         "", {"Out of memory processing zTXt chunk"}},
        {"zTXt entry", "zTXt", ztest::ztxt_payload("k", "zipped"), uint32_t(sizeof(png_text_entry)), "",
         {"Not enough memory to process zTXt chunk"}},
        {"iTXt data", "iTXt", ztest::itxt_payload("k", "plain", false),
         uint32_t(ztest::itxt_payload("k", "plain", false).size() + 1), "", {"No memory to process iTXt chunk"}},
        {"iTXt entry", "iTXt", ztest::itxt_payload("k", "plain", false), uint32_t(sizeof(png_text_entry)), "",
         {"Not enough memory to process iTXt chunk"}},
        {"sPLT entries", "sPLT", splt, 7 * 10, "", {"sPLT chunk requires too much memory"}},
        {"sPLT data", "sPLT", splt, uint32_t(splt.size() + 1), "Out of Memory", {}},
        {"iCCP data", "iCCP", iccp_payload("p", icc_profile(8, 8)),
         uint32_t(iccp_payload("p", icc_profile(8, 8)).size() + 1), "Out of Memory", {}},
        {"pCAL data", "pCAL", pcal, uint32_t(pcal.size() + 1), "", {"No memory for pCAL purpose"}},
        {"pCAL parameters", "pCAL", pcal, 3 * sizeof(char *), "", {"No memory for pCAL params"}},
        {"sCAL data", "sCAL", scal, uint32_t(scal.size() + 1), "", {"Out of memory while processing sCAL chunk"}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f(COLOR_TYPE_RGB);
        // Set after the feeder is built, so that its own preparation does not run into the
        // refusal.
        f.refused_size = c.refused;
        // The error column also settles whether feed may return true.
        EXPECT_EQ(f.feed(c.type, c.data), !c.error.empty());
        EXPECT_EQ(f.m.errors, c.error.empty() ? Strings{} : Strings{c.error});
        EXPECT_EQ(f.m.warnings, c.warnings);
        // Both checks run for every row, whatever its type: a chunk that ran out of memory halfway
        // must leave neither a text entry nor a valid bit.
        EXPECT_EQ(f.info->text_count, 0);
        EXPECT_EQ(f.info->valid & (INFO_sPLT | INFO_pCAL | INFO_sCAL | INFO_iCCP), 0u);
    }
}

// When inflation fails the reader tries to keep just the prefix in a smaller block. This test
// takes that block away as well, so the fallback itself has to cope.
TEST(AncillaryMemory, FailedInflationWithoutRoomForThePrefixLeavesAnEmptyText) {
    // The prefix-only block (keyword, zero, method: 9 bytes and a zero) is
    // refused, so the chunk's own block stays: its text must still be empty.
    Feeder f(COLOR_TYPE_RGB);
    // "Comment" is 7 letters, so the prefix is 7 + 1 + 1 = 9 bytes and its block 10. The chunk
    // itself has 13 bytes and asks for 14, so it is still granted.
    f.refused_size = 10;
    EXPECT_FALSE(f.feed("zTXt", concat({str0("Comment"), {0, 0x78, 0x9C, 0xFF, 0xFF}})));
    EXPECT_EQ(f.m.warnings.size(), 1u);  // the inflation failure (its text is zlib's business)
    // The entry is kept despite both failures; the lines below need it to exist.
    ASSERT_EQ(f.info->text_count, 1);
    EXPECT_STREQ(f.info->text[0].key, "Comment");
    // The larger block still holds the compressed bytes behind the prefix, and they must not show
    // up as the text.
    EXPECT_STREQ(f.info->text[0].text, "");
}

TEST(AncillaryCrc, ErrorActionLeavesNothingBehind) {
    // CRC action 1 turns a mismatch into an error raised while chunk_data is
    // held; the context still owns it and frees it on destruction.
    for (const char *type : {"tEXt", "zTXt", "iTXt", "iCCP", "sPLT", "pCAL", "sCAL"}) {
        SCOPED_TRACE(type);
        Feeder f(COLOR_TYPE_RGB);
        // The first action covers critical chunks and stays at its default; the second covers
        // ancillary ones, which all seven types are.
        png_set_crc_action(f.ctx, CRC_DEFAULT, CRC_ERROR_QUIT);
        // One payload can serve all seven types because the CRC is judged before the contents. An
        // error raised here leaves the reader at once, without reaching its own cleanup.
        EXPECT_TRUE(f.feed(type, str("k\0\0\0\0\0\0\0\0\0\0\0\0\0"), ztest::bad_crc()));
        // No other error may be recorded, so the failure does not set off further ones.
        EXPECT_EQ(f.m.errors, Strings{std::string(type) + ": CRC error"});
    }
}

// ---- the chunk budget shared by text, sPLT and unknown chunks ----

TEST(ChunkBudget, SpentByTextAndSuggestedPalettes) {
    // One small chunk of each kind; what counts against the budget is the number of chunks, not
    // their size.
    const Bytes text = str("k\0v"), splt = concat({str0("s"), {8}, Bytes(6, 1)});
    struct Case {
        const char *name;
        // 0 means no limit and 1 means spent. Any other value drops by one with each chunk, and
        // the chunk that brings it to 1 is refused with a warning. So 3 goes to 2 (tEXt stored),
        // then to 1 (zTXt warned about), and iTXt and sPLT are skipped silently. A budget of n
        // thus stores n - 2 chunks.
        uint32_t budget;
        std::vector<std::string> types;
        Strings warnings;
        int texts;
        uint32_t palettes;
        // Stops at 1 and must not go further: one more step would reach 0 and lift the limit
        // altogether.
        uint32_t left;
        // clang-format off
    } cases[] = {
        {"no limit", 0, {"tEXt", "tEXt", "sPLT", "zTXt"}, {}, 3, 1, 0},
        {"budget 3", 3, {"tEXt", "zTXt", "iTXt", "sPLT"}, {"No space in chunk cache for zTXt"}, 1, 0, 1},
        {"budget 2", 2, {"tEXt", "tEXt", "sPLT"}, {"No space in chunk cache for tEXt"}, 0, 0, 1},
        {"budget 2, sPLT first", 2, {"sPLT", "iTXt"}, {"No space in chunk cache for sPLT"}, 0, 0, 1},
        {"budget 4", 4, {"sPLT", "iTXt", "tEXt", "tEXt"}, {"No space in chunk cache for tEXt"}, 1, 1, 1},
        {"budget 1", 1, {"tEXt", "sPLT"}, {}, 0, 0, 1},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f(COLOR_TYPE_GRAY);
        // Stands in the context, so text and palettes draw on the same number, whichever comes
        // first.
        f.ctx->user_chunk_cache_max = c.budget;
        for (const std::string &type : c.types) {
            Bytes data = type == "sPLT"   ? splt
                         : type == "zTXt" ? ztest::ztxt_payload("k", "v")
                         : type == "iTXt" ? ztest::itxt_payload("k", "v", false)
                                          : text;
            // Running out of budget is never an error, so a stream with too many of these chunks
            // can still be read.
            EXPECT_FALSE(f.feed(type, data));
        }
        // One warning at most per row: chunks after the refused one are passed over in silence.
        EXPECT_EQ(f.m.warnings, c.warnings);
        EXPECT_EQ(f.info->text_count, c.texts);
        EXPECT_EQ(f.info->suggested_palettes_count, c.palettes);
        EXPECT_EQ(f.ctx->user_chunk_cache_max, c.left);
    }
}

// Fixes the order of two checks in the readers of sPLT and tEXt.
TEST(ChunkBudget, SpentBeforeTheHeaderTest) {
    // A spent budget skips the chunk before the missing IHDR is noticed.
    Feeder f;
    // With 1 the budget is already spent. With any budget left, the sPLT below would raise
    // "Missing IHDR before sPLT", since this feeder never got a header.
    f.ctx->user_chunk_cache_max = 1;
    EXPECT_FALSE(f.feed("sPLT", concat({str0("s"), {8}, Bytes(6, 1)})));
    EXPECT_FALSE(f.feed("tEXt", str("k\0v")));
    EXPECT_TRUE(f.m.errors.empty());
}

// ---- hostile contents: every reader, every colour type, many lengths ----

TEST(HostileChunks, EveryReaderConsumesExactlyItsChunk) {
    // Every reader meets each colour type, byte pattern and length from 0 to 40, with and without
    // a record: 17 * 5 * 5 * 41 * 2 = 34850 chunks. Warnings are expected and not looked at; an
    // error would fail the test.
    const char *types[] = {"gAMA", "sBIT", "cHRM", "sRGB", "iCCP", "sPLT", "tRNS", "bKGD", "hIST",
                           "pHYs", "oFFs", "pCAL", "sCAL", "tIME", "tEXt", "zTXt", "iTXt"};
    // All colour types that PNG defines; each of them allows the depth of 8 used below.
    const int color_types[] = {0, 2, 3, 4, 6};
    // Byte patterns that hit terminators, counts and lengths in different places.
    auto pattern = [](int kind, size_t n) {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i) {
            switch (kind) {
                // Terminators everywhere: every name is empty, and counts and numbers are zero.
                case 0: b[i] = 0; break;
                // No terminator at all, so a search for one must stop at the end of the chunk, and
                // each number field is at its largest.
                case 1: b[i] = 0xFF; break;
                // A zero only at the start, then values that climb with the position.
                case 2: b[i] = uint8_t(i); break;
                // Zeros at positions 1, 4, 7 and so on, which reads as a one-letter keyword
                // followed by short strings: a, zero, c, d, zero. This gets past the name check
                // and into the later fields.
                case 3: b[i] = (i % 3 == 1) ? 0 : uint8_t('a' + i); break;
                // Scattered but repeatable bytes, 7, 138, 12 and on, so a failure can be run again
                // with the same data.
                default: b[i] = uint8_t((i * 131 + 7) ^ (i >> 1)); break;
            }
        }
        return b;
    };
    for (const char *type : types) {
        for (int ct : color_types) {
            for (int kind = 0; kind < 5; ++kind) {
                // 40 goes beyond the longest fixed layout, the 32 bytes of cHRM, so each
                // fixed-size reader sees chunks too short, just right and too long.
                for (size_t n = 0; n <= 40; ++n) {
                    // Without a record the readers take other branches, and none of them may
                    // follow the null pointer.
                    for (bool with_info : {true, false}) {
                        SCOPED_TRACE(std::string(type) + " colour " + std::to_string(ct) +
                                     " pattern " + std::to_string(kind) + " length " +
                                     std::to_string(n));
                        // Palette images get 4 entries, so that tRNS, bKGD and hIST get beyond the
                        // missing PLTE check and look at the bytes.
                        Feeder f(ct, 8, ct == 3 ? 4 : 0);
                        EXPECT_FALSE(f.feed(type, pattern(kind, n), {}, with_info));
                        EXPECT_TRUE(f.m.errors.empty());
                    }
                }
            }
        }
    }
}

TEST(HostileChunks, CompressedChunksWithGarbageAfterAGoodPrefix) {
    // Datastreams that start right and then go wrong, for the three readers that inflate.
    Bytes good = ztest::zlib_compress(icc_profile(64, 64));
    // Cut 0 leaves no compressed data at all; steps of 3 then move the break through the header
    // and the body of the stream.
    for (size_t cut = 0; cut <= good.size(); cut += 3) {
        for (int flip = 0; flip < 3; ++flip) {
            Bytes z(good.begin(), good.begin() + long(cut));
            // Flip 0 leaves the cut stream as it is, 1 changes the lowest bit of the middle byte
            // and 2 the highest. An empty stream has no middle byte to index.
            if (!z.empty() && flip > 0) z[z.size() / 2] ^= uint8_t(flip == 1 ? 0x01 : 0x80);
            SCOPED_TRACE("cut " + std::to_string(cut) + " flip " + std::to_string(flip));
            // One context takes all three chunks, so whatever a failed inflation leaves behind is
            // met by the next reader.
            Feeder f(COLOR_TYPE_RGB);
            EXPECT_FALSE(f.feed("iCCP", concat({str0("p"), {0}, z})));
            EXPECT_FALSE(f.feed("zTXt", concat({str0("k"), {0}, z})));
            // The bytes 1 and 0 are the compression flag and the method; language and translated
            // keyword come next, each with its zero, and only then the compressed text.
            EXPECT_FALSE(f.feed("iTXt", concat({str0("k"), {1, 0}, str0("en"), str0("k"), z})));
            EXPECT_TRUE(f.m.errors.empty());
        }
    }
}

// ---- the readers behind png_read_info and png_read_end ----

TEST(AncillaryStream, ReadInfoAndReadEndStoreEveryChunk) {
    // A 2x2 RGB image with chunks on either side of its data. Each row is a filter byte and 6
    // sample bytes, so the image data has 2 * 7 = 14 bytes. There is no PLTE, which an RGB image
    // does not need for bKGD or tRNS. Every chunk ahead of the image data keeps to the order
    // rules, since no warning is tolerated.
    Bytes png = ztest::PngBuilder()
                    .signature()
                    .ihdr(2, 2, 8, COLOR_TYPE_RGB)
                    .chunk("gAMA", be32(45455))
                    .chunk("cHRM", chrm_payload(srgb_chrm))
                    .chunk("sBIT", {8, 8, 8})
                    .chunk("iCCP", iccp_payload("ICC", icc_profile(40, 40)))
                    .chunk("sPLT", concat({str0("pal"), {8}, Bytes(12, 3)}))
                    .chunk("bKGD", {0, 1, 0, 2, 0, 3})
                    .chunk("tRNS", {0, 4, 0, 5, 0, 6})
                    .chunk("pHYs", concat({be32(2835), be32(2835), {1}}))
                    .chunk("oFFs", concat({be32(1), be32(2), {0}}))
                    .chunk("pCAL", pcal_payload("p", 0, 255, 0, 2, "u", str("0\0001")))
                    .chunk("sCAL", concat({{1}, str0("1.5"), str("2")}))
                    .chunk("tEXt", str("Author\0me"))
                    .chunk("zTXt", ztest::ztxt_payload("Comment", "zipped"))
                    .idat(Bytes{0, 1, 2, 3, 4, 5, 6, 0, 1, 2, 3, 4, 5, 6})
                    .chunk("tIME", concat({be16(2000), {1, 1, 0, 0, 0}}))
                    .chunk("iTXt", ztest::itxt_payload("Title", "T", true, "en", "Titel"))
                    .iend()
                    .bytes();
    ztest::ReadSession s(png);
    // True means an error was raised. Nothing after it would make sense, so the test ends there.
    ASSERT_FALSE(s.read_info());
    // The streamed message is evaluated only when the check fails, so warnings[0] is not touched
    // while the list is empty.
    EXPECT_TRUE(s.messages.warnings.empty()) << s.messages.warnings[0];
    const uint32_t want = INFO_gAMA | INFO_cHRM | INFO_sBIT | INFO_iCCP | INFO_sPLT | INFO_bKGD |
                          INFO_tRNS | INFO_pHYs | INFO_oFFs | INFO_pCAL | INFO_sCAL;
    // Masked first, so that bits for other chunks, such as the header, do not disturb the
    // comparison.
    EXPECT_EQ(s.info->valid & want, want);
    // The tEXt and the zTXt; the iTXt stands after the image data and must not have been read yet.
    EXPECT_EQ(s.info->text_count, 2);
    EXPECT_EQ(s.info->icc_length, 40u);
    // 12 bytes of entries at 6 bytes each.
    EXPECT_EQ(s.info->suggested_palettes[0].nentries, 2);

    ASSERT_FALSE(s.read_end());
    EXPECT_TRUE(s.messages.warnings.empty());
    // Chunks behind the image data go into the second record, so tIME is looked for there and not
    // in the one filled by read_info.
    EXPECT_EQ(s.end_info->valid & INFO_tIME, INFO_tIME);
    EXPECT_EQ(s.end_info->time_stamp.year, 2000);
    // Counts only the trailing iTXt; the two earlier texts stay in the first record.
    ASSERT_EQ(s.end_info->text_count, 1);
    EXPECT_STREQ(s.end_info->text[0].text, "T");
    // The record remembers that the text was compressed in the chunk, although the text itself is
    // handed over inflated.
    EXPECT_EQ(s.end_info->text[0].compression, ITXT_COMPRESSION_zTXt);
}

}  // namespace
