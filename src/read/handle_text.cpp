// SPDX-License-Identifier: Zlib
// Readers of the text chunks: tEXt, zTXt, iTXt.  Entries point into
// chunk_data; png_set_text_2 copies them.
#include "read/handle_common.hpp"
#include "read/reader_switches.hpp"

using zedara::as_text;
using zedara::iTXt_texts;
using zedara::tEXt_texts;
using zedara::TextChunkTexts;
using zedara::zTXt_texts;

namespace {

// The sequential reader's row of the switch table.
constexpr const zedara::ReaderSwitches &face = zedara::sequential_switches;

// The shared prologue: chunk budget, ordering, and the whole chunk in
// chunk_data.  Text chunks may come before or after the image data, any
// number of times.  Returns null when the chunk was skipped or dropped.
uint8_t *load_text_chunk(png_context *ctx, uint32_t length, const TextChunkTexts &texts) {
    if (!zedara::take_chunk_budget(ctx, length, texts.budget_spent)) return nullptr;
    if (!(ctx->mode & MODE_HAVE_IHDR)) png_error(ctx, texts.*face.text_out_of_place);
    if (ctx->mode & MODE_HAVE_IDAT) ctx->mode |= MODE_AFTER_IDAT;
    return zedara::load_chunk_data(ctx, length, texts.no_memory);
}

// Drops the chunk's data and says why.
void drop(png_context *ctx, const char *warning) {
    zedara::release_chunk_data(ctx);
    png_warning(ctx, warning);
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

namespace zedara {

bool ztxt_entry(png_context *ctx, uint32_t length, BrokenStream broken, png_text_entry &entry) {
    uint8_t *data = ctx->chunk_data;
    uint32_t key_end = zero_at_or_after(data, 0, length);
    // The method byte and at least one byte of compressed data.
    if (bytes_after(key_end, length) < 2) {
        release_chunk_data(ctx);
        if (broken == BrokenStream::warn) png_warning(ctx, "Truncated zTXt chunk");
        return false;
    }
    if (data[key_end + 1] != 0) png_warning(ctx, "Unknown compression type in zTXt chunk");
    uint32_t prefix = key_end + 2;
    if (!decompress_chunk_data(ctx, length, prefix, nullptr, broken) &&
        broken == BrokenStream::quiet) {
        release_chunk_data(ctx);
        return false;
    }
    entry = png_text_entry{};
    entry.compression = TEXT_COMPRESSION_zTXt;
    entry.key = as_text(ctx->chunk_data);
    entry.text = as_text(ctx->chunk_data + prefix);
    return true;
}

const char *itxt_fields(const uint8_t *data, uint32_t length, ItxtLayout layout, ItxtFields &f) {
    const bool strict = layout == ItxtLayout::strict;
    auto within = [length](uint32_t at) { return at < length ? at : length; };
    uint32_t key_end = zero_at_or_after(data, 0, length);
    // Flag, method, and the ends of the language tag and translated keyword.
    if (strict && bytes_after(key_end, length) < 4) return "Truncated iTXt chunk";
    // A keyword leaving fewer than 3 bytes after its zero byte: that zero
    // byte stands for the flag (uncompressed).
    f.flag = bytes_after(key_end, length) >= 3 ? key_end + 1 : key_end;
    f.method = within(f.flag + 1);
    f.lang = within(f.method + 1);
    f.lang_key = zero_at_or_after(data, f.lang, length) + 1;
    if (strict && f.lang_key >= length) return "Truncated iTXt chunk";
    f.lang_key = within(f.lang_key);
    uint32_t lang_key_end = zero_at_or_after(data, f.lang_key, length);
    f.text = lang_key_end + 1;
    // An empty text ends the chunk right at its place; a chunk that ends
    // before that place is malformed, or, read leniently, has an empty text.
    if (strict && f.text > length) return "Malformed iTXt chunk";
    if (!strict && f.text >= length) f.text = lang_key_end;
    return nullptr;
}

png_text_entry itxt_entry(png_context *ctx, uint32_t length, const ItxtFields &f) {
    uint8_t flag = ctx->chunk_data[f.flag];
    if (flag != 0) {
        // The prefix stays in place and the text follows it.
        uint32_t total = f.text;
        png_decompress_chunk(ctx, ctx->chunk_data[f.method], length, f.text, &total);
    }
    uint8_t *block = ctx->chunk_data;
    png_text_entry entry{};
    entry.compression = int32_t(flag) + 1;
    entry.key = as_text(block);
    entry.lang = as_text(block + f.lang);
    entry.lang_key = as_text(block + f.lang_key);
    entry.text = as_text(block + f.text);
    return entry;
}

}  // namespace zedara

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
    if (load_text_chunk(ctx, length, zTXt_texts) == nullptr) return;
    png_text_entry text{};
    if (!zedara::ztxt_entry(ctx, length, face.malformed_ztxt, text)) return;
    png_text_entry *entry = new_entry(ctx, "Not enough memory to process zTXt chunk");
    if (entry == nullptr) return;
    *entry = text;
    if (store_entry(ctx, info, entry)) png_error(ctx, "Insufficient memory to store zTXt chunk");
}

void png_handle_iTXt(png_context *ctx, png_info_record *info, uint32_t length) {
    uint8_t *data = load_text_chunk(ctx, length, iTXt_texts);
    if (data == nullptr) return;
    zedara::ItxtFields fields;
    if (const char *fault = zedara::itxt_fields(data, length, face.itxt_layout, fields))
        return drop(ctx, fault);
    png_text_entry text = zedara::itxt_entry(ctx, length, fields);
    png_text_entry *entry = new_entry(ctx, "Not enough memory to process iTXt chunk");
    if (entry == nullptr) return;
    *entry = text;
    if (store_entry(ctx, info, entry)) png_error(ctx, "Insufficient memory to store iTXt chunk");
}

}  // extern "C"
