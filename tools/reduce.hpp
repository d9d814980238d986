// SPDX-License-Identifier: Zlib
// The lossless reductions of recompress and encode: an image judged in
// 16-bit RGBA, written in the smallest PNG formats that hold it exactly.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zpng_decode.hpp"

namespace zpng {

// Every pixel as 16-bit red, green, blue and alpha, the form in which an
// image and any of its reductions are compared.
struct Rgba16 {
    uint32_t width = 0, height = 0;
    std::vector<uint16_t> samples;  // 4 per pixel
};

// The PNG's pixels in that form (a still image, or an animation's IDAT
// image); false with `error` when it does not decode.
bool decode_rgba16(const Bytes &png, Rgba16 &out, std::string &error);

struct PaletteColour {
    uint8_t red, green, blue, alpha;
};

// A storage format with the colour chunks it needs.
struct Format {
    int color_type = 0, bit_depth = 8;
    std::vector<PaletteColour> palette;  // colour type 3: PLTE, and tRNS up to the last alpha < 255
    bool keyed = false;                  // gray or RGB: tRNS names this colour transparent
    uint16_t key[3] = {0, 0, 0};         // in the format's depth
    std::string text() const;            // "palette 4-bit, 13 colours", "gray 8-bit"
};

// Rows as PNG stores them in `format`: packed low depths, big-endian 16 bits.
struct Rows {
    uint32_t width = 0, height = 0, rowbytes = 0;
    int pixel_bits = 0;
    Bytes pixels;
};

// The smallest formats that hold `image` exactly, best first: gray for
// R = G = B, no alpha when it is all opaque or one fully transparent colour
// (as tRNS), 8 bits when every sample is a multiple of 257, 1, 2 or 4 bits
// where the values allow, and a palette (sorted, with tRNS) for at most 256
// colours.  `orders`: palette orders to offer (1: by luma; 2: also by use).
std::vector<Format> reduced_formats(const Rgba16 &image, int orders);

// `image` stored in `format`, which must be one reduced_formats gave.
Rows rows_in(const Rgba16 &image, const Format &format);

// The reverse: rows stored in `format` as 16-bit RGBA.
Rgba16 rgba16_of(const Format &format, const Rows &rows);

// The rows of `png` as stored (its own format); false with `error`.
bool native_rows(const Bytes &png, const Format &format, Rows &out, std::string &error);

// How many bits a pixel of this colour type and depth takes.
int bits_per_pixel(int color_type, int bit_depth);

}  // namespace zpng
