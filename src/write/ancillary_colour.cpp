// SPDX-License-Identifier: Zlib
// Writers of the colour ancillary chunks: gAMA, sBIT, cHRM, sRGB, iCCP, sPLT,
// tRNS, bKGD, hIST.
#include "core/bytes.hpp"
#include "core/context.hpp"
#include "write/ancillary.hpp"

#include <cstring>

using namespace zedara;

namespace {

// Value × 100000, rounded, clamped into uint32 (NaN counts as negative).
uint32_t to_fixed_point(double value) {
    // Adding a half before the truncating cast rounds to the nearest integer: 0.45455 becomes
    // about 45455.5 and is returned as 45455.
    double scaled = value * 100000.0 + 0.5;
    // Both range tests must come before the cast, because converting a double outside the uint32_t
    // range is undefined. The negated form also catches NaN, for which any ordered comparison is
    // false.
    if (!(scaled > 0.0)) return 0;
    if (scaled >= 4294967295.0) return 4294967295u;
    return uint32_t(scaled);
}

bool has_color(int color_type) { return (color_type & COLOR_MASK_COLOR) != 0; }
bool has_alpha(int color_type) { return (color_type & COLOR_MASK_ALPHA) != 0; }

bool in_depth_range(int bits, int max_bits) { return bits >= 1 && bits <= max_bits; }

// Gray samples must fit the image's bit depth (16 bits always fit).
bool gray_fits_depth(uint16_t gray, int bit_depth) {
    // At depth 4 the limit is 1 << 4 = 16, so a gray of 15 passes and 16 is rejected.
    return bit_depth >= 16 || uint32_t(gray) < (1u << bit_depth);
}

bool rgb_exceeds_8_bits(const png_color16_value &c) {
    return c.red > 255 || c.green > 255 || c.blue > 255;
}

// 6 bytes of red, green, blue as uint16.
void save_rgb16(uint8_t *buf, const png_color16_value &c) {
    png_save_uint_16(buf, c.red);
    png_save_uint_16(buf + 2, c.green);
    png_save_uint_16(buf + 4, c.blue);
}

// One sPLT entry: 6 bytes at depth 8, 10 bytes otherwise.
uint32_t save_suggested_entry(uint8_t *buf, const png_suggested_entry &e, bool depth_8) {
    // Depth 8 keeps the low byte of each colour sample, while the frequency stays 16 bits wide in
    // both layouts. The returned size must agree with entry_size in png_write_sPLT, which declares
    // the chunk length before any entry is saved.
    if (depth_8) {
        buf[0] = uint8_t(e.red);
        buf[1] = uint8_t(e.green);
        buf[2] = uint8_t(e.blue);
        buf[3] = uint8_t(e.alpha);
        png_save_uint_16(buf + 4, e.frequency);
        return 6;
    }
    png_save_uint_16(buf, e.red);
    png_save_uint_16(buf + 2, e.green);
    png_save_uint_16(buf + 4, e.blue);
    png_save_uint_16(buf + 6, e.alpha);
    png_save_uint_16(buf + 8, e.frequency);
    return 10;
}

// Common end of both cHRM entry points. The values are in chunk order: x then y for white, red,
// green and blue.
void write_cHRM_values(png_context *ctx, const uint32_t (&values)[8]) {
    int32_t v[8];
    for (int i = 0; i < 8; ++i) v[i] = int32_t(values[i]);
    // The check takes signed numbers, so a value above 0x7FFFFFFF reaches it as a negative one. A
    // result of 0 drops the whole chunk; otherwise the unsigned originals are written, four bytes
    // each, with blue y at offset 28.
    if (png_check_cHRM_fixed(ctx, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]) == 0) return;
    uint8_t buf[32];
    for (int i = 0; i < 8; ++i) png_save_uint_32(buf + 4 * i, values[i]);
    png_write_chunk(ctx, chunk_type("cHRM"), buf, 32);
}

