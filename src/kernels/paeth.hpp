// SPDX-License-Identifier: Zlib
// The Paeth predictor, once for the reader's unfilter and the writer's filters.
#pragma once

#include <cstdint>

namespace zedara {

// As the filter is defined: the neighbour (left a, above b, upper left c)
// nearest to a + b - c, ties in the order a, b, c.
inline uint8_t paeth_predictor(int a, int b, int c) {
    int pa = b - c < 0 ? c - b : b - c;
    int pb = a - c < 0 ? c - a : a - c;
    int pc = a + b - 2 * c < 0 ? 2 * c - a - b : a + b - 2 * c;
    if (pa <= pb && pa <= pc) return uint8_t(a);
    if (pb <= pc) return uint8_t(b);
    return uint8_t(c);
}

// The same without branches, for loops that carry the decoded byte from
// one step to the next: compilers keep this form to conditional moves.
inline uint8_t paeth_branchless(int a, int b, int c) {
    int p = b - c;
    int q = a - c;
    int pa = p < 0 ? -p : p;
    int pb = q < 0 ? -q : q;
    int pc = p + q < 0 ? -(p + q) : p + q;
    int near_bc = pb <= pc ? b : c;
    return uint8_t(pa <= pb && pa <= pc ? a : near_bc);
}

// The same with every intermediate in 16 bits, for loops over whole known
// rows (the writer's filters), which compilers vectorise in this form.
inline uint8_t paeth_branchless16(int16_t a, int16_t b, int16_t c) {
    int16_t p = int16_t(b - c);
    int16_t q = int16_t(a - c);
    int16_t pa = p < 0 ? int16_t(-p) : p;
    int16_t pb = q < 0 ? int16_t(-q) : q;
    int16_t r = int16_t(p + q);
    int16_t pc = r < 0 ? int16_t(-r) : r;
    int16_t b_or_c = pb <= pc ? b : c;
    return uint8_t(((pa <= pb) & (pa <= pc)) ? a : b_or_c);
}

}  // namespace zedara
