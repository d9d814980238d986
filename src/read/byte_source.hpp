// SPDX-License-Identifier: Zlib
// The byte source of the reader engine and its two faces.  The sequential
// face is the caller's read function: it never suspends (it blocks, or
// fails through png_error).  The push face is the slice png_process_data
// was handed, behind the bytes saved from earlier slices: what has not
// arrived is not at hand, and the push reader then saves what it holds and
// returns to its caller.  Chunk headers and the image data are taken from
// it here, for both.
#pragma once

#include "core/records.hpp"

#include <cstdint>

#include "read/reader_switches.hpp"

namespace zedara {

// ---- the push face: the save buffer and the caller's slice ----

// Makes the caller's slice current; unread saved bytes stay in front of it.
void png_push_restore_buffer(png_context *ctx, uint8_t *bytes, uint32_t length);
// Reads from the push face: saved bytes first, then the slice.
void png_push_fill_buffer(png_context *ctx, uint8_t *destination, uint32_t length);
// Moves every unread byte into the save buffer and ends the current call's loop.
void png_push_save_buffer(png_context *ctx);

// ---- both faces ----

// Whether the next `n` bytes of the datastream can be read now.
bool bytes_at_hand(const png_context *ctx, const ReaderSwitches &face, uint64_t n);

// How many of the next `n` bytes can be read now: all of them, or on the
// push face those that have arrived.
uint32_t bytes_at_hand_of(const png_context *ctx, const ReaderSwitches &face, uint32_t n);

// Reads `n` bytes (at hand) from the face, outside the CRC.
void take_bytes(png_context *ctx, const ReaderSwitches &face, uint8_t *to, uint32_t n);

// Points the inflater's input at the next run of the current IDAT chunk's
// data (chunk_bytes_left of them left), through the CRC, and returns its
// length: the sequential face copies at most a compression buffer of it
// from the read function, the push face hands it in place from the buffer
// it lies in (0 when nothing has arrived).
uint32_t take_image_data(png_context *ctx, const ReaderSwitches &face);

// How a chunk header is taken.
enum class ChunkHeader {
    checked,  // the type validated, io_state as the face keeps it
    raw,      // length and type only: neither the type nor io_state looked at
};

// Reads the next chunk header: its length into `length` (an error past
// 2^31 - 1), its type into chunk_name, the CRC started over the type.
// False, nothing read, when the 8 bytes are not at hand.
bool take_chunk_header(png_context *ctx, const ReaderSwitches &face, ChunkHeader how,
                       uint32_t &length);

}  // namespace zedara
