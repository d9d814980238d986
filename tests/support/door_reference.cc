// SPDX-License-Identifier: Zlib
// The door's formats as the tests state them: the conversions written out sample by sample.
#include "support/door_reference.hpp"

#include <cstring>
#include <utility>

namespace ztest {

const Target targets[11] = {
    {ZEDARA_FORMAT_RGBA8, 4, 8, false, false},
    {ZEDARA_FORMAT_RGB8, 3, 8, false, false},
    {ZEDARA_FORMAT_GRAY8, 1, 8, false, false},
    {ZEDARA_FORMAT_GRAY_ALPHA8, 2, 8, false, false},
    {ZEDARA_FORMAT_RGBA16, 4, 16, false, false},
    {ZEDARA_FORMAT_RGB16, 3, 16, false, false},
    {ZEDARA_FORMAT_GRAY16, 1, 16, false, false},
    {ZEDARA_FORMAT_GRAY_ALPHA16, 2, 16, false, false},
    {ZEDARA_FORMAT_BGRA8, 4, 8, true, false},
    {ZEDARA_FORMAT_RGBA8_PREMULTIPLIED, 4, 8, false, true},
    {ZEDARA_FORMAT_BGRA8_PREMULTIPLIED, 4, 8, true, true},
};

namespace {

// The stated conversions: low depths scaled exactly to 8 bits, 16 to 8 by
// round(v / 257), 8 to 16 by v x 257, gray to RGB by copying, RGB to gray by
// the Rec. 709 weights in 15-bit fixed point (truncated) at the file's
// depth, absent alpha opaque, premultiplied round(c x a / 255).
unsigned to8(unsigned v, int depth) {
    if (depth < 8) return v * 255 / ((1u << depth) - 1);
    return depth == 16 ? (v + 128) / 257 : v;
}
unsigned to16(unsigned v, int depth) { return depth == 16 ? v : to8(v, depth) * 257; }

}  // namespace

std::vector<uint8_t> expected(const Reference &r, const Target &t) {
    std::vector<uint8_t> out;
    const bool color = r.planes >= 3, alpha = r.planes == 2 || r.planes == 4;
    const int d = r.depth < 8 ? 8 : r.depth;  // the depth the engine works at
    const unsigned max = (1u << r.depth) - 1;
    for (size_t p = 0; p < size_t(r.width) * r.height; ++p) {
        const uint16_t *s = &r.samples[p * r.planes];
        unsigned px[4];
        unsigned a = alpha ? s[r.planes - 1] : max;
        if (t.channels >= 3) {
            for (int c = 0; c < 3; ++c) px[c] = color ? s[c] : s[0];
        } else {
            px[0] = color ? (s[0] * 6968u + s[1] * 23434u + s[2] * 2366u) >> 15 : s[0];
        }
        int n = t.channels >= 3 ? 3 : 1;
        if (t.channels == 2 || t.channels == 4) px[n++] = a;
        int depth = color && t.channels < 3 ? d : r.depth;
        for (int c = 0; c < n; ++c) {
            int from = (t.channels == 2 || t.channels == 4) && c == n - 1 ? r.depth : depth;
            px[c] = t.depth == 8 ? to8(px[c], from) : to16(px[c], from);
        }
        if (t.premultiplied)
            for (int c = 0; c < 3; ++c) px[c] = (px[c] * px[3] + 127) / 255;
        if (t.bgr) std::swap(px[0], px[2]);
        for (int c = 0; c < n; ++c) {
            if (t.depth == 8) {
                out.push_back(uint8_t(px[c]));
            } else {
                uint16_t v = uint16_t(px[c]);
                uint8_t b[2];
                std::memcpy(b, &v, 2);
                out.insert(out.end(), b, b + 2);
            }
        }
    }
    return out;
}

}  // namespace ztest
