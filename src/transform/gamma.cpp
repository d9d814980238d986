// SPDX-License-Identifier: Zlib
// Gamma: the request, the lookup tables and the row step that applies them.
#include "transform/gamma.hpp"

#include "core/context.hpp"

#include <cmath>

namespace zedara {
namespace {

constexpr uint32_t table16_row_bytes = 256 * sizeof(uint16_t);

// Truncation of x kept within 0..limit; NaN becomes 0.
unsigned saturate_truncate(double x, unsigned limit) {
    if (!(x > 0.0)) return 0;
    if (x >= (double)limit) return limit;
    return (unsigned)x;
}

// The single-precision product of two float gammas, widened.
double gamma_product(float a, float b) { return (double)(float)(a * b); }

bool screen_gamma_known(const png_context *ctx) { return ctx->screen_gamma > 0.000001; }

void build_table8(png_context *ctx, uint8_t *&slot, double exponent) {
    slot = static_cast<uint8_t *>(png_malloc(ctx, 256));
    for (unsigned i = 0; i < 256; ++i) slot[i] = gamma_level8(i, exponent);
}

void build_tables8(png_context *ctx) {
    build_table8(ctx, ctx->gamma_table, gamma_main_exponent(ctx));
    if (ctx->transformations & (XFORM_BACKGROUND | XFORM_RGB_TO_GRAY)) {
        build_table8(ctx, ctx->gamma_to_linear, 1.0 / ctx->gamma);
        build_table8(ctx, ctx->gamma_from_linear, gamma_from_linear_exponent(ctx));
    }
}

// Significant bits that decide how finely 16-bit samples are resolved.
int significant_bits16(const png_context *ctx) {
    const png_color8_bits &sb = ctx->significant_bits;
    if (!(ctx->color_type & COLOR_MASK_COLOR)) return sb.gray;
    int b = sb.red;
    if (sb.green > b) b = sb.green;
    if (sb.blue > b) b = sb.blue;
    return b;
}

int choose_gamma_shift(const png_context *ctx) {
    int b = significant_bits16(ctx);
    int shift = b > 0 ? 16 - b : 0;
    if ((ctx->transformations & XFORM_16_TO_8) && shift <= 4) return 5;
    if (shift < 0) return 0;
    if (shift > 8) return 8;
    return shift;
}

// The pointer array goes into the context before any row is allocated, so
// that a failing allocation leaves only what destruction can release.
uint16_t **new_table16(png_context *ctx, uint16_t **&slot, int rows) {
    slot = static_cast<uint16_t **>(png_calloc(ctx, (uint32_t)rows * sizeof(uint16_t *)));
    return slot;
}

// Every row by the power law, entry j of row i standing for the input
// 256 * j + (i * png_gamma_shift[shift]) >> 4.
void fill_table16_by_pow(png_context *ctx, uint16_t **&slot, int shift, double exponent) {
    int rows = 1 << (8 - shift);
    uint16_t **table = new_table16(ctx, slot, rows);
    for (int i = 0; i < rows; ++i) {
        uint16_t *row = static_cast<uint16_t *>(png_malloc(ctx, table16_row_bytes));
        table[i] = row;
        double low = (double)((i * png_gamma_shift[shift]) >> 4);
        for (int j = 0; j < 256; ++j) {
            double fraction = (low + 256.0 * j) / 65535.0;
            row[j] =
                (uint16_t)saturate_truncate(std::pow(fraction, exponent) * 65535.0 + 0.5, 65535);
        }
    }
}

// Entries hold the 8-bit output level of their input in both bytes: each
// level k covers the reduced inputs up to the threshold of (k + 0.5) / 256.
void fill_table16_by_thresholds(png_context *ctx, uint16_t **&slot, int shift, double exponent) {
    int rows = 1 << (8 - shift);
    uint16_t **table = new_table16(ctx, slot, rows);
    for (int i = 0; i < rows; ++i)
        table[i] = static_cast<uint16_t *>(png_malloc(ctx, table16_row_bytes));

    const uint32_t total = (uint32_t)rows * 256;
    const uint32_t row_mask = 0xFFu >> shift;
    const int column_shift = 8 - shift;
    uint32_t last = 0;
    for (unsigned k = 0; k < 256; ++k) {
        double fin = std::pow((k + 0.5) / 256.0, 1.0 / exponent);
        // A level never claims inputs past the table, whatever the gamma.
        uint32_t limit = saturate_truncate(fin * total, total - 1);
        for (; last <= limit; ++last)
            table[last & row_mask][last >> column_shift] = (uint16_t)(k * 257);
    }
    for (; last < total; ++last) table[last & row_mask][last >> column_shift] = 65535;
}

void build_tables16(png_context *ctx) {
    int shift = choose_gamma_shift(ctx);
    ctx->gamma_shift = shift;
    uint32_t t = ctx->transformations;
    double g = gamma_main_exponent(ctx);
    if (t & (XFORM_16_TO_8 | XFORM_BACKGROUND))
        fill_table16_by_thresholds(ctx, ctx->gamma16_table, shift, g);
    else
        fill_table16_by_pow(ctx, ctx->gamma16_table, shift, g);
    if (t & (XFORM_BACKGROUND | XFORM_RGB_TO_GRAY)) {
        fill_table16_by_pow(ctx, ctx->gamma16_to_linear, shift, 1.0 / ctx->gamma);
        fill_table16_by_pow(ctx, ctx->gamma16_from_linear, shift, gamma_from_linear_exponent(ctx));
    }
}

// ---- the row step ----

// Samples of one pixel that gamma applies to: the colour (or gray)
// samples, not alpha.
template <unsigned Channels, unsigned Corrected>
void gamma_row8(uint8_t *row, uint32_t width, const uint8_t *table) {
    for (uint32_t x = 0; x < width; ++x, row += Channels)
        for (unsigned c = 0; c < Corrected; ++c) row[c] = table[row[c]];
}

template <unsigned Channels, unsigned Corrected>
void gamma_row16(uint8_t *row, uint32_t width, uint16_t *const *table, int shift) {
    for (uint32_t x = 0; x < width; ++x, row += 2 * Channels)
        for (unsigned c = 0; c < Corrected; ++c) {
            uint8_t *s = row + 2 * c;
            uint16_t v = gamma16_lookup(table, shift, (unsigned)(s[0] << 8 | s[1]));
            s[0] = (uint8_t)(v >> 8);
            s[1] = (uint8_t)v;
        }
}

// Packed gray: each pixel goes through the table at its 8-bit level and
// keeps the top D bits of the result.
template <unsigned D>
void gamma_row_packed(uint8_t *row, uint32_t width, const uint8_t *table) {
    constexpr unsigned per_byte = 8 / D;
    constexpr unsigned mask = (1u << D) - 1;
    constexpr unsigned scale = 255 / mask;
    uint8_t lut[1u << D];
    for (unsigned p = 0; p <= mask; ++p) lut[p] = (uint8_t)(table[p * scale] >> (8 - D));
    uint32_t bytes = (width + per_byte - 1) / per_byte;
    for (uint32_t i = 0; i < bytes; ++i) {
        unsigned in = row[i], out = 0;
        for (unsigned s = 0; s < 8; s += D) out |= (unsigned)lut[(in >> s) & mask] << s;
        row[i] = (uint8_t)out;
    }
}

void gamma_row_depth8(png_row_desc *ri, uint8_t *row, const uint8_t *table) {
    switch (ri->color_type) {
        case COLOR_TYPE_RGB: gamma_row8<3, 3>(row, ri->width, table); break;
        case COLOR_TYPE_RGB_ALPHA: gamma_row8<4, 3>(row, ri->width, table); break;
        case COLOR_TYPE_GRAY_ALPHA: gamma_row8<2, 1>(row, ri->width, table); break;
        case COLOR_TYPE_GRAY: gamma_row8<1, 1>(row, ri->width, table); break;
        default: break;
    }
}

void gamma_row_depth16(png_row_desc *ri, uint8_t *row, uint16_t *const *table, int shift) {
    switch (ri->color_type) {
        case COLOR_TYPE_RGB: gamma_row16<3, 3>(row, ri->width, table, shift); break;
        case COLOR_TYPE_RGB_ALPHA: gamma_row16<4, 3>(row, ri->width, table, shift); break;
        case COLOR_TYPE_GRAY_ALPHA: gamma_row16<2, 1>(row, ri->width, table, shift); break;
        case COLOR_TYPE_GRAY: gamma_row16<1, 1>(row, ri->width, table, shift); break;
        default: break;
    }
}

}  // namespace

double gamma_main_exponent(const png_context *ctx) {
    if (!screen_gamma_known(ctx)) return 1.0;
    return 1.0 / gamma_product(ctx->screen_gamma, ctx->gamma);
}

double gamma_from_linear_exponent(const png_context *ctx) {
    return screen_gamma_known(ctx) ? 1.0 / ctx->screen_gamma : (double)ctx->gamma;
}

int32_t fixed_gamma_of(double gamma) {
    // Kept within int32 so that absurd gammas cannot overflow the conversion.
    double fixed = gamma * 100000.0 + 0.5;
    if (std::isnan(fixed)) return 0;
    if (fixed <= -2147483648.0) return INT32_MIN;
    if (fixed >= 2147483647.0) return INT32_MAX;
    return (int32_t)fixed;
}

unsigned gamma_level(double c, double m, double exponent, unsigned limit) {
    return saturate_truncate(std::pow(c / m, exponent) * m + 0.5, limit);
}

void png_build_gamma_table(png_context *ctx, int bit_depth) {
    if (ctx == nullptr) return;
    // A second setup builds afresh; the old 16-bit tables are released with
    // the shift they were built for.
    free_gamma_tables(ctx);
    if (bit_depth <= 8)
        build_tables8(ctx);
    else
        build_tables16(ctx);
}

}  // namespace zedara

