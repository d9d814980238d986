// SPDX-License-Identifier: Zlib
// The signature and chunk framing: every byte the writer emits passes here.
#include "core/bytes.hpp"
#include "core/context.hpp"

#include <cstring>

extern "C" {

void png_write_sig(png_context *ctx) {
    if (ctx == nullptr) return;
    ctx->io_state = IO_WRITING | IO_SIGNATURE;
    uint32_t skip = ctx->sig_bytes < 8 ? ctx->sig_bytes : 8;
    if (skip < 8) {
        uint8_t sig[8];
        std::memcpy(sig, zedara::png_signature_bytes, sizeof sig);
        png_write_data(ctx, sig + skip, 8 - skip);
    }
    // Three or more bytes already out means the stream is embedded (MNG).
    if (ctx->sig_bytes < 3) ctx->mode |= MODE_HAVE_SIGNATURE;
}

void png_write_chunk_start(png_context *ctx, const uint8_t *type, uint32_t length) {
    if (ctx == nullptr) return;
    ctx->io_state = IO_WRITING | IO_CHUNK_HDR;
    uint8_t header[8];
    png_save_uint_32(header, length);
    std::memcpy(header + 4, type, 4);
    png_write_data(ctx, header, 8);
    std::memcpy(ctx->chunk_name, type, 4);
    ctx->chunk_name[4] = 0;
    png_reset_crc(ctx);
    png_calculate_crc(ctx, header + 4, 4);
    ctx->io_state = IO_WRITING | IO_CHUNK_DATA;
}

void png_write_chunk_data(png_context *ctx, const uint8_t *data, uint32_t length) {
    if (ctx == nullptr || data == nullptr || length == 0) return;
    // The sink's callback takes a mutable pointer but only reads.
    png_write_data(ctx, const_cast<uint8_t *>(data), length);
    png_calculate_crc(ctx, data, length);
}

void png_write_chunk_end(png_context *ctx) {
    if (ctx == nullptr) return;
    ctx->io_state = IO_WRITING | IO_CHUNK_CRC;
    uint8_t crc[4];
    png_save_uint_32(crc, ctx->crc);
    png_write_data(ctx, crc, 4);
}

void png_write_chunk(png_context *ctx, const uint8_t *type, const uint8_t *data, uint32_t length) {
    if (ctx == nullptr) return;
    png_write_chunk_start(ctx, type, length);
    png_write_chunk_data(ctx, data, length);
    png_write_chunk_end(ctx);
}

}  // extern "C"
