// SPDX-License-Identifier: Zlib
// Expansion steps: palette indices to colours, low-depth gray to 8 bits,
// a tRNS colour to an alpha channel.  Every step widens the row, so each
// works from the last pixel backwards.
#include "core/records.hpp"

#include <bit>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "kernels/expand.hpp"
#include "transform/steps.hpp"

namespace {

using zedara::set_row_layout;

// The colours of the indices a row uses, 4 bytes each in memory order
// (red, green, blue, alpha), so that one word copy writes a pixel.
struct Colours {
    alignas(4) uint8_t entry[256][4];
};

// Only entries up to the row's highest index are filled: a caller's palette
// or alpha array is never read past what the row itself reaches.
unsigned highest_index(const uint8_t *indices, uint32_t width) {
    unsigned highest = 0;
    uint32_t i = 0;
#if defined(__SSE2__)
    // The scan runs on every row, so 16 indices at a time.
    __m128i top = _mm_setzero_si128();
    for (; i + 16 <= width; i += 16)
        top = _mm_max_epu8(top, _mm_loadu_si128(reinterpret_cast<const __m128i *>(indices + i)));
    top = _mm_max_epu8(top, _mm_srli_si128(top, 8));
    top = _mm_max_epu8(top, _mm_srli_si128(top, 4));
    top = _mm_max_epu8(top, _mm_srli_si128(top, 2));
    top = _mm_max_epu8(top, _mm_srli_si128(top, 1));
    highest = (unsigned)_mm_cvtsi128_si32(top) & 0xFF;
#endif
    for (; i < width; ++i) highest = indices[i] > highest ? indices[i] : highest;
    return highest;
}

// Entry bytes in memory order, composed in a register so that each entry
// is one store.
inline uint32_t entry_word(uint8_t red, uint8_t green, uint8_t blue, uint8_t alpha) {
    if constexpr (std::endian::native == std::endian::little)
        return red | (uint32_t)green << 8 | (uint32_t)blue << 16 | (uint32_t)alpha << 24;
    else
        return (uint32_t)red << 24 | (uint32_t)green << 16 | (uint32_t)blue << 8 | alpha;
}

void fill_colours(Colours &colours, unsigned top, const png_rgb_triple *palette,
                  const uint8_t *alpha, int alpha_count) {
    const unsigned with_alpha = alpha == nullptr || alpha_count <= 0 ? 0
                                : alpha_count > (int)top             ? top + 1
                                                                     : alpha_count;
    for (unsigned k = 0; k < with_alpha; ++k) {
        const png_rgb_triple &p = palette[k];
        const uint32_t word = entry_word(p.red, p.green, p.blue, alpha[k]);
        std::memcpy(colours.entry[k], &word, 4);
    }
    for (unsigned k = with_alpha; k <= top; ++k) {
        const png_rgb_triple &p = palette[k];
        const uint32_t word = entry_word(p.red, p.green, p.blue, 255);
        std::memcpy(colours.entry[k], &word, 4);
    }
}

// Index bytes to Out (3 or 4) bytes per pixel, in place from the last pixel
// backwards; four bytes a pixel are whole words from the table.  Three:
// four pixels at a time, their indices read before any of their colours is
// written, the colours landing at or past the indices still to be read;
// each pixel but the last of a group is written as a whole word whose spare
// byte the next pixel overwrites, the last gets 3 bytes so the group after
// it stays intact.
template <unsigned Out>
void indices_to_colours(uint8_t *row, uint32_t width, const Colours &colours) {
    static_assert(Out == 3 || Out == 4);
    if constexpr (Out == 4) return zedara::lookup_entries(row, width, colours.entry);
    uint32_t i = width;
    for (; i % 4 != 0; --i) std::memcpy(row + (size_t)(i - 1) * 3, colours.entry[row[i - 1]], 3);
    while (i != 0) {
        i -= 4;
        const uint8_t a = row[i], b = row[i + 1], c = row[i + 2], d = row[i + 3];
        uint8_t *dst = row + (size_t)i * 3;
        std::memcpy(dst, colours.entry[a], 4);
        std::memcpy(dst + 3, colours.entry[b], 4);
        std::memcpy(dst + 6, colours.entry[c], 4);
        std::memcpy(dst + 9, colours.entry[d], 3);
    }
}

template <unsigned D>
void unpack_indices(uint8_t *row, uint32_t width) {
    zedara::unpack_backwards<D>(row, width, zedara::identity_levels);
}

// Brings a palette row of depth 1, 2 or 4 to one index per byte; false for
// rows palette expansion leaves alone.
bool unpack_palette_row(png_row_desc *row_info, uint8_t *row, const png_rgb_triple *palette) {
    if (row_info == nullptr || row == nullptr || palette == nullptr) return false;
    if (row_info->color_type != COLOR_TYPE_PALETTE) return false;
    const uint32_t width = row_info->width;
    switch (row_info->bit_depth) {
        case 1: unpack_indices<1>(row, width); break;
        case 2: unpack_indices<2>(row, width); break;
        case 4: unpack_indices<4>(row, width); break;
        case 8: break;
        default: return false;
    }
    return true;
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

namespace zedara {

void expand_palette_with_filler(png_row_desc *row_info, uint8_t *row, const png_rgb_triple *palette,
                                uint8_t filler, bool after) {
    if (!unpack_palette_row(row_info, row, palette)) return;
    const uint32_t width = row_info->width;
    Colours colours;
    if (width != 0) {
        const unsigned top = highest_index(row, width);
        for (unsigned k = 0; k <= top; ++k) {
            const png_rgb_triple &p = palette[k];
            const uint32_t word = after ? entry_word(p.red, p.green, p.blue, filler)
                                        : entry_word(filler, p.red, p.green, p.blue);
            std::memcpy(colours.entry[k], &word, 4);
        }
    }
    indices_to_colours<4>(row, width, colours);
    // The filler is no alpha: the row stays RGB, with four channels.
    row_info->color_type = COLOR_TYPE_RGB;
    set_row_layout(row_info, 4, 8);
}

}  // namespace zedara

extern "C" {

ZEDARA_API void png_do_expand_palette(png_row_desc *row_info, uint8_t *row,
                                      const png_rgb_triple *palette, const uint8_t *alpha,
                                      int alpha_count) {
    if (!unpack_palette_row(row_info, row, palette)) return;
    const uint32_t width = row_info->width;
    Colours colours;
    if (width != 0) fill_colours(colours, highest_index(row, width), palette, alpha, alpha_count);
    if (alpha != nullptr) {
        indices_to_colours<4>(row, width, colours);
        row_info->color_type = COLOR_TYPE_RGB_ALPHA;
        set_row_layout(row_info, 4, 8);
    } else {
        indices_to_colours<3>(row, width, colours);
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
