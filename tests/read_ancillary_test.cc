// The ancillary chunk readers: ordering and duplicate rules, lengths, what
// lands in the context and the information record, exact warnings, the
// diagnostic lines on stderr, the chunk budget, and hostile chunk contents.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "support/harness.hpp"
#include "support/png_builder.hpp"

using ztest::be16;
using ztest::be32;
using ztest::Bytes;
using ztest::concat;
using Strings = std::vector<std::string>;

namespace {

using Reader = void (*)(png_context *, png_info_record *, uint32_t);

const std::map<std::string, Reader> &readers() {
    static const std::map<std::string, Reader> table = {
        {"IHDR", png_handle_IHDR}, {"PLTE", png_handle_PLTE}, {"gAMA", png_handle_gAMA},
        {"sBIT", png_handle_sBIT}, {"cHRM", png_handle_cHRM}, {"sRGB", png_handle_sRGB},
        {"iCCP", png_handle_iCCP}, {"sPLT", png_handle_sPLT}, {"tRNS", png_handle_tRNS},
        {"bKGD", png_handle_bKGD}, {"hIST", png_handle_hIST}, {"pHYs", png_handle_pHYs},
        {"oFFs", png_handle_oFFs}, {"pCAL", png_handle_pCAL}, {"sCAL", png_handle_sCAL},
        {"tIME", png_handle_tIME}, {"tEXt", png_handle_tEXt}, {"zTXt", png_handle_zTXt},
        {"iTXt", png_handle_iTXt},
    };
    return table;
}

// The bytes of a string literal, embedded zeros included; str0 keeps its final zero.
template <size_t N>
Bytes str(const char (&s)[N]) {
    return ztest::bytes(s, N - 1);
}
template <size_t N>
Bytes str0(const char (&s)[N]) {
    return ztest::bytes(s, N);
}
Bytes cstr0(const char *s) { return ztest::bytes(s, std::strlen(s) + 1); }

// A read context positioned inside a datastream: chunks are fed one at a
// time through png_read_chunk_header and the chunk's reader, exactly as the
// chunk loop does.
class Feeder {
public:
    // Without an IHDR.
    Feeder() { open(); }
    // After IHDR, and a PLTE of `palette` entries (i, i, i) when positive.
    explicit Feeder(int color_type, int bit_depth = 8, int palette = 0) {
        open();
        setup(color_type, bit_depth, palette);
    }
    ~Feeder() { png_destroy_read_struct(&ctx, &info, nullptr); }
    Feeder(const Feeder &) = delete;
    Feeder &operator=(const Feeder &) = delete;

