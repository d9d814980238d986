// SPDX-License-Identifier: Zlib
// What the sequential and push readers do with a row once its bytes are in
// row_buf: describe it, unfilter it against the previous row, keep it as the
// next row's predecessor, undo intrapixel differencing and transform it.
#pragma once

#include "core/records.hpp"

#include <cstdint>

namespace zedara {

void process_inflated_row(png_context *ctx, uint32_t pass_bytes);

// How the row machinery is set up: on the caller's request (update or
// start of the image), which announces the format the rows take, or
// implicitly by the first row, which may not outgrow an announced format.
enum class RowStart { announce, implicit };
void start_rows(png_context *ctx, RowStart how);

}  // namespace zedara
