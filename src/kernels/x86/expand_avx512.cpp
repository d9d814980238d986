// SPDX-License-Identifier: Zlib
// Table lookups on AVX-512 with byte permutes (VBMI): each of the four
// bytes of the entries is a 256-byte plane held in four registers, looked
// up for 64 pixels by two two-register permutes and a blend on the index's
// top bit; the four planes are then interleaved into whole pixels.
#if defined(__SSE2__) && defined(__x86_64__)

#include <immintrin.h>

#include <cstddef>
#include <cstring>

#include "kernels/x86/expand_x86.hpp"

namespace zedara {
namespace {

#define ZEDARA_VBMI __attribute__((target("avx512f,avx512bw,avx512vbmi")))

struct Plane {
    __m512i quarter[4];
};

ZEDARA_VBMI inline __m512i look_up(const Plane &p, __m512i index, __mmask64 upper) {
    const __m512i low = _mm512_permutex2var_epi8(p.quarter[0], index, p.quarter[1]);
    const __m512i high = _mm512_permutex2var_epi8(p.quarter[2], index, p.quarter[3]);
    return _mm512_mask_blend_epi8(upper, low, high);
}

// The interleaving unpacks work within 128-bit lanes: byte 4 q + j of lane
// L ends up as pixel 16 q + 4 L + j of the 64, so the indices are put in
// that order first.
constexpr uint8_t lane_order(unsigned b) {
    const unsigned lane = b / 16, q = b % 16 / 4, j = b % 4;
    return uint8_t(16 * q + 4 * lane + j);
}
alignas(64) constexpr uint8_t index_order[64] = {
#define ZEDARA_ORDER4(b) lane_order(b), lane_order(b + 1), lane_order(b + 2), lane_order(b + 3)
    ZEDARA_ORDER4(0),  ZEDARA_ORDER4(4),  ZEDARA_ORDER4(8),  ZEDARA_ORDER4(12),
    ZEDARA_ORDER4(16), ZEDARA_ORDER4(20), ZEDARA_ORDER4(24), ZEDARA_ORDER4(28),
    ZEDARA_ORDER4(32), ZEDARA_ORDER4(36), ZEDARA_ORDER4(40), ZEDARA_ORDER4(44),
    ZEDARA_ORDER4(48), ZEDARA_ORDER4(52), ZEDARA_ORDER4(56), ZEDARA_ORDER4(60),
#undef ZEDARA_ORDER4
};

// Sixty-four bytes at k widen to 256 at 4 k, from the last group down: each
// group is written above every byte a lower group still reads.  The bytes
// past the last whole group go first, one at a time.
ZEDARA_VBMI void lookup_vbmi(uint8_t *row, uint32_t width, const ExpandTable &table) {
    const uint32_t whole = width / 64 * 64;
    for (uint32_t i = width; i-- > whole;)
        std::memcpy(row + 4 * size_t(i), table.entries[row[i]], 4);
    if (whole == 0) return;
    Plane planes[4];
    for (unsigned c = 0; c < 4; ++c)
        for (unsigned q = 0; q < 4; ++q)
            planes[c].quarter[q] = _mm512_loadu_si512(table.planes[c] + 64 * q);
    const __m512i order = _mm512_load_si512(index_order);
    for (uint32_t k = whole; k != 0;) {
        k -= 64;
        // (The zero-masked form: GCC 12 warns of the plain one's undefined start.)
        const __m512i index =
            _mm512_maskz_permutexvar_epi8(~__mmask64(0), order, _mm512_loadu_si512(row + k));
        const __mmask64 upper = _mm512_movepi8_mask(index);
        const __m512i r = look_up(planes[0], index, upper), g = look_up(planes[1], index, upper);
        const __m512i b = look_up(planes[2], index, upper), a = look_up(planes[3], index, upper);
        const __m512i rg_low = _mm512_unpacklo_epi8(r, g), rg_high = _mm512_unpackhi_epi8(r, g);
        const __m512i ba_low = _mm512_unpacklo_epi8(b, a), ba_high = _mm512_unpackhi_epi8(b, a);
        uint8_t *out = row + 4 * size_t(k);
        _mm512_storeu_si512(out + 192, _mm512_unpackhi_epi16(rg_high, ba_high));
        _mm512_storeu_si512(out + 128, _mm512_unpacklo_epi16(rg_high, ba_high));
        _mm512_storeu_si512(out + 64, _mm512_unpackhi_epi16(rg_low, ba_low));
        _mm512_storeu_si512(out, _mm512_unpacklo_epi16(rg_low, ba_low));
    }
}

}  // namespace

void add_expand_paths_avx512vbmi(ExpandPaths &paths) { paths.lookup = lookup_vbmi; }

}  // namespace zedara

#endif
