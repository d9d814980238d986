// SPDX-License-Identifier: Zlib
// The RGB8 filler on SSSE3: four pixels a step, one shuffle and one or.
#if defined(__SSE2__) && defined(__x86_64__)

#include <immintrin.h>

#include "kernels/x86/filler_x86.hpp"

namespace zedara {

// Groups of four pixels from the last one down: a group reads 16 bytes from
// 12 k and writes 16 at 16 k, above every byte a lower group still reads.
// The pixels past the last whole group go first, byte by byte; their
// output lies above what the groups read too.
__attribute__((target("ssse3"))) void add_filler_rgb8_ssse3(uint8_t *row, uint32_t width,
                                                            uint8_t fill, bool after) {
    const uint32_t groups = width / 4;
    for (uint32_t i = width; i-- > groups * 4;) {
        const uint8_t r = row[3 * size_t(i)], g = row[3 * size_t(i) + 1],
                      b = row[3 * size_t(i) + 2];
        uint8_t *o = row + 4 * size_t(i);
        o[after ? 0 : 1] = r;
        o[after ? 1 : 2] = g;
        o[after ? 2 : 3] = b;
        o[after ? 3 : 0] = fill;
    }
    const __m128i spread =
        after ? _mm_setr_epi8(0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11, -128)
              : _mm_setr_epi8(-128, 0, 1, 2, -128, 3, 4, 5, -128, 6, 7, 8, -128, 9, 10, 11);
    const __m128i filler = _mm_set1_epi32(int(after ? uint32_t(fill) << 24 : uint32_t(fill)));
    for (uint32_t k = groups; k-- > 0;) {
        __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + 12 * size_t(k)));
        v = _mm_or_si128(_mm_shuffle_epi8(v, spread), filler);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(row + 16 * size_t(k)), v);
    }
}

}  // namespace zedara

#endif
