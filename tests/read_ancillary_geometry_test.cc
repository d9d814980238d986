// SPDX-License-Identifier: Zlib
// The readers of the chunks about size and placement: pHYs, oFFs and tIME
// with their fixed layouts, pCAL and sCAL with their strings.
#include <gtest/gtest.h>

#include <cmath>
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
using ztest::pcal_payload;
using ztest::run_image_cases;
using ztest::str;
using ztest::str0;
using Strings = std::vector<std::string>;

namespace {

// ---- pHYs, oFFs, tIME ----

TEST(GeometryChunk, FixedLayouts) {
    // clang-format off
    run_image_cases({
        {"pHYs", 2, 8, 0, "pHYs", concat({be32(0xFFFFFFFFu), be32(3780), {7}}), {},
         [](const png_context &, const png_info_record &info) {
             // A value with the top bit set shows that the field is read as a full 32-bit unsigned
             // number; taken as signed it would come back as -1.
             EXPECT_EQ(info.x_pixels_per_unit, 0xFFFFFFFFu);
             EXPECT_EQ(info.y_pixels_per_unit, 3780u);
             // The unit byte is stored as it stands: 7 comes through with no warning, so code that
             // uses the record must be ready for unit values it does not know.
             EXPECT_EQ(info.phys_unit, 7);
         }},
        {"pHYs of 10 bytes", 2, 8, 0, "pHYs", Bytes(10, 0), {"Incorrect pHYs chunk length"},
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.valid, 0u); }},
        {"oFFs", 2, 8, 0, "oFFs", concat({be32(uint32_t(-5)), be32(12), {1}}), {},
         [](const png_context &, const png_info_record &info) {
             // Offsets are signed. The payload holds -5 as its two's complement pattern
             // 0xFFFFFFFB, and the reader has to turn that back into -5, unlike the unsigned pHYs
             // fields.
             EXPECT_EQ(info.x_offset, -5);
             EXPECT_EQ(info.y_offset, 12);
             EXPECT_EQ(info.offset_unit, 1);
         }},
        {"oFFs of 8 bytes", 2, 8, 0, "oFFs", Bytes(8, 0), {"Incorrect oFFs chunk length"}, nullptr},
        {"tIME", 2, 8, 0, "tIME", concat({be16(2024), {2, 29, 13, 14, 15}}), {},
         [](const png_context &, const png_info_record &info) {
             // The year takes two bytes, high byte first (2024 is 0x07E8), and the other five
             // fields take one byte each. That makes 7 bytes, which is why the row with 6 is
             // refused.
             EXPECT_EQ(info.time_stamp.year, 2024);
             EXPECT_EQ(info.time_stamp.month, 2);
             EXPECT_EQ(info.time_stamp.day, 29);
             EXPECT_EQ(info.time_stamp.hour, 13);
             EXPECT_EQ(info.time_stamp.minute, 14);
             EXPECT_EQ(info.time_stamp.second, 15);
         }},
        {"tIME of 6 bytes", 2, 8, 0, "tIME", Bytes(6, 0), {"Incorrect tIME chunk length"},
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.valid, 0u); }},
    });
    // clang-format on
}

// ---- pCAL ----

TEST(CalibrationChunk, Cases) {
    // One pCAL payload with what it must leave behind. Warnings and storage are separate columns
    // because they do not go together: equation type 7 is warned about and still stored, while a
    // wrong parameter count for a known type is warned about and dropped.
    struct Case {
        const char *name;
        Bytes data;
        // Compared as a whole list, so an empty one demands that the reader stays silent.
        Strings warnings;
        Strings params;  // with stored: the parameters stored
        bool stored;
        // clang-format off
    } cases[] = {
        {"type 0, last parameter without its zero",
         pcal_payload("depth", -7, 300, 0, 2, "m", concat({str0("0.5"), str("1e3")})), {}, {"0.5", "1e3"}, true},
        {"type 0, last parameter with its zero",
         pcal_payload("depth", -7, 300, 0, 2, "m", concat({str0("0.5"), str0("1e3")})), {}, {"0.5", "1e3"}, true},
        {"type 3 with 4", pcal_payload("p", 0, 1, 3, 4, "u", str("a\0b\0c\0d")), {}, {"a", "b", "c", "d"}, true},
        {"type 0 with 3", pcal_payload("p", 0, 1, 0, 3, "u", str("a\0b\0c")),
         {"Invalid pCAL parameters for equation type"}, {}, false},
        {"type 2 with 2", pcal_payload("p", 0, 1, 2, 2, "u", str("a\0b")),
         {"Invalid pCAL parameters for equation type"}, {}, false},
        {"type 7 with 1", pcal_payload("p", 0, 1, 7, 1, "u", str("a")),
         {"Unrecognized equation type for pCAL chunk"}, {"a"}, true},
        {"type 7 with none", pcal_payload("p", 0, 1, 7, 0, "u", {}),
         {"Unrecognized equation type for pCAL chunk"}, {}, true},
        {"3 announced, 2 present", pcal_payload("p", 0, 1, 1, 3, "u", str("a\0b")),
         {"Invalid pCAL data"}, {}, false},
        {"2 announced, none present", pcal_payload("p", 0, 1, 0, 2, "u", {}), {"Invalid pCAL data"}, {}, false},
        {"units run to the end", concat({str0("p"), be32(0), be32(1), {0, 2}, str("units")}),
         {"Invalid pCAL data"}, {}, false},
        {"11 bytes after the purpose", concat({str0("p"), Bytes(11, 1)}), {"Invalid pCAL data"}, {}, false},
        {"purpose without end", str("purpose"), {"Invalid pCAL data"}, {}, false},
        {"empty", {}, {"Invalid pCAL data"}, {}, false},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new reader for each row; with a shared one the second stored pCAL would count as a
        // duplicate and the warnings would pile up.
        Feeder f(COLOR_TYPE_RGB);
        // The result tells whether an error was raised. A malformed pCAL is never more than a
        // warning here, even when it is empty.
        EXPECT_FALSE(f.feed("pCAL", c.data));
        EXPECT_EQ(f.m.warnings, c.warnings);
        // Has to be an ASSERT, since the lines below follow pointers in the record that mean
        // something only when the chunk was stored. A failure ends the whole test, not just this
        // row.
        ASSERT_EQ((f.info->valid & INFO_pCAL) != 0, c.stored);
        if (!c.stored) continue;
        // The count is settled before the loop indexes pcal_params by the expected size. For type
        // 7 with no parameters both are 0 and the loop does not run.
        ASSERT_EQ(f.info->pcal_nparams, c.params.size());
        for (size_t i = 0; i < c.params.size(); ++i)
            EXPECT_STREQ(f.info->pcal_params[i], c.params[i].c_str());
    }
    // The table compares only the parameters, so one more chunk checks the other fields. It also
    // covers type 1 with its three parameters accepted.
    Feeder f(COLOR_TYPE_RGB);
    // An octal escape takes at most three digits, so "1\0002\0003" is the five bytes 1, zero, 2,
    // zero, 3. Written as \02 the zero and the digit would merge into one byte.
    EXPECT_FALSE(f.feed("pCAL", pcal_payload("depth", -7, 300, 1, 3, "m", str("1\0002\0003"))));
    EXPECT_STREQ(f.info->pcal_purpose, "depth");
    // The end points are signed 32-bit values; an unsigned read would give a huge positive number
    // here.
    EXPECT_EQ(f.info->pcal_x0, -7);
    EXPECT_EQ(f.info->pcal_x1, 300);
    EXPECT_EQ(f.info->pcal_type, 1);
    EXPECT_STREQ(f.info->pcal_units, "m");
}

