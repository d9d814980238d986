// SPDX-License-Identifier: Zlib
// RGB to gray: the weights and their defaults.
#pragma once

#include <cstdint>

namespace zedara {

// Default weights in units of 1/32768 (red, green; blue gets the rest).
inline constexpr uint16_t rgb_to_gray_default_red = 6968;
inline constexpr uint16_t rgb_to_gray_default_green = 23434;

// The text of the warning or error for a row with a non-gray pixel.
inline constexpr const char *rgb_to_gray_nongray_message = "png_do_rgb_to_gray found nongray pixel";

}  // namespace zedara
