// The read pipeline: every requested row step, in its fixed order, on the
// row in row_buf + 1 described by row_info.
#include "core/records.hpp"

#include <cstdio>

#include "transform/rgb_to_gray.hpp"
#include "transform/steps.hpp"

namespace {

// Palette expansion that also does the filler step, when no step between
// the two would touch the RGB row; returns whether it did.
bool expand_palette_filled(png_context *ctx, uint32_t t, png_row_desc *row_info, uint8_t *row) {
    constexpr uint32_t steps_between = XFORM_RGB_TO_GRAY | XFORM_QUANTIZE | XFORM_SHIFT | XFORM_BGR;
    if (!(t & XFORM_FILLER) || (t & steps_between) || (ctx->flags & FLAG_STRIP_ALPHA)) return false;
    zedara::expand_palette_with_filler(row_info, row, ctx->palette, uint8_t(ctx->filler),
                                       (ctx->flags & FLAG_FILLER_AFTER) != 0);
    return true;
}

// Returns whether the filler step was done too.
bool expand_step(png_context *ctx, uint32_t t, png_row_desc *row_info, uint8_t *row) {
    const bool with_tRNS = ctx->trans_count != 0 && (t & XFORM_EXPAND_tRNS);
    if (row_info->color_type == COLOR_TYPE_PALETTE) {
        if (!with_tRNS && ctx->palette != nullptr && expand_palette_filled(ctx, t, row_info, row))
            return true;
        // A count without alpha bytes (a caller's tRNS of a colour only)
        // still gives the alpha channel the row format promises: opaque.
        static constexpr uint8_t no_alpha_bytes[1] = {255};
        const bool have_bytes = ctx->palette_alpha != nullptr;
        const uint8_t *alpha = have_bytes ? ctx->palette_alpha : no_alpha_bytes;
        png_do_expand_palette(row_info, row, ctx->palette, with_tRNS ? alpha : nullptr,
                              have_bytes ? ctx->trans_count : 0);
    } else {
        png_do_expand(row_info, row, with_tRNS ? &ctx->transparent_color : nullptr);
    }
    return false;
}

void rgb_to_gray_step(png_context *ctx, uint32_t t, png_row_desc *row_info, uint8_t *row) {
    if (png_do_rgb_to_gray(ctx, row_info, row) == 0) return;
    ctx->rgb_to_gray_status = 1;
    const uint32_t action = t & XFORM_RGB_TO_GRAY;
    if (action == XFORM_RGB_TO_GRAY_WARN)
        png_warning(ctx, zedara::rgb_to_gray_nongray_message);
    else if (action == XFORM_RGB_TO_GRAY_ERR)
        png_error(ctx, zedara::rgb_to_gray_nongray_message);
}

void background_step(png_context *ctx, png_row_desc *row_info, uint8_t *row) {
    png_do_background(row_info, row, &ctx->transparent_color, &ctx->background,
                      &ctx->background_linear, ctx->gamma_table, ctx->gamma_from_linear,
                      ctx->gamma_to_linear, ctx->gamma16_table, ctx->gamma16_from_linear,
                      ctx->gamma16_to_linear, ctx->gamma_shift);
}

// The user's function may rewrite the row and its description; declared
// depth and channels then override what it left.
void user_transform_step(png_context *ctx, png_row_desc *row_info, uint8_t *row) {
    if (ctx->read_user_transform_fn != nullptr) ctx->read_user_transform_fn(ctx, row_info, row);
    if (ctx->user_transform_depth != 0) row_info->bit_depth = ctx->user_transform_depth;
    if (ctx->user_transform_channels != 0) row_info->channels = ctx->user_transform_channels;
    row_info->pixel_depth = (uint8_t)(row_info->bit_depth * row_info->channels);
    row_info->rowbytes = zedara::row_bytes_of(row_info->pixel_depth, row_info->width);
}

}  // namespace

extern "C" {

ZEDARA_API void png_do_read_transformations(png_context *ctx) {
    if (ctx == nullptr) return;
    if (ctx->row_buf == nullptr) {
        char message[50];
        std::snprintf(message, sizeof message, "NULL row buffer for row %ld, pass %d",
                      (long)ctx->row_number, (int)ctx->pass);
        png_error(ctx, message);
    }
    png_row_desc *row_info = &ctx->row_info;
    uint8_t *row = ctx->row_buf + 1;
    const uint8_t image_type = ctx->color_type;
    const bool background_is_gray = (ctx->mode & MODE_BACKGROUND_IS_GRAY) != 0;

    bool filled = false;
    if (ctx->transformations & XFORM_EXPAND)
        filled = expand_step(ctx, ctx->transformations, row_info, row);
    if (ctx->flags & FLAG_STRIP_ALPHA)
        png_do_strip_filler(row_info, row, FLAG_STRIP_ALPHA | FLAG_FILLER_AFTER);
    if (ctx->transformations & XFORM_RGB_TO_GRAY)
        rgb_to_gray_step(ctx, ctx->transformations, row_info, row);
    if ((ctx->transformations & XFORM_GRAY_TO_RGB) && !background_is_gray)
        png_do_gray_to_rgb(row_info, row);

    const bool composite = (ctx->transformations & XFORM_BACKGROUND) &&
                           (ctx->trans_count != 0 || (image_type & COLOR_MASK_ALPHA));
    if (composite) background_step(ctx, row_info, row);
    // Compositing corrects gamma itself; palettes were corrected by the setup.
    if ((ctx->transformations & XFORM_GAMMA) && !composite && image_type != COLOR_TYPE_PALETTE)
        png_do_gamma(row_info, row, ctx->gamma_table, ctx->gamma16_table, ctx->gamma_shift);
    if (ctx->transformations & XFORM_16_TO_8) png_do_chop(row_info, row);
    if (ctx->transformations & XFORM_QUANTIZE) {
        png_do_quantize(row_info, row, ctx->quantize_cube, ctx->quantize_map);
        if (row_info->rowbytes == 0) png_error(ctx, "png_do_quantize returned rowbytes=0");
    }
    if (ctx->transformations & XFORM_INVERT_MONO) png_do_invert(row_info, row);
    if (ctx->transformations & XFORM_SHIFT) png_do_unshift(row_info, row, &ctx->shift_bits);
    if (ctx->transformations & XFORM_PACK) png_do_unpack(row_info, row);
    if (ctx->transformations & XFORM_BGR) png_do_bgr(row_info, row);
    if (ctx->transformations & XFORM_PACKSWAP) png_do_packswap(row_info, row);
    // Gray composited on a gray background is widened only now.
    if ((ctx->transformations & XFORM_GRAY_TO_RGB) && background_is_gray)
        png_do_gray_to_rgb(row_info, row);
    if ((ctx->transformations & XFORM_FILLER) && !filled)
        png_do_read_filler(row_info, row, ctx->filler, ctx->flags);
    if (ctx->transformations & XFORM_INVERT_ALPHA) png_do_read_invert_alpha(row_info, row);
    if (ctx->transformations & XFORM_SWAP_ALPHA) png_do_read_swap_alpha(row_info, row);
    if (ctx->transformations & XFORM_SWAP_BYTES) png_do_swap(row_info, row);
    if (ctx->transformations & XFORM_USER_TRANSFORM) user_transform_step(ctx, row_info, row);
}

}  // extern "C"
