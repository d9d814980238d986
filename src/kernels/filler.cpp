// SPDX-License-Identifier: Zlib
// The RGB8 filler: the reference, the scalar path, and the one place that
// chooses, at load, which path the row step runs.
#include "kernels/filler.hpp"

#include <cstring>

#include "platform/cpu_features.hpp"

#if defined(__SSE2__) && defined(__x86_64__)
#include "kernels/x86/filler_x86.hpp"
#define ZEDARA_FILLER_X86 1
#endif

namespace zedara {

// From the last pixel backwards: each pixel's bytes move up before the
// pixels below them are written.
void add_filler_rgb8_reference(uint8_t *row, uint32_t width, uint8_t fill, bool after) {
    const unsigned at = after ? 3 : 0, from = after ? 0 : 1;
    for (uint32_t i = width; i-- > 0;) {
        uint8_t pixel[3] = {row[3 * size_t(i)], row[3 * size_t(i) + 1], row[3 * size_t(i) + 2]};
        for (unsigned k = 0; k < 3; ++k) row[4 * size_t(i) + from + k] = pixel[k];
        row[4 * size_t(i) + at] = fill;
    }
}

namespace {

// RGBX: each pixel copied as one word whose fourth byte (the next pixel's
// red, already moved) then becomes the filler.
void add_filler_after_scalar(uint8_t *row, uint32_t width, uint8_t fill) {
    if (width == 0) return;
    uint32_t i = width - 1;
    row[4 * size_t(i) + 3] = fill;
    for (unsigned k = 3; k-- > 0;) row[4 * size_t(i) + k] = row[3 * size_t(i) + k];
    while (i-- > 0) {
        uint32_t word;
        std::memcpy(&word, row + 3 * size_t(i), 4);
        std::memcpy(row + 4 * size_t(i), &word, 4);
        row[4 * size_t(i) + 3] = fill;
    }
}

void add_filler_scalar(uint8_t *row, uint32_t width, uint8_t fill, bool after) {
    if (after)
        add_filler_after_scalar(row, width, fill);
    else
        add_filler_rgb8_reference(row, width, fill, false);
}

using FillerPath = void (*)(uint8_t *row, uint32_t width, uint8_t fill, bool after);

FillerPath path_of(FillerIsa isa) {
#if ZEDARA_FILLER_X86
    if (isa == FillerIsa::ssse3) return add_filler_rgb8_ssse3;
#else
    (void)isa;
#endif
    return add_filler_scalar;
}

FillerIsa detect_isa() {
#if ZEDARA_FILLER_X86
    if (cpu_features().ssse3) return FillerIsa::ssse3;
#endif
    return FillerIsa::scalar;
}

// Chosen once at load, read only after.
const FillerIsa detected_isa = detect_isa();
const FillerPath chosen_path = path_of(detected_isa);

}  // namespace

FillerIsa filler_best_isa() { return detected_isa; }

void add_filler_rgb8_with(FillerIsa isa, uint8_t *row, uint32_t width, uint8_t fill, bool after) {
    path_of(isa)(row, width, fill, after);
}

void add_filler_rgb8(uint8_t *row, uint32_t width, uint8_t fill, bool after) {
    chosen_path(row, width, fill, after);
}

}  // namespace zedara