    void setup(int color_type, int bit_depth, int palette) {
        EXPECT_FALSE(feed("IHDR", ztest::ihdr_payload(4, 4, bit_depth, color_type)));
        if (palette > 0) {
            Bytes p;
            for (int i = 0; i < palette; ++i) p.insert(p.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
            EXPECT_FALSE(feed("PLTE", p));
        }
        clear();
    }

    // Feeds one chunk; true when it raised an error.  Every chunk that did
    // not raise must have been consumed exactly (data and CRC) with no
    // chunk data left behind.
    bool feed(const std::string &type, const Bytes &data, ztest::ChunkFault fault = {},
              bool with_info = true) {
        src.bytes = ztest::PngBuilder().chunk(type, data, fault).bytes();
        src.pos = 0;
        Reader reader = readers().at(type);
        png_info_record *target = with_info ? info : nullptr;
        ztest::StderrCapture cap;
        bool raised = ztest::raises(ctx, [&] {
            uint32_t length = png_read_chunk_header(ctx);
            reader(ctx, target, length);
        });
        diagnostics += cap.take();
        if (!raised) {
            EXPECT_EQ(src.pos, src.bytes.size()) << type << " did not consume exactly its chunk";
            EXPECT_EQ(ctx->chunk_data, nullptr) << type << " left chunk_data behind";
        }
        return raised;
    }

    void after_idat() { ctx->mode |= MODE_HAVE_IDAT; }
    void clear() {
        m.warnings.clear();
        m.errors.clear();
        diagnostics.clear();
    }

    ztest::Messages m;
    ztest::MemorySource src;
    png_context *ctx = nullptr;
    png_info_record *info = nullptr;
    std::string diagnostics;  // what the readers wrote to stderr
    uint32_t refused_size = 0;  // the allocator fails for blocks of this size

private:
    // Every block goes through an allocator that can be told to refuse one size.
    static void *allocate(png_context *c, uint32_t size) {
        auto *refused = static_cast<const uint32_t *>(png_get_mem_ptr(c));
        return size == *refused ? nullptr : std::malloc(size);
    }
    static void release(png_context *, void *p) { std::free(p); }

    void open() {
        ctx = png_create_read_struct_2("1.4.2", &m, ztest::record_error, ztest::record_warning,
                                       &refused_size, allocate, release);
        info = png_create_info_struct(ctx);
        ztest::use_memory_source(ctx, &src);
    }
};

// ---- payloads ----

const int32_t srgb_chrm[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};

Bytes chrm_payload(const int32_t (&v)[8]) {
    Bytes out;
    for (int32_t x : v) {
        Bytes b = be32(uint32_t(x));
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// A profile whose first four bytes declare `declared` and which is `actual` bytes long.
Bytes icc_profile(uint32_t declared, uint32_t actual) {
    Bytes p = be32(declared);
    p.resize(actual);
    for (uint32_t i = 4; i < actual; ++i) p[i] = uint8_t(i * 7);
    return p;
}
Bytes iccp_payload(const char *name, const Bytes &profile, uint8_t method = 0) {
    return concat({cstr0(name), {method}, ztest::zlib_compress(profile)});
}

Bytes pcal_payload(const char *purpose, int32_t x0, int32_t x1, uint8_t type, uint8_t count,
                   const char *units, const Bytes &params) {
    return concat({cstr0(purpose), be32(uint32_t(x0)), be32(uint32_t(x1)), {type, count}, cstr0(units),
                   params});
}

// ---- ordering and duplicate rules ----

struct OrderCase {
    const char *name;
    int color_type;
    int palette;  // PLTE entries fed after IHDR; -1: no IHDR at all
    bool after_idat;
    std::vector<std::pair<std::string, Bytes>> before;  // fed first, their messages cleared
    std::string type;
    Bytes data;
    std::string error;
    Strings warnings;
    uint32_t valid_bit;
    bool stored;
};

TEST(AncillaryOrder, RulesOfEachChunk) {
    const Bytes gama = be32(45455), srgb = {0}, chrm = chrm_payload(srgb_chrm);
    const Bytes iccp = iccp_payload("p", icc_profile(8, 8));
    const Bytes splt = concat({str0("s"), {8}, Bytes(6, 1)});
    const Bytes phys = Bytes(9, 1), offs = Bytes(9, 1), time = concat({be16(2020), {1, 2, 3, 4, 5}});
    const Bytes pcal = pcal_payload("p", 0, 1, 0, 2, "u", concat({str0("1"), str("2")}));
    const Bytes scal = concat({{1}, str0("1"), str("2")});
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
    for (const OrderCase &c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f;
        if (c.palette >= 0) f.setup(c.color_type, 8, c.palette);
        for (const auto &[type, data] : c.before) EXPECT_FALSE(f.feed(type, data));
        if (c.after_idat) f.ctx->mode |= MODE_HAVE_IDAT;
        f.clear();
        bool raised = f.feed(c.type, c.data);
        EXPECT_EQ(raised, !c.error.empty());
        EXPECT_EQ(f.m.errors, c.error.empty() ? Strings{} : Strings{c.error});
        EXPECT_EQ(f.m.warnings, c.warnings);
        EXPECT_EQ((f.info->valid & c.valid_bit) != 0, c.stored);
    }
}

TEST(AncillaryOrder, DuplicatesCountOnlyInTheRecordGiven) {
    // Without an information record there is nothing to be a duplicate of.
    Feeder f(COLOR_TYPE_RGB);
    EXPECT_FALSE(f.feed("pHYs", Bytes(9, 1), {}, false));
    EXPECT_FALSE(f.feed("pHYs", Bytes(9, 1), {}, false));
    EXPECT_FALSE(f.feed("gAMA", be32(50000), {}, false));
    EXPECT_TRUE(f.m.warnings.empty());
    EXPECT_EQ(f.info->valid, 0u);
    EXPECT_EQ(f.ctx->gamma_fixed, 50000);  // the context keeps what transforms need
}

TEST(AncillaryOrder, TimeAfterImageDataMarksAfterIdat) {
    Feeder f(COLOR_TYPE_GRAY);
    f.after_idat();
    EXPECT_FALSE(f.feed("tIME", concat({be16(1999), {12, 31, 23, 59, 60}})));
    EXPECT_TRUE(f.ctx->mode & MODE_AFTER_IDAT);
    EXPECT_EQ(f.info->time_stamp.year, 1999);
    EXPECT_EQ(f.info->time_stamp.second, 60);  // not validated
}

// ---- a bad CRC drops every chunk ----

TEST(AncillaryCrc, MismatchDropsTheChunk) {
    struct Case {
        std::string type;
        int color_type;
        int palette;
        Bytes data;
        uint32_t valid_bit;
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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        Feeder f(c.color_type, 8, c.palette);
        EXPECT_FALSE(f.feed(c.type, c.data, ztest::bad_crc()));
        EXPECT_EQ(f.m.warnings, Strings{c.type + ": CRC error"});
        if (c.valid_bit != 0) {
            EXPECT_EQ(f.info->valid & c.valid_bit, 0u);
        }
        EXPECT_EQ(f.info->text_count, 0);
        if (c.type == "tRNS") {
            EXPECT_EQ(f.ctx->trans_count, 0);
        }
    }
}

// ---- gAMA, cHRM, sRGB and how they meet ----

struct ColourCase {
    const char *name;
    std::vector<std::pair<std::string, Bytes>> chunks;  // fed in order to an RGB image
    Strings warnings;
    std::string diagnostics;
    std::function<void(const png_context &, const png_info_record &)> check;
};

void run_colour_cases(const std::vector<ColourCase> &cases) {
    for (const ColourCase &c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f(COLOR_TYPE_RGB);
        for (const auto &[type, data] : c.chunks) EXPECT_FALSE(f.feed(type, data));
        EXPECT_EQ(f.m.warnings, c.warnings);
        EXPECT_EQ(f.diagnostics, c.diagnostics);
        if (c.check) c.check(*f.ctx, *f.info);
    }
}

TEST(GammaChunk, Cases) {
    int32_t bad_red[8] = {31270, 32900, 70000, 30000, 30000, 60000, 15000, 6000};
    run_colour_cases({
        {"plain", {{"gAMA", be32(45455)}}, {}, "",
         [](const png_context &ctx, const png_info_record &info) {
             EXPECT_EQ(info.valid & INFO_gAMA, INFO_gAMA);
             EXPECT_EQ(info.gamma_fixed, 45455);
             EXPECT_FLOAT_EQ(info.gamma, 0.45455f);
             EXPECT_EQ(ctx.gamma_fixed, 45455);
             EXPECT_FLOAT_EQ(ctx.gamma, 0.45455f);
         }},
        {"short", {{"gAMA", {0, 0, 1}}}, {"Incorrect gAMA chunk length"}, "",
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.valid, 0u); }},
        {"long", {{"gAMA", Bytes(5, 1)}}, {"Incorrect gAMA chunk length"}, "", nullptr},
        {"zero", {{"gAMA", be32(0)}}, {"Ignoring gAMA chunk with gamma=0"}, "",
         [](const png_context &ctx, const png_info_record &info) {
             EXPECT_EQ(info.valid, 0u);
             EXPECT_EQ(ctx.gamma_fixed, 0);
         }},
        {"top bit set reads as negative",
         {{"gAMA", be32(0x80000000u)}},
         {"Setting negative gamma to zero", "Setting gamma=0"},
         "",
         [](const png_context &ctx, const png_info_record &info) {
             EXPECT_EQ(info.gamma_fixed, 0);
             EXPECT_EQ(ctx.gamma_fixed, INT32_MIN);
         }},
        {"inside the sRGB window after sRGB", {{"sRGB", {0}}, {"gAMA", be32(45600)}}, {}, "",
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.gamma_fixed, 45600); }},
        {"outside the sRGB window after sRGB",
         {{"sRGB", {0}}, {"gAMA", be32(100000)}},
         {"Ignoring incorrect gAMA value when sRGB is also present"},
         "gamma = (100000/100000)",
         [](const png_context &ctx, const png_info_record &info) {
             EXPECT_EQ(info.gamma_fixed, 45455);
             EXPECT_EQ(ctx.gamma_fixed, 0);
         }},
        {"sRGB after a disagreeing gAMA",
         {{"gAMA", be32(100000)}, {"sRGB", {0}}},
         {"Ignoring incorrect gAMA value when sRGB is also present"},
         "incorrect gamma=(100000/100000)\n",
         [](const png_context &, const png_info_record &info) {
             EXPECT_EQ(info.gamma_fixed, 45455);
             EXPECT_EQ(info.srgb_intent, 0);
         }},
        {"sRGB after a disagreeing cHRM",
         {{"cHRM", chrm_payload(bad_red)}, {"sRGB", {2}}},
         {"Ignoring incorrect cHRM value when sRGB is also present"},
         "",
         [](const png_context &, const png_info_record &info) {
             EXPECT_EQ(info.chrm_fixed[2], 64000);
             EXPECT_EQ(info.srgb_intent, 2);
         }},
    });
}

