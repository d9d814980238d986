// SPDX-License-Identifier: Zlib
// The door's formats as the tests state them: reference samples converted to each format by
// formula.
#pragma once

#include <zedara/zedara.h>

#include <cstdint>
#include <vector>

namespace ztest {

// Samples of an image: `planes` (1 gray, 2 gray alpha, 3 RGB, 4 RGBA) at
// `depth` bits each, row after row.
struct Reference {
    uint32_t width = 0, height = 0;
    int planes = 0, depth = 0;
    std::vector<uint16_t> samples;
};

struct Target {
    zedara_format format;
    int channels, depth;
    bool bgr, premultiplied;
};
// Every concrete format with its shape.
extern const Target targets[11];

// The reference's pixels in the target's format, by the stated conversions.
std::vector<uint8_t> expected(const Reference &r, const Target &t);

}  // namespace ztest
