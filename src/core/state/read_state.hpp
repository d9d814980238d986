// SPDX-License-Identifier: Zlib
// The context's records of the reader: the chunk being read and its data,
// the readers a higher layer adds to the chunk routing, unknown chunks and
// the keep list, the row buffers of the row decoder, the caller's limits and
// the second decode thread.
// Owner: src/read/ (the push reader in src/progressive/ and the frame reader
// in src/animation/ read as its faces; info/ sets the limits).
#pragma once

#include <zedara/png.h>

struct png_decode_pipeline;  // read/threaded_decode.cpp
struct png_read_ahead;       // read/read_ahead.cpp

namespace zedara {

// The reader of one chunk: its data are next in the input.
using chunk_reader = void (*)(png_context *, png_info_record *, uint32_t);

// A chunk type and its reader, for a table a layer above the reader adds to
// the context (read/chunk.hpp: add_chunk_readers).
struct ChunkReaderEntry {
    uint32_t tag;
    chunk_reader read;
};

struct ReadState {
    uint32_t chunk_bytes_left;  // image data left in the current IDAT
    uint8_t *chunk_data;        // a compressed chunk's payload, then its text
    // Readers routed before the ancillary table: every read context gets the
    // animation layer's at creation.
    const ChunkReaderEntry *added_readers;
    uint32_t added_reader_count;
    png_unknown_record current_unknown;
    int32_t keep_list_count;
    uint8_t *keep_list;
    uint32_t free_mask;  // FREE_LIST: the keep list is the context's to free
    png_user_chunk_cb read_user_chunk_fn;
    void *user_chunk_ptr;
    png_row_status_cb read_row_fn;
    uint32_t pass_width;
    uint8_t *row_buf_block;  // row_buf and its aligned room
    uint32_t row_buf_block_size;
    uint32_t prev_row_size;
    // The row format announced for the transformed rows (its pixel depth 0
    // while none is), which every delivered row must have.
    png_row_desc announced_row;
};

// The caller's limits (png_set_user_limits, png_set_chunk_cache_max,
// png_set_chunk_malloc_max).
struct ReadLimits {
    uint32_t user_width_max;
    uint32_t user_height_max;
    uint32_t user_chunk_cache_max;
    uint32_t user_chunk_malloc_max;
};

// Whole-image reads: rows unfiltered and transformed on a second thread
// (read/threaded_decode), the image data read ahead of the reader
// (read/read_ahead) and inflated ahead of it (read/image_data_walk serves
// the rows from there); the hook joins that thread and frees all three, and
// runs before an error leaves and at destroy.
struct DecodeThreads {
    uint32_t decode_threads;  // 0 or 1: decode on the calling thread
    png_decode_pipeline *decode_pipeline;
    void (*decode_pipeline_end)(png_context *ctx);
    png_read_ahead *read_ahead;
    // The stored rows inflated ahead, end to end, and the zlib stream they
    // came from: served while `served_ready`.
    uint8_t *served_rows;
    uint32_t served_size, served_given;
    uint32_t served_in_size, served_in_taken;
    bool served_ready;
};

}  // namespace zedara
