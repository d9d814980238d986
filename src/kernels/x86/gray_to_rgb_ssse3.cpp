// SPDX-License-Identifier: Zlib
// Gray8 to RGB8 on SSSE3: sixteen pixels a step, three shuffles.
#if defined(__SSE2__) && defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>

#include "kernels/x86/gray_to_rgb_x86.hpp"

namespace zedara {

// Groups of sixteen pixels from the last one down: a group reads 16 bytes
// at 16 k and writes 48 at 48 k, above every byte a lower group still
// reads.  The pixels past the last whole group go first, byte by byte;
// their output lies above what the groups read too.
__attribute__((target("ssse3"))) void gray8_to_rgb8_ssse3(uint8_t *row, uint32_t width) {
    const uint32_t groups = width / 16;
    for (uint32_t i = width; i-- > groups * 16;) {
        const uint8_t gray = row[i];
        for (unsigned k = 0; k < 3; ++k) row[3 * size_t(i) + k] = gray;
    }
    // Output byte j of the group takes gray byte j / 3.
    const __m128i first = _mm_setr_epi8(0, 0, 0, 1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4, 5);
    const __m128i second = _mm_setr_epi8(5, 5, 6, 6, 6, 7, 7, 7, 8, 8, 8, 9, 9, 9, 10, 10);
    const __m128i third =
        _mm_setr_epi8(10, 11, 11, 11, 12, 12, 12, 13, 13, 13, 14, 14, 14, 15, 15, 15);
    for (uint32_t k = groups; k-- > 0;) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 16 * size_t(k)));
        __m128i *out = reinterpret_cast<__m128i *>(row + 48 * size_t(k));
        _mm_storeu_si128(out, _mm_shuffle_epi8(v, first));
        _mm_storeu_si128(out + 1, _mm_shuffle_epi8(v, second));
        _mm_storeu_si128(out + 2, _mm_shuffle_epi8(v, third));
    }
}

}  // namespace zedara

#endif
