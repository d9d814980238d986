// SPDX-License-Identifier: Zlib
// Readers of the critical chunks other than IDAT (IHDR, PLTE and IEND), and
// the check both readers make before the image data.
#include "core/bytes.hpp"
#include "core/context.hpp"
#include "read/chunk.hpp"

namespace {

// The readers here are entered with the chunk's length and type already taken, and when one
// returns, the chunk's data and its stored CRC have been consumed. Chunk order is tracked in
// ctx->mode: IHDR sets the bit that PLTE, IEND and the image data check demand, and PLTE sets the
// one a palette image needs. IHDR fills the context fields and derives the row size from them
// before it calls its setter; a palette is collected locally and handed on only after its CRC has
// been dealt with.
constexpr uint32_t ihdr_length = 13;
constexpr uint32_t max_palette_entries = 256;

// Channels per colour type; 0 marks a colour type that leaves `channels` alone.
constexpr uint8_t channels_by_color_type[7] = {1, 0, 3, 1, 2, 0, 4};

// Needs color_type, bit_depth and width to be set already. For colour type 6 at 8 bits and width
// 100, channels is 4, pixel_depth 32 and rowbytes 400; for 1-bit gray at width 10 the 10 bits
// round up to 2 bytes.
void set_row_geometry(png_context *ctx) {
    uint8_t channels = ctx->color_type < 7 ? channels_by_color_type[ctx->color_type] : 0;
    if (channels != 0) ctx->channels = channels;
    ctx->pixel_depth = uint8_t(ctx->channels * ctx->bit_depth);
    ctx->rowbytes = PNG_ROWBYTES(ctx->pixel_depth, ctx->width);
}

// Transparency met before this palette may name more entries than it has.
void truncate_transparency(png_context *ctx, png_info_record *info, uint16_t entries) {
    if (ctx->color_type != COLOR_TYPE_PALETTE || info == nullptr || !(info->valid & INFO_tRNS))
        return;
    // The context and the record hold separate counts, so each is cut on its own: 10 transparency
    // entries against a palette of 4 become 4.
    if (ctx->trans_count > entries) {
        png_warning(ctx, "Truncating incorrect tRNS chunk length");
        ctx->trans_count = entries;
    }
    if (info->trans_count > entries) {
        png_warning(ctx, "Truncating incorrect info tRNS chunk length");
        info->trans_count = entries;
    }
}

}  // namespace

namespace zedara {

void require_ready_for_image_data(png_context *ctx) {
    if (!(ctx->mode & MODE_HAVE_IHDR)) png_error(ctx, "Missing IHDR before IDAT");
    if (ctx->color_type == COLOR_TYPE_PALETTE && !(ctx->mode & MODE_HAVE_PLTE))
        png_error(ctx, "Missing PLTE before IDAT");
}

}  // namespace zedara

extern "C" {

void png_handle_IHDR(png_context *ctx, png_info_record *info, uint32_t length) {
    if (ctx == nullptr) return;
    if (ctx->mode & MODE_HAVE_IHDR) png_error(ctx, "Out of place IHDR");
    if (length != ihdr_length) png_error(ctx, "Invalid IHDR chunk");
    ctx->mode |= MODE_HAVE_IHDR;

    uint8_t data[ihdr_length];
    png_crc_read(ctx, data, ihdr_length);
    // The result can be ignored: a mismatch returns here only under the "warn and use" policy,
    // where the header is used anyway, and otherwise ends in png_chunk_error.
    png_crc_finish(ctx, 0);

    ctx->width = png_get_uint_31(ctx, data);
    ctx->height = png_get_uint_31(ctx, data + 4);
    ctx->bit_depth = data[8];
    ctx->color_type = data[9];
    ctx->compression_type = data[10];
    ctx->filter_type = data[11];
    ctx->interlaced = data[12];
    set_row_geometry(ctx);

    png_set_IHDR(ctx, info, ctx->width, ctx->height, ctx->bit_depth, ctx->color_type,
                 ctx->interlaced, ctx->compression_type, ctx->filter_type);
}

void png_handle_PLTE(png_context *ctx, png_info_record *info, uint32_t length) {
    if (ctx == nullptr) return;
    if (!(ctx->mode & MODE_HAVE_IHDR)) png_error(ctx, "Missing IHDR before PLTE");
    // Tested before the duplicate check, so a second PLTE that follows image data is skipped with
    // a warning instead of being an error.
    if (ctx->mode & MODE_HAVE_IDAT) {
        png_warning(ctx, "Invalid PLTE after IDAT");
        png_crc_finish(ctx, length);
        return;
    }
    if (ctx->mode & MODE_HAVE_PLTE) png_error(ctx, "Duplicate PLTE chunk");
    // Counted as the palette chunk even when it is ignored below.
    ctx->mode |= MODE_HAVE_PLTE;

    if (!(ctx->color_type & COLOR_MASK_COLOR)) {
        png_warning(ctx, "Ignoring PLTE chunk in grayscale PNG");
        png_crc_finish(ctx, length);
        return;
    }
    // A length of 768 gives the full 256 entries, while 7 leaves a remainder of 1 and is refused.
    // This bound also keeps the loop below inside the palette array. Only a palette image cannot
    // do without the chunk, so other colour images go on without it.
    if (length > 3 * max_palette_entries || length % 3 != 0) {
        if (ctx->color_type == COLOR_TYPE_PALETTE) png_error(ctx, "Invalid palette chunk");
        png_warning(ctx, "Invalid palette chunk");
        png_crc_finish(ctx, length);
        return;
    }

    png_rgb_triple palette[max_palette_entries];
    uint32_t entries = length / 3;
    for (uint32_t i = 0; i < entries; ++i) {
        uint8_t rgb[3];
        png_crc_read(ctx, rgb, 3);
        palette[i] = png_rgb_triple{rgb[0], rgb[1], rgb[2]};
    }
    // A mismatch reported as a warning still leaves the palette in use.
    png_crc_finish(ctx, 0);

    png_set_PLTE(ctx, info, palette, int(entries));
    truncate_transparency(ctx, info, uint16_t(entries));
}

void png_handle_IEND(png_context *ctx, png_info_record *, uint32_t length) {
    if (ctx == nullptr) return;
    // Both bits are required, so a datastream that reaches its end without any image data is an
    // error.
    if (!(ctx->mode & MODE_HAVE_IHDR) || !(ctx->mode & MODE_HAVE_IDAT))
        png_error(ctx, "No image in file");
    ctx->mode |= MODE_AFTER_IDAT | MODE_HAVE_IEND;
    if (length != 0) png_warning(ctx, "Incorrect IEND chunk length");
    png_crc_finish(ctx, length);
}

}  // extern "C"
