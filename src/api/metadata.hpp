// SPDX-License-Identifier: Zlib
// Metadata between the information record and a zedara_image.
#pragma once

#include "api/session.hpp"

namespace zedara::api {

// Fills the image's header and metadata fields from the session's record;
// the copies go into one block, *block, which the caller owns (malloc).
void collect_metadata(Session *s, zedara_image *image, void **block);

// Sets the image's metadata fields in the session's record, to be written
// as chunks; *scratch holds what the record points at until it is written.
void apply_metadata(Session *s, const zedara_image *image, void **scratch);

}  // namespace zedara::api
