// SPDX-License-Identifier: Zlib
// Rows widened in place to four samples a pixel, the last pixel first:
// bytes looked up in a table of four-byte entries (palette indices, gray
// levels), gray to gray, gray, gray and a filler, gray and alpha to gray,
// gray, gray and alpha, 16-bit RGB with a filler, RGB with a transparent
// colour to RGBA; and 16-bit samples cut to their high bytes.  The byte loops are the reference;
// the paths of the best instruction set this processor has are chosen once, at load.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zedara {

enum class ExpandIsa { scalar, ssse3, avx2, avx512vbmi };

// A table of 256 four-byte entries, kept both ways the paths read it: entry
// by entry, and byte k of every entry together (planes[k][i] is
// entries[i][k]; fill_planes makes them from the entries).
struct ExpandTable {
    uint8_t entries[256][4];
    uint8_t planes[4][256];
};
void fill_planes(ExpandTable &table);

// Byte i becomes the four bytes of entries[row[i]], in whole words: the
// scalar lookup, for tables filled only as far as the row's bytes reach.
void lookup_entries(uint8_t *row, uint32_t width, const uint8_t (*entries)[4]);

// Every path widens `width` pixels in place; the row has room for four
// bytes a pixel.
struct ExpandPaths {
    // Byte i becomes the four bytes of table.entries[row[i]].
    void (*lookup)(uint8_t *row, uint32_t width, const ExpandTable &table);
    // Gray g becomes g g g f (`after`) or f g g g.
    void (*gray)(uint8_t *row, uint32_t width, uint8_t fill, bool after);
    // Gray and alpha g a become g g g a.
    void (*gray_alpha)(uint8_t *row, uint32_t width);
    // 16-bit RGB (six bytes) becomes those six and the two filler bytes
    // after (`after`) or before them.
    void (*rgb16_filler)(uint8_t *row, uint32_t width, const uint8_t (&fill)[2], bool after);
    // r g b becomes r g b a: a is 0 where the pixel equals `key`, 255 elsewhere.
    void (*rgb_key)(uint8_t *row, uint32_t width, const uint8_t (&key)[3]);
    // The high bytes of `samples` 16-bit samples (high byte first), packed
    // at the front of the row, from the first sample on.
    void (*high_bytes)(uint8_t *row, size_t samples);
};

// The byte loops every path is checked against.
const ExpandPaths &expand_reference();

// The paths of one instruction set (the scalar ones where it has none).
const ExpandPaths &expand_paths_of(ExpandIsa isa);

// The best instruction set this processor offers, found once at load.
ExpandIsa expand_best_isa();

// The row steps' entry: the paths chosen at load.
const ExpandPaths &expand_paths();

}  // namespace zedara
