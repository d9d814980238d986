// SPDX-License-Identifier: Zlib
// Background compositing: the request and the row step.
#include "transform/background.hpp"

#include "core/bytes.hpp"
#include "transform/gamma.hpp"

#include <cstring>

namespace zedara {
namespace {

// The 8-bit tables a case may use; a case runs "with gamma" only when every
// table it names is present.
struct Tables8 {
    // Rows without alpha need only `table`; the two linear tables matter just for mixing partial
    // alpha. The three may therefore be present independently.
    const uint8_t *table, *from_linear, *to_linear;
    bool all() const { return table && from_linear && to_linear; }
};
// One shift serves all three tables, because it fixes their shape: a table has 1 << (8 - shift)
// rows of 256 entries. Tables built for different shifts can't be mixed here.
struct Tables16 {
    uint16_t *const *table, *const *from_linear, *const *to_linear;
    int shift;
    // Enough for rows without alpha, where a sample is either replaced or looked up once and never
    // blended.
    bool main() const { return table != nullptr; }
    bool all() const { return table && from_linear && to_linear; }
};

// ---- rows without alpha: transparent pixels become the background ----

// Packed and 8-bit gray go through one lookup: transparent level to the
// background, others through the gamma table when there is one.
template <unsigned D>
void gray_packed(uint8_t *row, uint32_t width, unsigned transparent, unsigned background,
                 const uint8_t *table) {
    constexpr unsigned per_byte = 8 / D;
    constexpr unsigned mask = (1u << D) - 1;
    // Spreads a packed level over 0..255 to index the 8-bit table. With D = 2 the scale is 85, so
    // level 2 reads table[170]; an entry of 200 then gives 200 >> 6 = 3.
    constexpr unsigned scale = 255 / mask;
    uint8_t lut[1u << D];
    for (unsigned p = 0; p <= mask; ++p) {
        // The background is written as it stands, not through the table, so it must already be at
        // the output gamma and at this row's depth.
        if (p == transparent)
            lut[p] = (uint8_t)(background & mask);  // never spills into the neighbours
        else
            lut[p] = table ? (uint8_t)(table[p * scale] >> (8 - D)) : (uint8_t)p;
    }
    // Rounded up so that a partly filled last byte is included: 5 pixels at 2 bits take (5 + 3) /
    // 4 = 2 bytes. The unused bits of that byte pass through the lookup too.
    uint32_t bytes = (width + per_byte - 1) / per_byte;
    for (uint32_t i = 0; i < bytes; ++i) {
        unsigned in = row[i], out = 0;
        // Each field returns to the bit position it came from, so the order in which the pixels of
        // a byte are visited doesn't matter.
        for (unsigned s = 0; s < 8; s += D) out |= (unsigned)lut[(in >> s) & mask] << s;
        row[i] = (uint8_t)out;
    }
}

void gray8(uint8_t *row, uint32_t width, unsigned transparent, unsigned background,
           const uint8_t *table) {
    uint8_t lut[256];
    // The test for the transparent level comes before the gamma table, so it compares the sample
    // as stored in the row, before correction.
    for (unsigned v = 0; v < 256; ++v)
        lut[v] = v == transparent ? (uint8_t)background : table ? table[v] : (uint8_t)v;
    for (uint32_t x = 0; x < width; ++x) row[x] = lut[row[x]];
}

void gray16(uint8_t *row, uint32_t width, unsigned transparent, unsigned background,
            const Tables16 &t) {
    for (uint32_t x = 0; x < width; ++x, row += 2) {
        // Compared before any lookup. Without a main table, samples other than the transparent one
        // keep their value.
        unsigned v = load16(row);
        if (v == transparent)
            store16(row, background);
        else if (t.main())
            store16(row, gamma16_lookup(t.table, t.shift, v));
    }
}

// The transparent colour as wide numbers: 0x10000 matches no sample.
struct Transparent {
    // Wider than the 16-bit samples on purpose: in a uint16_t, 0x10000 would wrap to 0 and black
    // pixels would match.
    unsigned red, green, blue;
};

void rgb8(uint8_t *row, uint32_t width, const Transparent &trans, const png_color16_value &bg,
          const uint8_t *table) {
    for (uint32_t x = 0; x < width; ++x, row += 3) {
        // All three samples must match. A pixel that shares only two of them with the transparent
        // colour is an ordinary pixel and goes through the table.
        if (row[0] == trans.red && row[1] == trans.green && row[2] == trans.blue) {
            row[0] = (uint8_t)bg.red;
            row[1] = (uint8_t)bg.green;
            row[2] = (uint8_t)bg.blue;
        } else if (table) {
            row[0] = table[row[0]];
            row[1] = table[row[1]];
            row[2] = table[row[2]];
        }
    }
}

void rgb16(uint8_t *row, uint32_t width, const Transparent &trans, const png_color16_value &bg,
           const Tables16 &t) {
    for (uint32_t x = 0; x < width; ++x, row += 6) {
        // All three samples are read before anything is stored, since the match needs the
        // uncorrected values of the whole pixel.
        unsigned r = load16(row), g = load16(row + 2), b = load16(row + 4);
        if (r == trans.red && g == trans.green && b == trans.blue) {
            store16(row, bg.red);
            store16(row + 2, bg.green);
            store16(row + 4, bg.blue);
        } else if (t.main()) {
            store16(row, gamma16_lookup(t.table, t.shift, r));
            store16(row + 2, gamma16_lookup(t.table, t.shift, g));
            store16(row + 4, gamma16_lookup(t.table, t.shift, b));
        }
    }
}

// ---- rows with alpha: blended with the background, alpha dropped ----
// Colour samples per pixel: 1 (gray) or 3 (RGB).  `blend` holds the
// background the partial-alpha pixels mix with, `solid` the one alpha 0
// gives; 8-bit rows use their low bytes so every index stays in 0..255.

template <unsigned Colours, bool Gamma>
void alpha8(uint8_t *row, uint32_t width, const uint8_t *solid, const uint8_t *blend,
            const Tables8 &t) {
    // The row shrinks in place, front to back. The write position never passes the read position,
    // because each pixel reads Colours + 1 bytes and writes Colours; running backwards would
    // overwrite pixels not yet read.
    const uint8_t *sp = row;
    uint8_t *dp = row;
    for (uint32_t x = 0; x < width; ++x, sp += Colours + 1, dp += Colours) {
        unsigned a = sp[Colours];
        for (unsigned c = 0; c < Colours; ++c) {
            unsigned f = sp[c];
            uint8_t out;
            // Full and zero alpha skip the blend, so opaque samples take one lookup instead of a
            // trip through linear light and back, and `solid` is stored without a lookup.
            // Otherwise, without gamma, f = 200, a = 128 and b = 100 give (25600 + 12700) / 255,
            // rounded to 150.
            if (a == 255)
                out = Gamma ? t.table[f] : (uint8_t)f;
            else if (a == 0)
                out = solid[c];
            else if (Gamma)
                out = t.from_linear[composite8(t.to_linear[f], a, blend[c])];
            else
                out = composite8(f, a, blend[c]);
            dp[c] = out;
        }
    }
}

template <unsigned Colours, bool Gamma>
void alpha16(uint8_t *row, uint32_t width, const uint16_t *solid, const uint16_t *blend,
             const Tables16 &t) {
    const uint8_t *sp = row;
    uint8_t *dp = row;
    for (uint32_t x = 0; x < width; ++x, sp += 2 * (Colours + 1), dp += 2 * Colours) {
        // Alpha follows the colour samples, at byte 6 of an 8-byte RGB pixel. Keeping it and
        // `blend` within 16 bits is what lets composite16 work in 32 bits without overflow.
        unsigned a = load16(sp + 2 * Colours);
        for (unsigned c = 0; c < Colours; ++c) {
            unsigned f = load16(sp + 2 * c);
            unsigned out;
            if (a == 65535)
                out = Gamma ? gamma16_lookup(t.table, t.shift, f) : f;
            else if (a == 0)
                out = solid[c];
            else if (Gamma)
                out = gamma16_lookup(
                    t.from_linear, t.shift,
                    composite16(gamma16_lookup(t.to_linear, t.shift, f), a, blend[c]));
            else
                out = composite16(f, a, blend[c]);
            // Stored only after sample c has been read; the two bytes written never reach sample c
            // + 1 of the source, so working in place holds here as well.
            store16(dp + 2 * c, out);
        }
    }
}

// `low` keeps just the low byte of each sample, so 0x1234 becomes 0x34: a background for 8-bit
// rows has to be given in 0..255.
struct Colours {
    uint8_t low[3];
    uint16_t full[3];
};
// Fills the first element and leaves the others zero, which suits the one-colour rows that read
// index 0 alone.
Colours gray_of(const png_color16_value &c) { return {{(uint8_t)c.gray}, {c.gray}}; }
Colours rgb_of(const png_color16_value &c) {
    return {{(uint8_t)c.red, (uint8_t)c.green, (uint8_t)c.blue}, {c.red, c.green, c.blue}};
}

// Gray blends with the linear background even without tables, RGB with
// the output background; with tables both blend in linear light.
template <unsigned N, bool LinearWithoutTables>
void alpha_row(png_row_desc *ri, uint8_t *row, const Colours &bg, const Colours &linear,
               const Tables8 &t8, const Tables16 &t16) {
    // Affects partial alpha only; pixels with alpha 0 get `bg` in every case.
    const Colours &plain = LinearWithoutTables ? linear : bg;
    if (ri->bit_depth == 8) {
        // With even one table absent the row is handled wholly without gamma, so opaque pixels
        // aren't corrected by the main table either.
        if (t8.all())
            alpha8<N, true>(row, ri->width, bg.low, linear.low, t8);
        else
            alpha8<N, false>(row, ri->width, bg.low, plain.low, t8);
    } else {
        if (t16.all())
            alpha16<N, true>(row, ri->width, bg.full, linear.full, t16);
        else
            alpha16<N, false>(row, ri->width, bg.full, plain.full, t16);
    }
}

// Returns false for rows the step does not know, which stay untouched.
bool composite_row(png_row_desc *ri, uint8_t *row, const png_color16_value *trans,
                   const png_color16_value &bg, const png_color16_value &linear, const Tables8 &t8,
                   const Tables16 &t16) {
    // Without a transparent colour no pixel of a row without alpha matches.
    Transparent tc = trans ? Transparent{trans->red, trans->green, trans->blue}
                           : Transparent{0x10000u, 0x10000u, 0x10000u};
    // One above the largest 16-bit sample, 65535, so the same loops serve rows with no transparent
    // colour and merely apply gamma.
    unsigned tg = trans ? trans->gray : 0x10000u;
    unsigned depth = ri->bit_depth;
    switch (ri->color_type) {
        case COLOR_TYPE_GRAY:
            switch (depth) {
                // 1-bit rows are never gamma corrected here, whichever tables the caller passes.
                case 1: gray_packed<1>(row, ri->width, tg, bg.gray, nullptr); return true;
                case 2: gray_packed<2>(row, ri->width, tg, bg.gray, t8.table); return true;
                case 4: gray_packed<4>(row, ri->width, tg, bg.gray, t8.table); return true;
                // Only the background is cut to 8 bits. The transparent level stays whole, so
                // 0x100 matches nothing instead of matching level 0.
                case 8: gray8(row, ri->width, tg, bg.gray & 0xFF, t8.table); return true;
                case 16: gray16(row, ri->width, tg, bg.gray, t16); return true;
                default: return false;
            }
        case COLOR_TYPE_RGB:
            if (depth == 8)
                rgb8(row, ri->width, tc, bg, t8.table);
            else if (depth == 16)
                rgb16(row, ri->width, tc, bg, t16);
            else
                return false;
            return true;
        case COLOR_TYPE_GRAY_ALPHA:
            // Checked first because alpha_row treats any depth other than 8 as 16.
            if (depth != 8 && depth != 16) return false;
            alpha_row<1, true>(ri, row, gray_of(bg), gray_of(linear), t8, t16);
            return true;
        case COLOR_TYPE_RGB_ALPHA:
            if (depth != 8 && depth != 16) return false;
            alpha_row<3, false>(ri, row, rgb_of(bg), rgb_of(linear), t8, t16);
            return true;
        default: return false;
    }
}

}  // namespace

// The code says which gamma the colour was given at: 1 the screen's, 2 the file's, 3 its own. With
// a file gamma of 0.5 and a screen gamma of 1.0, code 2 gives 2.0 for both exponents. Code 1 needs
// no change for output, hence 1.0.
BackgroundExponents background_exponents(const png_context *ctx) {
    // Rounded to single precision before widening, as the gamma tables' main exponent is, so that
    // background and samples are corrected by the same power.
    auto product = [](float a, float b) { return (double)(float)(a * b); };
    switch (ctx->background_gamma_type) {
        case 1: return {(double)ctx->screen_gamma, 1.0};
        case 2: return {1.0 / ctx->gamma, 1.0 / product(ctx->gamma, ctx->screen_gamma)};
        case 3:
            return {1.0 / ctx->background_gamma,
                    1.0 / product(ctx->background_gamma, ctx->screen_gamma)};
        // An exponent of 1.0 leaves the colour as given.
        default: return {1.0, 1.0};
    }
}

}  // namespace zedara