// The profile length that goes into the chunk, or -1 when none may be written.
int64_t iccp_profile_length(png_context *ctx, const uint8_t *profile, int given) {
    // Zero and -1 mean different things to png_write_iCCP: after 0 it goes on without compressed
    // data, after -1 it writes no chunk.
    if (profile == nullptr) return 0;
    // A negative length allows no byte of the profile to be read.
    uint32_t declared = given >= 4 ? get_u32(profile) : 0;
    // A negative length wraps to a huge count here, but its declared length is 0, so the
    // truncation below brings it down to 0. Lengths 1 to 3 end at 0 in the same way.
    uint32_t available = uint32_t(given);
    if (declared & 0x80000000u) {
        png_warning(ctx, "Embedded profile length in iCCP chunk is negative");
        return -1;
    }
    // The profile states its own length in its first four bytes. With 560 declared, 500 given
    // bytes are refused since the profile is incomplete, and 600 are cut to 560.
    if (available < declared) {
        png_warning(ctx, "Embedded profile length too large in iCCP chunk");
        return -1;
    }
    if (available > declared) {
        png_warning(ctx, "Truncating profile to actual length in iCCP chunk");
        available = declared;
    }
    // The 64-bit return type leaves room for -1 beside each uint32_t length.
    return available;
}

}  // namespace

