// SPDX-License-Identifier: Zlib
// Image data in push mode: the IDAT chunks are walked as their bytes
// arrive, every byte goes straight from the buffer it lies in to inflate, and
// each completed row is unfiltered, transformed and reported.  With the
// library de-interlacing, a pass also reports the rows of the final image it
// brings nothing to (null rows), so that every pass reports every row.
#include "animation/animation.hpp"
#include "core/bytes.hpp"
#include "core/context.hpp"
#include "platform/zlib_routes.hpp"
#include "progressive/push.hpp"
#include "read/chunk.hpp"
#include "read/image_data_walk.hpp"
#include "read/interlace.hpp"
#include "read/row_decode.hpp"

namespace zedara {
namespace {

constexpr int last_pass = adam7_last_pass;

uint32_t pass_row_bytes(const png_context *ctx) {
    return PNG_ROWBYTES(ctx->pixel_depth, ctx->pass_width);
}

// Output window of inflate: the filter byte and one row of the current pass.
void set_row_window(png_context *ctx) {
    ctx->zstream.next_out = ctx->row_buf;
    ctx->zstream.avail_out = pass_row_bytes(ctx) + 1;
}

bool image_complete(const png_context *ctx) {
    return ctx->interlaced ? ctx->pass > last_pass : ctx->row_number >= ctx->pass_rows;
}

// The stream is done with: later IDAT bytes only go through the CRC, and
// the compressed text chunks after the image find the inflater ready.
void finish_image_data(png_context *ctx) {
    ctx->flags |= FLAG_ZLIB_FINISHED;
    z_inflate_reset(&ctx->zstream);
    push_frame_rows_done(ctx);
}

// Runs what the IDAT chunk has in one of the two buffers through the CRC
// and the inflater.
void feed_image_data(png_context *ctx, uint8_t *&from, uint32_t &size) {
    uint32_t n = smaller(ctx->chunk_bytes_left, size);
    if (n == 0) return;
    png_calculate_crc(ctx, from, n);
    if (!(ctx->flags & FLAG_ZLIB_FINISHED)) png_process_IDAT_data(ctx, from, n);
    ctx->chunk_bytes_left -= n;
    ctx->push_bytes_available -= n;
    size -= n;
    from += n;
}

// One run of row reports while the pass is still `pass`: real reports hand
// over the row just decoded, empty ones a null row.  `small_image_only`:
// only for images at most 4 rows high.
struct ReportRun {
    uint8_t pass;
    uint8_t count;  // 0 ends the list
    bool real;
    bool small_image_only;
};

// For a row of each pass: its own reports, then the empty reports of the
// passes that follow and bring nothing to the rows around it.
constexpr ReportRun report_runs[adam7_passes][4] = {
    {{0, 8, true, false}, {2, 4, false, false}, {4, 2, false, true}, {6, 1, false, true}},
    {{1, 8, true, false}, {2, 4, false, false}, {}, {}},
    {{2, 4, true, false}, {2, 4, false, false}, {4, 2, false, false}, {}},
    {{3, 4, true, false}, {4, 2, false, false}, {}, {}},
    {{4, 2, true, false}, {4, 2, false, false}, {6, 1, false, false}, {}},
    {{5, 2, true, false}, {6, 1, false, false}, {}, {}},
    {{6, 1, true, false}, {6, 1, false, false}, {}, {}},
};

constexpr uint32_t small_image_height = 4;

void report_interlaced_row(png_context *ctx) {
    if (ctx->pass > last_pass) return;
    const auto &runs = report_runs[ctx->pass];
    for (const ReportRun &run : runs) {
        if (run.count == 0) break;
        if (run.small_image_only && ctx->height > small_image_height) continue;
        uint8_t *row = run.real ? ctx->row_buf + 1 : nullptr;
        for (int i = 0; i < run.count && ctx->pass == run.pass; ++i) {
            png_push_have_row(ctx, row);
            png_read_push_finish_row(ctx);
        }
    }
}

enum class Inflated { need_input, stream_done };

// Inflates the current input row by row.  Once the image is complete a
// filled window is extra data; bytes after the stream's end are dropped as
// they would be had they come in a later slice, so the outcome does not
// depend on how the datastream was split.
Inflated inflate_rows(png_context *ctx) {
    z_stream &zs = ctx->zstream;
    for (;;) {
        int ret = z_inflate(&zs, Z_PARTIAL_FLUSH);
        if (ret == Z_STREAM_END) {
            // Ended between rows: the row just completed, or the next one
            // untouched (the end came in a later slice than the row).
            bool between_rows = zs.avail_out == 0 || zs.avail_out == pass_row_bytes(ctx) + 1;
            if (zs.avail_out == 0) {
                if (image_complete(ctx))
                    png_warning(ctx, "Too much data in IDAT chunks");
                else
                    png_push_process_row(ctx);
            }
            // The stream ended before the last row: in the sequential
            // reader's words, an end inside a row is extra data, an end
            // between rows leaves the next row without image data.
            if (!image_complete(ctx))
                png_error(ctx, between_rows ? "Not enough image data" : "Extra compressed data");
            ctx->mode |= MODE_AFTER_IDAT;
            return Inflated::stream_done;
        }
        if (ret == Z_BUF_ERROR) return Inflated::need_input;
        if (ret != Z_OK) png_error(ctx, "Decompression Error");
        if (zs.avail_out != 0) return Inflated::need_input;  // the input is used up
        if (image_complete(ctx)) {
            png_warning(ctx, "Too much data in IDAT chunks");
            return Inflated::stream_done;
        }
        png_push_process_row(ctx);
        set_row_window(ctx);
    }
}

}  // namespace

void push_start_image_data(png_context *ctx) {
    // A header callback that set nothing up gets the rows as stored.
    if (!(ctx->flags & FLAG_ROW_INIT)) png_read_start_row(ctx);
    set_row_window(ctx);
}

void png_push_read_IDAT(png_context *ctx) {
    if (!(ctx->mode & MODE_HAVE_CHUNK_HEADER)) {
        if (ctx->push_bytes_available < 8) {
            png_push_save_buffer(ctx);
            return;
        }
        push_read_chunk_header(ctx);
        if (current_chunk_tag(ctx) != tag_IDAT) {
            // The chunk dispatch takes this chunk from its header on.
            ctx->push_state = PUSH_READ_CHUNK;
            image_data_go_on(ctx, ImageDataReader::push);
            return;
        }
        ctx->chunk_bytes_left = ctx->push_chunk_length;
    }
    feed_image_data(ctx, ctx->save_buffer_pos, ctx->save_buffer_size);
    feed_image_data(ctx, ctx->input_buffer_pos, ctx->input_buffer_size);
    if (ctx->chunk_bytes_left != 0) return;  // both buffers used up
    if (ctx->push_bytes_available < 4) {
        png_push_save_buffer(ctx);
        return;
    }
    png_crc_finish(ctx, 0);
    ctx->mode &= ~MODE_HAVE_CHUNK_HEADER;
    ctx->mode |= MODE_AFTER_IDAT;
}

void png_process_IDAT_data(png_context *ctx, uint8_t *bytes, uint32_t length) {
    if ((ctx->flags & FLAG_ZLIB_FINISHED) && length != 0) png_error(ctx, "Extra compression data");
    z_stream &zs = ctx->zstream;
    zs.next_in = bytes;
    zs.avail_in = length;
    if (inflate_rows(ctx) == Inflated::stream_done) finish_image_data(ctx);
    // The input lies in a buffer that may belong to the caller.
    zs.next_in = nullptr;
    zs.avail_in = 0;
}

void png_push_process_row(png_context *ctx) {
    // The same steps as sequential reading, so that both readers give the same pixels.
    process_inflated_row(ctx, pass_row_bytes(ctx));

    if (!ctx->interlaced || !(ctx->transformations & XFORM_INTERLACE)) {
        png_push_have_row(ctx, ctx->row_buf + 1);
        png_read_push_finish_row(ctx);
        return;
    }
    if (ctx->pass < last_pass) png_do_read_interlace(ctx);
    report_interlaced_row(ctx);
}

void png_read_push_finish_row(png_context *ctx) { advance_row(ctx, NarrowPasses::skipped); }

void png_push_have_row(png_context *ctx, uint8_t *row) {
    if (ctx->row_fn != nullptr) ctx->row_fn(ctx, row, ctx->row_number, ctx->pass);
}

}  // namespace zedara
