// SPDX-License-Identifier: Zlib
// The read pipeline's one list of row steps, and the row format it yields.
#pragma once

#include "core/records.hpp"

#include <cstdint>

namespace zedara {

// The message of a row that would not have the format announced for it.
inline constexpr const char *row_format_mismatch_message =
    "Row format does not match the announced one";

// The pipeline's steps, one bit each, in the order they run.
enum ReadStep : uint32_t {
    STEP_EXPAND = 1u << 0,
    STEP_STRIP_ALPHA = 1u << 1,
    STEP_RGB_TO_GRAY = 1u << 2,
    STEP_GRAY_TO_RGB = 1u << 3,
    STEP_BACKGROUND = 1u << 4,
    STEP_GAMMA = 1u << 5,
    STEP_16_TO_8 = 1u << 6,
    STEP_QUANTIZE = 1u << 7,
    STEP_INVERT_MONO = 1u << 8,
    STEP_SHIFT = 1u << 9,
    STEP_PACK = 1u << 10,
    STEP_BGR = 1u << 11,
    STEP_PACKSWAP = 1u << 12,
    STEP_GRAY_TO_RGB_LAST = 1u << 13,
    STEP_FILLER = 1u << 14,
    STEP_INVERT_ALPHA = 1u << 15,
    STEP_SWAP_ALPHA = 1u << 16,
    STEP_SWAP_BYTES = 1u << 17,
    STEP_USER_TRANSFORM = 1u << 18,
};

// The steps the requests make run on this image's rows.
uint32_t wanted_steps(const png_context *ctx);

// Whether the palette expansion writes the filler too (the filler step
// then stands down).
bool palette_filled_in_expansion(const png_context *ctx);

// Runs the requested steps on a one-pixel row of the stored format and
// describes the row they leave: the format every delivered row has.
// `widest_pixel_depth`, when given, receives the widest pixel any step
// makes on the way, for sizing the row buffer.
void derive_row_format(png_context *ctx, png_row_desc *out, uint32_t *widest_pixel_depth);

}  // namespace zedara
