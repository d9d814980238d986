// SPDX-License-Identifier: Zlib
// Writing animations: fcTL per frame, the IDAT image as frame 0 or a default
// image before the frames, every later frame its own zlib stream in fdAT
// chunks, and one sequence counter for both.  Inconsistent input is an error
// before the chunk that would break the file is written.
#include "animation/animation.hpp"
#include "core/bytes.hpp"
#include "core/context.hpp"

namespace zedara {
namespace {

// Writes the chunks that turn a PNG into an animation and keeps them consistent through the
// animation state attached to the context. write_acTL records the announced frame count and the
// canvas size, and png_write_frame_head checks each frame against them before its fcTL goes out.
// For a frame after the image data, the head also switches the context to that frame's size and
// lets write_frame_data wrap the data as fdAT. png_write_frame_tail closes the frame and restores
// the canvas size, so calls must alternate head, rows, tail. check_animation_complete compares the
// final count with acTL.
constexpr uint8_t type_acTL[4] = {'a', 'c', 'T', 'L'};
constexpr uint8_t type_fcTL[4] = {'f', 'c', 'T', 'L'};
constexpr uint8_t type_fdAT[4] = {'f', 'd', 'A', 'T'};
constexpr uint8_t last_pass = 6;

// Passes count from 0, so an interlaced image is finished once the counter has moved beyond 6.
// Otherwise the row counter must have reached pass_rows.
bool rows_complete(const png_context *ctx) {
    return ctx->interlaced ? ctx->pass > last_pass : ctx->row_number >= ctx->pass_rows;
}

void check_frame(png_context *ctx, const png_animation_state *st, const png_frame_control &fc,
                 bool is_idat_image) {
    if (fc.width == 0 || fc.height == 0 || fc.width > 0x7FFFFFFFu || fc.height > 0x7FFFFFFFu)
        png_error(ctx, "Invalid frame size");
    // The sum is taken in 64 bits because it can wrap in 32: an offset of 0xFFFFFFFF plus a width
    // of 2 would become 1 and pass.
    if (uint64_t(fc.x_offset) + fc.width > st->canvas_width ||
        uint64_t(fc.y_offset) + fc.height > st->canvas_height)
        png_error(ctx, "Frame outside the image");
    if (fc.dispose_op > PNG_DISPOSE_OP_PREVIOUS) png_error(ctx, "Invalid dispose_op");
    if (fc.blend_op > PNG_BLEND_OP_OVER) png_error(ctx, "Invalid blend_op");
    // png_write_frame_head does not call set_frame_size for the IDAT image, so its rows keep the
    // canvas size and a smaller or shifted frame could not match them.
    if (is_idat_image && (fc.x_offset != 0 || fc.y_offset != 0 || fc.width != st->canvas_width ||
                          fc.height != st->canvas_height))
        png_error(ctx, "A frame in IDAT must cover the image");
}

void write_fcTL(png_context *ctx, png_animation_state *st, const png_frame_control &fc) {
    uint8_t buf[26];
    // fdAT draws from the same counter. With frame 0 in IDAT, its fcTL gets 0, the next fcTL 1 and
    // that frame's first fdAT 2.
    png_save_uint_32(buf, st->write_sequence++);
    png_save_uint_32(buf + 4, fc.width);
    png_save_uint_32(buf + 8, fc.height);
    png_save_uint_32(buf + 12, fc.x_offset);
    png_save_uint_32(buf + 16, fc.y_offset);
    png_save_uint_16(buf + 20, fc.delay_num);
    png_save_uint_16(buf + 22, fc.delay_den);
    buf[24] = fc.dispose_op;
    buf[25] = fc.blend_op;
    png_write_chunk(ctx, type_fcTL, buf, 26);
}

}  // namespace

// False means nothing was written here, as there is no animation or the current frame is not an
// fdAT one; true means the data went out as one fdAT chunk.
bool write_frame_data(png_context *ctx, const uint8_t *data, uint32_t length) {
    png_animation_state *st = ctx->animation;
    if (st == nullptr || !st->writing_fdAT) return false;
    uint8_t seq[4];
    png_save_uint_32(seq, st->write_sequence++);
    // The sequence number is part of the chunk's payload, so 100 bytes of data give a length of
    // 104.
    png_write_chunk_start(ctx, type_fdAT, length + 4);
    png_write_chunk_data(ctx, seq, 4);
    png_write_chunk_data(ctx, data, length);
    png_write_chunk_end(ctx);
    return true;
}

// Values out of range give only a warning and leave wrote_acTL false, so a later
// png_write_frame_head stops with an error.
void write_acTL(png_context *ctx, const png_info_record *info) {
    if (info->num_frames == 0 || info->num_frames > 0x7FFFFFFFu || info->num_plays > 0x7FFFFFFFu) {
        png_warning(ctx, "Invalid acTL values not written");
        return;
    }
    uint8_t buf[8];
    png_save_uint_32(buf, info->num_frames);
    png_save_uint_32(buf + 4, info->num_plays);
    png_write_chunk(ctx, type_acTL, buf, 8);
    png_animation_state *st = animation_state(ctx);
    st->wrote_acTL = true;
    st->write_num_frames = info->num_frames;
    st->canvas_width = info->width;
    st->canvas_height = info->height;
}

// A still image returns at once. After an acTL, writing 2 frames of 3 announced is an error.
void check_animation_complete(png_context *ctx) {
    png_animation_state *st = ctx->animation;
    if (st == nullptr || !st->wrote_acTL) return;
    if (st->write_frame_open) png_error(ctx, "Frame not finished before png_write_end");
    if (st->frames_written != st->write_num_frames)
        png_error(ctx, "Number of frames written does not match acTL");
}

}  // namespace zedara

