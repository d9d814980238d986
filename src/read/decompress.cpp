// SPDX-License-Identifier: Zlib
// Compressed chunk data (zTXt, iTXt, iCCP): the datastream is measured first
// and then inflated a second time into a block of exactly the right size, so
// nothing grows while the size is unknown.  Every problem is a warning and
// leaves the chunk with its uncompressed prefix only.
#include <cstdio>
#include <cstring>

#include "core/context.hpp"
#include "platform/zlib_routes.hpp"
#include "read/chunk.hpp"

namespace {

constexpr int inflate_message_size = 52;
constexpr int compression_type_message_size = 50;

const char *inflate_failure_format(int result) {
    switch (result) {
        case Z_BUF_ERROR: return "Buffer error in compressed datastream in %s chunk";
        case Z_DATA_ERROR: return "Data error in compressed datastream in %s chunk";
        default: return "Incomplete compressed datastream in %s chunk";
    }
}

// Replaces chunk_data by its first `prefix` bytes and a zero byte.
void keep_prefix_only(png_context *ctx, uint32_t prefix) {
    auto *block =
        prefix < 0xFFFFFFFFu ? static_cast<uint8_t *>(png_malloc_warn(ctx, prefix + 1)) : nullptr;
    if (block == nullptr) {
        // The readers' block holds the chunk and one more byte, so the
        // prefix can still be terminated in place.
        if (ctx->chunk_data != nullptr) ctx->chunk_data[prefix] = 0;
        return;
    }
    if (prefix != 0) std::memcpy(block, ctx->chunk_data, prefix);
    block[prefix] = 0;
    png_free(ctx, ctx->chunk_data);
    ctx->chunk_data = block;
}

// Inflates chunk_data after the prefix into an exact block of prefix + size + 1
// bytes; false (after its warning) when that does not work out.
bool expand_into_exact_block(png_context *ctx, uint32_t chunk_length, uint32_t prefix,
                             uint32_t size) {
    uint64_t total = uint64_t(prefix) + size + 1;
    auto *block = total <= 0xFFFFFFFFu
                      ? static_cast<uint8_t *>(png_malloc_warn(ctx, uint32_t(total)))
                      : nullptr;
    if (block == nullptr) {
        png_warning(ctx, "Not enough memory to decompress chunk");
        return false;
    }
    if (prefix != 0) std::memcpy(block, ctx->chunk_data, prefix);
    uint32_t produced =
        png_inflate(ctx, ctx->chunk_data + prefix, chunk_length - prefix, block + prefix, size);
    block[prefix + size] = 0;
    if (produced != size) {
        png_warning(ctx, "png_inflate logic error");
        png_free(ctx, block);
        return false;
    }
    png_free(ctx, ctx->chunk_data);
    ctx->chunk_data = block;
    return true;
}

// Inflates `size` bytes into `output` (as much of it as fits) and returns
// the stream's whole size; `result` is zlib's last result, Z_STREAM_END
// when the stream ended properly.
uint32_t inflate_counting(png_context *ctx, const uint8_t *data, uint32_t size, uint8_t *output,
                          uint32_t output_size, int *result) {
    z_stream *zs = &ctx->zstream;
    zs->next_in = const_cast<Bytef *>(data);
    zs->avail_in = size;
    uint32_t count = 0;
    int ret;
    do {
        zs->next_out = ctx->compression_buffer;
        zs->avail_out = ctx->compression_buffer_size;
        ret = zedara::z_inflate(zs, Z_NO_FLUSH);
        uint32_t produced = ctx->compression_buffer_size - zs->avail_out;
        if ((ret == Z_OK || ret == Z_STREAM_END) && produced > 0) {
            if (output != nullptr && count < output_size) {
                uint32_t room = output_size - count;
                std::memcpy(output + count, ctx->compression_buffer,
                            produced < room ? produced : room);
            }
            // Saturates: a count that wrapped could look like a small, valid size.
            count = produced > 0xFFFFFFFFu - count ? 0xFFFFFFFFu : count + produced;
        }
    } while (ret == Z_OK);
    zs->avail_in = 0;
    zedara::z_inflate_reset(zs);
    *result = ret;
    return count;
}

// zlib's own message for a stream that did not end, or ours naming the chunk.
void warn_broken_stream(png_context *ctx, int result) {
    char text[inflate_message_size];
    const char *message = ctx->zstream.msg;
    if (message == nullptr) {
        std::snprintf(text, sizeof text, inflate_failure_format(result),
                      reinterpret_cast<const char *>(ctx->chunk_name));
        message = text;
    }
    png_warning(ctx, message);
}

}  // namespace

namespace zedara {

bool decompress_chunk_data(png_context *ctx, uint32_t chunk_length, uint32_t prefix,
                           uint32_t *newlength, BrokenStream broken) {
    int result = Z_OK;
    uint32_t size =
        inflate_counting(ctx, ctx->chunk_data + prefix, chunk_length - prefix, nullptr, 0, &result);
    bool ended = result == Z_STREAM_END;
    if (!ended) {
        if (broken == BrokenStream::warn) warn_broken_stream(ctx, result);
        size = 0;
    }
    uint32_t limit = ctx->user_chunk_malloc_max;
    if (limit != 0 && uint64_t(prefix) + size >= uint64_t(limit) - 1) {
        png_warning(ctx, "Exceeded size limit while expanding chunk");
    } else if (size > 0 && expand_into_exact_block(ctx, chunk_length, prefix, size)) {
        if (newlength != nullptr) *newlength = prefix + size;
        return true;
    }
    keep_prefix_only(ctx, prefix);
    if (newlength != nullptr) *newlength = prefix;
    return ended;
}

}  // namespace zedara

extern "C" {

uint32_t png_inflate(png_context *ctx, const uint8_t *data, uint32_t size, uint8_t *output,
                     uint32_t output_size) {
    if (ctx == nullptr) return 0;
    int result = Z_OK;
    uint32_t count = inflate_counting(ctx, data, size, output, output_size, &result);
    if (result == Z_STREAM_END) return count;
    warn_broken_stream(ctx, result);
    return 0;
}

void png_decompress_chunk(png_context *ctx, int comp_type, uint32_t chunk_length,
                          uint32_t prefix_length, uint32_t *newlength) {
    if (ctx == nullptr) return;
    uint32_t prefix = prefix_length;
    if (prefix > chunk_length) {
        png_warning(ctx, "invalid chunklength");
        prefix = 0;
    } else if (comp_type != 0) {
        char text[compression_type_message_size];
        std::snprintf(text, sizeof text, "Unknown zTXt compression type %d", comp_type);
        png_warning(ctx, text);
    } else {
        zedara::decompress_chunk_data(ctx, chunk_length, prefix, newlength,
                                      zedara::BrokenStream::warn);
        return;
    }
    keep_prefix_only(ctx, prefix);
    if (newlength != nullptr) *newlength = prefix;
}

}  // extern "C"