// ---- sCAL ----

TEST(PhysicalScaleChunk, Cases) {
    // One sCAL payload with what it must leave behind. The payload is a unit byte, the width with
    // its terminating zero, then the height, whose own zero may be left out. Width and height
    // travel as decimal text and are stored as doubles.
    struct Case {
        const char *name;
        Bytes data;
        Strings warnings;
        bool stored;
        // Unit, width and height are compared only for stored rows; the rejected rows fill them
        // with zeros that nobody reads.
        int unit;
        double width, height;
        // clang-format off
    } cases[] = {
        {"metres", concat({{1}, str0("2.5"), str("3e1")}), {}, true, 1, 2.5, 30.0},
        {"height with its zero", concat({{2}, str0("0.25"), str0("4")}), {}, true, 2, 0.25, 4.0},
        {"unit 255", concat({{255}, str0("1"), str("1")}), {}, true, 255, 1.0, 1.0},
        {"negative width", concat({{1}, str0("-1"), str("3")}), {"Invalid sCAL data"}, false, 0, 0, 0},
        {"zero height", concat({{1}, str0("1"), str("0")}), {"Invalid sCAL data"}, false, 0, 0, 0},
        {"letter after width", concat({{1}, str0("2.5x"), str("3")}), {"malformed width string in sCAL chunk"}, false, 0, 0, 0},
        {"letter after height", concat({{1}, str0("2.5"), str("3y")}), {"malformed height string in sCAL chunk"}, false, 0, 0, 0},
        {"no height", concat({{1}, str("2.5")}), {"Truncated sCAL chunk"}, false, 0, 0, 0},
        {"empty height", concat({{1}, str0("2.5")}), {"Invalid sCAL data"}, false, 0, 0, 0},
        {"unit byte only", {1}, {"Truncated sCAL chunk"}, false, 0, 0, 0},
        {"empty chunk", {}, {"Truncated sCAL chunk"}, false, 0, 0, 0},
    };
    // clang-format on
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f(COLOR_TYPE_RGB);
        EXPECT_FALSE(f.feed("sCAL", c.data));
        EXPECT_EQ(f.m.warnings, c.warnings);
        // The last two kinds of failure differ in their text but not in their effect: a string
        // that does not parse to its end, as 2.5x, and a number that is zero or negative both
        // leave the bit clear.
        ASSERT_EQ((f.info->valid & INFO_sCAL) != 0, c.stored);
        if (!c.stored) continue;
        // The row with 255 shows that the byte is widened without a sign, as -1 would be stored
        // otherwise, and that the unit is not checked against a range.
        EXPECT_EQ(f.info->scal_unit, c.unit);
        // Compares within a few units in the last place, so the test does not depend on the exact
        // rounding of the text conversion. The text 3e1 has to give 30.0, so exponents are
        // accepted.
        EXPECT_DOUBLE_EQ(f.info->scal_width, c.width);
        EXPECT_DOUBLE_EQ(f.info->scal_height, c.height);
    }
    // A number that is not one compares false and so passes.
    Feeder f(COLOR_TYPE_RGB);
    EXPECT_FALSE(f.feed("sCAL", concat({{1}, str0("nan"), str("2")})));
    // Tested with isnan because a NaN is unequal even to itself, so comparing with an expected
    // value would fail.
    EXPECT_TRUE(std::isnan(f.info->scal_width));
}

}  // namespace
