// SPDX-License-Identifier: Zlib
// Creation of read and write contexts with the version check, and their
// destruction.  The public read creators are the animation layer's
// (animation/read_context.cpp): they add its chunk readers to what this
// file makes.
#include "core/context.hpp"
#include "platform/zlib_routes.hpp"
#include "core/owned_blocks.hpp"

#include <cstdio>
#include <cstdlib>

namespace {

constexpr char library_version[] = ZEDARA_VERSION_TEXT;
constexpr uint32_t default_buffer_size = 8192;
constexpr uint32_t default_dimension_max = 1000000;
constexpr int filter_cost_entries = 5;  // one per filter type
constexpr uint16_t filter_cost_unit = 8;

enum class Side { read, write };

// Sets FLAG_LIBRARY_MISMATCH where the caller's text differs from ours and
// returns whether the two are still compatible.
bool check_version(png_context *ctx, const char *user_version, Side side) {
    // The comparison includes the terminating zero, so a shorter or longer text counts as
    // different. It stops at the first difference and thus never reads past the end of either
    // string.
    if (user_version != nullptr) {
        for (int i = 0;; ++i) {
            if (user_version[i] != library_version[i]) {
                ctx->flags |= FLAG_LIBRARY_MISMATCH;
                break;
            }
            if (library_version[i] == '\0') break;
        }
    } else if (side == Side::read) {
        // A missing version is a mismatch only when reading. A writer that passes null leaves the
        // flag clear and is accepted just below.
        ctx->flags |= FLAG_LIBRARY_MISMATCH;
    }
    if (!(ctx->flags & FLAG_LIBRARY_MISMATCH)) return true;

    // Only the first and third characters have to agree: against a library "1.2.5", "1.2.9" is
    // accepted and "1.3.0" is not. The test of the second character ensures that index 2 lies
    // within the string. An accepted difference still leaves FLAG_LIBRARY_MISMATCH set.
    bool compatible = user_version != nullptr && user_version[0] == library_version[0] &&
                      user_version[1] != '\0' && user_version[2] == library_version[2];
    if (compatible) return true;

    char msg[80];
    if (user_version != nullptr) {
        // The precision of 20 bounds the caller's text, so the sentence fits msg whatever was
        // passed.
        std::snprintf(msg, sizeof msg, "Application was compiled with png from Zozedaz-%.20s",
                      user_version);
        png_warning(ctx, msg);
    }
    std::snprintf(msg, sizeof msg, "Application  is  running with png from Zozedaz-%.20s",
                  library_version);
    png_warning(ctx, msg);
    png_warning(ctx, "Incompatible Zozedaz version in application and library");
    return false;
}

void warn_inflate_init_failure(png_context *ctx, int result) {
    switch (result) {
        case Z_MEM_ERROR:
        case Z_STREAM_ERROR: png_warning(ctx, "zlib memory error"); break;
        case Z_VERSION_ERROR: png_warning(ctx, "zlib version error"); break;
        default: png_warning(ctx, "Unknown zlib error"); break;
    }
}

// Creation has no return point of the caller's yet, so the two cost arrays
// are taken without raising an error: false when memory is short.
bool set_default_filter_heuristic(png_context *ctx) {
    ctx->filter_heuristic = 1;
    ctx->filter_history_len = 0;
    constexpr uint32_t bytes = filter_cost_entries * sizeof(uint16_t);
    auto *costs = static_cast<uint16_t *>(png_malloc_warn(ctx, bytes));
    auto *costs_inv = static_cast<uint16_t *>(png_malloc_warn(ctx, bytes));
    // Both pointers are stored before the null test, so if just one allocation succeeded,
    // fail_creation can still free it.
    ctx->filter_costs = costs;
    ctx->filter_costs_inv = costs_inv;
    if (costs == nullptr || costs_inv == nullptr) return false;
    // Every filter type starts with the same cost and inverse cost, so none is favoured by
    // default.
    for (int i = 0; i < filter_cost_entries; ++i) costs[i] = costs_inv[i] = filter_cost_unit;
    return true;
}

// The shared way out for failures after the record exists. The buffers go first, because freeing
// them needs the context, and the record itself goes last. The caller then returns null.
void fail_creation(png_context *ctx, png_free_cb free_fn, void *mem_ptr) {
    zedara::free_and_null(ctx, ctx->compression_buffer);
    zedara::free_and_null(ctx, ctx->filter_costs);
    zedara::free_and_null(ctx, ctx->filter_costs_inv);
    png_destroy_struct_2(ctx, free_fn, mem_ptr);
}

// The steps both sides share: allocation, limits, the creation-time return
// point, callbacks.  Returns null when the record cannot be allocated.
png_context *allocate_context(void *error_ptr, png_error_cb error_fn, png_error_cb warning_fn,
                              void *mem_ptr, png_malloc_cb malloc_fn, png_free_cb free_fn) {
    // The allocator is passed directly because there is no context yet to hold it; png_set_mem_fn
    // below stores it for later allocations.
    auto *ctx =
        static_cast<png_context *>(png_create_struct_2(STRUCT_TYPE_CONTEXT, malloc_fn, mem_ptr));
    if (ctx == nullptr) return nullptr;
    ctx->user_width_max = default_dimension_max;
    ctx->user_height_max = default_dimension_max;
    ctx->user_chunk_cache_max = 0;
    png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf));
    // While creating there is no caller's return point: the record's jump
    // buffer stays clear, so an error raised now aborts the process after
    // its report, and so does one raised before the caller's own setjmp.
    zedara::forget_return_point(ctx);
    png_set_mem_fn(ctx, mem_ptr, malloc_fn, free_fn);
    // The hooks must be in place before the context is handed back, since both creators call
    // check_version next and it may warn.
    png_set_error_fn(ctx, error_ptr, error_fn, warning_fn);
    return ctx;
}

}  // namespace

