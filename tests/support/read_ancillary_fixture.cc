// SPDX-License-Identifier: Zlib
#include "support/read_ancillary_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>

namespace ztest {

namespace {

using Reader = void (*)(png_context *, png_info_record *, uint32_t);

// Runs the library's chunk handlers one at a time, without a surrounding PNG stream.
// Feeder::feed() builds a single chunk, makes it the whole source, reads its header and calls the
// handler this table holds for the type. The context and info record persist between feeds, so
// setup() sends IHDR and any PLTE before the chunk under test. The payload functions build chunk
// data, and run_image_cases() gives each case a fresh Feeder.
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

}  // namespace

// Counts the terminator too: "ab" gives 3 bytes.
Bytes cstr0(const char *s) { return bytes(s, std::strlen(s) + 1); }

// ---- Feeder ----

Feeder::Feeder() { open(); }

Feeder::Feeder(int color_type, int bit_depth, int palette) {
    open();
    setup(color_type, bit_depth, palette);
}

Feeder::~Feeder() { png_destroy_read_struct(&ctx, &info, nullptr); }

void Feeder::setup(int color_type, int bit_depth, int palette) {
    EXPECT_FALSE(feed("IHDR", ihdr_payload(4, 4, bit_depth, color_type)));
    if (palette > 0) {
        Bytes p;
        for (int i = 0; i < palette; ++i) p.insert(p.end(), {uint8_t(i), uint8_t(i), uint8_t(i)});
        EXPECT_FALSE(feed("PLTE", p));
    }
    // Drops whatever the setup chunks reported, so later checks see only messages of the chunk
    // under test.
    clear();
}

bool Feeder::feed(const std::string &type, const Bytes &data, ChunkFault fault, bool with_info) {
    src.bytes = PngBuilder().chunk(type, data, fault).bytes();
    src.pos = 0;
    // A type missing from the table throws std::out_of_range here, before the library is called.
    Reader reader = readers().at(type);
    png_info_record *target = with_info ? info : nullptr;
    StderrCapture cap;
    bool raised = raises(ctx, [&] {
        uint32_t length = png_read_chunk_header(ctx);
        reader(ctx, target, length);
    });
    diagnostics += cap.take();
    // An error can stop a handler midway, so full consumption and a released chunk buffer are
    // required only after a normal return.
    if (!raised) {
        EXPECT_EQ(src.pos, src.bytes.size()) << type << " did not consume exactly its chunk";
        EXPECT_EQ(ctx->chunk_data, nullptr) << type << " left chunk_data behind";
    }
    return raised;
}

void Feeder::clear() {
    m.warnings.clear();
    m.errors.clear();
    diagnostics.clear();
}

// Fails requests of exactly the refused size. It reads that size through a pointer on every call,
// so a change to refused_size applies from the next allocation on.
void *Feeder::allocate(png_context *c, uint32_t size) {
    auto *refused = static_cast<const uint32_t *>(png_get_mem_ptr(c));
    return size == *refused ? nullptr : std::malloc(size);
}

void Feeder::release(png_context *, void *p) { std::free(p); }

void Feeder::open() {
    ctx = png_create_read_struct_2("1.4.2", &m, record_error, record_warning, &refused_size,
                                   allocate, release);
    info = png_create_info_struct(ctx);
    use_memory_source(ctx, &src);
}

// ---- payloads ----

Bytes chrm_payload(const int32_t (&v)[8]) {
    Bytes out;
    for (int32_t x : v) {
        // The cast keeps the two's complement bits, so -1 is written as ff ff ff ff.
        Bytes b = be32(uint32_t(x));
        out.insert(out.end(), b.begin(), b.end());
    }
    return out;
}

// The declared size need not match the real one: icc_profile(10, 6) gives 00 00 00 0a 1c 23.
Bytes icc_profile(uint32_t declared, uint32_t actual) {
    Bytes p = be32(declared);
    p.resize(actual);
    for (uint32_t i = 4; i < actual; ++i) p[i] = uint8_t(i * 7);
    return p;
}

Bytes iccp_payload(const char *name, const Bytes &profile, uint8_t method) {
    return concat({cstr0(name), {method}, zlib_compress(profile)});
}

// The count is stored as given and not compared with params, so the two can disagree on purpose.
Bytes pcal_payload(const char *purpose, int32_t x0, int32_t x1, uint8_t type, uint8_t count,
                   const char *units, const Bytes &params) {
    return concat({cstr0(purpose),
                   be32(uint32_t(x0)),
                   be32(uint32_t(x1)),
                   {type, count},
                   cstr0(units),
                   params});
}

// ---- one chunk fed to an image of a given kind ----

void run_image_cases(const std::vector<ImageCase> &cases) {
    for (const ImageCase &c : cases) {
        SCOPED_TRACE(c.name);
        Feeder f(c.color_type, c.bit_depth, c.palette);
        EXPECT_FALSE(f.feed(c.type, c.data));
        // The whole list has to match, so an extra or reordered warning fails the case.
        EXPECT_EQ(f.m.warnings, c.warnings);
        if (c.check) c.check(*f.ctx, *f.info);
    }
}

}  // namespace ztest
