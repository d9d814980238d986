// SPDX-License-Identifier: Zlib
// The x86 path of the RGB8 filler.
#pragma once

#include <cstdint>

namespace zedara {

void add_filler_rgb8_ssse3(uint8_t *row, uint32_t width, uint8_t fill, bool after);

}  // namespace zedara
