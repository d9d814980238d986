// SPDX-License-Identifier: Zlib
// The caller's side of progressive reading: registering the callbacks and
// merging reported rows of an interlaced image into the rows being built.
#include "core/context.hpp"
#include "progressive/push.hpp"
#include "core/adam7.hpp"

extern "C" {

void png_set_progressive_read_fn(png_context *ctx, void *progressive_ptr,
                                 png_progressive_info_cb info_fn, png_progressive_row_cb row_fn,
                                 png_progressive_end_cb end_fn) {
    if (ctx == nullptr) return;
    ctx->info_fn = info_fn;
    ctx->row_fn = row_fn;
    ctx->end_fn = end_fn;
    // Every chunk reader then reads from the pushed buffers.
    png_set_read_fn(ctx, progressive_ptr, zedara::png_push_fill_buffer);
}

void *png_get_progressive_ptr(png_context *ctx) { return ctx != nullptr ? ctx->io_ptr : nullptr; }

void png_progressive_combine_row(png_context *ctx, uint8_t *old_row, uint8_t *new_row) {
    if (ctx == nullptr || new_row == nullptr) return;
    // The pixels come from the context's current row; after the last pass
    // the rows are full rows, as in the last pass.
    int pass = ctx->pass < zedara::adam7_passes ? ctx->pass : zedara::adam7_passes - 1;
    png_combine_row(ctx, old_row, zedara::adam7[pass].display_mask);
}

}  // extern "C"
