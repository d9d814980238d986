// SPDX-License-Identifier: Zlib
// Adam7 geometry, the one table the reader, the push reader, the row writer
// and the whole-image encoder all walk: where each pass starts, its steps,
// how many pixels and rows it holds, and its columns as bits.
#pragma once

#include <cstdint>

namespace zedara {

inline constexpr int adam7_passes = 7;
inline constexpr int adam7_last_pass = adam7_passes - 1;

struct Adam7Pass {
    uint8_t first_column;
    uint8_t column_step;
    uint8_t first_row;
    uint8_t row_step;
    // Column bits, 0x80 for column 0 of each group of 8: the pass's own
    // pixels, and the block of columns each of them stands for on display.
    uint8_t mask;
    uint8_t display_mask;
};

// Indexed by pass 0..6.
inline constexpr Adam7Pass adam7[adam7_passes] = {
    {0, 8, 0, 8, 0x80, 0xff}, {4, 8, 0, 8, 0x08, 0x0f}, {0, 4, 4, 8, 0x88, 0xff},
    {2, 4, 0, 4, 0x22, 0x33}, {0, 2, 2, 4, 0xaa, 0xff}, {1, 2, 0, 2, 0x55, 0x55},
    {0, 1, 1, 2, 0xff, 0xff},
};

// Positions first, first + step, ... below `full`: a pass's pixels in a row
// or its rows in an image.
constexpr uint32_t adam7_extent(uint32_t full, uint32_t first, uint32_t step) {
    return full <= first ? 0 : uint32_t((uint64_t(full) - first + step - 1) / step);
}

// Pixels in one row of `pass` for an image `width` wide; 0 past the last pass.
constexpr uint32_t adam7_pass_width(uint32_t width, int pass) {
    if (pass < 0 || pass >= adam7_passes) return 0;
    return adam7_extent(width, adam7[pass].first_column, adam7[pass].column_step);
}

// Rows of `pass` in an image `height` high; 0 past the last pass.
constexpr uint32_t adam7_pass_rows(uint32_t height, int pass) {
    if (pass < 0 || pass >= adam7_passes) return 0;
    return adam7_extent(height, adam7[pass].first_row, adam7[pass].row_step);
}

// Whether image row `row` holds pixels of `pass`, for an image `width` wide.
constexpr bool adam7_pass_has_row(int pass, uint32_t row, uint32_t width) {
    return row % adam7[pass].row_step == adam7[pass].first_row && width > adam7[pass].first_column;
}

}  // namespace zedara
