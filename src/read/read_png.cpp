// SPDX-License-Identifier: Zlib
// The one-call reader: header chunks, transform requests from a bit mask,
// row memory in the information record, the image and the trailing chunks.
#include "core/records.hpp"

#include <cstring>

namespace zedara {
namespace {

// Bits of the transform mask, in the order their requests are made.
enum ReadPngTransform : int {
    READ_PNG_STRIP_16 = 0x0001,
    READ_PNG_STRIP_ALPHA = 0x0002,
    READ_PNG_PACKSWAP = 0x0008,
    READ_PNG_EXPAND = 0x0010,
    READ_PNG_INVERT_MONO = 0x0020,
    READ_PNG_SHIFT = 0x0040,
    READ_PNG_BGR = 0x0080,
    READ_PNG_SWAP_ALPHA = 0x0100,
    READ_PNG_SWAP_ENDIAN = 0x0200,
    READ_PNG_INVERT_ALPHA = 0x0400,
    READ_PNG_GRAY_TO_RGB = 0x2000,
};

template <void (*Request)(png_context *)>
void request(png_context *ctx, png_info_record *) {
    Request(ctx);
}

void request_expand(png_context *ctx, png_info_record *info) {
    if (ctx->bit_depth < 8 || ctx->color_type == COLOR_TYPE_PALETTE ||
        png_get_valid(ctx, info, INFO_tRNS))
        png_set_expand(ctx);
}

void request_shift(png_context *ctx, png_info_record *info) {
    if (!png_get_valid(ctx, info, INFO_sBIT)) return;
    png_color8_bits *sig_bit = nullptr;
    png_get_sBIT(ctx, info, &sig_bit);
    png_set_shift(ctx, sig_bit);
}

struct MaskedRequest {
    int bit;
    void (*make)(png_context *, png_info_record *);
};

constexpr MaskedRequest requests_in_order[] = {
    {READ_PNG_STRIP_16, request<png_set_strip_16>},
    {READ_PNG_STRIP_ALPHA, request<png_set_strip_alpha>},
    {READ_PNG_PACKSWAP, request<png_set_packswap>},
    {READ_PNG_EXPAND, request_expand},
    {READ_PNG_INVERT_MONO, request<png_set_invert_mono>},
    {READ_PNG_SHIFT, request_shift},
    {READ_PNG_BGR, request<png_set_bgr>},
    {READ_PNG_SWAP_ALPHA, request<png_set_swap_alpha>},
    {READ_PNG_SWAP_ENDIAN, request<png_set_swap>},
    {READ_PNG_INVERT_ALPHA, request<png_set_invert_alpha>},
    {READ_PNG_GRAY_TO_RGB, request<png_set_gray_to_rgb>},
};

void request_transforms(png_context *ctx, png_info_record *info, int transforms) {
    for (const MaskedRequest &r : requests_in_order)
        if (transforms & r.bit) r.make(ctx, info);
}

// One pointer per row, then the rows, all owned by the record under
// FREE_ROWS so that a failure part way leaves nothing behind.
void allocate_rows(png_context *ctx, png_info_record *info) {
    uint64_t table = uint64_t(info->height) * sizeof(uint8_t *);
    // The pointer table's byte count must fit the allocator's 32 bits.
    if (table > 0xFFFFFFFFu) png_error(ctx, "Image is too high to process with png_read_png()");
    info->rows = static_cast<uint8_t **>(png_malloc(ctx, uint32_t(table)));
    std::memset(info->rows, 0, size_t(table));
    info->free_mask |= FREE_ROWS;
    uint32_t rowbytes = png_get_rowbytes(ctx, info);
    for (uint32_t y = 0; y < info->height; ++y)
        info->rows[y] = static_cast<uint8_t *>(png_malloc(ctx, rowbytes));
}

}  // namespace
}  // namespace zedara

extern "C" {

void png_read_png(png_context *ctx, png_info_record *info, int transforms) {
    if (ctx == nullptr || info == nullptr) return;
    png_read_info(ctx, info);
    if (info->height > 0x3FFFFFFFu)
        png_error(ctx, "Image is too high to process with png_read_png()");
    zedara::request_transforms(ctx, info, transforms);
    png_read_update_info(ctx, info);
    png_free_data(ctx, info, FREE_ROWS, 0);
    if (info->rows == nullptr) zedara::allocate_rows(ctx, info);
    png_read_image(ctx, info->rows);
    info->valid |= INFO_IDAT;
    png_read_end(ctx, info);
}

}  // extern "C"