TEST(ChromaticityChunk, Cases) {
    int32_t bad_red[8] = {31270, 32900, 70000, 30000, 30000, 60000, 15000, 6000};
    int32_t no_white_y[8] = {31270, 0, 64000, 33000, 30000, 60000, 15000, 6000};
    run_colour_cases({
        {"plain", {{"cHRM", chrm_payload(bad_red)}}, {}, "",
         [](const png_context &, const png_info_record &info) {
             EXPECT_EQ(info.valid & INFO_cHRM, INFO_cHRM);
             const int32_t want[8] = {31270, 32900, 70000, 30000, 30000, 60000, 15000, 6000};
             for (int i = 0; i < 8; ++i) {
                 EXPECT_EQ(info.chrm_fixed[i], want[i]) << i;
                 EXPECT_FLOAT_EQ(info.chrm[i], float(want[i] / 100000.0)) << i;
             }
         }},
        {"wrong length", {{"cHRM", Bytes(31, 0)}}, {"Incorrect cHRM chunk length"}, "", nullptr},
        // Rejected by the chromaticity check: nothing of it is kept.
        {"invalid values",
         {{"cHRM", chrm_payload(no_white_y)}},
         {"Ignoring attempt to set negative chromaticity value"},
         "",
         [](const png_context &, const png_info_record &info) {
             EXPECT_EQ(info.valid & INFO_cHRM, 0u);
             EXPECT_EQ(info.chrm_fixed[1], 0);
             EXPECT_EQ(info.chrm[0], 0.0f);
         }},
        {"after sRGB with sRGB's values", {{"sRGB", {0}}, {"cHRM", chrm_payload(srgb_chrm)}}, {}, "", nullptr},
        {"after sRGB with other values",
         {{"sRGB", {0}}, {"cHRM", chrm_payload(bad_red)}},
         {"Ignoring incorrect cHRM value when sRGB is also present"},
         "wx=0.312700, wy=0.329000, rx=0.700000, ry=0.300000\n"
         "gx=0.300000, gy=0.600000, bx=0.150000, by=0.060000\n",
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.chrm_fixed[2], 64000); }},
    });
}

TEST(SrgbChunk, Cases) {
    run_colour_cases({
        {"intent 3", {{"sRGB", {3}}}, {}, "",
         [](const png_context &, const png_info_record &info) {
             EXPECT_EQ(info.valid & (INFO_sRGB | INFO_gAMA | INFO_cHRM), INFO_sRGB | INFO_gAMA | INFO_cHRM);
             EXPECT_EQ(info.srgb_intent, 3);
             EXPECT_EQ(info.gamma_fixed, 45455);
             for (int i = 0; i < 8; ++i) EXPECT_EQ(info.chrm_fixed[i], srgb_chrm[i]) << i;
         }},
        {"intent 4", {{"sRGB", {4}}}, {"Unknown sRGB intent"}, "",
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.valid, 0u); }},
        {"wrong length", {{"sRGB", {0, 0}}}, {"Incorrect sRGB chunk length"}, "", nullptr},
        {"after an agreeing gAMA", {{"gAMA", be32(46000)}, {"sRGB", {1}}}, {}, "",
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.gamma_fixed, 45455); }},
    });
}

