// SPDX-License-Identifier: Zlib
// cICP, mDCV, cLLI and eXIf: tables of valid and invalid chunks (length,
// place, duplicates, values) for both readers and of values for the setters;
// the keep list still hands them over as unknown chunks; a file with all of
// them and an animation is written, read back, and checked by Pillow and
// pngcheck.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "support/apng.hpp"
#include "support/png_builder.hpp"
#include "support/pngsuite_files.hpp"

using namespace ztest;
using Strings = std::vector<std::string>;

namespace {

// Slots in the file made by build(), relative to its one PLTE and its one IDAT. The placement
// rules under test depend on nothing finer than these three.
enum Where { before_plte, after_plte, after_idat };

// One chunk to insert. The data goes in as given, so a case can hold a wrong length or bad values,
// and the CRC matches unless bad_crc is set.
struct Placed {
    Where where;
    std::string type;
    Bytes data;
    // Comes last and has a default, so that most table rows can leave it out of their braces.
    bool bad_crc = false;
};

// Makes a 2x2 palette PNG with the given chunks around PLTE and IDAT. The slot decides the place
// first. Within one slot the chunks keep their order in the list, which the duplicate cases rely
// on to know which copy comes first.
Bytes build(const std::vector<Placed> &chunks) {
    PngBuilder b;
    b.signature().ihdr(2, 2, 8, COLOR_TYPE_PALETTE);
    auto put = [&](Where w) {
        // Goes through the whole list once per slot, so the list itself need not be sorted by
        // place.
        for (const Placed &p : chunks)
            if (p.where == w) {
                if (p.bad_crc)
                    b.chunk(p.type, p.data, bad_crc());
                else
                    b.chunk(p.type, p.data);
            }
    };
    put(before_plte);
    b.plte(4);
    put(after_plte);
    // Two rows of three bytes: filter type 0, then two palette indices. The highest index is 3, so
    // a palette of four entries covers them all.
    b.idat(Bytes{0, 1, 2, 0, 3, 0});
    put(after_idat);
    b.iend();
    return b.bytes();
}

// The shortest form used here: byte order mark, the TIFF number 42, the offset 8 of the first
// directory, and a directory count of zero, all big-endian. exif_le is the same in little-endian
// order.
const Bytes exif_be = {'M', 'M', 0, 0x2a, 0, 0, 0, 8, 0, 0};
const Bytes exif_le = {'I', 'I', 0x2a, 0, 8, 0, 0, 0, 0, 0};

// A 24-byte mDCV body: eight 16-bit chromaticities counting up from v, then the two 32-bit
// luminances. Consecutive values make swapped fields show up. With v = 50000 the first is exactly
// 1.0 and the second, 50001, is already too large.
Bytes mdcv(uint16_t v = 15000, uint32_t max_l = 10000000, uint32_t min_l = 50) {
    Bytes out;
    for (int i = 0; i < 8; ++i) {
        Bytes b = be16(uint16_t(v + i));
        out.insert(out.end(), b.begin(), b.end());
    }
    // Maximum before minimum, the order in which the chunk stores them.
    return concat({out, be32(max_l), be32(min_l)});
}

// What one read left behind, copied into plain values so that it can be inspected after the
// context and the info record are destroyed.
struct Seen {
    bool failed = false;
    Messages m;
    // The whole mask. Each test cuts out the bits it cares about, as IHDR and PLTE set bits of
    // their own.
    uint32_t valid = 0;
    uint8_t cicp[4] = {};
    uint32_t mdcv_fixed[10] = {};
    double mdcv_float[10] = {};
    uint32_t clli[2] = {};
    double clli_float[2] = {};
    Bytes exif;
    std::vector<std::string> unknown_names;
    std::vector<Bytes> unknown_data;
};

// Collects the results through the public getters, with both the fixed and the floating forms of
// mDCV and cLLI so that their scaling can be compared. The readers call it inside raises(), as
// their last step, when chunks after the image have been read too.
void take(png_context *ctx, png_info_record *info, Seen &s) {
    s.valid = png_get_valid(ctx, info, 0xFFFFFFFFu);
    png_get_cICP(ctx, info, &s.cicp[0], &s.cicp[1], &s.cicp[2], &s.cicp[3]);
    uint32_t *f = s.mdcv_fixed;
    png_get_mDCV_fixed(ctx, info, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6], &f[7], &f[8],
                       &f[9]);
    double *d = s.mdcv_float;
    png_get_mDCV(ctx, info, &d[0], &d[1], &d[2], &d[3], &d[4], &d[5], &d[6], &d[7], &d[8], &d[9]);
    png_get_cLLI_fixed(ctx, info, &s.clli[0], &s.clli[1]);
    png_get_cLLI(ctx, info, &s.clli_float[0], &s.clli_float[1]);
    uint8_t *e = nullptr;
    uint32_t n = 0;
    // The pointer and length are used only when the getter reports the chunk. Otherwise s.exif
    // stays empty.
    if (png_get_eXIf(ctx, info, &e, &n)) s.exif.assign(e, e + n);
    png_unknown_record *u = nullptr;
    int count = png_get_unknown_chunks(ctx, info, &u);
    for (int i = 0; i < count; ++i) {
        // The length is given explicitly, so exactly the four letters are taken and no terminator
        // is needed.
        s.unknown_names.emplace_back(reinterpret_cast<const char *>(u[i].name), 4);
        s.unknown_data.emplace_back(u[i].data, u[i].data + u[i].size);
    }
}

