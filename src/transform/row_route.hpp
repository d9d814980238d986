// SPDX-License-Identifier: Zlib
// Fused row passes: the common ways to four samples a pixel (8-bit RGBA, or
// RGB with a filler) in one pass of a widening kernel, with the bytes the
// step-by-step pipeline gives.
#pragma once

#include "core/records.hpp"

namespace zedara {

// Chooses, once the transformations are set up, whether the rows take a
// fused pass, and builds its lookup table.
void choose_row_route(png_context *ctx);

// Whether the pass chosen applies to this row: one was chosen and no
// request changed since.
bool row_route_applies(const png_context *ctx, const png_row_desc &row_info);

// How many rules there are; a chosen pass is one of 1 .. that count in
// the context's row_route.kind (0: none).
uint8_t row_route_rule_count();

// The bytes of a pixel the chosen pass leaves: four samples of 8 or 16 bits.
uint8_t row_route_pixel_bytes(const png_context *ctx);

// Widens the row to four samples a pixel and describes it as the steps would.
void run_row_route(png_context *ctx, png_row_desc *row_info, uint8_t *row);

}  // namespace zedara
