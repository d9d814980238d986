// SPDX-License-Identifier: Zlib
// Paeth on AVX2 with several parts of a row at once, for pixels of 1 to 8
// bytes (the paths use it up to 4).  The chain of one pixel after another
// is long (each step waits for the last) but narrow: a pixel fills at most
// half a register.  So a stretch of the row is cut into parts (16 for
// 1-byte pixels, 8 for 2, 4 for up to 4 bytes, 2 for up to 8), each pixel
// widened to its slot of 1, 2, 4 or 8 bytes, and the parts laid side by
// side in one 16-byte pixel; the Paeth of that wide pixel runs every
// part's chain in its own lanes at the cost of one.  The first part starts
// from its true left pixel, the others from a guess; each is then redone
// in turn from its true left pixel up to the first pixel that comes out
// the same, from where the guess made no difference (on photographs after
// a few pixels, at worst the whole part).
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "kernels/paeth.hpp"
#include "kernels/x86/unfilter_paeth_narrow.hpp"
#include "kernels/x86/unfilter_paeth_pixels.hpp"

namespace zedara::unfilter::x86 {

// How the pixels of Bpp bytes lie in a wide pixel: `slot` bytes each,
// `ways` parts; a 16-byte load of a part holds `per_load` pixels.
template <uint32_t Bpp>
struct PaethLanes {
    static_assert(Bpp >= 1 && Bpp <= 8);
    static constexpr uint32_t slot = Bpp <= 2 ? Bpp : Bpp <= 4 ? 4 : 8;
    static constexpr uint32_t ways = 16 / slot;
    static constexpr uint32_t per_load = 16 / slot;
    // per part, a multiple of 4: longer parts redo less a byte; narrow
    // pixels gather both rows into buffers first, so half as many
    static constexpr uint32_t most_pixels = per_load <= 4 ? 512 : 256;
};

// Pixels widened to their slots (the bytes after a pixel are junk).
template <uint32_t Bpp>
ZEDARA_AVX2 inline __m128i widen(__m128i v) {
    constexpr uint32_t slot = PaethLanes<Bpp>::slot;
    if constexpr (slot == Bpp) return v;
    alignas(16) int8_t m[16];
    for (uint32_t j = 0; j < 16; ++j) m[j] = int8_t(j / slot * Bpp + j % slot % Bpp);
    return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i *>(m)));
}

// The other way: the pixels packed in the low bytes.
template <uint32_t Bpp>
ZEDARA_AVX2 inline __m128i narrow(__m128i v) {
    constexpr uint32_t slot = PaethLanes<Bpp>::slot;
    if constexpr (slot == Bpp) return v;
    alignas(16) int8_t m[16];
    for (uint32_t j = 0; j < 16; ++j) m[j] = int8_t(j / Bpp * slot + j % Bpp);
    return _mm_shuffle_epi8(v, _mm_load_si128(reinterpret_cast<const __m128i *>(m)));
}

// The low or the high halves of a and b interleaved, in elements of Slot bytes.
template <uint32_t Slot, bool High>
ZEDARA_AVX2 inline __m128i unpack(__m128i a, __m128i b) {
    if constexpr (Slot == 1) return High ? _mm_unpackhi_epi8(a, b) : _mm_unpacklo_epi8(a, b);
    if constexpr (Slot == 2) return High ? _mm_unpackhi_epi16(a, b) : _mm_unpacklo_epi16(a, b);
    if constexpr (Slot == 4) return High ? _mm_unpackhi_epi32(a, b) : _mm_unpacklo_epi32(a, b);
    if constexpr (Slot == 8) return High ? _mm_unpackhi_epi64(a, b) : _mm_unpacklo_epi64(a, b);
}

// Pixel k of every part into wide pixel k (and back: the same transpose):
// log2(ways) rounds, each interleaving register k with register k + ways/2.
template <uint32_t Ways>
ZEDARA_AVX2 inline void transpose(__m128i (&v)[Ways]) {
    constexpr uint32_t slot = 16 / Ways, half = Ways / 2;
    for (uint32_t round = 1; round < Ways; round *= 2) {
        __m128i t[Ways];
        for (uint32_t k = 0; k < half; ++k) {
            t[2 * k] = unpack<slot, false>(v[k], v[k + half]);
            t[2 * k + 1] = unpack<slot, true>(v[k], v[k + half]);
        }
        for (uint32_t k = 0; k < Ways; ++k) v[k] = t[k];
    }
}

