// SPDX-License-Identifier: Zlib
// The unknown-chunk policy: the keep list, the caller's chunk callback, the
// shared chunk budget, and the reader for chunks that have no reader of their own.
#include <cstring>

#include "core/context.hpp"
#include "read/chunk.hpp"
#include "read/handle_common.hpp"

namespace {

constexpr uint32_t keep_entry_size = 5;  // 4 type bytes and the keep code

}  // namespace

namespace zedara {

bool take_chunk_budget(png_context *ctx, uint32_t length, const char *exhausted_warning) {
    if (ctx->user_chunk_cache_max == 0) return true;
    if (ctx->user_chunk_cache_max == 1) {
        png_crc_finish(ctx, length);
        return false;
    }
    if (--ctx->user_chunk_cache_max == 1) {
        png_warning(ctx, exhausted_warning);
        png_crc_finish(ctx, length);
        return false;
    }
    return true;
}

// The keep policy and the caller's callback decide an unknown chunk's fate:
// an unknown critical chunk nobody takes is an error; a kept chunk is read
// whole and stored.  Returns the bytes still to be skipped.
uint32_t keep_unknown_chunk(png_context *ctx, png_info_record *info, uint32_t length) {
    bool critical = chunk_is_critical(ctx->chunk_name);
    bool always_keep = png_handle_as_unknown(ctx, ctx->chunk_name) == HANDLE_CHUNK_ALWAYS;
    png_user_chunk_cb callback = ctx->read_user_chunk_fn;
    if (critical && !always_keep && callback == nullptr)
        png_chunk_error(ctx, "unknown critical chunk");

    uint32_t skip = length;
    const bool keep = (ctx->flags & FLAG_KEEP_UNKNOWN_CHUNKS) || callback != nullptr;
    // An ancillary chunk past the memory limit is skipped unread.
    if (keep && (critical || chunk_within_memory_limit(ctx, length))) {
        png_unknown_record *chunk = &ctx->current_unknown;
        free_and_null(ctx, chunk->data);
        std::memcpy(chunk->name, ctx->chunk_name, 4);
        chunk->name[4] = 0;
        chunk->size = length;
        if (length != 0) read_chunk_in_pieces(ctx, chunk->data, length, 0, nullptr);
        bool store = true;
        if (callback != nullptr) {
            int handled = callback(ctx, chunk);
            if (handled < 0) png_chunk_error(ctx, "error in user chunk");
            if (handled == 0 && critical && !always_keep)
                png_chunk_error(ctx, "unknown critical chunk");
            store = handled == 0;
        }
        if (store) png_set_unknown_chunks(ctx, info, chunk, 1);
        free_and_null(ctx, chunk->data);
        skip = 0;
    }
    return skip;
}

}  // namespace zedara

extern "C" {

void png_set_keep_unknown_chunks(png_context *ctx, int keep, const uint8_t *chunk_list,
                                 int num_chunks) {
    if (ctx == nullptr) return;
    if (num_chunks == 0) {
        if (keep == HANDLE_CHUNK_IF_SAFE || keep == HANDLE_CHUNK_ALWAYS)
            ctx->flags |= FLAG_KEEP_UNKNOWN_CHUNKS;
        else
            ctx->flags &= ~FLAG_KEEP_UNKNOWN_CHUNKS;
        if (keep == HANDLE_CHUNK_ALWAYS)
            ctx->flags |= FLAG_KEEP_UNSAFE_CHUNKS;
        else
            ctx->flags &= ~FLAG_KEEP_UNSAFE_CHUNKS;
        return;
    }
    // A negative count names no entries.
    if (chunk_list == nullptr || num_chunks < 0) return;

    uint32_t old_count = ctx->keep_list_count > 0 ? uint32_t(ctx->keep_list_count) : 0;
    uint64_t total = (uint64_t(old_count) + uint32_t(num_chunks)) * keep_entry_size;
    // A list whose size has no 32-bit byte count cannot be allocated.
    if (total > 0xFFFFFFFFu || old_count + uint64_t(num_chunks) > 0x7FFFFFFFu)
        png_error(ctx, "Out of Memory");

    auto *list = static_cast<uint8_t *>(png_malloc(ctx, uint32_t(total)));
    if (ctx->keep_list != nullptr && old_count != 0)
        std::memcpy(list, ctx->keep_list, old_count * keep_entry_size);
    png_free(ctx, ctx->keep_list);
    uint8_t *added = list + old_count * keep_entry_size;
    std::memcpy(added, chunk_list, uint32_t(num_chunks) * keep_entry_size);
    for (uint32_t i = 0; i < uint32_t(num_chunks); ++i)
        added[i * keep_entry_size + 4] = uint8_t(keep);
    ctx->keep_list = list;
    ctx->keep_list_count = int32_t(old_count + uint32_t(num_chunks));
    ctx->free_mask |= FREE_LIST;
}

int png_handle_as_unknown(png_context *ctx, const uint8_t *chunk_name) {
    if (ctx == nullptr || chunk_name == nullptr || ctx->keep_list_count <= 0) return 0;
    // The most recently added entry for a type wins.
    for (int32_t i = ctx->keep_list_count - 1; i >= 0; --i) {
        const uint8_t *entry = ctx->keep_list + uint32_t(i) * keep_entry_size;
        if (std::memcmp(entry, chunk_name, 4) == 0) return entry[4];
    }
    return 0;
}

void png_set_read_user_chunk_fn(png_context *ctx, void *user_chunk_ptr,
                                png_user_chunk_cb read_user_chunk_fn) {
    if (ctx == nullptr) return;
    ctx->read_user_chunk_fn = read_user_chunk_fn;
    ctx->user_chunk_ptr = user_chunk_ptr;
}

// png_get_user_chunk_ptr lives with the other context getters (src/info).

void png_handle_unknown(png_context *ctx, png_info_record *info, uint32_t length) {
    if (ctx == nullptr) return;
    if (!zedara::take_chunk_budget(ctx, length, "No space in chunk cache for unknown chunk"))
        return;

    bool is_idat = zedara::current_chunk_tag(ctx) == zedara::tag_IDAT;
    if ((ctx->mode & MODE_HAVE_IDAT) && !is_idat) ctx->mode |= MODE_AFTER_IDAT;

    png_crc_finish(ctx, zedara::keep_unknown_chunk(ctx, info, length));
}

}  // extern "C"
