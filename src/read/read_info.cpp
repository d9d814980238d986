// SPDX-License-Identifier: Zlib
// The chunk loops of the sequential reader: everything up to the first IDAT
// header (png_read_info) and everything after the image data (png_read_end).
#include "core/context.hpp"
#include "read/chunk.hpp"

namespace {

// The reader of a chunk without special routing: its own, or the unknown-chunk reader.
zedara::chunk_reader reader_for(uint32_t tag) {
    zedara::chunk_reader read = zedara::ancillary_reader_for(tag);
    return read != nullptr ? read : png_handle_unknown;
}

void read_signature(png_context *ctx, png_info_record *info) {
    uint32_t seen = ctx->sig_bytes;
    if (seen >= 8) return;
    ctx->io_state = IO_READING | IO_SIGNATURE;
    png_read_data(ctx, info->signature + seen, 8 - seen);
    ctx->sig_bytes = 8;
    if (png_sig_cmp(info->signature, seen, 8 - seen) != 0) {
        if (seen < 4 && png_sig_cmp(info->signature, seen, 4 - seen) != 0)
            png_error(ctx, "Not a PNG file");
        png_error(ctx, "PNG file corrupted by ASCII conversion");
    }
    if (seen < 3) ctx->mode |= MODE_HAVE_SIGNATURE;
}

bool is_extra_image_data(const png_context *ctx, uint32_t length) {
    return length != 0 || (ctx->mode & MODE_HAVE_CHUNK_AFTER_IDAT);
}

}  // namespace

namespace zedara {

void read_chunk_after_image(png_context *ctx, png_info_record *info, uint32_t length) {
    uint32_t tag = current_chunk_tag(ctx);
    if (tag == tag_IHDR) {
        png_handle_IHDR(ctx, info, length);
    } else if (tag == tag_IEND) {
        png_handle_IEND(ctx, info, length);
    } else if (png_handle_as_unknown(ctx, ctx->chunk_name) != HANDLE_CHUNK_AS_DEFAULT) {
        if (tag == tag_IDAT && is_extra_image_data(ctx, length))
            png_error(ctx, "Too many IDATs found");
        png_handle_unknown(ctx, info, length);
        if (tag == tag_PLTE) ctx->mode |= MODE_HAVE_PLTE;
    } else if (tag == tag_IDAT) {
        if (is_extra_image_data(ctx, length)) png_error(ctx, "Too many IDATs found");
        png_crc_finish(ctx, length);
    } else if (tag == tag_PLTE) {
        png_handle_PLTE(ctx, info, length);
    } else {
        reader_for(tag)(ctx, info, length);
    }
}

}  // namespace zedara

extern "C" {

void png_read_info(png_context *ctx, png_info_record *info) {
    if (ctx == nullptr || info == nullptr) return;
    read_signature(ctx, info);
    for (;;) {
        uint32_t length = png_read_chunk_header(ctx);
        uint32_t tag = zedara::current_chunk_tag(ctx);
        if (tag == zedara::tag_IDAT && (ctx->mode & MODE_AFTER_IDAT))
            ctx->mode |= MODE_HAVE_CHUNK_AFTER_IDAT;

        if (tag == zedara::tag_IHDR) {
            png_handle_IHDR(ctx, info, length);
        } else if (tag == zedara::tag_IEND) {
            png_handle_IEND(ctx, info, length);
        } else if (png_handle_as_unknown(ctx, ctx->chunk_name) != HANDLE_CHUNK_AS_DEFAULT) {
            // The caller took this type over; an IDAT taken over is consumed whole.
            if (tag == zedara::tag_IDAT) ctx->mode |= MODE_HAVE_IDAT;
            png_handle_unknown(ctx, info, length);
            if (tag == zedara::tag_PLTE) {
                ctx->mode |= MODE_HAVE_PLTE;
            } else if (tag == zedara::tag_IDAT) {
                zedara::require_ready_for_image_data(ctx);
                return;
            }
        } else if (tag == zedara::tag_PLTE) {
            png_handle_PLTE(ctx, info, length);
        } else if (tag == zedara::tag_IDAT) {
            zedara::require_ready_for_image_data(ctx);
            ctx->chunk_bytes_left = length;
            ctx->mode |= MODE_HAVE_IDAT;
            return;
        } else {
            reader_for(tag)(ctx, info, length);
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
