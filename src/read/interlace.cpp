// SPDX-License-Identifier: Zlib
// Interlaced rows: widening a pass row and merging it into the caller's rows.
#include "read/interlace.hpp"

#include <cstring>

#include "transform/pipeline.hpp"

namespace zedara {

namespace {

// Bit position of pixel i inside its byte, for pixels of D bits.
template <uint32_t D>
inline uint32_t sub_byte_shift(uint32_t i, bool packswap) {
    constexpr uint32_t per_byte = 8 / D;
    uint32_t slot = i % per_byte;
    return packswap ? slot * D : 8 - D * (slot + 1);
}

// Sub-byte pixels, widened from the last pixel backwards.  Output bytes are
// assembled in a register and written once their lowest pixel is placed;
// every source byte still to be read lies below that byte, so the in-place
// widening never overwrites unread input.
template <uint32_t D>
void expand_sub_byte(uint8_t *row, uint32_t n, uint32_t k, bool packswap) {
    constexpr uint32_t per_byte = 8 / D;
    constexpr unsigned pixel_bits = (1u << D) - 1;
    uint32_t dst = n * k;
    unsigned acc = 0;
    for (uint32_t s = n; s-- > 0;) {
        unsigned v = (row[s / per_byte] >> sub_byte_shift<D>(s, packswap)) & pixel_bits;
        for (uint32_t r = 0; r < k; ++r) {
            --dst;
            acc |= v << sub_byte_shift<D>(dst, packswap);
            if (dst % per_byte == 0) {
                row[dst / per_byte] = uint8_t(acc);
                acc = 0;
            }
        }
    }
}

// Whole-byte pixels: each source pixel is held aside, then written K times;
// K is a constant of each instance so the copies unroll.
template <uint32_t Bpp, uint32_t K>
void expand_bytes_by(uint8_t *row, uint32_t n) {
    for (uint32_t s = n; s-- > 0;) {
        uint8_t px[Bpp];
        std::memcpy(px, row + size_t(s) * Bpp, Bpp);
        uint8_t *out = row + size_t(s) * K * Bpp;
        for (uint32_t r = 0; r < K; ++r) std::memcpy(out + r * Bpp, px, Bpp);
    }
}

template <uint32_t Bpp>
void expand_bytes(uint8_t *row, uint32_t n, uint32_t k) {
    switch (k) {
        case 8: expand_bytes_by<Bpp, 8>(row, n); break;
        case 4: expand_bytes_by<Bpp, 4>(row, n); break;
        case 2: expand_bytes_by<Bpp, 2>(row, n); break;
        default: break;  // 1: the row is already as wide
    }
}

void expand_bytes_any(uint8_t *row, uint32_t n, uint32_t k, uint32_t bpp) {
    for (uint32_t s = n; s-- > 0;) {
        const uint8_t *src = row + size_t(s) * bpp;
        uint8_t *out = row + size_t(s) * k * bpp;
        // out >= src; the last copy may coincide with the source itself
        for (uint32_t r = k; r-- > 0;) std::memmove(out + size_t(r) * bpp, src, bpp);
    }
}

bool expand_pixels(uint8_t *row, uint32_t n, uint32_t k, uint32_t pixel_depth, bool packswap) {
    switch (pixel_depth) {
        case 1: expand_sub_byte<1>(row, n, k, packswap); return true;
        case 2: expand_sub_byte<2>(row, n, k, packswap); return true;
        case 4: expand_sub_byte<4>(row, n, k, packswap); return true;
        case 8: expand_bytes<1>(row, n, k); return true;
        case 16: expand_bytes<2>(row, n, k); return true;
        case 24: expand_bytes<3>(row, n, k); return true;
        case 32: expand_bytes<4>(row, n, k); return true;
        case 48: expand_bytes<6>(row, n, k); return true;
        case 64: expand_bytes<8>(row, n, k); return true;
        default:
            // Depths only a user transform can declare: whole bytes are moved
            // as whole pixels; pixels that straddle bytes are not handled.
            if (pixel_depth < 8) return false;
            expand_bytes_any(row, n, k, pixel_depth >> 3);
            return true;
    }
}

// Byte masks of the pixels a column mask selects, for one group of 8
// pixels of D bits (D bytes).
template <uint32_t D>
void group_byte_masks(uint8_t mask, bool packswap, uint8_t (&out)[D]) {
    constexpr uint32_t per_byte = 8 / D;
    constexpr unsigned pixel_bits = (1u << D) - 1;
    for (uint32_t b = 0; b < D; ++b) out[b] = 0;
    for (uint32_t col = 0; col < 8; ++col)
        if (mask & (0x80u >> col))
            out[col / per_byte] |= uint8_t(pixel_bits << sub_byte_shift<D>(col, packswap));
}

template <uint32_t D>
void combine_sub_byte(uint8_t *dst, const uint8_t *src, uint32_t width, uint8_t mask,
                      bool packswap) {
    constexpr uint32_t per_byte = 8 / D;
    constexpr unsigned pixel_bits = (1u << D) - 1;
    uint8_t group[D];
    group_byte_masks<D>(mask, packswap, group);
    uint32_t full_bytes = width / per_byte;
    for (uint32_t b = 0; b < full_bytes; ++b) {
        uint8_t m = group[b % D];
        dst[b] = uint8_t((dst[b] & ~m) | (src[b] & m));
    }
    uint32_t left = width % per_byte;
    if (left != 0) {
        // only the pixels inside the width, in the last, partly used byte
        uint8_t inside = 0;
        for (uint32_t i = 0; i < left; ++i)
            inside |= uint8_t(pixel_bits << sub_byte_shift<D>(i, packswap));
        uint8_t m = uint8_t(group[full_bytes % D] & inside);
        dst[full_bytes] = uint8_t((dst[full_bytes] & ~m) | (src[full_bytes] & m));
    }
}

// The columns (0..7) a mask selects, in increasing order.
uint32_t selected_columns(uint8_t mask, uint8_t (&cols)[8]) {
    uint32_t count = 0;
    for (uint8_t col = 0; col < 8; ++col)
        if (mask & (0x80u >> col)) cols[count++] = col;
    return count;
}

// The columns of one 8-pixel group a mask selects, known at compile time.
template <uint8_t Mask>
struct GroupColumns {
    static constexpr uint32_t count = uint32_t(__builtin_popcount(Mask));
    static constexpr auto make() {
        struct {
            uint8_t at[8];
        } c{};
        uint32_t n = 0;
        for (uint8_t col = 0; col < 8; ++col)
            if (Mask & (0x80u >> col)) c.at[n++] = col;
        return c;
    }
    static constexpr auto columns = make();
};

// Whole groups of 8 pixels with no test per pixel; the last, partial
// group takes the columns inside the width.
template <uint32_t Bpp, uint8_t Mask>
void combine_fixed(uint8_t *dst, const uint8_t *src, uint32_t width) {
    using G = GroupColumns<Mask>;
    uint32_t whole = width & ~7u;
    for (uint32_t base = 0; base < whole; base += 8) {
        for (uint32_t c = 0; c < G::count; ++c) {
            size_t at = size_t(base + G::columns.at[c]) * Bpp;
            std::memcpy(dst + at, src + at, Bpp);
        }
    }
    for (uint32_t c = 0; c < G::count && whole + G::columns.at[c] < width; ++c) {
        size_t at = size_t(whole + G::columns.at[c]) * Bpp;
        std::memcpy(dst + at, src + at, Bpp);
    }
}

// Any other mask, pixels of `bpp` bytes (a constant where it is inlined).
inline void combine_bytes_any(uint8_t *dst, const uint8_t *src, uint32_t width, uint8_t mask,
                              uint32_t bpp) {
    uint8_t cols[8];
    uint32_t count = selected_columns(mask, cols);
    for (uint32_t base = 0; base < width; base += 8) {
        for (uint32_t c = 0; c < count; ++c) {
            uint32_t i = base + cols[c];
            if (i >= width) break;
            std::memcpy(dst + size_t(i) * bpp, src + size_t(i) * bpp, bpp);
        }
    }
}

// The masks of the seven passes get their own instances.
template <uint32_t Bpp>
void combine_bytes(uint8_t *dst, const uint8_t *src, uint32_t width, uint8_t mask) {
    switch (mask) {
        case 0x80: combine_fixed<Bpp, 0x80>(dst, src, width); break;
        case 0x08: combine_fixed<Bpp, 0x08>(dst, src, width); break;
        case 0x88: combine_fixed<Bpp, 0x88>(dst, src, width); break;
        case 0x22: combine_fixed<Bpp, 0x22>(dst, src, width); break;
        case 0xaa: combine_fixed<Bpp, 0xaa>(dst, src, width); break;
        case 0x55: combine_fixed<Bpp, 0x55>(dst, src, width); break;
        default: combine_bytes_any(dst, src, width, mask, Bpp); break;
    }
}

}  // namespace

void expand_pass_row(png_row_desc *row_info, uint8_t *row, int pass, bool packswap) {
    if (pass < 0 || pass > 5) return;
    uint32_t n = row_info->width;
    uint32_t k = adam7[pass].column_step;
    if (!expand_pixels(row, n, k, row_info->pixel_depth, packswap)) return;
    row_info->width = n * k;
    row_info->rowbytes = PNG_ROWBYTES(row_info->pixel_depth, row_info->width);
}

void combine_pixels(uint8_t *dst, const uint8_t *src, uint32_t width, uint32_t pixel_depth,
                    uint8_t mask, bool packswap) {
    if (mask == 0xff) {
        std::memcpy(dst, src, PNG_ROWBYTES(pixel_depth, width));
        return;
    }
    switch (pixel_depth) {
        case 1: combine_sub_byte<1>(dst, src, width, mask, packswap); break;
        case 2: combine_sub_byte<2>(dst, src, width, mask, packswap); break;
        case 4: combine_sub_byte<4>(dst, src, width, mask, packswap); break;
        case 8: combine_bytes<1>(dst, src, width, mask); break;
        case 16: combine_bytes<2>(dst, src, width, mask); break;
        case 24: combine_bytes<3>(dst, src, width, mask); break;
        case 32: combine_bytes<4>(dst, src, width, mask); break;
        case 48: combine_bytes<6>(dst, src, width, mask); break;
        case 64: combine_bytes<8>(dst, src, width, mask); break;
        default:
            if (pixel_depth >= 8) combine_bytes_any(dst, src, width, mask, pixel_depth >> 3);
            break;
    }
}

}  // namespace zedara

extern "C" {

void png_do_read_interlace(png_context *ctx) {
    if (ctx == nullptr || ctx->row_buf == nullptr) return;
    zedara::expand_pass_row(&ctx->row_info, ctx->row_buf + 1, ctx->pass,
                            (ctx->transformations & XFORM_PACKSWAP) != 0);
}

void png_combine_row(png_context *ctx, uint8_t *row, int mask) {
    if (ctx == nullptr || row == nullptr || ctx->row_buf == nullptr) return;
    // The caller's row was sized from the announced format: no wider row.
    const uint8_t announced = ctx->announced_row.pixel_depth;
    if (announced != 0 && ctx->row_info.pixel_depth > announced)
        png_error(ctx, zedara::row_format_mismatch_message);
    zedara::combine_pixels(row, ctx->row_buf + 1, ctx->width, ctx->row_info.pixel_depth,
                           uint8_t(mask), (ctx->transformations & XFORM_PACKSWAP) != 0);
}

}  // extern "C"
