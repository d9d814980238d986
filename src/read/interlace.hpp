// SPDX-License-Identifier: Zlib
// Adam7 geometry and the two row steps of interlaced reading: widening a
// pass row to full width, and merging chosen columns into a caller's row.
#pragma once

#include "core/records.hpp"

#include <cstdint>

namespace zedara {

// Indexed by pass 0..6.
inline constexpr uint8_t png_pass_start[7] = {0, 4, 0, 2, 0, 1, 0};
inline constexpr uint8_t png_pass_inc[7] = {8, 8, 4, 4, 2, 2, 1};
inline constexpr uint8_t png_pass_ystart[7] = {0, 0, 4, 0, 2, 0, 1};
inline constexpr uint8_t png_pass_yinc[7] = {8, 8, 8, 4, 4, 2, 2};
// Column bits, 0x80 for column 0 of each group of 8: the pass's own
// pixels, and the block of columns each of them stands for on display.
inline constexpr uint8_t png_pass_mask[7] = {0x80, 0x08, 0x88, 0x22, 0xaa, 0x55, 0xff};
inline constexpr uint8_t png_pass_dsp_mask[7] = {0xff, 0x0f, 0xff, 0x33, 0xff, 0x55, 0xff};

inline constexpr int adam7_passes = 7;

// Pixels in one row of `pass` for an image `width` wide; 0 past the last pass.
inline uint32_t adam7_pass_width(uint32_t width, int pass) {
    if (pass < 0 || pass >= adam7_passes) return 0;
    uint64_t inc = png_pass_inc[pass];
    return uint32_t((uint64_t(width) + inc - 1 - png_pass_start[pass]) / inc);
}

// Rows of `pass` in an image `height` high; 0 past the last pass.
inline uint32_t adam7_pass_rows(uint32_t height, int pass) {
    if (pass < 0 || pass >= adam7_passes) return 0;
    uint64_t inc = png_pass_yinc[pass];
    return uint32_t((uint64_t(height) + inc - 1 - png_pass_ystart[pass]) / inc);
}

// Widens the row of `pass` in place from row_info->width pixels to
// png_pass_inc[pass] times as many, each pixel repeated; updates width and
// rowbytes.  `packswap`: sub-byte pixels start at the low bits of a byte.
void expand_pass_row(png_row_desc *row_info, uint8_t *row, int pass, bool packswap);

// Copies into `dst` the pixels of `src` (the first `width` of them, at
// `pixel_depth` bits) whose column bit is set in `mask`; other pixels of
// `dst`, also those sharing a byte with copied ones, are left as they are.
void combine_pixels(uint8_t *dst, const uint8_t *src, uint32_t width, uint32_t pixel_depth,
                    uint8_t mask, bool packswap);

}  // namespace zedara
