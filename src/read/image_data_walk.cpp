// SPDX-License-Identifier: Zlib
// The image-data engine of both readers: the inflate loop and its judgement
// of the stream's end, the sequential face's refill from the IDAT chunks,
// the pass advance, the rows a pass brings nothing to, and the IDAT
// boundary.
#include "read/image_data_walk.hpp"

#include <algorithm>
#include <cstring>

#include "core/adam7.hpp"
#include "core/context.hpp"
#include "platform/zlib_routes.hpp"
#include "read/byte_source.hpp"
#include "read/chunk.hpp"

namespace zedara {
namespace {

// ---- the pass advance ----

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

// What a row a pass holds no pixels of takes from the pass, the library
// de-interlacing: the pass's row last read (merged by its display mask,
// or reported as it is), in every such row or only in those with
// `row_bit` set; or nothing.
struct PassedOverRow {
    bool stands_in;
    uint8_t row_bit;  // 0: every row
};
constexpr PassedOverRow passed_over_rows[adam7_passes] = {
    {true, 0}, {true, 0}, {true, 0x04}, {true, 0}, {true, 0x02}, {true, 0}, {false, 0},
};

// ---- the sequential face's byte source: the IDAT chunks ----

// Reads the next header of a chunk that must continue the image data.
void next_idat_chunk(png_context *ctx, ChunkHeader how) {
    png_crc_finish(ctx, 0);
    // After the last row the header is taken as it comes (ChunkHeader::raw).
    take_chunk_header(ctx, sequential_switches, how, ctx->chunk_bytes_left);
    image_data_go_on(ctx, sequential_switches);
}

// Gives the inflater the next piece of IDAT data, at most one compression
// buffer, crossing into following IDAT chunks (empty ones included).
void refill_compressed_input(png_context *ctx, ChunkHeader how) {
    // A frame's data are all in the inflater's input; the IDAT chunks are behind.
    if (ctx->mode & MODE_IMAGE_DATA_CLOSED) png_error(ctx, "Not enough image data");
    while (ctx->chunk_bytes_left == 0) next_idat_chunk(ctx, how);
    take_image_data(ctx, sequential_switches);
}

// ---- the rows inflated ahead ----

// The stream's bytes that must be taken for `given` bytes out of `size`:
// in step with them, all of them only with the last.
uint64_t input_for(uint64_t given, uint64_t size, uint64_t in_size) {
    return given >= size ? in_size : given * in_size / size;
}

// The bytes out that `taken` bytes in reach: the most with input_for no more.
uint64_t output_for(uint64_t taken, uint64_t size, uint64_t in_size) {
    return taken >= in_size ? size : ((taken + 1) * size - 1) / in_size;
}

// In place of inflate: the rows inflated ahead, as far as both the window
// and the input reach.
int serve_inflated(png_context *ctx, z_stream &zs) {
    const uint64_t size = ctx->served_size, in_size = ctx->served_in_size;
    const uint64_t given = ctx->served_given, taken = ctx->served_in_taken;
    const uint64_t want = given + smaller(zs.avail_out, uint32_t(size - given));
    const uint64_t in_end = std::min<uint64_t>(taken + zs.avail_in, input_for(want, size, in_size));
    const uint64_t out_end = std::min<uint64_t>(want, output_for(in_end, size, in_size));
    const uint32_t out = uint32_t(out_end - given), in = uint32_t(in_end - taken);
    std::memcpy(zs.next_out, ctx->served_rows + given, out);
    zs.next_out += out;
    zs.avail_out -= out;
    zs.next_in += in;
    zs.avail_in -= in;
    ctx->served_given = uint32_t(out_end);
    ctx->served_in_taken = uint32_t(in_end);
    if (out_end == size && in_end == in_size) {
        drop_inflated_rows(ctx);
        return Z_STREAM_END;
    }
    return out != 0 || in != 0 ? Z_OK : Z_BUF_ERROR;
}

int inflate_or_serve(png_context *ctx, z_stream &zs) {
    if (ctx->served_ready) return serve_inflated(ctx, zs);
    return z_inflate(&zs, Z_PARTIAL_FLUSH);
}

// ---- the inflate loop ----

uint32_t row_window(const png_context *ctx) {
    return PNG_ROWBYTES(ctx->pixel_depth, ctx->pass_width) + 1;
}

void mark_stream_ended(png_context *ctx) {
    ctx->mode |= MODE_AFTER_IDAT;
    ctx->flags |= FLAG_ZLIB_FINISHED;
}

// A zlib failure, or no progress with input and room.  Where zlib has no
// text the sequential reader says "Decompression error" in the rows and
// "Decompression Error" after them.
const char *failure_text(const png_context *ctx, const ReaderSwitches &face, bool past_rows) {
    if (face.zlib_failure == ZlibFailure::own_text) return "Decompression Error";
    if (ctx->zstream.msg != nullptr) return ctx->zstream.msg;
    return past_rows ? "Decompression Error" : "Decompression error";
}

// The window is full without the stream's end: a stored row, or past the
// last row the face's measure of extra data.
Reached window_full(png_context *ctx, const ReaderSwitches &face, bool past_rows) {
    if (!past_rows) return Reached::row;
    png_warning(ctx, face.extra_data_warning);
    mark_stream_ended(ctx);
    return Reached::end;
}

// The zlib stream ended while the window was being filled.
Reached stream_ended(png_context *ctx, const ReaderSwitches &face, bool past_rows, bool had_input) {
    const z_stream &zs = ctx->zstream;
    const bool full = zs.avail_out == 0;
    if (face.bytes_after_end == BytesAfterEnd::refused) {
        // What follows the end is looked at.  Ended short of the row on
        // what the inflater held: the image data are looked at first, as
        // they would have been had it asked for input ("Not enough image
        // data" where none follow).  In the rows anything after the end is
        // an error, past them a warning.
        if (!past_rows && !full && !had_input) refill_compressed_input(ctx, ChunkHeader::checked);
        const bool more = zs.avail_in != 0 || ctx->chunk_bytes_left != 0;
        if (!past_rows && (!full || more)) png_error(ctx, "Extra compressed data");
        if (past_rows && (full || more))
            png_warning(ctx, full ? face.extra_data_warning : "Extra compressed data");
    } else if (!past_rows && !full) {
        // Ended before the last row, the bytes after the end unread: an
        // end between rows leaves the next row without image data, an end
        // inside a row is extra data.
        png_error(ctx, zs.avail_out == row_window(ctx) ? "Not enough image data"
                                                       : "Extra compressed data");
    } else if (past_rows && full) {
        png_warning(ctx, face.extra_data_warning);
    }
    mark_stream_ended(ctx);
    return past_rows ? Reached::end : Reached::row;
}

}  // namespace

void drop_inflated_rows(png_context *ctx) {
    free_and_null(ctx, ctx->served_rows);
    ctx->served_ready = false;
    ctx->served_size = ctx->served_given = 0;
    ctx->served_in_size = ctx->served_in_taken = 0;
}

bool advance_row(png_context *ctx, NarrowPasses narrow) {
    ++ctx->row_number;
    if (ctx->row_number < ctx->pass_rows) return false;
    if (!ctx->interlaced) return true;
    start_next_pass(ctx, narrow);
    return ctx->pass >= adam7_passes;
}

bool image_complete(const png_context *ctx) {
    return ctx->interlaced ? ctx->pass > adam7_last_pass : ctx->row_number >= ctx->pass_rows;
}

bool row_passed_over(const png_context *ctx) {
    return ctx->interlaced && (ctx->transformations & XFORM_INTERLACE) &&
           ctx->pass <= adam7_last_pass &&
           !adam7_pass_has_row(ctx->pass, ctx->row_number, ctx->width);
}

bool passed_over_row_stands_in(const png_context *ctx) {
    const PassedOverRow &rule = passed_over_rows[ctx->pass];
    return rule.stands_in && (rule.row_bit == 0 || (ctx->row_number & rule.row_bit) != 0);
}

bool image_data_go_on(png_context *ctx, const ReaderSwitches &face) {
    if (current_chunk_tag(ctx) == tag_IDAT) return true;
    if (face.input == InputRunsOut::suspend && (ctx->flags & FLAG_ZLIB_FINISHED)) return false;
    png_error(ctx, face.image_data_too_short);
}

Milestone next_milestone(const png_context *ctx) {
    return image_complete(ctx) ? Milestone::end : Milestone::row;
}

void open_window(png_context *ctx, const ReaderSwitches &face, Milestone until, uint8_t *row,
                 uint8_t *spare) {
    z_stream &zs = ctx->zstream;
    if (until == Milestone::end && face.extra_data == ExtraData::first_byte) {
        zs.next_out = spare;
        zs.avail_out = 1;
        return;
    }
    zs.next_out = row;
    zs.avail_out = row_window(ctx);
}

Reached inflate_image_data(png_context *ctx, const ReaderSwitches &face, Milestone until) {
    z_stream &zs = ctx->zstream;
    const bool past_rows = until == Milestone::end;
    const bool refills = face.input == InputRunsOut::refill;
    for (;;) {
        // Past the last row a refilling face reads on before inflating.
        if (past_rows && refills && zs.avail_in == 0)
            refill_compressed_input(ctx, ChunkHeader::raw);
        const bool had_input = zs.avail_in != 0;
        int ret = inflate_or_serve(ctx, zs);
        if (ret == Z_STREAM_END) return stream_ended(ctx, face, past_rows, had_input);
        if (ret != Z_OK && ret != Z_BUF_ERROR) png_error(ctx, failure_text(ctx, face, past_rows));
        // More input is taken only when the inflater stopped with room left
        // in its output: one that stopped on a full output may still hold
        // output of input it has taken, whatever avail_in says.
        if (zs.avail_out == 0) return window_full(ctx, face, past_rows);
        if (!refills) return Reached::input_used;
        // No progress with input and room: nothing more will come of it.
        if (zs.avail_in != 0) png_error(ctx, failure_text(ctx, face, past_rows));
        refill_compressed_input(ctx, past_rows ? ChunkHeader::raw : ChunkHeader::checked);
    }
}

}  // namespace zedara
