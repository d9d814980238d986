// SPDX-License-Identifier: Zlib
// Composing frames onto the animation canvas: the previous frame's dispose_op,
// then this frame's blend_op, on RGBA samples of 8 or 16 bits.  OVER uses
// straight alpha: out_a = sa + da(1 - sa), out_c = (sc sa + dc da (1 - sa)) / out_a,
// and a colour of 0 where out_a is 0.
#include <cstring>

#include "animation/animation.hpp"
#include "core/context.hpp"

namespace zedara {
namespace {

// Builds the full canvas for one frame after another out of the decoded rows. Each
// png_compose_frame call checks the frame, gets a canvas, applies the disposal the previous frame
// asked for, saves the region if this frame will need it back, then copies or blends the rows. The
// canvas, the saved pixels and last_composed live in the context's animation state between calls,
// so frames must be passed in play order; png_reset_composer starts over. The Sample type selects
// 8-bit or big-endian 16-bit access.
template <typename Sample>
inline Sample load(const uint8_t *p) {
    if constexpr (sizeof(Sample) == 1)
        return *p;
    else
        return Sample((p[0] << 8) | p[1]);
}

// The value must already fit the sample, because the casts drop higher bits; 0x1234 is stored as
// 0x12, 0x34.
template <typename Sample>
inline void store(uint8_t *p, uint32_t v) {
    if constexpr (sizeof(Sample) == 1) {
        *p = uint8_t(v);
    } else {
        p[0] = uint8_t(v >> 8);
        p[1] = uint8_t(v);
    }
}

// Rounded quotient of non-negative values.
inline uint64_t div_round(uint64_t n, uint64_t d) { return (n + d / 2) / d; }

template <typename Sample>
void blend_over_row(uint8_t *dst, const uint8_t *src, uint32_t pixels) {
    constexpr uint64_t max = sizeof(Sample) == 1 ? 255 : 65535;
    constexpr uint32_t step = 4 * sizeof(Sample);
    for (uint32_t i = 0; i < pixels; ++i, dst += step, src += step) {
        uint64_t sa = load<Sample>(src + 3 * sizeof(Sample));
        // An opaque source replaces the pixel whatever lies below, so the divisions are skipped.
        if (sa == max) {
            std::memcpy(dst, src, step);
            continue;
        }
        uint64_t da = load<Sample>(dst + 3 * sizeof(Sample));
        // Alphas scaled by max: out_a·max² = sa·max + da·(max − sa).
        uint64_t dw = da * (max - sa);
        uint64_t out_a2 = sa * max + dw;
        // With sa below max here, the sum is 0 just when both alphas are 0; leaving now avoids
        // dividing by zero.
        if (out_a2 == 0) {
            std::memset(dst, 0, step);
            continue;
        }
        for (int c = 0; c < 3; ++c) {
            uint64_t sc = load<Sample>(src + c * sizeof(Sample));
            uint64_t dc = load<Sample>(dst + c * sizeof(Sample));
            // At 8 bits, sa 128 and sc 200 over da 255 and dc 100 give dw 32385 and out_a2 65025,
            // so 9766500 / 65025 rounds to 150. A weighted mean cannot exceed max, so it fits the
            // sample.
            store<Sample>(dst + c * sizeof(Sample),
                          uint32_t(div_round(sc * sa * max + dc * dw, out_a2)));
        }
        store<Sample>(dst + 3 * sizeof(Sample), uint32_t(div_round(out_a2, max)));
    }
}

struct Region {
    uint32_t x, y, width, height;
};

Region region_of(const png_frame_control &fc) {
    return {fc.x_offset, fc.y_offset, fc.width, fc.height};
}

// Both buffers have the canvas layout, so one offset serves both, whether saving or restoring. On
// a canvas 100 pixels wide at 8 bits, x 10 and y 2 start at byte 2 * 400 + 40 = 840.
void copy_region(uint8_t *to, const uint8_t *from, const Region &r, uint32_t canvas_width,
                 uint32_t pixel_bytes) {
    size_t stride = size_t(canvas_width) * pixel_bytes;
    for (uint32_t y = r.y; y < r.y + r.height; ++y) {
        size_t at = y * stride + size_t(r.x) * pixel_bytes;
        std::memcpy(to + at, from + at, size_t(r.width) * pixel_bytes);
    }
}

void clear_region(uint8_t *canvas, const Region &r, uint32_t canvas_width, uint32_t pixel_bytes) {
    size_t stride = size_t(canvas_width) * pixel_bytes;
    for (uint32_t y = r.y; y < r.y + r.height; ++y)
        std::memset(canvas + y * stride + size_t(r.x) * pixel_bytes, 0,
                    size_t(r.width) * pixel_bytes);
}

// A canvas of the record's size and the asked depth, transparent black.
bool prepare_canvas(png_context *ctx, png_animation_state *st, const png_info_record *info,
                    int bit_depth) {
    // A matching canvas keeps its pixels, which the next frame builds on.
    if (st->canvas != nullptr && st->canvas_depth == bit_depth && st->canvas_width == info->width &&
        st->canvas_height == info->height)
        return true;
    uint64_t bytes = uint64_t(info->width) * info->height * 4 * uint32_t(bit_depth / 8);
    if (bytes == 0 || bytes > 0xFFFFFFFFu) {
        png_warning(ctx, "Animation canvas too large");
        return false;
    }
    free_and_null(ctx, st->canvas);
    free_and_null(ctx, st->saved);
    st->canvas = static_cast<uint8_t *>(png_calloc(ctx, uint32_t(bytes)));
    // Left uncleared: a region is saved here before a later call restores it.
    st->saved = static_cast<uint8_t *>(png_malloc(ctx, uint32_t(bytes)));
    st->canvas_width = info->width;
    st->canvas_height = info->height;
    st->canvas_depth = bit_depth;
    // Makes the next frame a first frame, so an old disposal is not applied to the new canvas.
    st->composed = 0;
    return true;
}

}  // namespace
}  // namespace zedara

