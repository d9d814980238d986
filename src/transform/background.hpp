// SPDX-License-Identifier: Zlib
// Background compositing: the blend rules and the background's gammas,
// shared by the row step and the palette work of the transform setup.
#pragma once

#include "core/records.hpp"

#include <cstdint>

namespace zedara {

// a * f + (255 - a) * b, divided by 255 with rounding; all three 0..255.
inline uint8_t composite8(unsigned f, unsigned a, unsigned b) {
    unsigned t = a * f + (255 - a) * b + 128;
    return (uint8_t)((t + (t >> 8)) >> 8);
}

// The same for 16-bit samples, in unsigned 32-bit arithmetic.
inline uint16_t composite16(uint32_t f, uint32_t a, uint32_t b) {
    uint32_t t = a * f + (65535u - a) * b + 32768u;
    return (uint16_t)((t + (t >> 16)) >> 16);
}

// Exponents that take the background colour, given at the gamma its code
// names, to linear light and to the output gamma.
struct BackgroundExponents {
    double to_linear;
    double to_output;
};
BackgroundExponents background_exponents(const png_context *ctx);

}  // namespace zedara
