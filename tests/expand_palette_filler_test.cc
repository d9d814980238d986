// SPDX-License-Identifier: Zlib
// The one-pass palette expansion with a filler gives what palette
// expansion followed by the filler step gives, for every index depth,
// ragged widths, and the filler on either side.
#include "core/records.hpp"
#include "transform/steps.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

namespace {

// Runs palette expansion with a filler along two routes and compares the results. Each round fills
// a row with random indices, copies it with its descriptor, then sends the copy through
// png_do_expand_palette and png_do_read_filler and the original through the single combined call.
// Both routes must agree on the descriptor fields and on the bytes the final rowbytes covers.
TEST(ExpandPaletteWithFiller, MatchesExpansionThenFiller) {
    std::mt19937 rng(11);
    png_rgb_triple palette[256];
    for (auto &p : palette) p = {uint8_t(rng()), uint8_t(rng()), uint8_t(rng())};
    for (int depth : {1, 2, 4, 8}) {
        for (uint32_t width : {0u, 1u, 3u, 4u, 5u, 7u, 8u, 9u, 31u, 64u, 257u}) {
            for (bool after : {true, false}) {
                SCOPED_TRACE(::testing::Message()
                             << "depth " << depth << " width " << width << " after " << after);
                png_row_desc desc{};
                desc.width = width;
                desc.color_type = COLOR_TYPE_PALETTE;
                zedara::set_row_layout(&desc, 1, uint8_t(depth));
                // Expansion happens in place, so the buffer is sized for the widened row: four
                // bytes per pixel, plus eight that keep data() usable at width 0.
                std::vector<uint8_t> row(size_t(width) * 4 + 8, 0xEE);
                for (uint32_t i = 0; i < desc.rowbytes; ++i) row[i] = uint8_t(rng());
                std::vector<uint8_t> expected = row;
                // The descriptor is copied too, because each route rewrites the layout it is
                // handed.
                png_row_desc expected_desc = desc;
                png_do_expand_palette(&expected_desc, expected.data(), palette, nullptr, 0);
                png_do_read_filler(&expected_desc, expected.data(), 0x5A,
                                   after ? FLAG_FILLER_AFTER : 0);

                // Must run after the copies above are taken, since it overwrites the packed
                // indices in row.
                zedara::expand_palette_with_filler(&desc, row.data(), palette, 0x5A, after);
                EXPECT_EQ(desc.color_type, expected_desc.color_type);
                EXPECT_EQ(desc.channels, expected_desc.channels);
                EXPECT_EQ(desc.pixel_depth, expected_desc.pixel_depth);
                EXPECT_EQ(desc.rowbytes, expected_desc.rowbytes);
                EXPECT_TRUE(
                    std::equal(row.begin(), row.begin() + long(desc.rowbytes), expected.begin()));
            }
        }
    }
}

}  // namespace