namespace zedara {

void free_gamma16_tables(png_context *ctx, uint16_t **&tables) {
    if (tables == nullptr) return;
    // With a gamma_shift of 3 there are 1 << 5 = 32 sub-tables. gamma_shift must still have the
    // value the tables were built with, or the loop would free too few or run past the array.
    int count = 1 << (8 - ctx->gamma_shift);
    for (int i = 0; i < count; ++i) png_free(ctx, tables[i]);
    free_and_null(ctx, tables);
}

// Has to run before the context is cleared, because the 16-bit tables take their count from
// gamma_shift.
void free_gamma_tables(png_context *ctx) {
    free_and_null(ctx, ctx->gamma_table);
    free_and_null(ctx, ctx->gamma_from_linear);
    free_and_null(ctx, ctx->gamma_to_linear);
    free_gamma16_tables(ctx, ctx->gamma16_table);
    free_gamma16_tables(ctx, ctx->gamma16_from_linear);
    free_gamma16_tables(ctx, ctx->gamma16_to_linear);
}

void free_write_row_buffers(png_context *ctx) {
    free_whole_image(ctx);
    free_and_null(ctx, ctx->row_buf);
    free_and_null(ctx, ctx->prev_row);
    free_and_null(ctx, ctx->trial_sub);
    free_and_null(ctx, ctx->trial_up);
    free_and_null(ctx, ctx->trial_avg);
    free_and_null(ctx, ctx->trial_paeth);
}

// The kept fields are parked in locals, the whole record is zeroed, and they are put back. A field
// added to the record is therefore wiped unless it is saved and restored here too. mem_ptr is not
// among them, so the destroy functions read it beforehand.
void clear_context_keeping_callbacks(png_context *ctx) {
    jmp_buf saved_return_point;
    std::memcpy(saved_return_point, ctx->error_return_point, sizeof(jmp_buf));
    png_error_cb error_fn = ctx->error_fn;
    png_error_cb warning_fn = ctx->warning_fn;
    void *error_ptr = ctx->error_ptr;
    png_free_cb free_fn = ctx->free_fn;
    const ChunkReaderEntry *added_readers = ctx->added_readers;
    uint32_t added_reader_count = ctx->added_reader_count;

    std::memset(static_cast<void *>(ctx), 0, sizeof(*ctx));

    std::memcpy(ctx->error_return_point, saved_return_point, sizeof(jmp_buf));
    ctx->error_fn = error_fn;
    ctx->warning_fn = warning_fn;
    ctx->error_ptr = error_ptr;
    ctx->free_fn = free_fn;
    ctx->added_readers = added_readers;
    ctx->added_reader_count = added_reader_count;
}

// Returns either a context with its buffer and inflate stream ready, or null with everything
// already released; no half-made context gets out.
png_context *create_read_context(const char *user_version, void *error_ptr, png_error_cb error_fn,
                                 png_error_cb warning_fn, void *mem_ptr, png_malloc_cb malloc_fn,
                                 png_free_cb free_fn) {
    png_context *ctx =
        allocate_context(error_ptr, error_fn, warning_fn, mem_ptr, malloc_fn, free_fn);
    if (ctx == nullptr) return nullptr;

    if (!check_version(ctx, user_version, Side::read)) {
        fail_creation(ctx, free_fn, mem_ptr);
        return nullptr;
    }
    ctx->compression_buffer_size = default_buffer_size;
    // The warning allocator returns null instead of raising an error, which would abort here as no
    // return point is set yet.
    ctx->compression_buffer = static_cast<uint8_t *>(png_malloc_warn(ctx, default_buffer_size));
    if (ctx->compression_buffer == nullptr) {
        fail_creation(ctx, free_fn, mem_ptr);
        return nullptr;
    }
    // These must be set before the stream is initialised, because zlib allocates its state through
    // them. The context as opaque pointer lets png_zalloc and png_zfree reach its memory
    // functions.
    ctx->zstream.zalloc = png_zalloc;
    ctx->zstream.zfree = png_zfree;
    ctx->zstream.opaque = ctx;
    int result = zedara::z_inflate_init(&ctx->zstream);
    if (result != Z_OK) {
        warn_inflate_init_failure(ctx, result);
        // The stream needs no end call on this path, since its initialisation did not succeed.
        fail_creation(ctx, free_fn, mem_ptr);
        return nullptr;
    }
    // Inflated bytes land in the compression buffer, so the stream starts with all 8192 bytes of
    // it free.
    ctx->zstream.next_out = ctx->compression_buffer;
    ctx->zstream.avail_out = ctx->compression_buffer_size;
    png_set_read_fn(ctx, nullptr, nullptr);
    return ctx;
}

}  // namespace zedara

