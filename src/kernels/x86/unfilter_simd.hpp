// SPDX-License-Identifier: Zlib
// The SSE2 and SSSE3 unfilter building blocks that the SSE and AVX2 paths
// share: pixel loads and stores, the Sub prefix sums, the pixel-serial
// Average and Paeth steps.
#pragma once

#include <immintrin.h>

#include <cstdint>
#include <cstring>

#include "kernels/paeth.hpp"

namespace zedara::unfilter::x86 {

// One pixel of Bpp bytes in the low bytes of a register, the rest zero.
template <uint32_t Bpp>
inline __m128i load_pixel(const uint8_t *src) {
    if constexpr (Bpp <= 4) {
        uint32_t v = 0;
        std::memcpy(&v, src, Bpp);
        return _mm_cvtsi32_si128(int(v));
    } else {
        uint64_t v = 0;
        std::memcpy(&v, src, Bpp);
        return _mm_cvtsi64_si128((long long)v);
    }
}

// The same with the bytes up to the next 4- or 8-byte size taken along as
// lanes nobody looks at: one plain load, where an exact load would be put
// together on the stack and stall on the way back.
template <uint32_t Bpp>
constexpr uint32_t wide_load_bytes = Bpp <= 4 ? 4 : 8;

template <uint32_t Bpp>
inline __m128i load_pixel_wide(const uint8_t *src) {
    if constexpr (wide_load_bytes<Bpp> == 4) {
        uint32_t v;
        std::memcpy(&v, src, 4);
        return _mm_cvtsi32_si128(int(v));
    } else {
        uint64_t v;
        std::memcpy(&v, src, 8);
        return _mm_cvtsi64_si128((long long)v);
    }
}

template <uint32_t Bpp>
inline void store_pixel(uint8_t *dst, __m128i v) {
    if constexpr (Bpp <= 4) {
        uint32_t w = uint32_t(_mm_cvtsi128_si32(v));
        std::memcpy(dst, &w, Bpp);
    } else {
        uint64_t w = uint64_t(_mm_cvtsi128_si64(v));
        std::memcpy(dst, &w, Bpp);
    }
}

// Sub works on groups of whole pixels filling (most of) a register: a
// prefix sum over the pixels of the group, then the carry of the previous
// group's last pixel.
template <uint32_t Bpp>
struct SubGroup {
    static constexpr uint32_t pixels = (Bpp == 3 || Bpp == 6) ? 12 / Bpp : 16 / Bpp;
    static constexpr uint32_t bytes = pixels * Bpp;
};

template <uint32_t Bpp>
inline __m128i prefix_sum_pixels(__m128i v) {
    v = _mm_add_epi8(v, _mm_slli_si128(v, Bpp));
    if constexpr (SubGroup<Bpp>::pixels > 2) v = _mm_add_epi8(v, _mm_slli_si128(v, 2 * Bpp));
    if constexpr (SubGroup<Bpp>::pixels > 4) v = _mm_add_epi8(v, _mm_slli_si128(v, 4 * Bpp));
    if constexpr (SubGroup<Bpp>::pixels > 8) v = _mm_add_epi8(v, _mm_slli_si128(v, 8 * Bpp));
    return v;
}

template <uint32_t Bpp>
inline void store_group(uint8_t *dst, __m128i v) {
    if constexpr (SubGroup<Bpp>::bytes == 16) {
        _mm_storeu_si128(reinterpret_cast<__m128i *>(dst), v);
    } else {
        static_assert(SubGroup<Bpp>::bytes == 12);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(dst), v);
        uint32_t tail = uint32_t(_mm_cvtsi128_si32(_mm_srli_si128(v, 8)));
        std::memcpy(dst + 8, &tail, 4);
    }
}

// The last pixel of a group moved to the first pixel's place, zeros above.
template <uint32_t Bpp>
inline __m128i last_pixel_of_group(__m128i v) {
    constexpr int g = int(SubGroup<Bpp>::bytes);
    return _mm_srli_si128(_mm_slli_si128(v, 16 - g), 16 - int(Bpp));
}

