// SPDX-License-Identifier: Zlib
// Ancillary chunk writers: keyword cleaning and the bytes of every chunk,
// checked as they reach the sink.
#include "write_ancillary_fixture.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using namespace std::string_literals;
using namespace anctest;

namespace {

// ---- keyword check ----

TEST(CheckKeyword, CleaningAndMessages) {
    // Each row is one raw key and what must come back. Warnings are compared as a whole ordered
    // list, so the order of the cleaning steps is pinned too: bad characters first, then trailing,
    // leading and interior spaces. The two empty messages differ on purpose in case: "zero length
    // keyword" is for a key that is null or empty on entry, "Zero length keyword" for one that
    // cleaning has emptied. The key "   " therefore warns about trailing spaces first and then
    // gives the capitalised message.
    struct Case {
        std::string name;
        const char *key;
        const char *cleaned;  // nullptr: rejected
        Strings warnings;
        // clang-format off
    } cases[] = {
        {"plain", "Title", "Title", {}},
        {"null", nullptr, nullptr, {"zero length keyword"}},
        {"empty", "", nullptr, {"zero length keyword"}},
        {"every cleaning step",
         " Title  of\tdoc ",
         "Title of doc",
         {"invalid keyword character 0x09", "trailing spaces removed from keyword",
          "leading spaces removed from keyword", "extra interior spaces removed from keyword"}},
        {"spaces only",
         "   ",
         nullptr,
         {"trailing spaces removed from keyword", "Zero length keyword"}},
        {"control characters only",
         "\x01\x1f",
         nullptr,
         {"invalid keyword character 0x01", "invalid keyword character 0x1F",
          "trailing spaces removed from keyword", "Zero length keyword"}},
        {"A0 and 7F become spaces",
         "a\xA0" "b\x7F" "c",
         "a b c",
         {"invalid keyword character 0xA0", "invalid keyword character 0x7F"}},
        {"A1 and FF stay", "a\xA1\xFF", "a\xA1\xFF", {}},
        {"tilde and space stay", "a ~", "a ~", {}},
        {"runs of spaces", "a   b  c", "a b c", {"extra interior spaces removed from keyword"}},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Writer w;
        // The out pointer starts as a junk non-null value, so a rejected row passes only if the
        // check itself stores null. The value 1 must never be dereferenced or freed.
        char *copy = reinterpret_cast<char *>(1);
        int length = png_check_keyword(w.ctx, c.key, &copy);
        EXPECT_EQ(w.m.warnings, c.warnings);
        if (c.cleaned == nullptr) {
            EXPECT_EQ(length, 0);
            EXPECT_EQ(copy, nullptr);
        } else {
            // ASSERT rather than EXPECT, because the next line builds a string from the pointer
            // and cannot do that from null.
            ASSERT_NE(copy, nullptr);
            EXPECT_EQ(std::string(copy), c.cleaned);
            // The returned length is that of the cleaned text without its terminator, not that of
            // the key passed in: " Title  of\tdoc " has 15 characters and returns 12.
            EXPECT_EQ(length, int(std::strlen(c.cleaned)));
            // An accepted key is handed over as an allocated copy that the caller owns and must
            // give back through the same context.
            png_free(w.ctx, copy);
        }
    }
}

// The last two of the 80 bytes are made distinct so that the cut is visible: index 78 holds 'x'
// and must survive as the 79th character, index 79 holds 'y' and must go. A cut one byte off, or
// one taken from the front, would change the compared string. An overlong key is shortened with a
// warning, not rejected.
TEST(CheckKeyword, LongKeywordIsCutAt79) {
    Writer w;
    std::string key(80, 'k');
    key[78] = 'x';
    key[79] = 'y';
    char *copy = nullptr;
    EXPECT_EQ(png_check_keyword(w.ctx, key.c_str(), &copy), 79);
    EXPECT_EQ(w.m.warnings, Strings{"keyword length must be 1 - 79 characters"});
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(std::string(copy), key.substr(0, 79));
    png_free(w.ctx, copy);
}

// Cleaning shortens the key below 80: no length warning.
TEST(CheckKeyword, LengthIsJudgedAfterCleaning) {
    Writer w;
    // The key is 3 + 79 + 3 = 85 bytes on entry and exactly 79 once trimmed, the longest length
    // allowed. Judging the length before trimming would add a third warning and lose characters.
    std::string key = "   " + std::string(79, 'k') + "   ";
    char *copy = nullptr;
    EXPECT_EQ(png_check_keyword(w.ctx, key.c_str(), &copy), 79);
    EXPECT_EQ(w.m.warnings, (Strings{"trailing spaces removed from keyword",
                                     "leading spaces removed from keyword"}));
    png_free(w.ctx, copy);
}

TEST(CheckKeyword, AllocationFailureRejectsTheKeyword) {
    // The allocator is declared outside the inner block so that it outlives the Writer, which
    // returns its memory on destruction. Only then can the list of live blocks be checked for
    // leaks.
    FailingAllocator a;
    {
        Writer w(test_malloc, test_free, &a);
        // Failure is switched on only after the Writer is built, so that its own set-up is not
        // refused memory.
        a.fail = true;
        char *copy = nullptr;
        EXPECT_EQ(png_check_keyword(w.ctx, "Title", &copy), 0);
        EXPECT_EQ(copy, nullptr);
        // A chunk writer that takes a keyword goes through the same check. It adds the second of
        // the two expected warnings and must then give up without sending even a chunk header.
        png_write_tEXt(w.ctx, "Title", "text", 0);
        a.fail = false;
        EXPECT_EQ(w.m.warnings, (Strings{"Out of memory while procesing keyword",
                                         "Out of memory while procesing keyword"}));
        EXPECT_TRUE(w.sink.bytes.empty());
    }
    // With the Writer gone, a block still listed here would be one that the failing path allocated
    // and never released.
    EXPECT_TRUE(a.live.empty());
}

TEST(CheckKeyword, CopyHasTwoSpareBytes) {
    FailingAllocator a;
    Writer w(test_malloc, test_free, &a);
    // Recording covers just the one call, so the allocations made while building the context do
    // not appear in the list.
    a.record = true;
    char *copy = nullptr;
    png_check_keyword(w.ctx, "abc", &copy);
    a.record = false;
    // The key "abc" asks for 3 + 2 = 5 bytes. Comparing the whole vector also proves that the
    // check makes a single allocation.
    EXPECT_EQ(a.sizes, std::vector<uint32_t>{5});
    png_free(w.ctx, copy);
}

// ---- single chunks ----

TEST(AncillaryChunks, GammaChromaticitiesAndIntent) {
    // A row holds a name, the call, the expected chunk type (null when nothing may be written),
    // the payload and the warnings. Floating values are scaled by 100000 and rounded: 1 / 2.2
    // gives 45454.55, stored as 45455. Results outside the unsigned 32-bit range are clamped, so
    // -0.5 gives 0 and 1e9 gives 0xFFFFFFFF, and NaN gives 0. The zero-area row puts its three
    // primaries on the line x = y. An unknown sRGB intent is still written, cut to a byte: 258 is
    // 0x102 and leaves 0x02.
    const double nan = std::nan("");
    // clang-format off
    run_chunk_cases({
        {"gAMA 1/2.2", [](Writer &w) { png_write_gAMA(w.ctx, 1 / 2.2); }, "gAMA", be32(45455), {}},
        {"gAMA negative", [](Writer &w) { png_write_gAMA(w.ctx, -0.5); }, "gAMA", be32(0), {}},
        {"gAMA above uint32",
         [](Writer &w) { png_write_gAMA(w.ctx, 1e9); },
         "gAMA",
         be32(0xFFFFFFFFu),
         {}},
        {"gAMA NaN", [nan](Writer &w) { png_write_gAMA(w.ctx, nan); }, "gAMA", be32(0), {}},
        {"gAMA fixed unchanged",
         [](Writer &w) { png_write_gAMA_fixed(w.ctx, 0xFFFFFFF0u); },
         "gAMA",
         be32(0xFFFFFFF0u),
         {}},
        {"cHRM sRGB",
         [](Writer &w) { png_write_cHRM(w.ctx, 0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06); },
         "cHRM",
         be32(31270) + be32(32900) + be32(64000) + be32(33000) + be32(30000) + be32(60000) +
             be32(15000) + be32(6000),
         {}},
        {"cHRM fixed",
         [](Writer &w) {
             // The arguments are x, y pairs in the order white, red, green, blue, and the payload
             // keeps that order as eight 32-bit values. The fixed call must give the same bytes as
             // the floating one above.
             png_write_cHRM_fixed(w.ctx, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
         },
         "cHRM",
         be32(31270) + be32(32900) + be32(64000) + be32(33000) + be32(30000) + be32(60000) +
             be32(15000) + be32(6000),
         {}},
        {"cHRM zero area",
         [](Writer &w) { png_write_cHRM(w.ctx, 0.3127, 0.329, 0.2, 0.2, 0.3, 0.3, 0.4, 0.4); },
         nullptr,
         "",
         {"Ignoring attempt to set cHRM RGB triangle with zero area"}},
        {"cHRM fixed beyond int32 is judged negative",
         [](Writer &w) {
             // 0x80000000 is one more than the largest signed 32-bit value. The parameter can hold
             // it, but it is read as a signed number and so counts as negative, which drops the
             // whole chunk.
             png_write_cHRM_fixed(w.ctx, 0x80000000u, 32900, 64000, 33000, 30000, 60000, 15000,
                                  6000);
         },
         nullptr,
         "",
         {"Ignoring attempt to set negative chromaticity value"}},
        {"sRGB", [](Writer &w) { png_write_sRGB(w.ctx, 0); }, "sRGB", "\0"s, {}},
        {"sRGB intent 7",
         [](Writer &w) { png_write_sRGB(w.ctx, 7); },
         "sRGB",
         "\x07",
         {"Invalid sRGB rendering intent specified"}},
        {"sRGB intent 258 keeps its low byte",
         [](Writer &w) { png_write_sRGB(w.ctx, 258); },
         "sRGB",
         "\x02",
         {"Invalid sRGB rendering intent specified"}},
    });
    // clang-format on
}

TEST(AncillaryChunks, SignificantBits) {
    // Builds a chunk call for one header and one set of bit counts. The inner lambda captures by
    // value because it runs after this helper has returned. The counts stand in the order red,
    // green, blue, gray, alpha.
    auto sbit = [](int depth, int color_type, png_color8_bits bits) {
        return [=](Writer &w) {
            // The image header goes into the context first, since the limits on the counts depend
            // on its depth.
            w.image(depth, color_type);
            png_write_sBIT(w.ctx, &bits, color_type);
        };
    };
    // A count must lie between 1 and the sample depth, or 8 for a palette image whatever its
    // depth, so 8 passes at depth 2 and 9 does not. Only the channels of the color type are looked
    // at: the rgb rows leave gray and alpha at 0 and are still written. A single bad channel drops
    // the whole chunk.
    const Strings invalid{"Invalid sBIT depth specified"};
    // clang-format off
    run_chunk_cases({
        {"rgb", sbit(8, 2, {5, 6, 7, 0, 0}), "sBIT", "\x05\x06\x07", {}},
        {"rgb zero", sbit(8, 2, {0, 6, 7, 0, 0}), nullptr, "", invalid},
        {"rgb above depth", sbit(8, 2, {5, 9, 7, 0, 0}), nullptr, "", invalid},
        {"rgba 16", sbit(16, 6, {16, 12, 1, 0, 13}), "sBIT", "\x10\x0c\x01\x0d", {}},
        {"rgba alpha zero", sbit(16, 6, {16, 12, 1, 0, 0}), nullptr, "", invalid},
        {"palette limit is 8 at any depth", sbit(2, 3, {8, 8, 8, 0, 0}), "sBIT", "\x08\x08\x08", {}},
        {"palette 9", sbit(2, 3, {8, 9, 8, 0, 0}), nullptr, "", invalid},
        {"gray 4", sbit(4, 0, {0, 0, 0, 3, 0}), "sBIT", "\x03", {}},
        {"gray above depth", sbit(4, 0, {0, 0, 0, 5, 0}), nullptr, "", invalid},
        {"gray alpha", sbit(8, 4, {0, 0, 0, 7, 8}), "sBIT", "\x07\x08", {}},
        {"gray alpha 9", sbit(8, 4, {0, 0, 0, 7, 9}), nullptr, "", invalid},
    });
    // clang-format on
}

TEST(AncillaryChunks, TransparencyBackgroundHistogram) {
    // The alpha list and its count matter for palette images, the color value for gray and rgb.
    // That value is ordered index, red, green, blue, gray, so {0, 1, 255, 3, 0} is an rgb color
    // and a gray level stands last. At depth 4 a gray level of 15 fits and 16 does not. At depth 8
    // an rgb sample of 256 needs its high byte and is refused, while 255 passes.
    auto trns = [](int depth, int color_type, int num_palette, std::vector<uint8_t> alpha,
                   int count, png_color16_value tran) {
        return [=](Writer &w) {
            w.image(depth, color_type, num_palette);
            png_write_tRNS(w.ctx, alpha.data(), &tran, count, color_type);
        };
    };
    // The palette index must be below the palette size: 3 of 4 is written and 4 is refused. An
    // empty palette refuses even index 0 unless the MNG flag is given, and then index 9 goes out
    // untested.
    auto bkgd = [](int depth, int color_type, int num_palette, png_color16_value back,
                   uint32_t mng = 0) {
        return [=](Writer &w) {
            w.image(depth, color_type, num_palette);
            // The flags are stored in the context directly, after the image has been set up and
            // before the writer reads them. Rows that leave out the argument get 0, so they run
            // with the MNG extensions off.
            w.ctx->mng_features = mng;
            png_write_bKGD(w.ctx, &back, color_type);
        };
    };
    // The count is passed apart from the vector so that it can disagree with the data, as with -1
    // or with 3 entries for a palette of 2. A count below the palette size is accepted: one entry
    // for three colors is written.
    auto hist = [](int num_palette, std::vector<uint16_t> h, int count) {
        return [=](Writer &w) {
            w.image(8, 3, num_palette);
            png_write_hIST(w.ctx, h.data(), count);
        };
    };
    const png_color16_value none{};
    // clang-format off
    run_chunk_cases({
        {"tRNS palette", trns(8, 3, 4, {1, 2, 3}, 3, none), "tRNS", "\x01\x02\x03", {}},
        {"tRNS palette count 0",
         trns(8, 3, 4, {1}, 0, none),
         nullptr,
         "",
         {"Invalid number of transparent colors specified"}},
        {"tRNS palette count beyond palette",
         trns(8, 3, 2, {1, 2, 3}, 3, none),
         nullptr,
         "",
         {"Invalid number of transparent colors specified"}},
        {"tRNS gray", trns(4, 0, 0, {}, 0, {0, 0, 0, 0, 15}), "tRNS", be16(15), {}},
        {"tRNS gray out of range",
         trns(4, 0, 0, {}, 0, {0, 0, 0, 0, 16}),
         nullptr,
         "",
         {"Ignoring attempt to write tRNS chunk out-of-range for bit_depth"}},
        {"tRNS gray 16", trns(16, 0, 0, {}, 0, {0, 0, 0, 0, 65535}), "tRNS", be16(65535), {}},
        {"tRNS rgb", trns(8, 2, 0, {}, 0, {0, 1, 255, 3, 0}), "tRNS", be16(1) + be16(255) + be16(3), {}},
        {"tRNS rgb 16-bit values at depth 8",
         trns(8, 2, 0, {}, 0, {0, 1, 256, 3, 0}),
         nullptr,
         "",
         {"Ignoring attempt to write 16-bit tRNS chunk when bit_depth is 8"}},
        {"tRNS rgb 16", trns(16, 2, 0, {}, 0, {0, 1, 256, 3, 0}), "tRNS", be16(1) + be16(256) + be16(3), {}},
        {"tRNS gray alpha",
         trns(8, 4, 0, {}, 0, none),
         nullptr,
         "",
         {"Can't write tRNS with an alpha channel"}},
        {"tRNS rgba", trns(8, 6, 0, {}, 0, none), nullptr, "", {"Can't write tRNS with an alpha channel"}},

        {"bKGD palette", bkgd(8, 3, 4, {3, 0, 0, 0, 0}), "bKGD", "\x03", {}},
        {"bKGD palette index beyond",
         bkgd(8, 3, 4, {4, 0, 0, 0, 0}),
         nullptr,
         "",
         {"Invalid background palette index"}},
        {"bKGD empty palette allowed by MNG",
         bkgd(8, 3, 0, {9, 0, 0, 0, 0}, MNG_ALLOW_EMPTY_PLTE),
         "bKGD",
         "\x09",
         {}},
        {"bKGD empty palette without MNG",
         bkgd(8, 3, 0, {0, 0, 0, 0, 0}),
         nullptr,
         "",
         {"Invalid background palette index"}},
        {"bKGD rgb", bkgd(8, 2, 0, {0, 255, 0, 7, 0}), "bKGD", be16(255) + be16(0) + be16(7), {}},
        {"bKGD rgb 16-bit values at depth 8",
         bkgd(8, 6, 0, {0, 1, 2, 300, 0}),
         nullptr,
         "",
         {"Ignoring attempt to write 16-bit bKGD chunk when bit_depth is 8"}},
        {"bKGD rgba 16", bkgd(16, 6, 0, {0, 1, 2, 300, 0}), "bKGD", be16(1) + be16(2) + be16(300), {}},
        {"bKGD gray 4-bit 16",
         bkgd(4, 0, 0, {0, 0, 0, 0, 16}),
         nullptr,
         "",
         {"Ignoring attempt to write bKGD chunk out-of-range for bit_depth"}},
        {"bKGD gray 4-bit 15", bkgd(4, 0, 0, {0, 0, 0, 0, 15}), "bKGD", be16(15), {}},
        {"bKGD gray alpha 16", bkgd(16, 4, 0, {0, 0, 0, 0, 40000}), "bKGD", be16(40000), {}},

        {"hIST", hist(3, {1, 256, 65535}, 3), "hIST", be16(1) + be16(256) + be16(65535), {}},
        {"hIST fewer than the palette", hist(3, {7}, 1), "hIST", be16(7), {}},
        {"hIST beyond the palette",
         hist(2, {1, 2, 3}, 3),
         nullptr,
         "",
         {"Invalid number of histogram entries specified"}},
        {"hIST negative count",
         hist(2, {1}, -1),
         nullptr,
         "",
         {"Invalid number of histogram entries specified"}},
    });
    // clang-format on
}

TEST(AncillaryChunks, GeometryAndTime) {
    // Fields run year, month, day, hour, minute, second, so {2024, 12, 31, 23, 59, 60} becomes a
    // 16-bit year and the bytes 0c 1f 17 3b 3c. In the expected strings of these cases the s
    // suffix keeps the bytes after an embedded zero, and a literal is split after a hex escape so
    // that the digit behind it is not read as part of the escape.
    auto time = [](png_timestamp t) { return [=](Writer &w) { png_write_tIME(w.ctx, &t); }; };
    // Month 1 to 12, day 1 to 31, hour up to 23 and second up to 60, for a leap second, are
    // accepted; one step beyond drops the chunk. Unknown pHYs and oFFs units differ from this:
    // they warn, and the chunk is written with the unit as given. An oFFs position is signed, so
    // -1 goes out as 0xFFFFFFFF.
    const Strings bad_time{"Invalid time specified for tIME chunk"};
    // clang-format off
    run_chunk_cases({
        {"pHYs",
         [](Writer &w) { png_write_pHYs(w.ctx, 2835, 0xFFFFFFFFu, 1); },
         "pHYs",
         be32(2835) + be32(0xFFFFFFFFu) + "\x01",
         {}},
        {"pHYs unit 2",
         [](Writer &w) { png_write_pHYs(w.ctx, 1, 2, 2); },
         "pHYs",
         be32(1) + be32(2) + "\x02",
         {"Unrecognized unit type for pHYs chunk"}},
        {"oFFs",
         [](Writer &w) { png_write_oFFs(w.ctx, -1, 300, 0); },
         "oFFs",
         be32(0xFFFFFFFFu) + be32(300) + "\0"s,
         {}},
        {"oFFs unit 5",
         [](Writer &w) { png_write_oFFs(w.ctx, 1, 2, 5); },
         "oFFs",
         be32(1) + be32(2) + "\x05",
         {"Unrecognized unit type for oFFs chunk"}},
        {"sCAL",
         [](Writer &w) { png_write_sCAL(w.ctx, 1, 1.0, 2.5); },
         "sCAL",
         "\x01" "1.000000000000e+00\0" "2.500000000000e+00"s,
         {}},
        {"sCAL large exponent, unit not checked",
         [](Writer &w) { png_write_sCAL(w.ctx, 7, 1e300, 0.001); },
         "sCAL",
         "\x07" "1.000000000000e+300\0" "1.000000000000e-03"s,
         {}},
        {"tIME", time({2024, 12, 31, 23, 59, 60}), "tIME", be16(2024) + "\x0c\x1f\x17\x3b\x3c", {}},
        {"tIME minute 99 is not tested", time({1, 1, 1, 0, 99, 0}), "tIME", be16(1) + "\x01\x01\0\x63\0"s, {}},
        {"tIME month 0", time({2000, 0, 1, 0, 0, 0}), nullptr, "", bad_time},
        {"tIME month 13", time({2000, 13, 1, 0, 0, 0}), nullptr, "", bad_time},
        {"tIME day 0", time({2000, 1, 0, 0, 0, 0}), nullptr, "", bad_time},
        {"tIME day 32", time({2000, 1, 32, 0, 0, 0}), nullptr, "", bad_time},
        {"tIME hour 24", time({2000, 1, 1, 24, 0, 0}), nullptr, "", bad_time},
        {"tIME second 61", time({2000, 1, 1, 0, 0, 61}), nullptr, "", bad_time},
    });
    // clang-format on
}

TEST(AncillaryChunks, PhysicalCalibration) {
    // The parameter count is separate from the list so that the two can disagree. The count is
    // stored in one byte, so 256 is refused, as is -1.
    auto pcal = [](const char *purpose, int type, std::vector<const char *> params,
                   const char *units, int nparams) {
        return [=](Writer &w) {
            // The writer takes the count and units before the parameter array, an order unlike
            // that of the helper. The limits -2 and 70000 are the same in every row, which is why
            // the rows share one expected head.
            png_write_pCAL(w.ctx, purpose, -2, 70000, type, nparams, units, params.data());
        };
    };
    // The two limits as signed 32-bit big-endian values, -2 becoming 0xFFFFFFFE. They follow the
    // purpose and its zero byte, and are followed by the type byte, the count byte, the units and
    // the parameters. A zero byte stands between strings but not after the last: units "K" with
    // "a" and "bc" give K 0 a 0 b c. Null units with the parameters null and "b" give 0 0 b, two
    // empty strings and then the letter.
    const std::string head = be32(0xFFFFFFFEu) + be32(70000);
    // clang-format off
    run_chunk_cases({
        {"no parameters",
         pcal("temp", 0, {}, "K", 0),
         "pCAL",
         "temp\0"s + head + "\x00\x00"s + "K",
         {}},
        {"two parameters",
         pcal("temp", 1, {"a", "bc"}, "K", 2),
         "pCAL",
         "temp\0"s + head + "\x01\x02"s + "K\0a\0bc"s,
         {}},
        {"equation type 4 is written",
         pcal("temp", 4, {"x"}, "", 1),
         "pCAL",
         "temp\0"s + head + "\x04\x01"s + "\0x"s,
         {"Unrecognized equation type for pCAL chunk"}},
        {"purpose cleaned",
         pcal(" temp", 0, {}, "m", 0),
         "pCAL",
         "temp\0"s + head + "\x00\x00"s + "m",
         {"leading spaces removed from keyword"}},
        {"purpose rejected",
         pcal("", 0, {}, "m", 0),
         nullptr,
         "",
         {"zero length keyword"}},
        {"null units and parameters count as empty",
         pcal("p", 0, {nullptr, "b"}, nullptr, 2),
         "pCAL",
         "p\0"s + head + "\x00\x02"s + "\0\0b"s,
         {}},
        {"more parameters than the count byte holds",
         pcal("p", 0, std::vector<const char *>(256, "v"), "u", 256),
         nullptr,
         "",
         {"Invalid number of pCAL parameters"}},
        {"negative parameter count",
         pcal("p", 0, {}, "u", -1),
         nullptr,
         "",
         {"Invalid number of pCAL parameters"}},
    });
    // clang-format on
}

TEST(AncillaryChunks, SuggestedPalettes) {
    // Static storage lets the lambdas below use the array without capturing it. The values tell
    // the widths apart: at depth 8 the sample 0x1234 keeps 0x34 and 0x180 keeps 0x80, while the
    // last field, the frequency, has 16 bits at either depth. An entry thus takes 4 + 2 = 6 bytes
    // at depth 8 and 5 * 2 = 10 otherwise.
    static png_suggested_entry entries[] = {{0x1234, 0x56, 0xFF, 0x180, 7}, {1, 2, 3, 4, 0xBEEF}};
    auto splt = [](const char *name, uint8_t depth, int count) {
        return [=](Writer &w) {
            // The name field is a pointer to non-const char, so a literal needs the cast, and the
            // writer must only read through it. A count of -3 is expected to act like 0: name,
            // zero byte and depth are written with no entries.
            png_suggested_palette p{const_cast<char *>(name), depth, entries, count};
            png_write_sPLT(w.ctx, &p);
        };
    };
    // clang-format off
    run_chunk_cases({
        {"depth 8 keeps low bytes",
         splt("pal", 8, 2),
         "sPLT",
         "pal\0\x08"s + "\x34\x56\xFF\x80"s + be16(7) + "\x01\x02\x03\x04"s + be16(0xBEEF),
         {}},
        {"depth 16",
         splt("pal", 16, 1),
         "sPLT",
         "pal\0\x10"s + be16(0x1234) + be16(0x56) + be16(0xFF) + be16(0x180) + be16(7),
         {}},
        {"other depth stored as given, 10-byte entries",
         splt("p", 3, 1),
         "sPLT",
         "p\0\x03"s + be16(0x1234) + be16(0x56) + be16(0xFF) + be16(0x180) + be16(7),
         {}},
        {"no entries", splt("p", 8, 0), "sPLT", "p\0\x08"s, {}},
        {"negative count writes no entries", splt("p", 8, -3), "sPLT", "p\0\x08"s, {}},
        {"name rejected", splt("\t", 8, 1), nullptr, "", {"invalid keyword character 0x09",
                                                          "trailing spaces removed from keyword",
                                                          "Zero length keyword"}}});
}
// clang-format on

// ---- a whole datastream, judged by an independent checker ----

std::string run_pngcheck(const Bytes &png, int *status) {
    // mkstemp replaces the X characters in place, so the path has to be a writable array and not a
    // pointer to a literal.
    char path[] = "/tmp/zedara-wanc-XXXXXX";
    int fd = mkstemp(path);
    // Returning here leaves the status untouched. The caller must set it to a failing value
    // beforehand.
    if (fd < 0) return "no temporary file";
    // The stream takes over the descriptor, so the single fclose below closes both. It also
    // flushes the data, which has to be on disk before the checker opens the path.
    FILE *f = fdopen(fd, "wb");
    std::fwrite(png.data(), 1, png.size(), f);
    std::fclose(f);
    std::string out;
    // Standard error is merged into the pipe so that the checker's complaints appear in the report
    // a failing test prints.
    FILE *p = popen(("pngcheck -v " + std::string(path) + " 2>&1").c_str(), "r");
    char buf[512];
    size_t n;
    while (p != nullptr && (n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    *status = p != nullptr ? pclose(p) : -1;
    // The file can go only now: pclose has already waited for the checker to finish reading it.
    std::remove(path);
    return out;
}

TEST(AncillaryChunks, EveryWriterInOneDatastreamPassesPngcheck) {
    // A machine without the checker fails the test instead of skipping it, so a missing tool
    // cannot pass for a good result.
    if (std::system("command -v pngcheck >/dev/null 2>&1") != 0) FAIL() << "no pngcheck";
    Writer w;
    png_info_record *info = png_create_info_struct(w.ctx);
    // The whole stream is written inside one guarded body. If an error is raised, the ASSERT ends
    // the test before a half-written image is handed to the checker.
    ASSERT_FALSE(ztest::raises(w.ctx, [&] {
        png_set_IHDR(w.ctx, info, 4, 2, 8, COLOR_TYPE_PALETTE, 0, 0, 0);
        // Four colors set the limits for what follows: pixel values and the background index must
        // stay below 4, tRNS may have at most 4 entries, and hIST needs exactly 4.
        png_rgb_triple palette[4] = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
        png_set_PLTE(w.ctx, info, palette, 4);
        // Writes the start of the stream but stops short of the palette. PNG wants gAMA, cHRM,
        // iCCP and sBIT ahead of PLTE, so those four calls have to sit between this one and
        // png_write_info.
        png_write_info_before_PLTE(w.ctx, info);
        png_write_gAMA(w.ctx, 0.45455);
        png_write_cHRM(w.ctx, 0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06);
        // An ICC profile begins with its own size as a 32-bit big-endian number. The 4 size bytes
        // and 128 filler bytes make 132, so the stated size agrees with the real one.
        Bytes profile = bytes(be32(132) + std::string(128, 'i'));
        png_write_iCCP(w.ctx, "fake profile", 0, profile.data(), int(profile.size()));
        png_color8_bits sbit{5, 6, 5, 0, 0};
        png_write_sBIT(w.ctx, &sbit, COLOR_TYPE_PALETTE);
        // This brings out the palette. PNG requires tRNS, bKGD and hIST to come after PLTE and
        // before the image data, so they cannot move above this call or below the first row.
        png_write_info(w.ctx, info);

        const uint8_t alpha[2] = {0, 128};
        // The color pointer may be null here because a palette image uses the alpha list. Two
        // entries cover the first two colors, and PNG treats the remaining ones as opaque.
        png_write_tRNS(w.ctx, alpha, nullptr, 2, COLOR_TYPE_PALETTE);
        png_color16_value back{1, 0, 0, 0, 0};
        png_write_bKGD(w.ctx, &back, COLOR_TYPE_PALETTE);
        const uint16_t hist[4] = {1, 2, 3, 2};
        png_write_hIST(w.ctx, hist, 4);
        png_write_oFFs(w.ctx, -5, 7, 0);
        // Equation type 0 is the linear mapping, for which PNG expects exactly two parameters, so
        // the list and the count of 2 below belong together.
        const char *params[] = {"0", "1.5"};
        png_write_pCAL(w.ctx, "calibration", 0, 255, 0, 2, "meters", params);
        png_write_sCAL(w.ctx, 1, 0.5, 0.25);
        png_write_pHYs(w.ctx, 2835, 2835, 1);
        png_timestamp t{2024, 2, 29, 12, 30, 0};
        png_write_tIME(w.ctx, &t);
        png_suggested_entry entries[2] = {{255, 0, 0, 255, 10}, {0, 0, 255, 128, 5}};
        png_suggested_palette splt{const_cast<char *>("suggested"), 8, entries, 2};
        png_write_sPLT(w.ctx, &splt);
        png_write_tEXt(w.ctx, "Title", "A test image", 0);
        png_write_zTXt(w.ctx, "Comment", "Compressed comment text, compressed comment text.", 0, 0);
        png_write_iTXt(w.ctx, 2, "Description", "de", "Beschreibung", "Ein Bild");

        // One byte per pixel at depth 8, each a palette index from 0 to 3.
        uint8_t rows[2][4] = {{0, 1, 2, 3}, {3, 2, 1, 0}};
        png_write_row(w.ctx, rows[0]);
        png_write_row(w.ctx, rows[1]);
        // Text may also follow the image data. This call comes after the second and last row, by
        // which time the compressed data must be complete, and the checker would object to a chunk
        // in the middle of it.
        png_write_iTXt(w.ctx, 1, "Author", "en", "", "zedara");
        png_write_end(w.ctx, nullptr);
    }));
    // The first warning is read only when the expectation fails, that is, when the list has at
    // least one element.
    EXPECT_TRUE(w.m.warnings.empty()) << w.m.warnings[0];
    // Starts as a failure, so that an early return from the helper cannot look like success.
    int status = -1;
    std::string report = run_pngcheck(w.sink.bytes, &status);
    EXPECT_EQ(status, 0) << report;
    // A clean exit alone would not show that a chunk was left out, so the report is searched for
    // each type by name. sRGB is not in the stream because PNG advises against having it together
    // with iCCP.
    for (const char *type : {"gAMA", "cHRM", "iCCP", "sBIT", "tRNS", "bKGD", "hIST", "oFFs", "pCAL",
                             "sCAL", "pHYs", "tIME", "sPLT", "tEXt", "zTXt", "iTXt"})
        EXPECT_NE(report.find(std::string("chunk ") + type), std::string::npos) << type << "\n"
                                                                                << report;
    png_destroy_info_struct(w.ctx, &info);
}

TEST(AncillaryChunks, NullContextAndRecordsDoNothing) {
    png_write_gAMA(nullptr, 1.0);
    png_write_tEXt(nullptr, "k", "t", 0);
    png_write_zTXt(nullptr, "k", "t", 0, 0);
    png_write_iTXt(nullptr, 1, "k", "l", "", "t");
    png_write_pCAL(nullptr, "p", 0, 0, 0, 0, "", nullptr);
    // Both the context and the out pointer are null, so the context has to be tested before
    // anything is stored through the pointer.
    EXPECT_EQ(png_check_keyword(nullptr, "k", nullptr), 0);
    Writer w;
    // With a real context, a null record must be noticed before any field is read. The call is
    // dropped quietly, with neither output nor warning.
    png_write_sBIT(w.ctx, nullptr, 0);
    png_write_bKGD(w.ctx, nullptr, 0);
    png_write_tIME(w.ctx, nullptr);
    png_write_sPLT(w.ctx, nullptr);
    EXPECT_TRUE(w.sink.bytes.empty());
    EXPECT_TRUE(w.m.warnings.empty());
}

}  // namespace
