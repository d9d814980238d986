// SPDX-License-Identifier: Zlib
// Write-side row transformations: the caller's row layout to the stored one.
#include "core/context.hpp"

#include <cstring>

namespace {

// ---- packing ----

template <int Depth>
inline uint8_t pack_value(uint8_t v) {
    // At depth 1 a nonzero byte counts as 1, so both 1 and 255 set the bit; masking would turn 2
    // into 0. The other depths keep the low bits: at depth 4, 0x13 becomes 3.
    if constexpr (Depth == 1)
        return v != 0 ? 1 : 0;
    else
        return uint8_t(v & ((1u << Depth) - 1));
}

// One pixel per byte in, 8 / Depth pixels per byte out, leftmost in the high
// bits.  The write position never passes the read position, so it runs in place.
template <int Depth>
void pack_row(uint8_t *row, uint32_t width) {
    constexpr uint32_t per_byte = 8 / Depth;
    const uint8_t *src = row;
    uint8_t *dst = row;
    uint32_t full = width / per_byte;
    for (uint32_t i = 0; i < full; ++i, src += per_byte) {
        // At depth 2 the pixels 1, 2, 3, 0 gather as 01 10 11 00, which is 0x6C.
        uint32_t v = 0;
        for (uint32_t k = 0; k < per_byte; ++k) v = (v << Depth) | pack_value<Depth>(src[k]);
        *dst++ = uint8_t(v);
    }
    uint32_t rest = width % per_byte;
    // Left-over pixels are moved up to the high bits, and the unused low bits become 0. At depth 2
    // a width of 5 leaves one pixel; with value 3 it is shifted by 2 * (4 - 1) = 6 and stored as
    // 0xC0.
    if (rest != 0) {
        uint32_t v = 0;
        for (uint32_t k = 0; k < rest; ++k) v = (v << Depth) | pack_value<Depth>(src[k]);
        *dst = uint8_t(v << (Depth * (per_byte - rest)));
    }
}

// ---- shifting ----

// Bit replication of a sample with `bits` significant bits up to `depth` bits.
struct Replication {
    int start;  // first shift, left when positive
    int step;   // the significant bits; 0 leaves the sample as it is
};

// Copies of v are laid side by side from the top bit down until the sample is full. With 5
// significant bits in 8, start is 3 and step 5: v = 22 gives 22 << 3 = 176, then at j = -2 adds 22
// >> 2 = 5, for 181. The next j, -7, ends the loop. When start is 0 the one term is v itself.
inline uint32_t replicate(uint32_t v, Replication r, uint32_t right_mask) {
    if (r.step <= 0) return v;
    uint32_t out = 0;
    for (int j = r.start; j > -r.step; j -= r.step) {
        if (j > 0)
            out |= v << j;
        else if (-j < 32)
            out |= (v >> -j) & right_mask;
    }
    return out;
}

// channel holds count entries in the order the samples take within a pixel; four are enough for
// three colours and alpha.
struct ShiftPlan {
    Replication channel[4];
    int count;
};

// Colour rows get red, green and blue, the others a single gray entry, and alpha follows if the
// colour type has it. Gray with alpha therefore ends with count 2 and alpha at index 1.
ShiftPlan plan_shift(const png_row_desc &ri, const png_color8_bits &bits) {
    ShiftPlan plan{};
    int depth = ri.bit_depth;
    auto add = [&](uint8_t significant) {
        plan.channel[plan.count++] = Replication{depth - int(significant), int(significant)};
    };
    if (ri.color_type & COLOR_MASK_COLOR) {
        add(bits.red);
        add(bits.green);
        add(bits.blue);
    } else {
        add(bits.gray);
    }
    if (ri.color_type & COLOR_MASK_ALPHA) add(bits.alpha);
    return plan;
}

// Gray rows of 1, 2 or 4 bits: every byte at once, as each field is shifted
// alike; right-shifted terms are masked where they would cross into the
// neighbouring field.
void shift_packed_row(uint8_t *row, uint32_t rowbytes, int depth, Replication r) {
    uint32_t mask = 0xFF;
    if (depth == 2 && r.step == 1) mask = 0x55;
    // With 3 of 4 bits used the shifts are 1 and then -2. The field 0101 becomes 1010 | 0001 =
    // 1011, and 0x11 keeps just the lowest bit of each nibble, dropping what the right shift
    // brought in from the field above.
    if (depth == 4 && r.step == 3) mask = 0x11;
    uint8_t table[256];
    for (uint32_t v = 0; v < 256; ++v) table[v] = uint8_t(replicate(v, r, mask));
    for (uint32_t i = 0; i < rowbytes; ++i) row[i] = table[row[i]];
}

template <int Channels>
void shift_row_8(uint8_t *row, uint32_t samples, const ShiftPlan &plan) {
    // One table per channel, since each may have its own number of significant bits; a sample then
    // costs a single lookup.
    uint8_t table[Channels][256];
    for (int c = 0; c < Channels; ++c)
        for (uint32_t v = 0; v < 256; ++v)
            table[c][v] = uint8_t(replicate(v, plan.channel[c], 0xFF));
    uint32_t pixels = samples / Channels;
    for (uint32_t p = 0; p < pixels; ++p, row += Channels)
        for (int c = 0; c < Channels; ++c) row[c] = table[c][row[c]];
    // png_do_shift may cut the sample count to what the row holds, which can end inside a pixel.
    // Ten samples of three channels are three pixels and one more sample, handled here.
    for (uint32_t c = 0; c < samples % Channels; ++c) row[c] = table[c][row[c]];
}

template <int Channels>
void shift_row_16(uint8_t *row, uint32_t samples, const ShiftPlan &plan) {
    for (uint32_t i = 0; i < samples; ++i, row += 2) {
        // Samples are read high byte first, the order PNG stores. That is why
        // png_do_write_transformations swaps bytes before it shifts.
        uint32_t v = (uint32_t(row[0]) << 8) | row[1];
        v = replicate(v, plan.channel[i % Channels], 0xFFFF) & 0xFFFF;
        row[0] = uint8_t(v >> 8);
        row[1] = uint8_t(v);
    }
}

// Turns the run-time channel count into a template argument, so the inner loops are compiled for a
// fixed pixel size. The arguments are passed by value, hence the plan travels as a pointer.
template <template <int> class Step, typename... Args>
void by_channel_count(int count, Args... args) {
    switch (count) {
        case 1: Step<1>::run(args...); break;
        case 2: Step<2>::run(args...); break;
        case 3: Step<3>::run(args...); break;
        default: Step<4>::run(args...); break;
    }
}

// Function templates cannot be template template arguments, so this struct and Shift16 wrap them
// for by_channel_count.
template <int Channels>
struct Shift8 {
    static void run(uint8_t *row, uint32_t samples, const ShiftPlan *plan) {
        shift_row_8<Channels>(row, samples, *plan);
    }
};
template <int Channels>
struct Shift16 {
    static void run(uint8_t *row, uint32_t samples, const ShiftPlan *plan) {
        shift_row_16<Channels>(row, samples, *plan);
    }
};

// ---- alpha ----

// Moves the first Lead bytes of each Pixel-byte pixel to its end.
template <int Pixel, int Lead>
void rotate_alpha_last(uint8_t *row, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i, row += Pixel) {
        // The lead bytes are saved first because the move overwrites them. The move itself must be
        // memmove: for an 8-bit ARGB pixel, bytes 1 to 3 go to 0 to 2 and the ranges overlap.
        uint8_t alpha[Lead];
        std::memcpy(alpha, row, Lead);
        std::memmove(row, row + Lead, Pixel - Lead);
        std::memcpy(row + Pixel - Lead, alpha, Lead);
    }
}

