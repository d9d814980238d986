// SPDX-License-Identifier: Zlib
// The pixel formats: one table, the engine requests each needs, and the row steps the engine lacks.
#pragma once

#include <zedara/png.h>
#include <zedara/zedara.h>

#include <cstddef>
#include <cstdint>

namespace zedara::api {

struct FormatInfo {
    uint8_t channels;
    uint8_t depth;  // bits per sample
    bool color;
    bool alpha;
    bool bgr;
    bool premultiplied;
};

// The row of `format` in the table; null for AUTO and values outside it.
const FormatInfo *format_info(zedara_format format);

// The concrete format AUTO stands for with this file: its channels (tRNS as
// alpha, palette as RGB) at 8 bits, or 16 when the file has 16.
zedara_format auto_format(int color_type, int bit_depth, bool has_trns);

// How the engine's rows become the caller's.
enum class DepthStep : uint8_t { none, round_16_to_8, widen_8_to_16 };

struct ReadPlan {
    zedara_format format;
    DepthStep depth_step;
    bool to_gray;     // the engine delivers RGB(A), reduced here
    bool host_order;  // 16-bit engine samples already in the host's order
    uint8_t engine_depth;
    uint32_t engine_rowbytes;  // one row as the engine delivers it
    size_t stride;             // one row as the caller receives it
};

// Makes the transform requests for `format` (after png_read_info), updates
// the row format and returns the plan; false when the engine's row is not
// the one expected.
bool plan_read(png_context *ctx, png_info_record *info, zedara_format format, ReadPlan *plan);

// Turns one engine row (engine_rowbytes at `from`, which it may overwrite)
// into the caller's row at `to`; `to` may be `from` or before it.
void finish_row(const ReadPlan &plan, uint32_t width, uint8_t *from, uint8_t *to);

// One row of RGBA pixels (`depth` 8 or 16, 16 big-endian) in `format`, by
// the same conversions as a decode: a composed canvas in the caller's format.
void rgba_row_to_format(const uint8_t *from, int depth, uint32_t width, zedara_format format,
                        uint8_t *to);

// Colour type and depth a format is written with.
int format_color_type(const FormatInfo &f);

// Premultiplied 8-bit RGBA/BGRA back to straight alpha, from `from` into `to`.
void unpremultiply_row(const uint8_t *from, uint8_t *to, uint32_t width);

}  // namespace zedara::api