// ---- sBIT, tRNS, bKGD, hIST by colour type ----

struct ImageCase {
    const char *name;
    int color_type;
    int bit_depth;
    int palette;
    std::string type;
    Bytes data;
    Strings warnings;
    std::function<void(const png_context &, const png_info_record &)> check;
};

void run_image_cases(const std::vector<ImageCase> &cases) {
    for (const ImageCase &c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f(c.color_type, c.bit_depth, c.palette);
        EXPECT_FALSE(f.feed(c.type, c.data));
        EXPECT_EQ(f.m.warnings, c.warnings);
        if (c.check) c.check(*f.ctx, *f.info);
    }
}

void expect_bits(const png_color8_bits &b, int r, int g, int bl, int gray, int a) {
    EXPECT_EQ(b.red, r);
    EXPECT_EQ(b.green, g);
    EXPECT_EQ(b.blue, bl);
    EXPECT_EQ(b.gray, gray);
    EXPECT_EQ(b.alpha, a);
}

TEST(SignificantBitsChunk, Cases) {
    run_image_cases({
        {"RGB, 3 bytes", 2, 8, 0, "sBIT", {5, 6, 7}, {},
         [](const png_context &ctx, const png_info_record &info) {
             expect_bits(ctx.significant_bits, 5, 6, 7, 0, 0);
             expect_bits(info.significant_bits, 5, 6, 7, 0, 0);
             EXPECT_EQ(info.valid & INFO_sBIT, INFO_sBIT);
         }},
        {"RGB, 4 bytes", 2, 8, 0, "sBIT", {5, 6, 7, 8}, {"Incorrect sBIT chunk length"},
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.valid, 0u); }},
        {"RGBA", 6, 8, 0, "sBIT", {1, 2, 3, 4}, {},
         [](const png_context &, const png_info_record &info) {
             expect_bits(info.significant_bits, 1, 2, 3, 0, 4);
         }},
        {"gray", 0, 8, 0, "sBIT", {3}, {},
         [](const png_context &, const png_info_record &info) {
             expect_bits(info.significant_bits, 3, 3, 3, 3, 0);
         }},
        {"gray alpha", 4, 8, 0, "sBIT", {3, 9}, {},
         [](const png_context &, const png_info_record &info) {
             expect_bits(info.significant_bits, 3, 3, 3, 3, 9);
         }},
        {"palette, 3 bytes", 3, 8, 0, "sBIT", {2, 3, 4}, {},
         [](const png_context &, const png_info_record &info) {
             expect_bits(info.significant_bits, 2, 3, 4, 0, 0);
         }},
        {"palette, 1 byte", 3, 8, 0, "sBIT", {2}, {"Incorrect sBIT chunk length"}, nullptr},
        {"gray, empty", 0, 8, 0, "sBIT", {}, {"Incorrect sBIT chunk length"}, nullptr},
    });
}

TEST(TransparencyChunk, Cases) {
    run_image_cases({
        {"gray 16-bit", 0, 16, 0, "tRNS", {0x12, 0x34}, {},
         [](const png_context &ctx, const png_info_record &info) {
             EXPECT_EQ(ctx.trans_count, 1);
             EXPECT_EQ(ctx.transparent_color.gray, 0x1234);
             EXPECT_EQ(info.transparent_color.gray, 0x1234);
             EXPECT_EQ(info.trans_count, 1);
             EXPECT_EQ(info.valid & INFO_tRNS, INFO_tRNS);
         }},
        {"gray 8-bit, sample too large", 0, 8, 0, "tRNS", {0x01, 0x00},
         {"tRNS chunk has out-of-range samples for bit_depth"},
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.transparent_color.gray, 256); }},
        {"gray, 3 bytes", 0, 8, 0, "tRNS", {0, 0, 0}, {"Incorrect tRNS chunk length"},
         [](const png_context &ctx, const png_info_record &info) {
             EXPECT_EQ(info.valid, 0u);
             EXPECT_EQ(ctx.trans_count, 0);
         }},
        {"RGB", 2, 16, 0, "tRNS", {0, 1, 0, 2, 0, 3}, {},
         [](const png_context &, const png_info_record &info) {
             EXPECT_EQ(info.transparent_color.red, 1);
             EXPECT_EQ(info.transparent_color.green, 2);
             EXPECT_EQ(info.transparent_color.blue, 3);
         }},
        {"RGB, 2 bytes", 2, 8, 0, "tRNS", {0, 1}, {"Incorrect tRNS chunk length"}, nullptr},
        {"palette, 3 of 4", 3, 8, 4, "tRNS", {10, 20, 30}, {},
         [](const png_context &ctx, const png_info_record &info) {
             EXPECT_EQ(ctx.trans_count, 3);
             EXPECT_EQ(info.trans_count, 3);
             ASSERT_NE(info.palette_alpha, nullptr);
             EXPECT_EQ(info.palette_alpha[0], 10);
             EXPECT_EQ(info.palette_alpha[2], 30);
         }},
        {"palette, 3 of 2", 3, 8, 2, "tRNS", {10, 20, 30}, {"Incorrect tRNS chunk length"},
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.valid & INFO_tRNS, 0u); }},
        {"palette, empty", 3, 8, 2, "tRNS", {}, {"Zero length tRNS chunk"},
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.valid & INFO_tRNS, 0u); }},
        {"RGBA", 6, 8, 0, "tRNS", Bytes(6, 0), {"tRNS chunk not allowed with alpha channel"}, nullptr},
        {"gray alpha", 4, 8, 0, "tRNS", Bytes(2, 0), {"tRNS chunk not allowed with alpha channel"}, nullptr},
    });
}

