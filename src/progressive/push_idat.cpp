// SPDX-License-Identifier: Zlib
// Image data in push mode: the IDAT chunks are walked as their bytes
// arrive, every byte goes straight from the buffer it lies in to the
// image-data engine (the push face: it suspends when the slice is used up),
// and each completed row is unfiltered, transformed and reported.  With the
// library de-interlacing, a pass also reports the rows of the final image it
// brings nothing to, so that every pass reports every row.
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

constexpr const ReaderSwitches &face = push_switches;

// Output window of inflate: the filter byte and one row of the current
// pass, or past the last row the face's window for data beyond the rows.
void set_row_window(png_context *ctx) {
    open_window(ctx, face, next_milestone(ctx), ctx->row_buf, nullptr);
}

// The stream is done with: later IDAT bytes only go through the CRC, and
// the compressed text chunks after the image find the inflater ready.
void finish_image_data(png_context *ctx) {
    ctx->flags |= FLAG_ZLIB_FINISHED;
    z_inflate_reset(&ctx->zstream);
    push_frame_rows_done(ctx);
}

// The input lies in a buffer that may belong to the caller.
void let_go_of_input(png_context *ctx) {
    ctx->zstream.next_in = nullptr;
    ctx->zstream.avail_in = 0;
}

// Inflates the input held row by row; bytes after the stream's end are
// dropped as they would be had they come in a later slice, so the outcome
// does not depend on how the datastream was split.
void inflate_held_input(png_context *ctx) {
    Reached reached;
    while ((reached = inflate_image_data(ctx, face, next_milestone(ctx))) == Reached::row) {
        png_push_process_row(ctx);
        set_row_window(ctx);
    }
    if (reached == Reached::end) finish_image_data(ctx);
    let_go_of_input(ctx);
}

// Runs what has arrived of the IDAT chunk, as it lies in the two buffers,
// through the CRC and the inflater; once the stream has ended, through the
// CRC only.
void feed_image_data(png_context *ctx) {
    while (ctx->chunk_bytes_left != 0 && take_image_data(ctx, face) != 0) {
        if (ctx->flags & FLAG_ZLIB_FINISHED)
            let_go_of_input(ctx);
        else
            inflate_held_input(ctx);
    }
}

// With the library de-interlacing every pass reports every row of the
// image: the row just decoded, then the rows after it that the pass holds
// no pixels of, up to its next row: each with that row as its stand-in, or
// a null row.
void report_interlaced_row(png_context *ctx) {
    if (ctx->pass > adam7_last_pass) return;
    png_push_have_row(ctx, ctx->row_buf + 1);
    png_read_push_finish_row(ctx);
    while (row_passed_over(ctx)) {
        png_push_have_row(ctx, passed_over_row_stands_in(ctx) ? ctx->row_buf + 1 : nullptr);
        png_read_push_finish_row(ctx);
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
        // The type is not checked here: the chunk dispatch takes any other chunk.
        if (!push_read_chunk_header(ctx, ChunkHeader::raw)) return;
        if (current_chunk_tag(ctx) != tag_IDAT) {
            // The chunk dispatch takes this chunk from its header on.
            ctx->push_state = PUSH_READ_CHUNK;
            image_data_go_on(ctx, face);
            return;
        }
        ctx->chunk_bytes_left = ctx->push_chunk_length;
    }
    feed_image_data(ctx);
    if (ctx->chunk_bytes_left != 0) return;  // both buffers used up
    if (!bytes_at_hand(ctx, face, 4)) {
        png_push_save_buffer(ctx);
        return;
    }
    png_crc_finish(ctx, 0);
    ctx->mode &= ~MODE_HAVE_CHUNK_HEADER;
    ctx->mode |= MODE_AFTER_IDAT;
}

void png_process_IDAT_data(png_context *ctx, uint8_t *bytes, uint32_t length) {
    if ((ctx->flags & FLAG_ZLIB_FINISHED) && length != 0) png_error(ctx, "Extra compression data");
    ctx->zstream.next_in = bytes;
    ctx->zstream.avail_in = length;
    inflate_held_input(ctx);
}

void png_push_process_row(png_context *ctx) {
    // The same steps as sequential reading, so that both readers give the same pixels.
    process_inflated_row(ctx, PNG_ROWBYTES(ctx->pixel_depth, ctx->pass_width));

    if (!ctx->interlaced || !(ctx->transformations & XFORM_INTERLACE)) {
        png_push_have_row(ctx, ctx->row_buf + 1);
        png_read_push_finish_row(ctx);
        return;
    }
    if (ctx->pass < adam7_last_pass) png_do_read_interlace(ctx);
    report_interlaced_row(ctx);
}

void png_read_push_finish_row(png_context *ctx) { advance_row(ctx, face.narrow_passes); }

void png_push_have_row(png_context *ctx, uint8_t *row) {
    if (ctx->row_fn != nullptr) ctx->row_fn(ctx, row, ctx->row_number, ctx->pass);
}

}  // namespace zedara
