// SPDX-License-Identifier: Zlib
// Widening to four bytes a pixel on SSSE3: one shuffle per 16 output bytes.
#if defined(__SSE2__) && defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>

#include "kernels/x86/expand_x86.hpp"

namespace zedara {
namespace {

// Every widening loop has one shape: groups of pixels from the last group
// down, each group written above every byte a lower group still reads.  The
// pixels past the last whole group go first, one at a time; their output
// lies above what the groups read too.  Zeroing lanes of a shuffle are -128, so
// that adding to a whole mask keeps them zeroing.

#define ZEDARA_SSSE3 __attribute__((target("ssse3")))

inline __m128i load(const uint8_t *p) {
    return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
}
inline void store(uint8_t *p, __m128i v) { _mm_storeu_si128(reinterpret_cast<__m128i *>(p), v); }

// Sixteen gray bytes to 64: output pixel j takes gray byte j three times.
ZEDARA_SSSE3 void gray_ssse3(uint8_t *row, uint32_t width, uint8_t fill, bool after) {
    const uint32_t whole = width / 16 * 16;
    for (uint32_t i = width; i-- > whole;) {
        const uint8_t g = row[i];
        uint8_t *out = row + 4 * size_t(i);
        out[0] = after ? g : fill;
        out[1] = out[2] = g;
        out[3] = after ? fill : g;
    }
    const __m128i first =
        after ? _mm_setr_epi8(0, 0, 0, -128, 1, 1, 1, -128, 2, 2, 2, -128, 3, 3, 3, -128)
              : _mm_setr_epi8(-128, 0, 0, 0, -128, 1, 1, 1, -128, 2, 2, 2, -128, 3, 3, 3);
    const __m128i four = _mm_set1_epi8(4);
    const __m128i filler = _mm_set1_epi32(int(after ? uint32_t(fill) << 24 : uint32_t(fill)));
    for (uint32_t k = whole; k != 0;) {
        k -= 16;
        const __m128i v = load(row + k);
        __m128i mask = first, out[4];
        for (int q = 0; q < 4; ++q, mask = _mm_add_epi8(mask, four))
            out[q] = _mm_or_si128(_mm_shuffle_epi8(v, mask), filler);
        for (int q = 4; q-- > 0;) store(row + 4 * size_t(k) + 16 * q, out[q]);
    }
}

// Eight gray and alpha pairs (16 bytes) to 32: g a to g g g a.
ZEDARA_SSSE3 void gray_alpha_ssse3(uint8_t *row, uint32_t width) {
    const uint32_t whole = width / 8 * 8;
    for (uint32_t i = width; i-- > whole;) {
        const uint8_t g = row[2 * size_t(i)], a = row[2 * size_t(i) + 1];
        uint8_t *out = row + 4 * size_t(i);
        out[0] = out[1] = out[2] = g;
        out[3] = a;
    }
    const __m128i low = _mm_setr_epi8(0, 0, 0, 1, 2, 2, 2, 3, 4, 4, 4, 5, 6, 6, 6, 7);
    const __m128i high = _mm_add_epi8(low, _mm_set1_epi8(8));
    for (uint32_t k = whole; k != 0;) {
        k -= 8;
        const __m128i v = load(row + 2 * size_t(k));
        const __m128i a = _mm_shuffle_epi8(v, low), b = _mm_shuffle_epi8(v, high);
        store(row + 4 * size_t(k) + 16, b);
        store(row + 4 * size_t(k), a);
    }
}

// Eight 16-bit RGB pixels (48 bytes) to 64, two pixels a register: each
// 16-byte load uses 12 bytes, spread to two eight-byte pixels with the
// filler or'ed in.  The last load of a group reads four bytes past its
// pixels, which lie below the group's own output.
ZEDARA_SSSE3 void rgb16_filler_ssse3(uint8_t *row, uint32_t width, const uint8_t (&fill)[2],
                                     bool after) {
    const uint32_t whole = width / 8 * 8;
    for (uint32_t i = width; i-- > whole;) {
        uint8_t p[6];
        for (unsigned k = 0; k < 6; ++k) p[k] = row[6 * size_t(i) + k];
        uint8_t *out = row + 8 * size_t(i);
        for (unsigned k = 0; k < 6; ++k) out[(after ? 0 : 2) + k] = p[k];
        out[after ? 6 : 0] = fill[0];
        out[after ? 7 : 1] = fill[1];
    }
    const __m128i spread =
        after ? _mm_setr_epi8(0, 1, 2, 3, 4, 5, -128, -128, 6, 7, 8, 9, 10, 11, -128, -128)
              : _mm_setr_epi8(-128, -128, 0, 1, 2, 3, 4, 5, -128, -128, 6, 7, 8, 9, 10, 11);
    const uint64_t word = after ? uint64_t(fill[0]) << 48 | uint64_t(fill[1]) << 56
                                : uint64_t(fill[0]) | uint64_t(fill[1]) << 8;
    const __m128i filler = _mm_set1_epi64x((long long)word);
    for (uint32_t k = whole; k != 0;) {
        k -= 8;
        const uint8_t *in = row + 6 * size_t(k);
        __m128i out[4];
        for (int q = 0; q < 4; ++q)
            out[q] = _mm_or_si128(_mm_shuffle_epi8(load(in + 12 * q), spread), filler);
        for (int q = 4; q-- > 0;) store(row + 8 * size_t(k) + 16 * q, out[q]);
    }
}

// Four RGB pixels (16 bytes read, 12 used) to 16: the colour spread to
// words with a zero top byte, compared whole with the key as a word.
ZEDARA_SSSE3 void rgb_key_ssse3(uint8_t *row, uint32_t width, const uint8_t (&key)[3]) {
    const uint32_t whole = width / 4 * 4;
    for (uint32_t i = width; i-- > whole;) {
        const uint8_t r = row[3 * size_t(i)], g = row[3 * size_t(i) + 1],
                      b = row[3 * size_t(i) + 2];
        uint8_t *out = row + 4 * size_t(i);
        out[0] = r;
        out[1] = g;
        out[2] = b;
        out[3] = r == key[0] && g == key[1] && b == key[2] ? 0 : 255;
    }
    const __m128i spread =
        _mm_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128);
    const __m128i keys =
        _mm_set1_epi32(int(uint32_t(key[0]) | uint32_t(key[1]) << 8 | uint32_t(key[2]) << 16));
    const __m128i opaque = _mm_set1_epi32(int(0xFF000000u));
    for (uint32_t k = whole; k != 0;) {
        k -= 4;
        const __m128i colour = _mm_shuffle_epi8(load(row + 3 * size_t(k)), spread);
        const __m128i transparent = _mm_cmpeq_epi32(colour, keys);
        store(row + 4 * size_t(k), _mm_or_si128(colour, _mm_andnot_si128(transparent, opaque)));
    }
}

// Sixteen samples (32 bytes) to their 16 high bytes, first to last: the
// bytes written lie below every byte still to be read.  A high byte comes
// first, so it is the low byte of a little-endian lane.
void high_bytes_sse2(uint8_t *row, size_t samples) {
    const size_t whole = samples / 16 * 16;
    const __m128i first_bytes = _mm_set1_epi16(0xFF);
    for (size_t k = 0; k < whole; k += 16) {
        const __m128i a = _mm_and_si128(load(row + 2 * k), first_bytes);
        const __m128i b = _mm_and_si128(load(row + 2 * k + 16), first_bytes);
        store(row + k, _mm_packus_epi16(a, b));
    }
    for (size_t i = whole; i < samples; ++i) row[i] = row[2 * i];
}

}  // namespace

void add_expand_paths_ssse3(ExpandPaths &paths) {
    paths.gray = gray_ssse3;
    paths.gray_alpha = gray_alpha_ssse3;
    paths.rgb16_filler = rgb16_filler_ssse3;
    paths.rgb_key = rgb_key_ssse3;
    paths.high_bytes = high_bytes_sse2;
}

}  // namespace zedara

#endif
