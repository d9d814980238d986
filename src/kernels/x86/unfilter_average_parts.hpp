// SPDX-License-Identifier: Zlib
// Average for pixels of 3 to 8 bytes, several parts of a row side by side.
// The chain from pixel to pixel is short (two vector steps) but each step
// waits for the last, so the row is cut into parts whose chains run
// interleaved: the first from its true left pixel, the others from a guess
// (the filtered bytes plus the pixel above).  Each part is then redone in
// turn from its true left pixel until a pixel comes out as it is; a wrong
// left pixel's error halves (at worst stays) with every step, so that is
// a few pixels.  The filtered bytes the redo needs come back from the
// guessed outputs themselves: x = out - floor((left + above) / 2).
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "kernels/x86/unfilter_simd.hpp"

namespace zedara::unfilter::x86 {

// Redoes a part of `pixels` pixels at o (above them p), decoded from a
// guessed left pixel, from the true one at true_left.
template <uint32_t Bpp>
inline void average_redo(uint8_t *o, const uint8_t *p, uint32_t pixels, const uint8_t *guess,
                         const uint8_t *true_left) {
    uint8_t was[Bpp], now[Bpp];
    std::memcpy(was, guess, Bpp);
    std::memcpy(now, true_left, Bpp);
    for (uint32_t k = 0; k < pixels; ++k, o += Bpp, p += Bpp) {
        bool same = true;
        for (uint32_t j = 0; j < Bpp; ++j) {
            const uint8_t out = o[j];
            const uint8_t filtered = uint8_t(out - ((was[j] + p[j]) >> 1));
            const uint8_t right = uint8_t(filtered + ((now[j] + p[j]) >> 1));
            same &= right == out;
            was[j] = out;
            now[j] = right;
            o[j] = right;
        }
        if (same) return;
    }
}

// The row from byte Bpp on in Ways parts of whole pixels, the rest after
// them (under Ways pixels and a wide load) by the one-chain loop.
template <uint32_t Bpp, uint32_t Ways>
inline void average_parts(uint32_t n, uint8_t *x, const uint8_t *p) {
    const uint32_t pixels = (n - Bpp - 8) / Bpp / Ways;
    const uint32_t part = pixels * Bpp;
    const __m128i ones = _mm_set1_epi8(-1);
    for (uint32_t i = 0; i < Bpp; ++i) x[i] = uint8_t(x[i] + (p[i] >> 1));
    uint8_t *at[Ways];
    alignas(16) uint8_t guess[Ways][16];
    __m128i na[Ways];  // the left pixels, complemented
    for (uint32_t w = 0; w < Ways; ++w) {
        at[w] = x + Bpp + w * part;
        const uint8_t *left = at[w] - Bpp, *left_above = p + w * part;
        for (uint32_t j = 0; j < Bpp; ++j)
            guess[w][j] = w == 0 ? left[j] : uint8_t(left[j] + left_above[j]);
        na[w] = _mm_xor_si128(load_pixel<Bpp>(guess[w]), ones);
    }
    const uint8_t *above = p + Bpp;
    // Each step loads the next pixel before storing this one wide (which
    // runs over the next one's first bytes); the last stores are exact.
    __m128i filtered[Ways];
    for (uint32_t w = 0; w < Ways; ++w) filtered[w] = load_pixel_wide<Bpp>(at[w]);
    for (uint32_t k = 0; k + 1 < pixels; ++k) {
        const uint32_t e = k * Bpp;
#pragma GCC unroll 4
        for (uint32_t w = 0; w < Ways; ++w) {
            __m128i nb = _mm_xor_si128(load_pixel_wide<Bpp>(above + w * part + e), ones);
            na[w] = _mm_sub_epi8(_mm_avg_epu8(na[w], nb), filtered[w]);
            filtered[w] = load_pixel_wide<Bpp>(at[w] + e + Bpp);
            __m128i out = _mm_xor_si128(na[w], ones);
            if constexpr (Bpp <= 4) {
                uint32_t v = uint32_t(_mm_cvtsi128_si32(out));
                std::memcpy(at[w] + e, &v, 4);
            } else {
                uint64_t v = uint64_t(_mm_cvtsi128_si64(out));
                std::memcpy(at[w] + e, &v, 8);
            }
        }
    }
    const uint32_t e = (pixels - 1) * Bpp;
    for (uint32_t w = 0; w < Ways; ++w) {
        __m128i nb = _mm_xor_si128(load_pixel_wide<Bpp>(above + w * part + e), ones);
        na[w] = _mm_sub_epi8(_mm_avg_epu8(na[w], nb), filtered[w]);
        store_pixel<Bpp>(at[w] + e, _mm_xor_si128(na[w], ones));
    }
    for (uint32_t w = 1; w < Ways; ++w)
        average_redo<Bpp>(at[w], above + w * part, pixels, guess[w], at[w] - Bpp);
    for (uint32_t i = Bpp + Ways * part; i < n; ++i)
        x[i] = uint8_t(x[i] + ((p[i] + x[i - Bpp]) >> 1));
}

// Rows too short to be worth cutting keep one chain.
template <uint32_t Bpp, uint32_t Ways>
inline void average_lanes(uint32_t n, uint8_t *x, const uint8_t *p) {
    constexpr uint32_t fewest = 32;  // pixels a part
    if (n < Bpp + 8 + Ways * fewest * Bpp) return average_sse2<Bpp>(n, x, p);
    average_parts<Bpp, Ways>(n, x, p);
}

}  // namespace zedara::unfilter::x86
