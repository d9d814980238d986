// SPDX-License-Identifier: Zlib
// Byte I/O: the caller's callbacks or a standard-library FILE.
#include "core/context.hpp"

#include <cstdio>

extern "C" {

// Passes bytes through the read, write and flush callbacks held in the context, with defaults that
// take io_ptr to be a FILE. A context works in one direction: installing a reader drops the
// writer, and the reverse, each with a warning. png_read_data and png_write_data raise png_error
// when their callback is missing.
void png_default_read_data(png_context *ctx, uint8_t *data, uint32_t length) {
    if (ctx == nullptr) return;
    size_t got = std::fread(data, 1, length, static_cast<FILE *>(ctx->io_ptr));
    // End of file and a read failure both show up as a short count and end in the same error.
    if (got != length) png_error(ctx, "Read Error");
}

void png_default_write_data(png_context *ctx, uint8_t *data, uint32_t length) {
    if (ctx == nullptr) return;
    size_t put = std::fwrite(data, 1, length, static_cast<FILE *>(ctx->io_ptr));
    if (put != length) png_error(ctx, "Write Error");
}

void png_default_flush(png_context *ctx) {
    if (ctx == nullptr) return;
    std::fflush(static_cast<FILE *>(ctx->io_ptr));
}

void png_set_read_fn(png_context *ctx, void *io_ptr, png_rw_cb read_fn) {
    if (ctx == nullptr) return;
    ctx->io_ptr = io_ptr;
    ctx->read_data_fn = read_fn ? read_fn : png_default_read_data;
    if (ctx->write_data_fn != nullptr) {
        ctx->write_data_fn = nullptr;
        png_warning(ctx, "It's an error to set both read_data_fn and write_data_fn in the ");
        png_warning(ctx, "same structure.  Resetting write_data_fn to NULL");
    }
    // Reading has nothing to flush; a null callback makes png_flush do nothing.
    ctx->output_flush_fn = nullptr;
}

void png_set_write_fn(png_context *ctx, void *io_ptr, png_rw_cb write_fn, png_flush_cb flush_fn) {
    if (ctx == nullptr) return;
    ctx->io_ptr = io_ptr;
    ctx->write_data_fn = write_fn ? write_fn : png_default_write_data;
    // The default flush casts io_ptr to FILE, so a caller whose io_ptr is something else must
    // supply flush_fn too.
    ctx->output_flush_fn = flush_fn ? flush_fn : png_default_flush;
    if (ctx->read_data_fn != nullptr) {
        ctx->read_data_fn = nullptr;
        png_warning(ctx, "Attempted to set both read_data_fn and write_data_fn in");
        png_warning(ctx, "the same structure.  Resetting read_data_fn to NULL");
    }
}

void png_init_io(png_context *ctx, FILE *fp) {
    if (ctx == nullptr) return;
    // Only the pointer changes; the callbacks stay as they were installed.
    ctx->io_ptr = fp;
}

void *png_get_io_ptr(png_context *ctx) { return ctx ? ctx->io_ptr : nullptr; }

void png_read_data(png_context *ctx, uint8_t *data, uint32_t length) {
    // png_error does not return, so the null callback is never called.
    if (ctx->read_data_fn == nullptr) png_error(ctx, "Call to NULL read function");
    // No result is checked here: a callback has to report a short read itself, as the default
    // does.
    ctx->read_data_fn(ctx, data, length);
}

void png_write_data(png_context *ctx, uint8_t *data, uint32_t length) {
    if (ctx->write_data_fn == nullptr) png_error(ctx, "Call to NULL write function");
    ctx->write_data_fn(ctx, data, length);
}

void png_flush(png_context *ctx) {
    if (ctx != nullptr && ctx->output_flush_fn != nullptr) ctx->output_flush_fn(ctx);
}

uint32_t png_get_io_state(png_context *ctx) { return ctx ? ctx->io_state : 0; }

// The result points into the context, so its contents change as chunk_name does.
uint8_t *png_get_io_chunk_name(png_context *ctx) { return ctx ? ctx->chunk_name : nullptr; }

}  // extern "C"
