// SPDX-License-Identifier: Zlib
// Readers of the third-edition colour and Exif chunks: cICP, mDCV, cLLI and
// eXIf.  Like the older ancillary readers, a misplaced, duplicate or
// wrong-sized chunk is a warning and is skipped; values go through the setters,
// which refuse what the chunk cannot mean.
#include "info/info_copies.hpp"
#include "read/handle_common.hpp"

namespace {

using zedara::ChunkRules;

constexpr ChunkRules cICP_rules = {
    .missing_ihdr = "Missing IHDR before cICP",
    .after_idat = "Invalid cICP after IDAT",
    .after_plte = nullptr,
    .missing_plte = nullptr,
    .missing_plte_any_image = false,
    .missing_plte_skips = false,
    .duplicate_bit = INFO_cICP,
    .duplicate_allowed_after_sRGB = false,
    .duplicate = "Duplicate cICP chunk",
};
constexpr ChunkRules mDCV_rules = {
    .missing_ihdr = "Missing IHDR before mDCV",
    .after_idat = "Invalid mDCV after IDAT",
    .after_plte = nullptr,
    .missing_plte = nullptr,
    .missing_plte_any_image = false,
    .missing_plte_skips = false,
    .duplicate_bit = INFO_mDCV,
    .duplicate_allowed_after_sRGB = false,
    .duplicate = "Duplicate mDCV chunk",
};
constexpr ChunkRules cLLI_rules = {
    .missing_ihdr = "Missing IHDR before cLLI",
    .after_idat = "Invalid cLLI after IDAT",
    .after_plte = nullptr,
    .missing_plte = nullptr,
    .missing_plte_any_image = false,
    .missing_plte_skips = false,
    .duplicate_bit = INFO_cLLI,
    .duplicate_allowed_after_sRGB = false,
    .duplicate = "Duplicate cLLI chunk",
};

}  // namespace

namespace zedara {

void handle_cICP(png_context *ctx, png_info_record *info, uint32_t length) {
    if (!chunk_may_be_read(ctx, info, length, cICP_rules)) return;
    // cICP describes the colours the palette holds, so it must precede it.
    if (ctx->mode & MODE_HAVE_PLTE) {
        png_warning(ctx, "Out of place cICP chunk");
        png_crc_finish(ctx, length);
        return;
    }
    if (!length_is(ctx, length, 4, "Incorrect cICP chunk length")) return;
    uint8_t buf[4];
    if (!read_whole_chunk(ctx, buf, 4)) return;
    png_set_cICP(ctx, info, buf[0], buf[1], buf[2], buf[3]);
}

void handle_mDCV(png_context *ctx, png_info_record *info, uint32_t length) {
    if (!chunk_may_be_read(ctx, info, length, mDCV_rules)) return;
    if (!length_is(ctx, length, 24, "Incorrect mDCV chunk length")) return;
    uint8_t buf[24];
    if (!read_whole_chunk(ctx, buf, 24)) return;
    uint32_t c[8];
    for (int i = 0; i < 8; ++i) c[i] = get_u16(buf + 2 * i);
    png_set_mDCV_fixed(ctx, info, c[0], c[1], c[2], c[3], c[4], c[5], c[6], c[7], get_u32(buf + 16),
                       get_u32(buf + 20));
}

void handle_cLLI(png_context *ctx, png_info_record *info, uint32_t length) {
    if (!chunk_may_be_read(ctx, info, length, cLLI_rules)) return;
    if (!length_is(ctx, length, 8, "Incorrect cLLI chunk length")) return;
    uint8_t buf[8];
    if (!read_whole_chunk(ctx, buf, 8)) return;
    png_set_cLLI_fixed(ctx, info, get_u32(buf), get_u32(buf + 4));
}

// eXIf may also follow the image data (older writers put it there).
void handle_eXIf(png_context *ctx, png_info_record *info, uint32_t length) {
    if (!(ctx->mode & MODE_HAVE_IHDR)) png_error(ctx, "Missing IHDR before eXIf");
    if (info != nullptr && (info->valid & INFO_eXIf)) {
        png_warning(ctx, "Duplicate eXIf chunk");
        png_crc_finish(ctx, length);
        return;
    }
    if (length < 4) {
        png_warning(ctx, "Incorrect eXIf chunk length");
        png_crc_finish(ctx, length);
        return;
    }
    uint8_t *data = load_chunk_data(ctx, length, "Insufficient memory for eXIf chunk data");
    if (data == nullptr) return;
    if (!exif_header_ok(data, length))
        png_warning(ctx, "Invalid eXIf data");
    else
        png_set_eXIf(ctx, info, data, length);
    release_chunk_data(ctx);
}

}  // namespace zedara
