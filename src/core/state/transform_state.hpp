// SPDX-License-Identifier: Zlib
// The context's records of the transforms: what the caller asked for
// (filler, shifts, background, quantizing, rgb-to-gray, a user transform)
// with the tables setup builds, the fused row pass, and the gamma values and
// tables.
// Owner: src/transform/ (the chunk readers of src/read/ store the file's
// gAMA, sBIT and bKGD here; the writer's shift reads shift_bits).
#pragma once

#include <zedara/png.h>

#include "kernels/expand.hpp"

// A fused row pass: which one, what it was chosen under (it stands down
// when a request or the colours it was built from change after), and its
// table of four-byte entries.
struct png_row_route {
    uint8_t kind;
    uint8_t unpack_depth;  // 1, 2 or 4: bytes unpacked before the lookup
    uint8_t fill;
    uint8_t fill_after;
    uint8_t key[3];
    uint32_t transformations;
    uint32_t flags;
    uint16_t filler;
    uint16_t trans_count;
    uint16_t alphas;  // palette alpha bytes the table took
    png_color16_value transparent_color;
    png_rgb_triple palette[256];
    uint8_t palette_alpha[256];
    zedara::ExpandTable table;
};

namespace zedara {

struct TransformState {
    png_user_transform_cb read_user_transform_fn;
    void *user_transform_ptr;
    uint8_t user_transform_depth;
    uint8_t user_transform_channels;
    uint16_t filler;
    png_color8_bits significant_bits;
    png_color8_bits shift_bits;
    uint8_t background_gamma_type;
    float background_gamma;
    png_color16_value background;
    png_color16_value background_linear;
    uint8_t *quantize_cube;
    uint8_t *quantize_map;
    uint8_t *quantize_sort_work;
    uint8_t *quantize_index_to_slot;
    uint8_t *quantize_slot_to_index;
    uint8_t rgb_to_gray_status;
    uint16_t rgb_to_gray_red_coeff;
    uint16_t rgb_to_gray_green_coeff;
    uint16_t rgb_to_gray_blue_coeff;
    // Read side: the one pass (transform/row_route) the rows take to four
    // samples a pixel where the requests are one of the common ways there,
    // chosen when the transformations are set up.
    png_row_route row_route;
};

// The file's and the screen's gamma and the tables built from them
// (transform/gamma.cpp; core frees them with free_gamma_tables).
struct GammaState {
    float gamma;
    int32_t gamma_fixed;
    float screen_gamma;
    int32_t gamma_shift;
    uint8_t *gamma_table;
    uint8_t *gamma_from_linear;
    uint8_t *gamma_to_linear;
    uint16_t **gamma16_table;
    uint16_t **gamma16_from_linear;
    uint16_t **gamma16_to_linear;
};

}  // namespace zedara