extern "C" {

// The null check is left to png_write_gAMA_fixed, since the conversion does not touch the context.
void png_write_gAMA(png_context *ctx, double gamma) {
    png_write_gAMA_fixed(ctx, to_fixed_point(gamma));
}

void png_write_gAMA_fixed(png_context *ctx, uint32_t gamma) {
    if (ctx == nullptr) return;
    uint8_t buf[4];
    png_save_uint_32(buf, gamma);
    png_write_chunk(ctx, chunk_type("gAMA"), buf, 4);
}

void png_write_sBIT(png_context *ctx, const png_color8_bits *sbit, int color_type) {
    if (ctx == nullptr || sbit == nullptr) return;
    uint8_t buf[4];
    uint32_t size = 0;
    bool valid = true;
    // A palette type carries the colour bit too, so it takes this branch and writes three bytes.
    if (has_color(color_type)) {
        // Palette entries are 8-bit RGB whatever the index depth, so a 2-bit palette image may
        // still declare up to 8 significant bits.
        int max_bits = color_type == COLOR_TYPE_PALETTE ? 8 : ctx->caller_bit_depth;
        valid = in_depth_range(sbit->red, max_bits) && in_depth_range(sbit->green, max_bits) &&
                in_depth_range(sbit->blue, max_bits);
        buf[size++] = sbit->red;
        buf[size++] = sbit->green;
        buf[size++] = sbit->blue;
    } else {
        valid = in_depth_range(sbit->gray, ctx->caller_bit_depth);
        buf[size++] = sbit->gray;
    }
    // Alpha follows the colour bytes, so size ends at 1 for gray, 2 for gray with alpha, 3 for RGB
    // or palette and 4 for RGBA.
    if (has_alpha(color_type)) {
        valid = valid && in_depth_range(sbit->alpha, ctx->caller_bit_depth);
        buf[size++] = sbit->alpha;
    }
    // The buffer may hold rejected values by now, but nothing has reached the output, so returning
    // here leaves the stream intact.
    if (!valid) {
        png_warning(ctx, "Invalid sBIT depth specified");
        return;
    }
    png_write_chunk(ctx, chunk_type("sBIT"), buf, size);
}

void png_write_cHRM(png_context *ctx, double white_x, double white_y, double red_x, double red_y,
                    double green_x, double green_y, double blue_x, double blue_y) {
    if (ctx == nullptr) return;
    const uint32_t values[8] = {to_fixed_point(white_x), to_fixed_point(white_y),
                                to_fixed_point(red_x),   to_fixed_point(red_y),
                                to_fixed_point(green_x), to_fixed_point(green_y),
                                to_fixed_point(blue_x),  to_fixed_point(blue_y)};
    write_cHRM_values(ctx, values);
}

void png_write_cHRM_fixed(png_context *ctx, uint32_t white_x, uint32_t white_y, uint32_t red_x,
                          uint32_t red_y, uint32_t green_x, uint32_t green_y, uint32_t blue_x,
                          uint32_t blue_y) {
    if (ctx == nullptr) return;
    const uint32_t values[8] = {white_x, white_y, red_x, red_y, green_x, green_y, blue_x, blue_y};
    write_cHRM_values(ctx, values);
}

void png_write_sRGB(png_context *ctx, int intent) {
    if (ctx == nullptr) return;
    if (intent > 3) png_warning(ctx, "Invalid sRGB rendering intent specified");
    const uint8_t buf[1] = {uint8_t(intent)};
    png_write_chunk(ctx, chunk_type("sRGB"), buf, 1);
}

void png_write_iCCP(png_context *ctx, const char *name, int compression_type,
                    const uint8_t *profile, int profile_len) {
    if (ctx == nullptr) return;
    CleanKeyword keyword;
    if (!take_keyword(ctx, name, &keyword)) return;
    // An unknown method only warns: the argument is not used again, and the method byte below is 0
    // in each case.
    if (compression_type != 0) png_warning(ctx, "Unknown compression type in iCCP chunk");
    int64_t length = iccp_profile_length(ctx, profile, profile_len);
    if (length < 0) return;
    png_deflate_output payload;
    uint32_t size = 0;
    // Compression has to run before the chunk starts, because the header carries the compressed
    // size. The payload is filled only for a non-zero length, so the write below must keep the
    // same condition.
    if (length > 0) size = png_text_compress(ctx, profile, uint32_t(length), 0, &payload);
    // The 2 covers the keyword's terminator and the method byte: a 4-letter name with 300
    // compressed bytes gives 306.
    png_write_chunk_start(ctx, chunk_type("iCCP"), keyword.length + 2 + size);
    write_keyword(ctx, keyword);
    const uint8_t method = 0;
    png_write_chunk_data(ctx, &method, 1);
    if (length > 0) png_write_compressed_data_out(ctx, &payload);
    png_write_chunk_end(ctx);
}

void png_write_sPLT(png_context *ctx, const png_suggested_palette *palette) {
    if (ctx == nullptr || palette == nullptr) return;
    CleanKeyword keyword;
    if (!take_keyword(ctx, palette->name, &keyword)) return;
    bool depth_8 = palette->depth == 8;
    uint32_t entry_size = depth_8 ? 6 : 10;
    // A negative count, or entries missing, leaves nothing to read.
    uint32_t count =
        palette->entries != nullptr && palette->nentries > 0 ? uint32_t(palette->nentries) : 0;
    // The 2 covers the keyword's terminator and the depth byte: a 5-letter name with three depth-8
    // entries gives 5 + 2 + 18 = 25.
    png_write_chunk_start(ctx, chunk_type("sPLT"), keyword.length + 2 + count * entry_size);
    write_keyword(ctx, keyword);
    png_write_chunk_data(ctx, &palette->depth, 1);
    uint8_t buf[10];
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t n = save_suggested_entry(buf, palette->entries[i], depth_8);
        png_write_chunk_data(ctx, buf, n);
    }
    png_write_chunk_end(ctx);
}

