// SPDX-License-Identifier: Zlib
// Paeth for pixels of one and two bytes on x86-64: the interval form's
// terms 16 bytes at a time, then a serial chain of cmov pairs.  The SSE2
// and the AVX2 paths are this code in their own encodings.
#pragma once

#include <immintrin.h>

#include <cstdint>

#include "kernels/paeth.hpp"
#include "kernels/x86/paeth_interval.hpp"

namespace zedara::unfilter::x86 {

// Paeth for pixels of one and two bytes: with the terms of the interval
// form at hand, what is left on the serial chain per byte is two compares
// and two selects.
struct NarrowTerms {
    static constexpr uint32_t bytes = 64;
    alignas(16) int16_t low[bytes];    // first a inside the interval
    alignas(16) int16_t width[bytes];  // a's inside it
    alignas(16) int16_t turn[bytes];   // a's from here on pick `upper`
    alignas(16) uint8_t upper[bytes];
    alignas(16) uint8_t lower[bytes];
};

inline void narrow_terms_half(__m128i b, __m128i c, NarrowTerms &t, uint32_t k) {
    PaethInterval in = paeth_interval(b, c);
    _mm_store_si128(reinterpret_cast<__m128i *>(t.low + k), in.first);
    _mm_store_si128(reinterpret_cast<__m128i *>(t.width + k), in.count);
    _mm_store_si128(reinterpret_cast<__m128i *>(t.turn + k), in.turn);
}

// The terms of the 64 bytes from x[0], whose upper left bytes are Bpp back.
template <uint32_t Bpp>
inline void narrow_terms(const uint8_t *x, const uint8_t *p, NarrowTerms &t) {
    const __m128i zero = _mm_setzero_si128();
    for (uint32_t k = 0; k < NarrowTerms::bytes; k += 16) {
        const auto [b, c, v] = paeth_bytes<Bpp>(x, p, k);
        __m128i up, down;
        paeth_sums(b, c, v, up, down);
        _mm_store_si128(reinterpret_cast<__m128i *>(t.upper + k), up);
        _mm_store_si128(reinterpret_cast<__m128i *>(t.lower + k), down);
        narrow_terms_half(_mm_unpacklo_epi8(b, zero), _mm_unpacklo_epi8(c, zero), t, k);
        narrow_terms_half(_mm_unpackhi_epi8(b, zero), _mm_unpackhi_epi8(c, zero), t, k + 8);
    }
}

// One byte of the chain: the decoded byte from its left neighbour `a`.
// Compilers turn these selects into branches, which the data mispredicts.
inline int narrow_byte(const NarrowTerms &t, uint32_t e, uint8_t filtered, int a) {
    unsigned pick = t.lower[e];
    unsigned out = uint8_t(filtered + a);
    unsigned offset = unsigned(a - t.low[e]);
    asm("cmpl %[turn], %[a]\n\tcmovgel %[upper], %[pick]"
        : [pick] "+r"(pick)
        : [a] "r"(a), [turn] "r"(int(t.turn[e])), [upper] "r"(unsigned(t.upper[e]))
        : "cc");
    asm("cmpl %[width], %[offset]\n\tcmovbl %[pick], %[out]"
        : [out] "+r"(out)
        : [offset] "r"(offset), [width] "r"(unsigned(uint16_t(t.width[e]))), [pick] "r"(pick)
        : "cc");
    return int(out);
}

// The row from byte i on, the bytes before it done.
template <uint32_t Bpp>
inline void paeth_narrow_from(uint32_t i, uint32_t n, uint8_t *x, const uint8_t *p) {
    constexpr uint32_t block = NarrowTerms::bytes / Bpp * Bpp;
    int a[Bpp];
    for (uint32_t j = 0; j < Bpp; ++j) a[j] = x[i - Bpp + j];
    NarrowTerms t;
    for (; i + NarrowTerms::bytes <= n; i += block) {
        narrow_terms<Bpp>(x + i, p + i, t);
        uint8_t *o = x + i;
        for (uint32_t k = 0; k < block; k += Bpp)
            for (uint32_t j = 0; j < Bpp; ++j)
                o[k + j] = uint8_t(a[j] = narrow_byte(t, k + j, o[k + j], a[j]));
    }
    for (; i < n; ++i) x[i] = uint8_t(x[i] + paeth_branchless(x[i - Bpp], p[i], p[i - Bpp]));
}

template <uint32_t Bpp>
inline void paeth_narrow(uint32_t n, uint8_t *x, const uint8_t *p) {
    uint32_t first = n < Bpp ? n : Bpp;
    for (uint32_t i = 0; i < first; ++i) x[i] = uint8_t(x[i] + p[i]);
    if (n > Bpp) paeth_narrow_from<Bpp>(Bpp, n, x, p);
}

}  // namespace zedara::unfilter::x86
