// SPDX-License-Identifier: Zlib
// Whole-image reads on two threads.
#pragma once

#include "core/records.hpp"

namespace zedara {

// Reads every row of every pass into `rows` with the rows unfiltered,
// transformed and merged on a second thread, in batches, when the caller
// asked for threads and nothing in the row work can speak (a warning, an
// error, a caller's function), and there is row work enough to hand over;
// false, with no row read, otherwise.  A large image's data are first read
// ahead and inflated on two threads (the rows are then served from there,
// also to a row-by-row read after a false).  Every message comes from the
// calling thread, in the order a row-by-row read gives them.
bool read_image_in_batches(png_context *ctx, uint8_t **rows, int passes);

}  // namespace zedara
