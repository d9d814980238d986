// SPDX-License-Identifier: Zlib
// Transform requests: each records a wish in the context; the setup and the
// row pipeline act on it later.
#include "core/records.hpp"

namespace {

// Requests that change the row format force the row machinery to be set up
// again on the next update or start.
void request_with_reinit(png_context *ctx, uint32_t bits) {
    ctx->transformations |= bits;
    ctx->flags &= ~FLAG_ROW_INIT;
}

}  // namespace

extern "C" {

ZEDARA_API void png_set_strip_16(png_context *ctx) {
    if (ctx == nullptr) return;
    // FLAG_ROW_INIT stays as it is here, unlike in the requests that go through
    // request_with_reinit.
    ctx->transformations |= XFORM_16_TO_8;
}

ZEDARA_API void png_set_strip_alpha(png_context *ctx) {
    if (ctx == nullptr) return;
    // Kept in flags and not in transformations, so a test of the transformation bits alone does
    // not show this request.
    ctx->flags |= FLAG_STRIP_ALPHA;
}

ZEDARA_API void png_set_expand(png_context *ctx) {
    if (ctx == nullptr) return;
    // Sets the same two bits as the palette and tRNS requests below, so later code cannot tell
    // which of the three was called.
    request_with_reinit(ctx, XFORM_EXPAND | XFORM_EXPAND_tRNS);
}

ZEDARA_API void png_set_palette_to_rgb(png_context *ctx) {
    if (ctx == nullptr) return;
    request_with_reinit(ctx, XFORM_EXPAND | XFORM_EXPAND_tRNS);
}

ZEDARA_API void png_set_tRNS_to_alpha(png_context *ctx) {
    if (ctx == nullptr) return;
    request_with_reinit(ctx, XFORM_EXPAND | XFORM_EXPAND_tRNS);
}

ZEDARA_API void png_set_expand_gray_1_2_4_to_8(png_context *ctx) {
    if (ctx == nullptr) return;
    // Without XFORM_EXPAND_tRNS the expansion makes no alpha from tRNS. The bit is not cleared
    // either, so an earlier png_set_expand still counts.
    request_with_reinit(ctx, XFORM_EXPAND);
}

ZEDARA_API void png_set_gray_to_rgb(png_context *ctx) {
    if (ctx == nullptr) return;
    request_with_reinit(ctx, XFORM_GRAY_TO_RGB);
}

ZEDARA_API void png_set_read_user_transform_fn(png_context *ctx, png_user_transform_cb fn) {
    if (ctx == nullptr) return;
    // The bit is set even when fn is null, so a null callback does not withdraw the request.
    ctx->transformations |= XFORM_USER_TRANSFORM;
    ctx->read_user_transform_fn = fn;
}

ZEDARA_API void png_set_user_transform_info(png_context *ctx, void *ptr, int depth, int channels) {
    if (ctx == nullptr) return;
    ctx->user_transform_ptr = ptr;
    // Depth and channels are cut to one byte: 256 would be stored as 0.
    ctx->user_transform_depth = (uint8_t)depth;
    ctx->user_transform_channels = (uint8_t)channels;
}

ZEDARA_API void *png_get_user_transform_ptr(png_context *ctx) {
    if (ctx == nullptr) return nullptr;
    return ctx->user_transform_ptr;
}

ZEDARA_API void png_set_bgr(png_context *ctx) {
    if (ctx == nullptr) return;
    ctx->transformations |= XFORM_BGR;
}

ZEDARA_API void png_set_swap(png_context *ctx) {
    if (ctx == nullptr) return;
    // The depth is tested now, not when rows run, so the call has an effect only once bit_depth
    // holds 16.
    if (ctx->bit_depth == 16) ctx->transformations |= XFORM_SWAP_BYTES;
}

ZEDARA_API void png_set_packing(png_context *ctx) {
    if (ctx == nullptr) return;
    // At 8 bits or more nothing is recorded, and caller_bit_depth keeps its value.
    if (ctx->bit_depth < 8) {
        ctx->transformations |= XFORM_PACK;
        ctx->caller_bit_depth = 8;
    }
}

ZEDARA_API void png_set_packswap(png_context *ctx) {
    if (ctx == nullptr) return;
    if (ctx->bit_depth < 8) ctx->transformations |= XFORM_PACKSWAP;
}

ZEDARA_API void png_set_shift(png_context *ctx, png_color8_bits *true_bits) {
    if (ctx == nullptr || true_bits == nullptr) return;
    ctx->transformations |= XFORM_SHIFT;
    // The struct is copied, so the caller's need not outlive the call.
    ctx->shift_bits = *true_bits;
}

ZEDARA_API int png_set_interlace_handling(png_context *ctx) {
    // The result is the number of passes over the image: 1 when it is not interlaced, otherwise 7.
    if (ctx == nullptr || ctx->interlaced == 0) return 1;
    ctx->transformations |= XFORM_INTERLACE;
    return 7;
}

ZEDARA_API void png_set_filler(png_context *ctx, uint32_t filler, int position) {
    if (ctx == nullptr) return;
    ctx->transformations |= XFORM_FILLER;
    // Only the low 16 bits survive: 0x1FFFF is stored as 0xFFFF.
    ctx->filler = (uint16_t)filler;
    // Any position other than 1 means before the colour, and clears the flag a previous call may
    // have set.
    if (position == 1)
        ctx->flags |= FLAG_FILLER_AFTER;
    else
        ctx->flags &= ~FLAG_FILLER_AFTER;
    // The writer reads caller_channels to know the caller's rows carry the filler.
    if (ctx->color_type == COLOR_TYPE_RGB)
        ctx->caller_channels = 4;
    else if (ctx->color_type == COLOR_TYPE_GRAY && ctx->bit_depth >= 8)
        ctx->caller_channels = 2;
}

ZEDARA_API void png_set_add_alpha(png_context *ctx, uint32_t filler, int position) {
    if (ctx == nullptr) return;
    // The filler request does the real work, caller_channels included; the extra bit marks the
    // filler as alpha.
    png_set_filler(ctx, filler, position);
    ctx->transformations |= XFORM_ADD_ALPHA;
}

ZEDARA_API void png_set_swap_alpha(png_context *ctx) {
    if (ctx == nullptr) return;
    ctx->transformations |= XFORM_SWAP_ALPHA;
}

ZEDARA_API void png_set_invert_alpha(png_context *ctx) {
    if (ctx == nullptr) return;
    ctx->transformations |= XFORM_INVERT_ALPHA;
}

ZEDARA_API void png_set_invert_mono(png_context *ctx) {
    if (ctx == nullptr) return;
    ctx->transformations |= XFORM_INVERT_MONO;
}

}  // extern "C"
