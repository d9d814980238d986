// SPDX-License-Identifier: Zlib
// Helpers shared by the row steps.
#pragma once

#include "core/records.hpp"

#include <cstdint>

namespace zedara {

inline uint32_t row_bytes_of(uint32_t pixel_depth, uint32_t width) {
    return PNG_ROWBYTES(pixel_depth, width);
}

// Gives the row a new layout: channels and bit depth, and the pixel depth
// and byte count that follow from them.
inline void set_row_layout(png_row_desc *row_info, uint8_t channels, uint8_t bit_depth) {
    row_info->channels = channels;
    row_info->bit_depth = bit_depth;
    row_info->pixel_depth = (uint8_t)(channels * bit_depth);
    row_info->rowbytes = row_bytes_of(row_info->pixel_depth, row_info->width);
}

// Samples of one pixel for the common 8- and 16-bit layouts.
inline uint8_t sample_bytes(uint8_t bit_depth) { return bit_depth == 8 ? 1 : 2; }

// Pixel i of a packed row of depth D (1, 2 or 4), leftmost pixel in the
// most significant bits.
template <unsigned D>
inline unsigned packed_pixel(const uint8_t *row, uint32_t i) {
    constexpr unsigned per_byte = 8 / D;
    constexpr unsigned mask = (1u << D) - 1;
    unsigned shift = (per_byte - 1 - (i % per_byte)) * D;
    return (row[i / per_byte] >> shift) & mask;
}

// Widens a packed row of depth D to one byte per pixel, each byte
// lut[pixel]; works from the last pixel backwards so the row can be
// widened in place.
template <unsigned D>
inline void unpack_backwards(uint8_t *row, uint32_t width, const uint8_t *lut) {
    for (uint32_t i = width; i-- > 0;) row[i] = lut[packed_pixel<D>(row, i)];
}

// Lookup tables for unpack_backwards: values kept, or scaled to 8 bits.
inline constexpr uint8_t identity_levels[16] = {0, 1, 2,  3,  4,  5,  6,  7,
                                                8, 9, 10, 11, 12, 13, 14, 15};
inline constexpr uint8_t scaled_levels_1[2] = {0, 255};
inline constexpr uint8_t scaled_levels_2[4] = {0, 85, 170, 255};
inline constexpr uint8_t scaled_levels_4[16] = {0,   17,  34,  51,  68,  85,  102, 119,
                                                136, 153, 170, 187, 204, 221, 238, 255};

// Palette indices straight to 8-bit RGB with a filler byte (after or
// before the colour) in one pass, through a 256-entry table: what palette
// expansion followed by the filler step gives a palette row without tRNS.
void expand_palette_with_filler(png_row_desc *row_info, uint8_t *row, const png_rgb_triple *palette,
                                uint8_t filler, bool after);

}  // namespace zedara
