// SPDX-License-Identifier: Zlib
// The values inside each chunk, read from the chunk's own bytes, for
// `zpng info`.  One row of the table in info_chunks.cpp per chunk kind.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zpng {

// One decoded value: a key for JSON, the words shown beside the chunk, and
// the value as JSON and as text.
struct Field {
    std::string key;
    std::string json;
    std::string text;
};

// What a chunk's meaning depends on: the header, and how much to show.
struct ChunkScope {
    int color_type = -1;
    int bit_depth = 0;
    bool verbose = false;        // -v: long texts in full
    uint32_t inflate_limit = 0;  // bytes a compressed text or profile may inflate to
};

// The decoded values of one chunk; a malformed one gives a "problem" field.
std::vector<Field> describe_chunk(const std::string &type, const uint8_t *data, uint32_t length,
                                  const ChunkScope &scope);

// The filtered image data's size for this header (every pass, each row
// with its filter byte).
uint64_t raw_image_data_size(uint32_t width, uint32_t height, int bit_depth, int color_type,
                             int interlace);

}  // namespace zpng
