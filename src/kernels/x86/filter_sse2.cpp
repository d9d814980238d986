// SPDX-License-Identifier: Zlib
// The SSE2 filter path: Paeth sixteen bytes at a time in 16-bit lanes (the
// other filters vectorise from their plain loops).
#if defined(__SSE2__) && defined(__x86_64__)

#include "kernels/filter_bodies.hpp"
#include "kernels/x86/filter_x86.hpp"

#include <emmintrin.h>

namespace zedara {
namespace {

// Eight predictions in 16-bit lanes.
inline __m128i paeth_lanes(__m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    __m128i p = _mm_sub_epi16(b, c);
    __m128i q = _mm_sub_epi16(a, c);
    // Relative to the estimate a + b - c, the distances are |b - c| for a, |a - c| for b and |a +
    // b - 2c| for c; the last reaches 510, hence 16-bit lanes.
    __m128i r = _mm_add_epi16(p, q);
    __m128i pa = _mm_max_epi16(p, _mm_sub_epi16(zero, p));
    __m128i pb = _mm_max_epi16(q, _mm_sub_epi16(zero, q));
    __m128i pc = _mm_max_epi16(r, _mm_sub_epi16(zero, r));
    // Strict compares settle ties in the order a, b, c. With a = 10, b = 20, c = 15 the distances
    // are 5, 5, 0, so c is taken.
    __m128i take_c = _mm_cmpgt_epi16(pb, pc);
    __m128i b_or_c = _mm_or_si128(_mm_and_si128(take_c, c), _mm_andnot_si128(take_c, b));
    __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    return _mm_or_si128(_mm_and_si128(not_a, b_or_c), _mm_andnot_si128(not_a, a));
}

// Left neighbours come from `raw`, not from `out`, so no byte waits for an earlier result. `begin`
// must be at least `bpp`, and `end` no less than `begin`, or `len` wraps.
uint32_t paeth_sse2(const uint8_t *raw, const uint8_t *prior, uint8_t *out, uint32_t begin,
                    uint32_t end, uint32_t bpp) {
    const uint8_t *x = raw + begin;
    const uint8_t *left = x - bpp;
    const uint8_t *up = prior + begin;
    const uint8_t *up_left = up - bpp;
    uint8_t *o = out + begin;
    size_t len = size_t(end) - begin;
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    size_t i = 0;
    for (; i + 16 <= len; i += 16) {
        auto load = [i](const uint8_t *p) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        };
        __m128i a = load(left), b = load(up), c = load(up_left);
        __m128i low = paeth_lanes(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                                  _mm_unpacklo_epi8(c, zero));
        __m128i high = paeth_lanes(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                                   _mm_unpackhi_epi8(c, zero));
        // Predictions are 0 to 255, so the saturating pack leaves them unchanged; the subtraction
        // wraps modulo 256.
        __m128i v = _mm_sub_epi8(load(x), _mm_packus_epi16(low, high));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i), v);
        // Magnitude of the residual as a signed byte: 254 gives min(254, 2) = 2, and 128 stays
        // 128.
        __m128i magnitude16 = _mm_min_epu8(v, _mm_sub_epi8(zero, v));
        sums = _mm_add_epi64(sums, _mm_sad_epu8(magnitude16, zero));
    }
    uint32_t sum =
        uint32_t(_mm_cvtsi128_si32(sums)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    // The last 0 to 15 bytes.
    return sum + filter_bodies::paeth_run(x + i, left + i, up + i, up_left + i, o + i, len - i);
}

}  // namespace

void add_filter_paths_sse2(FilterPaths &paths) { paths.paeth = paeth_sse2; }

}  // namespace zedara

#endif
