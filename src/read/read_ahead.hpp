// SPDX-License-Identifier: Zlib
// The image data read ahead of the sequential reader, and served back to it.
#pragma once

#include <cstdint>

#include "core/records.hpp"

namespace zedara {

// At the first IDAT chunk's data, reads every IDAT chunk up to the next
// chunk header that is not IDAT through the same read requests the reader
// would make, into a block of `room` bytes.  The reader then takes those
// bytes in front of the caller's read function, and meets, at the request
// it was met, whatever that function did (its warnings, its error).  True
// when all went plainly (every CRC right, no word from the read function,
// room enough), with the IDAT data end to end in `data`, `size` of them,
// held until they are served.  False with nothing read ahead when memory
// is refused or the reader is not at the start of the image data.
bool read_image_data_ahead(png_context *ctx, uint32_t room, const uint8_t **data, uint32_t *size);

// The next `n` bytes read ahead, in place, when they are all IDAT data of
// one run and more bytes follow them (so the block outlives the reader's
// hold on them); null where they must be read (and served) the usual way.
const uint8_t *image_data_in_place(png_context *ctx, uint32_t n);

// Frees what was read ahead and gives the caller's read function back
// (bytes not yet served are lost): the end hook's part.
void end_read_ahead(png_context *ctx);

}  // namespace zedara
