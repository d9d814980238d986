// SPDX-License-Identifier: Zlib
// The filters of a whole-image write, chosen on the compression threads as
// each strip is compressed.
#pragma once

#include "core/records.hpp"

#include <cstddef>

namespace zedara {

// Whether the rows of this image may wait unfiltered until they are
// compressed: the choice of each row must depend on nothing but that row
// and the one above (no weighted history, no caller's transform of unknown
// size).
bool whole_image_may_defer_filtering(const png_context *ctx);

// The rows of one pass: `rows` rows of `length` bytes (type byte included) from `offset`.
struct FilterSegment {
    size_t offset;
    uint32_t length;
    uint32_t rows;
    uint32_t first_row;  // global index of its first row
};

// Where the raw rows of an image are and how they are filtered: any range
// of the filtered data can then be made on any thread, from nothing but
// this and the rows it points to.
struct RowFilter {
    FilterSegment segments[7];
    unsigned count;
    uint32_t rows;
    uint32_t longest;         // bytes of the longest row, type byte included
    size_t bytes;             // of all filtered rows
    const uint8_t *gathered;  // the rows in the gathering buffer, type byte first...
    uint8_t *const *source;   // ...or the caller's rows of a non-interlaced image
    uint8_t mask;
    uint32_t bpp;
};

// The filtering of ctx's rows, from the gathering buffer or from `source`;
// false when the rows are not the image's (a transform the row writer would
// have refused), which leaves them to be compressed unfiltered.
bool row_filter_of(const png_context *ctx, uint8_t *const *source, RowFilter &f);

// Scratch one thread needs to filter: four trials, a row of zeros, a row.
inline size_t row_filter_scratch(const RowFilter &f) { return 6 * size_t(f.longest); }

// The filtered data [begin, end) into out, as the row writer's unweighted
// choice makes it; `scratch` holds row_filter_scratch(f) bytes, zeroed.
void filter_range(const RowFilter &f, size_t begin, size_t end, uint8_t *out, uint8_t *scratch);

}  // namespace zedara
