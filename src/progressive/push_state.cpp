// SPDX-License-Identifier: Zlib
// The push reader's state machine: png_process_data runs one step per
// state until the slice is used up; chunk headers are read here and every
// complete chunk goes to the reader the sequential reader uses (the text
// readers on the push row of the switch table), or to the unknown-chunk path.
#include <cstring>

#include "animation/animation.hpp"
#include "core/bytes.hpp"
#include "core/context.hpp"
#include "progressive/push.hpp"
#include "read/chunk.hpp"
#include "read/reader_engine.hpp"
#include "read/reader_switches.hpp"

namespace zedara {
namespace {

using state_step = void (*)(png_context *, png_info_record *);

void read_image_data(png_context *ctx, png_info_record *) { png_push_read_IDAT(ctx); }
void skip_chunk_rest(png_context *ctx, png_info_record *) { png_push_crc_finish(ctx); }

// After IEND whatever else arrives is discarded.
void discard_input(png_context *ctx, png_info_record *) {
    ctx->save_buffer_pos = ctx->save_buffer;
    ctx->save_buffer_size = 0;
    ctx->input_buffer_pos += ctx->input_buffer_size;
    ctx->input_buffer_size = 0;
    ctx->push_bytes_available = 0;
}

// Indexed by push_state.
constexpr state_step state_steps[] = {
    png_push_read_sig,    // PUSH_READ_SIG
    png_push_read_chunk,  // PUSH_READ_CHUNK
    read_image_data,      // PUSH_READ_IDAT
    skip_chunk_rest,      // PUSH_SKIP
    png_push_read_chunk,  // PUSH_READ_tEXt (never entered: see push_reader_for)
    png_push_read_chunk,  // PUSH_READ_zTXt (never entered)
    discard_input,        // PUSH_DONE
    png_push_read_chunk,  // PUSH_READ_iTXt (never entered)
};
constexpr int32_t state_count = int32_t(sizeof state_steps / sizeof state_steps[0]);
static_assert(PUSH_READ_iTXt + 1 == state_count);

// A text chunk is read, once it is all there, by the sequential reader's
// code on the push row of the switch table, so it needs no state of its own
// to gather in; unknown chunks are skipped through the input buffer; the
// other chunks go to the sequential readers.
chunk_reader push_reader_for(uint32_t tag) {
    if (chunk_reader text = push_text_reader_for(tag)) return text;
    chunk_reader read = ancillary_reader_for(tag);
    return read != nullptr ? read : png_push_handle_unknown;
}

constexpr ReaderFace push_face = {push_reader_for};

// What became of the chunk whose header is current.
enum class Dispatch {
    consumed,    // read or handed over; the next chunk header is due
    waiting,     // not all of it has arrived; the input was saved
    image_data,  // first IDAT: its data goes to the image-data state
};

bool whole_chunk_present(const png_context *ctx) {
    return bytes_at_hand(ctx, push_switches, uint64_t(ctx->push_chunk_length) + 4);
}

Dispatch wait_for_more(png_context *ctx) {
    png_push_save_buffer(ctx);
    return Dispatch::waiting;
}

// The first IDAT chunk.  An IDAT met while MODE_HAVE_IDAT is set without
// MODE_AFTER_IDAT follows image data that went to the unknown-chunk path
// under an earlier keep list; it is taken as the start of the image data.
void start_image_data(png_context *ctx, png_info_record *info) {
    if ((ctx->mode & MODE_HAVE_IDAT) && (ctx->mode & MODE_AFTER_IDAT))
        png_error(ctx, "Too many IDATs found");
    ctx->chunk_bytes_left = ctx->push_chunk_length;
    ctx->mode |= MODE_HAVE_IDAT;
    ctx->push_state = PUSH_READ_IDAT;
    png_push_have_info(ctx, info);
    push_idat_frame_head(ctx);
    push_start_image_data(ctx);
}

// A frame whose data are complete is decoded at once, as image data are.
void deliver_ready_frame(png_context *ctx) {
    if (!open_push_frame(ctx)) return;
    push_start_image_data(ctx);
    png_process_IDAT_data(ctx, ctx->animation->data, ctx->animation->data_size);
}

void finish_datastream(png_context *ctx, png_info_record *info) {
    push_animation_end(ctx, info);
    ctx->push_state = PUSH_DONE;
    png_push_have_end(ctx, info);
}

Dispatch dispatch_chunk(png_context *ctx, png_info_record *info) {
    const uint32_t tag = current_chunk_tag(ctx);
    const uint32_t length = ctx->push_chunk_length;
    // Refused before its data is awaited.
    if (push_switches.ihdr_length == IhdrLength::at_header && tag == tag_IHDR && length != 13)
        png_error(ctx, "Invalid IHDR length");
    // The image data is inflated as it arrives, not awaited whole.
    bool image_data =
        tag == tag_IDAT && png_handle_as_unknown(ctx, ctx->chunk_name) == HANDLE_CHUNK_AS_DEFAULT;
    if (!image_data && !whole_chunk_present(ctx)) return wait_for_more(ctx);
    switch (route_chunk(ctx, info, length, push_face)) {
        case ChunkRoute::image_data: start_image_data(ctx, info); return Dispatch::image_data;
        case ChunkRoute::end: finish_datastream(ctx, info); break;
        case ChunkRoute::consumed:
            if (tag == tag_fdAT) deliver_ready_frame(ctx);
            break;
        case ChunkRoute::kept_image_data: break;
    }
    return Dispatch::consumed;
}

}  // namespace

bool push_read_chunk_header(png_context *ctx, ChunkHeader how) {
    if (!take_chunk_header(ctx, push_switches, how, ctx->push_chunk_length)) {
        png_push_save_buffer(ctx);
        return false;
    }
    ctx->mode |= MODE_HAVE_CHUNK_HEADER;
    return true;
}

void png_process_some_data(png_context *ctx, png_info_record *info) {
    if (ctx == nullptr) return;
    int32_t state = ctx->push_state;
    state_step step = state >= 0 && state < state_count ? state_steps[state] : discard_input;
    step(ctx, info);
}

void png_push_read_sig(png_context *ctx, png_info_record *info) {
    // A caller who consumed all 8 bytes itself goes straight to the chunks.
    if (take_signature(ctx, info, push_switches)) ctx->push_state = PUSH_READ_CHUNK;
}

void png_push_read_chunk(png_context *ctx, png_info_record *info) {
    if (!(ctx->mode & MODE_HAVE_CHUNK_HEADER) && !push_read_chunk_header(ctx, ChunkHeader::checked))
        return;
    // The header flag stays set while the chunk waits for its data, and for
    // the first IDAT, whose data the image-data state reads.
    if (dispatch_chunk(ctx, info) == Dispatch::consumed) ctx->mode &= ~MODE_HAVE_CHUNK_HEADER;
}

void png_push_handle_unknown(png_context *ctx, png_info_record *info, uint32_t length) {
    // The caller's chunk callback sees the chunk as in sequential reading,
    // also without the keep-all policy.  The chunk budget holds as there.
    if (!take_chunk_budget(ctx, length, "No space in chunk cache for unknown chunk")) return;
    png_push_crc_skip(ctx, keep_unknown_chunk(ctx, info, length));
}

void png_push_have_info(png_context *ctx, png_info_record *info) {
    if (ctx->info_fn != nullptr) ctx->info_fn(ctx, info);
}

void png_push_have_end(png_context *ctx, png_info_record *info) {
    if (ctx->end_fn != nullptr) ctx->end_fn(ctx, info);
}

}  // namespace zedara

extern "C" {

void png_process_data(png_context *ctx, png_info_record *info, uint8_t *buffer,
                      uint32_t buffer_size) {
    if (ctx == nullptr || info == nullptr) return;
    zedara::png_push_restore_buffer(ctx, buffer, buffer_size);
    // Every step consumes bytes, saves them, or moves to another state.
    while (ctx->push_bytes_available != 0) zedara::png_process_some_data(ctx, info);
    // Whatever was not consumed is in the save buffer: nothing keeps
    // pointing into the caller's slice.
    ctx->input_buffer = nullptr;
    ctx->input_buffer_pos = nullptr;
    ctx->input_buffer_size = 0;
}

}  // extern "C"
