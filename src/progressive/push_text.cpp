// SPDX-License-Identifier: Zlib
// Text chunks in push mode: the chunk data is gathered into push_text as it
// arrives, its CRC checked, and the entry built and stored.  A chunk whose
// CRC mismatch was reported as a warning is dropped, as in sequential
// reading.  Positions inside the chunk never pass its end: push_text holds
// the chunk's data and one more, zero, byte.
#include <cstring>

#include "core/bytes.hpp"
#include "core/context.hpp"
#include "platform/zlib_routes.hpp"
#include "progressive/push.hpp"
#include "read/handle_common.hpp"

namespace zedara {
namespace {

void start_gathering(png_context *ctx, uint32_t length, int32_t state, const char *out_of_place) {
    if (!(ctx->mode & MODE_HAVE_IHDR) || (ctx->mode & MODE_HAVE_IEND)) png_error(ctx, out_of_place);
    free_and_null(ctx, ctx->push_text);
    // length < 2^31: chunk headers refuse more, so length + 1 cannot wrap.
    ctx->push_text = static_cast<uint8_t *>(png_malloc(ctx, length + 1));
    ctx->push_text[length] = 0;
    ctx->push_text_pos = ctx->push_text;
    ctx->push_text_size = length;
    ctx->push_text_left = length;
    ctx->push_state = state;
}

enum class Gathered { incomplete, ready, dropped };

// Reads what has arrived of the chunk; ready once the data and a sound CRC are in.
Gathered gather_text(png_context *ctx) {
    if (ctx->push_bytes_available != 0 && ctx->push_text_left != 0) {
        uint32_t n = smaller(ctx->push_bytes_available, ctx->push_text_left);
        png_crc_read(ctx, ctx->push_text_pos, n);
        ctx->push_text_pos += n;
        ctx->push_text_left -= n;
    }
    if (ctx->push_text_left != 0) return Gathered::incomplete;
    if (ctx->push_bytes_available < 4) {
        png_push_save_buffer(ctx);
        return Gathered::incomplete;
    }
    if (push_check_crc(ctx) != 0) {
        free_and_null(ctx, ctx->push_text);
        return Gathered::dropped;
    }
    return Gathered::ready;
}

// Stores the entry, then releases the gathered chunk and any result block
// the entry points into.
void store_text(png_context *ctx, png_info_record *info, const png_text_entry &entry,
                const char *no_memory) {
    int32_t failed = png_set_text_2(ctx, info, &entry, 1);
    free_and_null(ctx, ctx->push_text);
    release_chunk_data(ctx);
    if (failed != 0) png_warning(ctx, no_memory);
}

// ---- zTXt: the text inflated behind a copy of the chunk's prefix ----

// Grows chunk_data (prefix, the text so far, a zero byte) by doubling, so
// that a long text is copied a bounded number of times.
void make_room(png_context *ctx, const uint8_t *prefix_bytes, uint32_t prefix, uint32_t used,
               uint32_t produced, uint32_t &capacity) {
    uint64_t needed = uint64_t(prefix) + used + produced + 1;
    if (ctx->chunk_data != nullptr && needed <= capacity) return;
    if (needed > 0xFFFFFFFFu) png_error(ctx, "Out of Memory");
    uint64_t grown = ctx->chunk_data != nullptr ? uint64_t(capacity) * 2 : needed;
    if (grown < needed) grown = needed;
    if (grown > 0xFFFFFFFFu) grown = 0xFFFFFFFFu;
    auto *block = static_cast<uint8_t *>(png_malloc(ctx, uint32_t(grown)));
    if (ctx->chunk_data != nullptr)
        std::memcpy(block, ctx->chunk_data, size_t(prefix) + used);
    else
        std::memcpy(block, prefix_bytes, prefix);
    png_free(ctx, ctx->chunk_data);
    ctx->chunk_data = block;
    capacity = uint32_t(grown);
}

enum class Inflated { done, failed, too_large };

// The memory limit of sequential reading: prefix, text and zero byte stay
// below user_chunk_malloc_max.
bool past_memory_limit(const png_context *ctx, uint32_t prefix, uint32_t used, uint32_t produced) {
    const uint32_t limit = ctx->user_chunk_malloc_max;
    return limit != 0 && uint64_t(prefix) + used + produced >= uint64_t(limit) - 1;
}

// Replaces chunk_data by the prefix and a zero byte: the entry keeps its
// keyword and an empty text, as in sequential reading.
void keep_prefix(png_context *ctx, const uint8_t *prefix_bytes, uint32_t prefix) {
    release_chunk_data(ctx);
    ctx->chunk_data = static_cast<uint8_t *>(png_malloc(ctx, prefix + 1));
    std::memcpy(ctx->chunk_data, prefix_bytes, prefix);
    ctx->chunk_data[prefix] = 0;
}

// Inflates `in` into chunk_data behind the prefix, one compression buffer
// at a time.  Done when the stream ended; a text past the memory limit
// leaves the prefix alone; any other outcome drops the chunk.  The inflater
// is reset for its next user either way.
Inflated inflate_text(png_context *ctx, const uint8_t *prefix_bytes, uint32_t prefix, uint8_t *in,
                      uint32_t in_length) {
    release_chunk_data(ctx);
    z_stream &zs = ctx->zstream;
    zs.next_in = in;
    zs.avail_in = in_length;
    zs.next_out = ctx->compression_buffer;
    zs.avail_out = ctx->compression_buffer_size;
    uint32_t used = 0;
    uint32_t capacity = 0;
    int ret = Z_BUF_ERROR;
    bool too_large = false;
    // Until the stream ends or stops with room left: a full output may come
    // with more to give from input already taken.
    for (bool more = in_length != 0; more;) {
        ret = z_inflate(&zs, Z_PARTIAL_FLUSH);
        if (ret != Z_OK && ret != Z_STREAM_END) break;
        bool full = zs.avail_out == 0;
        if (full || ret == Z_STREAM_END) {
            uint32_t produced = ctx->compression_buffer_size - zs.avail_out;
            if (past_memory_limit(ctx, prefix, used, produced)) {
                too_large = true;
                break;
            }
            make_room(ctx, prefix_bytes, prefix, used, produced, capacity);
            std::memcpy(ctx->chunk_data + prefix + used, ctx->compression_buffer, produced);
            used += produced;
            ctx->chunk_data[prefix + used] = 0;
            zs.next_out = ctx->compression_buffer;
            zs.avail_out = ctx->compression_buffer_size;
        }
        // Room left over: the input is used up before the stream's end.
        more = ret == Z_OK && full;
    }
    z_inflate_reset(&zs);
    zs.next_in = nullptr;
    zs.avail_in = 0;
    if (too_large) {
        png_warning(ctx, "Exceeded size limit while expanding chunk");
        keep_prefix(ctx, prefix_bytes, prefix);
        return Inflated::too_large;
    }
    if (ret == Z_STREAM_END) return Inflated::done;
    release_chunk_data(ctx);
    return Inflated::failed;
}

// ---- iTXt layout ----

// Offsets of the fields of an iTXt chunk; each is at most `length`, where
// push_text holds its zero byte.
struct ItxtFields {
    uint32_t flag;
    uint32_t method;
    uint32_t lang;
    uint32_t lang_key;
    uint32_t text;
};

ItxtFields itxt_fields(const uint8_t *data, uint32_t length) {
    auto within = [length](uint32_t at) { return at < length ? at : length; };
    ItxtFields f;
    uint32_t key_end = zero_at_or_after(data, 0, length);
    // A keyword leaving fewer than 3 bytes after its zero byte: that zero
    // byte stands for the flag (uncompressed).
    f.flag = bytes_after(key_end, length) >= 3 ? key_end + 1 : key_end;
    f.method = within(f.flag + 1);
    f.lang = within(f.method + 1);
    f.lang_key = within(zero_at_or_after(data, f.lang, length) + 1);
    uint32_t lang_key_end = zero_at_or_after(data, f.lang_key, length);
    f.text = lang_key_end + 1 < length ? lang_key_end + 1 : lang_key_end;
    return f;
}

// The chunk budget and the memory limit hold as in sequential reading, with
// the same warnings; the whole chunk is in the buffers by now.
void start_text(png_context *ctx, uint32_t length, int32_t state, const TextChunkTexts &texts) {
    if (!take_chunk_budget(ctx, length, texts.budget_spent)) return;
    if (!chunk_within_memory_limit(ctx, length)) {
        png_crc_finish(ctx, length);
        return;
    }
    start_gathering(ctx, length, state, texts.out_of_place);
}

}  // namespace

void png_push_handle_tEXt(png_context *ctx, png_info_record *, uint32_t length) {
    start_text(ctx, length, PUSH_READ_tEXt, tEXt_texts);
}

void png_push_handle_zTXt(png_context *ctx, png_info_record *, uint32_t length) {
    start_text(ctx, length, PUSH_READ_zTXt, zTXt_texts);
}

void png_push_handle_iTXt(png_context *ctx, png_info_record *, uint32_t length) {
    start_text(ctx, length, PUSH_READ_iTXt, iTXt_texts);
}

void png_push_read_tEXt(png_context *ctx, png_info_record *info) {
    if (gather_text(ctx) != Gathered::ready) return;
    png_text_entry entry = tEXt_entry(ctx->push_text, ctx->push_text_size);
    store_text(ctx, info, entry, "Insufficient memory to store text chunk");
}

void png_push_read_zTXt(png_context *ctx, png_info_record *info) {
    if (gather_text(ctx) != Gathered::ready) return;
    uint8_t *data = ctx->push_text;
    uint32_t length = ctx->push_text_size;
    uint32_t key_end = zero_at_or_after(data, 0, length);
    // Without a method byte and compressed data the chunk is dropped without
    // a word; another method than 0 is warned about and taken as 0, as the
    // sequential reader does.
    uint32_t prefix = key_end + 2;
    bool complete = bytes_after(key_end, length) >= 2;
    if (complete && data[key_end + 1] != 0)
        png_warning(ctx, "Unknown compression type in zTXt chunk");
    bool ok = complete &&
              inflate_text(ctx, data, prefix, data + prefix, length - prefix) != Inflated::failed;
    free_and_null(ctx, ctx->push_text);
    if (!ok) return;
    png_text_entry entry{};
    entry.compression = TEXT_COMPRESSION_zTXt;
    entry.key = as_text(ctx->chunk_data);
    entry.text = as_text(ctx->chunk_data + prefix);
    store_text(ctx, info, entry, "Insufficient memory to store text chunk");
}

void png_push_read_iTXt(png_context *ctx, png_info_record *info) {
    if (gather_text(ctx) != Gathered::ready) return;
    uint32_t length = ctx->push_text_size;
    ItxtFields f = itxt_fields(ctx->push_text, length);
    uint8_t flag = ctx->push_text[f.flag];
    uint8_t method = ctx->push_text[f.method];
    // The gathered chunk becomes chunk_data, so that a compressed text is
    // inflated as the sequential reader inflates it: the prefix stays in
    // place and the text follows it.
    release_chunk_data(ctx);
    ctx->chunk_data = ctx->push_text;
    ctx->push_text = nullptr;
    if (flag != 0) {
        uint32_t total = 0;
        png_decompress_chunk(ctx, method, length, f.text, &total);
    }
    uint8_t *block = ctx->chunk_data;
    png_text_entry entry{};
    entry.compression = int32_t(flag) + 1;
    entry.key = as_text(block);
    entry.lang = as_text(block + f.lang);
    entry.lang_key = as_text(block + f.lang_key);
    entry.text = as_text(block + f.text);
    entry.itxt_length = uint32_t(std::strlen(entry.text));
    store_text(ctx, info, entry, "Insufficient memory to store iTXt chunk");
}

}  // namespace zedara
