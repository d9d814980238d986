// SPDX-License-Identifier: Zlib
// The four filter kernels and the magnitude sums, written as plain loops over
// separate input and output rows so that the compiler vectorises them.
#include "write/filter.hpp"

#include "kernels/paeth.hpp"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

namespace {

using zedara::FilterType;

// |v| of a filtered byte read as a signed value: min(v, 256 - v).
inline uint32_t magnitude(uint8_t v) {
    // Wraps modulo 256: 200 gives 56, 128 gives 128 and 0 gives 0, so the smaller of the two is
    // the distance from zero.
    uint8_t negated = uint8_t(0u - v);
    return v < negated ? v : negated;
}

// Bytes left of the row: a = c = 0, so Sub copies, Average halves the byte
// above and Paeth predicts the byte above.
uint32_t filter_head(FilterType type, const uint8_t *__restrict raw,
                     const uint8_t *__restrict prior, uint8_t *__restrict out, uint32_t begin,
                     uint32_t end) {
    uint32_t sum = 0;
    for (uint32_t i = begin; i < end; ++i) {
        uint8_t v = raw[i];
        // Sub and None take neither branch and copy the byte, so prior is not read for them and
        // may be null.
        if (type == zedara::filter_avg)
            v = uint8_t(raw[i] - (prior[i] >> 1));
        else if (type == zedara::filter_paeth)
            v = uint8_t(raw[i] - prior[i]);
        out[i] = v;
        sum += magnitude(v);
    }
    return sum;
}

// The bodies run over byte offsets from `begin` with the left neighbours
// read through their own pointer, which keeps every index affine for the
// vectoriser.
uint32_t sub_body(const uint8_t *__restrict raw, uint8_t *__restrict out, uint32_t begin,
                  uint32_t end, uint32_t bpp) {
    const uint8_t *x = raw + begin;
    // Needs begin >= bpp, or the pointer would start before the row; filter_range ensures this by
    // starting the body at bpp or later.
    const uint8_t *left = x - bpp;
    uint8_t *o = out + begin;
    size_t len = size_t(end) - begin;
    uint32_t sum = 0;
    for (size_t i = 0; i < len; ++i) {
        // The difference wraps modulo 256: 10 after a left byte of 250 gives 16.
        uint8_t v = uint8_t(x[i] - left[i]);
        o[i] = v;
        sum += magnitude(v);
    }
    return sum;
}

// Has no left neighbour to read, so it may start at offset 0 and covers the row's first bytes as
// well.
uint32_t up_body(const uint8_t *__restrict raw, const uint8_t *__restrict prior,
                 uint8_t *__restrict out, uint32_t begin, uint32_t end) {
    const uint8_t *x = raw + begin;
    const uint8_t *up = prior + begin;
    uint8_t *o = out + begin;
    size_t len = size_t(end) - begin;
    uint32_t sum = 0;
    for (size_t i = 0; i < len; ++i) {
        uint8_t v = uint8_t(x[i] - up[i]);
        o[i] = v;
        sum += magnitude(v);
    }
    return sum;
}

uint32_t avg_body(const uint8_t *__restrict raw, const uint8_t *__restrict prior,
                  uint8_t *__restrict out, uint32_t begin, uint32_t end, uint32_t bpp) {
    const uint8_t *x = raw + begin;
    const uint8_t *left = x - bpp;
    const uint8_t *up = prior + begin;
    uint8_t *o = out + begin;
    size_t len = size_t(end) - begin;
    uint32_t sum = 0;
    for (size_t i = 0; i < len; ++i) {
        // The neighbours are added as unsigned, not as bytes, to keep the carry: 200 and 100
        // average to 150, where an 8-bit sum would wrap to 44 and give 22.
        uint8_t v = uint8_t(x[i] - ((unsigned(left[i]) + up[i]) >> 1));
        o[i] = v;
        sum += magnitude(v);
    }
    return sum;
}

// Takes pointers already moved to the start of the range and to the neighbours, so that it can
// serve both as the whole Paeth body and as the tail after the vector loop.
uint32_t paeth_scalar(const uint8_t *__restrict x, const uint8_t *__restrict left,
                      const uint8_t *__restrict up, const uint8_t *__restrict up_left,
                      uint8_t *__restrict o, size_t len) {
    uint32_t sum = 0;
    for (size_t i = 0; i < len; ++i) {
        uint8_t v = uint8_t(x[i] - zedara::paeth_branchless(left[i], up[i], up_left[i]));
        o[i] = v;
        sum += magnitude(v);
    }
    return sum;
}

#if defined(__SSE2__)
// Eight predictions in 16-bit lanes.
inline __m128i paeth_lanes(__m128i a, __m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128();
    // With the estimate a + b - c, the distance to a is |b - c|, to b is |a - c| and to c is |a +
    // b - 2c|, so p, q and r = p + q are those distances with their signs. They lie between -510
    // and 510, which is why the bytes are widened to 16 bits.
    __m128i p = _mm_sub_epi16(b, c);
    __m128i q = _mm_sub_epi16(a, c);
    __m128i r = _mm_add_epi16(p, q);
    // SSE2 has no 16-bit absolute value, so the larger of v and -v is taken.
    __m128i pa = _mm_max_epi16(p, _mm_sub_epi16(zero, p));
    __m128i pb = _mm_max_epi16(q, _mm_sub_epi16(zero, q));
    __m128i pc = _mm_max_epi16(r, _mm_sub_epi16(zero, r));
    // Strict comparisons settle ties in the order a, b, c that PNG requires. For a = 10, b = 20, c
    // = 12 the distances are 8, 2 and 6: not_a is set, take_c is not, and the prediction is b.
    __m128i take_c = _mm_cmpgt_epi16(pb, pc);
    __m128i b_or_c = _mm_or_si128(_mm_and_si128(take_c, c), _mm_andnot_si128(take_c, b));
    __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    return _mm_or_si128(_mm_and_si128(not_a, b_or_c), _mm_andnot_si128(not_a, a));
}

uint32_t paeth_body(const uint8_t *__restrict raw, const uint8_t *__restrict prior,
                    uint8_t *__restrict out, uint32_t begin, uint32_t end, uint32_t bpp) {
    const uint8_t *x = raw + begin;
    const uint8_t *left = x - bpp;
    const uint8_t *up = prior + begin;
    const uint8_t *up_left = up - bpp;
    uint8_t *o = out + begin;
    size_t len = size_t(end) - begin;
    const __m128i zero = _mm_setzero_si128();
    __m128i sums = zero;
    size_t i = 0;
    // Stops while fewer than 16 bytes are left, so no load or store reaches past end. The loads
    // are unaligned because the left pointers lie bpp bytes back.
    for (; i + 16 <= len; i += 16) {
        auto load = [i](const uint8_t *p) {
            return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        };
        __m128i a = load(left), b = load(up), c = load(up_left);
        __m128i low = paeth_lanes(_mm_unpacklo_epi8(a, zero), _mm_unpacklo_epi8(b, zero),
                                  _mm_unpacklo_epi8(c, zero));
        __m128i high = paeth_lanes(_mm_unpackhi_epi8(a, zero), _mm_unpackhi_epi8(b, zero),
                                   _mm_unpackhi_epi8(c, zero));
        // Each prediction is one of a, b or c and so fits in a byte; the pack saturates nothing
        // and puts the two halves back in their order. The byte subtraction wraps like the scalar
        // one.
        __m128i v = _mm_sub_epi8(load(x), _mm_packus_epi16(low, high));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(o + i), v);
        // The same minimum of v and -v as in magnitude(), taken as unsigned bytes.
        __m128i magnitude16 = _mm_min_epu8(v, _mm_sub_epi8(zero, v));
        // The sum of absolute differences against zero adds up eight bytes into each 64-bit half,
        // at most 8 * 128 = 1024 per step, so the byte lanes cannot overflow.
        sums = _mm_add_epi64(sums, _mm_sad_epu8(magnitude16, zero));
    }
    // Joins the two halves through their low 32 bits, which matches the wrapping uint32_t
    // arithmetic of the scalar loops.
    uint32_t sum =
        uint32_t(_mm_cvtsi128_si32(sums)) + uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
    // Handles the last 0 to 15 bytes; a range shorter than 16 bytes is done here entirely.
    return sum + paeth_scalar(x + i, left + i, up + i, up_left + i, o + i, len - i);
}
#else
uint32_t paeth_body(const uint8_t *__restrict raw, const uint8_t *__restrict prior,
                    uint8_t *__restrict out, uint32_t begin, uint32_t end, uint32_t bpp) {
    const uint8_t *x = raw + begin;
    return paeth_scalar(x, x - bpp, prior + begin, prior + begin - bpp, out + begin,
                        size_t(end) - begin);
}
#endif

}  // namespace

