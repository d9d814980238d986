// SPDX-License-Identifier: Zlib
// Row decoding: buffer setup, one stored row at a time inflated from the
// IDAT chunks (the image-data engine run to its milestones: one row, the
// end), unfiltered, transformed and (for interlaced images) widened and
// merged.
#include "core/records.hpp"

#include <cstring>

#include "core/context.hpp"
#include "platform/zlib_routes.hpp"
#include "read/chunk.hpp"
#include "read/image_data_walk.hpp"
#include "read/interlace.hpp"
#include "read/row_decode.hpp"
#include "read/threaded_decode.hpp"
#include "kernels/unfilter.hpp"
#include "transform/pipeline.hpp"

namespace zedara {
namespace {

// Room for a row of the width rounded up to whole groups of 8 pixels (the
// widened pass rows reach that far), the filter byte, one spare pixel, and
// slack for aligning the first pixel byte.
uint64_t row_block_size(uint32_t width, uint32_t depth) {
    uint64_t w = (uint64_t(width) + 7) & ~uint64_t(7);
    uint64_t bytes = depth >= 8 ? w * (depth / 8) : w * depth / 8;
    return bytes + 1 + (depth + 7) / 8 + 48;
}

void allocate_row_block(png_context *ctx, uint32_t size) {
    free_and_null(ctx, ctx->row_buf_block);
    ctx->row_buf = nullptr;
    ctx->row_buf_block_size = 0;
    ctx->row_buf_block =
        static_cast<uint8_t *>(ctx->interlaced ? png_calloc(ctx, size) : png_malloc(ctx, size));
    ctx->row_buf = aligned_row_start(ctx->row_buf_block);
    ctx->row_buf_block_size = size;
}

// The engine's milestone "one row": one stored row, filter byte first, into `dest`.
void inflate_row(png_context *ctx, uint8_t *dest) {
    open_window(ctx, sequential_switches, Milestone::row, dest, nullptr);
    inflate_image_data(ctx, sequential_switches, Milestone::row);
}

// The engine's milestone "the end", after the last row: the stream should
// hold nothing more than its own trailer.
void inflate_to_end(png_context *ctx) {
    uint8_t extra;
    open_window(ctx, sequential_switches, Milestone::end, ctx->row_buf, &extra);
    inflate_image_data(ctx, sequential_switches, Milestone::end);
    ctx->zstream.next_out = nullptr;
    ctx->zstream.avail_out = 0;
}

// Past the last pass the rows are taken as full rows of the last pass.
inline int table_pass(int pass) { return pass < 6 ? pass : 6; }

// True when the row was passed over (the display row got its stand-in).
bool pass_over_row(png_context *ctx, uint8_t *display_row) {
    if (!row_passed_over(ctx)) return false;
    if (display_row != nullptr && passed_over_row_stands_in(ctx))
        png_combine_row(ctx, display_row, adam7[ctx->pass].display_mask);
    ctx->mode |= MODE_ROWS_DELIVERED;
    png_read_finish_row(ctx);
    return true;
}

}  // namespace

void deliver_row(png_context *ctx, uint8_t *row, uint8_t *display_row) {
    if (ctx->interlaced && (ctx->transformations & XFORM_INTERLACE)) {
        int pass = table_pass(ctx->pass);
        if (ctx->pass < 6) png_do_read_interlace(ctx);
        if (display_row != nullptr) png_combine_row(ctx, display_row, adam7[pass].display_mask);
        if (row != nullptr) png_combine_row(ctx, row, adam7[pass].mask);
    } else {
        if (row != nullptr) png_combine_row(ctx, row, 0xff);
        if (display_row != nullptr) png_combine_row(ctx, display_row, 0xff);
    }
}

uint8_t *aligned_row_start(uint8_t *block) {
    // 17 to 32 bytes into the block, so that the first pixel byte falls on
    // a 16-byte boundary.
    uintptr_t address = reinterpret_cast<uintptr_t>(block);
    return block + 32 - ((address + 1) % 16);
}

namespace {

// Rows have been delivered: a request may not change their format now.
void keep_row_setup(png_context *ctx) {
    png_row_desc format;
    derive_row_format(ctx, &format, nullptr);
    const png_row_desc &a = ctx->announced_row;
    if (format.pixel_depth != a.pixel_depth || format.channels != a.channels ||
        format.bit_depth != a.bit_depth)
        png_error(ctx, "Row format changed after rows were read");
    ctx->flags |= FLAG_ROW_INIT;
}

void size_row_buffers(png_context *ctx, uint32_t widest) {
    uint64_t block = row_block_size(ctx->width, widest);
    // A block past 32 bits cannot be asked for; its size would wrap.
    if (block > 0xFFFFFFFFu) png_error(ctx, "Row has too many bytes to allocate in memory");
    if (block > ctx->row_buf_block_size) allocate_row_block(ctx, uint32_t(block));
    if (ctx->rowbytes == 0xFFFFFFFFu)
        png_error(ctx, "Row has too many bytes to allocate in memory");
    if (ctx->rowbytes + 1 > ctx->prev_row_size) {
        free_and_null(ctx, ctx->prev_row);
        ctx->prev_row_size = 0;
        ctx->prev_row = static_cast<uint8_t *>(png_malloc(ctx, ctx->rowbytes + 1));
        ctx->prev_row_size = ctx->rowbytes + 1;
    }
    std::memset(ctx->prev_row, 0, ctx->rowbytes + 1);
}

}  // namespace

bool row_block_holds(const png_context *ctx, uint32_t widest_pixel_depth) {
    return row_block_size(ctx->width, widest_pixel_depth) <= ctx->row_buf_block_size;
}

bool inflate_next_row(png_context *ctx, uint8_t *display_row, uint8_t *dest, uint32_t *pass_bytes) {
    if (!(ctx->flags & FLAG_ROW_INIT)) png_read_start_row(ctx);
    if (pass_over_row(ctx, display_row)) return false;
    if (!(ctx->mode & MODE_HAVE_IDAT)) png_error(ctx, "Invalid attempt to read row data");
    *pass_bytes = PNG_ROWBYTES(ctx->pixel_depth, ctx->pass_width);
    inflate_row(ctx, dest != nullptr ? dest : ctx->row_buf);
    ctx->mode |= MODE_ROWS_DELIVERED;
    return true;
}

void process_inflated_row(png_context *ctx, uint32_t pass_bytes) {
    png_row_desc &row = ctx->row_info;
    row.color_type = ctx->color_type;
    row.width = ctx->pass_width;
    row.channels = ctx->channels;
    row.bit_depth = ctx->bit_depth;
    row.pixel_depth = ctx->pixel_depth;
    row.rowbytes = pass_bytes;

    if (ctx->row_buf[0] != ROW_FILTER_NONE)
        png_read_filter_row(ctx, &row, ctx->row_buf + 1, ctx->prev_row + 1, ctx->row_buf[0]);
    std::memcpy(ctx->prev_row, ctx->row_buf, size_t(ctx->rowbytes) + 1);

    if ((ctx->mng_features & MNG_ALLOW_FILTER_64) && ctx->filter_type == 64)
        png_do_read_intrapixel(&row, ctx->row_buf + 1);
    if (ctx->transformations != 0 || (ctx->flags & FLAG_STRIP_ALPHA))
        png_do_read_transformations(ctx);
    ctx->mode |= MODE_ROWS_DELIVERED;
}

void start_rows(png_context *ctx, RowStart how) {
    // Once rows have gone out the setup stays as it is: running it again
    // would drop buffered input and the previous row the unfilter needs.
    if (ctx->mode & MODE_ROWS_DELIVERED) {
        keep_row_setup(ctx);
        return;
    }
    ctx->zstream.avail_in = 0;
    png_init_read_transformations(ctx);
    if (ctx->interlaced) {
        ctx->pass_rows =
            (ctx->transformations & XFORM_INTERLACE) ? ctx->height : (ctx->height + 7) / 8;
        ctx->pass_width = adam7_pass_width(ctx->width, ctx->pass);
    } else {
        ctx->pass_rows = ctx->height;
        ctx->pass_width = ctx->width;
    }
    // The row buffer holds the widest pixel the transformations make on the
    // way; every delivered row fits the format they end with.
    uint32_t widest = 0;
    png_row_desc format;
    derive_row_format(ctx, &format, &widest);
    // Rows the caller sized from png_read_update_info may not grow unless
    // the caller asks for the new format (update or start of the image).
    if (how == RowStart::implicit && (ctx->mode & MODE_ROW_FORMAT_ANNOUNCED) &&
        format.pixel_depth > ctx->announced_row.pixel_depth)
        png_error(ctx, row_format_mismatch_message);
    ctx->announced_row = format;
    size_row_buffers(ctx, widest);
    ctx->flags |= FLAG_ROW_INIT;
}

}  // namespace zedara

