// SPDX-License-Identifier: Zlib
// Releasing the blocks the context holds for the layers above core.
#include "core/owned_blocks.hpp"

#include "core/context.hpp"

namespace zedara {

void free_animation_state(png_context *ctx) {
    if (ctx->animation != nullptr && ctx->free_animation != nullptr) ctx->free_animation(ctx);
    ctx->animation = nullptr;
    ctx->free_animation = nullptr;
}

void free_whole_image(png_context *ctx) {
    // The pipeline's workers read the gathered rows: they stop first.
    if (ctx->whole_image_stream != nullptr) ctx->free_whole_image_stream(ctx);
    free_and_null(ctx, ctx->whole_image);
    free_and_null(ctx, ctx->whole_image_scratch);
    ctx->whole_image_rows = nullptr;
    ctx->whole_image_unfiltered = 0;
    ctx->whole_image_capacity = 0;
    ctx->whole_image_used = 0;
}

}  // namespace zedara
