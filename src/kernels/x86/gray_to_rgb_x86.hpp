// SPDX-License-Identifier: Zlib
// The x86 path of the gray8 to RGB8 widening.
#pragma once

#include <cstdint>

namespace zedara {

void gray8_to_rgb8_ssse3(uint8_t *row, uint32_t width);

}  // namespace zedara