using namespace zedara;

extern "C" {

void png_write_frame_head(png_context *ctx, png_info_record *info, const png_frame_control *frame) {
    if (ctx == nullptr || info == nullptr || frame == nullptr) return;
    png_animation_state *st = animation_state(ctx);
    // The counters are tested beside the mode flag because rows may have been taken before IDAT is
    // marked; a head at that point is refused below as incomplete.
    const bool image_started =
        (ctx->mode & MODE_HAVE_IDAT) || ctx->row_number != 0 || ctx->pass != 0;
    // The frame API asks for an animation too: acTL from the record, while
    // it can still come before the image data.
    if (!st->wrote_acTL && !image_started && (info->valid & INFO_acTL)) write_acTL(ctx, info);
    if (!st->wrote_acTL) png_error(ctx, "Frame written without acTL");
    if (st->write_frame_open) png_error(ctx, "Frame head before the previous frame's tail");
    if (st->frames_written >= st->write_num_frames)
        png_error(ctx, "More frames than acTL announces");
    const bool is_idat_image = !image_started;
    if (is_idat_image && st->frames_written != 0) png_error(ctx, "Frame written before the image");
    check_frame(ctx, st, *frame, is_idat_image);
    if (image_started && !(ctx->mode & MODE_HAVE_IDAT))
        png_error(ctx, "Frame head while the image rows are incomplete");

    write_fcTL(ctx, st, *frame);
    // The frame is counted here and not in the tail, so check_animation_complete needs
    // write_frame_open as well to notice an unfinished last frame.
    st->write_frame_open = true;
    ++st->frames_written;
    if (!is_idat_image) {
        st->writing_fdAT = true;
        set_frame_size(ctx, *frame);
    }
}

void png_write_frame_tail(png_context *ctx, png_info_record *info) {
    if (ctx == nullptr || info == nullptr) return;
    png_animation_state *st = ctx->animation;
    if (st == nullptr || !st->write_frame_open) png_error(ctx, "Frame tail without a frame head");
    // set_frame_size leaves both counters at 0, so two zeros mean that no row was taken.
    // rows_complete alone cannot tell this, since set_frame_size does not touch pass_rows.
    if ((ctx->row_number == 0 && ctx->pass == 0) || !rows_complete(ctx))
        png_error(ctx, "Frame rows incomplete");
    st->write_frame_open = false;
    st->writing_fdAT = false;
    // set_frame_size replaced these three for a later frame; they go back to the canvas values
    // before the next head.
    ctx->width = st->canvas_width;
    ctx->height = st->canvas_height;
    ctx->rowbytes = PNG_ROWBYTES(ctx->pixel_depth, ctx->width);
}

}  // extern "C"
