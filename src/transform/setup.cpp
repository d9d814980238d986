// SPDX-License-Identifier: Zlib
// Transform setup: what the requests mean for this image.  The background
// is brought to the pixels' form and gammas, gamma tables are built, and a
// palette image has gamma, compositing and shift applied to its palette so
// that its rows need only the palette lookup.
#include "core/records.hpp"

#include <cmath>

#include "transform/background.hpp"
#include "transform/gamma.hpp"
#include "transform/pipeline.hpp"
#include "transform/row_route.hpp"

namespace {

using zedara::composite8;

// The palette array always has room for 256 entries and the alpha array
// for 256 bytes; counts set by a caller may claim more.
uint32_t palette_entries(const png_context *ctx) {
    return ctx->palette == nullptr ? 0 : (ctx->num_palette < 256 ? ctx->num_palette : 256);
}
uint32_t alpha_entries(const png_context *ctx) {
    return ctx->palette_alpha == nullptr ? 0 : (ctx->trans_count < 256 ? ctx->trans_count : 256);
}

bool near_one(double v) { return std::fabs(v - 1.0) < 0.05; }

struct Rgb8 {
    uint8_t c[3];
};

// Palette bytes are indexed by the background's low bytes; only a caller
// can give a palette background above 255.
Rgb8 background_low_bytes(const png_color16_value &bg) {
    return {{(uint8_t)bg.red, (uint8_t)bg.green, (uint8_t)bg.blue}};
}

uint8_t *components(png_rgb_triple &entry, int k) {
    return k == 0 ? &entry.red : k == 1 ? &entry.green : &entry.blue;
}

void detect_gray_background(png_context *ctx) {
    const uint32_t t = ctx->transformations;
    png_color16_value &bg = ctx->background;
    if ((t & XFORM_BACKGROUND_EXPAND) && !(ctx->color_type & COLOR_MASK_COLOR)) {
        ctx->mode |= MODE_BACKGROUND_IS_GRAY;
    } else if ((t & XFORM_BACKGROUND) && !(t & XFORM_BACKGROUND_EXPAND) &&
               (t & XFORM_GRAY_TO_RGB) && bg.red == bg.green && bg.red == bg.blue) {
        ctx->mode |= MODE_BACKGROUND_IS_GRAY;
        bg.gray = bg.red;
    }
}

void spread_gray(png_color16_value &c) { c.red = c.green = c.blue = c.gray; }

// The background given in stored form becomes the form rows will have.
void expand_background(png_context *ctx) {
    const uint32_t t = ctx->transformations;
    if (!(t & XFORM_BACKGROUND_EXPAND) || !(t & XFORM_EXPAND)) return;
    png_color16_value &bg = ctx->background;
    if (!(ctx->color_type & COLOR_MASK_COLOR)) {
        static constexpr uint16_t scale_by_depth[5] = {0, 255, 85, 0, 17};
        const unsigned depth = ctx->bit_depth;
        if (depth == 1 || depth == 2 || depth == 4) {
            const uint16_t factor = scale_by_depth[depth];
            bg.gray = (uint16_t)(bg.gray * factor);
            spread_gray(bg);
            if (!(t & XFORM_EXPAND_tRNS)) {
                png_color16_value &tc = ctx->transparent_color;
                tc.gray = (uint16_t)(tc.gray * factor);
                spread_gray(tc);
            }
        } else if (depth == 8 || depth == 16) {
            spread_gray(bg);
        }
    } else if (ctx->color_type == COLOR_TYPE_PALETTE) {
        if (ctx->palette != nullptr) {
            const png_rgb_triple &entry = ctx->palette[bg.index];
            bg.red = entry.red;
            bg.green = entry.green;
            bg.blue = entry.blue;
        }
        if ((t & XFORM_INVERT_ALPHA) && !(t & XFORM_EXPAND_tRNS)) {
            const uint32_t n = alpha_entries(ctx);
            for (uint32_t i = 0; i < n; ++i)
                ctx->palette_alpha[i] = (uint8_t)(255 - ctx->palette_alpha[i]);
        }
    }
}

// A palette whose transparency is all-or-nothing and whose gammas cancel
// needs no correction.
void palette_gamma_shortcut(png_context *ctx) {
    if (ctx->color_type != COLOR_TYPE_PALETTE || ctx->trans_count == 0) return;
    if (!near_one((double)(float)(ctx->screen_gamma * ctx->gamma))) return;
    const uint32_t n = alpha_entries(ctx);
    for (uint32_t i = 0; i < n; ++i)
        if (ctx->palette_alpha[i] != 0 && ctx->palette_alpha[i] != 255) return;
    ctx->transformations &= ~XFORM_GAMMA;
}

// Composites the transparent palette entries on the background in linear
// light and gamma-corrects the rest.
void composite_palette_with_gamma(png_context *ctx) {
    const uint8_t *table = ctx->gamma_table;
    const uint8_t *to_linear = ctx->gamma_to_linear;
    const uint8_t *from_linear = ctx->gamma_from_linear;
    if (table == nullptr || to_linear == nullptr || from_linear == nullptr) return;
    const Rgb8 bg = background_low_bytes(ctx->background);
    Rgb8 out, linear;
    if (ctx->background_gamma_type == 2) {
        for (int k = 0; k < 3; ++k) {
            out.c[k] = table[bg.c[k]];
            linear.c[k] = to_linear[bg.c[k]];
        }
    } else {
        const zedara::BackgroundExponents e = zedara::background_exponents(ctx);
        for (int k = 0; k < 3; ++k) {
            out.c[k] = near_one(e.to_output) ? bg.c[k] : zedara::gamma_level8(bg.c[k], e.to_output);
            linear.c[k] = zedara::gamma_level8(bg.c[k], e.to_linear);
        }
    }
    const uint32_t n = palette_entries(ctx);
    const uint32_t alphas = alpha_entries(ctx);
    for (uint32_t i = 0; i < n; ++i) {
        png_rgb_triple &entry = ctx->palette[i];
        const unsigned a = i < alphas ? ctx->palette_alpha[i] : 255;
        for (int k = 0; k < 3; ++k) {
            uint8_t *c = components(entry, k);
            if (a == 255)
                *c = table[*c];
            else if (a == 0)
                *c = out.c[k];
            else
                *c = from_linear[composite8(to_linear[*c], a, linear.c[k])];
        }
    }
    ctx->transformations &= ~(XFORM_BACKGROUND | XFORM_GAMMA);
}

// The background of a gray or RGB image in linear light and output gamma.
void correct_background_gamma(png_context *ctx) {
    // Low-depth gray that is expanded is composited at 8 bits, where the
    // background already is.
    const bool expanded = (ctx->transformations & XFORM_EXPAND) && ctx->bit_depth < 8;
    const double m = expanded ? 255.0 : (double)((1u << ctx->bit_depth) - 1);
    const zedara::BackgroundExponents e = zedara::background_exponents(ctx);
    png_color16_value &bg = ctx->background;
    png_color16_value &lin = ctx->background_linear;
    auto level = [m](unsigned c, double exponent) {
        return (uint16_t)zedara::gamma_level(c, m, exponent, 65535);
    };
    const uint16_t gray = bg.gray;
    lin.gray = level(gray, e.to_linear);
    bg.gray = level(gray, e.to_output);
    if (bg.red == bg.green && bg.red == bg.blue && bg.red == bg.gray) {
        lin.red = lin.green = lin.blue = lin.gray;
        bg.red = bg.green = bg.blue = bg.gray;
        return;
    }
    const uint16_t rgb[3] = {bg.red, bg.green, bg.blue};
    lin.red = level(rgb[0], e.to_linear);
    lin.green = level(rgb[1], e.to_linear);
    lin.blue = level(rgb[2], e.to_linear);
    bg.red = level(rgb[0], e.to_output);
    bg.green = level(rgb[1], e.to_output);
    bg.blue = level(rgb[2], e.to_output);
}

void correct_palette_gamma(png_context *ctx) {
    const uint8_t *table = ctx->gamma_table;
    if (table != nullptr) {
        const uint32_t n = palette_entries(ctx);
        for (uint32_t i = 0; i < n; ++i)
            for (int k = 0; k < 3; ++k) {
                uint8_t *c = components(ctx->palette[i], k);
                *c = table[*c];
            }
    }
    ctx->transformations &= ~XFORM_GAMMA;
}

void composite_palette_plain(png_context *ctx) {
    const Rgb8 bg = background_low_bytes(ctx->background);
    const uint32_t n = alpha_entries(ctx);
    for (uint32_t i = 0; i < n && ctx->palette != nullptr; ++i) {
        const unsigned a = ctx->palette_alpha[i];
        if (a == 255) continue;
        for (int k = 0; k < 3; ++k) {
            uint8_t *c = components(ctx->palette[i], k);
            *c = a == 0 ? bg.c[k] : composite8(*c, a, bg.c[k]);
        }
    }
    ctx->transformations &= ~XFORM_BACKGROUND;
}

// Palette rows are not touched by the shift step; the sBIT shift is
// applied to the palette instead.
void shift_palette(png_context *ctx) {
    const png_color8_bits &sb = ctx->significant_bits;
    const int raw[3] = {8 - sb.red, 8 - sb.green, 8 - sb.blue};
    unsigned s[3];
    for (int k = 0; k < 3; ++k) s[k] = raw[k] < 0 || raw[k] > 8 ? 0 : (unsigned)raw[k];
    const uint32_t n = palette_entries(ctx);
    for (uint32_t i = 0; i < n; ++i)
        for (int k = 0; k < 3; ++k) {
            uint8_t *c = components(ctx->palette[i], k);
            *c = (uint8_t)(*c >> s[k]);
        }
}

void gamma_work(png_context *ctx) {
    zedara::png_build_gamma_table(ctx, ctx->bit_depth);
    const bool background = (ctx->transformations & XFORM_BACKGROUND) != 0;
    const bool palette = ctx->color_type == COLOR_TYPE_PALETTE;
    if (background && palette)
        composite_palette_with_gamma(ctx);
    else if (background)
        correct_background_gamma(ctx);
    else if (palette)
        correct_palette_gamma(ctx);
}

}  // namespace