// Complements the Width alpha bytes at offset At of each Pixel-byte pixel.
template <int Pixel, int At, int Width>
void complement_alpha(uint8_t *row, uint32_t width) {
    // The complement of a byte is 255 minus it. Over both bytes of a 16-bit sample this gives
    // 65535 minus the sample, with no carry between the bytes, so byte order does not matter.
    for (uint32_t i = 0; i < width; ++i, row += Pixel)
        for (int k = 0; k < Width; ++k) row[At + k] = uint8_t(~row[At + k]);
}

// ---- intrapixel differencing ----

template <int Pixel>
void difference_8(uint8_t *row, uint32_t width) {
    // Green stays as it is, so a reader can add it back. Differences wrap modulo 256: red 10 with
    // green 20 is stored as 246.
    for (uint32_t i = 0; i < width; ++i, row += Pixel) {
        row[0] = uint8_t(row[0] - row[1]);
        row[2] = uint8_t(row[2] - row[1]);
    }
}

template <int Pixel>
void difference_16(uint8_t *row, uint32_t width) {
    for (uint32_t i = 0; i < width; ++i, row += Pixel) {
        // The bytes are joined because a borrow must pass from the low to the high one. Red 0x0100
        // minus green 0x0001 is 0x00FF, while subtracting byte by byte would give 0x01FF.
        uint32_t red = (uint32_t(row[0]) << 8) | row[1];
        uint32_t green = (uint32_t(row[2]) << 8) | row[3];
        uint32_t blue = (uint32_t(row[4]) << 8) | row[5];
        red = (red - green) & 0xFFFF;
        blue = (blue - green) & 0xFFFF;
        row[0] = uint8_t(red >> 8);
        row[1] = uint8_t(red);
        row[4] = uint8_t(blue >> 8);
        row[5] = uint8_t(blue);
    }
}

}  // namespace

