// SPDX-License-Identifier: Zlib
// Gray8 to RGB8: the reference, which is also the scalar path, and the one
// place that chooses, at load, which path the row step runs.
#include "kernels/gray_to_rgb.hpp"

#include <cstddef>

#include "platform/cpu_features.hpp"

#if defined(__SSE2__) && defined(__x86_64__)
#include "kernels/x86/gray_to_rgb_x86.hpp"
#define ZEDARA_GRAY_X86 1
#endif

namespace zedara {

// From the last pixel backwards: each gray byte is read before the pixels
// above it are written over it.
void gray8_to_rgb8_reference(uint8_t *row, uint32_t width) {
    for (uint32_t i = width; i-- > 0;) {
        const uint8_t gray = row[i];
        for (unsigned k = 0; k < 3; ++k) row[3 * size_t(i) + k] = gray;
    }
}

namespace {

using GrayPath = void (*)(uint8_t *row, uint32_t width);

GrayPath path_of(GrayIsa isa) {
#if ZEDARA_GRAY_X86
    if (isa == GrayIsa::ssse3) return gray8_to_rgb8_ssse3;
#else
    (void)isa;
#endif
    return gray8_to_rgb8_reference;
}

GrayIsa detect_isa() {
#if ZEDARA_GRAY_X86
    if (cpu_features().ssse3) return GrayIsa::ssse3;
#endif
    return GrayIsa::scalar;
}

// Chosen once at load, read only after.
const GrayIsa detected_isa = detect_isa();
const GrayPath chosen_path = path_of(detected_isa);

}  // namespace

GrayIsa gray_best_isa() { return detected_isa; }

void gray8_to_rgb8_with(GrayIsa isa, uint8_t *row, uint32_t width) { path_of(isa)(row, width); }

void gray8_to_rgb8(uint8_t *row, uint32_t width) { chosen_path(row, width); }

}  // namespace zedara
