// SPDX-License-Identifier: Zlib
// The animation state of a context: allocation, release, faults and the
// getters that report on them.
#include "animation/animation.hpp"

#include <cstring>

#include "core/context.hpp"
#include "core/adam7.hpp"

namespace zedara {
namespace {

// Frees the state and every block it holds (destroy operations, through core).
void release_animation_state(png_context *ctx) {
    png_animation_state *st = ctx->animation;
    free_and_null(ctx, st->data);
    free_and_null(ctx, st->canvas);
    free_and_null(ctx, st->saved);
    ctx->animation = nullptr;
    png_free(ctx, st);
}

}  // namespace

png_animation_state *animation_state(png_context *ctx) {
    if (ctx->animation == nullptr) {
        auto *st = static_cast<png_animation_state *>(png_malloc(ctx, sizeof(png_animation_state)));
        std::memset(static_cast<void *>(st), 0, sizeof *st);
        ctx->animation = st;
        ctx->free_animation = release_animation_state;
    }
    return ctx->animation;
}

// Only the first message is kept, and as a bare pointer, so callers must pass text that outlives
// the state, such as a literal.
void animation_fault(png_context *ctx, const char *message) {
    png_animation_state *st = animation_state(ctx);
    if (st->error == nullptr) st->error = message;
    st->broken = true;
    // Broken before the image data: the IDAT image is only the still image.
    if (!(ctx->mode & MODE_HAVE_IDAT)) st->idat_is_frame = false;
    st->frame_open = false;
    st->frame_ready = false;
    png_warning(ctx, message);
}

void set_frame_size(png_context *ctx, const png_frame_control &fc) {
    ctx->width = fc.width;
    ctx->height = fc.height;
    ctx->rowbytes = PNG_ROWBYTES(ctx->pixel_depth, fc.width);
    ctx->row_number = 0;
    ctx->pass = 0;
}

// A row costs one filter byte on top of its pixels. An 8 by 8 image at 8 bits per pixel needs 8 *
// 9 = 72 bytes, or 79 when interlaced, because the passes have 15 rows together. Passes without
// pixels add nothing.
uint64_t raw_image_bytes(const png_context *ctx, uint32_t width, uint32_t height) {
    auto rows_of = [ctx](uint32_t w, uint32_t h) {
        return w == 0 || h == 0 ? 0
                                : uint64_t(h) * (uint64_t(PNG_ROWBYTES(ctx->pixel_depth, w)) + 1);
    };
    if (!ctx->interlaced) return rows_of(width, height);
    uint64_t total = 0;
    for (int pass = 0; pass < adam7_passes; ++pass)
        total += rows_of(adam7_pass_width(width, pass), adam7_pass_rows(height, pass));
    return total;
}

}  // namespace zedara

extern "C" {

const char *png_get_animation_error(png_context *ctx) {
    if (ctx == nullptr || ctx->animation == nullptr) return nullptr;
    return ctx->animation->error;
}

int png_get_idat_is_frame(png_context *ctx, png_info_record *info) {
    if (ctx == nullptr || info == nullptr || !(info->valid & INFO_acTL) ||
        ctx->animation == nullptr)
        return 0;
    return ctx->animation->idat_is_frame ? 1 : 0;
}

}  // extern "C"
