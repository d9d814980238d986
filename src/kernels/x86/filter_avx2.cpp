// SPDX-License-Identifier: Zlib
// The AVX2 filter paths: the plain loops vectorised 32 bytes wide, and
// Paeth 32 bytes at a time in 16-bit lanes.
#if defined(__SSE2__) && defined(__x86_64__)

#include "kernels/filter_bodies.hpp"
#include "kernels/x86/filter_x86.hpp"

#include <immintrin.h>

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

namespace zedara {
namespace {

namespace body = filter_bodies;

// flatten inlines the shared loops into each function here, so that they are compiled for AVX2
// rather than for the file's baseline.
#define ZEDARA_AVX2 __attribute__((target("avx2"), flatten))

// The left neighbour is read from raw + begin - bpp, so begin must be at least bpp. The result is
// the sum of the magnitudes of the filtered bytes written.
ZEDARA_AVX2 uint32_t sub_avx2(const uint8_t *raw, uint8_t *out, uint32_t begin, uint32_t end,
                              uint32_t bpp) {
    return body::sub(raw, out, begin, end, bpp);
}

ZEDARA_AVX2 uint32_t up_avx2(const uint8_t *raw, const uint8_t *prior, uint8_t *out, uint32_t begin,
                             uint32_t end) {
    return body::up(raw, prior, out, begin, end);
}

ZEDARA_AVX2 uint32_t average_avx2(const uint8_t *raw, const uint8_t *prior, uint8_t *out,
                                  uint32_t begin, uint32_t end, uint32_t bpp) {
    return body::average(raw, prior, out, begin, end, bpp);
}

ZEDARA_AVX2 uint32_t magnitudes_avx2(const uint8_t *bytes, uint32_t n) {
    return body::magnitudes(bytes, n);
}

// Unaligned, because begin and bpp can put these pointers at any address.
ZEDARA_AVX2 inline __m256i load32(const uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Sixteen predictions in 16-bit lanes.
ZEDARA_AVX2 inline __m256i paeth_lanes(__m256i a, __m256i b, __m256i c) {
    // With a, b and c in 0..255, p and q stay within 255 of zero and r within 510, so 16 bits hold
    // them all.
    __m256i p = _mm256_sub_epi16(b, c);
    __m256i q = _mm256_sub_epi16(a, c);
    __m256i r = _mm256_add_epi16(p, q);
    __m256i pa = _mm256_abs_epi16(p);
    __m256i pb = _mm256_abs_epi16(q);
    __m256i pc = _mm256_abs_epi16(r);
    // The strict compare keeps b on a tie, and not_a likewise keeps a. For a = 10, b = 20, c = 12
    // the distances are 8, 2 and 6, so b_or_c is 20 and, as 8 > 2, 20 is the prediction.
    __m256i b_or_c = _mm256_blendv_epi8(b, c, _mm256_cmpgt_epi16(pb, pc));
    __m256i not_a = _mm256_or_si256(_mm256_cmpgt_epi16(pa, pb), _mm256_cmpgt_epi16(pa, pc));
    return _mm256_blendv_epi8(a, b_or_c, not_a);
}

// The unpacks and the pack work within each 128-bit half alike, so the
// bytes come back in order.
ZEDARA_AVX2 uint32_t paeth_avx2(const uint8_t *raw, const uint8_t *prior, uint8_t *out,
                                uint32_t begin, uint32_t end, uint32_t bpp) {
    // As in Sub, begin must be at least bpp, here for the row above as well.
    const uint8_t *x = raw + begin;
    const uint8_t *left = x - bpp;
    const uint8_t *up = prior + begin;
    const uint8_t *up_left = up - bpp;
    uint8_t *o = out + begin;
    size_t len = size_t(end) - begin;
    const __m256i zero = _mm256_setzero_si256();
    __m256i sums = zero;
    size_t i = 0;
    // Only whole 32-byte blocks that end within the run are taken, so no load or store passes end.
    for (; i + 32 <= len; i += 32) {
        __m256i a = load32(left + i), b = load32(up + i), c = load32(up_left + i);
        __m256i low = paeth_lanes(_mm256_unpacklo_epi8(a, zero), _mm256_unpacklo_epi8(b, zero),
                                  _mm256_unpacklo_epi8(c, zero));
        __m256i high = paeth_lanes(_mm256_unpackhi_epi8(a, zero), _mm256_unpackhi_epi8(b, zero),
                                   _mm256_unpackhi_epi8(c, zero));
        // Predictions lie in 0..255, so the saturating pack changes none of them; the byte
        // subtraction wraps as the filter requires.
        __m256i v = _mm256_sub_epi8(load32(x + i), _mm256_packus_epi16(low, high));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(o + i), v);
        // The unsigned minimum of v and its negation is the magnitude: 250 gives 6, and 128 stays
        // 128.
        __m256i magnitude32 = _mm256_min_epu8(v, _mm256_sub_epi8(zero, v));
        // Each 64-bit lane gains the sum of eight magnitudes, at most 1024 a step, so the byte
        // sums cannot overflow.
        sums = _mm256_add_epi64(sums, _mm256_sad_epu8(magnitude32, zero));
    }
    __m128i half = _mm_add_epi64(_mm256_castsi256_si128(sums), _mm256_extracti128_si256(sums, 1));
    uint32_t sum =
        uint32_t(_mm_cvtsi128_si32(half)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(half, 8)));
    // The scalar loop finishes the last 0 to 31 bytes, or the whole run when it is shorter than
    // one block.
    return sum + body::paeth_run(x + i, left + i, up + i, up_left + i, o + i, len - i);
}

#undef ZEDARA_AVX2

}  // namespace

// Overwrites all five entries with AVX2 code, so the resulting table may be used only on a
// processor that has AVX2.
void add_filter_paths_avx2(FilterPaths &paths) {
    paths.sub = sub_avx2;
    paths.up = up_avx2;
    paths.average = average_avx2;
    paths.paeth = paeth_avx2;
    paths.magnitudes = magnitudes_avx2;
}

}  // namespace zedara

#endif