using Configure = std::function<void(png_context *)>;

// Reads a PNG through the pull interface and returns what was found. An error raised by the
// library ends up in failed and m instead of ending the test. The picture must have two rows, as
// those from build() and write_everything() do.
Seen read_sequential(const Bytes &png, const Configure &configure = nullptr) {
    Seen s;
    // The context records its messages into s.m, so it has to be destroyed before s is handed to
    // the caller.
    png_context *ctx = new_context(&s.m);
    png_info_record *info = png_create_info_struct(ctx);
    MemorySource src{png, 0};
    use_memory_source(ctx, &src);
    // Outside the frames png_error can leave.
    Bytes rows;
    s.failed = raises(ctx, [&] {
        // An empty function tests false and is skipped. This must run before png_read_info,
        // because the keep list decides what happens to chunks met there.
        if (configure) configure(ctx);
        png_read_info(ctx, info);
        png_read_update_info(ctx, info);
        // The row size is asked for after png_read_update_info, when the output format is settled.
        // The factor 2 is the fixed picture height: a 3x2 RGB file gives 2 * 9 = 18 bytes.
        rows.assign(2 * size_t(png_get_rowbytes(ctx, info)), 0);
        uint8_t *p[2] = {rows.data(), rows.data() + rows.size() / 2};
        png_read_image(ctx, p);
        // Passing info here lets the chunks behind the image data, such as a late eXIf, reach the
        // record that take() looks at.
        png_read_end(ctx, info);
        take(ctx, info, s);
    });
    // Reached after success and after an error alike, since raises() returns in both cases.
    png_destroy_read_struct(&ctx, &info, nullptr);
    return s;
}

// The same read through the push interface, so each table row can be held to one expected result
// for both. No row callback is set: only the chunks matter here, not the pixels.
Seen read_push(const Bytes &png, const Configure &configure = nullptr) {
    Seen s;
    png_context *ctx = new_context(&s.m);
    png_info_record *info = png_create_info_struct(ctx);
    png_set_progressive_read_fn(ctx, nullptr, nullptr, nullptr, nullptr);
    Bytes slice;  // outside the frames png_error can leave
    s.failed = raises(ctx, [&] {
        if (configure) configure(ctx);
        // Three bytes at a time split the 8-byte signature as 3 + 3 + 2 and cut through chunk
        // lengths, names, bodies and CRCs, so the reader has to resume in the middle of each. The
        // last slice may be shorter.
        for (size_t at = 0; at < png.size(); at += 3) {
            slice.assign(png.begin() + long(at), png.begin() + long(std::min(png.size(), at + 3)));
            png_process_data(ctx, info, slice.data(), uint32_t(slice.size()));
        }
        take(ctx, info, s);
    });
    png_destroy_read_struct(&ctx, &info, nullptr);
    return s;
}

// One row of the reader table. The warnings must match in full and in order, so an extra message
// fails the case just as a missing one does. A null check means that the mask and the warnings say
// enough.
struct ReadCase {
    const char *name;
    std::vector<Placed> chunks;
    Strings warnings;
    uint32_t valid;  // of the four bits
    std::function<void(const Seen &)> check;
};

// The valid bits of the four chunks, used to hide those that belong to the rest of the file.
constexpr uint32_t four = PNG_INFO_cICP | PNG_INFO_mDCV | PNG_INFO_cLLI | PNG_INFO_eXIf;

