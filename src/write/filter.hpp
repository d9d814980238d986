// SPDX-License-Identifier: Zlib
// Row filters of the writer and the sums that choose between them.
#pragma once

#include "core/records.hpp"

#include <cstdint>

namespace zedara {

enum FilterType : uint8_t {
    filter_none = 0,
    filter_sub = 1,
    filter_up = 2,
    filter_avg = 3,
    filter_paeth = 4,
};

inline constexpr uint32_t filter_sum_max = 0x7FFFFFFF;

// Filters raw[begin..end) into out[begin..end) with filter `type` and returns
// the sum of the magnitudes of the filtered bytes.  prior is the previous
// row (all zero for the first row of a pass); bytes left of the row read as 0.
uint32_t filter_range(FilterType type, const uint8_t *raw, const uint8_t *prior, uint8_t *out,
                      uint32_t begin, uint32_t end, uint32_t bpp);

// The same, one byte at a time, exactly as the filters are defined; the
// reference the fast paths are tested against.
uint32_t filter_range_reference(FilterType type, const uint8_t *raw, const uint8_t *prior,
                                uint8_t *out, uint32_t begin, uint32_t end, uint32_t bpp);

// One filter trial of a whole row of n bytes into `out`; false as soon as the
// running sum passes `bound` at a byte where the trial may stop, else true
// with the row's sum in `sum`.  Shared by the row writer and the whole-image
// filter so that both choose alike.
bool filter_trial(FilterType type, const uint8_t *raw, const uint8_t *prior, uint8_t *out,
                  uint32_t n, uint32_t bpp, uint32_t bound, uint32_t &sum);

// Sum of magnitudes (a byte read as a signed value, absolute) of n bytes.
uint32_t magnitude_sum(const uint8_t *bytes, uint32_t n);

// A sum scaled by the weights of recent rows that used `type` and by the
// type's cost, both fixed point; saturates at filter_sum_max.
uint32_t weighted_filter_sum(uint32_t sum, FilterType type, const uint8_t *history,
                             uint32_t history_len, const uint16_t *weights, const uint16_t *costs);

}  // namespace zedara
