// SPDX-License-Identifier: Zlib
// Paeth for pixels of 3 to 8 bytes on AVX2, a whole pixel per step in one
// register (also the 16-byte pixels of unfilter_paeth_lanes.hpp, where
// several parts of a row lie side by side).  Everything that does not
// depend on the left neighbour is worked out per byte, 32 bytes at a time,
// one block ahead of the serial chain; what is left on the chain per pixel
// is three compares, an or and two blends.
//
// Per byte, with D = |b - c|, the predictor is a outside the interval
// first..last of a (empty when b = c); inside it, `upper` from `turn` on
// and `lower` before it (see paeth_interval.hpp).  All three bounds and the
// two sums x + upper, x + lower fit bytes, found with saturating byte
// arithmetic.  The chain carries a with its top bit flipped, so that the
// signed byte compares order it as unsigned; x + a' is then x + a flipped.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "kernels/paeth.hpp"
#include "kernels/x86/unfilter_simd.hpp"

#define ZEDARA_AVX2 __attribute__((target("avx2")))

namespace zedara::unfilter::x86 {

// The terms of one block of 64 bytes, bounds and sums with the top bit
// flipped, `filtered` as it is.
struct PaethTerms {
    static constexpr uint32_t bytes = 64;
    alignas(32) uint8_t first[bytes];
    alignas(32) uint8_t last[bytes];
    alignas(32) uint8_t turn[bytes];
    alignas(32) uint8_t upper[bytes];
    alignas(32) uint8_t lower[bytes];
    alignas(32) uint8_t filtered[bytes];
};

// Whole pixels of a block; a pixel's wide load of 4 or 8 bytes stays inside
// the 64 bytes of terms for every size from 3 to 8.
template <uint32_t Bpp>
constexpr uint32_t paeth_block = PaethTerms::bytes / Bpp *Bpp;

ZEDARA_AVX2 inline __m256i load32(const uint8_t *from) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(from));
}

ZEDARA_AVX2 inline void store32(uint8_t *to, __m256i v) {
    _mm256_store_si256(reinterpret_cast<__m256i *>(to), v);
}

// The terms of 32 bytes: b above, c upper left, x filtered.
ZEDARA_AVX2 inline void paeth_terms32(__m256i b, __m256i c, __m256i x, PaethTerms &t, uint32_t k) {
    const __m256i ones = _mm256_set1_epi8(-1), one = _mm256_set1_epi8(1);
    const __m256i zero = _mm256_setzero_si256(), flip = _mm256_set1_epi8(-128);
    const __m256i low7 = _mm256_set1_epi8(0x7F);
    __m256i b_minus_c = _mm256_subs_epu8(b, c), c_minus_b = _mm256_subs_epu8(c, b);
    __m256i dist = _mm256_or_si256(b_minus_c, c_minus_b);
    __m256i not_above = _mm256_cmpeq_epi8(b_minus_c, zero);  // b <= c
    __m256i half = _mm256_and_si256(_mm256_srli_epi16(dist, 1), low7);
    // b > c: first c + 1 - 2D, last b - 1, turn c - D/2 (c <= 254 here)
    __m256i first_a = _mm256_subs_epu8(_mm256_sub_epi8(c, ones), _mm256_adds_epu8(dist, dist));
    __m256i last_a = _mm256_add_epi8(b, ones);
    __m256i turn_a = _mm256_subs_epu8(c, half);
    // b < c: first b + 1, last c + 2D - 1, turn c + D/2 + 1; a turn past 255
    // is never reached.  Saturating, the same gives b = c an empty
    // interval (first c + 1 or 255, last c - 1 or 0).
    __m256i first_b = _mm256_adds_epu8(b, one);
    __m256i last_b = _mm256_adds_epu8(_mm256_adds_epu8(_mm256_subs_epu8(c, one), dist), dist);
    __m256i turn_minus_1 = _mm256_adds_epu8(c, half);
    __m256i turn_b = _mm256_sub_epi8(turn_minus_1, ones);
    __m256i reached = _mm256_andnot_si256(_mm256_cmpeq_epi8(turn_minus_1, ones), not_above);
    __m256i first = _mm256_blendv_epi8(first_a, first_b, not_above);
    __m256i last = _mm256_blendv_epi8(last_a, last_b, not_above);
    __m256i turn = _mm256_blendv_epi8(turn_a, turn_b, not_above);
    // upper: b when b > c, c when b < c and the turn is reached, else b;
    // both sums flipped through x flipped
    __m256i x_flipped = _mm256_xor_si256(x, flip);
    __m256i upper = _mm256_add_epi8(x_flipped, _mm256_blendv_epi8(b, c, reached));
    __m256i lower = _mm256_add_epi8(x_flipped, _mm256_blendv_epi8(c, b, not_above));
    store32(t.first + k, _mm256_xor_si256(first, flip));
    store32(t.last + k, _mm256_xor_si256(last, flip));
    store32(t.turn + k, _mm256_xor_si256(turn, flip));
    store32(t.upper + k, upper);
    store32(t.lower + k, lower);
    store32(t.filtered + k, x);
}

// The terms of the 64 bytes from x[0] and p[0], upper left Bpp bytes back.
template <uint32_t Bpp>
ZEDARA_AVX2 inline void paeth_terms(const uint8_t *x, const uint8_t *p, PaethTerms &t) {
    for (uint32_t k = 0; k < PaethTerms::bytes; k += 32)
        paeth_terms32(load32(p + k), load32(p + k - Bpp), load32(x + k), t, k);
    // The chain loads the terms as pixels from memory; left to itself the
    // compiler takes them apart in registers, many instructions a pixel.
    asm volatile("" : : "r"(&t) : "memory");
}

