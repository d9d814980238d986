// SPDX-License-Identifier: Zlib
// Text entries: each stored entry owns one block holding its key, language,
// translated key and text.
#include "info/info_copies.hpp"

namespace {

constexpr int32_t spare_entries = 8;  // the least room kept past the entries

enum class Room { ready, failed };

void drop_all_text(png_context *ctx, png_info_record *info) {
    png_free_data(ctx, info, FREE_TEXT, -1);
    info->text = nullptr;
    info->text_count = 0;
    info->text_capacity = 0;
}

// Makes room for `count` more entries.
Room reserve_text(png_context *ctx, png_info_record *info, int count) {
    int64_t needed = int64_t(info->text_count) + count;
    if (needed <= info->text_capacity) return Room::ready;

    const bool had_array = info->text != nullptr;
    if (!had_array) needed = count;
    // Half again as many as needed, so that entries added one chunk at a
    // time cost linear time.
    int64_t capacity = needed + (needed / 2 > spare_entries ? needed / 2 : spare_entries);
    uint32_t bytes = 0;
    if (capacity > INT32_MAX || !zedara::array_bytes(capacity, sizeof(png_text_entry), &bytes))
        capacity = needed;
    png_text_entry *array = nullptr;
    if (capacity <= INT32_MAX && zedara::array_bytes(capacity, sizeof(png_text_entry), &bytes))
        array = static_cast<png_text_entry *>(png_malloc_warn(ctx, bytes));
    if (array == nullptr) {
        if (had_array) drop_all_text(ctx, info);
        return Room::failed;
    }
    if (had_array) {
        std::memcpy(array, info->text, size_t(info->text_capacity) * sizeof(png_text_entry));
        png_free(ctx, info->text);
    } else {
        info->text_count = 0;
        info->free_mask |= FREE_TEXT;
    }
    info->text = array;
    info->text_capacity = int32_t(capacity);
    return Room::ready;
}

uint32_t length_of(const char *text) { return text != nullptr ? uint32_t(std::strlen(text)) : 0; }

// Appends `at` as a text part of the block and returns where it starts.
char *append_part(char *&at, const char *text, uint32_t length) {
    char *start = at;
    if (length != 0) std::memcpy(at, text, length);
    at[length] = '\0';
    at += length + 1;
    return start;
}

// Stores one entry; false when its block cannot be allocated.
bool store_entry(png_context *ctx, png_info_record *info, const png_text_entry &given) {
    const bool international = given.compression > 0;
    const uint32_t key_length = length_of(given.key);
    const uint32_t lang_length = international ? length_of(given.lang) : 0;
    const uint32_t lang_key_length = international ? length_of(given.lang_key) : 0;
    const uint32_t text_length = length_of(given.text);

    const uint64_t block_size =
        uint64_t(key_length) + text_length + lang_length + lang_key_length + 4;
    if (block_size > UINT32_MAX) return false;
    auto *block = static_cast<char *>(png_malloc_warn(ctx, uint32_t(block_size)));
    if (block == nullptr) return false;

    png_text_entry &entry = info->text[info->text_count];
    // An empty text is stored as the uncompressed kind of its family.
    entry.compression = text_length != 0
                            ? given.compression
                            : (international ? ITXT_COMPRESSION_NONE : TEXT_COMPRESSION_NONE);
    char *at = block;
    entry.key = append_part(at, given.key, key_length);
    if (international) {
        entry.lang = append_part(at, given.lang, lang_length);
        entry.lang_key = append_part(at, given.lang_key, lang_key_length);
    } else {
        entry.lang = nullptr;
        entry.lang_key = nullptr;
    }
    entry.text = append_part(at, given.text, text_length);
    entry.text_length = international ? 0 : text_length;
    entry.itxt_length = international ? text_length : 0;
    ++info->text_count;
    return true;
}

}  // namespace

extern "C" {

int32_t png_set_text_2(png_context *ctx, png_info_record *info, const png_text_entry *entries,
                       int count) {
    if (ctx == nullptr || info == nullptr || entries == nullptr || count <= 0) return 0;
    if (reserve_text(ctx, info, count) == Room::failed) return 1;
    for (int i = 0; i < count; ++i) {
        if (entries[i].key == nullptr) continue;
        if (!store_entry(ctx, info, entries[i])) return 1;
    }
    return 0;
}

void png_set_text(png_context *ctx, png_info_record *info, const png_text_entry *entries,
                  int count) {
    if (png_set_text_2(ctx, info, entries, count) == 1)
        png_error(ctx, "Insufficient memory to store text");
}

}  // extern "C"
