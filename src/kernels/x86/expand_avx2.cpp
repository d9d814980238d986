// SPDX-License-Identifier: Zlib
// Widening on AVX2: table lookups by gather, sixteen entries a step, and
// the 16-bit high bytes 32 samples a step.
#if defined(__SSE2__) && defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "kernels/x86/expand_x86.hpp"

namespace zedara {
namespace {

#define ZEDARA_AVX2 __attribute__((target("avx2")))

// Sixteen bytes at k widen to 64 at 4 k, from the last group down: each
// group is written above every byte a lower group still reads.  The bytes
// past the last whole group go first, one at a time.
ZEDARA_AVX2 void lookup_avx2(uint8_t *row, uint32_t width, const uint8_t (*entries)[4]) {
    const uint32_t whole = width / 16 * 16;
    for (uint32_t i = width; i-- > whole;) std::memcpy(row + 4 * size_t(i), entries[row[i]], 4);
    const int *table = reinterpret_cast<const int *>(entries);
    for (uint32_t k = whole; k != 0;) {
        k -= 16;
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + k));
        const __m256i low = _mm256_cvtepu8_epi32(bytes);
        const __m256i high = _mm256_cvtepu8_epi32(_mm_srli_si128(bytes, 8));
        const __m256i a = _mm256_i32gather_epi32(table, low, 4);
        const __m256i b = _mm256_i32gather_epi32(table, high, 4);
        __m256i *out = reinterpret_cast<__m256i *>(row + 4 * size_t(k));
        _mm256_storeu_si256(out + 1, b);
        _mm256_storeu_si256(out, a);
    }
}

// Thirty-two samples (64 bytes) to their 32 high bytes, first to last
// (each the low byte of a little-endian lane).
// The packs work within each 128-bit lane; the permute puts the lanes' 64-bit
// halves back in order.
ZEDARA_AVX2 void high_bytes_avx2(uint8_t *row, size_t samples) {
    const size_t whole = samples / 32 * 32;
    const __m256i first_bytes = _mm256_set1_epi16(0xFF);
    for (size_t k = 0; k < whole; k += 32) {
        const uint8_t *in = row + 2 * k;
        const __m256i a = _mm256_and_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in)), first_bytes);
        const __m256i b = _mm256_and_si256(
            _mm256_loadu_si256(reinterpret_cast<const __m256i *>(in + 32)), first_bytes);
        const __m256i packed = _mm256_permute4x64_epi64(_mm256_packus_epi16(a, b), 0xD8);
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(row + k), packed);
    }
    for (size_t i = whole; i < samples; ++i) row[i] = row[2 * i];
}

}  // namespace

void add_expand_paths_avx2(ExpandPaths &paths) {
    paths.lookup = lookup_avx2;
    paths.high_bytes = high_bytes_avx2;
}

}  // namespace zedara

#endif
