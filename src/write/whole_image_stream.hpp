// SPDX-License-Identifier: Zlib
// The IDAT stream of a whole-image write: strips filtered and compressed on
// worker threads into a small ring of slots and written out in order, on
// the caller's thread, as they come; besides the rows, a few strips at most.
#pragma once

#include "core/records.hpp"
#include "write/strip_deflate.hpp"
#include "write/whole_image_filter.hpp"

namespace zedara {

// Compresses the image data by `plan` on `threads` threads and writes it as
// IDAT chunks: the rows `filter` describes, filtered strip by strip, or
// without one ctx->whole_image[0..whole_image_used) as it is.  False
// (nothing written) when there was no memory for the pipeline.  An error
// raised while writing leaves the workers to free_whole_image_stream, which
// stops and joins them.
bool write_whole_image_stream(png_context *ctx, const StripPlan &plan, unsigned threads,
                              const RowFilter *filter);

void free_whole_image_stream(png_context *ctx);

}  // namespace zedara
