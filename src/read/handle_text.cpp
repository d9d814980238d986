// SPDX-License-Identifier: Zlib
// Readers of the text chunks: tEXt, zTXt, iTXt.  Entries point into
// chunk_data; png_set_text_2 copies them.
#include "read/handle_common.hpp"

using zedara::as_text;
using zedara::iTXt_texts;
using zedara::tEXt_texts;
using zedara::TextChunkTexts;
using zedara::zTXt_texts;

namespace {

// The shared prologue: chunk budget, ordering, and the whole chunk in
// chunk_data.  Text chunks may come before or after the image data, any
// number of times.  Returns null when the chunk was skipped or dropped.
uint8_t *load_text_chunk(png_context *ctx, uint32_t length, const TextChunkTexts &texts) {
    if (!zedara::take_chunk_budget(ctx, length, texts.budget_spent)) return nullptr;
    if (!(ctx->mode & MODE_HAVE_IHDR)) png_error(ctx, texts.missing_ihdr);
    if (ctx->mode & MODE_HAVE_IDAT) ctx->mode |= MODE_AFTER_IDAT;
    return zedara::load_chunk_data(ctx, length, texts.no_memory);
}

// Drops the chunk's data and says why.
void drop(png_context *ctx, const char *warning) {
    zedara::release_chunk_data(ctx);
    png_warning(ctx, warning);
}

// Inflates the text after `prefix` and returns the text's start in the new
// chunk_data; a failed inflation leaves the prefix alone and an empty text.
char *inflate_text(png_context *ctx, int method, uint32_t length, uint32_t prefix) {
    uint32_t total = prefix;
    png_decompress_chunk(ctx, method, length, prefix, &total);
    return reinterpret_cast<char *>(ctx->chunk_data + prefix);
}

png_text_entry *new_entry(png_context *ctx, const char *no_memory) {
    auto *entry = static_cast<png_text_entry *>(png_malloc_warn(ctx, sizeof(png_text_entry)));
    if (entry == nullptr) {
        drop(ctx, no_memory);
        return nullptr;
    }
    *entry = png_text_entry{};
    return entry;
}

// Stores the entry and releases it and chunk_data; true when the setter ran
// out of memory.
bool store_entry(png_context *ctx, png_info_record *info, png_text_entry *entry) {
    int32_t failed = png_set_text_2(ctx, info, entry, 1);
    zedara::release_chunk_data(ctx);
    png_free(ctx, entry);
    return failed != 0;
}

}  // namespace

extern "C" {

void png_handle_tEXt(png_context *ctx, png_info_record *info, uint32_t length) {
    uint8_t *data = load_text_chunk(ctx, length, tEXt_texts);
    if (data == nullptr) return;
    png_text_entry *entry = new_entry(ctx, "Not enough memory to process text chunk");
    if (entry == nullptr) return;
    *entry = zedara::tEXt_entry(data, length);
    if (store_entry(ctx, info, entry))
        png_warning(ctx, "Insufficient memory to process text chunk");
}

void png_handle_zTXt(png_context *ctx, png_info_record *info, uint32_t length) {
    uint8_t *data = load_text_chunk(ctx, length, zTXt_texts);
    if (data == nullptr) return;
    uint32_t key_end = zedara::zero_at_or_after(data, 0, length);
    // The method byte and at least one byte of compressed data.
    if (zedara::bytes_after(key_end, length) < 2) return drop(ctx, "Truncated zTXt chunk");
    if (data[key_end + 1] != 0) png_warning(ctx, "Unknown compression type in zTXt chunk");

    uint32_t prefix = key_end + 2;
    char *text = inflate_text(ctx, 0, length, prefix);
    png_text_entry *entry = new_entry(ctx, "Not enough memory to process zTXt chunk");
    if (entry == nullptr) return;
    entry->compression = TEXT_COMPRESSION_zTXt;
    entry->key = as_text(ctx->chunk_data);
    entry->text = text;
    if (store_entry(ctx, info, entry)) png_error(ctx, "Insufficient memory to store zTXt chunk");
}

void png_handle_iTXt(png_context *ctx, png_info_record *info, uint32_t length) {
    uint8_t *data = load_text_chunk(ctx, length, iTXt_texts);
    if (data == nullptr) return;
    uint32_t key_end = zedara::zero_at_or_after(data, 0, length);
    // Flag, method, and the ends of the language tag and translated keyword.
    if (zedara::bytes_after(key_end, length) < 4) return drop(ctx, "Truncated iTXt chunk");
    uint8_t compressed = data[key_end + 1];
    uint8_t method = data[key_end + 2];
    uint32_t lang = key_end + 3;
    uint32_t lang_key = zedara::zero_at_or_after(data, lang, length) + 1;
    if (lang_key >= length) return drop(ctx, "Truncated iTXt chunk");
    uint32_t text_at = zedara::zero_at_or_after(data, lang_key, length) + 1;
    // An empty text ends the chunk right at its place; a chunk that ends
    // before that place is malformed.
    if (text_at > length) return drop(ctx, "Malformed iTXt chunk");

    char *text =
        compressed != 0 ? inflate_text(ctx, method, length, text_at) : as_text(data + text_at);
    png_text_entry *entry = new_entry(ctx, "Not enough memory to process iTXt chunk");
    if (entry == nullptr) return;
    uint8_t *block = ctx->chunk_data;
    entry->compression = int32_t(compressed) + 1;
    entry->key = as_text(block);
    entry->lang = as_text(block + lang);
    entry->lang_key = as_text(block + lang_key);
    entry->text = text;
    if (store_entry(ctx, info, entry)) png_error(ctx, "Insufficient memory to store iTXt chunk");
}

}  // extern "C"