// A pixel of Bpp bytes and the bytes after it up to 4, 8 or 16 (the last
// for pixels of several parts of a row side by side, which are aligned).
template <uint32_t Bpp>
ZEDARA_AVX2 inline __m128i load_wide(const uint8_t *from) {
    if constexpr (Bpp == 16)
        return _mm_load_si128(reinterpret_cast<const __m128i *>(from));
    else
        return load_pixel_wide<Bpp>(from);
}

// One pixel from its left neighbour a (flipped), flipped.  Lanes past the
// pixel carry junk that never reaches a lane of it.
template <uint32_t Bpp>
ZEDARA_AVX2 inline __m128i paeth_pixel(const PaethTerms &t, uint32_t e, __m128i a) {
    __m128i outside = _mm_or_si128(_mm_cmpgt_epi8(load_wide<Bpp>(t.first + e), a),
                                   _mm_cmpgt_epi8(a, load_wide<Bpp>(t.last + e)));
    __m128i before_turn = _mm_cmpgt_epi8(load_wide<Bpp>(t.turn + e), a);
    __m128i pick =
        _mm_blendv_epi8(load_wide<Bpp>(t.upper + e), load_wide<Bpp>(t.lower + e), before_turn);
    __m128i own = _mm_add_epi8(load_wide<Bpp>(t.filtered + e), a);
    return _mm_blendv_epi8(pick, own, outside);
}

// Stores the pixel's bytes and those after it up to 4 or 8 (which a later
// store puts right), or exactly its own.
template <uint32_t Bpp>
ZEDARA_AVX2 inline void store_wide(uint8_t *to, __m128i v) {
    if constexpr (Bpp == 16) {
        _mm_store_si128(reinterpret_cast<__m128i *>(to), v);
    } else if constexpr (Bpp <= 4) {
        uint32_t w = uint32_t(_mm_cvtsi128_si32(v));
        std::memcpy(to, &w, 4);
    } else {
        uint64_t w = uint64_t(_mm_cvtsi128_si64(v));
        std::memcpy(to, &w, 8);
    }
}

template <uint32_t Bpp>
ZEDARA_AVX2 inline void store_exact(uint8_t *to, __m128i v) {
    if constexpr (Bpp == 16)
        _mm_store_si128(reinterpret_cast<__m128i *>(to), v);
    else
        store_pixel<Bpp>(to, v);
}

// The pixels of one block into o from their left neighbour a (flipped),
// which is left holding the block's last pixel.  Nothing is written past
// the block.
template <uint32_t Bpp>
ZEDARA_AVX2 inline void paeth_chain(const PaethTerms &t, uint8_t *o, __m128i &a) {
    constexpr uint32_t block = paeth_block<Bpp>;
    const __m128i flip = _mm_set1_epi8(-128);
#pragma GCC unroll 32
    for (uint32_t e = 0; e + Bpp < block; e += Bpp) {
        a = paeth_pixel<Bpp>(t, e, a);
        store_wide<Bpp>(o + e, _mm_xor_si128(a, flip));
    }
    a = paeth_pixel<Bpp>(t, block - Bpp, a);
    store_exact<Bpp>(o + block - Bpp, _mm_xor_si128(a, flip));
}

// The row from byte i on, whose left pixel (flipped) is a: in blocks, the
// terms of each found while the chain of the one before runs; the last
// part block through copies with room for whole blocks.
template <uint32_t Bpp>
ZEDARA_AVX2 inline void paeth_pixels_from(uint32_t i, uint32_t n, uint8_t *x, const uint8_t *p,
                                          __m128i a) {
    constexpr uint32_t block = paeth_block<Bpp>, span = PaethTerms::bytes;
    PaethTerms terms[2];
    if (i + span <= n) {
        uint32_t now = 0;
        paeth_terms<Bpp>(x + i, p + i, terms[0]);
        for (;;) {
            const bool more = i + block + span <= n;
            if (more) paeth_terms<Bpp>(x + i + block, p + i + block, terms[now ^ 1]);
            paeth_chain<Bpp>(terms[now], x + i, a);
            i += block;
            if (!more) break;
            now ^= 1;
        }
    }
    // At most a block and a span left: through copies with zeros after.
    alignas(32) uint8_t rest[2 * span + 8], above[2 * span + Bpp + 8];
    const uint32_t left = n - i;
    std::memset(rest, 0, sizeof rest);
    std::memset(above, 0, sizeof above);
    std::memcpy(rest, x + i, left);
    std::memcpy(above, p + i - Bpp, left + Bpp);
    for (uint32_t k = 0; k < left; k += block) {
        paeth_terms<Bpp>(rest + k, above + Bpp + k, terms[0]);
        paeth_chain<Bpp>(terms[0], rest + k, a);
    }
    std::memcpy(x + i, rest, left);
}

// The first pixel against the one above, its left pixel flipped.
template <uint32_t Bpp>
ZEDARA_AVX2 inline __m128i paeth_first(uint8_t *x, const uint8_t *p) {
    for (uint32_t i = 0; i < Bpp; ++i) x[i] = uint8_t(x[i] + p[i]);
    uint64_t pixel = 0;
    std::memcpy(&pixel, x, Bpp);
    return _mm_xor_si128(_mm_cvtsi64_si128((long long)pixel), _mm_set1_epi8(-128));
}

template <uint32_t Bpp>
ZEDARA_AVX2 inline void paeth_pixels(uint32_t n, uint8_t *x, const uint8_t *p) {
    if (n <= Bpp) {
        for (uint32_t i = 0; i < n; ++i) x[i] = uint8_t(x[i] + p[i]);
        return;
    }
    paeth_pixels_from<Bpp>(Bpp, n, x, p, paeth_first<Bpp>(x, p));
}

}  // namespace zedara::unfilter::x86