// Runs each case through both readers. A rejected chunk costs a warning and its valid bit, but the
// read itself must still succeed.
TEST(Png3Chunks, ReaderTable) {
    // clang-format off
    const ReadCase cases[] = {
        {"all valid",
         {{before_plte, "cICP", {9, 16, 0, 1}},
          {before_plte, "mDCV", mdcv()},
          {after_plte, "cLLI", concat({be32(10000000), be32(4000000)})},
          {after_plte, "eXIf", exif_be}},
         {},
         four,
         [](const Seen &s) {
             EXPECT_EQ(s.cicp[0], 9);
             EXPECT_EQ(s.cicp[1], 16);
             EXPECT_EQ(s.cicp[3], 1);
             EXPECT_EQ(s.mdcv_fixed[0], 15000u);
             // The last of the eight chromaticities, 15000 + 7, which shows that none was skipped
             // or swapped on the way.
             EXPECT_EQ(s.mdcv_fixed[7], 15007u);
             EXPECT_EQ(s.mdcv_fixed[8], 10000000u);
             EXPECT_EQ(s.mdcv_fixed[9], 50u);
             // Chromaticities are stored in units of 1/50000, so 15000 / 50000 = 0.3.
             EXPECT_DOUBLE_EQ(s.mdcv_float[0], 0.3);
             // Luminances are stored in units of 1/10000: 10000000 / 10000 = 1000, and below, 50 /
             // 10000 = 0.005. The cLLI levels use the same unit.
             EXPECT_DOUBLE_EQ(s.mdcv_float[8], 1000.0);
             EXPECT_DOUBLE_EQ(s.mdcv_float[9], 0.005);
             EXPECT_EQ(s.clli[0], 10000000u);
             EXPECT_DOUBLE_EQ(s.clli_float[1], 400.0);
             EXPECT_EQ(s.exif, exif_be);
         }},
        {"mDCV after PLTE is accepted", {{after_plte, "mDCV", mdcv()}}, {}, PNG_INFO_mDCV, nullptr},
        {"little-endian eXIf after the image", {{after_idat, "eXIf", exif_le}}, {}, PNG_INFO_eXIf,
         [](const Seen &s) { EXPECT_EQ(s.exif, exif_le); }},
        {"cICP after PLTE", {{after_plte, "cICP", {1, 13, 0, 0}}}, {"Out of place cICP chunk"}, 0,
         nullptr},
        {"cICP after IDAT", {{after_idat, "cICP", {1, 13, 0, 0}}}, {"Invalid cICP after IDAT"}, 0,
         nullptr},
        {"mDCV after IDAT", {{after_idat, "mDCV", mdcv()}}, {"Invalid mDCV after IDAT"}, 0, nullptr},
        {"cLLI after IDAT", {{after_idat, "cLLI", Bytes(8, 0)}}, {"Invalid cLLI after IDAT"}, 0,
         nullptr},
        {"cICP short", {{before_plte, "cICP", {1, 13, 0}}}, {"Incorrect cICP chunk length"}, 0, nullptr},
        {"cICP long", {{before_plte, "cICP", {1, 13, 0, 0, 0}}}, {"Incorrect cICP chunk length"}, 0,
         nullptr},
        {"mDCV short", {{before_plte, "mDCV", Bytes(23, 0)}}, {"Incorrect mDCV chunk length"}, 0,
         nullptr},
        {"cLLI long", {{before_plte, "cLLI", Bytes(9, 0)}}, {"Incorrect cLLI chunk length"}, 0,
         nullptr},
        {"eXIf short", {{before_plte, "eXIf", {'M', 'M', 0}}}, {"Incorrect eXIf chunk length"}, 0,
         nullptr},
        {"eXIf without a TIFF header", {{before_plte, "eXIf", Bytes{'E', 'x', 'i', 'f', 0, 0}}},
         {"Invalid eXIf data"}, 0, nullptr},
        {"cICP matrix coefficients not 0", {{before_plte, "cICP", {9, 16, 1, 1}}},
         {"Invalid cICP matrix coefficients"}, 0, nullptr},
        {"cICP range flag 2", {{before_plte, "cICP", {9, 16, 0, 2}}}, {"Invalid cICP full range flag"},
         0, nullptr},
        {"mDCV chromaticity above 1", {{before_plte, "mDCV", mdcv(50000)}},
         {"Invalid mDCV chromaticity"}, 0, nullptr},
        {"mDCV minimum above maximum", {{before_plte, "mDCV", mdcv(15000, 10, 11)}},
         {"Invalid mDCV luminance"}, 0, nullptr},
        {"cLLI beyond 31 bits", {{before_plte, "cLLI", concat({be32(0x80000000u), be32(1)})}},
         {"Invalid cLLI light level"}, 0, nullptr},
        {"duplicates",
         {{before_plte, "cICP", {1, 13, 0, 0}},
          {before_plte, "cICP", {9, 16, 0, 1}},
          {before_plte, "mDCV", mdcv()},
          {before_plte, "mDCV", mdcv(1)},
          {after_plte, "cLLI", Bytes(8, 0)},
          {after_plte, "cLLI", Bytes(8, 1)},
          {after_plte, "eXIf", exif_be},
          {after_idat, "eXIf", exif_le}},
         {"Duplicate cICP chunk", "Duplicate mDCV chunk", "Duplicate cLLI chunk",
          "Duplicate eXIf chunk"},
         four,
         [](const Seen &s) {
             EXPECT_EQ(s.cicp[0], 1);  // the first of each stands
             // The second mDCV starts at 1, so a later chunk overwriting the first would show
             // here.
             EXPECT_EQ(s.mdcv_fixed[0], 15000u);
             EXPECT_EQ(s.clli[0], 0u);
             // The second eXIf follows IDAT, a place where a lone eXIf is accepted, so it is
             // turned down for being a duplicate and not for its position.
             EXPECT_EQ(s.exif, exif_be);
         }},
        {"bad CRC drops the chunk", {{before_plte, "cICP", {9, 16, 0, 1}, true}}, {"cICP: CRC error"},
         0, nullptr},
    };
    // clang-format on
    for (const ReadCase &c : cases) {
        Bytes png = build(c.chunks);
        for (int push = 0; push < 2; ++push) {
            Seen s = push ? read_push(png) : read_sequential(png);
            std::string how = std::string(c.name) + (push ? " (push)" : " (sequential)");
            // The message is built only when the assertion fails, so errors[0] is not touched
            // after a good read.
            ASSERT_FALSE(s.failed) << how << ": " << s.m.errors[0];
            EXPECT_EQ(s.m.warnings, c.warnings) << how;
            EXPECT_EQ(s.valid & four, c.valid) << how;
            // A known chunk that was rejected must not turn up as an unknown one instead.
            EXPECT_TRUE(s.unknown_names.empty()) << how;
            if (c.check) {
                // The checks in the table carry no case name of their own, so the trace adds it to
                // their failures.
                SCOPED_TRACE(how);
                c.check(s);
            }
        }
    }
}

