// SPDX-License-Identifier: Zlib
// Rows into the deflate stream: buffers, Adam7 reduction, compression into
// IDAT chunks, row and pass bookkeeping, and flushing.
#include "core/adam7.hpp"
#include "core/context.hpp"
#include "platform/zlib_routes.hpp"
#include "write/whole_image_deflate.hpp"

#include <cstring>

namespace {

using zedara::adam7;
using zedara::adam7_extent;
using zedara::adam7_pass_rows;
using zedara::adam7_pass_width;

constexpr uint8_t last_pass = zedara::adam7_last_pass;

// Bytes in one full-width row in the caller's own channel layout, without the filter byte. Partial
// bytes round up: one 1-bit channel at width 10 takes 2 bytes.
uint32_t caller_row_size(const png_context *ctx) {
    return PNG_ROWBYTES(uint32_t(ctx->caller_channels) * ctx->caller_bit_depth, ctx->width);
}

void reset_output(png_context *ctx) {
    ctx->zstream.next_out = ctx->compression_buffer;
    ctx->zstream.avail_out = ctx->compression_buffer_size;
}

// Writes the full output buffer as one IDAT chunk when deflate has filled it.
void drain_full_buffer(png_context *ctx) {
    if (ctx->zstream.avail_out != 0) return;
    png_write_IDAT(ctx, ctx->compression_buffer, ctx->compression_buffer_size);
    reset_output(ctx);
}

// Sends what deflate has left in a buffer that is not yet full. An untouched buffer is skipped, so
// no empty IDAT chunk is written.
void drain_partial_buffer(png_context *ctx) {
    if (ctx->zstream.avail_out >= ctx->compression_buffer_size) return;
    png_write_IDAT(ctx, ctx->compression_buffer,
                   ctx->compression_buffer_size - ctx->zstream.avail_out);
    reset_output(ctx);
}

// zlib leaves msg null for some failures, hence the generic text.
[[noreturn]] void zlib_failure(png_context *ctx) {
    png_error(ctx, ctx->zstream.msg != nullptr ? ctx->zstream.msg : "zlib error");
}

// Ends the zlib stream after the last row. Z_OK from Z_FINISH means that deflate ran out of output
// room, so the loop drains the buffer and calls again until Z_STREAM_END. The tail then goes out
// as a last, usually shorter IDAT.
void finish_image_data(png_context *ctx) {
    if (zedara::whole_image_active(ctx)) return zedara::whole_image_finish(ctx);
    for (;;) {
        int result = zedara::z_deflate(&ctx->zstream, Z_FINISH);
        if (result == Z_STREAM_END) break;
        if (result != Z_OK) zlib_failure(ctx);
        drain_full_buffer(ctx);
    }
    drain_partial_buffer(ctx);
    // The stream is reset only after its tail is written, ready for another use. The reset also
    // clears data_type, so Z_BINARY is set again.
    zedara::z_deflate_reset(&ctx->zstream);
    ctx->zstream.data_type = Z_BINARY;
}

// Moves to the next pass that has pixels; returns false once none is left.
bool advance_reduced_pass(png_context *ctx) {
    for (;;) {
        ++ctx->pass;
        // When false is returned, pass stays beyond last_pass. png_write_finish_row and
        // png_write_flush read that as the end of the image, so the return value may be ignored.
        if (ctx->pass > last_pass) return false;
        ctx->write_pass_width = adam7_pass_width(ctx->width, ctx->pass);
        ctx->pass_rows = adam7_pass_rows(ctx->height, ctx->pass);
        if (ctx->write_pass_width != 0 && ctx->pass_rows != 0) return true;
    }
}

// Packs every step-th pixel from start to the front of the same row. An output byte is stored only
// after per_byte pixels were read, so dest never overwrites a pixel still to be read. At Depth 4,
// width 5, start 0 and step 2, pixels 0 and 2 fill byte 0, and pixel 4 goes into the high half of
// byte 1.
template <unsigned Depth>
void gather_packed(uint8_t *row, uint32_t width, uint32_t start, uint32_t step) {
    constexpr unsigned per_byte = 8 / Depth;
    constexpr unsigned mask = (1u << Depth) - 1;
    uint8_t *dest = row;
    unsigned acc = 0;
    unsigned filled = 0;
    for (uint32_t x = start; x < width; x += step) {
        // The leftmost pixel sits in the highest bits: at Depth 2, pixel 1 has shift (4 - 1 - 1) *
        // 2 = 4.
        unsigned shift = (per_byte - 1 - x % per_byte) * Depth;
        unsigned value = (row[x / per_byte] >> shift) & mask;
        acc = (acc << Depth) | value;
        if (++filled == per_byte) {
            *dest++ = uint8_t(acc);
            acc = 0;
            filled = 0;
        }
    }
    // A last, incomplete byte is moved up to the high bits, with zeros below.
    if (filled != 0) *dest = uint8_t(acc << ((per_byte - filled) * Depth));
}

// The same reduction for pixels of whole bytes. dest never runs ahead of src, so working in place
// is possible; the first pixel is skipped when it is already at the front.
void gather_whole(uint8_t *row, uint32_t width, uint32_t start, uint32_t step, uint32_t bytes) {
    uint8_t *dest = row;
    for (uint32_t x = start; x < width; x += step) {
        uint8_t *src = row + size_t(x) * bytes;
        if (src != dest) std::memmove(dest, src, bytes);
        dest += bytes;
    }
}

}  // namespace