namespace zedara {

// Gives the score of an unfiltered row, on the same scale as the sums the filters return, so None
// can be compared with them.
uint32_t magnitude_sum(const uint8_t *bytes, uint32_t n) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += magnitude(bytes[i]);
    return sum;
}

// Offsets count from the start of the row, and neighbours come from raw and prior rather than out,
// so a row may be filtered in consecutive pieces with the same result. With bpp 3, the range 0 to
// 512 is a head of 3 bytes and a body of 509, while 512 to 1024 is all body.
uint32_t filter_range(FilterType type, const uint8_t *raw, const uint8_t *prior, uint8_t *out,
                      uint32_t begin, uint32_t end, uint32_t bpp) {
    if (type == filter_up) return up_body(raw, prior, out, begin, end);
    uint32_t sum = 0;
    uint32_t head_end = end < bpp ? end : bpp;
    if (begin < head_end) sum += filter_head(type, raw, prior, out, begin, head_end);
    uint32_t body_begin = begin > bpp ? begin : bpp;
    // The range may end within the first pixel, for example at 2 with bpp 3; the head has then
    // done everything.
    if (body_begin >= end) return sum;
    switch (type) {
        case filter_sub: return sum + sub_body(raw, out, body_begin, end, bpp);
        case filter_avg: return sum + avg_body(raw, prior, out, body_begin, end, bpp);
        case filter_paeth: return sum + paeth_body(raw, prior, out, body_begin, end, bpp);
        default: break;
    }
    // None arrives here: the bytes are copied unchanged and summed.
    for (uint32_t i = body_begin; i < end; ++i) out[i] = raw[i];
    return sum + magnitude_sum(raw + body_begin, end - body_begin);
}

