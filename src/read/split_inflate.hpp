// SPDX-License-Identifier: Zlib
// One zlib stream held whole in memory, inflated at once.
#pragma once

#include <cstddef>
#include <cstdint>

#include "core/records.hpp"

namespace zedara {

// Inflates the zlib stream in[0, in_size) into out[0, out_size).  True only
// when zlib, handed the stream in one piece, takes exactly in_size bytes,
// gives exactly out_size bytes (now in `out`) and ends the stream with a
// good check value.  False in every other case, with nothing raised or
// warned and `out` holding anything: the caller then inflates the usual
// way and meets whatever zlib says there.  Memory comes from the context's
// allocator and a refusal is a false.
bool split_inflate(png_context *ctx, const uint8_t *in, size_t in_size, uint8_t *out,
                   size_t out_size);

// Whether the stream's zlib header is one a split can follow: a 32 KiB
// window, no preset dictionary, a good header check.  Other streams are
// inflated on one thread.
bool whole_window_stream(const uint8_t *in, size_t in_size);

}  // namespace zedara
