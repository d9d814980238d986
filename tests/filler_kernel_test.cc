// SPDX-License-Identifier: Zlib
// The RGB8 filler kernel: every path against the reference, both filler
// positions, widths around the groups of four, nothing written past the row.
#include "kernels/filler.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using zedara::FillerIsa;

namespace {

std::vector<FillerIsa> isas_here() {
    std::vector<FillerIsa> isas{FillerIsa::scalar};
    if (zedara::filler_best_isa() == FillerIsa::ssse3) isas.push_back(FillerIsa::ssse3);
    return isas;
}

TEST(FillerKernel, EveryPathMatchesReference) {
    std::mt19937 rng(4242);
    const size_t guard = 32;
    for (FillerIsa isa : isas_here()) {
        for (bool after : {true, false}) {
            for (uint32_t width :
                 {0u, 1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u, 15u, 16u, 17u, 63u, 257u, 1000u}) {
                // Room for the widened row and guard bytes behind it.
                std::vector<uint8_t> row(4 * size_t(width) + guard);
                for (auto &b : row) b = uint8_t(rng());
                const uint8_t fill = uint8_t(rng());
                std::vector<uint8_t> want = row;
                zedara::add_filler_rgb8_reference(want.data(), width, fill, after);
                zedara::add_filler_rgb8_with(isa, row.data(), width, fill, after);
                ASSERT_EQ(row, want)
                    << "isa " << int(isa) << (after ? " after" : " before") << " width " << width;
            }
        }
    }
}

TEST(FillerKernel, ReferenceDefinition) {
    uint8_t row[8] = {1, 2, 3, 4, 5, 6, 0, 0};
    zedara::add_filler_rgb8_reference(row, 2, 9, true);
    EXPECT_EQ(std::vector<uint8_t>(row, row + 8), (std::vector<uint8_t>{1, 2, 3, 9, 4, 5, 6, 9}));
    uint8_t before[8] = {1, 2, 3, 4, 5, 6, 0, 0};
    zedara::add_filler_rgb8_reference(before, 2, 9, false);
    EXPECT_EQ(std::vector<uint8_t>(before, before + 8),
              (std::vector<uint8_t>{9, 1, 2, 3, 9, 4, 5, 6}));
}

}  // namespace
