// SPDX-License-Identifier: Zlib
// Helpers shared by the ancillary chunk readers: the ordering and duplicate
// rules of a chunk, loading a whole chunk into chunk_data, and bounded scans.
#pragma once

#include "core/records.hpp"

#include <cstdint>
#include <cstring>

#include "core/bytes.hpp"
#include "core/context.hpp"
#include "read/chunk.hpp"

namespace zedara {

// Where a chunk may stand and how often.  A null message means "no such test".
struct ChunkRules {
    const char *missing_ihdr;           // error when no IHDR was read
    const char *after_idat;             // warning and skip once image data was seen
    const char *after_plte;             // warning when PLTE was read; reading goes on
    const char *missing_plte;           // warning when PLTE is missing
    bool missing_plte_any_image;        // false: only palette images need PLTE first
    bool missing_plte_skips;            // false: reading goes on after the warning
    uint32_t duplicate_bit;             // INFO_ bit of an earlier copy (0: any number)
    bool duplicate_allowed_after_sRGB;  // sRGB's own values may be replaced once
    const char *duplicate;              // warning and skip on a duplicate
};

// Applies the rules in their fixed order.  Returns false when the chunk has
// been skipped; raises for a chunk before IHDR.
inline bool chunk_may_be_read(png_context *ctx, png_info_record *info, uint32_t length,
                              const ChunkRules &rules) {
    if (!(ctx->mode & MODE_HAVE_IHDR)) png_error(ctx, rules.missing_ihdr);
    if (ctx->mode & MODE_HAVE_IDAT) {
        png_warning(ctx, rules.after_idat);
        png_crc_finish(ctx, length);
        return false;
    }
    if (rules.after_plte != nullptr && (ctx->mode & MODE_HAVE_PLTE))
        png_warning(ctx, rules.after_plte);
    if (rules.missing_plte != nullptr && !(ctx->mode & MODE_HAVE_PLTE) &&
        (rules.missing_plte_any_image || ctx->color_type == COLOR_TYPE_PALETTE)) {
        png_warning(ctx, rules.missing_plte);
        if (rules.missing_plte_skips) {
            png_crc_finish(ctx, length);
            return false;
        }
    }
    if (rules.duplicate_bit != 0 && info != nullptr && (info->valid & rules.duplicate_bit) &&
        !(rules.duplicate_allowed_after_sRGB && (info->valid & INFO_sRGB))) {
        png_warning(ctx, rules.duplicate);
        png_crc_finish(ctx, length);
        return false;
    }
    return true;
}

// Reads a fixed-size chunk body into `buf` and finishes the chunk.  Returns
// false when the CRC did not match (already reported): the data must be dropped.
// A chunk whose length is not the one its layout needs is skipped.
inline bool length_is(png_context *ctx, uint32_t length, uint32_t expected, const char *warning) {
    if (length == expected) return true;
    png_warning(ctx, warning);
    png_crc_finish(ctx, length);
    return false;
}

inline bool read_whole_chunk(png_context *ctx, uint8_t *buf, uint32_t length) {
    png_crc_read(ctx, buf, length);
    return png_crc_finish(ctx, 0) == 0;
}

inline void release_chunk_data(png_context *ctx) { free_and_null(ctx, ctx->chunk_data); }

// A chunk read whole must fit the memory limit (user_chunk_malloc_max, 0
// for none) with its added zero byte, the same bound compressed data
// meets once expanded.  False, after that warning, for a chunk past it: the
// caller skips the chunk before any of its data is read.
inline constexpr const char *chunk_too_large_message = "Exceeded size limit while reading chunk";
bool chunk_within_memory_limit(png_context *ctx, uint32_t length);

// Reads `length` chunk bytes into a block owned through `slot`, with
// `extra` more bytes of room after them.  The block starts small and
// doubles as data arrives, so that a length field alone never allocates
// more than the bytes that follow it.  With a null `no_memory` lack of
// memory is an error; otherwise it is that warning, the rest of the chunk
// is skipped and the result false.  The CRC is not finished here.
bool read_chunk_in_pieces(png_context *ctx, uint8_t *&slot, uint32_t length, uint32_t extra,
                          const char *no_memory);

// Reads the whole chunk into a fresh chunk_data block with a zero byte after
// it, so that every string scan ends inside the block.  A chunk past the
// memory limit is skipped with its warning; lack of memory is as in
// read_chunk_in_pieces.  Returns null when the chunk was skipped or
// dropped; the chunk is consumed in every case.
inline uint8_t *load_chunk_data(png_context *ctx, uint32_t length, const char *no_memory) {
    release_chunk_data(ctx);
    if (!chunk_within_memory_limit(ctx, length)) {
        png_crc_finish(ctx, length);
        return nullptr;
    }
    if (!read_chunk_in_pieces(ctx, ctx->chunk_data, length, 1, no_memory)) return nullptr;
    if (png_crc_finish(ctx, 0) != 0) {
        release_chunk_data(ctx);
        return nullptr;
    }
    ctx->chunk_data[length] = 0;
    return ctx->chunk_data;
}

// Index of the first zero byte at or after `from` in a block whose byte at
// `length` is zero; `from` must not exceed `length`.
inline uint32_t zero_at_or_after(const uint8_t *data, uint32_t from, uint32_t length) {
    const void *z = std::memchr(data + from, 0, size_t(length - from) + 1);
    return uint32_t(static_cast<const uint8_t *>(z) - data);
}

// Number of data bytes after the zero byte at `zero` (negative when the zero
// is the added one at `length`).
inline int64_t bytes_after(uint32_t zero, uint32_t length) {
    return int64_t(length) - int64_t(zero) - 1;
}

// What a failed store of a text entry is called, and whether it stops the read.
struct StoreFailure {
    const char *text;
    bool raised;  // an error; otherwise a warning
};

// Messages that differ between the three text chunks, for both readers.
// Where the readers name a fault differently, each has its own (see "Where
// the readers differ" in doc/architecture.md).
struct TextChunkTexts {
    const char *budget_spent;
    const char *missing_ihdr;        // the sequential reader's
    const char *out_of_place;        // the push reader's, also after IEND
    const char *no_memory;           // the sequential reader's, loading the chunk
    const char *entry_no_memory;     // the sequential reader's, for the entry
    StoreFailure store_failed;       // the sequential reader's
    StoreFailure push_store_failed;  // the push reader's
};

inline constexpr TextChunkTexts tEXt_texts = {
    "No space in chunk cache for tEXt",
    "Missing IHDR before tEXt",
    "Out of place tEXt",
    "No memory to process text chunk",
    "Not enough memory to process text chunk",
    {"Insufficient memory to process text chunk", false},
    {"Insufficient memory to store text chunk", false},
};
inline constexpr TextChunkTexts zTXt_texts = {
    "No space in chunk cache for zTXt",
    "Missing IHDR before zTXt",
    "Out of place zTXt",
    "Out of memory processing zTXt chunk",
    "Not enough memory to process zTXt chunk",
    {"Insufficient memory to store zTXt chunk", true},
    {"Insufficient memory to store text chunk", false},
};
inline constexpr TextChunkTexts iTXt_texts = {
    "No space in chunk cache for iTXt",
    "Missing IHDR before iTXt",
    "Out of place iTXt",
    "No memory to process iTXt chunk",
    "Not enough memory to process iTXt chunk",
    {"Insufficient memory to store iTXt chunk", true},
    {"Insufficient memory to store iTXt chunk", false},
};

inline char *as_text(uint8_t *p) { return reinterpret_cast<char *>(p); }

// The entry of a tEXt chunk's data (`length` bytes and a zero byte after
// them), for both readers: the keyword, then the text after its zero byte,
// or that added zero byte when the keyword fills the whole chunk.
inline png_text_entry tEXt_entry(uint8_t *data, uint32_t length) {
    uint32_t key_end = zero_at_or_after(data, 0, length);
    uint32_t text = key_end < length ? key_end + 1 : length;
    png_text_entry entry{};
    entry.compression = TEXT_COMPRESSION_NONE;
    entry.key = as_text(data);
    entry.text = as_text(data + text);
    entry.text_length = length - text;
    return entry;
}

// The entry of a zTXt chunk whose `length` data bytes are in chunk_data
// (and a zero byte after them), for both readers: the keyword, then the
// text inflated behind it into a new chunk_data (handle_text.cpp).  Another
// method than 0 is warned about and read as 0.  A chunk too short for a
// method byte and its data is dropped (false, chunk_data released).
// `broken` says how faults are reported: with `warn` the short chunk draws
// "Truncated zTXt chunk" and a broken stream its warning, leaving the
// keyword with an empty text; with `quiet` both go without a word and a
// broken stream drops the chunk as well.
bool ztxt_entry(png_context *ctx, uint32_t length, BrokenStream broken, png_text_entry &entry);

// How the fields of an iTXt chunk are found.
enum class ItxtLayout {
    strict,   // a chunk short of a field is dropped with a warning
    lenient,  // a chunk short of its fields keeps what it has
};

// Offsets of the fields of an iTXt chunk in its data, each at most the
// chunk's length (where the zero byte after the data lies).
struct ItxtFields {
    uint32_t flag;
    uint32_t method;
    uint32_t lang;
    uint32_t lang_key;
    uint32_t text;
};

// Finds the fields of an iTXt chunk whose `length` data bytes (and a zero
// byte after them) are at `data`, for both readers; null, or with `strict`
// the warning that drops a chunk short of a field ("Truncated iTXt chunk",
// "Malformed iTXt chunk").  With `lenient` a missing field is empty, and a
// keyword leaving fewer than 3 bytes reads as uncompressed.
const char *itxt_fields(const uint8_t *data, uint32_t length, ItxtLayout layout, ItxtFields &f);

// The entry of an iTXt chunk whose data are in chunk_data, with its fields
// found: a compressed text is inflated behind its prefix into a new
// chunk_data (empty when that fails), and the entry points into it.
png_text_entry itxt_entry(png_context *ctx, uint32_t length, const ItxtFields &f);

// An inclusive range of fixed-point values (units of 1/100000).
struct FixedRange {
    int32_t low;
    int32_t high;
    constexpr bool holds(int32_t v) const { return v >= low && v <= high; }
};

// Values that agree with sRGB.
inline constexpr FixedRange srgb_gamma_window = {45000, 46000};
inline constexpr FixedRange srgb_chrm_window[8] = {
    {30270, 32270}, {31900, 33900},  // white x, y
    {63000, 65000}, {32000, 34000},  // red
    {29000, 31000}, {59000, 61000},  // green
    {14000, 16000}, {5000, 7000},    // blue
};

inline bool chrm_agrees_with_srgb(const int32_t (&v)[8]) {
    for (int i = 0; i < 8; ++i)
        if (!srgb_chrm_window[i].holds(v[i])) return false;
    return true;
}

}  // namespace zedara
