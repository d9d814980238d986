// SPDX-License-Identifier: Zlib
// The read pipeline's one list of row steps, and the row format it yields.
#pragma once

#include "core/records.hpp"

#include <cstdint>

namespace zedara {

// The message of a row that would not have the format announced for it.
inline constexpr const char *row_format_mismatch_message =
    "Row format does not match the announced one";

// Runs the requested steps on a one-pixel row of the stored format and
// describes the row they leave: the format every delivered row has.
// `widest_pixel_depth`, when given, receives the widest pixel any step
// makes on the way, for sizing the row buffer.
void derive_row_format(png_context *ctx, png_row_desc *out, uint32_t *widest_pixel_depth);

}  // namespace zedara
