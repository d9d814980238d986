// SPDX-License-Identifier: Zlib
// The 16-bit high bytes on AVX2, 32 samples a step.  (Table lookups by
// gather are no faster than the scalar word copies.)
#if defined(__SSE2__) && defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>

#include "kernels/x86/expand_x86.hpp"

namespace zedara {
namespace {

#define ZEDARA_AVX2 __attribute__((target("avx2")))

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

void add_expand_paths_avx2(ExpandPaths &paths) { paths.high_bytes = high_bytes_avx2; }

}  // namespace zedara

#endif