// Computes the same filters and sum byte by byte straight from the definitions, without splitting
// head from body. It reads prior for every type, Sub and None included, so prior must not be null
// here.
uint32_t filter_range_reference(FilterType type, const uint8_t *raw, const uint8_t *prior,
                                uint8_t *out, uint32_t begin, uint32_t end, uint32_t bpp) {
    uint32_t sum = 0;
    for (uint32_t i = begin; i < end; ++i) {
        int x = raw[i];
        int a = i >= bpp ? raw[i - bpp] : 0;
        int b = prior[i];
        int c = i >= bpp ? prior[i - bpp] : 0;
        int predicted = 0;
        switch (type) {
            case filter_sub: predicted = a; break;
            case filter_up: predicted = b; break;
            case filter_avg: predicted = (a + b) / 2; break;
            case filter_paeth: {
                int pa = b > c ? b - c : c - b;
                int pb = a > c ? a - c : c - a;
                int pc = a + b - 2 * c;
                if (pc < 0) pc = -pc;
                // The <= tests prefer a, then b, then c on equal distances, matching the strict
                // comparisons in paeth_lanes.
                predicted = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
                break;
            }
            default: break;
        }
        uint8_t v = uint8_t(x - predicted);
        out[i] = v;
        sum += v < 128 ? v : 256u - v;
    }
    return sum;
}

}  // namespace zedara
