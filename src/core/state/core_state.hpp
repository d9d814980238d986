// SPDX-License-Identifier: Zlib
// The context's records that core itself owns: the caller's error, memory
// and I/O hooks, and the text buffer of png_convert_to_rfc1123.
// Owner: src/core/ (error.cpp, memory.cpp, io.cpp, version_time.cpp).
#pragma once

#include <zedara/png.h>

namespace zedara {

// Where png_error goes: the caller's return point and handlers (error.cpp).
struct ErrorHooks {
    jmp_buf error_return_point;
    png_longjmp_cb longjmp_fn;
    png_error_cb error_fn;
    png_error_cb warning_fn;
    void *error_ptr;
};

// The caller's allocator (memory.cpp).
struct MemoryHooks {
    void *mem_ptr;
    png_malloc_cb malloc_fn;
    png_free_cb free_fn;
};

// The caller's byte source or sink, and what the last I/O call was for
// (io.cpp; the chunk readers and writers set io_state).
struct IoHooks {
    png_rw_cb write_data_fn;
    png_rw_cb read_data_fn;
    png_flush_cb output_flush_fn;
    void *io_ptr;
    uint32_t io_state;
};

// The text png_convert_to_rfc1123 returns, kept until the next call
// (version_time.cpp).
struct TimeText {
    char *rfc1123_text;
};

}  // namespace zedara
