// SPDX-License-Identifier: Zlib
// The pixel formats: the table, AUTO, the engine requests and the caller-side row steps.
#include "api/formats.hpp"

#include "api/session.hpp"

#include "core/bytes.hpp"

#include <cstring>

namespace zedara::api {
namespace {

// channels, depth, color, alpha, bgr, premultiplied; in zedara_format order.
constexpr FormatInfo formats[ZEDARA_FORMAT_COUNT] = {
    {0, 0, false, false, false, false},   // AUTO
    {4, 8, true, true, false, false},     // RGBA8
    {3, 8, true, false, false, false},    // RGB8
    {1, 8, false, false, false, false},   // GRAY8
    {2, 8, false, true, false, false},    // GRAY_ALPHA8
    {4, 16, true, true, false, false},    // RGBA16
    {3, 16, true, false, false, false},   // RGB16
    {1, 16, false, false, false, false},  // GRAY16
    {2, 16, false, true, false, false},   // GRAY_ALPHA16
    {4, 8, true, true, true, false},      // BGRA8
    {4, 8, true, true, false, true},      // RGBA8_PREMULTIPLIED
    {4, 8, true, true, true, true},       // BGRA8_PREMULTIPLIED
};

// The AUTO result by [alpha][color][16 bits].
constexpr zedara_format auto_formats[2][2][2] = {
    {{ZEDARA_FORMAT_GRAY8, ZEDARA_FORMAT_GRAY16}, {ZEDARA_FORMAT_RGB8, ZEDARA_FORMAT_RGB16}},
    {{ZEDARA_FORMAT_GRAY_ALPHA8, ZEDARA_FORMAT_GRAY_ALPHA16},
     {ZEDARA_FORMAT_RGBA8, ZEDARA_FORMAT_RGBA16}},
};

// The nearest 8-bit value: round(v / 257).
void round_16_to_8(const uint8_t *from, uint8_t *to, size_t samples) {
    // Adding 128 before the division by 257 rounds to nearest: 128 gives 0, 129 gives 1 and 65535
    // gives 255. Sample i is read at byte 2i and written at byte i, so the forward loop also works
    // in place.
    for (size_t i = 0; i < samples; ++i) {
        to[i] = uint8_t((load16(from + 2 * i) + 128) / 257);
    }
}

// Exact: v x 257 spreads 0..255 over 0..65535.  Backwards, so that it may
// work in place.
void widen_8_to_16(const uint8_t *from, uint8_t *to, size_t samples) {
    uint16_t *out = reinterpret_cast<uint16_t *>(to);
    // In place, output sample i covers bytes 2i and 2i+1. Counting up, sample 0 would overwrite
    // input sample 1 before it is read.
    for (size_t i = samples; i-- > 0;) {
        uint16_t v = uint16_t(from[i] * 257u);
        std::memcpy(out + i, &v, 2);
    }
}

// Rec. 709 luma in 15-bit fixed point on the stored values (no gamma), as
// the engine's own rgb-to-gray weights.
constexpr uint32_t gray_weights[3] = {6968, 23434, 2366};

// The weights add up to 32768, so equal channels come out unchanged, and the largest 16-bit sum,
// 65535 x 32768, still fits in 32 bits. The shift truncates: 8-bit 200, 100, 50 sum to 3855300 and
// give 117.
template <typename Load, typename Store>
void gray_row(uint8_t *row, uint32_t width, unsigned in_channels, unsigned bytes, Load load,
              Store store) {
    const unsigned out_channels = in_channels == 4 ? 2 : 1;
    for (uint32_t x = 0; x < width; ++x) {
        const uint8_t *p = row + size_t(x) * in_channels * bytes;
        uint8_t *q = row + size_t(x) * out_channels * bytes;
        // The whole pixel is loaded before the first store, since p and q are the same address for
        // pixel 0. Output pixels are shorter than input pixels, so later stores never reach unread
        // input.
        uint32_t r = load(p), g = load(p + bytes), b = load(p + 2 * bytes);
        uint32_t a = in_channels == 4 ? load(p + 3 * bytes) : 0;
        store(q, (r * gray_weights[0] + g * gray_weights[1] + b * gray_weights[2]) >> 15);
        if (in_channels == 4) store(q + bytes, a);
    }
}

// RGB(A) rows of the engine to gray (alpha) in place, at their own depth and order.
void to_gray(uint8_t *row, uint32_t width, unsigned in_channels, bool sixteen, bool host_order) {
    if (!sixteen) {
        gray_row(
            row, width, in_channels, 1, [](const uint8_t *p) { return uint32_t(*p); },
            [](uint8_t *q, uint32_t v) { *q = uint8_t(v); });
    } else if (host_order) {
        gray_row(
            row, width, in_channels, 2,
            [](const uint8_t *p) {
                uint16_t v;
                std::memcpy(&v, p, 2);
                return uint32_t(v);
            },
            [](uint8_t *q, uint32_t v) {
                uint16_t w = uint16_t(v);
                std::memcpy(q, &w, 2);
            });
    } else {
        gray_row(
            row, width, in_channels, 2, [](const uint8_t *p) { return uint32_t(load16(p)); },
            [](uint8_t *q, uint32_t v) { store16(q, v); });
    }
}

// Needs four 8-bit channels with alpha last; the order of the three colours does not matter.
// Colour 200 at alpha 128 becomes (25600 + 127) / 255 = 100, and alpha 0 clears the colours.
void premultiply_row(uint8_t *row, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x, row += 4) {
        unsigned a = row[3];
        if (a == 255) continue;
        for (int c = 0; c < 3; ++c) row[c] = uint8_t((row[c] * a + 127) / 255);
    }
}

}  // namespace

