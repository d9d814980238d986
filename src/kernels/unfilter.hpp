// SPDX-License-Identifier: Zlib
// Undoing the PNG row filters.  The scalar form is the reference every
// faster form is checked against; the paths of the best instruction set
// this processor has are chosen once, at load, and looked up per row by
// filter type and pixel size.
#pragma once

#include <cstdint>

namespace zedara {

enum RowFilter : int {
    ROW_FILTER_NONE = 0,
    ROW_FILTER_SUB = 1,
    ROW_FILTER_UP = 2,
    ROW_FILTER_AVERAGE = 3,
    ROW_FILTER_PAETH = 4,
};

// Instruction sets an unfilter path may use.
enum class UnfilterIsa { scalar, sse2, ssse3, avx2 };

// One row step: `row` and `prev` hold `n` bytes; neither is touched beyond.
using UnfilterRow = void (*)(uint32_t n, uint8_t *row, const uint8_t *prev);

// The paths of one instruction set for Sub, Up, Average and Paeth (index
// filter - 1) and pixels of 1 to 8 bytes (index bytes - 1).  An instruction
// set fills only what it does better; the rest stays the scalar loop.
struct UnfilterPaths {
    UnfilterRow row[4][8];
};

// The straightforward byte loops: `row` and `prev` hold `rowbytes` bytes,
// `bpp` is the number of bytes per complete pixel (at least 1).  Filter
// types other than 1..4 leave the row alone.
void unfilter_reference(int filter, uint32_t bpp, uint32_t rowbytes, uint8_t *row,
                        const uint8_t *prev);

// The same result through the paths of one instruction set (falling back
// to the scalar ones for pixel sizes it has no path for).
void unfilter_with(UnfilterIsa isa, int filter, uint32_t bpp, uint32_t rowbytes, uint8_t *row,
                   const uint8_t *prev);

// The best instruction set this processor offers, found once at load.
UnfilterIsa unfilter_best_isa();

// The row decoder's entry: the paths chosen at load.
void unfilter_fast(int filter, uint32_t bpp, uint32_t rowbytes, uint8_t *row, const uint8_t *prev);

}  // namespace zedara
