// SPDX-License-Identifier: Zlib
// Readers of the text chunks, tEXt, zTXt and iTXt, for both faces: the
// chunk is read whole (the push reader calls them once it is all there) and
// the face's switches say how its faults are named.  Entries point into
// chunk_data; png_set_text_2 copies them.
#include "read/handle_common.hpp"
#include "read/reader_engine.hpp"
#include "read/reader_switches.hpp"

using zedara::ReaderSwitches;
using zedara::TextChunkTexts;

namespace {

// The shared prologue: chunk budget, ordering, and the whole chunk in
// chunk_data.  Text chunks may come before or after the image data, any
// number of times.  Returns null when the chunk was skipped or dropped.
uint8_t *load_text_chunk(png_context *ctx, uint32_t length, const TextChunkTexts &texts,
                         const ReaderSwitches &face) {
    if (!zedara::take_chunk_budget(ctx, length, texts.budget_spent)) return nullptr;
    const bool after_end =
        face.text_after_end == zedara::TextAfterEnd::refused && (ctx->mode & MODE_HAVE_IEND);
    if (!(ctx->mode & MODE_HAVE_IHDR) || after_end) png_error(ctx, texts.*face.text_out_of_place);
    if (ctx->mode & MODE_HAVE_IDAT) ctx->mode |= MODE_AFTER_IDAT;
    const bool warned = face.text_memory == zedara::TextMemory::warned;
    return zedara::load_chunk_data(ctx, length, warned ? texts.no_memory : nullptr);
}

// Drops the chunk's data and says why.
void drop(png_context *ctx, const char *warning) {
    zedara::release_chunk_data(ctx);
    png_warning(ctx, warning);
}

// Stores the entry, then releases chunk_data, which it points into.  A
// reader that warns of a lack of memory stores it from a block of its own.
void store_text(png_context *ctx, png_info_record *info, png_text_entry entry,
                const TextChunkTexts &texts, const ReaderSwitches &face) {
    png_text_entry *block = nullptr;
    if (face.text_memory == zedara::TextMemory::warned) {
        block = static_cast<png_text_entry *>(png_malloc_warn(ctx, sizeof(png_text_entry)));
        if (block == nullptr) return drop(ctx, texts.entry_no_memory);
        *block = entry;
    }
    int32_t failed = png_set_text_2(ctx, info, block != nullptr ? block : &entry, 1);
    zedara::release_chunk_data(ctx);
    png_free(ctx, block);
    if (failed == 0) return;
    const zedara::StoreFailure &failure = texts.*face.text_store_failure;
    if (failure.raised) png_error(ctx, failure.text);
    png_warning(ctx, failure.text);
}

void read_tEXt(png_context *ctx, png_info_record *info, uint32_t length,
               const ReaderSwitches &face) {
    uint8_t *data = load_text_chunk(ctx, length, zedara::tEXt_texts, face);
    if (data == nullptr) return;
    store_text(ctx, info, zedara::tEXt_entry(data, length), zedara::tEXt_texts, face);
}

void read_zTXt(png_context *ctx, png_info_record *info, uint32_t length,
               const ReaderSwitches &face) {
    if (load_text_chunk(ctx, length, zedara::zTXt_texts, face) == nullptr) return;
    png_text_entry entry{};
    if (!zedara::ztxt_entry(ctx, length, face.malformed_ztxt, entry)) return;
    store_text(ctx, info, entry, zedara::zTXt_texts, face);
}

void read_iTXt(png_context *ctx, png_info_record *info, uint32_t length,
               const ReaderSwitches &face) {
    uint8_t *data = load_text_chunk(ctx, length, zedara::iTXt_texts, face);
    if (data == nullptr) return;
    zedara::ItxtFields fields;
    if (const char *fault = zedara::itxt_fields(data, length, face.itxt_layout, fields))
        return drop(ctx, fault);
    store_text(ctx, info, zedara::itxt_entry(ctx, length, fields), zedara::iTXt_texts, face);
}

// The text readers of one face, as chunk readers.
template <const ReaderSwitches &face>
void tEXt_reader(png_context *ctx, png_info_record *info, uint32_t length) {
    read_tEXt(ctx, info, length, face);
}
template <const ReaderSwitches &face>
void zTXt_reader(png_context *ctx, png_info_record *info, uint32_t length) {
    read_zTXt(ctx, info, length, face);
}
template <const ReaderSwitches &face>
void iTXt_reader(png_context *ctx, png_info_record *info, uint32_t length) {
    read_iTXt(ctx, info, length, face);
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

namespace zedara {

chunk_reader push_text_reader_for(uint32_t tag) {
    if (tag == tag_tEXt) return tEXt_reader<push_switches>;
    if (tag == tag_zTXt) return zTXt_reader<push_switches>;
    if (tag == tag_iTXt) return iTXt_reader<push_switches>;
    return nullptr;
}

}  // namespace zedara

extern "C" {

void png_handle_tEXt(png_context *ctx, png_info_record *info, uint32_t length) {
    read_tEXt(ctx, info, length, zedara::sequential_switches);
}

void png_handle_zTXt(png_context *ctx, png_info_record *info, uint32_t length) {
    read_zTXt(ctx, info, length, zedara::sequential_switches);
}

void png_handle_iTXt(png_context *ctx, png_info_record *info, uint32_t length) {
    read_iTXt(ctx, info, length, zedara::sequential_switches);
}

}  // extern "C"