const FormatInfo *format_info(zedara_format format) {
    if (format <= ZEDARA_FORMAT_AUTO || format >= ZEDARA_FORMAT_COUNT) return nullptr;
    return &formats[format];
}

// A palette type has the colour bit but no alpha bit, so a palette file with tRNS selects
// [1][1][0], RGBA8. Depths below 16 all take the 8-bit column.
zedara_format auto_format(int color_type, int bit_depth, bool has_trns) {
    bool alpha = (color_type & PNG_COLOR_MASK_ALPHA) != 0 || has_trns;
    bool color = (color_type & PNG_COLOR_MASK_COLOR) != 0;
    return auto_formats[alpha][color][bit_depth == 16];
}

bool plan_read(png_context *ctx, png_info_record *info, zedara_format format, ReadPlan *plan) {
    const int color_type = png_get_color_type(ctx, info);
    // Depths 1, 2 and 4 count as 8, because the expand request below raises them to 8 bits.
    const int file_depth = png_get_bit_depth(ctx, info) == 16 ? 16 : 8;
    const bool has_trns = png_get_valid(ctx, info, PNG_INFO_tRNS) != 0;
    if (format == ZEDARA_FORMAT_AUTO) format = auto_format(color_type, file_depth, has_trns);
    const FormatInfo &f = formats[format];
    const bool file_color = (color_type & PNG_COLOR_MASK_COLOR) != 0;
    const bool file_alpha = (color_type & PNG_COLOR_MASK_ALPHA) != 0 || has_trns;

    png_set_expand(ctx);
    if (f.color && !file_color) png_set_gray_to_rgb(ctx);
    // The added alpha is opaque, so a file without transparency keeps its look in an alpha format.
    if (f.alpha && !file_alpha) png_set_add_alpha(ctx, 0xFFFF, PNG_FILLER_AFTER);
    if (!f.alpha && file_alpha) png_set_strip_alpha(ctx);
    if (f.bgr) png_set_bgr(ctx);
    // Swapped only when the caller also gets 16 bits. When reducing to 8, the samples stay
    // big-endian, as round_16_to_8 reads them with load16.
    if (f.depth == 16 && file_depth == 16 && host_is_little_endian()) png_set_swap(ctx);
    png_set_interlace_handling(ctx);
    // Must follow all the requests: the channel count and row size read below are those after the
    // transforms.
    png_read_update_info(ctx, info);

    plan->format = format;
    plan->to_gray = !f.color && file_color;
    plan->engine_depth = uint8_t(file_depth);
    plan->host_order = f.depth == 16 && file_depth == 16 && host_is_little_endian();
    plan->depth_step = f.depth == file_depth ? DepthStep::none
                       : f.depth == 8        ? DepthStep::round_16_to_8
                                             : DepthStep::widen_8_to_16;
    const uint32_t width = png_get_image_width(ctx, info);
    plan->engine_rowbytes = png_get_rowbytes(ctx, info);
    plan->stride = size_t(width) * f.channels * (f.depth / 8);
    // Gray from a colour file arrives with two channels more than the caller gets: 3 for gray, 4
    // for gray with alpha. A 10 pixel wide 16-bit RGB file read as GRAY8 has engine rows of 60
    // bytes and a stride of 10.
    const unsigned engine_channels = plan->to_gray ? f.channels + 2u : f.channels;
    return png_get_channels(ctx, info) == engine_channels &&
           plan->engine_rowbytes == size_t(width) * engine_channels * (file_depth / 8);
}

