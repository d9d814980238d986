// SPDX-License-Identifier: Zlib
// The AVX2 unfilter paths: Up 32 bytes at a time; Paeth and Average with
// several parts of a row side by side (their serial chains are what costs);
// Sub as the SSSE3 forms in VEX encoding (three-operand, no register copies
// on the chain).
#if defined(__SSE2__) && defined(__x86_64__)

#include "kernels/unfilter_scalar.hpp"
#include "kernels/x86/unfilter_average_parts.hpp"
#include "kernels/x86/unfilter_paeth_narrow.hpp"
#include "kernels/x86/unfilter_paeth_lanes.hpp"
#include "kernels/x86/unfilter_paeth_pixels.hpp"
#include "kernels/x86/unfilter_simd.hpp"
#include "kernels/x86/unfilter_x86.hpp"

namespace zedara {
namespace {

using namespace unfilter;
using namespace unfilter::x86;

__attribute__((target("avx2"))) void up_avx2(uint32_t n, uint8_t *x, const uint8_t *p) {
    uint32_t i = 0;
    for (; i + 32 <= n; i += 32) {
        __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(x + i));
        __m256i b = _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p + i));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(x + i), _mm256_add_epi8(v, b));
    }
    for (; i < n; ++i) x[i] = uint8_t(x[i] + p[i]);
}

// Pixels of up to 4 bytes run four parts of the row side by side; wider
// ones fill a register with two, where one after the other is as fast.
template <uint32_t Bpp>
__attribute__((target("avx2"), flatten)) void paeth_avx2(uint32_t n, uint8_t *x, const uint8_t *p) {
    if constexpr (Bpp <= 4)
        paeth_lanes<Bpp>(n, x, p);
    else
        paeth_pixels<Bpp>(n, x, p);
}

template <uint32_t Bpp>
__attribute__((target("avx2"), flatten)) void paeth_narrow_avx2(uint32_t n, uint8_t *x,
                                                                const uint8_t *p) {
    paeth_lanes<Bpp>(n, x, p);
}

template <uint32_t Bpp>
__attribute__((target("avx2"), flatten)) void sub_avx2(uint32_t n, uint8_t *x) {
    if constexpr (Bpp == 4 || Bpp == 8)
        sub_sse2<Bpp>(n, x);
    else
        sub_ssse3<Bpp>(n, x);
}

template <uint32_t Bpp>
__attribute__((target("avx2"), flatten)) void average_avx2(uint32_t n, uint8_t *x,
                                                           const uint8_t *p) {
    if constexpr (Bpp < 3)
        average_scalar<Bpp>(n, x, p);
    else
        average_lanes<Bpp, 4>(n, x, p);
}

template <uint32_t Bpp>
struct SubAvx2 {
    static void run(uint32_t n, uint8_t *x, const uint8_t *) { sub_avx2<Bpp>(n, x); }
};
template <uint32_t Bpp>
struct UpAvx2 {
    static void run(uint32_t n, uint8_t *x, const uint8_t *p) { up_avx2(n, x, p); }
};
template <uint32_t Bpp>
struct AverageAvx2 {
    static void run(uint32_t n, uint8_t *x, const uint8_t *p) { average_avx2<Bpp>(n, x, p); }
};
template <uint32_t Bpp>
struct PaethAvx2 {
    static void run(uint32_t n, uint8_t *x, const uint8_t *p) { paeth_avx2<Bpp>(n, x, p); }
};

template <uint32_t Bpp>
struct PaethNarrowAvx2 {
    static void run(uint32_t n, uint8_t *x, const uint8_t *p) { paeth_narrow_avx2<Bpp>(n, x, p); }
};
}  // namespace

void add_unfilter_paths_avx2(UnfilterPaths &paths) {
    set_sizes<SubAvx2, 1, 2, 3, 4, 6, 8>(paths.row[ROW_FILTER_SUB - 1]);
    set_sizes<UpAvx2, 1, 2, 3, 4, 5, 6, 7, 8>(paths.row[ROW_FILTER_UP - 1]);
    set_sizes<AverageAvx2, 1, 2, 3, 4, 6, 8>(paths.row[ROW_FILTER_AVERAGE - 1]);
    set_sizes<PaethNarrowAvx2, 1, 2>(paths.row[ROW_FILTER_PAETH - 1]);
    set_sizes<PaethAvx2, 3, 4, 6, 8>(paths.row[ROW_FILTER_PAETH - 1]);
}

}  // namespace zedara

#endif
