// SPDX-License-Identifier: Zlib
// The interval form of the Paeth predictor, which the narrow and the pixel
// Paeth paths share: per byte, everything that does not depend on the left
// neighbour a, worked out 16 bytes at a time.
//
// With t = a - c and D = |b - c|, the predictor is a outside an open
// interval of t (-2D..D when b > c, -D..2D when b < c, empty when b = c);
// inside it, the neighbour above or upper left nearer a, ties to above:
// `upper` from the turn (the midpoint) on, `lower` before it.
#pragma once

#include <immintrin.h>

#include <cstdint>

namespace zedara::unfilter::x86 {

// Eight bytes in 16-bit lanes: the first a inside the interval, how many
// are (0 when b = c), and the first a that picks `upper`.
struct PaethInterval {
    __m128i first, count, turn;
};

inline PaethInterval paeth_interval(__m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
    __m128i d = _mm_sub_epi16(b, c);
    __m128i dist = _mm_max_epi16(d, _mm_sub_epi16(zero, d));
    __m128i below = _mm_cmpgt_epi16(zero, d);
    __m128i half = _mm_srli_epi16(dist, 1);
    // c + 1 - 2D (b > c) or c + 1 - D (b < c), 3D - 1 of them
    __m128i first =
        _mm_sub_epi16(_mm_sub_epi16(_mm_add_epi16(c, one), dist), _mm_andnot_si128(below, dist));
    __m128i count = _mm_sub_epi16(_mm_add_epi16(dist, _mm_add_epi16(dist, dist)), one);
    count = _mm_sub_epi16(count, _mm_cmpeq_epi16(dist, zero));
    __m128i turn = _mm_or_si128(_mm_and_si128(below, _mm_add_epi16(_mm_add_epi16(c, half), one)),
                                _mm_andnot_si128(below, _mm_sub_epi16(c, half)));
    return {first, count, turn};
}

// Sixteen bytes from x[k]: above (b), upper left (c, Bpp back) and filtered (x).
struct PaethBytes {
    __m128i b, c, x;
};

template <uint32_t Bpp>
inline PaethBytes paeth_bytes(const uint8_t *x, const uint8_t *p, uint32_t k) {
    return {_mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k)),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + k - Bpp)),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + k))};
}

// Sixteen bytes: x + the neighbour picked from the turn on (b when b > c,
// else c), and x + the one picked before it.
inline void paeth_sums(__m128i b, __m128i c, __m128i x, __m128i &upper, __m128i &lower) {
    __m128i below = _mm_andnot_si128(_mm_cmpeq_epi8(b, c), _mm_cmpeq_epi8(_mm_max_epu8(b, c), c));
    upper = _mm_add_epi8(x, _mm_or_si128(_mm_and_si128(below, c), _mm_andnot_si128(below, b)));
    lower = _mm_add_epi8(x, _mm_or_si128(_mm_and_si128(below, b), _mm_andnot_si128(below, c)));
}

}  // namespace zedara::unfilter::x86
