// SPDX-License-Identifier: Zlib
// A whole-image write gathers the filtered rows in one buffer and
// compresses them at once (on several threads when asked), instead of
// streaming them through zlib row by row.
#pragma once

#include "core/owned_blocks.hpp"
#include "core/records.hpp"

namespace zedara {

// png_write_image asks before its first row and withdraws after its last:
// the gathering starts with the rows only when the caller's compression
// settings are ones the engine honours.
void whole_image_request(png_context *ctx);
void whole_image_withdraw(png_context *ctx);

// From the start of the rows: allocates the buffer of an accepted request.
void whole_image_start(png_context *ctx);

inline bool whole_image_active(const png_context *ctx) { return ctx->whole_image != nullptr; }

// One filtered row (its filter type byte first).
void whole_image_append(png_context *ctx, const uint8_t *row, uint32_t length);

// After png_write_image's first row: takes every row of the caller's at
// once, filtering them on the threads straight into the buffer, and
// finishes the image data; false (nothing done) when the rows need the row
// writer's steps.
bool whole_image_take_rows(png_context *ctx, uint8_t *const *rows);

// Compresses the gathered rows, writes them as IDAT chunks and releases the buffers.
void whole_image_finish(png_context *ctx);

}  // namespace zedara