extern "C" {

void png_do_write_transformations(png_context *ctx) {
    if (ctx == nullptr || ctx->row_buf == nullptr) return;
    png_row_desc *ri = &ctx->row_info;
    // Skips the filter byte at the front of row_buf. The steps work in place from here and pass
    // their changes on through ri, so a step sees the layout left by those before it.
    uint8_t *row = ctx->row_buf + 1;
    // The caller's transform may change the request bits, so each test reads them anew.
    if ((ctx->transformations & XFORM_USER_TRANSFORM) && ctx->write_user_transform_fn != nullptr)
        ctx->write_user_transform_fn(ctx, ri, row);
    // Goes before packing, since png_do_pack accepts a single channel and would leave a gray row
    // alone while it still had its filler.
    if (ctx->transformations & XFORM_FILLER) png_do_strip_filler(ri, row, ctx->flags);
    if (ctx->transformations & XFORM_PACKSWAP) png_do_packswap(ri, row);
    if (ctx->transformations & XFORM_PACK) png_do_pack(ri, row, ctx->bit_depth);
    if (ctx->transformations & XFORM_SWAP_BYTES) png_do_swap(ri, row);
    if (ctx->transformations & XFORM_SHIFT) png_do_shift(ri, row, &ctx->shift_bits);
    if (ctx->transformations & XFORM_SWAP_ALPHA) png_do_write_swap_alpha(ri, row);
    if (ctx->transformations & XFORM_INVERT_ALPHA) png_do_write_invert_alpha(ri, row);
    if (ctx->transformations & XFORM_BGR) png_do_bgr(ri, row);
    if (ctx->transformations & XFORM_INVERT_MONO) png_do_invert(ri, row);
}

void png_do_pack(png_row_desc *row_info, uint8_t *row, uint32_t bit_depth) {
    if (row_info == nullptr || row == nullptr) return;
    // A row that is not one 8-bit sample per pixel cannot be packed and keeps its description.
    if (row_info->bit_depth != 8 || row_info->channels != 1) return;
    switch (bit_depth) {
        case 1: pack_row<1>(row, row_info->width); break;
        case 2: pack_row<2>(row, row_info->width); break;
        case 4: pack_row<4>(row, row_info->width); break;
        default: break;
    }
    row_info->bit_depth = uint8_t(bit_depth);
    row_info->pixel_depth = uint8_t(bit_depth * row_info->channels);
    // The later steps and the filter rely on the new length: 9 pixels at 1 bit are 2 bytes instead
    // of 9.
    row_info->rowbytes = PNG_ROWBYTES(row_info->pixel_depth, row_info->width);
}

void png_do_shift(png_row_desc *row_info, uint8_t *row, const png_color8_bits *bit_depth) {
    if (row_info == nullptr || row == nullptr || bit_depth == nullptr) return;
    // Palette samples are indices, not intensities, and scaling them would select other colours.
    if (row_info->color_type == COLOR_TYPE_PALETTE) return;
    ShiftPlan plan = plan_shift(*row_info, *bit_depth);
    int depth = row_info->bit_depth;
    if (depth < 8) {
        // Outside palette images, PNG has depths below 8 for plain gray alone, so the first
        // channel's plan serves the whole row.
        shift_packed_row(row, row_info->rowbytes, depth, plan.channel[0]);
        return;
    }
    uint32_t sample_bytes = depth == 8 ? 1 : 2;
    // Never past the row's own bytes, whatever its description says of channels.
    uint64_t samples = uint64_t(row_info->width) * uint32_t(plan.count);
    // A row described as RGB with width 10 but holding 10 bytes would ask for 30 samples and is
    // cut to 10. The product above is formed in 64 bits so that a large width cannot wrap before
    // this comparison.
    uint64_t limit = row_info->rowbytes / sample_bytes;
    if (samples > limit) samples = limit;
    if (depth == 8)
        by_channel_count<Shift8>(plan.count, row, uint32_t(samples), &plan);
    else
        by_channel_count<Shift16>(plan.count, row, uint32_t(samples), &plan);
}

void png_do_write_swap_alpha(png_row_desc *row_info, uint8_t *row) {
    if (row_info == nullptr || row == nullptr) return;
    // Alpha rows exist at 8 and 16 bits only; any other depth is left alone
    // rather than walked with a pixel size the row does not have.
    int depth = row_info->bit_depth;
    if (depth != 8 && depth != 16) return;
    if (row_info->color_type == COLOR_TYPE_RGB_ALPHA) {
        if (depth == 8)
            rotate_alpha_last<4, 1>(row, row_info->width);
        else
            rotate_alpha_last<8, 2>(row, row_info->width);
    } else if (row_info->color_type == COLOR_TYPE_GRAY_ALPHA) {
        if (depth == 8)
            rotate_alpha_last<2, 1>(row, row_info->width);
        else
            rotate_alpha_last<4, 2>(row, row_info->width);
    }
}

// Expects alpha behind the colour samples, at byte 3 or 6 of an RGBA pixel and byte 1 or 2 of a
// gray one. For rows that arrive alpha first, png_do_write_swap_alpha therefore has to run before
// this.
void png_do_write_invert_alpha(png_row_desc *row_info, uint8_t *row) {
    if (row_info == nullptr || row == nullptr) return;
    int depth = row_info->bit_depth;
    if (depth != 8 && depth != 16) return;
    if (row_info->color_type == COLOR_TYPE_RGB_ALPHA) {
        if (depth == 8)
            complement_alpha<4, 3, 1>(row, row_info->width);
        else
            complement_alpha<8, 6, 2>(row, row_info->width);
    } else if (row_info->color_type == COLOR_TYPE_GRAY_ALPHA) {
        if (depth == 8)
            complement_alpha<2, 1, 1>(row, row_info->width);
        else
            complement_alpha<4, 2, 2>(row, row_info->width);
    }
}

// Called by png_write_row after the transformations, so red, green and blue must already be in
// their stored order. Colour types without separate colour samples, and depths other than 8 and
// 16, pass through unchanged.
void png_do_write_intrapixel(png_row_desc *row_info, uint8_t *row) {
    if (row_info == nullptr || row == nullptr) return;
    if (row_info->color_type != COLOR_TYPE_RGB && row_info->color_type != COLOR_TYPE_RGB_ALPHA)
        return;
    bool alpha = row_info->color_type == COLOR_TYPE_RGB_ALPHA;
    if (row_info->bit_depth == 8) {
        if (alpha)
            difference_8<4>(row, row_info->width);
        else
            difference_8<3>(row, row_info->width);
    } else if (row_info->bit_depth == 16) {
        if (alpha)
            difference_16<8>(row, row_info->width);
        else
            difference_16<6>(row, row_info->width);
    }
}

}  // extern "C"
