// SPDX-License-Identifier: Zlib
// The context's record of the animation layer: its state block, allocated
// on first use, and the release function it leaves beside it for destroy.
// Owner: src/animation/ (state.cpp; the block's layout is in
// animation/animation.hpp).
#pragma once

#include <zedara/png.h>

struct png_animation_state;  // animation/animation.hpp

namespace zedara {

struct AnimationBlock {
    png_animation_state *animation;
    void (*free_animation)(png_context *);  // set with `animation`: releases it
};

}  // namespace zedara
