// SPDX-License-Identifier: Zlib
// The context's record of the push reader: the caller's callbacks, the
// input it was handed, what a step saved for the next call, the state
// machine's state and the text chunk being gathered.
// Owner: src/progressive/.
#pragma once

#include <zedara/png.h>

namespace zedara {

struct PushReaderState {
    png_progressive_info_cb info_fn;
    png_progressive_row_cb row_fn;
    png_progressive_end_cb end_fn;
    uint8_t *save_buffer_pos;
    uint8_t *save_buffer;
    uint8_t *input_buffer_pos;
    uint8_t *input_buffer;
    uint32_t push_chunk_length;
    uint32_t push_skip_length;
    uint32_t save_buffer_size;
    uint32_t save_buffer_capacity;
    uint32_t push_bytes_available;
    uint32_t input_buffer_size;
    int32_t push_state;  // PUSH_* in core/records.hpp
    uint32_t push_text_size;
    uint32_t push_text_left;
    uint8_t *push_text;
    uint8_t *push_text_pos;
};

}  // namespace zedara
