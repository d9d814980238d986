// SPDX-License-Identifier: Zlib
// Depth steps: unpacking low-depth pixels, 16 to 8 bits, and undoing the
// significant-bits shift.
#include "core/records.hpp"

#include "kernels/expand.hpp"
#include "transform/steps.hpp"

namespace {

using zedara::set_row_layout;

// Right shift of every sample of an N-channel pixel by its channel's amount.
template <unsigned N>
struct Unshift8 {
    // s always has four entries, of which the first N are used, in the order the samples have in
    // the pixel.
    static void run(uint8_t *row, uint32_t width, const unsigned (&s)[4]) {
        for (uint32_t i = 0; i < width; ++i, row += N)
            for (unsigned k = 0; k < N; ++k) row[k] = (uint8_t)(row[k] >> s[k]);
    }
};

template <unsigned N>
struct Unshift16 {
    static void run(uint8_t *row, uint32_t width, const unsigned (&s)[4]) {
        for (uint32_t i = 0; i < width; ++i, row += 2 * N)
            for (unsigned k = 0; k < N; ++k) {
                // The sample is joined first so that bits leaving the high byte enter the low one:
                // 0xABC0 shifted by 4 is stored as 0x0A, 0xBC.
                const unsigned v = ((unsigned)row[2 * k] << 8 | row[2 * k + 1]) >> s[k];
                row[2 * k] = (uint8_t)(v >> 8);
                row[2 * k + 1] = (uint8_t)v;
            }
    }
};

// Maps the run-time channel count to a Step with a fixed N, so one switch per row serves both
// sample sizes. Other counts leave the row unchanged.
template <template <unsigned> class Step>
void by_channels(unsigned channels, uint8_t *row, uint32_t width, const unsigned (&s)[4]) {
    switch (channels) {
        case 1: Step<1>::run(row, width, s); break;
        case 2: Step<2>::run(row, width, s); break;
        case 3: Step<3>::run(row, width, s); break;
        case 4: Step<4>::run(row, width, s); break;
        default: break;
    }
}

// How far each channel's samples sit above their significant bits; a
// channel that claims more bits than the row has is not shifted.
unsigned channel_shifts(const png_row_desc &row_info, const png_color8_bits &bits,
                        unsigned (&s)[4]) {
    // Signed, because a channel may claim more bits than the row depth: 8 - 10 gives -2, which the
    // loop below turns into a shift of 0. Entries that are never set stay 0 as well.
    int raw[4] = {0, 0, 0, 0};
    unsigned n = 0;
    const int depth = row_info.bit_depth;
    // n advances in the order of the samples in a pixel, so alpha lands at index 3 after RGB and
    // at index 1 after gray.
    if (row_info.color_type & COLOR_MASK_COLOR) {
        raw[n++] = depth - bits.red;
        raw[n++] = depth - bits.green;
        raw[n++] = depth - bits.blue;
    } else {
        raw[n++] = depth - bits.gray;
    }
    if (row_info.color_type & COLOR_MASK_ALPHA) raw[n++] = depth - bits.alpha;
    // Nonzero as soon as one channel needs shifting, which lets the caller skip the row when none
    // does.
    unsigned any = 0;
    for (unsigned k = 0; k < 4; ++k) {
        s[k] = raw[k] > 0 ? (unsigned)raw[k] : 0;
        any |= s[k];
    }
    return any;
}

}  // namespace

extern "C" {

ZEDARA_API void png_do_unpack(png_row_desc *row_info, uint8_t *row) {
    if (row_info == nullptr || row == nullptr) return;
    const uint32_t width = row_info->width;
    switch (row_info->bit_depth) {
        // Values are kept, not scaled: a 2-bit 3 becomes the byte 3, not 255. Palette indices
        // therefore stay valid. The buffer must hold one byte per pixel.
        case 1: zedara::unpack_backwards<1>(row, width, zedara::identity_levels); break;
        case 2: zedara::unpack_backwards<2>(row, width, zedara::identity_levels); break;
        case 4: zedara::unpack_backwards<4>(row, width, zedara::identity_levels); break;
        default: return;
    }
    set_row_layout(row_info, row_info->channels, 8);
}

ZEDARA_API void png_do_chop(png_row_desc *row_info, uint8_t *row) {
    if (row_info == nullptr || row == nullptr || row_info->bit_depth != 16) return;
    // The count is in samples, not bytes, and includes every channel; the layout is updated only
    // afterwards, once the 16-bit data has been dealt with.
    zedara::expand_paths().high_bytes(row, size_t(row_info->width) * row_info->channels);
    set_row_layout(row_info, row_info->channels, 8);
}

ZEDARA_API void png_do_unshift(png_row_desc *row_info, uint8_t *row,
                               const png_color8_bits *shift_bits) {
    if (row_info == nullptr || row == nullptr || shift_bits == nullptr) return;
    // Palette samples are indices, and shifting them would select other colours.
    if (row_info->color_type == COLOR_TYPE_PALETTE) return;
    unsigned s[4];
    if (channel_shifts(*row_info, *shift_bits, s) == 0) return;
    const uint32_t rowbytes = row_info->rowbytes;
    switch (row_info->bit_depth) {
        // The byte shift pushes each pixel's low bit into its right neighbour, and 0x55 clears
        // those strays: pixels 2, 1, 3, 0 (0x9C) become 1, 0, 1, 0 (0x44).
        case 2:
            // Two-bit samples can only have one significant bit.
            for (uint32_t i = 0; i < rowbytes; ++i) row[i] = (uint8_t)((row[i] >> 1) & 0x55);
            break;
        case 4: {
            // Keeps the bits that belong to each half of the byte after the shift. For a shift of
            // 1 the mask is 0x77: 0x9C becomes 0x4E, then 0x46, which is 9 >> 1 = 4 and 12 >> 1 =
            // 6.
            const unsigned mask = ((0xF0u >> s[0]) & 0xF0u) | (0x0Fu >> s[0]);
            for (uint32_t i = 0; i < rowbytes; ++i) row[i] = (uint8_t)((row[i] >> s[0]) & mask);
            break;
        }
        // From 8 bits up a pixel can have several channels, each with its own shift, so these
        // depths go sample by sample. The row keeps its bit depth; only the values get smaller.
        case 8: by_channels<Unshift8>(row_info->channels, row, row_info->width, s); break;
        case 16: by_channels<Unshift16>(row_info->channels, row, row_info->width, s); break;
        default: break;
    }
}

}  // extern "C"
