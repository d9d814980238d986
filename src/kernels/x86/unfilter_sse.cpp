// SPDX-License-Identifier: Zlib
// The SSE2 and SSSE3 unfilter paths, for the pixel sizes PNG images have.
// Pixels of one and two bytes take the narrow Paeth on every x86 processor.
#if defined(__SSE2__) && defined(__x86_64__)

#include "kernels/unfilter_scalar.hpp"
#include "kernels/x86/unfilter_paeth_narrow.hpp"
#include "kernels/x86/unfilter_simd.hpp"
#include "kernels/x86/unfilter_x86.hpp"

namespace zedara {
namespace {

using namespace unfilter;
using namespace unfilter::x86;

template <uint32_t Bpp>
struct SubSse2 {
    static void run(uint32_t n, uint8_t *x, const uint8_t *) { sub_sse2<Bpp>(n, x); }
};
template <uint32_t Bpp>
struct UpSse2 {
    static void run(uint32_t n, uint8_t *x, const uint8_t *p) { up_sse2(n, x, p); }
};
// A lone byte or two per pixel leave a vector little to do side by side in
// Average: pixels of 3 bytes and more only.
template <uint32_t Bpp>
struct AverageSse2 {
    static void run(uint32_t n, uint8_t *x, const uint8_t *p) { average_sse2<Bpp>(n, x, p); }
};
template <uint32_t Bpp>
struct PaethSse2 {
    static void run(uint32_t n, uint8_t *x, const uint8_t *p) { paeth_sse2<Bpp>(n, x, p); }
};
template <uint32_t Bpp>
__attribute__((flatten)) void paeth_narrow_sse2(uint32_t n, uint8_t *x, const uint8_t *p) {
    paeth_narrow<Bpp>(n, x, p);
}
template <uint32_t Bpp>
struct PaethNarrow {
    static void run(uint32_t n, uint8_t *x, const uint8_t *p) { paeth_narrow_sse2<Bpp>(n, x, p); }
};
// Pixels of 4 and 8 bytes broadcast with one plain SSE2 shuffle already.
template <uint32_t Bpp>
struct SubSsse3 {
    static void run(uint32_t n, uint8_t *x, const uint8_t *) { sub_ssse3<Bpp>(n, x); }
};
template <uint32_t Bpp>
struct PaethSsse3 {
    static void run(uint32_t n, uint8_t *x, const uint8_t *p) { paeth_ssse3<Bpp>(n, x, p); }
};

}  // namespace

void add_unfilter_paths_sse2(UnfilterPaths &paths) {
    set_sizes<SubSse2, 1, 2, 3, 4, 6, 8>(paths.row[ROW_FILTER_SUB - 1]);
    set_sizes<UpSse2, 1, 2, 3, 4, 5, 6, 7, 8>(paths.row[ROW_FILTER_UP - 1]);
    set_sizes<AverageSse2, 3, 4, 6, 8>(paths.row[ROW_FILTER_AVERAGE - 1]);
    set_sizes<PaethNarrow, 1, 2>(paths.row[ROW_FILTER_PAETH - 1]);
    set_sizes<PaethSse2, 3, 4, 6, 8>(paths.row[ROW_FILTER_PAETH - 1]);
}

void add_unfilter_paths_ssse3(UnfilterPaths &paths) {
    set_sizes<SubSsse3, 1, 2, 3, 6>(paths.row[ROW_FILTER_SUB - 1]);
    set_sizes<PaethSsse3, 3, 4, 6, 8>(paths.row[ROW_FILTER_PAETH - 1]);
}

}  // namespace zedara

#endif