TEST(BackgroundChunk, Cases) {
    run_image_cases({
        {"palette index 2 of 4", 3, 8, 4, "bKGD", {2}, {},
         [](const png_context &ctx, const png_info_record &info) {
             EXPECT_EQ(ctx.background.index, 2);
             EXPECT_EQ(info.background.index, 2);
             EXPECT_EQ(info.background.red, 2);
             EXPECT_EQ(info.background.blue, 2);
             EXPECT_EQ(info.valid & INFO_bKGD, INFO_bKGD);
         }},
        {"palette index 5 of 4", 3, 8, 4, "bKGD", {5}, {"Incorrect bKGD chunk index value"},
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.valid & INFO_bKGD, 0u); }},
        {"palette index 4 of 4", 3, 8, 4, "bKGD", {4}, {"Incorrect bKGD chunk index value"}, nullptr},
        {"palette index 255 of 256", 3, 8, 256, "bKGD", {255}, {},
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.background.green, 255); }},
        {"palette, 2 bytes", 3, 8, 4, "bKGD", {0, 1}, {"Incorrect bKGD chunk length"}, nullptr},
        {"RGB", 2, 16, 0, "bKGD", {1, 0, 2, 0, 3, 0}, {},
         [](const png_context &ctx, const png_info_record &info) {
             EXPECT_EQ(info.background.red, 0x100);
             EXPECT_EQ(info.background.green, 0x200);
             EXPECT_EQ(info.background.blue, 0x300);
             EXPECT_EQ(ctx.background.blue, 0x300);
         }},
        {"RGBA, 2 bytes", 6, 8, 0, "bKGD", {0, 1}, {"Incorrect bKGD chunk length"}, nullptr},
        {"gray", 0, 16, 0, "bKGD", {0xAB, 0xCD}, {},
         [](const png_context &, const png_info_record &info) {
             EXPECT_EQ(info.background.gray, 0xABCD);
             EXPECT_EQ(info.background.red, 0xABCD);
             EXPECT_EQ(info.background.green, 0xABCD);
             EXPECT_EQ(info.background.blue, 0xABCD);
         }},
        {"gray alpha", 4, 8, 0, "bKGD", {0, 7}, {},
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.background.gray, 7); }},
        {"gray, 6 bytes", 0, 8, 0, "bKGD", Bytes(6, 0), {"Incorrect bKGD chunk length"}, nullptr},
    });
}

TEST(HistogramChunk, Cases) {
    run_image_cases({
        {"3 entries", 3, 8, 3, "hIST", {0, 1, 1, 0, 0xFF, 0xFF}, {},
         [](const png_context &, const png_info_record &info) {
             ASSERT_EQ(info.valid & INFO_hIST, INFO_hIST);
             EXPECT_EQ(info.hist[0], 1);
             EXPECT_EQ(info.hist[1], 256);
             EXPECT_EQ(info.hist[2], 0xFFFF);
         }},
        {"odd length", 3, 8, 3, "hIST", {0, 1, 0, 2, 0, 3, 9}, {},
         [](const png_context &, const png_info_record &info) {
             ASSERT_EQ(info.valid & INFO_hIST, INFO_hIST);
             EXPECT_EQ(info.hist[2], 3);
         }},
        {"4 entries for 3", 3, 8, 3, "hIST", Bytes(8, 0), {"Incorrect hIST chunk length"},
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.valid & INFO_hIST, 0u); }},
        {"RGB with a palette", 2, 8, 2, "hIST", {0, 5, 0, 6}, {},
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.hist[1], 6); }},
    });
}

// ---- iCCP ----

TEST(ProfileChunk, Cases) {
    struct Case {
        const char *name;
        Bytes data;
        uint32_t malloc_max;
        Strings warnings;           // exact, unless only the last one is given below
        std::string last_warning;   // when zlib's own text comes first
        uint32_t stored_length;     // 0: nothing stored
        const char *stored_name = "ICC";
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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f(COLOR_TYPE_RGB);
        f.ctx->user_chunk_malloc_max = c.malloc_max;
        EXPECT_FALSE(f.feed("iCCP", c.data));
        if (c.last_warning.empty()) {
            EXPECT_EQ(f.m.warnings, c.warnings);
        } else {
            ASSERT_FALSE(f.m.warnings.empty());
            EXPECT_EQ(f.m.warnings.back(), c.last_warning);
        }
        if (c.stored_length == 0) {
            EXPECT_EQ(f.info->valid & INFO_iCCP, 0u);
            continue;
        }
        ASSERT_EQ(f.info->valid & INFO_iCCP, INFO_iCCP);
        EXPECT_EQ(f.info->icc_length, c.stored_length);
        EXPECT_EQ(f.info->icc_compression, 0);
        // A profile longer than declared keeps its first `declared` bytes.
        EXPECT_EQ(Bytes(f.info->icc_profile, f.info->icc_profile + f.info->icc_length),
                  icc_profile(c.stored_length, c.stored_length));
        EXPECT_STREQ(f.info->icc_name, c.stored_name);
    }
}

// ---- sPLT ----

