// SPDX-License-Identifier: Zlib
// Helpers shared by the ancillary chunk writers.
#pragma once

#include "core/records.hpp"

#include <cstdint>

namespace zedara {

inline const uint8_t *chunk_type(const char (&name)[5]) {
    return reinterpret_cast<const uint8_t *>(name);
}

// A cleaned keyword (at most 79 bytes) held in the writer's own frame, so that
// no heap copy is alive while chunk bytes go to a sink that may raise an error.
struct CleanKeyword {
    char text[80];
    uint32_t length;
};

// png_check_keyword into `out`; false (and nothing to free) when rejected.
bool take_keyword(png_context *ctx, const char *keyword, CleanKeyword *out);

// Length of a caller's string, 0 for null.
uint32_t text_length(const char *text);

// Writes the keyword and its zero terminator as chunk data.
inline void write_keyword(png_context *ctx, const CleanKeyword &key) {
    png_write_chunk_data(ctx, reinterpret_cast<const uint8_t *>(key.text), key.length + 1);
}

}  // namespace zedara
