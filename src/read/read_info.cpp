// SPDX-License-Identifier: Zlib
// The chunk loops of the sequential reader: everything up to the first IDAT
// header (png_read_info) and everything after the image data (png_read_end).
#include "core/context.hpp"
#include "read/chunk.hpp"
#include "read/reader_engine.hpp"

namespace {

bool is_extra_image_data(const png_context *ctx, uint32_t length) {
    return length != 0 || (ctx->mode & MODE_HAVE_CHUNK_AFTER_IDAT);
}

}  // namespace

namespace zedara {

void read_chunk_after_image(png_context *ctx, png_info_record *info, uint32_t length) {
    // Image data after the image: an empty IDAT right behind it is passed
    // over, anything more refused; the rest is routed as before the image.
    if (current_chunk_tag(ctx) == tag_IDAT) {
        if (is_extra_image_data(ctx, length)) png_error(ctx, "Too many IDATs found");
        if (png_handle_as_unknown(ctx, ctx->chunk_name) == HANDLE_CHUNK_AS_DEFAULT) {
            png_crc_finish(ctx, length);
            return;
        }
    }
    route_chunk(ctx, info, length, sequential_face);
}

}  // namespace zedara

extern "C" {

void png_read_info(png_context *ctx, png_info_record *info) {
    if (ctx == nullptr || info == nullptr) return;
    zedara::take_signature(ctx, info, zedara::sequential_switches);
    for (;;) {
        uint32_t length = png_read_chunk_header(ctx);
        switch (zedara::route_chunk(ctx, info, length, zedara::sequential_face)) {
            case zedara::ChunkRoute::image_data:
                // The row decoder reads the image data from here on.
                ctx->chunk_bytes_left = length;
                ctx->mode |= MODE_HAVE_IDAT;
                return;
            case zedara::ChunkRoute::kept_image_data: return;
            case zedara::ChunkRoute::consumed:
            case zedara::ChunkRoute::end: break;
        }
    }
}

void png_read_end(png_context *ctx, png_info_record *info) {
    if (ctx == nullptr) return;
    // Finishes the last IDAT chunk: image data the row decoder left unread is
    // skipped so that its CRC, not data, is compared.  Image data taken over
    // by the caller went whole through png_handle_unknown, CRC included, and
    // the frame reader may have finished the chunk already.
    static constexpr uint8_t idat_name[5] = {'I', 'D', 'A', 'T', 0};
    if (png_handle_as_unknown(ctx, idat_name) == HANDLE_CHUNK_AS_DEFAULT &&
        !(ctx->mode & MODE_IMAGE_DATA_CLOSED)) {
        uint32_t unread = ctx->chunk_bytes_left;
        ctx->chunk_bytes_left = 0;
        png_crc_finish(ctx, unread);
    }
    ctx->mode |= MODE_IMAGE_DATA_CLOSED;

    while (!(ctx->mode & MODE_HAVE_IEND))
        zedara::read_chunk_after_image(ctx, info, png_read_chunk_header(ctx));
}

}  // extern "C"
