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

// The reading half of png_read_row: starts the rows if need be, passes over
// a row its pass does not hold (false), or inflates the next stored row
// (filter byte first) into `dest` (row_buf if null) and gives its length
// without the filter byte.
bool inflate_next_row(png_context *ctx, uint8_t *display_row, uint8_t *dest, uint32_t *pass_bytes);

// The delivering half: the transformed row in row_buf widened to its pass
// and merged into the caller's rows.
void deliver_row(png_context *ctx, uint8_t *row, uint8_t *display_row);

// Where a row buffer starts in its block.
uint8_t *aligned_row_start(uint8_t *block);

// Whether the row block is large enough for rows as wide as the image with
// pixels of `widest_pixel_depth` bits.
bool row_block_holds(const png_context *ctx, uint32_t widest_pixel_depth);

}  // namespace zedara
