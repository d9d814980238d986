// SPDX-License-Identifier: Zlib
// Skipping a chunk in push mode: its bytes go through the CRC from
// whichever of the two buffers they lie in (read/byte_source.cpp), as they
// arrive, and the CRC is compared once all four of its bytes are there.
#include "core/bytes.hpp"
#include "core/context.hpp"
#include "progressive/push.hpp"

namespace zedara {
namespace {

// Runs up to push_skip_length bytes of one buffer through the CRC.
void skip_bytes(png_context *ctx, uint8_t *&from, uint32_t &size) {
    uint32_t n = smaller(ctx->push_skip_length, size);
    if (n == 0) return;
    png_calculate_crc(ctx, from, n);
    from += n;
    size -= n;
    ctx->push_skip_length -= n;
    ctx->push_bytes_available -= n;
}

}  // namespace

void png_push_crc_skip(png_context *ctx, uint32_t length) {
    ctx->push_state = PUSH_SKIP;
    ctx->push_skip_length = length;
}

void png_push_crc_finish(png_context *ctx) {
    skip_bytes(ctx, ctx->save_buffer_pos, ctx->save_buffer_size);
    skip_bytes(ctx, ctx->input_buffer_pos, ctx->input_buffer_size);
    if (ctx->push_skip_length != 0) return;  // both buffers used up: wait for more
    if (!bytes_at_hand(ctx, push_switches, 4)) {
        png_push_save_buffer(ctx);
        return;
    }
    png_crc_finish(ctx, 0);
    ctx->push_state = PUSH_READ_CHUNK;
}

}  // namespace zedara
