// SPDX-License-Identifier: Zlib
// Internal view of the context: helpers every subsystem shares.
#pragma once

#include "core/records.hpp"

#include <cstdint>
#include <cstring>

namespace zedara {

// Runs an allocation under FLAG_MALLOC_NULL_MEM_OK and restores the flags word.
inline void *malloc_null_ok(png_context *ctx, uint32_t size) {
    uint32_t saved = ctx->flags;
    ctx->flags |= FLAG_MALLOC_NULL_MEM_OK;
    void *p = png_malloc(ctx, size);
    ctx->flags = saved;
    return p;
}

// Frees a pointer through the context and nulls it.
template <typename T>
inline void free_and_null(png_context *ctx, T *&ptr) {
    png_free(ctx, (void *)ptr);
    ptr = nullptr;
}

// Frees an array of gamma16 sub-tables (1 << (8 - shift) of them) and nulls it.
void free_gamma16_tables(png_context *ctx, uint16_t **&tables);
// Releases all six gamma tables of the context.
void free_gamma_tables(png_context *ctx);

// A clear jump buffer means no return point is live (creation and the time
// before the caller's own setjmp): png_error then aborts instead of jumping
// into a frame that has returned.
inline void forget_return_point(png_context *ctx) {
    std::memset(ctx->error_return_point, 0, sizeof(jmp_buf));
}
inline bool return_point_is_set(const png_context *ctx) {
    const auto *b = reinterpret_cast<const uint8_t *>(ctx->error_return_point);
    for (size_t i = 0; i < sizeof(jmp_buf); ++i)
        if (b[i] != 0) return true;
    return false;
}

// Frees the write side's row buffers: the current and previous row and the
// four filter trial rows.
void free_write_row_buffers(png_context *ctx);

// A read context as png_create_read_struct_2 makes it, without the chunk
// readers of the layers above the reader (animation/read_context.cpp adds
// them); null when it cannot be made.
png_context *create_read_context(const char *user_version, void *error_ptr, png_error_cb error_fn,
                                 png_error_cb warning_fn, void *mem_ptr, png_malloc_cb malloc_fn,
                                 png_free_cb free_fn);

// Zeroes the record except the fields that must outlive destruction: the
// error hooks, the free function and the chunk readers added at creation.
void clear_context_keeping_callbacks(png_context *ctx);

}  // namespace zedara