// Wide pixels k to k + per_load of the parts (`part` bytes apart from
// `from`); reads up to 16 - Bpp bytes past the last part's pixels.
template <uint32_t Bpp>
ZEDARA_AVX2 inline void gather(const uint8_t *from, uint32_t part, uint32_t k,
                               __m128i (&v)[PaethLanes<Bpp>::ways]) {
    for (uint32_t w = 0; w < PaethLanes<Bpp>::ways; ++w)
        v[w] = widen<Bpp>(
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(from + w * part + k * Bpp)));
    transpose(v);
}

// The terms of the four wide pixels from k, gathered straight from the
// parts of the row and the row above; `upper_left` holds the wide pixel
// above the one before and is left holding the last one above.
template <uint32_t Bpp>
ZEDARA_AVX2 inline void wide_terms(const uint8_t *x, const uint8_t *p, uint32_t part, uint32_t k,
                                   __m128i &upper_left, PaethTerms &t) {
    using L = PaethLanes<Bpp>;
    __m128i xs[4], ps[4];
    for (uint32_t q = 0; q < 4; q += L::per_load) {
        __m128i xv[L::ways], pv[L::ways];
        gather<Bpp>(x, part, k + q, xv);
        gather<Bpp>(p, part, k + q, pv);
        for (uint32_t w = 0; w < L::ways; ++w) xs[q + w] = xv[w], ps[q + w] = pv[w];
    }
    paeth_terms32(_mm256_set_m128i(ps[1], ps[0]), _mm256_set_m128i(ps[0], upper_left),
                  _mm256_set_m128i(xs[1], xs[0]), t, 0);
    paeth_terms32(_mm256_set_m128i(ps[3], ps[2]), _mm256_set_m128i(ps[2], ps[1]),
                  _mm256_set_m128i(xs[3], xs[2]), t, 32);
    upper_left = ps[3];
    asm volatile("" : : "r"(&t) : "memory");
}

// Back from wide pixels into the parts, exactly their bytes (the last
// group of pixels may be short).
template <uint32_t Bpp>
ZEDARA_AVX2 inline void scatter(const uint8_t *from, uint32_t part, uint32_t pixels, uint8_t *to) {
    using L = PaethLanes<Bpp>;
    for (uint32_t k = 0; k < pixels; k += L::per_load) {
        const uint32_t bytes = (pixels - k < L::per_load ? pixels - k : L::per_load) * Bpp;
        __m128i v[L::ways];
        for (uint32_t w = 0; w < L::ways; ++w)
            v[w] = _mm_load_si128(reinterpret_cast<const __m128i *>(from + 16 * (k + w)));
        transpose(v);
        for (uint32_t w = 0; w < L::ways; ++w) {
            const __m128i packed = narrow<Bpp>(v[w]);
            uint8_t *out = to + w * part + k * Bpp;
            if (bytes == 16) {
                _mm_storeu_si128(reinterpret_cast<__m128i *>(out), packed);
            } else if (bytes == 12) {
                _mm_storel_epi64(reinterpret_cast<__m128i *>(out), packed);
                const uint32_t tail = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(packed, 8)));
                std::memcpy(out + 8, &tail, 4);
            } else {
                alignas(16) uint8_t spill[16];
                _mm_store_si128(reinterpret_cast<__m128i *>(spill), packed);
                std::memcpy(out, spill, bytes);
            }
        }
    }
}

// Redoes one part's pixels, kept in slot `lane` of the wide pixels `wide`,
// from its true left pixel, until one comes out as it is there.
template <uint32_t Bpp>
inline void redo_part(const uint8_t *x, const uint8_t *p, uint32_t pixels, const uint8_t *left,
                      uint8_t *wide) {
    uint8_t a[Bpp];
    std::memcpy(a, left, Bpp);
    for (uint32_t k = 0; k < pixels; ++k, x += Bpp, p += Bpp, wide += 16) {
        uint8_t out[Bpp];
        bool same = true;
        for (uint32_t j = 0; j < Bpp; ++j) {
            out[j] = uint8_t(x[j] + paeth_branchless(a[j], p[j], p[int(j) - int(Bpp)]));
            same &= out[j] == wide[j];
        }
        if (same) return;
        std::memcpy(wide, out, Bpp);
        std::memcpy(a, out, Bpp);
    }
}

