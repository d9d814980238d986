// SPDX-License-Identifier: Zlib
// Row steps used unchanged by the reader and the writer: dropping a filler
// or alpha channel, gray inversion, BGR order, pixel order within a byte,
// and byte order within 16-bit samples.
#include "core/records.hpp"

#include <array>

#include "transform/steps.hpp"

namespace {

using zedara::set_row_layout;

// Byte b with the order of its (8 / D) pixels reversed.
template <unsigned D>
constexpr std::array<uint8_t, 256> pixel_order_reversed() {
    // Filled during constant evaluation, so the finished tables need no setup at run time.
    std::array<uint8_t, 256> table{};
    constexpr unsigned mask = (1u << D) - 1;
    for (unsigned b = 0; b < 256; ++b) {
        unsigned out = 0;
        // The pixel whose lowest bit is at pos moves to 8 - D - pos, its mirror place, while the
        // bits inside it keep their order. With D = 2, 0x1B holds the pixels 0, 1, 2, 3 from the
        // top; the 3 at pos 0 goes to shift 6, and the byte becomes 0xE4.
        for (unsigned pos = 0; pos < 8; pos += D) out |= ((b >> pos) & mask) << (8 - D - pos);
        table[b] = (uint8_t)out;
    }
    return table;
}

// Reversing twice gives back the original byte, so the same tables serve both directions.
constexpr std::array<uint8_t, 256> onebppswaptable = pixel_order_reversed<1>();
constexpr std::array<uint8_t, 256> twobppswaptable = pixel_order_reversed<2>();
constexpr std::array<uint8_t, 256> fourbppswaptable = pixel_order_reversed<4>();

// Checked while compiling: a wrong shift or mask in the generator stops the build instead of
// corrupting rows.
static_assert(onebppswaptable[0x80] == 0x01 && onebppswaptable[0x03] == 0xC0);
static_assert(twobppswaptable[0x1B] == 0xE4);
static_assert(fourbppswaptable[0x12] == 0x21);

// Keeps Keep bytes of each pixel of Keep + Drop bytes, dropping the first
// Drop bytes (Front) or the last ones.
template <unsigned Keep, unsigned Drop, bool Front>
void drop_channel(uint8_t *row, uint32_t width) {
    constexpr unsigned in = Keep + Drop;
    constexpr unsigned from = Front ? Drop : 0;
    // Reading and writing share one buffer. Going forwards works because the write position i *
    // Keep never gets ahead of the read position i * (Keep + Drop) + from, so no byte is
    // overwritten before it has been read.
    const uint8_t *src = row;
    for (uint32_t i = 0; i < width; ++i, src += in, row += Keep)
        for (unsigned k = 0; k < Keep; ++k) row[k] = src[from + k];
}

// Turns the run-time position into a template argument, so the choice is made once per row and not
// for each pixel. A filler that comes last means Front is false.
template <unsigned Keep, unsigned Drop>
void drop_channel(uint8_t *row, uint32_t width, bool last) {
    if (last)
        drop_channel<Keep, Drop, false>(row, width);
    else
        drop_channel<Keep, Drop, true>(row, width);
}

// Complements the first B bytes of each pixel of P bytes.
template <unsigned P, unsigned B>
void invert_first(uint8_t *row, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i, row += P)
        for (unsigned k = 0; k < B; ++k) row[k] = (uint8_t)~row[k];
}

// Exchanges the first and third sample (B bytes each) of pixels of P bytes.
template <unsigned P, unsigned B>
void exchange_red_blue(uint8_t *row, uint32_t width) {
    // The two samples are B bytes each, at offsets 0 and 2 * B; green between them and any alpha
    // after them stay put. Each byte trades places with its counterpart, so the byte order inside
    // a 16-bit sample survives: bytes 0 and 1 change with 4 and 5.
    for (uint32_t i = 0; i < width; ++i, row += P)
        for (unsigned k = 0; k < B; ++k) {
            const uint8_t t = row[k];
            row[k] = row[2 * B + k];
            row[2 * B + k] = t;
        }
}

}  // namespace

