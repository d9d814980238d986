// SPDX-License-Identifier: Zlib
// The checks behind `zpng info`: every problem a reader would meet in a
// file, and the image data's size as actually inflated.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zpng_decode.hpp"

namespace zpng {

struct Problem {
    bool error = true;  // else a warning
    std::string text;
};

// The image data (IDAT payloads) inflated with nothing kept: how far they
// get towards the size the header announces.
struct InflatedSize {
    uint64_t compressed = 0;
    uint64_t announced = 0;  // from the header; 0 without one
    uint64_t inflated = 0;   // bytes the stream gave, counted up to announced + 1
    bool complete = false;   // the stream ended, with exactly the announced size
    std::string fault;       // why it did not, or ""
};

// Counting stops after `limit` bytes (the size is then unknown).
InflatedSize inflate_image_data(const Bytes &png, const std::vector<ChunkEntry> &chunks,
                                uint64_t announced, uint64_t limit);

// The structure's problems, in file order: the signature, CRCs (stored and
// computed), truncation, data after IEND, the animation's sequence numbers,
// frame count and regions, and image data that do not inflate to the
// announced size.  `end` is walk_chunks's end offset.
std::vector<Problem> structure_problems(const Bytes &png, bool signature,
                                        const std::vector<ChunkEntry> &chunks, size_t end,
                                        const InflatedSize &data);

}  // namespace zpng
