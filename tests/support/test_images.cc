// SPDX-License-Identifier: Zlib
#include "support/test_images.hpp"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>

namespace ztest {

// Makes random images, splits them into interlace passes, filters their rows and wraps the result
// as a PNG. png_of drives the chain: filtered_data takes rows from the image or from pass_image,
// append_filtered puts a filter byte before each, and add_idats cuts the compressed stream into
// chunks. Rows are packed and start on a byte boundary, so the last byte of a row may hold padding
// bits.
Image random_image(uint32_t w, uint32_t h, int depth, int color, uint32_t seed) {
    Image img;
    img.width = w, img.height = h, img.bit_depth = depth, img.color_type = color;
    img.pixels.resize(size_t(img.rowbytes()) * h);
    std::mt19937 rng(seed);
    for (auto &b : img.pixels) b = uint8_t(rng() & 0xff);
    // Width 5 at 2 bits uses 10 bits, 2 of them in the last byte, so the mask is 0xC0.
    uint32_t used = (w * img.bits()) % 8;
    if (used != 0)
        for (uint32_t y = 0; y < h; ++y)
            img.pixels[size_t(y + 1) * img.rowbytes() - 1] &= uint8_t(0xff << (8 - used));
    return img;
}

namespace {

void copy_pixel(uint8_t *dst, uint32_t dx, const uint8_t *src, uint32_t sx, uint32_t bits) {
    if (bits >= 8) {
        std::memcpy(dst + size_t(dx) * bits / 8, src + size_t(sx) * bits / 8, bits / 8);
        return;
    }
    // Pixels below 8 bits fill a byte from its high end: at 2 bits, pixel 1 has shift 8 - 2 - 2 =
    // 4.
    uint32_t ss = 8 - bits - (sx * bits) % 8, ds = 8 - bits - (dx * bits) % 8;
    uint8_t v = uint8_t((src[sx * bits / 8] >> ss) & ((1u << bits) - 1));
    uint8_t &d = dst[dx * bits / 8];
    d = uint8_t((d & ~(((1u << bits) - 1) << ds)) | (v << ds));
}

constexpr uint32_t kStartX[7] = {0, 4, 0, 2, 0, 1, 0}, kIncX[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr uint32_t kStartY[7] = {0, 0, 4, 0, 2, 0, 1}, kIncY[7] = {8, 8, 8, 4, 4, 2, 2};

}  // namespace

uint32_t pass_cols(uint32_t w, int p) {
    // Rounds up: width 9 in pass 0 gives (9 + 7) / 8 = 2, columns 0 and 8. The comparison keeps
    // the unsigned subtraction from wrapping on narrow images.
    return w > kStartX[p] ? (w - kStartX[p] + kIncX[p] - 1) / kIncX[p] : 0;
}
uint32_t pass_lines(uint32_t h, int p) {
    return h > kStartY[p] ? (h - kStartY[p] + kIncY[p] - 1) / kIncY[p] : 0;
}

std::vector<Bytes> pass_image(const Image &img, int p) {
    std::vector<Bytes> rows;
    uint32_t cols = pass_cols(img.width, p);
    // Without this, a pass with no columns would yield empty rows, and each would still get a
    // filter byte.
    if (cols == 0) return rows;
    for (uint32_t r = 0; r < pass_lines(img.height, p); ++r) {
        Bytes row(img.rowbytes(cols), 0);
        for (uint32_t c = 0; c < cols; ++c)
            copy_pixel(row.data(), c, img.row(kStartY[p] + r * kIncY[p]), kStartX[p] + c * kIncX[p],
                       img.bits());
        rows.push_back(row);
    }
    return rows;
}

namespace {

// Filter types cycle through 0..4 from `first_filter`, so that every
// unfilter step is used (passes start at different types).
void append_filtered(Bytes &out, const std::vector<Bytes> &rows, uint32_t bpp, int first_filter) {
    Bytes prev;
    int filter = first_filter;
    for (const Bytes &row : rows) {
        // Each call starts from a zero row, so a pass is not predicted from the one before it.
        if (prev.empty()) prev.assign(row.size(), 0);
        out.push_back(uint8_t(filter));
        for (size_t i = 0; i < row.size(); ++i) {
            int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
            int pred = 0;
            if (filter == 1) pred = a;
            if (filter == 2) pred = b;
            if (filter == 3) pred = (a + b) / 2;
            if (filter == 4) {
                // These are the distances of a + b - c from a, b and c. For 10, 20 and 15 they are
                // 5, 5 and 0, so c is chosen; ties go to a, then b.
                int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            }
            out.push_back(uint8_t(row[i] - pred));
        }
        prev = row;
        filter = (filter + 1) % 5;
    }
}

}  // namespace

Bytes filtered_data(const Image &img, bool interlaced) {
    Bytes out;
    // Rounded up, so depths below 8 look back one whole byte.
    uint32_t bpp = (img.bits() + 7) / 8;
    if (!interlaced) {
        std::vector<Bytes> rows;
        for (uint32_t y = 0; y < img.height; ++y)
            rows.emplace_back(img.row(y), img.row(y) + img.rowbytes());
        append_filtered(out, rows, bpp, 0);
    } else {
        for (int p = 0; p < 7; ++p) append_filtered(out, pass_image(img, p), bpp, p % 5);
    }
    return out;
}

// Splits a zlib stream into IDAT chunks of `piece` bytes.
void add_idats(PngBuilder &b, const Bytes &z, size_t piece) {
    for (size_t at = 0; at < z.size(); at += piece)
        b.chunk("IDAT",
                Bytes(z.begin() + long(at), z.begin() + long(std::min(z.size(), at + piece))));
}

Bytes png_of(const Image &img, bool interlaced, size_t piece) {
    PngBuilder b;
    b.signature().ihdr(img.width, img.height, img.bit_depth, img.color_type, interlaced ? 1 : 0);
    if (img.color_type == COLOR_TYPE_PALETTE) b.plte(256);
    add_idats(b, ztest::zlib_compress(filtered_data(img, interlaced)), piece);
    return b.iend().bytes();
}

void clear_padding(Bytes &rows, uint32_t width, uint32_t bits, uint32_t rowbytes) {
    uint32_t used = (width * bits) % 8;
    if (used == 0 || rowbytes == 0) return;
    // Rows must be contiguous; an incomplete row at the end is left alone.
    for (size_t end = rowbytes; end <= rows.size(); end += rowbytes)
        rows[end - 1] &= uint8_t(0xff << (8 - used));
}

}  // namespace ztest