extern "C" {

void png_write_start_row(png_context *ctx) {
    if (ctx == nullptr) return;
    // Buffers of an earlier start are released rather than lost.
    zedara::free_write_row_buffers(ctx);

    // One byte more than the pixels need, for the filter type in front of them.
    uint32_t size = caller_row_size(ctx) + 1;
    ctx->row_buf = static_cast<uint8_t *>(png_malloc(ctx, size));
    ctx->row_buf[0] = 0;

    // Each trial buffer gets its filter type byte here, once.
    auto trial = [ctx](uint8_t type) {
        auto *buffer = static_cast<uint8_t *>(png_malloc(ctx, ctx->rowbytes + 1));
        buffer[0] = type;
        return buffer;
    };
    const uint8_t mask = ctx->filter_mask;
    if (mask & FILTER_SEL_SUB) ctx->trial_sub = trial(1);
    // These three filters look at the row above. It starts zeroed, because PNG treats the row
    // above the first one as zeros; Sub needs no such row.
    if (mask & (FILTER_SEL_UP | FILTER_SEL_AVERAGE | FILTER_SEL_PAETH)) {
        ctx->prev_row = static_cast<uint8_t *>(png_calloc(ctx, size));
        if (mask & FILTER_SEL_UP) ctx->trial_up = trial(2);
        if (mask & FILTER_SEL_AVERAGE) ctx->trial_avg = trial(3);
        if (mask & FILTER_SEL_PAETH) ctx->trial_paeth = trial(4);
    }

    // Without XFORM_INTERLACE the rows are counted at the reduced size of the first pass, which
    // takes every eighth row and column, rounded up: width 9 gives 2. Otherwise each pass counts
    // through the full height.
    if (ctx->interlaced && !(ctx->transformations & XFORM_INTERLACE)) {
        ctx->pass_rows = (ctx->height + 7) / 8;
        ctx->write_pass_width = (ctx->width + 7) / 8;
    } else {
        ctx->pass_rows = ctx->height;
        ctx->write_pass_width = ctx->width;
    }
    reset_output(ctx);
    zedara::whole_image_start(ctx);
}

// Counts a finished row and, at the end of a pass, starts the next one or ends the image data. A
// non-interlaced image ends with row_number equal to pass_rows, an interlaced one with pass beyond
// last_pass.
void png_write_finish_row(png_context *ctx) {
    if (ctx == nullptr) return;
    if (++ctx->row_number < ctx->pass_rows) return;

    if (ctx->interlaced) {
        ctx->row_number = 0;
        if (ctx->transformations & XFORM_INTERLACE)
            ++ctx->pass;
        else
            advance_reduced_pass(ctx);
        if (ctx->pass <= last_pass) {
            // Each pass is filtered as an image of its own, so its first row must see zeros above
            // it.
            if (ctx->prev_row != nullptr) std::memset(ctx->prev_row, 0, caller_row_size(ctx) + 1);
            return;
        }
    }
    finish_image_data(ctx);
}

// Reduces a full row in place to the pixels of one pass and updates row_info to match. Pass 6
// takes whole rows, so it returns at once like invalid arguments. In pass 0, a row of width 10
// keeps columns 0 and 8, and its width becomes 2.
void png_do_write_interlace(png_row_desc *row_info, uint8_t *row, int pass) {
    if (row_info == nullptr || row == nullptr || pass < 0 || pass > 5) return;
    const zedara::Adam7Pass &p = adam7[pass];
    uint32_t width = row_info->width;
    switch (row_info->pixel_depth) {
        case 1: gather_packed<1>(row, width, p.first_column, p.column_step); break;
        case 2: gather_packed<2>(row, width, p.first_column, p.column_step); break;
        case 4: gather_packed<4>(row, width, p.first_column, p.column_step); break;
        default:
            gather_whole(row, width, p.first_column, p.column_step, row_info->pixel_depth >> 3);
            break;
    }
    row_info->width = adam7_extent(width, p.first_column, p.column_step);
    row_info->rowbytes = PNG_ROWBYTES(row_info->pixel_depth, row_info->width);
}

void png_write_filtered_row(png_context *ctx, uint8_t *filtered_row) {
    if (ctx == nullptr || filtered_row == nullptr) return;
    if (zedara::whole_image_active(ctx)) {
        zedara::whole_image_append(ctx, filtered_row, ctx->row_info.rowbytes + 1);
    } else {
        ctx->zstream.next_in = filtered_row;
        ctx->zstream.avail_in = ctx->row_info.rowbytes + 1;
        // One call may stop because the output is full, so it repeats until deflate has taken the
        // entire row.
        do {
            if (zedara::z_deflate(&ctx->zstream, Z_NO_FLUSH) != Z_OK) zlib_failure(ctx);
            drain_full_buffer(ctx);
        } while (ctx->zstream.avail_in != 0);
    }

    // Swapping the pointers makes this row the previous one without a copy. It must come before
    // png_write_finish_row, which clears prev_row when a new pass begins.
    if (ctx->prev_row != nullptr) {
        uint8_t *previous = ctx->prev_row;
        ctx->prev_row = ctx->row_buf;
        ctx->row_buf = previous;
    }
    png_write_finish_row(ctx);

    ++ctx->rows_since_flush;
    if (ctx->flush_interval != 0 && ctx->rows_since_flush >= ctx->flush_interval)
        png_write_flush(ctx);
}

// Zero or a negative count turns automatic flushing off.
void png_set_flush(png_context *ctx, int rows) {
    if (ctx == nullptr) return;
    ctx->flush_interval = rows > 0 ? uint32_t(rows) : 0;
}

void png_write_flush(png_context *ctx) {
    if (ctx == nullptr) return;
    // Before the first row, and once the data is finished, there is nothing to flush.
    if (ctx->row_number >= ctx->pass_rows || ctx->pass > last_pass) return;
    // Gathered rows are compressed at the end of the image in any case.
    if (zedara::whole_image_active(ctx)) return;
    // A full buffer may mean that the flush is incomplete, so it is drained and deflate is called
    // again; room left over shows that all pending output is out.
    for (;;) {
        if (zedara::z_deflate(&ctx->zstream, Z_SYNC_FLUSH) != Z_OK) zlib_failure(ctx);
        if (ctx->zstream.avail_out != 0) break;
        drain_full_buffer(ctx);
    }
    drain_partial_buffer(ctx);
    ctx->rows_since_flush = 0;
    png_flush(ctx);
}

}  // extern "C"
