// SPDX-License-Identifier: Zlib
// Whole-image reads in batches of rows, on one thread or two.
#pragma once

#include "core/records.hpp"

namespace zedara {

// Reads every row of every pass into `rows` a batch at a time: the stored
// rows of a batch are inflated, then unfiltered in place (consecutive
// Paeth rows as pairs), transformed and merged, on the calling thread or,
// when the caller asked for threads, on a second one.  Taken only when
// nothing in the row work can speak (a warning, an error, a caller's
// function); false, with nothing read, otherwise.  Every message comes
// from the calling thread, in the order a row-by-row read gives them.
bool read_image_in_batches(png_context *ctx, uint8_t **rows, int passes);

}  // namespace zedara
