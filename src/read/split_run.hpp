// SPDX-License-Identifier: Zlib
// The two-thread inflate behind split_inflate, with its split point in the
// caller's hands (for the tests and the benchmark).
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/records.hpp"

namespace zedara {

// How a run went: on one thread from the start, with the tail's bytes
// taken, or with the head inflating everything after all.
enum class SplitRoute : uint8_t { one_thread, tail_taken, head_alone };

struct SplitPlan {
    size_t split_byte;  // 0: one thread
    // The head waits for the tail's search and span where it would drop a
    // late tail or inflate on ahead: the same route on every run.
    bool steady;
};

// The split split_inflate makes of a stream of these sizes.
SplitPlan plan_split(size_t in_size, size_t out_size);

// split_inflate on `plan`: the same verdict and, when true, the same bytes.
bool split_inflate_planned(png_context *ctx, const uint8_t *in, size_t in_size, uint8_t *out,
                           size_t out_size, SplitPlan plan, SplitRoute *route);

}  // namespace zedara
