// SPDX-License-Identifier: Zlib
// Channel steps of the reader: gray to RGB, the filler channel, alpha
// inversion and position, and undoing intrapixel differencing.
#include "core/records.hpp"

#include <cstring>

#include "kernels/filler.hpp"
#include "kernels/gray_to_rgb.hpp"
#include "transform/steps.hpp"

namespace {

using zedara::set_row_layout;

// Gray (B bytes) to three copies, alpha (B bytes, when A) kept last.
template <unsigned B, bool A>
void widen_gray(uint8_t *row, uint32_t width) {
    // Bytes per pixel before and after: 16-bit gray with alpha grows from 4 to 8, 8-bit gray
    // without it from 1 to 3.
    constexpr unsigned in = A ? 2 * B : B;
    constexpr unsigned out = A ? 4 * B : 3 * B;
    // The row grows in place, so the last pixel goes first: output i starts at or past input i,
    // and the pixels before it are still unread. Forwards, the first pixel written would destroy
    // the next input. The buffer must have room for width * out bytes.
    for (uint32_t i = width; i-- > 0;) {
        const uint8_t *src = row + (size_t)i * in;
        uint8_t *dst = row + (size_t)i * out;
        // Source and destination overlap near the start of the row, and for pixel 0 they are the
        // same address, so the samples are saved before anything is written.
        uint8_t gray[B], alpha[B];
        for (unsigned k = 0; k < B; ++k) {
            gray[k] = src[k];
            if constexpr (A) alpha[k] = src[B + k];
        }
        if constexpr (A)
            for (unsigned k = 0; k < B; ++k) dst[3 * B + k] = alpha[k];
        for (unsigned c = 0; c < 3; ++c)
            for (unsigned k = 0; k < B; ++k) dst[c * B + k] = gray[k];
    }
}

// Adds the filler bytes `fill` (F of them) before or after each pixel of
// `in` bytes.
template <unsigned In, unsigned F, bool After>
void add_filler(uint8_t *row, uint32_t width, const uint8_t (&fill)[F]) {
    constexpr unsigned out = In + F;
    // With the filler after, the pixel stays at offset 0 and the filler follows at In; with it
    // before, the filler takes offset 0 and the pixel moves up by F.
    constexpr unsigned at = After ? In : 0;
    constexpr unsigned shift = After ? 0 : F;
    // Backwards for the same reason as in widen_gray: each output pixel is larger than its input
    // and would otherwise run over pixels not yet read.
    for (uint32_t i = width; i-- > 0;) {
        const uint8_t *src = row + (size_t)i * In;
        uint8_t *dst = row + (size_t)i * out;
        uint8_t pixel[In];
        for (unsigned k = 0; k < In; ++k) pixel[k] = src[k];
        for (unsigned k = In; k-- > 0;) dst[shift + k] = pixel[k];
        for (unsigned k = 0; k < F; ++k) dst[at + k] = fill[k];
    }
}

// Callers name In only; F is deduced from the length of the filler array, which keeps the filler
// size in step with the sample size.
template <unsigned In, unsigned F>
void add_filler(uint8_t *row, uint32_t width, const uint8_t (&fill)[F], bool after) {
    // RGB to RGBX or XRGB, the common case, has a kernel of its own.
    if constexpr (In == 3 && F == 1) return zedara::add_filler_rgb8(row, width, fill[0], after);
    if (after)
        add_filler<In, F, true>(row, width, fill);
    else
        add_filler<In, F, false>(row, width, fill);
}

// Complements the last B bytes of each pixel of P bytes.
template <unsigned P, unsigned B>
void invert_last(uint8_t *row, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i, row += P)
        for (unsigned k = P - B; k < P; ++k) row[k] = (uint8_t)~row[k];
}

// Moves the last B bytes of each pixel of P bytes to its front.
template <unsigned P, unsigned B>
void alpha_to_front(uint8_t *row, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i, row += P) {
        // Old and new positions overlap, so the pixel is copied first. For P = 4 and B = 1, the
        // bytes R, G, B, A become A, R, G, B.
        uint8_t pixel[P];
        for (unsigned k = 0; k < P; ++k) pixel[k] = row[k];
        for (unsigned k = 0; k < B; ++k) row[k] = pixel[P - B + k];
        for (unsigned k = 0; k < P - B; ++k) row[B + k] = pixel[k];
    }
}

// Red and blue plus green, modulo the sample range, pixels of P bytes.
template <unsigned P>
void add_green8(uint8_t *row, uint32_t width) {
    // Green is stored as is and is never modified here, so it can be added to both neighbours in
    // turn. The cast wraps the sum at 256: a stored red of 250 with green 10 gives 260, which
    // becomes 4.
    for (uint32_t i = 0; i < width; ++i, row += P) {
        row[0] = (uint8_t)(row[0] + row[1]);
        row[2] = (uint8_t)(row[2] + row[1]);
    }
}

template <unsigned P>
void add_green16(uint8_t *row, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i, row += P) {
        // Samples are high byte first and must be joined before adding, because a carry out of the
        // low byte belongs in the high one. The sum wraps at 65536: 0xFFF0 + 0x0020 gives 0x0010.
        const unsigned g = (unsigned)row[2] << 8 | row[3];
        const unsigned r = (((unsigned)row[0] << 8 | row[1]) + g) & 0xFFFF;
        const unsigned b = (((unsigned)row[4] << 8 | row[5]) + g) & 0xFFFF;
        row[0] = (uint8_t)(r >> 8);
        row[1] = (uint8_t)r;
        row[4] = (uint8_t)(b >> 8);
        row[5] = (uint8_t)b;
    }
}

