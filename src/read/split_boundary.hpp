// SPDX-License-Identifier: Zlib
// Where a deflate block could start: a dynamic block header zlib would take.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zedara {

// True when the bits of in[0, in_size) from bit `at` on (least significant
// bit first) begin a dynamic block header that zlib would accept: at most
// 286 length and 30 distance codes, a complete code-length code, repeats
// within the counts, an end-of-block code, and code sets complete (or of
// a lone code, as zlib allows).  Only a filter: a block may still fail
// where its data begin.
bool dynamic_header_at(const uint8_t *in, size_t in_size, uint64_t at);

// The first bit in [from, to) where dynamic_header_at holds, or `to`.
uint64_t next_dynamic_header(const uint8_t *in, size_t in_size, uint64_t from, uint64_t to);

}  // namespace zedara
