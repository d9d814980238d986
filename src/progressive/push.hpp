// SPDX-License-Identifier: Zlib
// Internal view of the progressive (push) reader: the steps of its state
// machine, the input buffer they share, and the row delivery.  The public
// operations (png_set_progressive_read_fn, png_process_data, ...) and the
// PUSH_* state values are declared in core/records.hpp.
#pragma once

#include "core/records.hpp"

#include <cstdint>

#include "read/byte_source.hpp"

namespace zedara {

// ---- skipping and CRCs (push_buffer.cpp; the input buffer is the push
// face of the engine's byte source, read/byte_source.hpp) ----

// Leaves `length` bytes of the current chunk to be skipped in PUSH_SKIP.
void png_push_crc_skip(png_context *ctx, uint32_t length);
// The PUSH_SKIP worker.
void png_push_crc_finish(png_context *ctx);

// ---- state machine and chunk dispatch (push_state.cpp) ----

void png_process_some_data(png_context *ctx, png_info_record *info);
// Reads a chunk's length and type into push_chunk_length and chunk_name
// (the type through the CRC) and sets MODE_HAVE_CHUNK_HEADER; false, the
// input saved, when the 8 bytes have not all arrived.
bool push_read_chunk_header(png_context *ctx, ChunkHeader how);
void png_push_read_sig(png_context *ctx, png_info_record *info);
void png_push_read_chunk(png_context *ctx, png_info_record *info);
void png_push_handle_unknown(png_context *ctx, png_info_record *info, uint32_t length);
void png_push_have_info(png_context *ctx, png_info_record *info);
void png_push_have_end(png_context *ctx, png_info_record *info);

// ---- image data and rows (push_idat.cpp) ----

void png_push_read_IDAT(png_context *ctx);
void png_process_IDAT_data(png_context *ctx, uint8_t *bytes, uint32_t length);
void png_push_process_row(png_context *ctx);
void png_read_push_finish_row(png_context *ctx);
void png_push_have_row(png_context *ctx, uint8_t *row);
// Prepares the inflater's output window for the first row; called when the
// first IDAT chunk header has been read.
void push_start_image_data(png_context *ctx);

}  // namespace zedara