// The last pixel of a group copied into every pixel place of a group.
template <uint32_t Bpp>
inline __m128i broadcast_last_pixel_sse2(__m128i v) {
    if constexpr (Bpp == 4) return _mm_shuffle_epi32(v, 0xFF);
    if constexpr (Bpp == 8) return _mm_shuffle_epi32(v, 0xEE);
    __m128i t = last_pixel_of_group<Bpp>(v);
    for (uint32_t k = 1; k < SubGroup<Bpp>::pixels; k <<= 1) {
        switch (k * Bpp) {  // folded at compile time
            case 1: t = _mm_or_si128(t, _mm_slli_si128(t, 1)); break;
            case 2: t = _mm_or_si128(t, _mm_slli_si128(t, 2)); break;
            case 4: t = _mm_or_si128(t, _mm_slli_si128(t, 4)); break;
            case 8: t = _mm_or_si128(t, _mm_slli_si128(t, 8)); break;
            default: break;
        }
    }
    return t;
}

// The scalar loop finishes what the groups left, from byte `i` on.
template <uint32_t Bpp>
inline void sub_tail(uint32_t i, uint32_t n, uint8_t *x) {
    if (i < Bpp) i = Bpp;
    for (; i < n; ++i) x[i] = uint8_t(x[i] + x[i - Bpp]);
}

template <uint32_t Bpp>
inline void sub_sse2(uint32_t n, uint8_t *x) {
    constexpr uint32_t g = SubGroup<Bpp>::bytes;
    uint32_t i = 0;
    if constexpr (Bpp == 4 || Bpp == 8 || Bpp == 1 || Bpp == 2) {
        // The carry enters after the prefix sum, so that the sum of one
        // group does not wait for the group before.
        __m128i carry = _mm_setzero_si128();
        for (; i + 16 <= n; i += g) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + i));
            v = _mm_add_epi8(prefix_sum_pixels<Bpp>(v), carry);
            store_group<Bpp>(x + i, v);
            carry = broadcast_last_pixel_sse2<Bpp>(v);
        }
    } else {
        __m128i last = _mm_setzero_si128();
        for (; i + 16 <= n; i += g) {
            __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + i));
            v = prefix_sum_pixels<Bpp>(_mm_add_epi8(v, last));
            store_group<Bpp>(x + i, v);
            last = last_pixel_of_group<Bpp>(v);
        }
    }
    sub_tail<Bpp>(i, n, x);
}

inline void up_sse2(uint32_t n, uint8_t *x, const uint8_t *p) {
    uint32_t i = 0;
    for (; i + 16 <= n; i += 16) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + i));
        __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + i));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(x + i), _mm_add_epi8(v, b));
    }
    for (; i < n; ++i) x[i] = uint8_t(x[i] + p[i]);
}

// Average and Paeth depend on the pixel just decoded, so they go one pixel
// at a time with all its channels in one register.
//
// Average carries the decoded pixel complemented: with A = ~a, the bytes
// ~(x + floor((a + b) / 2)) are avg(A, ~b) - x, where avg rounds up, so the
// chain from pixel to pixel is two instructions.
template <uint32_t Bpp>
inline void average_sse2(uint32_t n, uint8_t *x, const uint8_t *p) {
    const __m128i ones = _mm_set1_epi8(-1);
    __m128i na = ones;  // the bytes left of the row are 0
    uint32_t i = 0;
    // Lanes past the pixel carry junk that never reaches another lane or memory.
    for (; i + wide_load_bytes<Bpp> <= n; i += Bpp) {
        __m128i nb = _mm_xor_si128(load_pixel_wide<Bpp>(p + i), ones);
        na = _mm_sub_epi8(_mm_avg_epu8(na, nb), load_pixel_wide<Bpp>(x + i));
        store_pixel<Bpp>(x + i, _mm_xor_si128(na, ones));
    }
    for (; i + Bpp <= n; i += Bpp) {
        __m128i nb = _mm_xor_si128(load_pixel<Bpp>(p + i), ones);
        na = _mm_sub_epi8(_mm_avg_epu8(na, nb), load_pixel<Bpp>(x + i));
        store_pixel<Bpp>(x + i, _mm_xor_si128(na, ones));
    }
    for (; i < n; ++i) {
        unsigned left = i >= Bpp ? x[i - Bpp] : 0;
        x[i] = uint8_t(x[i] + ((p[i] + left) >> 1));
    }
}

struct AbsSse2 {
    static inline __m128i abs16(__m128i v) {
        return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v));
    }
};

