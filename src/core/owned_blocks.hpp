// SPDX-License-Identifier: Zlib
// Blocks the context holds for the layers above core, released by the
// destroy operations without core knowing those layers.
#pragma once

#include "core/records.hpp"

namespace zedara {

// The animation state, through the release function its owner left beside it.
void free_animation_state(png_context *ctx);

// The whole-image encoder's buffers.
void free_whole_image(png_context *ctx);

}  // namespace zedara