void png_write_tRNS(png_context *ctx, const uint8_t *alpha, const png_color16_value *tran,
                    int count, int color_type) {
    if (ctx == nullptr) return;
    uint8_t buf[6];
    switch (color_type) {
        case COLOR_TYPE_PALETTE:
            // The limit comes from num_palette, which png_write_PLTE sets, so the palette must be
            // written first. Fewer alphas than palette entries are accepted.
            if (count < 1 || count > int(ctx->num_palette)) {
                png_warning(ctx, "Invalid number of transparent colors specified");
                return;
            }
            if (alpha == nullptr) return;
            png_write_chunk(ctx, chunk_type("tRNS"), alpha, uint32_t(count));
            return;
        case COLOR_TYPE_GRAY:
            if (tran == nullptr) return;
            if (!gray_fits_depth(tran->gray, ctx->bit_depth)) {
                png_warning(ctx, "Ignoring attempt to write tRNS chunk out-of-range for bit_depth");
                return;
            }
            png_save_uint_16(buf, tran->gray);
            png_write_chunk(ctx, chunk_type("tRNS"), buf, 2);
            return;
        case COLOR_TYPE_RGB:
            if (tran == nullptr) return;
            // Only depth 8 needs this test: png_write_IHDR admits RGB at 8 or 16 bits, and a
            // uint16 sample fits 16.
            if (ctx->bit_depth == 8 && rgb_exceeds_8_bits(*tran)) {
                png_warning(ctx, "Ignoring attempt to write 16-bit tRNS chunk when bit_depth is 8");
                return;
            }
            save_rgb16(buf, *tran);
            png_write_chunk(ctx, chunk_type("tRNS"), buf, 6);
            return;
        default: png_warning(ctx, "Can't write tRNS with an alpha channel"); return;
    }
}

void png_write_bKGD(png_context *ctx, const png_color16_value *back, int color_type) {
    if (ctx == nullptr || back == nullptr) return;
    uint8_t buf[6];
    // The palette type has to be tested before has_color, which is true for it as well and would
    // write six RGB bytes instead of one index.
    if (color_type == COLOR_TYPE_PALETTE) {
        // With an empty palette allowed by the MNG feature there is no entry to compare with, so
        // any index passes. Otherwise the index must be below num_palette, which requires PLTE to
        // be written before bKGD.
        bool empty_palette_allowed =
            ctx->num_palette == 0 && (ctx->mng_features & MNG_ALLOW_EMPTY_PLTE) != 0;
        if (!empty_palette_allowed && back->index >= ctx->num_palette) {
            png_warning(ctx, "Invalid background palette index");
            return;
        }
        buf[0] = back->index;
        png_write_chunk(ctx, chunk_type("bKGD"), buf, 1);
    } else if (has_color(color_type)) {
        if (ctx->bit_depth == 8 && rgb_exceeds_8_bits(*back)) {
            png_warning(ctx, "Ignoring attempt to write 16-bit bKGD chunk when bit_depth is 8");
            return;
        }
        save_rgb16(buf, *back);
        png_write_chunk(ctx, chunk_type("bKGD"), buf, 6);
    } else {
        if (!gray_fits_depth(back->gray, ctx->bit_depth)) {
            png_warning(ctx, "Ignoring attempt to write bKGD chunk out-of-range for bit_depth");
            return;
        }
        png_save_uint_16(buf, back->gray);
        png_write_chunk(ctx, chunk_type("bKGD"), buf, 2);
    }
}

// The count is checked against num_palette, so PLTE has to be written first. Each entry takes two
// bytes: 16 entries declare a length of 32.
void png_write_hIST(png_context *ctx, const uint16_t *hist, int count) {
    if (ctx == nullptr) return;
    // A negative count is as unwritable as one beyond the palette.
    if (count < 0 || count > int(ctx->num_palette)) {
        png_warning(ctx, "Invalid number of histogram entries specified");
        return;
    }
    // A null array is tolerated only with a zero count, when the loop below reads nothing.
    if (hist == nullptr && count > 0) return;
    png_write_chunk_start(ctx, chunk_type("hIST"), uint32_t(count) * 2);
    uint8_t buf[2];
    for (int i = 0; i < count; ++i) {
        png_save_uint_16(buf, hist[i]);
        png_write_chunk_data(ctx, buf, 2);
    }
    png_write_chunk_end(ctx);
}

}  // extern "C"
