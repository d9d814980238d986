// SPDX-License-Identifier: Zlib
// Row unfiltering: the reference, the scalar paths, and the one place that
// chooses, at load, which instruction set's paths the row decoder runs.
#include "kernels/unfilter.hpp"

#include "kernels/paeth.hpp"
#include "kernels/unfilter_scalar.hpp"
#include "platform/cpu_features.hpp"

#if defined(__SSE2__) && defined(__x86_64__)
#include "kernels/x86/unfilter_x86.hpp"
#define ZEDARA_UNFILTER_X86 1
#endif

namespace zedara {

// ---------------------------------------------------------------------------
// Reference: one byte at a time, exactly as the filters are defined.

void unfilter_reference(int filter, uint32_t bpp, uint32_t n, uint8_t *x, const uint8_t *p) {
    // Every case runs in place from left to right, because x[i - bpp] has to hold the already
    // decoded byte when x[i] is computed.
    switch (filter) {
        case ROW_FILTER_SUB:
            for (uint32_t i = bpp; i < n; ++i) x[i] = uint8_t(x[i] + x[i - bpp]);
            break;
        case ROW_FILTER_UP:
            for (uint32_t i = 0; i < n; ++i) x[i] = uint8_t(x[i] + p[i]);
            break;
        case ROW_FILTER_AVERAGE:
            // The first pixel has no left neighbour, which counts as zero, so the average is half
            // the byte above. The i < n test covers rows shorter than one pixel.
            for (uint32_t i = 0; i < n && i < bpp; ++i) x[i] = uint8_t(x[i] + p[i] / 2);
            // The sum is taken wider than a byte so its carry survives the shift: 255 and 255 give
            // 510, then 255.
            for (uint32_t i = bpp; i < n; ++i)
                x[i] = uint8_t(x[i] + ((unsigned(p[i]) + unsigned(x[i - bpp])) >> 1));
            break;
        case ROW_FILTER_PAETH:
            // With left and upper left both zero the Paeth predictor always yields the byte above,
            // so the first pixel is decoded as in Up.
            for (uint32_t i = 0; i < n && i < bpp; ++i) x[i] = uint8_t(x[i] + p[i]);
            for (uint32_t i = bpp; i < n; ++i)
                x[i] = uint8_t(x[i] + paeth_predictor(x[i - bpp], p[i], p[i - bpp]));
            break;
        default: break;
    }
}

namespace {

using namespace unfilter;

// set_sizes takes a class template, so each loop is wrapped in a struct whose static run has the
// UnfilterRow signature.
template <uint32_t Bpp>
struct SubScalar {
    static void run(uint32_t n, uint8_t *x, const uint8_t *) { sub_scalar<Bpp>(n, x); }
};
// Up never looks at the left pixel, so Bpp goes unused and all eight sizes run the same loop.
template <uint32_t Bpp>
struct UpScalar {
    static void run(uint32_t n, uint8_t *x, const uint8_t *p) { up_scalar(n, x, p); }
};
template <uint32_t Bpp>
struct AverageScalar {
    static void run(uint32_t n, uint8_t *x, const uint8_t *p) { average_scalar<Bpp>(n, x, p); }
};
template <uint32_t Bpp>
struct PaethScalar {
    static void run(uint32_t n, uint8_t *x, const uint8_t *p) { paeth_scalar<Bpp>(n, x, p); }
};

// Fills all 32 slots, so a table copied from this one has no null entry even where an instruction
// set adds nothing.
UnfilterPaths scalar_paths() {
    UnfilterPaths paths{};
    set_sizes<SubScalar, 1, 2, 3, 4, 5, 6, 7, 8>(paths.row[ROW_FILTER_SUB - 1]);
    set_sizes<UpScalar, 1, 2, 3, 4, 5, 6, 7, 8>(paths.row[ROW_FILTER_UP - 1]);
    set_sizes<AverageScalar, 1, 2, 3, 4, 5, 6, 7, 8>(paths.row[ROW_FILTER_AVERAGE - 1]);
    set_sizes<PaethScalar, 1, 2, 3, 4, 5, 6, 7, 8>(paths.row[ROW_FILTER_PAETH - 1]);
    return paths;
}

// Each instruction set starts from the one below it and replaces what it
// does better.
struct PathsByIsa {
    UnfilterPaths isa[4];
};

// Each table must be complete before the next copies it. Without the x86 paths only the scalar
// table is filled and the other three keep null pointers.
PathsByIsa build_paths() {
    PathsByIsa all{};
    all.isa[int(UnfilterIsa::scalar)] = scalar_paths();
#if ZEDARA_UNFILTER_X86
    all.isa[int(UnfilterIsa::sse2)] = all.isa[int(UnfilterIsa::scalar)];
    add_unfilter_paths_sse2(all.isa[int(UnfilterIsa::sse2)]);
    all.isa[int(UnfilterIsa::ssse3)] = all.isa[int(UnfilterIsa::sse2)];
    add_unfilter_paths_ssse3(all.isa[int(UnfilterIsa::ssse3)]);
    all.isa[int(UnfilterIsa::avx2)] = all.isa[int(UnfilterIsa::ssse3)];
    add_unfilter_paths_avx2(all.isa[int(UnfilterIsa::avx2)]);
#endif
    return all;
}

// Built on the first call, so the initialiser of chosen_paths can rely on it during static
// initialisation.
const PathsByIsa &paths_by_isa() {
    static const PathsByIsa all = build_paths();
    return all;
}

UnfilterIsa detect_isa() {
#if ZEDARA_UNFILTER_X86
    const CpuFeatures &cpu = cpu_features();
    if (cpu.avx2) return UnfilterIsa::avx2;
    if (cpu.ssse3) return UnfilterIsa::ssse3;
    // No run-time test is needed, since this branch is compiled only when the build already
    // assumes SSE2.
    return UnfilterIsa::sse2;
#else
    return UnfilterIsa::scalar;
#endif
}

// Chosen once at load, read only after.
const UnfilterIsa detected_isa = detect_isa();
// Must stay below detected_isa: constants in one file are initialised in the order they are
// defined.
const UnfilterPaths &chosen_paths = paths_by_isa().isa[int(detected_isa)];

inline void run_paths(const UnfilterPaths &paths, int filter, uint32_t bpp, uint32_t n, uint8_t *x,
                      const uint8_t *p) {
    // Besides leaving unfiltered rows alone, this keeps filter - 1 within the table's four rows.
    if (filter < ROW_FILTER_SUB || filter > ROW_FILTER_PAETH) return;
    // A zero would wrap bpp - 1 round to a huge index.
    if (bpp == 0) bpp = 1;
    // Never a PNG pixel, but a caller may pass it.
    if (bpp > 8) return unfilter_reference(filter, bpp, n, x, p);
    // For example, Paeth with three-byte pixels runs row[3][2].
    paths.row[filter - 1][bpp - 1](n, x, p);
}

}  // namespace

UnfilterIsa unfilter_best_isa() { return detected_isa; }

void unfilter_fast(int filter, uint32_t bpp, uint32_t n, uint8_t *x, const uint8_t *p) {
    run_paths(chosen_paths, filter, bpp, n, x, p);
}

void unfilter_with(UnfilterIsa isa, int filter, uint32_t bpp, uint32_t n, uint8_t *x,
                   const uint8_t *p) {
#if !ZEDARA_UNFILTER_X86
    // The other tables are empty in this build, so any request is served by the scalar one.
    isa = UnfilterIsa::scalar;
#endif
    run_paths(paths_by_isa().isa[int(isa)], filter, bpp, n, x, p);
}

}  // namespace zedara
