// SPDX-License-Identifier: Zlib
// Test images encoded here, independently of the library: random pixels of
// any depth and colour type, their interlace passes, rows filtered with
// every filter type, and whole datastreams built from them.
#pragma once

#include "core/records.hpp"

#include <cstddef>
#include <cstdint>
#include <vector>

#include "support/png_builder.hpp"

namespace ztest {

struct Image {
    uint32_t width = 0, height = 0;
    int bit_depth = 8, color_type = COLOR_TYPE_GRAY;
    Bytes pixels;  // packed rows

    int channels() const {
        static const int by_type[7] = {1, 0, 3, 1, 2, 0, 4};
        return by_type[color_type];
    }
    uint32_t bits() const { return uint32_t(bit_depth * channels()); }
    uint32_t rowbytes(uint32_t w) const { return (w * bits() + 7) / 8; }
    uint32_t rowbytes() const { return rowbytes(width); }
    const uint8_t *row(uint32_t y) const { return pixels.data() + size_t(y) * rowbytes(); }
};

// Random bytes; the bits past the last pixel of every row are zero.
Image random_image(uint32_t w, uint32_t h, int depth, int color, uint32_t seed);

// Columns and lines of interlace pass p (0 to 6) of a w x h image.
uint32_t pass_cols(uint32_t w, int p);
uint32_t pass_lines(uint32_t h, int p);
// The packed rows of pass p; none when the pass has no columns.
std::vector<Bytes> pass_image(const Image &img, int p);

// The image data, filtered row by row (pass by pass when interlaced), with
// filter types cycling through 0..4 so that every unfilter step is used.
Bytes filtered_data(const Image &img, bool interlaced);

// Splits a zlib stream into IDAT chunks of `piece` bytes.
void add_idats(PngBuilder &b, const Bytes &z, size_t piece);

// A whole datastream of `img`, its image data in IDAT chunks of `piece` bytes.
Bytes png_of(const Image &img, bool interlaced, size_t piece = 1 << 20);

// Zeroes the bits past the last pixel of every row: readers differ in what
// they leave there.
void clear_padding(Bytes &rows, uint32_t width, uint32_t bits, uint32_t rowbytes);

}  // namespace ztest
