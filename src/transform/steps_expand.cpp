// Expansion steps: palette indices to colours, low-depth gray to 8 bits,
// a tRNS colour to an alpha channel.  Every step widens the row, so each
// works from the last pixel backwards.
#include <zedara/png.h>

#include "transform/steps.hpp"

namespace {

using zedara::set_row_layout;

// Index bytes to RGB or RGBA bytes.
template <bool WithAlpha>
void palette_to_colour(uint8_t *row, uint32_t width, const png_rgb_triple *palette,
                       const uint8_t *alpha, int alpha_count) {
    constexpr uint32_t out = WithAlpha ? 4 : 3;
    for (uint32_t i = width; i-- > 0;) {
        const unsigned index = row[i];
        const png_rgb_triple &entry = palette[index];
        uint8_t *dst = row + (size_t)i * out;
        if constexpr (WithAlpha) dst[3] = (int)index < alpha_count ? alpha[index] : 255;
        dst[2] = entry.blue;
        dst[1] = entry.green;
        dst[0] = entry.red;
    }
}

template <unsigned D>
void unpack_indices(uint8_t *row, uint32_t width) {
    zedara::unpack_backwards<D>(row, width, zedara::identity_levels);
}

// Gray of depth D scaled to 8 bits; returns the transparent gray scaled alike.
template <unsigned D>
unsigned scale_gray(uint8_t *row, uint32_t width, const uint8_t *levels, unsigned gray) {
    zedara::unpack_backwards<D>(row, width, levels);
    return levels[gray & ((1u << D) - 1)];
}

// Adds an alpha channel of `Bytes`-byte samples after `N` samples per pixel:
// transparent (0) where every byte of the pixel matches `key`, opaque otherwise.
template <unsigned N, unsigned Bytes>
void key_to_alpha(uint8_t *row, uint32_t width, const uint8_t (&key)[N * Bytes]) {
    constexpr unsigned in = N * Bytes;
    constexpr unsigned out = in + Bytes;
    for (uint32_t i = width; i-- > 0;) {
        const uint8_t *src = row + (size_t)i * in;
        uint8_t *dst = row + (size_t)i * out;
        bool match = true;
        uint8_t pixel[in];
        for (unsigned k = 0; k < in; ++k) {
            pixel[k] = src[k];
            match &= pixel[k] == key[k];
        }
        const uint8_t a = match ? 0 : 0xFF;
        for (unsigned k = 0; k < Bytes; ++k) dst[in + k] = a;
        for (unsigned k = in; k-- > 0;) dst[k] = pixel[k];
    }
}

void gray_tRNS_to_alpha(png_row_desc *row_info, uint8_t *row, unsigned gray) {
    if (row_info->bit_depth == 8) {
        const uint8_t key[1] = {(uint8_t)gray};
        key_to_alpha<1, 1>(row, row_info->width, key);
    } else if (row_info->bit_depth == 16) {
        const uint8_t key[2] = {(uint8_t)(gray >> 8), (uint8_t)gray};
        key_to_alpha<1, 2>(row, row_info->width, key);
    } else {
        return;
    }
    row_info->color_type = COLOR_TYPE_GRAY_ALPHA;
    set_row_layout(row_info, 2, row_info->bit_depth);
}

void rgb_tRNS_to_alpha(png_row_desc *row_info, uint8_t *row, const png_color16_value &t) {
    if (row_info->bit_depth == 8) {
        const uint8_t key[3] = {(uint8_t)t.red, (uint8_t)t.green, (uint8_t)t.blue};
        key_to_alpha<3, 1>(row, row_info->width, key);
    } else if (row_info->bit_depth == 16) {
        const uint8_t key[6] = {(uint8_t)(t.red >> 8),   (uint8_t)t.red,
                                (uint8_t)(t.green >> 8), (uint8_t)t.green,
                                (uint8_t)(t.blue >> 8),  (uint8_t)t.blue};
        key_to_alpha<3, 2>(row, row_info->width, key);
    } else {
        return;
    }
    row_info->color_type = COLOR_TYPE_RGB_ALPHA;
    set_row_layout(row_info, 4, row_info->bit_depth);
}

}  // namespace

extern "C" {

ZEDARA_API void png_do_expand_palette(png_row_desc *row_info, uint8_t *row,
                                      const png_rgb_triple *palette, const uint8_t *alpha,
                                      int alpha_count) {
    if (row_info == nullptr || row == nullptr || palette == nullptr) return;
    if (row_info->color_type != COLOR_TYPE_PALETTE) return;
    const uint32_t width = row_info->width;
    switch (row_info->bit_depth) {
        case 1: unpack_indices<1>(row, width); break;
        case 2: unpack_indices<2>(row, width); break;
        case 4: unpack_indices<4>(row, width); break;
        case 8: break;
        default: return;
    }
    if (alpha != nullptr) {
        palette_to_colour<true>(row, width, palette, alpha, alpha_count);
        row_info->color_type = COLOR_TYPE_RGB_ALPHA;
        set_row_layout(row_info, 4, 8);
    } else {
        palette_to_colour<false>(row, width, palette, nullptr, 0);
        row_info->color_type = COLOR_TYPE_RGB;
        set_row_layout(row_info, 3, 8);
    }
}

ZEDARA_API void png_do_expand(png_row_desc *row_info, uint8_t *row,
                              const png_color16_value *transparent) {
    if (row_info == nullptr || row == nullptr) return;
    if (row_info->color_type == COLOR_TYPE_GRAY) {
        unsigned gray = transparent != nullptr ? transparent->gray : 0;
        const uint32_t width = row_info->width;
        bool widened = true;
        switch (row_info->bit_depth) {
            case 1: gray = scale_gray<1>(row, width, zedara::scaled_levels_1, gray); break;
            case 2: gray = scale_gray<2>(row, width, zedara::scaled_levels_2, gray); break;
            case 4: gray = scale_gray<4>(row, width, zedara::scaled_levels_4, gray); break;
            default: widened = false; break;
        }
        if (widened) set_row_layout(row_info, 1, 8);
        if (transparent != nullptr) gray_tRNS_to_alpha(row_info, row, gray);
    } else if (row_info->color_type == COLOR_TYPE_RGB && transparent != nullptr) {
        rgb_tRNS_to_alpha(row_info, row, *transparent);
    }
}

}  // extern "C"
