// SPDX-License-Identifier: Zlib
// The widening kernels: every instruction set's path of every kernel
// against the reference, on widths around each path's groups, with
// nothing written past the row; and the reference against hand-made rows.
#include "kernels/expand.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <random>
#include <vector>

using zedara::ExpandIsa;
using zedara::ExpandPaths;

namespace {

std::vector<ExpandIsa> isas_here() {
    std::vector<ExpandIsa> isas{ExpandIsa::scalar};
    const ExpandIsa best = zedara::expand_best_isa();
    if (best == ExpandIsa::ssse3 || best == ExpandIsa::avx2) isas.push_back(ExpandIsa::ssse3);
    if (best == ExpandIsa::avx2 || best == ExpandIsa::avx512vbmi) isas.push_back(ExpandIsa::avx2);
    if (best == ExpandIsa::avx512vbmi) isas.push_back(ExpandIsa::avx512vbmi);
    return isas;
}

using Bytes = std::vector<uint8_t>;

// One kernel run on a row of `width` pixels that has room for four bytes
// each, the same way through any set of paths.
struct Kernel {
    const char *name;
    unsigned values;  // input bytes are drawn from 0 .. values - 1
    std::function<void(const ExpandPaths &, uint8_t *, uint32_t)> run;
};

zedara::ExpandTable table;
const uint8_t key[3] = {1, 2, 0};

const Kernel kernels[] = {
    {"lookup", 256, [](const ExpandPaths &p, uint8_t *r, uint32_t w) { p.lookup(r, w, table); }},
    {"gray after", 256,
     [](const ExpandPaths &p, uint8_t *r, uint32_t w) { p.gray(r, w, 0xA5, true); }},
    {"gray before", 256,
     [](const ExpandPaths &p, uint8_t *r, uint32_t w) { p.gray(r, w, 0x3C, false); }},
    {"gray alpha", 256, [](const ExpandPaths &p, uint8_t *r, uint32_t w) { p.gray_alpha(r, w); }},
    {"rgb16 filler after", 256,
     [](const ExpandPaths &p, uint8_t *r, uint32_t w) {
         p.rgb16_filler(r, w / 2, {1, 2}, true);
     }},
    {"rgb16 filler before", 256,
     [](const ExpandPaths &p, uint8_t *r, uint32_t w) {
         p.rgb16_filler(r, w / 2, {3, 4}, false);
     }},
    // Few values, so that many pixels equal the key and many differ in one sample.
    {"rgb key", 3, [](const ExpandPaths &p, uint8_t *r, uint32_t w) { p.rgb_key(r, w, key); }},
    {"high bytes", 256,
     [](const ExpandPaths &p, uint8_t *r, uint32_t w) { p.high_bytes(r, 2 * w); }},
};

TEST(ExpandKernels, EveryPathMatchesReference) {
    std::mt19937 rng(2323);
    for (auto &e : table.entries)
        for (auto &b : e) b = uint8_t(rng());
    zedara::fill_planes(table);
    const size_t guard = 64;
    for (ExpandIsa isa : isas_here()) {
        const ExpandPaths &paths = zedara::expand_paths_of(isa);
        for (const Kernel &k : kernels) {
            for (uint32_t width : {0u,  1u,  2u,  3u,  4u,  5u,  7u,  8u,  9u,   15u,  16u,  17u,
                                   31u, 32u, 33u, 47u, 48u, 63u, 64u, 65u, 100u, 257u, 1000u}) {
                Bytes row(4 * size_t(width) + guard);
                for (auto &b : row) b = uint8_t(rng() % k.values);
                Bytes want = row;
                k.run(zedara::expand_reference(), want.data(), width);
                k.run(paths, row.data(), width);
                ASSERT_EQ(row, want) << k.name << ", isa " << int(isa) << ", width " << width;
            }
        }
    }
}

// The paths chosen at load are those of the best instruction set found.
TEST(ExpandKernels, ChosenPathsAreTheBest) {
    // Planes are byte k of every entry.
    zedara::fill_planes(table);
    EXPECT_EQ(table.planes[2][77], table.entries[77][2]);
    const ExpandPaths &chosen = zedara::expand_paths();
    const ExpandPaths &best = zedara::expand_paths_of(zedara::expand_best_isa());
    EXPECT_EQ(chosen.lookup, best.lookup);
    EXPECT_EQ(chosen.gray, best.gray);
    EXPECT_EQ(chosen.gray_alpha, best.gray_alpha);
    EXPECT_EQ(chosen.rgb16_filler, best.rgb16_filler);
    EXPECT_EQ(chosen.rgb_key, best.rgb_key);
    EXPECT_EQ(chosen.high_bytes, best.high_bytes);
}

TEST(ExpandKernels, ReferenceDefinition) {
    const ExpandPaths &ref = zedara::expand_reference();
    struct Case {
        const char *name;
        Bytes in;
        std::function<void(uint8_t *)> run;
        Bytes want;
    };
    static zedara::ExpandTable three{};
    const uint8_t colours[3][4] = {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10, 11, 12}};
    std::memcpy(three.entries, colours, sizeof colours);
    static const uint8_t black[3] = {0, 0, 0};
    const Case cases[] = {
        {"lookup",
         {2, 0, 0, 0, 0, 0, 0, 0},
         [&](uint8_t *r) { ref.lookup(r, 2, three); },
         {9, 10, 11, 12, 1, 2, 3, 4}},
        {"gray after",
         {7, 8, 0, 0, 0, 0, 0, 0},
         [&](uint8_t *r) { ref.gray(r, 2, 9, true); },
         {7, 7, 7, 9, 8, 8, 8, 9}},
        {"gray before",
         {7, 8, 0, 0, 0, 0, 0, 0},
         [&](uint8_t *r) { ref.gray(r, 2, 9, false); },
         {9, 7, 7, 7, 9, 8, 8, 8}},
        {"gray alpha",
         {7, 1, 8, 2, 0, 0, 0, 0},
         [&](uint8_t *r) { ref.gray_alpha(r, 2); },
         {7, 7, 7, 1, 8, 8, 8, 2}},
        {"rgb key",
         {0, 0, 0, 0, 0, 1, 0, 0},
         [&](uint8_t *r) { ref.rgb_key(r, 2, black); },
         {0, 0, 0, 0, 0, 0, 1, 255}},
        {"high bytes",
         {1, 2, 3, 4, 5, 6, 7, 8},
         [&](uint8_t *r) { ref.high_bytes(r, 4); },
         {1, 3, 5, 7, 5, 6, 7, 8}},
    };
    for (const Case &c : cases) {
        Bytes row = c.in;
        c.run(row.data());
        EXPECT_EQ(row, c.want) << c.name;
    }
}

}  // namespace
