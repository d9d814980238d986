// SPDX-License-Identifier: Zlib
// Reading animation chunks: acTL, fcTL and fdAT for both readers, the frame
// data gathered and checked before any row of a frame is decoded, and the
// sequential frame loop.  A fault in the animation is a warning plus the
// state's error: the frames stop, the static image and the chunks after it
// read on.
#include <cstring>

#include "animation/animation.hpp"
#include "core/bytes.hpp"
#include "core/context.hpp"
#include "platform/zlib_routes.hpp"
#include "read/chunk.hpp"
#include "core/adam7.hpp"

namespace zedara {
namespace {

// Turns animation chunks into frames that the ordinary row decoder can read. An accepted fcTL
// after the image data opens a frame, fdAT payloads are appended to the state's data and
// test-inflated to count their output, and a stream that ends at the expected size makes the frame
// ready. Its rows are then inflated a second time from that buffer. png_read_frame_head pulls
// chunks until a frame is ready, while the push reader uses the push hooks and callbacks. The
// checks and the row decoder share the context's zstream, size and row fields, so these are set
// anew for each frame.
constexpr uint32_t fcTL_length = 26;
// PNG limits its four-byte unsigned integers to 2^31 - 1.
constexpr uint32_t largest_png_uint = 0x7FFFFFFFu;

bool animated(const png_info_record *info) { return info != nullptr && (info->valid & INFO_acTL); }

// Either the sequential loop is running or a push callback is set; without one of these, animation
// chunks after the image are skipped unparsed.
bool wants_frames(const png_animation_state *st) {
    return st->reading_frames || st->head_fn != nullptr || st->end_fn != nullptr;
}

// Animation chunks are read when the datastream is animated and intact, and,
// after the image data, only while someone asks for frames.
bool animation_chunk_wanted(png_context *ctx, png_info_record *info) {
    if (!animated(info)) return false;
    png_animation_state *st = animation_state(ctx);
    if (st->broken) return false;
    return !(ctx->mode & MODE_HAVE_IDAT) || wants_frames(st);
}

// Needs all 26 bytes of the chunk and checks no values; handle_fcTL compares the sequence number
// and frame_fault tests the rest.
png_frame_control parse_fcTL(const uint8_t *b) {
    png_frame_control fc;
    fc.sequence_number = get_u32(b);
    fc.width = get_u32(b + 4);
    fc.height = get_u32(b + 8);
    fc.x_offset = get_u32(b + 12);
    fc.y_offset = get_u32(b + 16);
    fc.delay_num = get_u16(b + 20);
    fc.delay_den = get_u16(b + 22);
    fc.dispose_op = b[24];
    fc.blend_op = b[25];
    return fc;
}

// The message for a frame that breaks a rule, or null.
const char *frame_fault(const png_context *ctx, const png_info_record *info,
                        const png_frame_control &fc) {
    if (fc.width == 0 || fc.height == 0 || fc.width > largest_png_uint ||
        fc.height > largest_png_uint)
        return "Invalid frame size in fcTL";
    // The sums are 64-bit because an offset is not limited beforehand: 0xFFFFFFFF + 2 would wrap
    // to 1 in 32 bits and pass. In an image 100 wide, offset 60 with width 50 gives 110 and is
    // refused.
    if (uint64_t(fc.x_offset) + fc.width > info->width ||
        uint64_t(fc.y_offset) + fc.height > info->height)
        return "Frame outside the image in fcTL";
    if (fc.dispose_op > PNG_DISPOSE_OP_PREVIOUS) return "Invalid dispose_op in fcTL";
    if (fc.blend_op > PNG_BLEND_OP_OVER) return "Invalid blend_op in fcTL";
    // A frame announced before IDAT uses the image's own data, so it must have exactly the image's
    // size and position.
    if (!(ctx->mode & MODE_HAVE_IDAT) && (fc.x_offset != 0 || fc.y_offset != 0 ||
                                          fc.width != info->width || fc.height != info->height))
        return "fcTL before IDAT does not cover the image";
    return nullptr;
}

// The length is what remains unread of the chunk, so callers that have already taken bytes must
// subtract them; otherwise the next chunk header would be read from the wrong place.
void skip_with_fault(png_context *ctx, uint32_t length, const char *message) {
    png_crc_finish(ctx, length);
    animation_fault(ctx, message);
}

void reserve_frame_data(png_context *ctx, png_animation_state *st, uint32_t more) {
    uint64_t needed = uint64_t(st->data_size) + more;
    if (needed <= st->data_capacity) return;
    // Growing by half and 1024 bytes spares a copy at each fdAT: 1000 bytes held and 3000 more
    // need 4000 and reserve 7024, so another 3000 fit. Close to the 32-bit limit the exact need is
    // used instead.
    uint64_t capacity = needed + needed / 2 + 1024;
    if (capacity > 0xFFFFFFFFu) capacity = needed;
    if (capacity > 0xFFFFFFFFu) png_error(ctx, "Frame data too large");
    auto *block = static_cast<uint8_t *>(png_malloc(ctx, uint32_t(capacity)));
    // The old block is freed after this copy. It is null before the first frame, when there is
    // nothing to copy.
    if (st->data_size != 0) std::memcpy(block, st->data, st->data_size);
    png_free(ctx, st->data);
    st->data = block;
    st->data_capacity = uint32_t(capacity);
}

// Runs the new bytes through the inflater, counting the output; returns the
// fault, or null.  At the stream's end the frame becomes ready and bytes
// after the end are dropped.
const char *check_frame_data(png_context *ctx, png_animation_state *st, uint32_t from) {
    z_stream &zs = ctx->zstream;
    zs.next_in = st->data + from;
    zs.avail_in = st->data_size - from;
    for (;;) {
        // The output is overwritten on each round, since just its length matters here; the rows
        // are decoded later from the compressed data.
        zs.next_out = ctx->compression_buffer;
        zs.avail_out = ctx->compression_buffer_size;
        int ret = z_inflate(&zs, Z_NO_FLUSH);
        st->raw_produced += ctx->compression_buffer_size - zs.avail_out;
        // Tested on each round, so a stream that yields too much is given up early instead of
        // being inflated to its end.
        if (st->raw_produced > st->raw_expected) return "Too much image data in fdAT";
        if (ret == Z_STREAM_END) {
            if (st->raw_produced != st->raw_expected) return "Not enough image data in fdAT";
            if (zs.avail_in != 0) {
                png_warning(ctx, "Extra compressed data in fdAT");
                // Trims the tail so that the row decoder is not handed bytes beyond the stream.
                st->data_size -= zs.avail_in;
            }
            st->frame_open = false;
            st->frame_ready = true;
            break;
        }
        if (ret == Z_BUF_ERROR && zs.avail_in == 0) break;  // wants the next fdAT
        if (ret != Z_OK) return "Broken image data in fdAT";
        if (zs.avail_in == 0 && zs.avail_out != 0) break;  // all taken, room left: same
    }
    zs.next_in = nullptr;
    zs.avail_in = 0;
    z_inflate_reset(&zs);
    return nullptr;
}

// The row decoders' view of the current frame: its size, pass 0, a clean
// previous row and a fresh stream.
void begin_frame_rows(png_context *ctx, const png_frame_control &fc) {
    // Comes first because the previous-row clearing below relies on the frame's rowbytes.
    set_frame_size(ctx, fc);
    if (ctx->interlaced) {
        // Without interlace handling the caller sees just the rows of pass 0, which takes every
        // eighth row and column: a 20 by 20 frame has 3 rows of 3 pixels there.
        ctx->pass_rows =
            (ctx->transformations & XFORM_INTERLACE) ? fc.height : adam7_pass_rows(fc.height, 0);
        ctx->pass_width = adam7_pass_width(fc.width, 0);
    } else {
        ctx->pass_rows = fc.height;
        ctx->pass_width = fc.width;
    }
    // Filters of a frame's first row predict from a row of zeros; the last row of the image or of
    // an earlier frame would spoil them. The extra byte is the filter type.
    if (ctx->prev_row != nullptr) std::memset(ctx->prev_row, 0, size_t(ctx->rowbytes) + 1);
    z_inflate_reset(&ctx->zstream);
    // The flag may remain from the previous stream, and would make the decoder take this one as
    // already finished.
    ctx->flags &= ~FLAG_ZLIB_FINISHED;
    ctx->chunk_bytes_left = 0;
}

// Undoes the size that begin_frame_rows gave the context for the previous frame.
void restore_canvas_size(png_context *ctx, png_info_record *info) {
    ctx->width = info->width;
    ctx->height = info->height;
    ctx->rowbytes = PNG_ROWBYTES(ctx->pixel_depth, info->width);
}

// Finishes the IDAT chunk the row decoder stands in, so that frame chunks
// can follow; IDAT chunks still ahead are skipped by the frame loop.
void close_image_data(png_context *ctx) {
    // Runs once per datastream: later calls come when the reader is already past the image data.
    if (ctx->mode & MODE_IMAGE_DATA_CLOSED) return;
    static constexpr uint8_t idat_name[5] = {'I', 'D', 'A', 'T', 0};
    if (png_handle_as_unknown(ctx, idat_name) == HANDLE_CHUNK_AS_DEFAULT) {
        uint32_t unread = ctx->chunk_bytes_left;
        ctx->chunk_bytes_left = 0;
        png_crc_finish(ctx, unread);
    }
    ctx->zstream.next_in = nullptr;
    ctx->zstream.avail_in = 0;
    z_inflate_reset(&ctx->zstream);
    ctx->mode |= MODE_AFTER_IDAT | MODE_IMAGE_DATA_CLOSED;
}

// The row number alone is not enough, as it is 0 again at the start of a later pass.
bool idat_rows_started(const png_context *ctx) {
    return ctx->row_number != 0 || ctx->pass != 0 || (ctx->mode & MODE_AFTER_IDAT);
}

// One chunk of the frame loop.
void read_frame_loop_chunk(png_context *ctx, png_info_record *info, png_animation_state *st) {
    uint32_t length = png_read_chunk_header(ctx);
    uint32_t tag = current_chunk_tag(ctx);
    // Skipping applies while IDAT chunks follow the image without a break; once another chunk has
    // come, an IDAT goes to the general reader like the rest.
    if (tag == tag_IDAT && !st->chunk_after_image &&
        png_handle_as_unknown(ctx, ctx->chunk_name) == HANDLE_CHUNK_AS_DEFAULT) {
        png_crc_finish(ctx, length);  // the rest of an image nobody read
        return;
    }
    st->chunk_after_image = true;
    read_chunk_after_image(ctx, info, length);
}

}  // namespace

// A missing IHDR is a png_error, while bad placement, length or values are animation faults that
// let the static image be read. A second acTL is ignored with a warning, and the first one's
// values stay.
void handle_acTL(png_context *ctx, png_info_record *info, uint32_t length) {
    if (!(ctx->mode & MODE_HAVE_IHDR)) png_error(ctx, "Missing IHDR before acTL");
    if (ctx->mode & MODE_HAVE_IDAT) return skip_with_fault(ctx, length, "Invalid acTL after IDAT");
    if (animated(info)) {
        png_warning(ctx, "Duplicate acTL chunk");
        png_crc_finish(ctx, length);
        return;
    }
    if (length != 8) return skip_with_fault(ctx, length, "Incorrect acTL chunk length");
    uint8_t buf[8];
    png_crc_read(ctx, buf, 8);
    if (png_crc_finish(ctx, 0) != 0) return animation_fault(ctx, "Broken acTL chunk");
    uint32_t frames = get_u32(buf), plays = get_u32(buf + 4);
    if (frames == 0 || frames > largest_png_uint || plays > largest_png_uint)
        return animation_fault(ctx, "Invalid acTL values");
    png_animation_state *st = animation_state(ctx);
    if (st->frames_seen != 0) return animation_fault(ctx, "acTL after fcTL");
    png_set_acTL(ctx, info, frames, plays);
}

// Checks run before any state changes, so a refused fcTL advances no counter and replaces no
// frame.
void handle_fcTL(png_context *ctx, png_info_record *info, uint32_t length) {
    if (!(ctx->mode & MODE_HAVE_IHDR)) png_error(ctx, "Missing IHDR before fcTL");
    if (!animation_chunk_wanted(ctx, info)) {
        png_crc_finish(ctx, length);
        return;
    }
    png_animation_state *st = animation_state(ctx);
    if (length != fcTL_length) return skip_with_fault(ctx, length, "Incorrect fcTL chunk length");
    uint8_t buf[fcTL_length];
    png_crc_read(ctx, buf, fcTL_length);
    if (png_crc_finish(ctx, 0) != 0) return animation_fault(ctx, "Broken fcTL chunk");
    // The previous frame's stream has not reached its end, and a new frame would discard its data.
    if (st->frame_open) return animation_fault(ctx, "Missing fdAT data");
    png_frame_control fc = parse_fcTL(buf);
    // fcTL and fdAT share one count: an fcTL before IDAT carries 0, then the next frame's fcTL 1,
    // its fdAT 2, and the following fcTL 3.
    if (fc.sequence_number != st->next_sequence)
        return animation_fault(ctx, "Out of order animation sequence number");
    if (st->frames_seen >= info->num_frames)
        return animation_fault(ctx, "Too many animation frames");
    if (const char *fault = frame_fault(ctx, info, fc)) return animation_fault(ctx, fault);
    ++st->next_sequence;
    ++st->frames_seen;
    // This frame's data arrive as IDAT, so no frame is opened and no fdAT is expected for it.
    if (!(ctx->mode & MODE_HAVE_IDAT)) {
        st->idat_frame = fc;
        st->idat_is_frame = true;
        return;
    }
    st->current = fc;
    st->frame_open = true;
    st->frame_ready = false;
    // Empties the buffer but keeps its capacity for this frame.
    st->data_size = 0;
    // The count includes a filter byte per row: 10 by 4 pixels of 8-bit RGBA without interlacing
    // make 4 * (1 + 40) = 164 bytes.
    st->raw_expected = raw_image_bytes(ctx, fc.width, fc.height);
    st->raw_produced = 0;
    z_inflate_reset(&ctx->zstream);
}

// The first four bytes are the sequence number and the rest is compressed data, so faults found
// after reading the number skip length - 4.
void handle_fdAT(png_context *ctx, png_info_record *info, uint32_t length) {
    if (!(ctx->mode & MODE_HAVE_IHDR)) png_error(ctx, "Missing IHDR before fdAT");
    if (!animation_chunk_wanted(ctx, info)) {
        png_crc_finish(ctx, length);
        return;
    }
    png_animation_state *st = animation_state(ctx);
    if (!(ctx->mode & MODE_HAVE_IDAT))
        return skip_with_fault(ctx, length, "Invalid fdAT before IDAT");
    if (length < 4) return skip_with_fault(ctx, length, "Incorrect fdAT chunk length");
    uint8_t seq[4];
    png_crc_read(ctx, seq, 4);
    if (get_u32(seq) != st->next_sequence)
        return skip_with_fault(ctx, length - 4, "Out of order animation sequence number");
    if (!st->frame_open) return skip_with_fault(ctx, length - 4, "fdAT without fcTL");
    uint32_t payload = length - 4;
    reserve_frame_data(ctx, st, payload);
    // Read beyond data_size, which is raised after the CRC has passed, so bytes of a broken chunk
    // never count as frame data.
    png_crc_read(ctx, st->data + st->data_size, payload);
    if (png_crc_finish(ctx, 0) != 0) return animation_fault(ctx, "Broken fdAT chunk");
    ++st->next_sequence;
    uint32_t from = st->data_size;
    st->data_size += payload;
    if (const char *fault = check_frame_data(ctx, st, from)) {
        // A fault leaves the inflater in mid-stream; it is reset before anything else uses it.
        z_inflate_reset(&ctx->zstream);
        return animation_fault(ctx, fault);
    }
}

void add_animation_chunk_readers(png_context *ctx) {
    static constexpr ChunkReaderEntry readers[] = {
        {tag_acTL, handle_acTL}, {tag_fcTL, handle_fcTL}, {tag_fdAT, handle_fdAT}};
    add_chunk_readers(ctx, readers, uint32_t(sizeof readers / sizeof readers[0]));
}

bool open_push_frame(png_context *ctx) {
    png_animation_state *st = ctx->animation;
    if (st == nullptr || !st->frame_ready || (st->head_fn == nullptr && st->end_fn == nullptr))
        return false;
    // Cleared at once so that the same frame is not opened twice.
    st->frame_ready = false;
    begin_frame_rows(ctx, st->current);
    // Called after the size is set, so the callback can ask png_get_frame_rowbytes for this
    // frame's rows.
    if (st->head_fn != nullptr) st->head_fn(ctx, &st->current);
    st->push_rows_open = true;
    return true;
}

// The context already has the image's size, so unlike open_push_frame this prepares no rows.
void push_idat_frame_head(png_context *ctx) {
    png_animation_state *st = ctx->animation;
    if (st == nullptr || st->broken || !st->idat_is_frame) return;
    if (st->head_fn == nullptr && st->end_fn == nullptr) return;
    st->current = st->idat_frame;
    if (st->head_fn != nullptr) st->head_fn(ctx, &st->current);
    st->push_rows_open = true;
}

void push_frame_rows_done(png_context *ctx) {
    png_animation_state *st = ctx->animation;
    if (st == nullptr || !st->push_rows_open) return;
    // Pairs each end callback with one opened frame; an image that is not a frame never set the
    // flag, so its rows end without a callback.
    st->push_rows_open = false;
    if (st->end_fn != nullptr) st->end_fn(ctx, &st->current);
}

void push_animation_end(png_context *ctx, png_info_record *info) {
    png_animation_state *st = ctx->animation;
    // When nobody wants frames, the fcTL chunks after the image were skipped and frames_seen falls
    // short by design, so that is no fault.
    if (st == nullptr || st->broken || !animated(info) || !wants_frames(st)) return;
    if (st->frame_open) return animation_fault(ctx, "Missing fdAT data");
    if (st->frames_seen < info->num_frames) animation_fault(ctx, "Missing animation frames");
}

}  // namespace zedara

