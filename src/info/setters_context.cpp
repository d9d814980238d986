// SPDX-License-Identifier: Zlib
// Setters that change the context: limits, the compression buffer, MNG features.
#include "core/context.hpp"

namespace {

constexpr uint32_t permitted_mng_features = MNG_ALLOW_EMPTY_PLTE | MNG_ALLOW_FILTER_64;

}  // namespace

extern "C" {

void png_set_user_limits(png_context *ctx, uint32_t width_max, uint32_t height_max) {
    if (ctx == nullptr) return;
    ctx->user_width_max = width_max;
    ctx->user_height_max = height_max;
}

void png_set_chunk_cache_max(png_context *ctx, uint32_t count) {
    if (ctx == nullptr) return;
    ctx->user_chunk_cache_max = count;
}

void png_set_chunk_malloc_max(png_context *ctx, uint32_t size) {
    if (ctx == nullptr) return;
    ctx->user_chunk_malloc_max = size;
}

void png_set_compression_buffer_size(png_context *ctx, uint32_t size) {
    // A buffer of no bytes would leave zlib without room to make progress.
    if (ctx == nullptr || size == 0) return;
    zedara::free_and_null(ctx, ctx->compression_buffer);
    ctx->zstream.next_out = nullptr;  // nothing points at the old buffer if allocation fails
    ctx->zstream.avail_out = 0;
    ctx->compression_buffer_size = size;
    ctx->compression_buffer = static_cast<uint8_t *>(png_malloc(ctx, size));
    ctx->zstream.next_out = ctx->compression_buffer;
    ctx->zstream.avail_out = size;
}

uint32_t png_permit_mng_features(png_context *ctx, uint32_t features) {
    if (ctx == nullptr) return 0;
    ctx->mng_features = features & permitted_mng_features;
    return ctx->mng_features;
}

}  // extern "C"
