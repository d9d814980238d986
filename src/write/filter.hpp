// SPDX-License-Identifier: Zlib
// Row filters of the writer and the sums that choose between them; the
// kernels themselves live in kernels/filter.hpp.
#pragma once

#include "core/records.hpp"
#include "kernels/filter.hpp"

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

// One filter trial of a whole row of n bytes into `out`; false as soon as the
// running sum passes `bound` at a byte where the trial may stop, else true
// with the row's sum in `sum`.  Shared by the row writer and the whole-image
// filter so that both choose alike.
bool filter_trial(FilterType type, const uint8_t *raw, const uint8_t *prior, uint8_t *out,
                  uint32_t n, uint32_t bpp, uint32_t bound, uint32_t &sum);

// A sum scaled by the weights of recent rows that used `type` and by the
// type's cost, both fixed point; saturates at filter_sum_max.
uint32_t weighted_filter_sum(uint32_t sum, FilterType type, const uint8_t *history,
                             uint32_t history_len, const uint16_t *weights, const uint16_t *costs);

}  // namespace zedara
