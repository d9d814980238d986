// SPDX-License-Identifier: Zlib
// The context's records of the writer: the caller's row format and
// callbacks, the compression settings, the filter choice and its trial
// rows, text payloads not yet written, and the whole-image encoder's
// buffers.
// Owner: src/write/ (transform/requests.cpp sets the caller's row format
// for the write transforms).
#pragma once

#include <zedara/png.h>

struct WholeImageStream;  // write/whole_image_stream.cpp

namespace zedara {

struct WriteState {
    png_user_transform_cb write_user_transform_fn;
    png_row_status_cb write_row_fn;
    uint8_t caller_bit_depth;
    uint8_t caller_channels;
    uint32_t write_pass_width;
    uint32_t flush_interval;
    uint32_t rows_since_flush;
    int32_t comp_level;
    int32_t comp_method;
    int32_t comp_window_bits;
    int32_t comp_mem_level;
    int32_t comp_strategy;
    uint8_t filter_mask;
    uint8_t filter_heuristic;
    uint8_t filter_history_len;
    uint8_t *filter_history;
    uint16_t *filter_weights;
    uint16_t *filter_weights_inv;
    uint16_t *filter_costs;
    uint16_t *filter_costs_inv;
    uint8_t *trial_sub;
    uint8_t *trial_up;
    uint8_t *trial_avg;
    uint8_t *trial_paeth;
    // Blocks of a compressed text payload not yet written out.
    uint8_t **pending_text_blocks;
    int32_t pending_text_block_count;
};

// Whole-image writes: the filtered rows gathered for one compression
// (write/whole_image_*).
struct WholeImageState {
    uint32_t compression_threads;  // 0 or 1: compress on the calling thread
    uint8_t whole_image_pending;
    uint8_t whole_image_unfiltered;  // rows wait for their filters until the end
    uint8_t *whole_image;
    uint32_t whole_image_capacity;
    uint32_t whole_image_used;
    uint8_t *whole_image_scratch;
    uint8_t *const *whole_image_rows;      // the caller's rows, filtered as they are compressed
    WholeImageStream *whole_image_stream;  // the strip pipeline while it writes
    void (*free_whole_image_stream)(png_context *);  // set with it: stops and releases it
};

}  // namespace zedara
