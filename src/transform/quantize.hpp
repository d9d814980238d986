// SPDX-License-Identifier: Zlib
// Palette quantization: internal pieces of png_set_quantize.
#pragma once

#include "core/records.hpp"

#include <cstdint>

namespace zedara {

// Releases the working arrays png_set_quantize keeps in the context while
// it runs (null again afterwards).
void release_quantize_scratch(png_context *ctx);

// |r1 - r2| + |g1 - g2| + |b1 - b2|.
inline unsigned colour_distance(const png_rgb_triple &a, const png_rgb_triple &b) {
    auto d = [](int x, int y) { return (unsigned)(x > y ? x - y : y - x); };
    return d(a.red, b.red) + d(a.green, b.green) + d(a.blue, b.blue);
}

}  // namespace zedara
