// SPDX-License-Identifier: Zlib
// The walk through the image data that both readers take: which pass and
// row come next, and whether the chunk after an IDAT chunk carries the
// image data on.  The sequential reader pulls the next chunk header, the
// push reader waits for it; both then ask here.
#pragma once

#include "core/records.hpp"

namespace zedara {

// The passes a reader steps over besides those without rows: the push
// reader also steps over a pass whose first column lies beyond the image,
// even where it reports every row of the image for every pass.
enum class NarrowPasses { kept, skipped };

// Moves on from the row just read: to the next row of its pass, or to the
// first row of the next pass that has rows for the reader (with an empty
// previous row; ctx->pass becomes adam7_passes after the last).  True when
// that was the image's last row.
bool advance_row(png_context *ctx, NarrowPasses narrow);

// The reader at the end of an IDAT chunk; each names image data that end
// before the zlib stream in its own words (see "Where the readers differ"
// in doc/architecture.md).
enum class ImageDataReader { sequential, push };

// Whether the chunk whose header was just read carries the image data on.
// Another chunk ends them, which the push reader takes once the zlib
// stream has ended; otherwise the image data ended too soon: an error.
bool image_data_go_on(png_context *ctx, ImageDataReader reader);

}  // namespace zedara