extern "C" {

ZEDARA_API void png_init_read_transformations(png_context *ctx) {
    if (ctx == nullptr) return;
    detect_gray_background(ctx);
    expand_background(ctx);
    ctx->background_linear = ctx->background;
    palette_gamma_shortcut(ctx);
    const uint32_t t = ctx->transformations;
    if ((t & (XFORM_GAMMA | XFORM_RGB_TO_GRAY)) && ctx->gamma != 0.0f)
        gamma_work(ctx);
    else if ((t & XFORM_BACKGROUND) && ctx->color_type == COLOR_TYPE_PALETTE)
        composite_palette_plain(ctx);
    if ((ctx->transformations & XFORM_SHIFT) && ctx->color_type == COLOR_TYPE_PALETTE)
        shift_palette(ctx);
    // Last: the fused pass reads the palette as the setup leaves it.
    zedara::choose_row_route(ctx);
}

// The record shows the format the rows will have: the pipeline's own steps
// run on a probe row.
ZEDARA_API void png_read_transform_info(png_context *ctx, png_info_record *info) {
    if (ctx == nullptr || info == nullptr) return;
    const uint32_t t = ctx->transformations;
    if (t & XFORM_EXPAND) info->trans_count = 0;
    if (t & XFORM_BACKGROUND) {
        info->trans_count = 0;
        info->background = ctx->background;
    }
    if (t & XFORM_GAMMA) {
        info->gamma = ctx->gamma;
        info->gamma_fixed = ctx->gamma_fixed;
    }
    png_row_desc row;
    zedara::derive_row_format(ctx, &row, nullptr);
    info->color_type = row.color_type;
    info->bit_depth = row.bit_depth;
    info->channels = row.channels;
    info->pixel_depth = row.pixel_depth;
    info->rowbytes = PNG_ROWBYTES(info->pixel_depth, info->width);
}

}  // extern "C"