using namespace zedara;

extern "C" {

// Returns 1 with the frame filled in and its rows next to be read, or 0 after the last frame or a
// fault. Once broken is set, later calls return 0 at once.
int png_read_frame_head(png_context *ctx, png_info_record *info, png_frame_control *frame) {
    if (ctx == nullptr || info == nullptr || frame == nullptr || !animated(info)) return 0;
    png_animation_state *st = animation_state(ctx);
    if (st->broken) return 0;
    // The image is returned first if an fcTL preceded it. If its rows were already being read, it
    // is counted as returned and the search goes on to the next frame.
    if (st->frames_returned == 0 && st->idat_is_frame) {
        st->frames_returned = 1;
        if (!idat_rows_started(ctx)) {
            *frame = st->idat_frame;
            return 1;
        }
    }
    restore_canvas_size(ctx, info);
    // Row setup must happen at the full image size, hence after the size is restored; frames lie
    // inside the image and need no larger rows.
    if (!(ctx->flags & FLAG_ROW_INIT)) png_read_update_info(ctx, info);
    close_image_data(ctx);
    // Set around the loop so that handle_fcTL and handle_fdAT accept chunks after the image data.
    st->reading_frames = true;
    while (!st->frame_ready && !st->broken && !(ctx->mode & MODE_HAVE_IEND))
        read_frame_loop_chunk(ctx, info, st);
    st->reading_frames = false;
    // IEND without a ready frame is the normal end if the count is met; with 3 frames announced
    // and 2 seen, it is a fault.
    if (!st->frame_ready) {
        if (!st->broken) {
            if (st->frame_open)
                animation_fault(ctx, "Missing fdAT data");
            else if (st->frames_seen < info->num_frames)
                animation_fault(ctx, "Missing animation frames");
        }
        return 0;
    }
    st->frame_ready = false;
    begin_frame_rows(ctx, st->current);
    // The rows are inflated straight from the state's buffer, so they must be read before the next
    // call, whose fdAT chunks may overwrite or replace it.
    ctx->zstream.next_in = st->data;
    ctx->zstream.avail_in = st->data_size;
    ++st->frames_returned;
    *frame = st->current;
    return 1;
}

uint32_t png_get_frame_rowbytes(png_context *ctx, png_info_record *info) {
    if (ctx == nullptr || info == nullptr) return 0;
    // The row decoders hold the current frame's width (the image's between frames).
    return PNG_ROWBYTES(info->pixel_depth, ctx->width);
}

// Set these before the image data end, since later fcTL and fdAT chunks are skipped while both are
// null. One callback is enough to have frames delivered.
void png_set_progressive_frame_fn(png_context *ctx, png_progressive_frame_cb frame_head_fn,
                                  png_progressive_frame_cb frame_end_fn) {
    if (ctx == nullptr) return;
    png_animation_state *st = animation_state(ctx);
    st->head_fn = frame_head_fn;
    st->end_fn = frame_end_fn;
}

}  // extern "C"
