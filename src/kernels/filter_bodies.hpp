// SPDX-License-Identifier: Zlib
// The filter bodies as plain loops over separate input and output rows, so
// that the compiler vectorises them for whichever instruction set the
// function that takes them in is built for.
#pragma once

#include "kernels/paeth.hpp"

#include <cstddef>
#include <cstdint>

namespace zedara::filter_bodies {

// |v| of a filtered byte read as a signed value: min(v, 256 - v).
inline uint32_t magnitude(uint8_t v) {
    uint8_t negated = uint8_t(0u - v);
    return v < negated ? v : negated;
}

inline uint32_t magnitudes(const uint8_t *__restrict bytes, uint32_t n) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < n; ++i) sum += magnitude(bytes[i]);
    return sum;
}

// The bodies run over byte offsets from `begin` with the left neighbours
// read through their own pointer, which keeps every index affine for the
// vectoriser.
inline uint32_t sub(const uint8_t *__restrict raw, uint8_t *__restrict out, uint32_t begin,
                    uint32_t end, uint32_t bpp) {
    const uint8_t *x = raw + begin;
    const uint8_t *left = x - bpp;
    uint8_t *o = out + begin;
    size_t len = size_t(end) - begin;
    uint32_t sum = 0;
    for (size_t i = 0; i < len; ++i) {
        uint8_t v = uint8_t(x[i] - left[i]);
        o[i] = v;
        sum += magnitude(v);
    }
    return sum;
}

inline uint32_t up(const uint8_t *__restrict raw, const uint8_t *__restrict prior,
                   uint8_t *__restrict out, uint32_t begin, uint32_t end) {
    const uint8_t *x = raw + begin;
    const uint8_t *above = prior + begin;
    uint8_t *o = out + begin;
    size_t len = size_t(end) - begin;
    uint32_t sum = 0;
    for (size_t i = 0; i < len; ++i) {
        uint8_t v = uint8_t(x[i] - above[i]);
        o[i] = v;
        sum += magnitude(v);
    }
    return sum;
}

inline uint32_t average(const uint8_t *__restrict raw, const uint8_t *__restrict prior,
                        uint8_t *__restrict out, uint32_t begin, uint32_t end, uint32_t bpp) {
    const uint8_t *x = raw + begin;
    const uint8_t *left = x - bpp;
    const uint8_t *above = prior + begin;
    uint8_t *o = out + begin;
    size_t len = size_t(end) - begin;
    uint32_t sum = 0;
    for (size_t i = 0; i < len; ++i) {
        uint8_t v = uint8_t(x[i] - ((unsigned(left[i]) + above[i]) >> 1));
        o[i] = v;
        sum += magnitude(v);
    }
    return sum;
}

inline uint32_t paeth_run(const uint8_t *__restrict x, const uint8_t *__restrict left,
                          const uint8_t *__restrict above, const uint8_t *__restrict above_left,
                          uint8_t *__restrict o, size_t len) {
    uint32_t sum = 0;
    for (size_t i = 0; i < len; ++i) {
        uint8_t v = uint8_t(x[i] - paeth_branchless16(left[i], above[i], above_left[i]));
        o[i] = v;
        sum += magnitude(v);
    }
    return sum;
}

inline uint32_t paeth(const uint8_t *__restrict raw, const uint8_t *__restrict prior,
                      uint8_t *__restrict out, uint32_t begin, uint32_t end, uint32_t bpp) {
    const uint8_t *x = raw + begin;
    return paeth_run(x, x - bpp, prior + begin, prior + begin - bpp, out + begin,
                     size_t(end) - begin);
}

}  // namespace zedara::filter_bodies
