// SPDX-License-Identifier: Zlib
// List setters (suggested palettes, unknown chunks), rows and validity.
#include "info/info_copies.hpp"

namespace {

// Room for `added` more records after `count`.  The array grows by half
// again each time it must, so that records added one by one (a chunk at a
// time) cost linear time.  Null when memory is short; the old array then
// stays as it was.  A moved array's old block is handed back in `retired`
// for the caller to free once the new records are copied: they may come
// from it.
template <typename Record>
Record *reserve_list(png_context *ctx, Record *&array, uint32_t count, uint32_t &capacity,
                     int added, Record *&retired) {
    retired = nullptr;
    const int64_t needed = int64_t(count) + added;
    if (array != nullptr && capacity >= count && needed <= int64_t(capacity)) return array;
    int64_t room = needed + (needed / 2 > 8 ? needed / 2 : 8);
    uint32_t bytes = 0;
    if (!zedara::array_bytes(room, sizeof(Record), &bytes) &&
        !zedara::array_bytes(room = needed, sizeof(Record), &bytes))
        return nullptr;
    auto *grown = static_cast<Record *>(png_malloc_warn(ctx, bytes));
    if (grown == nullptr) return nullptr;
    if (count != 0) std::memcpy(grown, array, size_t(count) * sizeof(Record));
    retired = array;
    array = grown;
    capacity = uint32_t(room);
    return grown;
}

// Copies one suggested palette; on failure the copy stays empty and the
// result is false.
bool copy_palette(png_context *ctx, png_suggested_palette &to, const png_suggested_palette &from) {
    to.name = nullptr;
    to.entries = nullptr;
    to.nentries = 0;
    to.depth = from.depth;

    char *name = zedara::copy_text_warn(ctx, from.name);
    if (name == nullptr) return false;
    png_suggested_entry *entries = nullptr;
    if (from.nentries != 0) {
        uint32_t bytes = 0;
        if (from.entries != nullptr &&
            zedara::array_bytes(from.nentries, sizeof(png_suggested_entry), &bytes))
            entries = static_cast<png_suggested_entry *>(png_malloc_warn(ctx, bytes));
        if (entries == nullptr) {
            png_free(ctx, name);
            return false;
        }
        std::memcpy(entries, from.entries, bytes);
    }
    to.name = name;
    to.entries = entries;
    to.nentries = from.nentries;
    return true;
}

// Copies one chunk; when its data cannot be copied the size becomes 0 and the
// result is false.
bool copy_unknown(png_context *ctx, png_unknown_record &to, const png_unknown_record &from) {
    std::memcpy(to.name, from.name, 4);
    to.name[4] = '\0';
    to.size = from.size;
    to.location = uint8_t(ctx->mode);
    to.data = nullptr;
    if (from.size == 0) return true;
    if (from.data != nullptr) to.data = static_cast<uint8_t *>(png_malloc_warn(ctx, from.size));
    if (to.data == nullptr) {
        to.size = 0;
        return false;
    }
    std::memcpy(to.data, from.data, from.size);
    return true;
}

// Warnings go out once the record holds every copy, so that a warning
// callback that leaves through png_error loses nothing.
void warn_times(png_context *ctx, int times, const char *message) {
    for (int i = 0; i < times; ++i) png_warning(ctx, message);
}

}  // namespace

extern "C" {

void png_set_sPLT(png_context *ctx, png_info_record *info, const png_suggested_palette *palettes,
                  int count) {
    if (ctx == nullptr || info == nullptr || palettes == nullptr || count <= 0) return;
    png_suggested_palette *retired = nullptr;
    png_suggested_palette *array =
        reserve_list(ctx, info->suggested_palettes, info->suggested_palettes_count,
                     info->suggested_palettes_capacity, count, retired);
    if (array == nullptr) {
        png_warning(ctx, "No memory for sPLT palettes");
        return;
    }
    int failures = 0;
    for (int i = 0; i < count; ++i)
        if (!copy_palette(ctx, array[info->suggested_palettes_count + uint32_t(i)], palettes[i]))
            ++failures;
    png_free(ctx, retired);
    info->suggested_palettes_count += uint32_t(count);
    info->valid |= INFO_sPLT;
    info->free_mask |= FREE_SPLT;
    warn_times(ctx, failures, "Out of memory while processing sPLT chunk");
}

void png_set_unknown_chunks(png_context *ctx, png_info_record *info,
                            const png_unknown_record *chunks, int count) {
    if (ctx == nullptr || info == nullptr || chunks == nullptr || count <= 0) return;
    png_unknown_record *retired = nullptr;
    png_unknown_record *array = reserve_list(ctx, info->unknown_chunks, info->unknown_chunks_count,
                                             info->unknown_chunks_capacity, count, retired);
    if (array == nullptr) {
        png_warning(ctx, "Out of memory while processing unknown chunk");
        return;
    }
    int failures = 0;
    for (int i = 0; i < count; ++i)
        if (!copy_unknown(ctx, array[info->unknown_chunks_count + uint32_t(i)], chunks[i]))
            ++failures;
    png_free(ctx, retired);
    info->unknown_chunks_count += uint32_t(count);
    info->free_mask |= FREE_UNKN;
    warn_times(ctx, failures, "Out of memory while processing unknown chunk");
}

void png_set_unknown_chunk_location(png_context *ctx, png_info_record *info, int index,
                                    int location) {
    if (ctx == nullptr || info == nullptr) return;
    if (index < 0 || uint32_t(index) >= info->unknown_chunks_count) return;
    info->unknown_chunks[index].location = uint8_t(location);
}

void png_set_rows(png_context *ctx, png_info_record *info, uint8_t **rows) {
    if (ctx == nullptr || info == nullptr) return;
    if (info->rows != nullptr && info->rows != rows) png_free_data(ctx, info, FREE_ROWS, 0);
    info->rows = rows;
    if (rows != nullptr) info->valid |= INFO_IDAT;
}

void png_set_invalid(png_context *ctx, png_info_record *info, int mask) {
    if (ctx == nullptr || info == nullptr) return;
    info->valid &= ~uint32_t(mask);
}

}  // extern "C"