TEST(SuggestedPaletteChunk, Cases) {
    struct Case {
        const char *name;
        Bytes data;
        Strings warnings;
        std::vector<png_suggested_entry> entries;  // empty: nothing stored
        int depth;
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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f(COLOR_TYPE_RGB);
        EXPECT_FALSE(f.feed("sPLT", c.data));
        EXPECT_EQ(f.m.warnings, c.warnings);
        if (c.entries.empty()) {
            EXPECT_EQ(f.info->suggested_palettes_count, 0u);
            continue;
        }
        ASSERT_EQ(f.info->suggested_palettes_count, 1u);
        const png_suggested_palette &p = f.info->suggested_palettes[0];
        EXPECT_STREQ(p.name, "pal");
        EXPECT_EQ(p.depth, c.depth);
        ASSERT_EQ(p.nentries, int32_t(c.entries.size()));
        for (size_t i = 0; i < c.entries.size(); ++i) {
            EXPECT_EQ(p.entries[i].red, c.entries[i].red) << i;
            EXPECT_EQ(p.entries[i].green, c.entries[i].green) << i;
            EXPECT_EQ(p.entries[i].blue, c.entries[i].blue) << i;
            EXPECT_EQ(p.entries[i].alpha, c.entries[i].alpha) << i;
            EXPECT_EQ(p.entries[i].frequency, c.entries[i].frequency) << i;
        }
    }
}

// ---- pHYs, oFFs, tIME ----

