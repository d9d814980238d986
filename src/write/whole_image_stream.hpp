// SPDX-License-Identifier: Zlib
// The IDAT stream of a whole-image write: strips compressed on worker
// threads into a small ring of slots and written out in order, on the
// caller's thread, as they come; the image and one compressed copy at most.
#pragma once

#include "core/records.hpp"
#include "write/strip_deflate.hpp"

namespace zedara {

// Compresses ctx->whole_image[0..whole_image_used) by `plan` on `threads`
// threads and writes it as IDAT chunks; false (nothing written) when there
// was no memory for the slots.  An error raised while writing leaves the
// workers to free_whole_image_stream, which stops and joins them.
bool write_whole_image_stream(png_context *ctx, const StripPlan &plan, unsigned threads);

void free_whole_image_stream(png_context *ctx);

}  // namespace zedara
