// SPDX-License-Identifier: Zlib
// The filters of a whole-image write, chosen after all rows are in.
#pragma once

#include "core/records.hpp"

namespace zedara {

// Whether the rows of this image may wait unfiltered for whole_image_filter:
// the choice of each row must depend on nothing but that row and the one
// above (no weighted history, no caller's transform of unknown size).
bool whole_image_may_defer_filtering(const png_context *ctx);

// Filters the gathered rows in place, on up to `threads` threads, as the
// row writer's choice would; or, given the caller's rows of a
// non-interlaced image, filters them straight into the buffer.  False when
// the rows are not the image's.
bool whole_image_filter(png_context *ctx, unsigned threads, uint8_t *const *source = nullptr);

}  // namespace zedara
