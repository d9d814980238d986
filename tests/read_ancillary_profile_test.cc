// SPDX-License-Identifier: Zlib
// The iCCP and sPLT readers: the embedded profile against its declared size
// and the size limit, and suggested palettes of either sample depth.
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
using ztest::icc_profile;
using ztest::iccp_payload;
using ztest::str;
using ztest::str0;
using Strings = std::vector<std::string>;

namespace {

// ---- iCCP ----

TEST(ProfileChunk, Cases) {
    // One iCCP payload with the limit it is read under and the result. In the payloads icc_profile
    // takes the declared size first and the actual length second: 800 and 900 must store 800
    // bytes, 1000 and 900 must store nothing.
    struct Case {
        const char *name;
        Bytes data;
        // Two rows set 1000 with the name "profile", whose letters, zero and method byte make a
        // prefix of 9 bytes. 988 + 9 = 997 fits; 998 + 9 = 1007 does not, although the profile
        // alone would. Zero sets no limit.
        uint32_t malloc_max;
        Strings warnings;          // exact, unless only the last one is given below
        std::string last_warning;  // when zlib's own text comes first
        uint32_t stored_length;    // 0: nothing stored
        // Defaulted so that a row names it only when it differs, as the last row does.
        const char *stored_name = "ICC";
        // clang-format off
    } cases[] = {
        {"whole profile", iccp_payload("ICC", icc_profile(100, 100)), 0, {}, "", 100},
        {"longer than declared", iccp_payload("ICC", icc_profile(800, 900)), 0, {}, "", 800},
        {"shorter than declared", iccp_payload("ICC", icc_profile(1000, 900)), 0,
         {"Ignoring truncated iCCP profile", "declared profile size = 1000", "actual profile length = 900"}, "", 0},
        {"nonzero method", iccp_payload("ICC", icc_profile(8, 8), 1), 0,
         {"Ignoring nonzero compression type in iCCP chunk"}, "", 8},
        {"name without end", str("ICC"), 0, {"Malformed iCCP chunk"}, "", 0},
        {"method byte only", concat({str0("ICC"), {0}}), 0, {"Malformed iCCP chunk"}, "", 0},
        {"empty chunk", {}, 0, {"Malformed iCCP chunk"}, "", 0},
        {"3-byte profile", iccp_payload("ICC", {0, 0, 3}), 0, {"Profile size field missing from iCCP chunk"}, "", 0},
        {"empty profile", iccp_payload("ICC", {}), 0, {"Profile size field missing from iCCP chunk"}, "", 0},
        {"broken datastream", concat({str0("ICC"), {0, 0x78, 0x9C, 0xFF, 0xFF}}), 0, {},
         "Profile size field missing from iCCP chunk", 0},
        {"over the size limit", iccp_payload("profile", icc_profile(998, 998)), 1000,
         {"Exceeded size limit while expanding chunk", "Profile size field missing from iCCP chunk"}, "", 0},
        {"under the size limit", iccp_payload("profile", icc_profile(988, 988)), 1000, {}, "", 988, "profile"},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f(COLOR_TYPE_RGB);
        // Must be set before the chunk is fed, as the limit acts while the profile is being
        // inflated.
        f.ctx->user_chunk_malloc_max = c.malloc_max;
        EXPECT_FALSE(f.feed("iCCP", c.data));
        // The broken datastream draws a message from zlib before the reader's own. That wording
        // belongs to the library, so such a row pins down only the final warning.
        if (c.last_warning.empty()) {
            EXPECT_EQ(f.m.warnings, c.warnings);
        } else {
            // Guards the call below: back() on an empty vector is undefined.
            ASSERT_FALSE(f.m.warnings.empty());
            EXPECT_EQ(f.m.warnings.back(), c.last_warning);
        }
        // Zero can stand for a dropped profile because a stored one has at least the 4 bytes of
        // its size field.
        if (c.stored_length == 0) {
            EXPECT_EQ(f.info->valid & INFO_iCCP, 0u);
            continue;
        }
        // Stops the test before the profile pointer and name are used on a record that holds
        // neither.
        ASSERT_EQ(f.info->valid & INFO_iCCP, INFO_iCCP);
        EXPECT_EQ(f.info->icc_length, c.stored_length);
        // Holds for the row with a nonzero method too: the chunk carries 1, is warned about and
        // inflated all the same, and the record still says 0.
        EXPECT_EQ(f.info->icc_compression, 0);
        // A profile longer than declared keeps its first `declared` bytes.
        EXPECT_EQ(Bytes(f.info->icc_profile, f.info->icc_profile + f.info->icc_length),
                  icc_profile(c.stored_length, c.stored_length));
        EXPECT_STREQ(f.info->icc_name, c.stored_name);
    }
}

// ---- sPLT ----

TEST(SuggestedPaletteChunk, Cases) {
    // One sPLT payload with the palette it must produce. An entry takes 6 bytes at depth 8 (four
    // samples of one byte and a two-byte frequency) and 10 bytes otherwise. So 12 bytes give two
    // entries, while 13 at depth 8 or 6 at depth 16 do not divide evenly and are refused.
    struct Case {
        const char *name;
        Bytes data;
        Strings warnings;
        std::vector<png_suggested_entry> entries;  // empty: nothing stored
        int depth;
        // clang-format off
    } cases[] = {
        {"depth 8", concat({str0("pal"), {8, 1, 2, 3, 4, 0x01, 0x02, 5, 6, 7, 8, 0, 9}}), {},
         {{1, 2, 3, 4, 0x0102}, {5, 6, 7, 8, 9}}, 8},
        {"depth 16", concat({str0("pal"), {16, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10}}), {},
         {{0x0102, 0x0304, 0x0506, 0x0708, 0x090A}}, 16},
        {"depth 4 reads as 16", concat({str0("pal"), {4}, Bytes(10, 1)}), {},
         {{0x0101, 0x0101, 0x0101, 0x0101, 0x0101}}, 4},
        {"13 bytes of 8-bit entries", concat({str0("pal"), {8}, Bytes(13, 0)}), {"sPLT chunk has bad length"}, {}, 0},
        {"6 bytes of 16-bit entries", concat({str0("pal"), {16}, Bytes(6, 0)}), {"sPLT chunk has bad length"}, {}, 0},
        {"name without end", str("palette"), {"malformed sPLT chunk"}, {}, 0},
        {"depth byte only", concat({str0("pal"), {8}}), {"malformed sPLT chunk"}, {}, 0},
        {"depth and one byte", concat({str0("pal"), {8, 0}}), {"sPLT chunk has bad length"}, {}, 0},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f(COLOR_TYPE_RGB);
        EXPECT_FALSE(f.feed("sPLT", c.data));
        EXPECT_EQ(f.m.warnings, c.warnings);
        if (c.entries.empty()) {
            // Checks the count, not a valid bit, because palettes are kept in a list that grows.
            EXPECT_EQ(f.info->suggested_palettes_count, 0u);
            continue;
        }
        // One chunk must append exactly one palette, and the line below needs it to exist.
        ASSERT_EQ(f.info->suggested_palettes_count, 1u);
        const png_suggested_palette &p = f.info->suggested_palettes[0];
        EXPECT_STREQ(p.name, "pal");
        // The depth is kept as the chunk gave it: a 4 is read with the 16-bit layout and still
        // recorded as 4.
        EXPECT_EQ(p.depth, c.depth);
        // Must match before the loop, which indexes the stored entries by the expected count.
        ASSERT_EQ(p.nentries, int32_t(c.entries.size()));
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(p.entries[i].red, c.entries[i].red) << i;
            EXPECT_EQ(p.entries[i].green, c.entries[i].green) << i;
            EXPECT_EQ(p.entries[i].blue, c.entries[i].blue) << i;
            EXPECT_EQ(p.entries[i].alpha, c.entries[i].alpha) << i;
            // The frequency is two bytes, high byte first, at either depth: 0x01, 0x02 gives
            // 0x0102 even where the samples are single bytes.
            EXPECT_EQ(p.entries[i].frequency, c.entries[i].frequency) << i;
        }
    }
}

}  // namespace
