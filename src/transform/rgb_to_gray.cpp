// SPDX-License-Identifier: Zlib
// RGB to gray: the requests, the row step and the gray palette utility.
#include "transform/rgb_to_gray.hpp"

#include "transform/gamma.hpp"

#include "core/bytes.hpp"
#include "core/records.hpp"

namespace zedara {
namespace {

// Weights are in units of 1/32768, so the shift by 15 in sum divides by their total.
struct Weights {
    uint32_t red, green, blue;
    // In unsigned 32-bit arithmetic; weights summing to 32768 keep the result
    // within the samples' range.
    uint32_t sum(uint32_t r, uint32_t g, uint32_t b) const {
        // The fraction is dropped: with the default weights, pure red 255 gives 6968 * 255 >> 15 =
        // 54. With weights totalling 32768, even three samples of 65535 stay below 2^32.
        return (red * r + green * g + blue * b) >> 15;
    }
};

// One gray byte (plus alpha) per pixel, written over the row from its start.
// Returns whether some pixel was not gray.
template <bool Alpha, bool Gamma>
bool gray_row8(uint8_t *row, uint32_t width, const Weights &w, const uint8_t *to_linear,
               const uint8_t *from_linear) {
    // A pixel shrinks from 3 bytes to 1, or from 4 to 2, so the write position never overtakes the
    // read position and the row can be converted in place, front to back.
    constexpr unsigned in_step = Alpha ? 4 : 3;
    const uint8_t *sp = row;
    uint8_t *dp = row;
    bool nongray = false;
    for (uint32_t x = 0; x < width; ++x, sp += in_step) {
        unsigned r = sp[0], g = sp[1], b = sp[2];
        if (Gamma) {
            // Grayness is judged on the linear values here, so stored samples that differ but
            // share a table entry count as gray.
            unsigned lr = to_linear[r], lg = to_linear[g], lb = to_linear[b];
            bool gray = lr == lg && lg == lb;
            nongray |= !gray;
            // An RGB pixel that is gray in linear light keeps its stored value.
            if (gray && !Alpha)
                *dp++ = (uint8_t)b;
            else
                *dp++ = from_linear[w.sum(lr, lg, lb) & 0xFF];
        } else {
            bool gray = r == g && g == b;
            nongray |= !gray;
            *dp++ = gray && !Alpha ? (uint8_t)r : (uint8_t)w.sum(r, g, b);
        }
        // The gray byte just written lies before sp[3], so the alpha is still intact when it is
        // copied.
        if (Alpha) *dp++ = sp[3];
    }
    return nongray;
}

// Unlike the 8-bit version, this compares the stored samples even with gamma, and a gray pixel
// skips the tables whether or not it has alpha.
template <bool Alpha, bool Gamma>
bool gray_row16(uint8_t *row, uint32_t width, const Weights &w, uint16_t *const *to_linear,
                uint16_t *const *from_linear, int shift) {
    constexpr unsigned in_step = Alpha ? 8 : 6;
    const uint8_t *sp = row;
    uint8_t *dp = row;
    bool nongray = false;
    for (uint32_t x = 0; x < width; ++x, sp += in_step, dp += Alpha ? 4 : 2) {
        unsigned r = load16(sp), g = load16(sp + 2), b = load16(sp + 4);
        bool gray = r == g && g == b;
        // The flag gathers over the whole row; a non-gray pixel does not stop the conversion.
        nongray |= !gray;
        unsigned out;
        if (!Gamma) {
            out = w.sum(r, g, b);
        } else if (gray) {
            out = r;
        } else {
            uint32_t v =
                w.sum(gamma16_lookup(to_linear, shift, r), gamma16_lookup(to_linear, shift, g),
                      gamma16_lookup(to_linear, shift, b)) &
                0xFFFF;
            out = gamma16_lookup(from_linear, shift, v);
        }
        store16(dp, out);
        if (Alpha) {
            dp[2] = sp[6];
            dp[3] = sp[7];
        }
    }
    return nongray;
}

// Gamma is used only when the tables for both directions exist, and at 16 bits only with an
// accepted shift; otherwise the stored samples are weighted directly.
template <bool Alpha>
bool convert_row(const png_context *ctx, const png_row_desc *ri, uint8_t *row) {
    const Weights w{ctx->rgb_to_gray_red_coeff, ctx->rgb_to_gray_green_coeff,
                    ctx->rgb_to_gray_blue_coeff};
    if (ri->bit_depth == 8) {
        const uint8_t *to = ctx->gamma_to_linear, *from = ctx->gamma_from_linear;
        if (to && from) return gray_row8<Alpha, true>(row, ri->width, w, to, from);
        return gray_row8<Alpha, false>(row, ri->width, w, nullptr, nullptr);
    }
    uint16_t *const *to = ctx->gamma16_to_linear, *const *from = ctx->gamma16_from_linear;
    int shift = ctx->gamma_shift;
    if (to && from && gamma_shift_ok(shift))
        return gray_row16<Alpha, true>(row, ri->width, w, to, from, shift);
    return gray_row16<Alpha, false>(row, ri->width, w, nullptr, nullptr, 0);
}

// Weight in units of 1/100000, from a double narrowed to single precision.
int32_t weight_to_fixed(double weight) {
    // Adding 0.5 rounds positive weights to nearest: 0.2126 becomes 21260. The cast truncates
    // toward zero, so -1.0 becomes -99999, still negative and thus still a request for the
    // defaults.
    double v = (double)(float)weight * 100000.0 + 0.5;
    // The two range checks must precede the cast, because converting an out-of-range double to
    // int32_t is undefined. The negated comparison is what lets NaN in here.
    if (!(v > -2147483648.0)) return v < 0 ? INT32_MIN : 0;  // NaN gives 0
    if (v >= 2147483647.0) return INT32_MAX;
    return (int32_t)v;
}

}  // namespace
}  // namespace zedara

