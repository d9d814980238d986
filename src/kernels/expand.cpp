// SPDX-License-Identifier: Zlib
// Widening to four bytes a pixel: the reference, the scalar paths, and the
// one place that chooses, at load, which instruction set's paths the row
// steps run.
#include "kernels/expand.hpp"

#include <cstddef>
#include <cstring>

#include "platform/cpu_features.hpp"

#if defined(__SSE2__) && defined(__x86_64__)
#include "kernels/x86/expand_x86.hpp"
#define ZEDARA_EXPAND_X86 1
#endif

namespace zedara {
namespace {

// ---------------------------------------------------------------------------
// Reference: one pixel at a time from the last, each read before the wider
// pixels above it are written over it.

void lookup_reference(uint8_t *row, uint32_t width, const ExpandTable &table) {
    for (uint32_t i = width; i-- > 0;) {
        const uint8_t *e = table.entries[row[i]];
        for (unsigned k = 0; k < 4; ++k) row[4 * size_t(i) + k] = e[k];
    }
}

void gray_reference(uint8_t *row, uint32_t width, uint8_t fill, bool after) {
    const unsigned at = after ? 3 : 0, from = after ? 0 : 1;
    for (uint32_t i = width; i-- > 0;) {
        const uint8_t g = row[i];
        for (unsigned k = 0; k < 3; ++k) row[4 * size_t(i) + from + k] = g;
        row[4 * size_t(i) + at] = fill;
    }
}

void gray_alpha_reference(uint8_t *row, uint32_t width) {
    for (uint32_t i = width; i-- > 0;) {
        const uint8_t g = row[2 * size_t(i)], a = row[2 * size_t(i) + 1];
        for (unsigned k = 0; k < 3; ++k) row[4 * size_t(i) + k] = g;
        row[4 * size_t(i) + 3] = a;
    }
}

void rgb16_filler_reference(uint8_t *row, uint32_t width, const uint8_t (&fill)[2], bool after) {
    const unsigned at = after ? 6 : 0, from = after ? 0 : 2;
    for (uint32_t i = width; i-- > 0;) {
        uint8_t p[6];
        for (unsigned k = 0; k < 6; ++k) p[k] = row[6 * size_t(i) + k];
        for (unsigned k = 0; k < 6; ++k) row[8 * size_t(i) + from + k] = p[k];
        row[8 * size_t(i) + at] = fill[0];
        row[8 * size_t(i) + at + 1] = fill[1];
    }
}

void rgb_key_reference(uint8_t *row, uint32_t width, const uint8_t (&key)[3]) {
    for (uint32_t i = width; i-- > 0;) {
        const uint8_t p[3] = {row[3 * size_t(i)], row[3 * size_t(i) + 1], row[3 * size_t(i) + 2]};
        const bool transparent = p[0] == key[0] && p[1] == key[1] && p[2] == key[2];
        for (unsigned k = 0; k < 3; ++k) row[4 * size_t(i) + k] = p[k];
        row[4 * size_t(i) + 3] = transparent ? 0 : 255;
    }
}

void high_bytes_reference(uint8_t *row, size_t samples) {
    for (size_t i = 0; i < samples; ++i) row[i] = row[2 * i];
}

// ---------------------------------------------------------------------------
// Scalar paths: whole words instead of bytes.

void lookup_scalar(uint8_t *row, uint32_t width, const ExpandTable &table) {
    lookup_entries(row, width, table.entries);
}

void gray_scalar(uint8_t *row, uint32_t width, uint8_t fill, bool after) {
    for (uint32_t i = width; i-- > 0;) {
        const uint8_t g = row[i];
        const uint8_t pixel[4] = {after ? g : fill, g, g, after ? fill : g};
        std::memcpy(row + 4 * size_t(i), pixel, 4);
    }
}

constexpr ExpandPaths reference_paths{lookup_reference,     gray_reference,
                                      gray_alpha_reference, rgb16_filler_reference,
                                      rgb_key_reference,    high_bytes_reference};
constexpr ExpandPaths scalar_paths{lookup_scalar,          gray_scalar,       gray_alpha_reference,
                                   rgb16_filler_reference, rgb_key_reference, high_bytes_reference};

// Each instruction set starts from the one below it and replaces what it
// does better.
struct PathsByIsa {
    ExpandPaths isa[4];
};

PathsByIsa build_paths() {
    PathsByIsa all{{scalar_paths, scalar_paths, scalar_paths, scalar_paths}};
#if ZEDARA_EXPAND_X86
    add_expand_paths_ssse3(all.isa[int(ExpandIsa::ssse3)]);
    all.isa[int(ExpandIsa::avx2)] = all.isa[int(ExpandIsa::ssse3)];
    add_expand_paths_avx2(all.isa[int(ExpandIsa::avx2)]);
    all.isa[int(ExpandIsa::avx512vbmi)] = all.isa[int(ExpandIsa::avx2)];
    add_expand_paths_avx512vbmi(all.isa[int(ExpandIsa::avx512vbmi)]);
#endif
    return all;
}

const PathsByIsa &paths_by_isa() {
    static const PathsByIsa all = build_paths();
    return all;
}

ExpandIsa detect_isa() {
#if ZEDARA_EXPAND_X86
    const CpuFeatures &cpu = cpu_features();
    if (cpu.avx512vbmi && cpu.avx2) return ExpandIsa::avx512vbmi;
    if (cpu.avx2) return ExpandIsa::avx2;
    if (cpu.ssse3) return ExpandIsa::ssse3;
#endif
    return ExpandIsa::scalar;
}

// Chosen once at load, read only after.
const ExpandIsa detected_isa = detect_isa();
const ExpandPaths &chosen_paths = paths_by_isa().isa[int(detected_isa)];

}  // namespace

void fill_planes(ExpandTable &table) {
    for (unsigned i = 0; i < 256; ++i)
        for (unsigned k = 0; k < 4; ++k) table.planes[k][i] = table.entries[i][k];
}

// Four pixels at a time: their bytes are read before any entry is written,
// and the entries land at or above the bytes still to be read.
void lookup_entries(uint8_t *row, uint32_t width, const uint8_t (*entries)[4]) {
    uint32_t i = width;
    for (; i % 4 != 0; --i) std::memcpy(row + 4 * size_t(i - 1), entries[row[i - 1]], 4);
    while (i != 0) {
        i -= 4;
        const uint8_t a = row[i], b = row[i + 1], c = row[i + 2], d = row[i + 3];
        uint8_t *out = row + 4 * size_t(i);
        std::memcpy(out, entries[a], 4);
        std::memcpy(out + 4, entries[b], 4);
        std::memcpy(out + 8, entries[c], 4);
        std::memcpy(out + 12, entries[d], 4);
    }
}

const ExpandPaths &expand_reference() { return reference_paths; }

const ExpandPaths &expand_paths_of(ExpandIsa isa) {
#if !ZEDARA_EXPAND_X86
    isa = ExpandIsa::scalar;
#endif
    return paths_by_isa().isa[int(isa)];
}

ExpandIsa expand_best_isa() { return detected_isa; }

const ExpandPaths &expand_paths() { return chosen_paths; }

}  // namespace zedara
