// SPDX-License-Identifier: Zlib
// The read pipeline: one ordered list of row steps, run on the row in
// row_buf + 1 described by row_info.  The same list, run on a one-pixel
// probe row, gives the format png_read_transform_info announces and the
// widest pixel the row buffer must hold, so the announced format and the
// delivered rows cannot disagree.
#include "transform/pipeline.hpp"

#include <cstdio>
#include <cstring>

#include "transform/rgb_to_gray.hpp"
#include "transform/row_route.hpp"
#include "transform/steps.hpp"

namespace {

using zedara::palette_filled_in_expansion;

// A probe row carries zeros through the steps: nothing is reported and no
// caller function is called, only the row's description changes.
enum class Run { row, probe };

struct Step {
    zedara::ReadStep id;
    bool (*wanted)(const png_context *ctx);
    void (*run)(png_context *ctx, png_row_desc *row_info, uint8_t *row, Run how);
};

uint32_t xf(const png_context *ctx) { return ctx->transformations; }
bool background_is_gray(const png_context *ctx) {
    return (ctx->mode & MODE_BACKGROUND_IS_GRAY) != 0;
}
// Compositing happens where there is transparency to composite.
bool composites(const png_context *ctx) {
    return (xf(ctx) & XFORM_BACKGROUND) &&
           (ctx->trans_count != 0 || (ctx->color_type & COLOR_MASK_ALPHA));
}

// A step that needs nothing but the row.
template <void (*Do)(png_row_desc *, uint8_t *)>
void plain(png_context *, png_row_desc *row_info, uint8_t *row, Run) {
    Do(row_info, row);
}

void expand_step(png_context *ctx, png_row_desc *row_info, uint8_t *row, Run how) {
    const bool with_tRNS = ctx->trans_count != 0 && (xf(ctx) & XFORM_EXPAND_tRNS);
    if (row_info->color_type == COLOR_TYPE_PALETTE && palette_filled_in_expansion(ctx)) {
        zedara::expand_palette_with_filler(row_info, row, ctx->palette, uint8_t(ctx->filler),
                                           (ctx->flags & FLAG_FILLER_AFTER) != 0);
        // announced as the filler step announces its channel
        if (how == Run::probe && (xf(ctx) & XFORM_ADD_ALPHA))
            row_info->color_type |= COLOR_MASK_ALPHA;
        return;
    }
    if (row_info->color_type == COLOR_TYPE_PALETTE) {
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
}

void strip_alpha_step(png_context *, png_row_desc *row_info, uint8_t *row, Run) {
    png_do_strip_filler(row_info, row, FLAG_STRIP_ALPHA | FLAG_FILLER_AFTER);
}

void rgb_to_gray_step(png_context *ctx, png_row_desc *row_info, uint8_t *row, Run how) {
    if (png_do_rgb_to_gray(ctx, row_info, row) == 0 || how == Run::probe) return;
    ctx->rgb_to_gray_status = 1;
    const uint32_t action = xf(ctx) & XFORM_RGB_TO_GRAY;
    if (action == XFORM_RGB_TO_GRAY_WARN)
        png_warning(ctx, zedara::rgb_to_gray_nongray_message);
    else if (action == XFORM_RGB_TO_GRAY_ERR)
        png_error(ctx, zedara::rgb_to_gray_nongray_message);
}

void background_step(png_context *ctx, png_row_desc *row_info, uint8_t *row, Run) {
    png_do_background(row_info, row, &ctx->transparent_color, &ctx->background,
                      &ctx->background_linear, ctx->gamma_table, ctx->gamma_from_linear,
                      ctx->gamma_to_linear, ctx->gamma16_table, ctx->gamma16_from_linear,
                      ctx->gamma16_to_linear, ctx->gamma_shift);
}

void gamma_step(png_context *ctx, png_row_desc *row_info, uint8_t *row, Run) {
    png_do_gamma(row_info, row, ctx->gamma_table, ctx->gamma16_table, ctx->gamma_shift);
}

void quantize_step(png_context *ctx, png_row_desc *row_info, uint8_t *row, Run how) {
    png_do_quantize(row_info, row, ctx->quantize_cube, ctx->quantize_map);
    if (row_info->rowbytes == 0 && how == Run::row)
        png_error(ctx, "png_do_quantize returned rowbytes=0");
}

void shift_step(png_context *ctx, png_row_desc *row_info, uint8_t *row, Run) {
    png_do_unshift(row_info, row, &ctx->shift_bits);
}

void filler_step(png_context *ctx, png_row_desc *row_info, uint8_t *row, Run how) {
    const uint8_t channels = row_info->channels;
    png_do_read_filler(row_info, row, ctx->filler, ctx->flags);
    // The added channel is announced as alpha; the rows' own description
    // keeps the colour type, so the alpha steps after it leave it alone.
    if (how == Run::probe && row_info->channels != channels && (xf(ctx) & XFORM_ADD_ALPHA))
        row_info->color_type |= COLOR_MASK_ALPHA;
}

// The user's function may rewrite the row and its description; declared
// depth and channels then override what it left.  The function is not run
// on a probe: the format announced for it is the larger of the row's and
// the declared, an upper bound of any row it leaves.
void user_transform_step(png_context *ctx, png_row_desc *row_info, uint8_t *row, Run how) {
    const uint8_t depth = ctx->user_transform_depth, channels = ctx->user_transform_channels;
    if (how == Run::probe) {
        if (depth > row_info->bit_depth) row_info->bit_depth = depth;
        if (channels > row_info->channels) row_info->channels = channels;
    } else {
        if (ctx->read_user_transform_fn != nullptr) ctx->read_user_transform_fn(ctx, row_info, row);
        if (depth != 0) row_info->bit_depth = depth;
        if (channels != 0) row_info->channels = channels;
    }
    row_info->pixel_depth = (uint8_t)(row_info->bit_depth * row_info->channels);
    row_info->rowbytes = zedara::row_bytes_of(row_info->pixel_depth, row_info->width);
}

template <uint32_t Bit>
bool requested(const png_context *ctx) {
    return (xf(ctx) & Bit) != 0;
}

// The order of the rows.  A gray image composited on a gray background is
// widened to RGB only after compositing and everything up to the byte
// order; the quantizer before that sees gray rows and leaves them alone.
constexpr Step read_steps[] = {
    {zedara::STEP_EXPAND, requested<XFORM_EXPAND>, expand_step},
    {zedara::STEP_STRIP_ALPHA,
     [](const png_context *c) { return (c->flags & FLAG_STRIP_ALPHA) != 0; }, strip_alpha_step},
    {zedara::STEP_RGB_TO_GRAY, requested<XFORM_RGB_TO_GRAY>, rgb_to_gray_step},
    {zedara::STEP_GRAY_TO_RGB,
     [](const png_context *c) { return (xf(c) & XFORM_GRAY_TO_RGB) && !background_is_gray(c); },
     plain<png_do_gray_to_rgb>},
    {zedara::STEP_BACKGROUND, composites, background_step},
    // Compositing corrects gamma itself; palettes were corrected by the setup.
    {zedara::STEP_GAMMA,
     [](const png_context *c) {
         return (xf(c) & XFORM_GAMMA) && !composites(c) && c->color_type != COLOR_TYPE_PALETTE;
     },
     gamma_step},
    {zedara::STEP_16_TO_8, requested<XFORM_16_TO_8>, plain<png_do_chop>},
    {zedara::STEP_QUANTIZE, requested<XFORM_QUANTIZE>, quantize_step},
    {zedara::STEP_INVERT_MONO, requested<XFORM_INVERT_MONO>, plain<png_do_invert>},
    {zedara::STEP_SHIFT, requested<XFORM_SHIFT>, shift_step},
    {zedara::STEP_PACK, requested<XFORM_PACK>, plain<png_do_unpack>},
    {zedara::STEP_BGR, requested<XFORM_BGR>, plain<png_do_bgr>},
    {zedara::STEP_PACKSWAP, requested<XFORM_PACKSWAP>, plain<png_do_packswap>},
    {zedara::STEP_GRAY_TO_RGB_LAST,
     [](const png_context *c) { return (xf(c) & XFORM_GRAY_TO_RGB) && background_is_gray(c); },
     plain<png_do_gray_to_rgb>},
    {zedara::STEP_FILLER,
     [](const png_context *c) { return (xf(c) & XFORM_FILLER) && !palette_filled_in_expansion(c); },
     filler_step},
    {zedara::STEP_INVERT_ALPHA, requested<XFORM_INVERT_ALPHA>, plain<png_do_read_invert_alpha>},
    {zedara::STEP_SWAP_ALPHA, requested<XFORM_SWAP_ALPHA>, plain<png_do_read_swap_alpha>},
    {zedara::STEP_SWAP_BYTES, requested<XFORM_SWAP_BYTES>, plain<png_do_swap>},
    {zedara::STEP_USER_TRANSFORM, requested<XFORM_USER_TRANSFORM>, user_transform_step},
};

// Each step's bit follows the one before it, in the order the steps run.
constexpr bool ids_in_order() {
    uint32_t expected = 1;
    for (const Step &step : read_steps) {
        if (step.id != expected) return false;
        expected <<= 1;
    }
    return true;
}
static_assert(ids_in_order());

// Bytes the row buffer holds from row_buf + 1 on; unbounded for a row
// buffer the library did not allocate.
uint64_t row_capacity(const png_context *ctx) {
    const uint8_t *block = ctx->row_buf_block;
    const uint8_t *first = ctx->row_buf + 1;
    if (block == nullptr || first < block || first > block + ctx->row_buf_block_size)
        return UINT64_MAX;
    return (uint64_t)(block + ctx->row_buf_block_size - first);
}

// The bytes a step would leave in a row like `row`, found on a one-pixel
// probe before the step touches the row itself.
uint64_t step_output_bytes(png_context *ctx, const Step &step, const png_row_desc &row) {
    png_row_desc next = row;
    next.width = 1;
    next.rowbytes = zedara::row_bytes_of(next.pixel_depth, 1);
    alignas(16) uint8_t probe[64] = {};
    step.run(ctx, &next, probe, Run::probe);
    return ((uint64_t)next.pixel_depth * row.width + 7) / 8;
}

// The caller's rows were sized from the announced format: a row may be
// narrower (a caller's own transform may drop channels) but never wider.
bool fits_announced(const png_context *ctx, const png_row_desc &row) {
    const uint8_t announced = ctx->announced_row.pixel_depth;
    return announced == 0 || row.pixel_depth <= announced;
}

}  // namespace

namespace zedara {

// A palette image expanded to RGB and given a filler, with no step between
// the two that would touch the RGB row: the expansion writes the filler too,
// in one pass through a 256-entry table, and the filler step stands down.
bool palette_filled_in_expansion(const png_context *ctx) {
    constexpr uint32_t steps_between =
        XFORM_RGB_TO_GRAY | XFORM_BACKGROUND | XFORM_QUANTIZE | XFORM_SHIFT | XFORM_BGR;
    const uint32_t t = xf(ctx);
    return (t & XFORM_EXPAND) && (t & XFORM_FILLER) && !(t & steps_between) &&
           !(ctx->flags & FLAG_STRIP_ALPHA) && ctx->color_type == COLOR_TYPE_PALETTE &&
           ctx->palette != nullptr && !(ctx->trans_count != 0 && (t & XFORM_EXPAND_tRNS));
}

uint32_t wanted_steps(const png_context *ctx) {
    uint32_t steps = 0;
    for (const Step &step : read_steps)
        if (step.wanted(ctx)) steps |= step.id;
    return steps;
}

void derive_row_format(png_context *ctx, png_row_desc *out, uint32_t *widest_pixel_depth) {
    png_row_desc row{};
    row.width = 1;
    row.color_type = ctx->color_type;
    row.bit_depth = ctx->bit_depth;
    row.channels = ctx->color_type == COLOR_TYPE_PALETTE
                       ? 1
                       : (uint8_t)(((ctx->color_type & COLOR_MASK_COLOR) ? 3 : 1) +
                                   ((ctx->color_type & COLOR_MASK_ALPHA) ? 1 : 0));
    row.pixel_depth = (uint8_t)(row.channels * row.bit_depth);
    row.rowbytes = row_bytes_of(row.pixel_depth, 1);
    // One pixel of any step's output, and then some.
    alignas(16) uint8_t probe[64] = {};
    uint32_t widest = row.pixel_depth;
    for (const Step &step : read_steps) {
        if (!step.wanted(ctx)) continue;
        step.run(ctx, &row, probe, Run::probe);
        if (row.pixel_depth > widest) widest = row.pixel_depth;
    }
    *out = row;
    if (widest_pixel_depth != nullptr) *widest_pixel_depth = widest;
}

}  // namespace zedara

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
    const uint64_t capacity = row_capacity(ctx);
    if (zedara::row_route_applies(ctx, *row_info)) {
        // The pass makes nothing wider on the way than the pixels it leaves.
        const uint64_t bytes = (uint64_t)zedara::row_route_pixel_bytes(ctx) * row_info->width;
        if (capacity != UINT64_MAX && bytes > capacity)
            png_error(ctx, zedara::row_format_mismatch_message);
        zedara::run_row_route(ctx, row_info, row);
        if (!fits_announced(ctx, *row_info)) png_error(ctx, zedara::row_format_mismatch_message);
        return;
    }
    for (const Step &step : read_steps) {
        if (!step.wanted(ctx)) continue;
        if (capacity != UINT64_MAX && step_output_bytes(ctx, step, *row_info) > capacity)
            png_error(ctx, zedara::row_format_mismatch_message);
        step.run(ctx, row_info, row, Run::row);
        // A caller's function is not probed: its row is checked after it.
        if (row_info->rowbytes > capacity) png_error(ctx, zedara::row_format_mismatch_message);
    }
    if (!fits_announced(ctx, *row_info)) png_error(ctx, zedara::row_format_mismatch_message);
}

}  // extern "C"