// The chunk follows the signature directly. Eight bytes is the wrong length for several of these
// types, such as the 4-byte cICP, so the expected message also shows that the missing IHDR is
// noticed before the length.
TEST(Png3Chunks, MissingIhdrIsAnErrorAsForTheOlderChunks) {
    for (const char *type : {"cICP", "mDCV", "cLLI", "eXIf", "acTL", "fcTL", "fdAT"}) {
        Bytes png = PngBuilder().signature().chunk(type, Bytes(8, 0)).bytes();
        Seen s = read_sequential(png);
        EXPECT_TRUE(s.failed) << type;
        // Has to stop the test when it fails, because the next line reads the first element.
        ASSERT_FALSE(s.m.errors.empty()) << type;
        EXPECT_EQ(s.m.errors[0], std::string("Missing IHDR before ") + type);
    }
}

// Named in the keep list, the chunks come to the caller as unknown chunks,
// byte for byte, as they did before the library knew them.
TEST(Png3Chunks, KeepListStillHandsThemOverAsUnknownChunks) {
    // clang-format off
    const std::vector<Placed> chunks = {
        {before_plte, "acTL", concat({be32(1), be32(0)})},
        {before_plte, "cICP", {9, 16, 0, 1}},
        {before_plte, "mDCV", mdcv()},
        {after_plte, "cLLI", Bytes(8, 3)},
        {after_plte, "eXIf", exif_be},
        {after_plte, "fcTL", concat({be32(0), be32(2), be32(2), be32(0), be32(0), be16(1), be16(1),
                                     Bytes{0, 0}})},
    };
    // clang-format on
    Bytes png = build(chunks);
    // Five bytes per entry: four letters and a zero. The literal's own terminator completes the
    // last entry. The count passed with the list, 7, must follow any change made here.
    static const uint8_t names[] = "acTL\0cICP\0mDCV\0cLLI\0eXIf\0fcTL\0fdAT";
    for (int keep : {PNG_HANDLE_CHUNK_ALWAYS, PNG_HANDLE_CHUNK_IF_SAFE}) {
        // The library's way of taking a known chunk over: keep unknown
        // chunks, and name the chunk in the list.
        Configure configure = [keep](png_context *ctx) {
            png_set_keep_unknown_chunks(ctx, keep, nullptr, 0);
            png_set_keep_unknown_chunks(ctx, keep, names, 7);
        };
        for (int push = 0; push < 2; ++push) {
            Seen s = push ? read_push(png, configure) : read_sequential(png, configure);
            std::string how = "keep " + std::to_string(keep) + (push ? " push" : " sequential");
            ASSERT_FALSE(s.failed) << how;
            // Handed over as unknown means not parsed as well, so none of the known bits may be
            // set.
            EXPECT_EQ(s.valid & (four | PNG_INFO_acTL), 0u) << how;
            std::vector<std::string> expected_names;
            for (const Placed &p : chunks) expected_names.push_back(p.type);
            // File order equals list order here only because the list already runs from
            // before_plte to after_plte; build() would regroup a mixed list by slot.
            EXPECT_EQ(s.unknown_names, expected_names) << how;
            // Walks what was sent (i) and what came back (j) side by side, and j moves on only at
            // a match. The second bound keeps the walk inside the results when the name check
            // above has failed, since that check does not stop the test.
            for (size_t i = 0, j = 0; i < chunks.size() && j < s.unknown_data.size(); ++i)
                if (chunks[i].type == s.unknown_names[j]) {
                    EXPECT_EQ(s.unknown_data[j], chunks[i].data) << how;
                    ++j;
                }
        }
    }
    // Without the list they are known chunks: the keep-all policy covers
    // only chunks without a reader, as for the older chunks.
    Seen s = read_sequential(png, [](png_context *ctx) {
        png_set_keep_unknown_chunks(ctx, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    });
    EXPECT_TRUE(s.unknown_names.empty());
    EXPECT_EQ(s.valid & (four | PNG_INFO_acTL), four | PNG_INFO_acTL);
}

// One setter call with its expected outcome: accepted silently with the bit set, or refused with
// exactly one warning and the bit left clear.
struct SetterCase {
    const char *name;
    std::function<void(png_context *, png_info_record *)> set;
    const char *warning;  // null: accepted
    uint32_t bit;
};

// Each case gets a fresh context and record, so a bit or warning from one cannot hide the result
// of the next. The float limits apply after scaling: a cLLI level of 1e9 becomes 1e13 units, far
// beyond 31 bits.
TEST(Png3Chunks, SetterTable) {
    // clang-format off
    const SetterCase cases[] = {
        {"cICP", [](auto c, auto i) { png_set_cICP(c, i, 12, 13, 0, 1); }, nullptr, PNG_INFO_cICP},
        {"cICP primaries 256", [](auto c, auto i) { png_set_cICP(c, i, 256, 13, 0, 1); },
         "Invalid cICP code point", PNG_INFO_cICP},
        {"cICP negative transfer", [](auto c, auto i) { png_set_cICP(c, i, 1, -1, 0, 1); },
         "Invalid cICP code point", PNG_INFO_cICP},
        {"cICP matrix 1", [](auto c, auto i) { png_set_cICP(c, i, 1, 13, 1, 1); },
         "Invalid cICP matrix coefficients", PNG_INFO_cICP},
        {"cICP range 2", [](auto c, auto i) { png_set_cICP(c, i, 1, 13, 0, 2); },
         "Invalid cICP full range flag", PNG_INFO_cICP},
        {"mDCV fixed",
         [](auto c, auto i) {
             // The fixed values are the float case below in chunk units: 0.708 * 50000 = 35400,
             // 0.3127 * 50000 = 15635, 1000 * 10000 = 10000000 and 0.0001 * 10000 = 1.
             png_set_mDCV_fixed(c, i, 35400, 14600, 8500, 39850, 6550, 2300, 15635, 16450, 10000000, 1);
         },
         nullptr, PNG_INFO_mDCV},
        {"mDCV float", [](auto c, auto i) {
             png_set_mDCV(c, i, 0.708, 0.292, 0.17, 0.797, 0.131, 0.046, 0.3127, 0.329, 1000, 0.0001);
         }, nullptr, PNG_INFO_mDCV},
        {"mDCV fixed chromaticity 50001",
         [](auto c, auto i) { png_set_mDCV_fixed(c, i, 50001, 0, 0, 0, 0, 0, 0, 0, 1, 0); },
         "Invalid mDCV chromaticity", PNG_INFO_mDCV},
        {"mDCV float negative", [](auto c, auto i) {
             // Scaled, this would be -5000, which an unsigned chunk field cannot hold.
             png_set_mDCV(c, i, -0.1, 0.3, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329, 1000, 0);
         }, "Invalid mDCV chromaticity", PNG_INFO_mDCV},
        {"mDCV float NaN", [](auto c, auto i) {
             // The chromaticities are all valid, so the warning must come from the NaN maximum.
             // Every ordered comparison with NaN is false, so a plain test for "too large" would
             // let it through.
             png_set_mDCV(c, i, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06, 0.3127, 0.329, std::nan(""), 0);
         }, "Invalid mDCV luminance", PNG_INFO_mDCV},
        {"mDCV minimum above maximum",
         [](auto c, auto i) { png_set_mDCV_fixed(c, i, 1, 1, 1, 1, 1, 1, 1, 1, 10, 11); },
         "Invalid mDCV luminance", PNG_INFO_mDCV},
        {"mDCV maximum beyond 31 bits",
         [](auto c, auto i) { png_set_mDCV_fixed(c, i, 1, 1, 1, 1, 1, 1, 1, 1, 0x80000000u, 0); },
         "Invalid mDCV luminance", PNG_INFO_mDCV},
        {"cLLI fixed", [](auto c, auto i) { png_set_cLLI_fixed(c, i, 10000000, 4000000); }, nullptr,
         PNG_INFO_cLLI},
        {"cLLI float", [](auto c, auto i) { png_set_cLLI(c, i, 1000.0, 400.0); }, nullptr, PNG_INFO_cLLI},
        {"cLLI beyond 31 bits", [](auto c, auto i) { png_set_cLLI_fixed(c, i, 0x80000000u, 0); },
         "Invalid cLLI light level", PNG_INFO_cLLI},
        {"cLLI float too large", [](auto c, auto i) { png_set_cLLI(c, i, 1e9, 0); },
         "Invalid cLLI light level", PNG_INFO_cLLI},
        {"eXIf", [](auto c, auto i) { png_set_eXIf(c, i, exif_le.data(), uint32_t(exif_le.size())); },
         nullptr, PNG_INFO_eXIf},
        {"eXIf null", [](auto c, auto i) { png_set_eXIf(c, i, nullptr, 8); }, "Invalid eXIf data",
         PNG_INFO_eXIf},
        {"eXIf no header",
         [](auto c, auto i) { static const uint8_t x[] = "Exif\0\0MM"; png_set_eXIf(c, i, x, 8); },
         "Invalid eXIf data", PNG_INFO_eXIf},
        {"acTL", [](auto c, auto i) { png_set_acTL(c, i, 3, 0); }, nullptr, PNG_INFO_acTL},
        {"acTL no frames", [](auto c, auto i) { png_set_acTL(c, i, 0, 0); }, "Invalid acTL values",
         PNG_INFO_acTL},
    };
    // clang-format on
    for (const SetterCase &c : cases) {
        Messages m;
        png_context *ctx =
            png_create_write_struct(ZEDARA_VERSION_TEXT, &m, record_error, record_warning);
        png_info_record *info = png_create_info_struct(ctx);
        // Refusing a value must not raise an error: the setters warn and return.
        ASSERT_FALSE(raises(ctx, [&] { c.set(ctx, info); })) << c.name;
        if (c.warning == nullptr) {
            EXPECT_TRUE(m.warnings.empty()) << c.name;
            EXPECT_EQ(png_get_valid(ctx, info, c.bit), c.bit) << c.name;
        } else {
            EXPECT_EQ(m.warnings, Strings{c.warning}) << c.name;
            EXPECT_EQ(png_get_valid(ctx, info, c.bit), 0u) << c.name;
        }
        png_destroy_write_struct(&ctx, &info);
    }
}

// Checks that the floating setters round to the nearest unit instead of cutting off. Decimals such
// as 0.708 have no exact binary form, so a product can land just below the whole number meant.
TEST(Png3Chunks, FloatFormsRoundToTheChunkUnits) {
    png_context *ctx = png_create_write_struct(ZEDARA_VERSION_TEXT, nullptr, nullptr, nullptr);
    png_info_record *info = png_create_info_struct(ctx);
    png_set_mDCV(ctx, info, 0.708, 0.292, 0.17, 0.797, 0.131, 0.046, 0.3127, 0.329, 1000, 0.0001);
    uint32_t f[10];
    ASSERT_TRUE(png_get_mDCV_fixed(ctx, info, &f[0], &f[1], &f[2], &f[3], &f[4], &f[5], &f[6],
                                   &f[7], &f[8], &f[9]));
    const uint32_t want[10] = {35400, 14600, 8500, 39850, 6550, 2300, 15635, 16450, 10000000, 1};
    for (int i = 0; i < 10; ++i) EXPECT_EQ(f[i], want[i]) << i;
    // One value for each direction: 1000.00004 * 10000 = 10000000.4 goes down to 10000000, and
    // 0.00005 * 10000 = 0.5 goes up to 1.
    png_set_cLLI(ctx, info, 1000.00004, 0.00005);
    uint32_t cll, fall;
    png_get_cLLI_fixed(ctx, info, &cll, &fall);
    EXPECT_EQ(cll, 10000000u);
    EXPECT_EQ(fall, 1u);
    // Null outputs: no bit.
    EXPECT_EQ(png_get_cLLI_fixed(ctx, info, nullptr, &fall), 0u);
    png_free_data(ctx, info, PNG_FREE_ALL, -1);
    png_destroy_write_struct(&ctx, &info);
}

// Every new chunk and a two-frame animation in one written file.
Bytes write_everything(Messages *m) {
    // Messages go to the caller's m, so the test can insist that nothing was warned about while
    // writing.
    png_context *ctx =
        png_create_write_struct(ZEDARA_VERSION_TEXT, m, record_error, record_warning);
    png_info_record *info = png_create_info_struct(ctx);
    MemorySink sink;
    use_memory_sink(ctx, &sink);
    bool failed = raises(ctx, [&] {
        png_set_IHDR(ctx, info, 3, 2, 8, COLOR_TYPE_RGB, 0, 0, 0);
        png_set_cICP(ctx, info, 9, 16, 0, 1);
        png_set_mDCV_fixed(ctx, info, 35400, 14600, 8500, 39850, 6550, 2300, 15635, 16450, 10000000,
                           1);
        png_set_cLLI_fixed(ctx, info, 10000000, 4000000);
        png_set_eXIf(ctx, info, exif_be.data(), uint32_t(exif_be.size()));
        // Two frames, played once. The count has to agree with the two head and tail pairs written
        // below.
        png_set_acTL(ctx, info, 2, 1);
        png_write_info(ctx, info);
        // Three RGB pixels, reused for every row. The second frame is one pixel wide and takes
        // just the first three bytes.
        uint8_t row[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
        // The first frame covers the whole 3x2 canvas from the origin, so it needs two rows. It is
        // shown for 1/2 second.
        png_frame_control fc{0, 3, 2, 0, 0, 1, 2, PNG_DISPOSE_OP_NONE, PNG_BLEND_OP_SOURCE};
        png_write_frame_head(ctx, info, &fc);
        png_write_row(ctx, row);
        png_write_row(ctx, row);
        png_write_frame_tail(ctx, info);
        // A single pixel at x = 2, y = 1, the bottom right corner of the canvas. Any larger offset
        // would put it outside, as 2 + 1 = 3 and 1 + 1 = 2 are already the full width and height.
        png_frame_control fc1{0, 1, 1, 2, 1, 1, 2, PNG_DISPOSE_OP_NONE, PNG_BLEND_OP_SOURCE};
        png_write_frame_head(ctx, info, &fc1);
        png_write_row(ctx, row);
        png_write_frame_tail(ctx, info);
        png_write_end(ctx, info);
    });
    png_destroy_write_struct(&ctx, &info);
    // EXPECT and not ASSERT, because a fatal assertion returns without a value and does not
    // compile in a function that returns one.
    EXPECT_FALSE(failed);
    return sink.bytes;
}

// Lists the chunk types in file order by stepping from length field to length field. CRCs are not
// looked at, and a file shorter than the signature and one chunk header gives an empty list.
std::vector<std::string> chunk_order(const Bytes &png) {
    std::vector<std::string> out;
    for (size_t pos = 8; pos + 8 <= png.size();) {
        // The length is big-endian. Widening to unsigned before the shift keeps a high first byte
        // out of the sign bit of int.
        uint32_t n = uint32_t(png[pos]) << 24 | uint32_t(png[pos + 1]) << 16 |
                     uint32_t(png[pos + 2]) << 8 | png[pos + 3];
        out.emplace_back(png.begin() + long(pos + 4), png.begin() + long(pos + 8));
        // Length, type and CRC take 12 bytes besides the data. IHDR has 13 bytes of data, so the
        // chunk after it starts at 8 + 12 + 13 = 33.
        pos += 12 + n;
    }
    return out;
}

// A copy whose HDR chunk types are renamed private, CRCs recomputed: this
// pngcheck predates them and stops at the first public chunk it does not know.
Bytes hdr_chunks_renamed_private(Bytes png) {
    for (size_t pos = 8; pos + 8 <= png.size();) {
        uint32_t n = uint32_t(png[pos]) << 24 | uint32_t(png[pos + 1]) << 16 |
                     uint32_t(png[pos + 2]) << 8 | png[pos + 3];
        std::string type(png.begin() + long(pos + 4), png.begin() + long(pos + 8));
        if (type == "cICP" || type == "mDCV" || type == "cLLI") {
            // Bit 0x20 makes the second letter lower case, which marks a chunk type as private in
            // PNG: cICP becomes ciCP. The name keeps its length, so no offset in the file moves.
            png[pos + 5] = uint8_t(png[pos + 5] | 0x20);
            std::string renamed(png.begin() + long(pos + 4), png.begin() + long(pos + 8));
            Bytes data(png.begin() + long(pos + 8), png.begin() + long(pos + 8 + n));
            // A chunk's CRC covers its type as well as its data, so the new name needs a new CRC
            // even though the data is unchanged.
            Bytes crc = be32(chunk_crc(renamed, data));
            std::copy(crc.begin(), crc.end(), png.begin() + long(pos + 8 + n));
        }
        pos += 12 + n;
    }
    return png;
}

// Writes one file and checks it with this library's two readers, then with Pillow and pngcheck, so
// that a mistake shared by writer and reader does not pass unseen. It needs python3 with Pillow,
// and pngcheck, on the machine.
TEST(Png3Chunks, EverythingWrittenReadsBackAndPassesIndependentChecks) {
    Messages wm;
    Bytes png = write_everything(&wm);
    EXPECT_TRUE(wm.warnings.empty());
    // The first frame is the ordinary image in IDAT and the second travels in fdAT, each behind
    // its own fcTL.
    EXPECT_EQ(chunk_order(png),
              (std::vector<std::string>{"IHDR", "cICP", "mDCV", "cLLI", "eXIf", "acTL", "fcTL",
                                        "IDAT", "fcTL", "fdAT", "IEND"}));
    for (int push = 0; push < 2; ++push) {
        Seen s = push ? read_push(png) : read_sequential(png);
        ASSERT_FALSE(s.failed);
        EXPECT_TRUE(s.m.warnings.empty());
        EXPECT_EQ(s.valid & (four | PNG_INFO_acTL), four | PNG_INFO_acTL);
        EXPECT_EQ(s.cicp[0], 9);
        EXPECT_EQ(s.cicp[1], 16);
        EXPECT_EQ(s.cicp[3], 1);
        EXPECT_EQ(s.mdcv_fixed[0], 35400u);
        EXPECT_EQ(s.mdcv_fixed[9], 1u);
        EXPECT_EQ(s.clli[1], 4000000u);
        EXPECT_EQ(s.exif, exif_be);
    }
    ReadAnimation a = read_animation_sequential(png);
    EXPECT_EQ(a.fcs.size(), 2u);
    EXPECT_EQ(a.num_plays, 1u);

    std::string dir = fresh_temp_dir();
    {
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before Python opens it.
        std::ofstream(dir + "/all.png", std::ios::binary)
            .write(reinterpret_cast<const char *>(png.data()), long(png.size()));
    }
    // Prints the Exif block in hex, the frame count and the loop count, separated by spaces and
    // without a newline, so the output can be compared as a whole.
    std::string py = "/usr/bin/python3 -c \"from PIL import Image; im = Image.open('" + dir +
                     "/all.png'); im.load(); import sys; "
                     "sys.stdout.write(im.info['exif'].hex() + ' ' + str(im.n_frames) + ' ' + "
                     "str(im.info.get('loop')))\" > " +
                     dir + "/pil.txt";
    ASSERT_EQ(std::system(py.c_str()), 0) << "Pillow (python3-pil) could not read the file";
    // Read before the directory is removed. The expected text is the six prefix bytes, the ten
    // bytes of exif_be, then the 2 frames and 1 play given to png_set_acTL.
    Bytes said = read_file(dir + "/pil.txt");
    std::filesystem::remove_all(dir);
    // Pillow hands the block out behind an "Exif\0\0" prefix of its own.
    EXPECT_EQ(std::string(said.begin(), said.end()), "4578696600004d4d002a000000080000 2 1");

    std::string out;
    EXPECT_EQ(run_on_file(hdr_chunks_renamed_private(png), "pngcheck -v \"$F\"", &out), 0) << out;
    EXPECT_NE(out.find("eXIf"), std::string::npos) << out;
    EXPECT_NE(out.find("fdAT"), std::string::npos) << out;
    // The pristine file: this pngcheck's only objection is the first chunk it does not know.
    EXPECT_NE(run_on_file(png, "pngcheck -v \"$F\"", &out), 0);
    // The offset is that of the type field: cICP starts at 33, its name four bytes later at 37,
    // which is 0x25.
    EXPECT_NE(out.find("chunk cICP at offset 0x00025, length 4:  illegal (unless recently "
                       "approved) unknown, public chunk"),
              std::string::npos)
        << out;
}

// The writer has to check the values again, not rely on the setters having done so: each bad chunk
// is left out with a warning, and writing goes on without an error.
TEST(Png3Chunks, WriterRefusesInvalidValuesItFindsInTheRecord) {
    Messages m;
    png_context *ctx =
        png_create_write_struct(ZEDARA_VERSION_TEXT, &m, record_error, record_warning);
    png_info_record *info = png_create_info_struct(ctx);
    MemorySink sink;
    use_memory_sink(ctx, &sink);
    ASSERT_FALSE(raises(ctx, [&] {
        png_set_IHDR(ctx, info, 1, 1, 8, COLOR_TYPE_GRAY, 0, 0, 0);
        // Valid values first, so that the setters mark both chunks as present. Only then are the
        // fields changed, which leaves the writer with chunks it is due to write.
        png_set_cICP(ctx, info, 1, 13, 0, 0);
        png_set_cLLI_fixed(ctx, info, 5, 5);
        // Changed behind the setters' backs through the record layout.
        info->cicp[2] = 1;
        // One more than the largest 31-bit value, 0x7FFFFFFF.
        info->clli_max_cll = 0x80000000u;
        png_write_info(ctx, info);
    }));
    EXPECT_EQ(m.warnings,
              (Strings{"Invalid cICP values not written", "Invalid cLLI values not written"}));
    std::vector<std::string> order = chunk_order(sink.bytes);
    // Nothing of the refused chunks may reach the output, not even a header. There is no IDAT or
    // IEND because the test stops after png_write_info.
    EXPECT_EQ(order, (std::vector<std::string>{"IHDR"}));
    png_destroy_write_struct(&ctx, &info);
}

}  // namespace

namespace {

// A chunk callback sees the chunks it names, as before the library knew them.
int count_chunk(png_context *ctx, png_unknown_record *chunk) {
    // The user pointer is the vector given to png_set_read_user_chunk_fn, so that vector has to
    // outlive the read.
    auto *seen = static_cast<std::vector<std::string> *>(png_get_user_chunk_ptr(ctx));
    seen->emplace_back(reinterpret_cast<const char *>(chunk->name), 4);
    // A positive result tells the library that the chunk has been dealt with.
    return 1;
}

TEST(Png3Chunks, ChunkCallbackSeesTheNamedChunks) {
    Bytes png = build({{before_plte, "cICP", {9, 16, 0, 1}}, {after_plte, "eXIf", exif_be}});
    std::vector<std::string> seen;
    // seen is captured by reference and its address is handed to the library. Both stay valid
    // because the whole read happens inside this call.
    Seen s = read_sequential(png, [&seen](png_context *ctx) {
        static const uint8_t names[] = "cICP\0eXIf";
        png_set_keep_unknown_chunks(ctx, PNG_HANDLE_CHUNK_ALWAYS, names, 2);
        png_set_read_user_chunk_fn(ctx, &seen, count_chunk);
    });
    ASSERT_FALSE(s.failed);
    EXPECT_EQ(seen, (std::vector<std::string>{"cICP", "eXIf"}));
    // The callback took the chunks, so the library must not have parsed them into the record as
    // well.
    EXPECT_EQ(s.valid & four, 0u);
}

}  // namespace
