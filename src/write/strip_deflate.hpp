// SPDX-License-Identifier: Zlib
// One zlib stream from the filtered image data, compressed by libdeflate in
// one call or in strips on several threads.  Strips are cut at offsets that
// depend only on the data size and the strip count, so the bytes never
// depend on timing; each strip is a raw deflate stream whose end is turned
// into a sync point, and the Adler-32 sums of the strips are combined.
#pragma once

#include <cstddef>
#include <cstdint>

namespace zedara {

// Whether this build has the engine at all.
bool strip_deflate_available();

// How many strips `threads` threads make of `size` bytes: two per thread,
// so that a thread done early takes another while one with harder data
// works on, but never smaller than a size at which the lost matches
// across a cut stay negligible.
unsigned strip_count(size_t size, unsigned threads);

// Bytes the output (a zlib stream) may take for `size` input bytes in
// `strips` strips, plus the room for the bookkeeping of each strip.
size_t strip_deflate_bound(size_t size, unsigned strips);

// Compresses in[0..size) at libdeflate level `level` (1..12) into out, which
// holds strip_deflate_bound(size, strips) bytes; returns the length of the
// zlib stream, or 0 when memory for a compressor ran out.  Pure: the threads
// it starts touch only `in` and `out` and are joined before it returns.
size_t deflate_strips(const uint8_t *in, size_t size, int level, unsigned strips, unsigned threads,
                      uint8_t *out);

// zlib's Adler-32 of the concatenation, from the sums of both parts.
uint32_t adler32_join(uint32_t first, uint32_t second, size_t second_length);

}  // namespace zedara
