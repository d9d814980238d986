// SPDX-License-Identifier: Zlib
// The pass advance and the IDAT boundary that both readers share.
#include "read/image_data_walk.hpp"

#include <cstring>

#include "core/adam7.hpp"
#include "core/context.hpp"
#include "read/chunk.hpp"

namespace zedara {
namespace {

constexpr const char *image_data_too_short[] = {
    "Not enough image data",       // sequential
    "Not enough compressed data",  // push
};

bool narrow_pass(const png_context *ctx, int pass) {
    return pass < adam7_passes && ctx->width <= adam7[pass].first_column;
}

void start_next_pass(png_context *ctx, NarrowPasses narrow) {
    ctx->row_number = 0;
    if (ctx->prev_row != nullptr) std::memset(ctx->prev_row, 0, size_t(ctx->rowbytes) + 1);
    do {
        int pass = ctx->pass + 1;
        if (narrow == NarrowPasses::skipped && narrow_pass(ctx, pass)) ++pass;
        if (pass > adam7_passes) pass = adam7_passes;
        ctx->pass = uint8_t(pass);
        if (pass >= adam7_passes) break;
        ctx->pass_width = adam7_pass_width(ctx->width, pass);
        // With the library expanding rows, every pass has all rows of the
        // image, also when its own sub-image is empty.
        if (ctx->transformations & XFORM_INTERLACE) break;
        ctx->pass_rows = adam7_pass_rows(ctx->height, pass);
    } while (ctx->pass_width == 0 || ctx->pass_rows == 0);
}

}  // namespace

bool advance_row(png_context *ctx, NarrowPasses narrow) {
    ++ctx->row_number;
    if (ctx->row_number < ctx->pass_rows) return false;
    if (!ctx->interlaced) return true;
    start_next_pass(ctx, narrow);
    return ctx->pass >= adam7_passes;
}

bool image_data_go_on(png_context *ctx, ImageDataReader reader) {
    if (current_chunk_tag(ctx) == tag_IDAT) return true;
    if (reader == ImageDataReader::push && (ctx->flags & FLAG_ZLIB_FINISHED)) return false;
    png_error(ctx, image_data_too_short[int(reader)]);
}

}  // namespace zedara
