// SPDX-License-Identifier: Zlib
// Row filtering: the reference, the portable paths, and the one place that
// chooses, at load, which instruction set's paths the writer runs.
#include "kernels/filter.hpp"

#include "kernels/filter_bodies.hpp"
#include "platform/cpu_features.hpp"

#if defined(__SSE2__) && defined(__x86_64__)
#include "kernels/x86/filter_x86.hpp"
#define ZEDARA_FILTER_X86 1
#endif

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("O3")
#endif

namespace zedara {

namespace {

namespace body = filter_bodies;

// Bytes left of the row: a = c = 0, so Sub copies, Average halves the byte
// above and Paeth predicts the byte above.
uint32_t filter_head(int type, const uint8_t *raw, const uint8_t *prior, uint8_t *out,
                     uint32_t begin, uint32_t end) {
    uint32_t sum = 0;
    for (uint32_t i = begin; i < end; ++i) {
        // With nothing to the left, Sub and None both leave the raw byte as it is, so only two
        // types need a case.
        uint8_t v = raw[i];
        // Average is (0 + b) / 2, hence the shift: raw 10 under 7 gives 10 - 3 = 7. For Paeth with
        // a = c = 0 the estimate equals b, so b is the nearest neighbour.
        if (type == FILTER_TYPE_AVERAGE)
            v = uint8_t(raw[i] - (prior[i] >> 1));
        else if (type == FILTER_TYPE_PAETH)
            v = uint8_t(raw[i] - prior[i]);
        out[i] = v;
        sum += body::magnitude(v);
    }
    return sum;
}

uint32_t copy_none(const uint8_t *raw, uint8_t *out, uint32_t begin, uint32_t end) {
    for (uint32_t i = begin; i < end; ++i) out[i] = raw[i];
    // The output equals the input here, so the sum can be taken from `raw`.
    return body::magnitudes(raw + begin, end - begin);
}

// The initialisers are positional and must follow the member order of FilterPaths.
constexpr FilterPaths portable_paths = {body::sub, body::up, body::average, body::paeth,
                                        body::magnitudes};

// Indexed by the integer value of FilterIsa, so the size and order must match that enum.
struct PathsByIsa {
    FilterPaths isa[3];
};

PathsByIsa build_paths() {
    PathsByIsa all{};
    all.isa[int(FilterIsa::scalar)] = portable_paths;
    all.isa[int(FilterIsa::sse2)] = portable_paths;
    all.isa[int(FilterIsa::avx2)] = portable_paths;
#if ZEDARA_FILTER_X86
    // The order matters: the SSE2 set is completed before it is copied as the base for AVX2, so
    // any path AVX2 does not replace stays the SSE2 one.
    add_filter_paths_sse2(all.isa[int(FilterIsa::sse2)]);
    all.isa[int(FilterIsa::avx2)] = all.isa[int(FilterIsa::sse2)];
    add_filter_paths_avx2(all.isa[int(FilterIsa::avx2)]);
#endif
    return all;
}

const PathsByIsa &paths_by_isa() {
    // A function-local static is built on first use, so the table is ready even when the first
    // call comes during static initialisation.
    static const PathsByIsa all = build_paths();
    return all;
}

FilterIsa detect_isa() {
#if ZEDARA_FILTER_X86
    // SSE2 needs no runtime test, because this branch is compiled only when the compiler already
    // targets it.
    return cpu_features().avx2 ? FilterIsa::avx2 : FilterIsa::sse2;
#else
    return FilterIsa::scalar;
#endif
}

// Chosen once at load, read only after.
const FilterIsa detected_isa = detect_isa();
// Must stay below `detected_isa`: namespace-scope variables in one file are initialised in order
// of definition, and this one uses that value as its index.
const FilterPaths &chosen_paths = paths_by_isa().isa[int(detected_isa)];

uint32_t run_paths(const FilterPaths &paths, int type, const uint8_t *raw, const uint8_t *prior,
                   uint8_t *out, uint32_t begin, uint32_t end, uint32_t bpp) {
    // Up looks only at the byte above, so it needs no split at the first pixel.
    if (type == FILTER_TYPE_UP) return paths.up(raw, prior, out, begin, end);
    uint32_t sum = 0;
    // The range is split at `bpp`, since the body paths read bpp bytes back. With bpp 4, the range
    // 0 to 10 becomes head 0 to 4 and body 4 to 10; the range 6 to 10 has no head, and 0 to 2 has
    // no body.
    uint32_t head_end = end < bpp ? end : bpp;
    if (begin < head_end) sum += filter_head(type, raw, prior, out, begin, head_end);
    uint32_t body_begin = begin > bpp ? begin : bpp;
    if (body_begin >= end) return sum;
    switch (type) {
        case FILTER_TYPE_SUB: return sum + paths.sub(raw, out, body_begin, end, bpp);
        case FILTER_TYPE_AVERAGE: return sum + paths.average(raw, prior, out, body_begin, end, bpp);
        case FILTER_TYPE_PAETH: return sum + paths.paeth(raw, prior, out, body_begin, end, bpp);
        // None arrives here, and so does any unknown type, which is copied unfiltered.
        default: return sum + copy_none(raw, out, body_begin, end);
    }
}

FilterIsa usable(FilterIsa isa) {
#if !ZEDARA_FILTER_X86
    // Only builds without the x86 paths change the request. Elsewhere it passes through without a
    // processor check, so the caller must name a set the processor supports.
    isa = FilterIsa::scalar;
#endif
    return isa;
}

}  // namespace

FilterIsa filter_best_isa() { return detected_isa; }

uint32_t filter_range(int type, const uint8_t *raw, const uint8_t *prior, uint8_t *out,
                      uint32_t begin, uint32_t end, uint32_t bpp) {
    return run_paths(chosen_paths, type, raw, prior, out, begin, end, bpp);
}

uint32_t filter_range_with(FilterIsa isa, int type, const uint8_t *raw, const uint8_t *prior,
                           uint8_t *out, uint32_t begin, uint32_t end, uint32_t bpp) {
    return run_paths(paths_by_isa().isa[int(usable(isa))], type, raw, prior, out, begin, end, bpp);
}

uint32_t magnitude_sum(const uint8_t *bytes, uint32_t n) {
    return chosen_paths.magnitudes(bytes, n);
}

uint32_t magnitude_sum_with(FilterIsa isa, const uint8_t *bytes, uint32_t n) {
    return paths_by_isa().isa[int(usable(isa))].magnitudes(bytes, n);
}

uint32_t filter_range_reference(int type, const uint8_t *raw, const uint8_t *prior, uint8_t *out,
                                uint32_t begin, uint32_t end, uint32_t bpp) {
    uint32_t sum = 0;
    for (uint32_t i = begin; i < end; ++i) {
        int x = raw[i];
        // The left neighbour comes from the unfiltered row, so `out` must not overwrite `raw`. A
        // range starting past the first pixel still needs the bpp bytes before it.
        int a = i >= bpp ? raw[i - bpp] : 0;
        int b = prior[i];
        int c = i >= bpp ? prior[i - bpp] : 0;
        int predicted = 0;
        switch (type) {
            case FILTER_TYPE_SUB: predicted = a; break;
            case FILTER_TYPE_UP: predicted = b; break;
            // The sum is taken in int and keeps its ninth bit: 200 and 100 average to 150.
            case FILTER_TYPE_AVERAGE: predicted = (a + b) / 2; break;
            case FILTER_TYPE_PAETH: predicted = paeth_predictor(a, b, c); break;
            default: break;
        }
        // The difference wraps modulo 256: 5 - 10 is stored as 251, and the sum below counts it as
        // 256 - 251 = 5.
        uint8_t v = uint8_t(x - predicted);
        out[i] = v;
        sum += v < 128 ? v : 256u - v;
    }
    return sum;
}

}  // namespace zedara