extern "C" {

// Only records the request in the context; no pixel is touched here.
void png_set_background(png_context *ctx, const png_color16_value *background_color,
                        int background_gamma_code, int need_expand, double background_gamma) {
    if (ctx == nullptr || background_color == nullptr) return;
    // Returns before anything is stored, so an earlier request stays in force.
    if (background_gamma_code == 0) {
        png_warning(ctx, "Application must supply a known background gamma");
        return;
    }
    ctx->transformations |= XFORM_BACKGROUND;
    // Copied, so the caller's structure need not outlive the call.
    std::memcpy(&ctx->background, background_color, sizeof(png_color16_value));
    ctx->background_gamma = (float)background_gamma;
    ctx->background_gamma_type = (uint8_t)background_gamma_code;
    // Zero doesn't clear a flag set by an earlier call.
    if (need_expand) ctx->transformations |= XFORM_BACKGROUND_EXPAND;
}

void png_do_background(png_row_desc *row_info, uint8_t *row,
                       const png_color16_value *transparent_color,
                       const png_color16_value *background,
                       const png_color16_value *background_linear, const uint8_t *gamma_table,
                       const uint8_t *gamma_from_linear, const uint8_t *gamma_to_linear,
                       uint16_t *const *gamma16_table, uint16_t *const *gamma16_from_linear,
                       uint16_t *const *gamma16_to_linear, int gamma_shift) {
    if (row_info == nullptr || row == nullptr || background == nullptr) return;
    bool has_alpha = (row_info->color_type & COLOR_MASK_ALPHA) != 0;
    // For rows with alpha the transparent colour acts only as a switch: without it the row is left
    // as it is, and with it the values go unused, since alpha alone decides the blend.
    if (has_alpha && transparent_color == nullptr) return;
    const png_color16_value &linear = background_linear ? *background_linear : *background;

    zedara::Tables8 t8{gamma_table, gamma_from_linear, gamma_to_linear};
    zedara::Tables16 t16{gamma16_table, gamma16_from_linear, gamma16_to_linear, gamma_shift};
    // Drops the 16-bit tables together, so 16-bit rows are composited without gamma instead of
    // being indexed by an impossible shift. 8-bit tables are unaffected.
    if (!zedara::gamma_shift_ok(gamma_shift)) t16 = {nullptr, nullptr, nullptr, 0};

    // An untouched row must keep its old description, so the layout below changes only after
    // success.
    if (!zedara::composite_row(row_info, row, transparent_color, *background, linear, t8, t16))
        return;
    if (has_alpha) {
        // The samples are already packed without alpha, and the description must follow in this
        // order, each value feeding the next. An 8-bit RGBA row of 10 pixels goes from 4 channels
        // to 3, from 32 bits per pixel to 24, and from 40 bytes to 30.
        row_info->color_type &= (uint8_t)~COLOR_MASK_ALPHA;
        row_info->channels -= 1;
        row_info->pixel_depth = (uint8_t)(row_info->channels * row_info->bit_depth);
        row_info->rowbytes = PNG_ROWBYTES(row_info->pixel_depth, row_info->width);
    }
}

}  // extern "C"
