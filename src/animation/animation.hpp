// SPDX-License-Identifier: Zlib
// Internal view of animation support: the state a context keeps for reading,
// composing and writing frames, allocated on first use and freed with the
// context.
#pragma once

#include "core/owned_blocks.hpp"
#include "core/records.hpp"

#include <cstdint>

struct png_animation_state {
    // ---- reading ----
    uint32_t next_sequence;        // sequence number the next fcTL or fdAT must carry
    uint32_t frames_seen;          // fcTL chunks accepted
    uint32_t frames_returned;      // frame heads handed out by png_read_frame_head
    png_frame_control idat_frame;  // the fcTL before IDAT
    bool idat_is_frame;
    bool broken;             // an animation fault was met: frames stop
    const char *error;       // its message
    bool reading_frames;     // png_read_frame_head is gathering frame data
    bool chunk_after_image;  // a chunk other than IDAT followed the image data
    bool frame_open;         // an fcTL whose data are not complete yet
    bool frame_ready;        // complete, checked frame data await their rows
    bool push_rows_open;     // the push reader is delivering a frame's rows
    png_frame_control current;
    uint8_t *data;  // the current frame's compressed data
    uint32_t data_size;
    uint32_t data_capacity;
    uint64_t raw_expected;  // filtered bytes the frame must inflate to
    uint64_t raw_produced;
    png_progressive_frame_cb head_fn;
    png_progressive_frame_cb end_fn;
    // ---- composing ----
    uint8_t *canvas;
    uint8_t *saved;  // the region a PREVIOUS frame restores
    uint32_t canvas_width;
    uint32_t canvas_height;
    int canvas_depth;
    uint32_t composed;
    png_frame_control last_composed;
    // ---- writing ----
    bool wrote_acTL;
    bool writing_fdAT;
    bool write_frame_open;
    uint32_t write_num_frames;
    uint32_t write_sequence;
    uint32_t frames_written;
};

namespace zedara {

// The context's animation state, allocated (zeroed) on first use.
png_animation_state *animation_state(png_context *ctx);

// Reports an animation fault: a warning, the first message kept, frames stop.
void animation_fault(png_context *ctx, const char *message);

// Makes the frame's size the context's image size, from its first row and
// pass (the part the row reader and the row writer share).
void set_frame_size(png_context *ctx, const png_frame_control &fc);

// Filtered bytes of a width × height image of the context's format.
uint64_t raw_image_bytes(const png_context *ctx, uint32_t width, uint32_t height);

// ---- reader hooks ----
// The readers of acTL, fcTL and fdAT (frame_reader.cpp), which every read
// context gets at creation (read_context.cpp) for both readers' routing.
void handle_acTL(png_context *ctx, png_info_record *info, uint32_t length);
void handle_fcTL(png_context *ctx, png_info_record *info, uint32_t length);
void handle_fdAT(png_context *ctx, png_info_record *info, uint32_t length);
void add_animation_chunk_readers(png_context *ctx);

// ---- push reader hooks ----
// The IDAT image starts: announces it when it is frame 0 and frames are wanted.
void push_idat_frame_head(png_context *ctx);
// After an fdAT: when a complete, checked frame awaits the push reader's
// rows and frames are wanted, makes it current (its size, the head
// callback) and returns true; its data are the state's `data`.
bool open_push_frame(png_context *ctx);
// The push reader finished a stream of rows (IDAT or frame).
void push_frame_rows_done(png_context *ctx);
// IEND reached in push mode: missing frames are a fault.
void push_animation_end(png_context *ctx, png_info_record *info);

// ---- writer hooks ----
void write_png3_before_PLTE(png_context *ctx, const png_info_record *info);
void write_png3_before_IDAT(png_context *ctx, const png_info_record *info);
// Writes compressed frame data as fdAT when a frame after the IDAT image is
// being written; false when the data belong in IDAT.
bool write_frame_data(png_context *ctx, const uint8_t *data, uint32_t length);
// Writes acTL from the record and starts counting the frames it announces.
void write_acTL(png_context *ctx, const png_info_record *info);
// At png_write_end: every frame acTL announced must be complete.
void check_animation_complete(png_context *ctx);

}  // namespace zedara
