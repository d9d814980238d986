// SPDX-License-Identifier: Zlib
// Paeth for pixels of 3 to 8 bytes, a whole pixel per step in one register:
// with the terms of the interval form clamped to bytes, the serial step per
// pixel is a clamp, two compares and two selects.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "kernels/paeth.hpp"
#include "kernels/x86/paeth_interval.hpp"
#include "kernels/x86/unfilter_simd.hpp"

namespace zedara::unfilter::x86 {

struct PixelTerms {
    static constexpr uint32_t bytes = 64;
    // Room for the wide loads of the last pixel of a block.
    alignas(16) uint8_t first[bytes + 16];  // first a inside the interval
    alignas(16) uint8_t last[bytes + 16];   // last a inside
    alignas(16) uint8_t turn[bytes + 16];   // first a that picks `upper`
    alignas(16) uint8_t upper[bytes + 16];  // x + the neighbour picked from the turn on
    alignas(16) uint8_t lower[bytes + 16];  // x + the one picked before it
    alignas(16) uint8_t filtered[bytes + 16];
};

// The interval and turn of eight bytes in 16-bit lanes, clamped to bytes.
struct PixelBounds {
    __m128i first, last, turn, never_upper;
};

inline PixelBounds pixel_bounds(__m128i b, __m128i c) {
    const __m128i zero = _mm_setzero_si128(), one = _mm_set1_epi16(1);
    const __m128i top = _mm_set1_epi16(255);
    PaethInterval in = paeth_interval(b, c);
    // c always lies inside; with b = c the interval is c alone, where the
    // picked neighbour is a itself.
    __m128i last = _mm_sub_epi16(_mm_add_epi16(in.first, in.count), one);
    __m128i first = _mm_min_epi16(_mm_max_epi16(in.first, zero), c);
    last = _mm_max_epi16(_mm_min_epi16(last, top), c);
    // A turn past 255 is never reached: every a inside picks `lower`.
    __m128i never_upper = _mm_cmpgt_epi16(in.turn, top);
    __m128i turn = _mm_max_epi16(_mm_min_epi16(in.turn, top), zero);
    return {first, last, turn, never_upper};
}

// The terms of the 64 bytes from x[0], whose upper left bytes are Bpp back.
template <uint32_t Bpp>
inline void pixel_terms(const uint8_t *x, const uint8_t *p, PixelTerms &t) {
    const __m128i zero = _mm_setzero_si128();
    for (uint32_t k = 0; k < PixelTerms::bytes; k += 16) {
        const auto [b, c, v] = paeth_bytes<Bpp>(x, p, k);
        PixelBounds lo = pixel_bounds(_mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero));
        PixelBounds hi = pixel_bounds(_mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero));
        __m128i up, down;
        paeth_sums(b, c, v, up, down);
        __m128i never = _mm_packs_epi16(lo.never_upper, hi.never_upper);
        up = _mm_or_si128(_mm_andnot_si128(never, up), _mm_and_si128(never, down));
        auto put = [&](uint8_t *to, __m128i value) {
            _mm_store_si128(reinterpret_cast<__m128i *>(to + k), value);
        };
        put(t.first, _mm_packus_epi16(lo.first, hi.first));
        put(t.last, _mm_packus_epi16(lo.last, hi.last));
        put(t.turn, _mm_packus_epi16(lo.turn, hi.turn));
        put(t.upper, up);
        put(t.lower, down);
        put(t.filtered, v);
    }
}

// Selects of bytes: with SSE4.1 one instruction, else three.
struct SelectSse2 {
    static inline __m128i pick(__m128i no, __m128i yes, __m128i mask) {
        return _mm_or_si128(_mm_andnot_si128(mask, no), _mm_and_si128(mask, yes));
    }
};
struct SelectSse41 {
    static inline __attribute__((target("sse4.1"))) __m128i pick(__m128i no, __m128i yes,
                                                                 __m128i mask) {
        return _mm_blendv_epi8(no, yes, mask);
    }
};

// One pixel from its left neighbour `a`; lanes past the pixel carry junk
// that never reaches a lane of it.
template <uint32_t Bpp, typename Select>
inline __m128i paeth_pixel(const PixelTerms &t, uint32_t e, __m128i a) {
    __m128i ge = _mm_cmpeq_epi8(_mm_max_epu8(a, load_pixel_wide<Bpp>(t.turn + e)), a);
    __m128i clamped = _mm_max_epu8(_mm_min_epu8(a, load_pixel_wide<Bpp>(t.last + e)),
                                   load_pixel_wide<Bpp>(t.first + e));
    __m128i pick =
        Select::pick(load_pixel_wide<Bpp>(t.lower + e), load_pixel_wide<Bpp>(t.upper + e), ge);
    __m128i own = _mm_add_epi8(load_pixel_wide<Bpp>(t.filtered + e), a);
    return Select::pick(own, pick, _mm_cmpeq_epi8(clamped, a));
}

template <uint32_t Bpp>
inline void store_wide(uint8_t *to, __m128i v) {
    if constexpr (Bpp <= 4) {
        uint32_t w = uint32_t(_mm_cvtsi128_si32(v));
        std::memcpy(to, &w, 4);
    } else {
        uint64_t w = uint64_t(_mm_cvtsi128_si64(v));
        std::memcpy(to, &w, 8);
    }
}