void finish_row(const ReadPlan &plan, uint32_t width, uint8_t *from, uint8_t *to) {
    const FormatInfo &f = formats[plan.format];
    const size_t samples = size_t(width) * f.channels;
    // Gray comes first, at the engine's depth, and packs the row to the front of `from`. The depth
    // step then sees just the caller's channels, which is what `samples` counts.
    if (plan.to_gray)
        to_gray(from, width, f.channels + 2u, plan.engine_depth == 16, plan.host_order);
    switch (plan.depth_step) {
        case DepthStep::none:
            if (from != to) std::memmove(to, from, plan.stride);
            break;
        case DepthStep::round_16_to_8: round_16_to_8(from, to, samples); break;
        case DepthStep::widen_8_to_16: widen_8_to_16(from, to, samples); break;
    }
    // Last, because it works on finished 8-bit pixels; the premultiplied formats in the table are
    // all 8-bit with four channels.
    if (f.premultiplied) premultiply_row(to, width);
}

void rgba_row_to_format(const uint8_t *from, int depth, uint32_t width, zedara_format format,
                        uint8_t *to) {
    const FormatInfo &f = formats[format];
    const unsigned in_bytes = unsigned(depth) / 8, out_bytes = f.depth / 8u;
    auto load = [&](const uint8_t *p) { return in_bytes == 2 ? load16(p) : unsigned(*p); };
    auto scale = [&](unsigned v) {
        if (depth == f.depth) return v;
        return depth == 16 ? (v + 128) / 257 : v * 257;
    };
    for (uint32_t x = 0; x < width; ++x, from += 4 * in_bytes) {
        const unsigned r = load(from), g = load(from + in_bytes), b = load(from + 2 * in_bytes);
        unsigned px[4], n = 0;
        if (f.color) {
            px[0] = f.bgr ? b : r, px[1] = g, px[2] = f.bgr ? r : b, n = 3;
        } else {
            // Weighted at the input depth and scaled afterwards, the same order as in finish_row,
            // so that both paths round alike.
            px[n++] = (r * gray_weights[0] + g * gray_weights[1] + b * gray_weights[2]) >> 15;
        }
        if (f.alpha) px[n++] = load(from + 3 * in_bytes);
        for (unsigned c = 0; c < n; ++c) px[c] = scale(px[c]);
        // Alpha is already scaled to 8 bits here, and premultiplied formats always have it in
        // px[3].
        if (f.premultiplied)
            for (unsigned c = 0; c < 3; ++c) px[c] = (px[c] * px[3] + 127) / 255;
        for (unsigned c = 0; c < n; ++c, to += out_bytes) {
            if (out_bytes == 1) {
                *to = uint8_t(px[c]);
            } else {
                // 16-bit output is in the host's byte order, unlike the input; memcpy avoids
                // relying on the alignment of `to`.
                const uint16_t v = uint16_t(px[c]);
                std::memcpy(to, &v, 2);
            }
        }
    }
}

int format_color_type(const FormatInfo &f) {
    return (f.color ? PNG_COLOR_MASK_COLOR : 0) | (f.alpha ? PNG_COLOR_MASK_ALPHA : 0);
}

// Colour 100 at alpha 128 gives (25500 + 64) / 128 = 199, so a premultiplied 200 does not come
// back exactly. Each byte is read before its place is written, so `from` and `to` may be the same
// row.
void unpremultiply_row(const uint8_t *from, uint8_t *to, uint32_t width) {
    for (uint32_t x = 0; x < width; ++x, from += 4, to += 4) {
        unsigned a = from[3];
        to[3] = uint8_t(a);
        for (int c = 0; c < 3; ++c) {
            // Alpha 0 has no colour to recover and would divide by zero. A colour above its alpha,
            // such as 200 at alpha 100, gives 510 and is clamped below.
            unsigned v = a == 0 ? 0 : (from[c] * 255u + a / 2) / a;
            to[c] = uint8_t(v > 255 ? 255 : v);
        }
    }
}

}  // namespace zedara::api

extern "C" {

// 0 marks AUTO, whose channels depend on the file, as well as values outside the table.
unsigned zedara_format_channels(zedara_format format) {
    const zedara::api::FormatInfo *f = zedara::api::format_info(format);
    return f ? f->channels : 0;
}

unsigned zedara_format_bytes_per_pixel(zedara_format format) {
    const zedara::api::FormatInfo *f = zedara::api::format_info(format);
    return f ? f->channels * (f->depth / 8u) : 0;
}

}  // extern "C"