TEST(GeometryChunk, FixedLayouts) {
    run_image_cases({
        {"pHYs", 2, 8, 0, "pHYs", concat({be32(0xFFFFFFFFu), be32(3780), {7}}), {},
         [](const png_context &, const png_info_record &info) {
             EXPECT_EQ(info.x_pixels_per_unit, 0xFFFFFFFFu);
             EXPECT_EQ(info.y_pixels_per_unit, 3780u);
             EXPECT_EQ(info.phys_unit, 7);
         }},
        {"pHYs of 10 bytes", 2, 8, 0, "pHYs", Bytes(10, 0), {"Incorrect pHYs chunk length"},
         [](const png_context &, const png_info_record &info) { EXPECT_EQ(info.valid, 0u); }},
        {"oFFs", 2, 8, 0, "oFFs", concat({be32(uint32_t(-5)), be32(12), {1}}), {},
         [](const png_context &, const png_info_record &info) {
             EXPECT_EQ(info.x_offset, -5);
             EXPECT_EQ(info.y_offset, 12);
             EXPECT_EQ(info.offset_unit, 1);
         }},
        {"oFFs of 8 bytes", 2, 8, 0, "oFFs", Bytes(8, 0), {"Incorrect oFFs chunk length"}, nullptr},
        {"tIME", 2, 8, 0, "tIME", concat({be16(2024), {2, 29, 13, 14, 15}}), {},
         [](const png_context &, const png_info_record &info) {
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
}

// ---- pCAL ----

TEST(CalibrationChunk, Cases) {
    struct Case {
        const char *name;
        Bytes data;
        Strings warnings;
        Strings params;  // with stored: the parameters stored
        bool stored;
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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f(COLOR_TYPE_RGB);
        EXPECT_FALSE(f.feed("pCAL", c.data));
        EXPECT_EQ(f.m.warnings, c.warnings);
        ASSERT_EQ((f.info->valid & INFO_pCAL) != 0, c.stored);
        if (!c.stored) continue;
        ASSERT_EQ(f.info->pcal_nparams, c.params.size());
        for (size_t i = 0; i < c.params.size(); ++i) EXPECT_STREQ(f.info->pcal_params[i], c.params[i].c_str());
    }
    Feeder f(COLOR_TYPE_RGB);
    EXPECT_FALSE(f.feed("pCAL", pcal_payload("depth", -7, 300, 1, 3, "m", str("1\0002\0003"))));
    EXPECT_STREQ(f.info->pcal_purpose, "depth");
    EXPECT_EQ(f.info->pcal_x0, -7);
    EXPECT_EQ(f.info->pcal_x1, 300);
    EXPECT_EQ(f.info->pcal_type, 1);
    EXPECT_STREQ(f.info->pcal_units, "m");
}

// ---- sCAL ----

TEST(PhysicalScaleChunk, Cases) {
    struct Case {
        const char *name;
        Bytes data;
        Strings warnings;
        bool stored;
        int unit;
        double width, height;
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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f(COLOR_TYPE_RGB);
        EXPECT_FALSE(f.feed("sCAL", c.data));
        EXPECT_EQ(f.m.warnings, c.warnings);
        ASSERT_EQ((f.info->valid & INFO_sCAL) != 0, c.stored);
        if (!c.stored) continue;
        EXPECT_EQ(f.info->scal_unit, c.unit);
        EXPECT_DOUBLE_EQ(f.info->scal_width, c.width);
        EXPECT_DOUBLE_EQ(f.info->scal_height, c.height);
    }
    // A number that is not one compares false and so passes.
    Feeder f(COLOR_TYPE_RGB);
    EXPECT_FALSE(f.feed("sCAL", concat({{1}, str0("nan"), str("2")})));
    EXPECT_TRUE(std::isnan(f.info->scal_width));
}

// ---- lack of memory and errors in the middle of a chunk ----

TEST(AncillaryMemory, RefusedBlocksAreWarningsOrErrors) {
    const Bytes text = str("Keyword\0some text of 27 bytes."), splt = concat({str0("pal"), {8}, Bytes(6 * 7, 1)});
    const Bytes pcal = pcal_payload("purposes", 0, 1, 0, 2, "u", str("1\0002"));  // 25 bytes
    const Bytes scal = concat({{1}, str0("1"), str("2")});
    struct Case {
        const char *name;
        std::string type;
        Bytes data;
        uint32_t refused;
        std::string error;
        Strings warnings;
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
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f(COLOR_TYPE_RGB);
        f.refused_size = c.refused;
        EXPECT_EQ(f.feed(c.type, c.data), !c.error.empty());
        EXPECT_EQ(f.m.errors, c.error.empty() ? Strings{} : Strings{c.error});
        EXPECT_EQ(f.m.warnings, c.warnings);
        EXPECT_EQ(f.info->text_count, 0);
        EXPECT_EQ(f.info->valid & (INFO_sPLT | INFO_pCAL | INFO_sCAL | INFO_iCCP), 0u);
    }
}

TEST(AncillaryMemory, FailedInflationWithoutRoomForThePrefixLeavesAnEmptyText) {
    // The prefix-only block (keyword, zero, method: 9 bytes and a zero) is
    // refused, so the chunk's own block stays: its text must still be empty.
    Feeder f(COLOR_TYPE_RGB);
    f.refused_size = 10;
    EXPECT_FALSE(f.feed("zTXt", concat({str0("Comment"), {0, 0x78, 0x9C, 0xFF, 0xFF}})));
    EXPECT_EQ(f.m.warnings.size(), 1u);  // the inflation failure (its text is zlib's business)
    ASSERT_EQ(f.info->text_count, 1);
    EXPECT_STREQ(f.info->text[0].key, "Comment");
    EXPECT_STREQ(f.info->text[0].text, "");
}

TEST(AncillaryCrc, ErrorActionLeavesNothingBehind) {
    // CRC action 1 turns a mismatch into an error raised while chunk_data is
    // held; the context still owns it and frees it on destruction.
    for (const char *type : {"tEXt", "zTXt", "iTXt", "iCCP", "sPLT", "pCAL", "sCAL"}) {
        SCOPED_TRACE(type);
        Feeder f(COLOR_TYPE_RGB);
        png_set_crc_action(f.ctx, CRC_DEFAULT, CRC_ERROR_QUIT);
        EXPECT_TRUE(f.feed(type, str("k\0\0\0\0\0\0\0\0\0\0\0\0\0"), ztest::bad_crc()));
        EXPECT_EQ(f.m.errors, Strings{std::string(type) + ": CRC error"});
    }
}

// ---- text ----

struct TextCase {
    const char *name;
    std::string type;
    Bytes data;
    Strings warnings;      // exact, unless last_warning is given
    std::string last_warning;
    bool stored;
    int compression;
    std::string key, text, lang, lang_key;
};

TEST(TextChunks, Cases) {
    Bytes cut = ztest::ztxt_payload("Comment", std::string(200, 'z'));
    cut.resize(cut.size() - 6);  // drop the end of the datastream and its checksum
    Bytes itxt_cut = ztest::itxt_payload("Comment", std::string(200, 'z'), true);
    itxt_cut.resize(itxt_cut.size() - 6);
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
        {"iTXt empty text", "iTXt", ztest::itxt_payload("Title", "", false, "en", "T"), {"Malformed iTXt chunk"},
         "", false, 0, "", "", "", ""},
        {"iTXt translated keyword without end", "iTXt", concat({str0("K"), {0, 0}, str0("en"), str("Key")}),
         {"Malformed iTXt chunk"}, "", false, 0, "", "", "", ""},
        {"iTXt language without end", "iTXt", concat({str0("K"), {0, 0}, str("en")}), {"Truncated iTXt chunk"}, "",
         false, 0, "", "", "", ""},
        {"iTXt 3 bytes after keyword", "iTXt", concat({str0("K"), {0, 0, 0}}), {"Truncated iTXt chunk"}, "",
         false, 0, "", "", "", ""},
        {"iTXt keyword only", "iTXt", str("Keyword"), {"Truncated iTXt chunk"}, "", false, 0, "", "", "", ""},
    };
    for (const TextCase &c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f(COLOR_TYPE_GRAY);
        EXPECT_FALSE(f.feed(c.type, c.data));
        if (c.last_warning.empty()) {
            EXPECT_EQ(f.m.warnings, c.warnings);
        } else {
            ASSERT_FALSE(f.m.warnings.empty());
            EXPECT_EQ(f.m.warnings.back(), c.last_warning);
        }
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
        f.after_idat();
        Bytes data = std::string(type) == "tEXt"   ? str("k\0v")
                     : std::string(type) == "zTXt" ? ztest::ztxt_payload("k", "v")
                                                   : ztest::itxt_payload("k", "v", false);
        EXPECT_FALSE(f.feed(type, data));
        EXPECT_FALSE(f.feed(type, data));
        EXPECT_TRUE(f.m.warnings.empty());
        EXPECT_EQ(f.info->text_count, 2);
        EXPECT_TRUE(f.ctx->mode & MODE_AFTER_IDAT);
    }
}

TEST(TextChunks, MissingHeaderIsAnError) {
    for (const char *type : {"tEXt", "zTXt", "iTXt"}) {
        Feeder f;
        EXPECT_TRUE(f.feed(type, str("k\0v")));
        EXPECT_EQ(f.m.errors, Strings{std::string("Missing IHDR before ") + type});
    }
}

// ---- the chunk budget shared by text, sPLT and unknown chunks ----

TEST(ChunkBudget, SpentByTextAndSuggestedPalettes) {
    const Bytes text = str("k\0v"), splt = concat({str0("s"), {8}, Bytes(6, 1)});
    struct Case {
        const char *name;
        uint32_t budget;
        std::vector<std::string> types;
        Strings warnings;
        int texts;
        uint32_t palettes;
        uint32_t left;
    } cases[] = {
        {"no limit", 0, {"tEXt", "tEXt", "sPLT", "zTXt"}, {}, 3, 1, 0},
        {"budget 3", 3, {"tEXt", "zTXt", "iTXt", "sPLT"}, {"No space in chunk cache for zTXt"}, 1, 0, 1},
        {"budget 2", 2, {"tEXt", "tEXt", "sPLT"}, {"No space in chunk cache for tEXt"}, 0, 0, 1},
        {"budget 2, sPLT first", 2, {"sPLT", "iTXt"}, {"No space in chunk cache for sPLT"}, 0, 0, 1},
        {"budget 4", 4, {"sPLT", "iTXt", "tEXt", "tEXt"}, {"No space in chunk cache for tEXt"}, 1, 1, 1},
        {"budget 1", 1, {"tEXt", "sPLT"}, {}, 0, 0, 1},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f(COLOR_TYPE_GRAY);
        f.ctx->user_chunk_cache_max = c.budget;
        for (const std::string &type : c.types) {
            Bytes data = type == "sPLT"   ? splt
                         : type == "zTXt" ? ztest::ztxt_payload("k", "v")
                         : type == "iTXt" ? ztest::itxt_payload("k", "v", false)
                                          : text;
            EXPECT_FALSE(f.feed(type, data));
        }
        EXPECT_EQ(f.m.warnings, c.warnings);
        EXPECT_EQ(f.info->text_count, c.texts);
        EXPECT_EQ(f.info->suggested_palettes_count, c.palettes);
        EXPECT_EQ(f.ctx->user_chunk_cache_max, c.left);
    }
}

TEST(ChunkBudget, SpentBeforeTheHeaderTest) {
    // A spent budget skips the chunk before the missing IHDR is noticed.
    Feeder f;
    f.ctx->user_chunk_cache_max = 1;
    EXPECT_FALSE(f.feed("sPLT", concat({str0("s"), {8}, Bytes(6, 1)})));
    EXPECT_FALSE(f.feed("tEXt", str("k\0v")));
    EXPECT_TRUE(f.m.errors.empty());
}

// ---- hostile contents: every reader, every colour type, many lengths ----

TEST(HostileChunks, EveryReaderConsumesExactlyItsChunk) {
    const char *types[] = {"gAMA", "sBIT", "cHRM", "sRGB", "iCCP", "sPLT", "tRNS", "bKGD", "hIST",
                           "pHYs", "oFFs", "pCAL", "sCAL", "tIME", "tEXt", "zTXt", "iTXt"};
    const int color_types[] = {0, 2, 3, 4, 6};
    // Byte patterns that hit terminators, counts and lengths in different places.
    auto pattern = [](int kind, size_t n) {
        Bytes b(n);
        for (size_t i = 0; i < n; ++i) {
            switch (kind) {
                case 0: b[i] = 0; break;
                case 1: b[i] = 0xFF; break;
                case 2: b[i] = uint8_t(i); break;
                case 3: b[i] = (i % 3 == 1) ? 0 : uint8_t('a' + i); break;
                default: b[i] = uint8_t((i * 131 + 7) ^ (i >> 1)); break;
            }
        }
        return b;
    };
    for (const char *type : types) {
        for (int ct : color_types) {
            for (int kind = 0; kind < 5; ++kind) {
                for (size_t n = 0; n <= 40; ++n) {
                    for (bool with_info : {true, false}) {
                        SCOPED_TRACE(std::string(type) + " colour " + std::to_string(ct) + " pattern " +
                                     std::to_string(kind) + " length " + std::to_string(n));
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
    for (size_t cut = 0; cut <= good.size(); cut += 3) {
        for (int flip = 0; flip < 3; ++flip) {
            Bytes z(good.begin(), good.begin() + long(cut));
            if (!z.empty() && flip > 0) z[z.size() / 2] ^= uint8_t(flip == 1 ? 0x01 : 0x80);
            SCOPED_TRACE("cut " + std::to_string(cut) + " flip " + std::to_string(flip));
            Feeder f(COLOR_TYPE_RGB);
            EXPECT_FALSE(f.feed("iCCP", concat({str0("p"), {0}, z})));
            EXPECT_FALSE(f.feed("zTXt", concat({str0("k"), {0}, z})));
            EXPECT_FALSE(f.feed("iTXt", concat({str0("k"), {1, 0}, str0("en"), str0("k"), z})));
            EXPECT_TRUE(f.m.errors.empty());
        }
    }
}

// ---- the readers behind png_read_info and png_read_end ----

TEST(AncillaryStream, ReadInfoAndReadEndStoreEveryChunk) {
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
    ASSERT_FALSE(s.read_info());
    EXPECT_TRUE(s.messages.warnings.empty()) << s.messages.warnings[0];
    const uint32_t want = INFO_gAMA | INFO_cHRM | INFO_sBIT | INFO_iCCP | INFO_sPLT | INFO_bKGD |
                          INFO_tRNS | INFO_pHYs | INFO_oFFs | INFO_pCAL | INFO_sCAL;
    EXPECT_EQ(s.info->valid & want, want);
    EXPECT_EQ(s.info->text_count, 2);
    EXPECT_EQ(s.info->icc_length, 40u);
    EXPECT_EQ(s.info->suggested_palettes[0].nentries, 2);

    ASSERT_FALSE(s.read_end());
    EXPECT_TRUE(s.messages.warnings.empty());
    EXPECT_EQ(s.end_info->valid & INFO_tIME, INFO_tIME);
    EXPECT_EQ(s.end_info->time_stamp.year, 2000);
    ASSERT_EQ(s.end_info->text_count, 1);
    EXPECT_STREQ(s.end_info->text[0].text, "T");
    EXPECT_EQ(s.end_info->text[0].compression, ITXT_COMPRESSION_zTXt);
}

}  // namespace
