// SPDX-License-Identifier: Zlib
// Text chunks in push mode: the chunk data is gathered into push_text as it
// arrives, its CRC checked, and the entry built and stored; compressed texts
// are inflated by the read layer, as in sequential reading.  A chunk whose
// CRC mismatch was reported as a warning is dropped, as in sequential
// reading.  Positions inside the chunk never pass its end: push_text holds
// the chunk's data and one more, zero, byte.
#include "core/bytes.hpp"
#include "core/context.hpp"
#include "progressive/push.hpp"
#include "read/handle_common.hpp"
#include "read/reader_switches.hpp"

namespace zedara {
namespace {

constexpr const ReaderSwitches &face = push_switches;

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

// The gathered chunk becomes chunk_data, so that its compressed text is
// read as the sequential reader reads it.
void take_gathered_chunk(png_context *ctx) {
    release_chunk_data(ctx);
    ctx->chunk_data = ctx->push_text;
    ctx->push_text = nullptr;
}

// The chunk budget and the memory limit hold as in sequential reading, with
// the same warnings; the whole chunk is in the buffers by now.
void start_text(png_context *ctx, uint32_t length, int32_t state, const TextChunkTexts &texts) {
    if (!take_chunk_budget(ctx, length, texts.budget_spent)) return;
    if (!chunk_within_memory_limit(ctx, length)) {
        png_crc_finish(ctx, length);
        return;
    }
    start_gathering(ctx, length, state, texts.*face.text_out_of_place);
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
    take_gathered_chunk(ctx);
    // A malformed chunk is dropped without a word (see "Where the readers
    // differ"); an unknown method is warned about and read as 0.
    png_text_entry entry{};
    if (!ztxt_entry(ctx, ctx->push_text_size, face.malformed_ztxt, entry)) return;
    store_text(ctx, info, entry, "Insufficient memory to store text chunk");
}

void png_push_read_iTXt(png_context *ctx, png_info_record *info) {
    if (gather_text(ctx) != Gathered::ready) return;
    uint32_t length = ctx->push_text_size;
    ItxtFields fields;
    // Read leniently (see "Where the readers differ"): no field is refused.
    itxt_fields(ctx->push_text, length, face.itxt_layout, fields);
    // A compressed text is inflated as the sequential reader inflates it.
    take_gathered_chunk(ctx);
    png_text_entry entry = itxt_entry(ctx, length, fields);
    store_text(ctx, info, entry, "Insufficient memory to store iTXt chunk");
}

}  // namespace zedara
