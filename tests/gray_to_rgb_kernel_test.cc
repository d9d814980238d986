// SPDX-License-Identifier: Zlib
// The gray8 to RGB8 kernel: every path against the reference, widths
// around the groups of sixteen, nothing written past the row.
#include "kernels/gray_to_rgb.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using zedara::GrayIsa;

namespace {

std::vector<GrayIsa> isas_here() {
    std::vector<GrayIsa> isas{GrayIsa::scalar};
    if (zedara::gray_best_isa() == GrayIsa::ssse3) isas.push_back(GrayIsa::ssse3);
    return isas;
}

TEST(GrayToRgbKernel, EveryPathMatchesReference) {
    std::mt19937 rng(1616);
    const size_t guard = 32;
    for (GrayIsa isa : isas_here()) {
        for (uint32_t width : {0u, 1u, 2u, 15u, 16u, 17u, 31u, 32u, 33u, 47u, 48u, 257u, 1000u}) {
            // Room for the widened row and guard bytes behind it.
            std::vector<uint8_t> row(3 * size_t(width) + guard);
            for (auto &b : row) b = uint8_t(rng());
            std::vector<uint8_t> want = row;
            zedara::gray8_to_rgb8_reference(want.data(), width);
            zedara::gray8_to_rgb8_with(isa, row.data(), width);
            ASSERT_EQ(row, want) << "isa " << int(isa) << " width " << width;
        }
    }
}

TEST(GrayToRgbKernel, ReferenceDefinition) {
    uint8_t row[6] = {7, 9, 0, 0, 0, 0};
    zedara::gray8_to_rgb8_reference(row, 2);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 6), (std::vector<uint8_t>{7, 7, 7, 9, 9, 9}));
}

}  // namespace