// One stretch of `ways` parts of `pixels` pixels (a multiple of 4) from x,
// whose left pixel (flipped) is a, left holding the stretch's last pixel.
// Reads up to 16 bytes past the stretch in x and p.
template <uint32_t Bpp>
ZEDARA_AVX2 inline void paeth_stretch(uint8_t *x, const uint8_t *p, uint32_t pixels, __m128i &a) {
    using L = PaethLanes<Bpp>;
    const uint32_t part = pixels * Bpp;
    const __m128i flip = _mm_set1_epi8(-128);
    alignas(32) uint8_t wide[16 * (L::most_pixels + L::per_load)];
    // The pixels before the parts: above them, and as guesses of the left
    // ones their Paeth with the pixel before them guessed as its filtered
    // bytes plus the one above; the first part's left is a.
    alignas(16) uint8_t above[16], left[16];
    for (uint32_t w = 0; w < L::ways; ++w) {
        const uint8_t *x_left = x + w * part - Bpp, *p_left = p + w * part - Bpp;
        for (uint32_t j = 0; j < Bpp; ++j) {
            above[w * L::slot + j] = p_left[j];
            if (w == 0) continue;
            const int before = uint8_t(x_left[int(j) - int(Bpp)] + p_left[int(j) - int(Bpp)]);
            left[w * L::slot + j] =
                uint8_t(x_left[j] + paeth_branchless(before, p_left[j], p_left[int(j) - int(Bpp)]));
        }
    }
    store_exact<Bpp>(left, _mm_xor_si128(a, flip));
    __m128i v = _mm_xor_si128(_mm_load_si128(reinterpret_cast<const __m128i *>(left)), flip);
    PaethTerms terms[2];
    if constexpr (L::per_load <= 4) {
        // Few pixels a load: the terms straight from the parts, a block
        // ahead of the chain.
        __m128i upper_left = _mm_load_si128(reinterpret_cast<const __m128i *>(above));
        wide_terms<Bpp>(x, p, part, 0, upper_left, terms[0]);
        for (uint32_t k = 0, now = 0; k < pixels; k += 4, now ^= 1) {
            if (k + 4 < pixels) wide_terms<Bpp>(x, p, part, k + 4, upper_left, terms[now ^ 1]);
            paeth_chain<16>(terms[now], wide + 16 * k, v);
        }
    } else {
        // Many: both rows gathered first.
        alignas(32) uint8_t wide_above[16 * (L::most_pixels + L::per_load + 1)];
        std::memcpy(wide_above, above, 16);
        for (uint32_t k = 0; k < pixels; k += L::per_load) {
            __m128i xv[L::ways], pv[L::ways];
            gather<Bpp>(x, part, k, xv);
            gather<Bpp>(p, part, k, pv);
            for (uint32_t w = 0; w < L::ways; ++w) {
                _mm_store_si128(reinterpret_cast<__m128i *>(wide + 16 * (k + w)), xv[w]);
                _mm_store_si128(reinterpret_cast<__m128i *>(wide_above + 16 * (k + w + 1)), pv[w]);
            }
        }
        paeth_terms<16>(wide, wide_above + 16, terms[0]);
        for (uint32_t k = 0, now = 0; k < pixels; k += 4, now ^= 1) {
            if (k + 4 < pixels)
                paeth_terms<16>(wide + 16 * (k + 4), wide_above + 16 * (k + 5), terms[now ^ 1]);
            paeth_chain<16>(terms[now], wide + 16 * k, v);
        }
    }
    const uint8_t *last = wide + 16 * (pixels - 1);
    for (uint32_t w = 1; w < L::ways; ++w)
        redo_part<Bpp>(x + w * part, p + w * part, pixels, last + (w - 1) * L::slot,
                       wide + w * L::slot);
    scatter<Bpp>(wide, part, pixels, x);
    a = _mm_xor_si128(load_wide<Bpp>(last + (L::ways - 1) * L::slot), flip);
}

// The row as paeth_pixels (or paeth_narrow) does it, in stretches while
// they fit.
template <uint32_t Bpp>
ZEDARA_AVX2 inline void paeth_lanes(uint32_t n, uint8_t *x, const uint8_t *p) {
    using L = PaethLanes<Bpp>;
    // Below this many pixels a part, the redoing costs more than it saves.
    constexpr uint32_t fewest = 16;
    constexpr uint32_t stretch = L::ways * Bpp;
    if (n < Bpp + stretch * fewest + 16) {
        if constexpr (Bpp <= 2)
            return paeth_narrow<Bpp>(n, x, p);
        else
            return paeth_pixels<Bpp>(n, x, p);
    }
    __m128i a = paeth_first<Bpp>(x, p);
    uint32_t i = Bpp;
    while (n - i >= stretch * fewest + 16) {
        uint32_t pixels = (n - i - 16) / stretch / 4 * 4;
        if (pixels > L::most_pixels) pixels = L::most_pixels;
        paeth_stretch<Bpp>(x + i, p + i, pixels, a);
        i += pixels * stretch;
    }
    if constexpr (Bpp <= 2)
        paeth_narrow_from<Bpp>(i, n, x, p);
    else
        paeth_pixels_from<Bpp>(i, n, x, p, a);
}

}  // namespace zedara::unfilter::x86