extern "C" {

void png_set_rgb_to_gray_fixed(png_context *ctx, int error_action, int32_t red, int32_t green) {
    if (ctx == nullptr) return;
    // Bits are only added, so an earlier call's action remains. Other values add none, though the
    // weights below are still stored.
    switch (error_action) {
        case 1: ctx->transformations |= XFORM_RGB_TO_GRAY_ERR | XFORM_RGB_TO_GRAY_WARN; break;
        case 2: ctx->transformations |= XFORM_RGB_TO_GRAY_WARN; break;
        case 3: ctx->transformations |= XFORM_RGB_TO_GRAY_ERR; break;
        default: break;
    }
    // The row step leaves palette rows alone, so they have to be expanded to RGB first.
    if (ctx->color_type == COLOR_TYPE_PALETTE) ctx->transformations |= XFORM_EXPAND;

    uint16_t red_weight = zedara::rgb_to_gray_default_red;
    uint16_t green_weight = zedara::rgb_to_gray_default_green;
    // A negative value for either weight selects both defaults, without a warning.
    if (red >= 0 && green >= 0) {
        // The sum is taken in 64 bits because two large int32_t values could overflow. A total of
        // 100000 or more keeps the defaults.
        if ((int64_t)red + green <= 99999) {
            // The limit above also keeps the product within 32 bits. Division truncates: 21260
            // becomes 6966.
            red_weight = (uint16_t)((uint32_t)red * 32768u / 100000u);
            green_weight = (uint16_t)((uint32_t)green * 32768u / 100000u);
        } else {
            png_warning(ctx, "ignoring out of range rgb_to_gray coefficients");
        }
    }
    ctx->rgb_to_gray_red_coeff = red_weight;
    ctx->rgb_to_gray_green_coeff = green_weight;
    // Blue takes the remainder, including what truncation lost, so the three always total 32768 as
    // Weights::sum needs. The defaults leave 2366.
    ctx->rgb_to_gray_blue_coeff = (uint16_t)(32768u - red_weight - green_weight);
}

void png_set_rgb_to_gray(png_context *ctx, int error_action, double red, double green) {
    if (ctx == nullptr) return;
    png_set_rgb_to_gray_fixed(ctx, error_action, zedara::weight_to_fixed(red),
                              zedara::weight_to_fixed(green));
}

int png_do_rgb_to_gray(png_context *ctx, png_row_desc *row_info, uint8_t *row) {
    if (ctx == nullptr || row_info == nullptr || row == nullptr) return 0;
    uint8_t type = row_info->color_type;
    // Only RGB and RGB-alpha rows of 8 or 16 bits carry three colour samples;
    // anything else (a palette row among them) is left as it is.
    if (type != COLOR_TYPE_RGB && type != COLOR_TYPE_RGB_ALPHA) return 0;
    if (row_info->bit_depth != 8 && row_info->bit_depth != 16) return 0;
    bool nongray = type == COLOR_TYPE_RGB_ALPHA ? zedara::convert_row<true>(ctx, row_info, row)
                                                : zedara::convert_row<false>(ctx, row_info, row);
    // The description must follow the shrunken row, and in this order, since each size builds on
    // the one before: 16-bit RGB-alpha goes from 4 channels to 2, 32 bits a pixel, and 40 bytes
    // for a width of 10.
    row_info->channels = (uint8_t)(row_info->channels - 2);
    row_info->color_type = (uint8_t)(type & ~COLOR_MASK_COLOR);
    row_info->pixel_depth = (uint8_t)(row_info->channels * row_info->bit_depth);
    row_info->rowbytes = PNG_ROWBYTES(row_info->pixel_depth, row_info->width);
    // 1 reports that some pixel was not gray; 0 also covers rows left unconverted.
    return nongray ? 1 : 0;
}

void png_build_grayscale_palette(int bit_depth, png_rgb_triple *palette) {
    if (palette == nullptr) return;
    // The step is 255 / (entries - 1), so the levels run evenly from black to white: depth 2 gives
    // 0, 85, 170, 255. The caller's array needs room for all the entries; other depths leave it
    // untouched.
    int entries, step;
    switch (bit_depth) {
        case 1: entries = 2, step = 255; break;
        case 2: entries = 4, step = 85; break;
        case 4: entries = 16, step = 17; break;
        case 8: entries = 256, step = 1; break;
        default: return;
    }
    for (int i = 0; i < entries; ++i) {
        uint8_t v = (uint8_t)(i * step);
        palette[i] = {v, v, v};
    }
}

}  // extern "C"
