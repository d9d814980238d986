// SPDX-License-Identifier: Zlib
// The optimizer's own row filtering: PNG's five filters, chosen for the
// whole image or row by row, over plain or Adam7-interlaced rows.
#pragma once

#include <cstdint>

#include "reduce.hpp"

namespace zpng {

enum class RowFilter {
    none,
    sub,
    up,
    avg,
    paeth,
    minsum,   // per row: the smallest sum of the bytes taken as signed
    entropy,  // per row: the fewest bits by the row's own byte histogram
    brute,    // per row: the smallest output of the compressor itself, after the rows before
};

const char *row_filter_name(RowFilter f);

// The image data before compression: each row (of each Adam7 pass when
// `interlace`) its filter byte, then its filtered bytes.
Bytes filtered_data(const Rows &rows, bool interlace, RowFilter how);

}  // namespace zpng
