// SPDX-License-Identifier: Zlib
// recompress's optimizer for still images: lossless reductions, row
// filters and compressors tried as an effort preset says, the smallest
// result read back and compared with the input before it is kept.
#pragma once

#include <functional>
#include <string>

#include "png_rebuild.hpp"
#include "settings.hpp"
#include "zpng_decode.hpp"

namespace zpng {

constexpr int effort_max = 4;

struct OptimizeSettings {
    int effort = 2;      // 0-4, see effort_text()
    int interlace = -1;  // -1 keep, 0 none, 1 Adam7
    Strip strip = Strip::none;
    bool reduce = true;
    size_t threads = 1;
};

// What each preset tries, for --help and the manual.
const char *effort_text();

struct Optimized {
    Bytes png;
    std::string error;           // the input could not be optimized
    bool animated = false;       // left to the writer's own trials
    std::string chosen;          // "palette 4-bit, 13 colours, filter brute, libdeflate 12"
    size_t other_interlace = 0;  // best size with interlacing removed, when kept; 0 if not tried
};

// `lines` hears of each trial as it ends, with the size of the whole file
// it would make ("palette 8-bit, 13 colours, filter minsum, libdeflate 6 →
// 1234 bytes").
Optimized optimize_png(const Bytes &input, const OptimizeSettings &settings,
                       const TrialLines &lines);

}  // namespace zpng
