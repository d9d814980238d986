// SPDX-License-Identifier: Zlib
// Creation of read contexts: core's context with the animation chunk
// readers added, so that both readers route acTL, fcTL and fdAT here
// without the read layer naming them, in a static link as in a shared one.
#include "animation/animation.hpp"
#include "core/context.hpp"

extern "C" {

png_context *png_create_read_struct_2(const char *user_version, void *error_ptr,
                                      png_error_cb error_fn, png_error_cb warning_fn, void *mem_ptr,
                                      png_malloc_cb malloc_fn, png_free_cb free_fn) {
    png_context *ctx = zedara::create_read_context(user_version, error_ptr, error_fn, warning_fn,
                                                   mem_ptr, malloc_fn, free_fn);
    if (ctx != nullptr) zedara::add_animation_chunk_readers(ctx);
    return ctx;
}

png_context *png_create_read_struct(const char *user_version, void *error_ptr,
                                    png_error_cb error_fn, png_error_cb warning_fn) {
    return png_create_read_struct_2(user_version, error_ptr, error_fn, warning_fn, nullptr, nullptr,
                                    nullptr);
}

}  // extern "C"