extern "C" {

void png_set_gamma(png_context *ctx, double screen_gamma, double file_gamma) {
    if (ctx == nullptr) return;
    bool needs_correction = std::fabs(screen_gamma * file_gamma - 1.0) > 0.05 ||
                            (ctx->color_type & COLOR_MASK_ALPHA) ||
                            ctx->color_type == COLOR_TYPE_PALETTE;
    if (needs_correction) ctx->transformations |= XFORM_GAMMA;
    ctx->gamma = (float)file_gamma;
    ctx->screen_gamma = (float)screen_gamma;
    ctx->gamma_fixed = zedara::fixed_gamma_of(file_gamma);
}

void png_do_gamma(png_row_desc *row_info, uint8_t *row, const uint8_t *gamma_table,
                  uint16_t *const *gamma16_table, int gamma_shift) {
    if (row_info == nullptr || row == nullptr) return;
    unsigned depth = row_info->bit_depth;
    if (depth == 16) {
        // A shift outside 0..8 cannot belong to any table: nothing to apply.
        if (gamma16_table == nullptr || !zedara::gamma_shift_ok(gamma_shift)) return;
        zedara::gamma_row_depth16(row_info, row, gamma16_table, gamma_shift);
        return;
    }
    if (depth > 8 || gamma_table == nullptr) return;
    if (depth == 8) {
        zedara::gamma_row_depth8(row_info, row, gamma_table);
    } else if (row_info->color_type == COLOR_TYPE_GRAY) {
        if (depth == 2) zedara::gamma_row_packed<2>(row, row_info->width, gamma_table);
        if (depth == 4) zedara::gamma_row_packed<4>(row, row_info->width, gamma_table);
    }
}

}  // extern "C"
