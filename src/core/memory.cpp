// SPDX-License-Identifier: Zlib
// Memory: every block comes from the caller's allocator when one is set.
#include "core/context.hpp"

#include <cstdlib>

namespace {

// Allocates and releases both the records and the blocks they use, through the caller's callbacks
// when set and malloc and free otherwise. Records are made by kind, and may be needed before a
// context exists, so their callbacks receive a temporary proxy; blocks go through the context
// itself. png_zalloc and png_zfree offer the same memory in the form zlib expects.
uint32_t record_size(int kind) {
    switch (kind) {
        case STRUCT_TYPE_CONTEXT: return sizeof(png_context);
        case STRUCT_TYPE_INFO: return sizeof(png_info_record);
        default: return 0;
    }
}

// A stand-in context through which a record allocator reaches its mem pointer
// before the real context exists.
void make_proxy(png_context *proxy, void *mem_ptr) {
    // Everything but mem_ptr is zero, so a callback can rely on nothing else in the proxy. Calling
    // png_error with it would end in abort, and it must not be kept after the call.
    std::memset(static_cast<void *>(proxy), 0, sizeof(*proxy));
    proxy->mem_ptr = mem_ptr;
}

}  // namespace

extern "C" {

void *png_create_struct_2(int kind, png_malloc_cb malloc_fn, void *mem_ptr) {
    uint32_t size = record_size(kind);
    if (size == 0) return nullptr;
    void *record;
    if (malloc_fn != nullptr) {
        png_context proxy;
        make_proxy(&proxy, mem_ptr);
        record = malloc_fn(&proxy, size);
    } else {
        record = std::malloc(size);
    }
    // Clearing happens here for both sources, so a caller's allocator need not return zeroed
    // memory.
    if (record != nullptr) std::memset(record, 0, size);
    return record;
}

void *png_create_struct(int kind) { return png_create_struct_2(kind, nullptr, nullptr); }

// free_fn and mem_ptr come as separate arguments because the record being released may be the
// context that held them.
void png_destroy_struct_2(void *record, png_free_cb free_fn, void *mem_ptr) {
    if (record == nullptr) return;
    if (free_fn != nullptr) {
        png_context proxy;
        make_proxy(&proxy, mem_ptr);
        free_fn(&proxy, record);
    } else {
        std::free(record);
    }
}

void png_destroy_struct(void *record) { png_destroy_struct_2(record, nullptr, nullptr); }

void *png_malloc(png_context *ctx, uint32_t size) {
    if (ctx == nullptr || size == 0) return nullptr;
    void *p = ctx->malloc_fn ? ctx->malloc_fn(ctx, size) : std::malloc(size);
    // Without the flag a failed allocation never returns, so null then means only a null context
    // or a zero size.
    if (p == nullptr && !(ctx->flags & FLAG_MALLOC_NULL_MEM_OK)) png_error(ctx, "Out of Memory");
    return p;
}

void *png_malloc_warn(png_context *ctx, uint32_t size) {
    if (ctx == nullptr) return nullptr;
    return zedara::malloc_null_ok(ctx, size);
}

void *png_calloc(png_context *ctx, uint32_t size) {
    void *p = png_malloc(ctx, size);
    if (p != nullptr) std::memset(p, 0, size);
    return p;
}

void png_free(png_context *ctx, void *ptr) {
    if (ctx == nullptr || ptr == nullptr) return;
    if (ctx->free_fn != nullptr)
        ctx->free_fn(ctx, ptr);
    else
        std::free(ptr);
}

void *png_malloc_default(png_context *ctx, uint32_t size) {
    if (ctx == nullptr || size == 0) return nullptr;
    // The context's callbacks are bypassed, so a caller's own malloc_fn can call this without
    // recursion.
    return std::malloc(size);
}

void png_free_default(png_context *ctx, void *ptr) {
    if (ctx == nullptr || ptr == nullptr) return;
    std::free(ptr);
}

void png_set_mem_fn(png_context *ctx, void *mem_ptr, png_malloc_cb malloc_fn, png_free_cb free_fn) {
    if (ctx == nullptr) return;
    // Blocks already handed out are released by the free_fn in force at that time, so the pair
    // should be set before anything is allocated.
    ctx->mem_ptr = mem_ptr;
    ctx->malloc_fn = malloc_fn;
    ctx->free_fn = free_fn;
}

void *png_get_mem_ptr(png_context *ctx) { return ctx ? ctx->mem_ptr : nullptr; }

voidpf png_zalloc(voidpf opaque, uInt items, uInt size) {
    png_context *ctx = static_cast<png_context *>(opaque);
    if (ctx == nullptr || size == 0) return nullptr;
    // Dividing avoids a product that wraps at 32 bits; the zero test above protects the division.
    // For size 65536 the limit is 65535 items, so 65536 items are refused.
    if (items > 0xFFFFFFFFu / size) {
        png_warning(ctx, "Potential overflow in png_zalloc()");
        return nullptr;
    }
    return zedara::malloc_null_ok(ctx, uint32_t(items) * uint32_t(size));
}

void png_zfree(voidpf opaque, voidpf ptr) { png_free(static_cast<png_context *>(opaque), ptr); }

}  // extern "C"
