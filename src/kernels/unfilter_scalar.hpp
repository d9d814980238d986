// SPDX-License-Identifier: Zlib
// The scalar unfilter loops with the pixel size known at compile time, so
// that the per-byte work of one pixel unrolls and the channels run side by
// side; the instruction-set paths fall back on them and fill tables the
// same way.
#pragma once

#include <cstdint>

#include "kernels/paeth.hpp"
#include "kernels/unfilter.hpp"

namespace zedara::unfilter {

template <uint32_t Bpp>
inline void sub_scalar(uint32_t n, uint8_t *x) {
    for (uint32_t i = Bpp; i < n; ++i) x[i] = uint8_t(x[i] + x[i - Bpp]);
}

inline void up_scalar(uint32_t n, uint8_t *x, const uint8_t *p) {
    for (uint32_t i = 0; i < n; ++i) x[i] = uint8_t(x[i] + p[i]);
}

template <uint32_t Bpp>
inline void average_scalar(uint32_t n, uint8_t *x, const uint8_t *p) {
    uint32_t first = n < Bpp ? n : Bpp;
    for (uint32_t i = 0; i < first; ++i) x[i] = uint8_t(x[i] + (p[i] >> 1));
    for (uint32_t i = Bpp; i < n; ++i) x[i] = uint8_t(x[i] + ((p[i] + x[i - Bpp]) >> 1));
}

template <uint32_t Bpp>
inline void paeth_scalar(uint32_t n, uint8_t *x, const uint8_t *p) {
    uint32_t first = n < Bpp ? n : Bpp;
    for (uint32_t i = 0; i < first; ++i) x[i] = uint8_t(x[i] + p[i]);
    for (uint32_t i = Bpp; i < n; ++i)
        x[i] = uint8_t(x[i] + paeth_branchless(x[i - Bpp], p[i], p[i - Bpp]));
}

// Sets the paths of the given pixel sizes (in bytes) from one template.
template <template <uint32_t> class Op, uint32_t... Bpp, typename Path>
inline void set_sizes(Path (&slot)[8]) {
    ((slot[Bpp - 1] = &Op<Bpp>::run), ...);
}

}  // namespace zedara::unfilter