extern "C" {

ZEDARA_API void png_do_strip_filler(png_row_desc *row_info, uint8_t *row, uint32_t flags) {
    if (row_info == nullptr || row == nullptr) return;
    // The flag tells where the extra channel sits, and it applies to a stripped alpha channel just
    // as to a filler.
    const bool last = (flags & FLAG_FILLER_AFTER) != 0;
    const bool strip_alpha = (flags & FLAG_STRIP_ALPHA) != 0;
    const uint8_t ct = row_info->color_type;
    const uint32_t width = row_info->width;
    const bool wide = row_info->bit_depth != 8;  // anything but 8 is taken as 16
    // A filler does not show in the colour type: such a row is RGB with four channels, or gray
    // with two. The channel count therefore has to be tested too, or a plain three-channel RGB row
    // would lose colour bytes.
    if ((ct == COLOR_TYPE_RGB || (ct == COLOR_TYPE_RGB_ALPHA && strip_alpha)) &&
        row_info->channels == 4) {
        wide ? drop_channel<6, 2>(row, width, last) : drop_channel<3, 1>(row, width, last);
        // Later steps rely on the layout fields, so they must shrink with the data: at width 10
        // and 8 bits, four channels take 40 bytes and three take 30.
        set_row_layout(row_info, 3, wide ? 16 : 8);
    } else if ((ct == COLOR_TYPE_GRAY || (ct == COLOR_TYPE_GRAY_ALPHA && strip_alpha)) &&
               row_info->channels == 2) {
        wide ? drop_channel<2, 2>(row, width, last) : drop_channel<1, 1>(row, width, last);
        set_row_layout(row_info, 1, wide ? 16 : 8);
    }
    // Turns RGB_ALPHA into RGB and GRAY_ALPHA into GRAY. Dropping a plain filler needs no such
    // change, as its row never had the alpha bit.
    if (strip_alpha) row_info->color_type &= (uint8_t)~COLOR_MASK_ALPHA;
}

ZEDARA_API void png_do_invert(png_row_desc *row_info, uint8_t *row) {
    if (row_info == nullptr || row == nullptr) return;
    const uint32_t width = row_info->width;
    if (row_info->color_type == COLOR_TYPE_GRAY) {
        // Complementing whole bytes is right at every gray depth, since flipping all bits of a
        // sample gives its maximum minus its value: a 4-bit 2 becomes 13. Unused bits at the end
        // of a packed row flip as well.
        for (uint32_t i = 0; i < row_info->rowbytes; ++i) row[i] = (uint8_t)~row[i];
    } else if (row_info->color_type == COLOR_TYPE_GRAY_ALPHA) {
        // Gray and alpha bytes alternate here, so the whole-byte loop above would invert alpha
        // too.
        if (row_info->bit_depth == 8)
            invert_first<2, 1>(row, width);
        else if (row_info->bit_depth == 16)
            invert_first<4, 2>(row, width);
    }
}

ZEDARA_API void png_do_bgr(png_row_desc *row_info, uint8_t *row) {
    if (row_info == nullptr || row == nullptr) return;
    const uint8_t ct = row_info->color_type;
    if (ct != COLOR_TYPE_RGB && ct != COLOR_TYPE_RGB_ALPHA) return;
    const bool alpha = ct == COLOR_TYPE_RGB_ALPHA;
    const uint32_t width = row_info->width;
    if (row_info->bit_depth == 8)
        alpha ? exchange_red_blue<4, 1>(row, width) : exchange_red_blue<3, 1>(row, width);
    else if (row_info->bit_depth == 16)
        alpha ? exchange_red_blue<8, 2>(row, width) : exchange_red_blue<6, 2>(row, width);
}

ZEDARA_API void png_do_packswap(png_row_desc *row_info, uint8_t *row) {
    if (row_info == nullptr || row == nullptr) return;
    const uint8_t *table;
    // Only the depth matters, not the colour type, so packed gray and palette rows are treated
    // alike. From 8 bits up no byte holds more than one pixel, and the row is left as it is.
    switch (row_info->bit_depth) {
        case 1: table = onebppswaptable.data(); break;
        case 2: table = twobppswaptable.data(); break;
        case 4: table = fourbppswaptable.data(); break;
        default: return;
    }
    for (uint32_t i = 0; i < row_info->rowbytes; ++i) row[i] = table[row[i]];
}

ZEDARA_API void png_do_swap(png_row_desc *row_info, uint8_t *row) {
    if (row_info == nullptr || row == nullptr || row_info->bit_depth != 16) return;
    // Counting by channels includes a filler or alpha sample. The cast comes before the
    // multiplication so that the product is formed in size_t.
    const size_t samples = (size_t)row_info->width * row_info->channels;
    for (size_t i = 0; i < samples; ++i, row += 2) {
        const uint8_t t = row[0];
        row[0] = row[1];
        row[1] = t;
    }
}

}  // extern "C"
