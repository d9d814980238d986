// SPDX-License-Identifier: Zlib
// The byte source of the reader engine: the push face's two-level input
// (the caller's slice, read in place, and the save buffer that carries
// unread bytes over to the next call; saved bytes are always read first, so
// the datastream order holds whatever the split), and the chunk header
// read from either face.
#include "read/byte_source.hpp"

#include <cstring>

#include "core/bytes.hpp"
#include "core/context.hpp"
#include "read/chunk.hpp"
#include "read/read_ahead.hpp"

namespace zedara {
namespace {

// Growth slack, so that a run of small slices does not reallocate each time.
constexpr uint32_t save_buffer_slack = 256;
constexpr uint64_t largest_size = 0xFFFFFFFFu;

// Copies up to `length` bytes from one of the two buffers; returns the count.
uint32_t take_from(png_context *ctx, uint8_t *&from, uint32_t &size, uint8_t *to, uint32_t length) {
    uint32_t n = smaller(length, size);
    if (n == 0) return 0;
    std::memcpy(to, from, n);
    from += n;
    size -= n;
    ctx->push_bytes_available -= n;
    return n;
}

// Makes room for `needed` bytes, keeping the saved ones at the front.
void grow_save_buffer(png_context *ctx, uint64_t needed) {
    if (needed + save_buffer_slack > largest_size)
        png_error(ctx, "Potential overflow of save_buffer");
    uint32_t capacity = uint32_t(needed + save_buffer_slack);
    auto *block = static_cast<uint8_t *>(png_malloc_warn(ctx, capacity));
    if (block == nullptr) {
        free_and_null(ctx, ctx->save_buffer);
        ctx->save_buffer_pos = nullptr;
        ctx->save_buffer_size = 0;
        ctx->save_buffer_capacity = 0;
        png_error(ctx, "Insufficient memory for save_buffer");
    }
    if (ctx->save_buffer_size != 0) std::memcpy(block, ctx->save_buffer, ctx->save_buffer_size);
    png_free(ctx, ctx->save_buffer);
    ctx->save_buffer = block;
    ctx->save_buffer_capacity = capacity;
}

}  // namespace

void png_push_restore_buffer(png_context *ctx, uint8_t *bytes, uint32_t length) {
    // The count of unread bytes must fit its 32 bits, or the loop of
    // png_process_data would stop early and leave bytes of the slice unread.
    if (uint64_t(length) + ctx->save_buffer_size > largest_size)
        png_error(ctx, "Potential overflow of save_buffer");
    ctx->input_buffer = bytes;
    ctx->input_buffer_pos = bytes;
    ctx->input_buffer_size = length;
    ctx->push_bytes_available = length + ctx->save_buffer_size;
}

void png_push_fill_buffer(png_context *ctx, uint8_t *destination, uint32_t length) {
    if (ctx == nullptr) return;
    uint32_t n = take_from(ctx, ctx->save_buffer_pos, ctx->save_buffer_size, destination, length);
    take_from(ctx, ctx->input_buffer_pos, ctx->input_buffer_size, destination + n, length - n);
    // Readers are only called once their whole chunk is present, so a
    // request never goes beyond the available bytes.
}

void png_push_save_buffer(png_context *ctx) {
    if (ctx->save_buffer_size != 0 && ctx->save_buffer_pos != ctx->save_buffer)
        std::memmove(ctx->save_buffer, ctx->save_buffer_pos, ctx->save_buffer_size);
    uint64_t needed = uint64_t(ctx->save_buffer_size) + ctx->input_buffer_size;
    if (needed > ctx->save_buffer_capacity) grow_save_buffer(ctx, needed);
    if (ctx->input_buffer_size != 0) {
        std::memcpy(ctx->save_buffer + ctx->save_buffer_size, ctx->input_buffer_pos,
                    ctx->input_buffer_size);
        ctx->save_buffer_size += ctx->input_buffer_size;
        ctx->input_buffer_pos += ctx->input_buffer_size;
        ctx->input_buffer_size = 0;
    }
    ctx->save_buffer_pos = ctx->save_buffer;
    // No byte is left to read in this call: png_process_data returns.
    ctx->push_bytes_available = 0;
}

bool bytes_at_hand(const png_context *ctx, const ReaderSwitches &face, uint64_t n) {
    return face.input == InputRunsOut::refill || n <= ctx->push_bytes_available;
}

uint32_t bytes_at_hand_of(const png_context *ctx, const ReaderSwitches &face, uint32_t n) {
    return face.input == InputRunsOut::refill ? n : smaller(n, ctx->push_bytes_available);
}

void take_bytes(png_context *ctx, const ReaderSwitches &face, uint8_t *to, uint32_t n) {
    if (face.input == InputRunsOut::refill)
        png_read_data(ctx, to, n);
    else
        png_push_fill_buffer(ctx, to, n);
}

uint32_t take_image_data(png_context *ctx, const ReaderSwitches &face) {
    uint8_t *run;
    uint32_t n;
    if (face.input == InputRunsOut::refill) {
        n = smaller(ctx->chunk_bytes_left, ctx->compression_buffer_size);
        // Data read ahead are inflated where they lie.
        run = const_cast<uint8_t *>(image_data_in_place(ctx, n));
        if (run == nullptr) {
            run = ctx->compression_buffer;
            png_read_data(ctx, run, n);
        }
    } else {
        const bool saved = ctx->save_buffer_size != 0;
        uint8_t *&from = saved ? ctx->save_buffer_pos : ctx->input_buffer_pos;
        uint32_t &size = saved ? ctx->save_buffer_size : ctx->input_buffer_size;
        run = from;
        n = smaller(ctx->chunk_bytes_left, size);
        from += n;
        size -= n;
        ctx->push_bytes_available -= n;
    }
    png_calculate_crc(ctx, run, n);
    ctx->chunk_bytes_left -= n;
    ctx->zstream.next_in = run;
    ctx->zstream.avail_in = n;
    return n;
}

bool take_chunk_header(png_context *ctx, const ReaderSwitches &face, ChunkHeader how,
                       uint32_t &length) {
    if (!bytes_at_hand(ctx, face, 8)) return false;
    const bool checked = how == ChunkHeader::checked;
    const bool tracked = checked && face.io_state_word == IoState::tracked;
    uint8_t header[8];
    if (tracked) ctx->io_state = IO_READING | IO_CHUNK_HDR;
    take_bytes(ctx, face, header, 8);
    length = begin_chunk(ctx, header);
    if (checked) png_check_chunk_name(ctx, ctx->chunk_name);
    if (tracked) ctx->io_state = IO_READING | IO_CHUNK_DATA;
    return true;
}

}  // namespace zedara
