// SPDX-License-Identifier: Zlib
// The writer's row filters and the magnitude sums that choose between them.
// The byte loop is the reference every faster form is checked against; the
// paths of the best instruction set this processor has are chosen once, at
// load.
#pragma once

#include <cstdint>

namespace zedara {

// Filter types as the row's type byte gives them.
enum RowFilterType : int {
    FILTER_TYPE_NONE,
    FILTER_TYPE_SUB,
    FILTER_TYPE_UP,
    FILTER_TYPE_AVERAGE,
    FILTER_TYPE_PAETH
};

// Instruction sets a filter path may use.
enum class FilterIsa { scalar, sse2, avx2 };

// The bodies of one instruction set: bytes [begin, end) of a row, every one
// at or past the first pixel (begin >= bpp), filtered from `raw` (and the
// row above, `prior`) into `out`; each returns the sum of the magnitudes.
struct FilterPaths {
    uint32_t (*sub)(const uint8_t *raw, uint8_t *out, uint32_t begin, uint32_t end, uint32_t bpp);
    uint32_t (*up)(const uint8_t *raw, const uint8_t *prior, uint8_t *out, uint32_t begin,
                   uint32_t end);
    uint32_t (*average)(const uint8_t *raw, const uint8_t *prior, uint8_t *out, uint32_t begin,
                        uint32_t end, uint32_t bpp);
    uint32_t (*paeth)(const uint8_t *raw, const uint8_t *prior, uint8_t *out, uint32_t begin,
                      uint32_t end, uint32_t bpp);
    uint32_t (*magnitudes)(const uint8_t *bytes, uint32_t n);
};

// Filters raw[begin..end) into out[begin..end) with filter `type` and returns
// the sum of the magnitudes of the filtered bytes.  prior is the previous
// row (all zero for the first row of a pass); bytes left of the row read as 0.
uint32_t filter_range(int type, const uint8_t *raw, const uint8_t *prior, uint8_t *out,
                      uint32_t begin, uint32_t end, uint32_t bpp);

// The same through the paths of one instruction set (any this processor has).
uint32_t filter_range_with(FilterIsa isa, int type, const uint8_t *raw, const uint8_t *prior,
                           uint8_t *out, uint32_t begin, uint32_t end, uint32_t bpp);

// The same, one byte at a time, exactly as the filters are defined.
uint32_t filter_range_reference(int type, const uint8_t *raw, const uint8_t *prior, uint8_t *out,
                                uint32_t begin, uint32_t end, uint32_t bpp);

// Sum of magnitudes (a byte read as a signed value, absolute) of n bytes.
uint32_t magnitude_sum(const uint8_t *bytes, uint32_t n);
uint32_t magnitude_sum_with(FilterIsa isa, const uint8_t *bytes, uint32_t n);

// The best instruction set this processor offers, found once at load.
FilterIsa filter_best_isa();

}  // namespace zedara
