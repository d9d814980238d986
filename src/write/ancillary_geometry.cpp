// SPDX-License-Identifier: Zlib
// Writers of the geometry and time chunks: pHYs, oFFs, pCAL, sCAL, tIME.
#include "core/context.hpp"
#include "write/ancillary.hpp"

#include <cstdio>
#include <cstring>

using namespace zedara;

namespace {

constexpr uint8_t zero_byte[1] = {0};
constexpr int pcal_params_max = 255;  // the count is one byte in the chunk

// x, y as 32-bit values and the unit byte: the layout of pHYs and oFFs.
void write_pair_and_unit(png_context *ctx, const char (&type)[5], uint32_t x, uint32_t y,
                         int unit) {
    uint8_t buf[9];
    png_save_uint_32(buf, x);
    png_save_uint_32(buf + 4, y);
    buf[8] = uint8_t(unit);
    png_write_chunk(ctx, chunk_type(type), buf, 9);
}

// Pairs with text_length, which is 0 for null, so a null string is written exactly like an empty
// one.
const char *or_empty(const char *s) { return s != nullptr ? s : ""; }

// Bytes of parameter i in the chunk: its text, and a separator unless last.
uint32_t pcal_param_length(const char *const *params, int i, int count) {
    // A null array counts as nparams empty strings; the write loop in png_write_pCAL makes the
    // same substitution.
    uint32_t length = text_length(params != nullptr ? params[i] : nullptr);
    // For the parameters "1.5" and "2" this gives 4 and 1, five bytes in all.
    return i + 1 < count ? length + 1 : length;
}

bool valid_time(const png_timestamp &t) {
    // Second 60 is accepted so that a leap second can be recorded.
    return t.month >= 1 && t.month <= 12 && t.day >= 1 && t.day <= 31 && t.hour <= 23 &&
           t.second <= 60;
}

}  // namespace

extern "C" {

void png_write_pHYs(png_context *ctx, uint32_t x_pixels_per_unit, uint32_t y_pixels_per_unit,
                    int unit) {
    if (ctx == nullptr) return;
    if (unit > 1) png_warning(ctx, "Unrecognized unit type for pHYs chunk");
    write_pair_and_unit(ctx, "pHYs", x_pixels_per_unit, y_pixels_per_unit, unit);
}

void png_write_oFFs(png_context *ctx, int32_t x_offset, int32_t y_offset, int unit) {
    if (ctx == nullptr) return;
    if (unit > 1) png_warning(ctx, "Unrecognized unit type for oFFs chunk");
    // The cast keeps the two's complement bits, so an offset of -1 is written as four 0xFF bytes.
    write_pair_and_unit(ctx, "oFFs", uint32_t(x_offset), uint32_t(y_offset), unit);
}

void png_write_pCAL(png_context *ctx, const char *purpose, int32_t x0, int32_t x1, int type,
                    int nparams, const char *units, const char *const *params) {
    if (ctx == nullptr) return;
    if (type > 3) png_warning(ctx, "Unrecognized equation type for pCAL chunk");
    // This is refused before any byte goes out, because a larger count would be cut to its low
    // byte: 300 would be stored as 44.
    if (nparams < 0 || nparams > pcal_params_max) {
        png_warning(ctx, "Invalid number of pCAL parameters");
        return;
    }
    CleanKeyword keyword;
    if (!take_keyword(ctx, purpose, &keyword)) return;

    // With parameters following, the units' terminator separates them.
    uint32_t units_length = text_length(units) + (nparams != 0 ? 1 : 0);
    // The 1 is the keyword's terminator and the 10 covers x0, x1, type and count. A 4-letter
    // purpose, units "mV" and parameters "1.5" and "2" give 4 + 1 + 10 + 3 + 5 = 23. The writes
    // below must add up to this total, since the header has already declared it.
    uint32_t length = keyword.length + 1 + 10 + units_length;
    for (int i = 0; i < nparams; ++i) length += pcal_param_length(params, i, nparams);

    png_write_chunk_start(ctx, chunk_type("pCAL"), length);
    write_keyword(ctx, keyword);
    uint8_t buf[10];
    png_save_int_32(buf, x0);
    png_save_int_32(buf + 4, x1);
    buf[8] = uint8_t(type);
    buf[9] = uint8_t(nparams);
    png_write_chunk_data(ctx, buf, 10);
    png_write_chunk_data(ctx, reinterpret_cast<const uint8_t *>(or_empty(units)),
                         text_length(units));
    // Terminators are written on their own, not taken from the strings, because a null string has
    // none to read.
    if (nparams != 0) png_write_chunk_data(ctx, zero_byte, 1);
    for (int i = 0; i < nparams; ++i) {
        const char *param = params != nullptr ? params[i] : nullptr;
        png_write_chunk_data(ctx, reinterpret_cast<const uint8_t *>(or_empty(param)),
                             text_length(param));
        // Same condition as in pcal_param_length; changing one without the other makes the chunk
        // length wrong.
        if (i + 1 < nparams) png_write_chunk_data(ctx, zero_byte, 1);
    }
    png_write_chunk_end(ctx);
}

void png_write_sCAL(png_context *ctx, int unit, double width, double height) {
    if (ctx == nullptr) return;
    char buf[64];
    buf[0] = char(uint8_t(unit));
    // A width of 1.5 prints as "1.500000000000e+00", 18 characters at buf[1] to buf[18]. Its
    // terminator at buf[19] serves as the separator, and the height starts at 20, which is
    // width_length + 2.
    std::snprintf(buf + 1, 63, "%12.12e", width);
    uint32_t width_length = uint32_t(std::strlen(buf + 1));
    uint32_t height_at = width_length + 2;
    uint32_t height_length = 0;
    // A width cut off at 62 characters puts height_at at 64, the end of the buffer; the height is
    // then left out instead of being printed past it.
    if (height_at < sizeof buf) {
        std::snprintf(buf + height_at, sizeof buf - height_at, "%12.12e", height);
        height_length = uint32_t(std::strlen(buf + height_at));
    }
    // The height ends the chunk without a terminator.
    png_write_chunk(ctx, chunk_type("sCAL"), reinterpret_cast<const uint8_t *>(buf),
                    1 + width_length + 1 + height_length);
}

void png_write_tIME(png_context *ctx, const png_timestamp *mod_time) {
    if (ctx == nullptr || mod_time == nullptr) return;
    if (!valid_time(*mod_time)) {
        png_warning(ctx, "Invalid time specified for tIME chunk");
        return;
    }
    uint8_t buf[7];
    png_save_uint_16(buf, mod_time->year);
    buf[2] = mod_time->month;
    buf[3] = mod_time->day;
    buf[4] = mod_time->hour;
    buf[5] = mod_time->minute;
    buf[6] = mod_time->second;
    png_write_chunk(ctx, chunk_type("tIME"), buf, 7);
}

}  // extern "C"
