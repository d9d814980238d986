// SPDX-License-Identifier: Zlib
// Animated PNG through the library's frame reader and writer: each frame
// composed onto its canvas for `zpng decode`, frames of Netpbm images
// written as an animation for `zpng encode`.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "zpng_decode.hpp"

namespace zpng {

struct FrameRead {
    bool animated = false;  // an acTL was read
    uint32_t num_frames = 0, num_plays = 0;
    uint32_t frames_read = 0;
    std::vector<std::string> warnings;  // the animation error is not repeated here
    std::string animation_error;        // the animation broke after frames_read frames
    std::string error;                  // the file could not be read at all
    bool over_limit = false;
};

// Each frame of the animation in order, composed onto the canvas: RGBA rows
// of 16 bits when the image has 16-bit samples, else 8 bits.
// `take` receives the frame's index and canvas and returns false to stop
// reading.  The IDAT image is read only when it is frame 0; a still image
// (no acTL) is one frame, the image itself.
FrameRead decode_frames(const Bytes &png,
                        const std::function<bool(uint32_t, const Decoded &)> &take);

// A PPM from an RGBA canvas: alpha dropped.
Decoded without_alpha(const Decoded &rgba);

}  // namespace zpng
