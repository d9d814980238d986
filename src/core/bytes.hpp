// SPDX-License-Identifier: Zlib
// Big-endian integer access and small byte helpers shared by reader and writer.
#pragma once

#include <cstdint>

namespace zedara {

inline uint32_t get_u32(const uint8_t *b) {
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | uint32_t(b[3]);
}
inline int32_t get_i32(const uint8_t *b) { return int32_t(get_u32(b)); }
inline uint16_t get_u16(const uint8_t *b) { return uint16_t((b[0] << 8) | b[1]); }

// 16-bit samples in rows, widened to unsigned for arithmetic.
inline unsigned load16(const uint8_t *p) { return unsigned(p[0] << 8 | p[1]); }
inline void store16(uint8_t *p, unsigned v) {
    p[0] = uint8_t(v >> 8);
    p[1] = uint8_t(v);
}

inline uint32_t smaller(uint32_t a, uint32_t b) { return a < b ? a : b; }

inline constexpr uint8_t png_signature_bytes[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// Chunk types as 32-bit big-endian words, for tables and switches.
constexpr uint32_t chunk_tag(const char (&s)[5]) {
    return (uint32_t(uint8_t(s[0])) << 24) | (uint32_t(uint8_t(s[1])) << 16) |
           (uint32_t(uint8_t(s[2])) << 8) | uint32_t(uint8_t(s[3]));
}
inline bool chunk_is_critical(const uint8_t *name) { return (name[0] & 0x20) == 0; }

}  // namespace zedara