extern "C" {

png_context *png_create_write_struct_2(const char *user_version, void *error_ptr,
                                       png_error_cb error_fn, png_error_cb warning_fn,
                                       void *mem_ptr, png_malloc_cb malloc_fn,
                                       png_free_cb free_fn) {
    png_context *ctx =
        allocate_context(error_ptr, error_fn, warning_fn, mem_ptr, malloc_fn, free_fn);
    if (ctx == nullptr) return nullptr;

    // The result is kept rather than acted on at once, so an incompatible version and a failed
    // allocation share one exit. Unlike the read side, no zlib stream is started here.
    bool compatible = check_version(ctx, user_version, Side::write);
    ctx->compression_buffer_size = default_buffer_size;
    if (compatible)
        ctx->compression_buffer = static_cast<uint8_t *>(png_malloc_warn(ctx, default_buffer_size));
    if (!compatible || ctx->compression_buffer == nullptr) {
        fail_creation(ctx, free_fn, mem_ptr);
        return nullptr;
    }
    png_set_write_fn(ctx, nullptr, nullptr, nullptr);
    if (!set_default_filter_heuristic(ctx)) {
        // The cost arrays come from an allocation that does not raise an error, so the failure is
        // reported as a warning and a null result.
        png_warning(ctx, "Out of Memory");
        fail_creation(ctx, free_fn, mem_ptr);
        return nullptr;
    }
    return ctx;
}

png_context *png_create_write_struct(const char *user_version, void *error_ptr,
                                     png_error_cb error_fn, png_error_cb warning_fn) {
    return png_create_write_struct_2(user_version, error_ptr, error_fn, warning_fn, nullptr,
                                     nullptr, nullptr);
}

// Empties the context and the infos but frees none of those records; png_destroy_read_struct does
// that afterwards.
void png_read_destroy(png_context *ctx, png_info_record *info, png_info_record *end_info) {
    // The pipeline's end hook runs first, while the buffers and the stream it may refer to still
    // exist.
    if (ctx->decode_pipeline_end != nullptr) ctx->decode_pipeline_end(ctx);
    using zedara::free_and_null;
    if (info != nullptr) png_info_destroy(ctx, info);
    if (end_info != nullptr) png_info_destroy(ctx, end_info);

    free_and_null(ctx, ctx->compression_buffer);
    free_and_null(ctx, ctx->row_buf_block);
    // The allocation is row_buf_block, freed just above; row_buf is only nulled so that it does
    // not dangle. On the write side row_buf is freed itself.
    ctx->row_buf = nullptr;
    free_and_null(ctx, ctx->prev_row);
    free_and_null(ctx, ctx->chunk_data);
    free_and_null(ctx, ctx->quantize_cube);
    free_and_null(ctx, ctx->quantize_map);
    // Scratch of png_set_quantize, left behind only if an error cut it short.
    free_and_null(ctx, ctx->quantize_sort_work);
    free_and_null(ctx, ctx->quantize_index_to_slot);
    free_and_null(ctx, ctx->quantize_slot_to_index);
    zedara::free_gamma_tables(ctx);
    free_and_null(ctx, ctx->rfc1123_text);
    // Also release what an unfinished error path may have left behind.
    free_and_null(ctx, ctx->current_unknown.data);
    // The list is freed only when the mask marks it as the context's own.
    if (ctx->free_mask & FREE_LIST) {
        free_and_null(ctx, ctx->keep_list);
        ctx->keep_list_count = 0;
    }

    // Must come before the final clear, because zlib frees its state through the zfree and opaque
    // fields of this stream.
    zedara::z_inflate_end(&ctx->zstream);

    free_and_null(ctx, ctx->save_buffer);
    free_and_null(ctx, ctx->push_text);
    zedara::free_animation_state(ctx);

    zedara::clear_context_keeping_callbacks(ctx);
}

void png_destroy_read_struct(png_context **ctx_ptr, png_info_record **info_ptr,
                             png_info_record **end_info_ptr) {
    if (ctx_ptr == nullptr || *ctx_ptr == nullptr) return;
    png_context *ctx = *ctx_ptr;
    // Copied now because png_read_destroy zeroes the record, mem_ptr included, while both are
    // needed below to free the records.
    png_free_cb free_fn = ctx->free_fn;
    void *mem_ptr = ctx->mem_ptr;
    png_info_record *info = info_ptr ? *info_ptr : nullptr;
    png_info_record *end_info = end_info_ptr ? *end_info_ptr : nullptr;

    // Runs while the infos are still allocated, since it empties them too; their records are freed
    // only after it.
    png_read_destroy(ctx, info, end_info);
    if (info != nullptr) {
        png_free_data(ctx, info, FREE_TEXT, -1);
        png_destroy_struct_2(info, free_fn, mem_ptr);
        *info_ptr = nullptr;
    }
    if (end_info != nullptr) {
        png_free_data(ctx, end_info, FREE_TEXT | FREE_EXIF, -1);
        png_destroy_struct_2(end_info, free_fn, mem_ptr);
        *end_info_ptr = nullptr;
    }
    // The context goes last because the info steps above still work through it. Its pointer is
    // then nulled, so a repeated call returns at the first test.
    png_destroy_struct_2(ctx, free_fn, mem_ptr);
    *ctx_ptr = nullptr;
}

void png_write_destroy(png_context *ctx) {
    using zedara::free_and_null;
    // Ended while the stream's allocator fields are intact; the clear at the end of this function
    // would wipe them.
    zedara::z_deflate_end(&ctx->zstream);

    zedara::free_animation_state(ctx);
    free_and_null(ctx, ctx->compression_buffer);
    zedara::free_write_row_buffers(ctx);
    free_and_null(ctx, ctx->rfc1123_text);
    free_and_null(ctx, ctx->filter_history);
    free_and_null(ctx, ctx->filter_weights);
    free_and_null(ctx, ctx->filter_weights_inv);
    free_and_null(ctx, ctx->filter_costs);
    free_and_null(ctx, ctx->filter_costs_inv);
    if (ctx->pending_text_blocks != nullptr) {
        // Each pending block is an allocation of its own, so the blocks are freed before the array
        // that lists them.
        for (int32_t i = 0; i < ctx->pending_text_block_count; ++i)
            png_free(ctx, ctx->pending_text_blocks[i]);
        free_and_null(ctx, ctx->pending_text_blocks);
    }
    if (ctx->free_mask & FREE_LIST) {
        free_and_null(ctx, ctx->keep_list);
        ctx->keep_list_count = 0;
    }

    zedara::clear_context_keeping_callbacks(ctx);
}

void png_destroy_write_struct(png_context **ctx_ptr, png_info_record **info_ptr) {
    // Either argument may be missing. With an info but no context, the info record is still
    // released, with a null free function and memory pointer.
    png_context *ctx = (ctx_ptr != nullptr) ? *ctx_ptr : nullptr;
    png_free_cb free_fn = ctx ? ctx->free_fn : nullptr;
    void *mem_ptr = ctx ? ctx->mem_ptr : nullptr;

    if (info_ptr != nullptr && *info_ptr != nullptr) {
        png_info_record *info = *info_ptr;
        if (ctx != nullptr) {
            // Here the info's data is freed before the context is torn down, so png_free_data
            // works with a fully populated context.
            png_free_data(ctx, info, FREE_ALL, -1);
            if (ctx->keep_list_count != 0) {
                // Nulling the pointer means that png_write_destroy, which also looks at keep_list,
                // finds nothing left to free.
                zedara::free_and_null(ctx, ctx->keep_list);
                ctx->keep_list_count = 0;
            }
        }
        png_destroy_struct_2(info, free_fn, mem_ptr);
        *info_ptr = nullptr;
    }
    if (ctx != nullptr) {
        png_write_destroy(ctx);
        png_destroy_struct_2(ctx, free_fn, mem_ptr);
        *ctx_ptr = nullptr;
    }
}

// Rewinds the inflate stream for new data without releasing its state, so it suits a read context.
// A null context is answered with zlib's own error code.
int32_t png_reset_zstream(png_context *ctx) {
    if (ctx == nullptr) return Z_STREAM_ERROR;
    return zedara::z_inflate_reset(&ctx->zstream);
}

}  // extern "C"