// One pixel of Paeth in 16-bit lanes: a, b, c the left, above and upper
// left pixels, v the filtered pixel; gives the decoded pixel.
template <typename Abs>
inline __m128i paeth_step(__m128i a, __m128i b, __m128i c, __m128i v) {
    __m128i dp = _mm_sub_epi16(b, c);
    __m128i dq = _mm_sub_epi16(a, c);
    __m128i pa = Abs::abs16(dp);
    __m128i pb = Abs::abs16(dq);
    __m128i pc = Abs::abs16(_mm_add_epi16(dp, dq));
    // a unless pa exceeds pb or pc; then b unless pb exceeds pc; then c
    __m128i not_a = _mm_or_si128(_mm_cmpgt_epi16(pa, pb), _mm_cmpgt_epi16(pa, pc));
    __m128i not_b = _mm_cmpgt_epi16(pb, pc);
    __m128i b_or_c = _mm_or_si128(_mm_andnot_si128(not_b, b), _mm_and_si128(not_b, c));
    __m128i pred = _mm_or_si128(_mm_andnot_si128(not_a, a), _mm_and_si128(not_a, b_or_c));
    // bytewise add: the sum wraps in the low byte, the high byte stays 0
    return _mm_add_epi8(v, pred);
}

template <uint32_t Bpp, typename Abs>
inline void paeth_simd(uint32_t n, uint8_t *x, const uint8_t *p) {
    const __m128i zero = _mm_setzero_si128();
    __m128i a = zero;
    __m128i c = zero;
    uint32_t i = 0;
    for (; i + wide_load_bytes<Bpp> <= n; i += Bpp) {
        __m128i b = _mm_unpacklo_epi8(load_pixel_wide<Bpp>(p + i), zero);
        __m128i v = _mm_unpacklo_epi8(load_pixel_wide<Bpp>(x + i), zero);
        a = paeth_step<Abs>(a, b, c, v);
        store_pixel<Bpp>(x + i, _mm_packus_epi16(a, a));
        c = b;
    }
    for (; i + Bpp <= n; i += Bpp) {
        __m128i b = _mm_unpacklo_epi8(load_pixel<Bpp>(p + i), zero);
        __m128i v = _mm_unpacklo_epi8(load_pixel<Bpp>(x + i), zero);
        a = paeth_step<Abs>(a, b, c, v);
        store_pixel<Bpp>(x + i, _mm_packus_epi16(a, a));
        c = b;
    }
    for (; i < n; ++i) {
        int left = i >= Bpp ? x[i - Bpp] : 0;
        int upper_left = i >= Bpp ? p[i - Bpp] : 0;
        x[i] = uint8_t(x[i] + paeth_branchless(left, p[i], upper_left));
    }
}

// SSSE3: one shuffle replaces the broadcast of a pixel, one instruction the
// absolute value.
struct AbsSsse3 {
    static inline __attribute__((target("ssse3"))) __m128i abs16(__m128i v) {
        return _mm_abs_epi16(v);
    }
};

template <uint32_t Bpp>
struct BroadcastMask {
    // byte j takes byte (last pixel start + j mod Bpp)
    static __m128i make() {
        alignas(16) uint8_t m[16];
        constexpr uint32_t start = SubGroup<Bpp>::bytes - Bpp;
        for (uint32_t j = 0; j < 16; ++j) m[j] = uint8_t(start + j % Bpp);
        return _mm_load_si128(reinterpret_cast<const __m128i *>(m));
    }
};

template <uint32_t Bpp>
__attribute__((target("ssse3"), flatten)) void sub_ssse3(uint32_t n, uint8_t *x) {
    constexpr uint32_t g = SubGroup<Bpp>::bytes;
    const __m128i spread = BroadcastMask<Bpp>::make();
    __m128i carry = _mm_setzero_si128();
    uint32_t i = 0;
    for (; i + 16 <= n; i += g) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(x + i));
        v = _mm_add_epi8(prefix_sum_pixels<Bpp>(v), carry);
        store_group<Bpp>(x + i, v);
        carry = _mm_shuffle_epi8(v, spread);
    }
    sub_tail<Bpp>(i, n, x);
}

template <uint32_t Bpp>
__attribute__((target("ssse3"), flatten)) void paeth_ssse3(uint32_t n, uint8_t *x,
                                                           const uint8_t *p) {
    paeth_simd<Bpp, AbsSsse3>(n, x, p);
}

template <uint32_t Bpp>
__attribute__((flatten)) void paeth_sse2(uint32_t n, uint8_t *x, const uint8_t *p) {
    paeth_simd<Bpp, AbsSse2>(n, x, p);
}

}  // namespace zedara::unfilter::x86
