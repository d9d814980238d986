// SPDX-License-Identifier: Zlib
// The signature read and check, and the chunk routing, both readers run.
#include "read/reader_engine.hpp"

#include "core/bytes.hpp"
#include "core/context.hpp"
#include "read/byte_source.hpp"

namespace zedara {
namespace {

chunk_reader sequential_reader_for(uint32_t tag) {
    chunk_reader read = ancillary_reader_for(tag);
    return read != nullptr ? read : png_handle_unknown;
}

// A type the caller took over with the keep list: the unknown-chunk reader
// consumes it whole, image data included.
ChunkRoute hand_over_kept_chunk(png_context *ctx, png_info_record *info, uint32_t tag,
                                uint32_t length) {
    if (tag == tag_IDAT) ctx->mode |= MODE_HAVE_IDAT;
    png_handle_unknown(ctx, info, length);
    if (tag == tag_PLTE) ctx->mode |= MODE_HAVE_PLTE;
    if (tag != tag_IDAT) return ChunkRoute::consumed;
    require_ready_for_image_data(ctx);
    return ChunkRoute::kept_image_data;
}

}  // namespace

const ReaderFace sequential_face = {sequential_reader_for};

bool take_signature(png_context *ctx, png_info_record *info, const ReaderSwitches &face) {
    const uint32_t done = ctx->sig_bytes;
    if (done >= 8) return true;
    const uint32_t n = bytes_at_hand_of(ctx, face, 8 - done);
    if (face.io_state_word == IoState::tracked) ctx->io_state = IO_READING | IO_SIGNATURE;
    take_bytes(ctx, face, info->signature + done, n);
    ctx->sig_bytes = uint8_t(done + n);
    if (png_sig_cmp(info->signature, done, n) != 0) {
        // Only a difference in the first 4 bytes says it is no PNG at all,
        // however the signature was split.
        if (done < 4 && png_sig_cmp(info->signature, done, smaller(n, 4 - done)) != 0)
            png_error(ctx, "Not a PNG file");
        png_error(ctx, "PNG file corrupted by ASCII conversion");
    }
    if (done < 3) ctx->mode |= MODE_HAVE_SIGNATURE;
    return ctx->sig_bytes >= 8;
}

ChunkRoute route_chunk(png_context *ctx, png_info_record *info, uint32_t length,
                       const ReaderFace &face) {
    const uint32_t tag = current_chunk_tag(ctx);
    if (tag == tag_IDAT && (ctx->mode & MODE_AFTER_IDAT)) ctx->mode |= MODE_HAVE_CHUNK_AFTER_IDAT;
    if (tag == tag_IHDR) {
        png_handle_IHDR(ctx, info, length);
    } else if (tag == tag_IEND) {
        png_handle_IEND(ctx, info, length);
        return ChunkRoute::end;
    } else if (png_handle_as_unknown(ctx, ctx->chunk_name) != HANDLE_CHUNK_AS_DEFAULT) {
        return hand_over_kept_chunk(ctx, info, tag, length);
    } else if (tag == tag_PLTE) {
        png_handle_PLTE(ctx, info, length);
    } else if (tag == tag_IDAT) {
        require_ready_for_image_data(ctx);
        return ChunkRoute::image_data;
    } else {
        face.reader_for(tag)(ctx, info, length);
    }
    return ChunkRoute::consumed;
}

}  // namespace zedara