template <uint32_t Bpp>
inline void store_exact(uint8_t *to, __m128i v) {
    alignas(16) uint8_t bytes[16];
    _mm_store_si128(reinterpret_cast<__m128i *>(bytes), v);
    std::memcpy(to, bytes, Bpp);
}

// The pixels of one block from their left neighbour `a`, which is left
// holding the block's last pixel.  The wide stores run over the next
// pixel's filtered bytes, already in the terms; the last store is exact.
template <uint32_t Bpp, typename Select>
inline void pixel_block(const PixelTerms &t, uint8_t *o, __m128i &a) {
    constexpr uint32_t block = PixelTerms::bytes / Bpp * Bpp;
    uint32_t e = 0;
    for (; e + Bpp < block; e += Bpp) {
        a = paeth_pixel<Bpp, Select>(t, e, a);
        store_wide<Bpp>(o + e, a);
    }
    a = paeth_pixel<Bpp, Select>(t, e, a);
    store_exact<Bpp>(o + e, a);
}

// Two such blocks of different rows side by side: two chains that do not
// wait for each other.
template <uint32_t Bpp, typename Select>
inline void pixel_blocks(const PixelTerms &t, uint8_t *o, __m128i &a, const PixelTerms &u,
                         uint8_t *q, __m128i &b) {
    constexpr uint32_t block = PixelTerms::bytes / Bpp * Bpp;
    uint32_t e = 0;
    for (; e + Bpp < block; e += Bpp) {
        a = paeth_pixel<Bpp, Select>(t, e, a);
        b = paeth_pixel<Bpp, Select>(u, e, b);
        store_wide<Bpp>(o + e, a);
        store_wide<Bpp>(q + e, b);
    }
    a = paeth_pixel<Bpp, Select>(t, e, a);
    b = paeth_pixel<Bpp, Select>(u, e, b);
    store_exact<Bpp>(o + e, a);
    store_exact<Bpp>(q + e, b);
}

template <uint32_t Bpp>
inline void paeth_head(uint32_t n, uint8_t *x, const uint8_t *p) {
    uint32_t first = n < Bpp ? n : Bpp;
    for (uint32_t i = 0; i < first; ++i) x[i] = uint8_t(x[i] + p[i]);
}

template <uint32_t Bpp>
inline void paeth_tail(uint32_t i, uint32_t n, uint8_t *x, const uint8_t *p) {
    for (; i < n; ++i) x[i] = uint8_t(x[i] + paeth_branchless(x[i - Bpp], p[i], p[i - Bpp]));
}

template <uint32_t Bpp, typename Select>
inline void paeth_pixels(uint32_t n, uint8_t *x, const uint8_t *p) {
    constexpr uint32_t block = PixelTerms::bytes / Bpp * Bpp;
    paeth_head<Bpp>(n, x, p);
    uint32_t i = Bpp;
    if (i + PixelTerms::bytes <= n) {
        PixelTerms t;
        __m128i a = load_pixel_wide<Bpp>(x);
        for (; i + PixelTerms::bytes <= n; i += block) {
            pixel_terms<Bpp>(x + i, p + i, t);
            pixel_block<Bpp, Select>(t, x + i, a);
        }
    }
    paeth_tail<Bpp>(i, n, x, p);
}

// Two Paeth rows at once: `x` against `p`, then `y` against `x`, y's blocks
// one behind x's, whose bytes they read once decoded.
template <uint32_t Bpp, typename Select>
inline void paeth_pixels_pair(uint32_t n, uint8_t *x, uint8_t *y, const uint8_t *p) {
    constexpr uint32_t block = PixelTerms::bytes / Bpp * Bpp;
    if (n < Bpp + 2 * PixelTerms::bytes) {
        paeth_pixels<Bpp, Select>(n, x, p);
        paeth_pixels<Bpp, Select>(n, y, x);
        return;
    }
    PixelTerms t, u;
    paeth_head<Bpp>(n, x, p);
    __m128i a = load_pixel_wide<Bpp>(x);
    uint32_t i = Bpp;
    pixel_terms<Bpp>(x + i, p + i, t);
    pixel_block<Bpp, Select>(t, x + i, a);
    paeth_head<Bpp>(n, y, x);
    __m128i b = load_pixel_wide<Bpp>(y);
    uint32_t j = Bpp;
    for (i += block; i + PixelTerms::bytes <= n; i += block, j += block) {
        pixel_terms<Bpp>(x + i, p + i, t);
        pixel_terms<Bpp>(y + j, x + j, u);
        pixel_blocks<Bpp, Select>(t, x + i, a, u, y + j, b);
    }
    paeth_tail<Bpp>(i, n, x, p);
    for (; j + PixelTerms::bytes <= n; j += block) {
        pixel_terms<Bpp>(y + j, x + j, u);
        pixel_block<Bpp, Select>(u, y + j, b);
    }
    paeth_tail<Bpp>(j, n, y, x);
}

}  // namespace zedara::unfilter::x86
