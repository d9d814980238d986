// SPDX-License-Identifier: Zlib
// The two row steps of interlaced reading: widening a
// pass row to full width, and merging chosen columns into a caller's row.
#pragma once

#include "core/adam7.hpp"
#include "core/records.hpp"

#include <cstdint>

namespace zedara {

// Widens the row of `pass` in place from row_info->width pixels to
// adam7[pass].column_step times as many, each pixel repeated; updates width and
// rowbytes.  `packswap`: sub-byte pixels start at the low bits of a byte.
void expand_pass_row(png_row_desc *row_info, uint8_t *row, int pass, bool packswap);

// Copies into `dst` the pixels of `src` (the first `width` of them, at
// `pixel_depth` bits) whose column bit is set in `mask`; other pixels of
// `dst`, also those sharing a byte with copied ones, are left as they are.
void combine_pixels(uint8_t *dst, const uint8_t *src, uint32_t width, uint32_t pixel_depth,
                    uint8_t mask, bool packswap);

}  // namespace zedara