using namespace zedara;

extern "C" {

void png_reset_composer(png_context *ctx) {
    if (ctx == nullptr || ctx->animation == nullptr) return;
    png_animation_state *st = ctx->animation;
    free_and_null(ctx, st->canvas);
    free_and_null(ctx, st->saved);
    st->composed = 0;
}

// Each row must hold the frame's width in RGBA pixels at bit_depth. The returned canvas belongs to
// the state, and the next call changes it in place; null means the frame was refused.
uint8_t *png_compose_frame(png_context *ctx, png_info_record *info, const png_frame_control *frame,
                           uint8_t *const *rows, int bit_depth) {
    if (ctx == nullptr || info == nullptr || frame == nullptr || rows == nullptr) return nullptr;
    if (bit_depth != 8 && bit_depth != 16) {
        png_warning(ctx, "Frames are composed at bit depth 8 or 16");
        return nullptr;
    }
    const png_frame_control &fc = *frame;
    if (fc.width == 0 || fc.height == 0 || uint64_t(fc.x_offset) + fc.width > info->width ||
        uint64_t(fc.y_offset) + fc.height > info->height || fc.dispose_op > 2 || fc.blend_op > 1) {
        png_warning(ctx, "Frame outside the image");
        return nullptr;
    }
    png_animation_state *st = animation_state(ctx);
    // Must precede the test of composed, which a new canvas sets to 0.
    if (!prepare_canvas(ctx, st, info, bit_depth)) return nullptr;
    const uint32_t pixel_bytes = uint32_t(4 * (bit_depth / 8));
    const uint32_t canvas_width = st->canvas_width;
    const size_t stride = size_t(canvas_width) * pixel_bytes;

    // Disposal waits until now so that the caller could still see the previous frame in the
    // returned canvas.
    if (st->composed != 0) {
        const png_frame_control &last = st->last_composed;
        if (last.dispose_op == PNG_DISPOSE_OP_BACKGROUND)
            clear_region(st->canvas, region_of(last), canvas_width, pixel_bytes);
        else if (last.dispose_op == PNG_DISPOSE_OP_PREVIOUS)
            copy_region(st->canvas, st->saved, region_of(last), canvas_width, pixel_bytes);
    }
    png_frame_control kept = fc;
    // PREVIOUS on the first frame restores the transparent canvas: BACKGROUND.
    if (st->composed == 0 && kept.dispose_op == PNG_DISPOSE_OP_PREVIOUS)
        kept.dispose_op = PNG_DISPOSE_OP_BACKGROUND;
    // Saved after the old disposal and before blending, so the pixels kept are those this frame is
    // about to cover.
    if (kept.dispose_op == PNG_DISPOSE_OP_PREVIOUS)
        copy_region(st->saved, st->canvas, region_of(fc), canvas_width, pixel_bytes);

    for (uint32_t y = 0; y < fc.height; ++y) {
        uint8_t *dst = st->canvas + (fc.y_offset + y) * stride + size_t(fc.x_offset) * pixel_bytes;
        if (fc.blend_op == PNG_BLEND_OP_SOURCE)
            std::memcpy(dst, rows[y], size_t(fc.width) * pixel_bytes);
        else if (bit_depth == 8)
            blend_over_row<uint8_t>(dst, rows[y], fc.width);
        else
            blend_over_row<uint16_t>(dst, rows[y], fc.width);
    }
    st->last_composed = kept;
    ++st->composed;
    return st->canvas;
}

}  // extern "C"
