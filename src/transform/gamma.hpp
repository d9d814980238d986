// SPDX-License-Identifier: Zlib
// Gamma tables: building them once per image and looking samples up.
#pragma once

#include "core/records.hpp"

#include <cstdint>

namespace zedara {

// Row i of a 16-bit table with shift s stands for the low input bits
// (i * png_gamma_shift[s]) >> 4.
inline constexpr int png_gamma_shift[9] = {0x10,  0x21,  0x42,  0x84, 0x110,
                                           0x248, 0x550, 0xFF0, 0x00};

// Builds gamma_table (and, for compositing or rgb-to-gray, the two linear
// tables) for images of depth 8 or less, or the gamma16_* sets with
// gamma_shift for 16-bit images.  Tables of an earlier build are released
// first.  Called by the transform setup once it knows gamma work is needed.
void png_build_gamma_table(png_context *ctx, int bit_depth);

// Exponent of gamma_table / gamma16_table: file to display.
double gamma_main_exponent(const png_context *ctx);
// Exponent of gamma_from_linear / gamma16_from_linear.
double gamma_from_linear_exponent(const png_context *ctx);

// gamma * 100000 + 0.5, truncated to an integer.
int32_t fixed_gamma_of(double gamma);

// pow(c / m, exponent) * m + 0.5, truncated and kept within 0..limit (a
// non-positive or non-finite gamma can push pow out of range; NaN gives 0).
unsigned gamma_level(double c, double m, double exponent, unsigned limit);
inline uint8_t gamma_level8(unsigned c, double exponent) {
    return (uint8_t)gamma_level(c, 255.0, exponent, 255);
}

// True when a 16-bit table of this shift can be indexed at all.
inline bool gamma_shift_ok(int shift) { return shift >= 0 && shift <= 8; }

// Looks a 16-bit sample up in a table of the given shift.
inline uint16_t gamma16_lookup(uint16_t *const *table, int shift, unsigned v) {
    return table[(v & 0xFF) >> shift][v >> 8];
}

}  // namespace zedara
