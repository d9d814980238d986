// SPDX-License-Identifier: Zlib
// Gray8 rows widened in place to RGB8, each byte three times.  The byte
// loop is the reference; the path of the best instruction set this
// processor has is chosen once, at load.
#pragma once

#include <cstdint>

namespace zedara {

enum class GrayIsa { scalar, ssse3 };

// `row` holds `width` gray bytes and has room for `width` RGB pixels.
void gray8_to_rgb8_reference(uint8_t *row, uint32_t width);

// The same through one instruction set's path (the scalar one where it has none).
void gray8_to_rgb8_with(GrayIsa isa, uint8_t *row, uint32_t width);

// The best instruction set this processor offers, found once at load.
GrayIsa gray_best_isa();

// The row step's entry: the path chosen at load.
void gray8_to_rgb8(uint8_t *row, uint32_t width);

}  // namespace zedara
