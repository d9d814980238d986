// SPDX-License-Identifier: Zlib
// RGB8 rows widened in place to four bytes a pixel, a filler byte after
// (RGBX) or before (XRGB) each pixel.  The byte loop is the reference; the
// path of the best instruction set this processor has is chosen once, at
// load.
#pragma once

#include <cstdint>

namespace zedara {

enum class FillerIsa { scalar, ssse3 };

// `row` holds `width` RGB pixels and has room for `width` four-byte ones.
void add_filler_rgb8_reference(uint8_t *row, uint32_t width, uint8_t fill, bool after);

// The same through one instruction set's path (the scalar one where it has none).
void add_filler_rgb8_with(FillerIsa isa, uint8_t *row, uint32_t width, uint8_t fill, bool after);

// The best instruction set this processor offers, found once at load.
FillerIsa filler_best_isa();

// The row step's entry: the path chosen at load.
void add_filler_rgb8(uint8_t *row, uint32_t width, uint8_t fill, bool after);

}  // namespace zedara