// Goes by colour type and not by channel count, so an RGB row with a filler does not count as
// having alpha.
bool has_alpha_channel(const png_row_desc &r) {
    return r.color_type == COLOR_TYPE_RGB_ALPHA || r.color_type == COLOR_TYPE_GRAY_ALPHA;
}

}  // namespace

extern "C" {

ZEDARA_API void png_do_gray_to_rgb(png_row_desc *row_info, uint8_t *row) {
    if (row_info == nullptr || row == nullptr) return;
    // Palette rows carry the colour bit too, so they are left alone along with rows that are
    // already RGB.
    if (row_info->color_type & COLOR_MASK_COLOR) return;
    const bool alpha = (row_info->color_type & COLOR_MASK_ALPHA) != 0;
    const uint32_t width = row_info->width;
    // Gray below 8 bits returns unchanged with its layout intact; it has to be expanded to 8 bits
    // before this step can widen it.
    if (row_info->bit_depth == 8)
        alpha ? widen_gray<1, true>(row, width) : zedara::gray8_to_rgb8(row, width);
    else if (row_info->bit_depth == 16)
        alpha ? widen_gray<2, true>(row, width) : widen_gray<2, false>(row, width);
    else
        return;
    // Setting just the colour bit keeps the alpha bit, so GRAY_ALPHA becomes RGB_ALPHA. The two
    // added copies of gray raise the channels from 1 to 3, or from 2 to 4.
    row_info->color_type |= COLOR_MASK_COLOR;
    set_row_layout(row_info, (uint8_t)(row_info->channels + 2), row_info->bit_depth);
}

ZEDARA_API void png_do_read_filler(png_row_desc *row_info, uint8_t *row, uint32_t filler,
                                   uint32_t flags) {
    if (row_info == nullptr || row == nullptr) return;
    const bool after = (flags & FLAG_FILLER_AFTER) != 0;
    const uint32_t width = row_info->width;
    // A 16-bit filler goes in low byte first.
    const uint8_t fill8[1] = {(uint8_t)filler};
    const uint8_t fill16[2] = {(uint8_t)filler, (uint8_t)(filler >> 8)};
    // Has no initial value: each branch that widens the row sets it, and the remaining one returns
    // before it is used.
    uint8_t channels;
    if (row_info->color_type == COLOR_TYPE_GRAY && row_info->bit_depth == 8) {
        add_filler<1>(row, width, fill8, after);
        channels = 2;
    } else if (row_info->color_type == COLOR_TYPE_GRAY && row_info->bit_depth == 16) {
        add_filler<2>(row, width, fill16, after);
        channels = 2;
    } else if (row_info->color_type == COLOR_TYPE_RGB && row_info->bit_depth == 8) {
        add_filler<3>(row, width, fill8, after);
        channels = 4;
    } else if (row_info->color_type == COLOR_TYPE_RGB && row_info->bit_depth == 16) {
        add_filler<6>(row, width, fill16, after);
        channels = 4;
    } else {
        // Rows with alpha, palette rows and packed gray get no filler and keep their layout.
        return;
    }
    // The colour type stays GRAY or RGB while the channel count goes up. That mismatch is what
    // marks a filler, and png_do_strip_filler looks for it.
    set_row_layout(row_info, channels, row_info->bit_depth);
}

ZEDARA_API void png_do_read_invert_alpha(png_row_desc *row_info, uint8_t *row) {
    if (row_info == nullptr || row == nullptr || !has_alpha_channel(*row_info)) return;
    const bool rgb = row_info->color_type == COLOR_TYPE_RGB_ALPHA;
    const uint32_t width = row_info->width;
    // PNG allows alpha only at 8 and 16 bits per sample, so any depth but 8 is handled as 16.
    if (row_info->bit_depth == 8)
        rgb ? invert_last<4, 1>(row, width) : invert_last<2, 1>(row, width);
    else
        rgb ? invert_last<8, 2>(row, width) : invert_last<4, 2>(row, width);
}

// The layout fields do not record that alpha now comes first. Steps that expect it last, such as
// png_do_read_invert_alpha and png_do_gray_to_rgb, must run before this one, or they would treat a
// colour sample as alpha.
ZEDARA_API void png_do_read_swap_alpha(png_row_desc *row_info, uint8_t *row) {
    if (row_info == nullptr || row == nullptr || !has_alpha_channel(*row_info)) return;
    const bool rgb = row_info->color_type == COLOR_TYPE_RGB_ALPHA;
    const uint32_t width = row_info->width;
    if (row_info->bit_depth == 8)
        rgb ? alpha_to_front<4, 1>(row, width) : alpha_to_front<2, 1>(row, width);
    else
        rgb ? alpha_to_front<8, 2>(row, width) : alpha_to_front<4, 2>(row, width);
}

ZEDARA_API void png_do_read_intrapixel(png_row_desc *row_info, uint8_t *row) {
    if (row_info == nullptr || row == nullptr) return;
    const uint8_t ct = row_info->color_type;
    // Differencing against green needs separate red, green and blue samples, so gray and palette
    // rows pass through untouched.
    if (ct != COLOR_TYPE_RGB && ct != COLOR_TYPE_RGB_ALPHA) return;
    const bool alpha = ct == COLOR_TYPE_RGB_ALPHA;
    const uint32_t width = row_info->width;
    if (row_info->bit_depth == 8)
        alpha ? add_green8<4>(row, width) : add_green8<3>(row, width);
    else if (row_info->bit_depth == 16)
        alpha ? add_green16<8>(row, width) : add_green16<6>(row, width);
}

}  // extern "C"