using namespace zedara;

extern "C" {

void png_read_start_row(png_context *ctx) {
    if (ctx == nullptr) return;
    zedara::start_rows(ctx, zedara::RowStart::implicit);
}

void png_read_update_info(png_context *ctx, png_info_record *info) {
    if (ctx == nullptr) return;
    if (ctx->flags & FLAG_ROW_INIT)
        png_warning(ctx, "Ignoring extra png_read_update_info() call; row buffer not reallocated");
    else
        zedara::start_rows(ctx, zedara::RowStart::announce);
    png_read_transform_info(ctx, info);
    ctx->mode |= MODE_ROW_FORMAT_ANNOUNCED;
}

void png_start_read_image(png_context *ctx) {
    if (ctx == nullptr || (ctx->flags & FLAG_ROW_INIT)) return;
    zedara::start_rows(ctx, zedara::RowStart::announce);
}

void png_set_read_status_fn(png_context *ctx, png_row_status_cb read_row_fn) {
    if (ctx == nullptr) return;
    ctx->read_row_fn = read_row_fn;
}

void png_read_filter_row(png_context *ctx, png_row_desc *row_info, uint8_t *row,
                         const uint8_t *prev_row, int filter) {
    if (row_info == nullptr || row == nullptr) return;
    uint32_t n = row_info->rowbytes;
    if (filter == ROW_FILTER_NONE) return;
    if (filter < ROW_FILTER_NONE || filter > ROW_FILTER_PAETH) {
        png_warning(ctx, "Ignoring bad adaptive filter type");
        if (n != 0) row[0] = 0;
        return;
    }
    if (prev_row == nullptr) return;
    unfilter_fast(filter, (row_info->pixel_depth + 7u) / 8u, n, row, prev_row);
}

void png_read_row(png_context *ctx, uint8_t *row, uint8_t *display_row) {
    if (ctx == nullptr) return;
    uint32_t pass_bytes = 0;
    if (!zedara::inflate_next_row(ctx, display_row, nullptr, &pass_bytes)) return;
    zedara::process_inflated_row(ctx, pass_bytes);
    zedara::deliver_row(ctx, row, display_row);
    png_read_finish_row(ctx);
    if (ctx->read_row_fn != nullptr) ctx->read_row_fn(ctx, ctx->row_number, ctx->pass);
}

void png_read_rows(png_context *ctx, uint8_t **rows, uint8_t **display_rows, uint32_t num_rows) {
    if (ctx == nullptr) return;
    for (uint32_t i = 0; i < num_rows; ++i) {
        if (rows == nullptr && display_rows == nullptr) return;
        png_read_row(ctx, rows != nullptr ? rows[i] : nullptr,
                     display_rows != nullptr ? display_rows[i] : nullptr);
    }
}

void png_read_image(png_context *ctx, uint8_t **rows) {
    if (ctx == nullptr || rows == nullptr) return;
    int passes = png_set_interlace_handling(ctx);
    ctx->pass_rows = ctx->height;
    if (zedara::read_image_on_two_threads(ctx, rows, passes)) return;
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t j = 0; j < ctx->height; ++j) png_read_row(ctx, rows[j], nullptr);
}

void png_read_finish_row(png_context *ctx) {
    if (ctx == nullptr) return;
    if (!zedara::advance_row(ctx, zedara::sequential_switches.narrow_passes)) return;
    if (!(ctx->flags & FLAG_ZLIB_FINISHED)) inflate_to_end(ctx);
    if (ctx->chunk_bytes_left != 0 || ctx->zstream.avail_in != 0)
        png_warning(ctx, "Extra compression data");
    z_inflate_reset(&ctx->zstream);
    ctx->mode |= MODE_AFTER_IDAT;
}

}  // extern "C"
