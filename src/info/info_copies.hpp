// SPDX-License-Identifier: Zlib
// Helpers the info setters share: owned copies, checked array sizes and
// conversion of floating values to the fixed form.
#pragma once

#include "core/context.hpp"

#include <cmath>
#include <cstdint>
#include <cstring>

namespace zedara {

// Bytes of `count` records of `record_size` bytes, or false when the total
// cannot be represented in one allocation (negative counts included).
inline bool array_bytes(int64_t count, uint32_t record_size, uint32_t *bytes) {
    if (count < 0) return false;
    uint64_t total = uint64_t(count) * record_size;
    if (total > UINT32_MAX) return false;
    *bytes = uint32_t(total);
    return true;
}

// A zero-terminated copy made with png_malloc_warn; null when memory is short.
// A null source is copied as the empty text so that a caller's missing text
// never reaches strlen.
inline char *copy_text_warn(png_context *ctx, const char *src) {
    if (src == nullptr) src = "";
    size_t length = std::strlen(src);
    if (length >= UINT32_MAX) return nullptr;
    auto *copy = static_cast<char *>(png_malloc_warn(ctx, uint32_t(length + 1)));
    if (copy != nullptr) std::memcpy(copy, src, length + 1);
    return copy;
}

// A copy of `length` bytes made with png_malloc_warn; null when memory is short.
inline uint8_t *copy_bytes_warn(png_context *ctx, const uint8_t *src, uint32_t length) {
    auto *copy = static_cast<uint8_t *>(png_malloc_warn(ctx, length));
    if (copy != nullptr) std::memcpy(copy, src, length);
    return copy;
}

// Exif data begin with a TIFF byte-order mark: "MM\0*" or "II*\0".  The
// setter, the reader and the writer of eXIf all hold data to this.
bool exif_header_ok(const uint8_t *exif, uint32_t length);

// value * 100000 + 0.5, truncated.  Values outside the int32 range (and NaN)
// saturate instead of overflowing the conversion.
inline int32_t to_fixed_point(double value) {
    double scaled = value * 100000.0 + 0.5;
    if (std::isnan(scaled)) return 0;
    if (scaled >= 2147483647.0) return INT32_MAX;
    if (scaled <= -2147483648.0) return INT32_MIN;
    return int32_t(scaled);
}

}  // namespace zedara
