// SPDX-License-Identifier: Zlib
// Internal view of the chunk layer of the reader: chunk type words and the
// shared chunk budget.  The public primitives (png_crc_read, png_crc_finish,
// png_get_uint_31, png_decompress_chunk, ...) are declared in <zedara/png.h>.
#pragma once

#include "core/records.hpp"

#include <cstdint>

#include "core/bytes.hpp"

namespace zedara {

// Type words of the chunks the reader dispatches on (compare with current_chunk_tag).
inline constexpr uint32_t tag_IHDR = chunk_tag("IHDR");
inline constexpr uint32_t tag_PLTE = chunk_tag("PLTE");
inline constexpr uint32_t tag_IDAT = chunk_tag("IDAT");
inline constexpr uint32_t tag_IEND = chunk_tag("IEND");
inline constexpr uint32_t tag_bKGD = chunk_tag("bKGD");
inline constexpr uint32_t tag_cHRM = chunk_tag("cHRM");
inline constexpr uint32_t tag_gAMA = chunk_tag("gAMA");
inline constexpr uint32_t tag_hIST = chunk_tag("hIST");
inline constexpr uint32_t tag_oFFs = chunk_tag("oFFs");
inline constexpr uint32_t tag_pCAL = chunk_tag("pCAL");
inline constexpr uint32_t tag_sCAL = chunk_tag("sCAL");
inline constexpr uint32_t tag_pHYs = chunk_tag("pHYs");
inline constexpr uint32_t tag_sBIT = chunk_tag("sBIT");
inline constexpr uint32_t tag_sRGB = chunk_tag("sRGB");
inline constexpr uint32_t tag_iCCP = chunk_tag("iCCP");
inline constexpr uint32_t tag_sPLT = chunk_tag("sPLT");
inline constexpr uint32_t tag_tEXt = chunk_tag("tEXt");
inline constexpr uint32_t tag_tIME = chunk_tag("tIME");
inline constexpr uint32_t tag_tRNS = chunk_tag("tRNS");
inline constexpr uint32_t tag_zTXt = chunk_tag("zTXt");
inline constexpr uint32_t tag_iTXt = chunk_tag("iTXt");

// Takes the 8 header bytes of a chunk, however they were read: returns its
// length (an error past 2^31 - 1), puts its type in chunk_name and starts
// the CRC over the type.  The type is not checked here.
uint32_t begin_chunk(png_context *ctx, const uint8_t *header);

// The type of the chunk whose header was read last, as a big-endian word.
inline uint32_t current_chunk_tag(const png_context *ctx) { return get_u32(ctx->chunk_name); }

// The budget of stored ancillary chunks (user_chunk_cache_max) shared by the
// text, sPLT and unknown-chunk readers.  Call it first thing in such a reader.
// Returns true when the chunk may be processed.  Returns false when the budget
// is spent: the chunk has then been skipped (png_crc_finish(length)), and the
// chunk that spent the last unit drew the warning `exhausted_warning`.
bool take_chunk_budget(png_context *ctx, uint32_t length, const char *exhausted_warning);

// How a zlib stream in a chunk that does not end properly is reported: by
// its warning (png_inflate's), or by the result alone, for a reader that
// drops such a chunk without a word.
enum class BrokenStream { warn, quiet };

// png_decompress_chunk for method 0 and a prefix within the chunk: chunk_data
// becomes the prefix, the inflated bytes and a zero byte, or the prefix alone
// when that does not work out (with the same warnings).  False when the
// stream itself was broken.
bool decompress_chunk_data(png_context *ctx, uint32_t chunk_length, uint32_t prefix,
                           uint32_t *newlength, BrokenStream broken);

// Applies the keep policy and the caller's chunk callback to the current
// unknown chunk, reading and storing it where it is kept; returns the data
// bytes still to be skipped (shared by the sequential and push readers).
uint32_t keep_unknown_chunk(png_context *ctx, png_info_record *info, uint32_t length);

}  // namespace zedara

// ---- third-edition chunks (handle_png3.cpp; the animation chunks are read in
// animation/frame_reader.cpp, added to each read context) ----
namespace zedara {

inline constexpr uint32_t tag_acTL = chunk_tag("acTL");
inline constexpr uint32_t tag_fcTL = chunk_tag("fcTL");
inline constexpr uint32_t tag_fdAT = chunk_tag("fdAT");
inline constexpr uint32_t tag_cICP = chunk_tag("cICP");
inline constexpr uint32_t tag_mDCV = chunk_tag("mDCV");
inline constexpr uint32_t tag_cLLI = chunk_tag("cLLI");
inline constexpr uint32_t tag_eXIf = chunk_tag("eXIf");

void handle_cICP(png_context *ctx, png_info_record *info, uint32_t length);
void handle_mDCV(png_context *ctx, png_info_record *info, uint32_t length);
void handle_cLLI(png_context *ctx, png_info_record *info, uint32_t length);
void handle_eXIf(png_context *ctx, png_info_record *info, uint32_t length);

// The reader of an ancillary chunk that has one of its own, or null: one
// table for both readers (ancillary_readers.cpp).
chunk_reader ancillary_reader_for(uint32_t tag);

// Readers a layer above this one brings for chunk types of its own (the
// animation layer's acTL, fcTL and fdAT), given to each context it creates:
// the table must outlive the context, and replaces any given before.
void add_chunk_readers(png_context *ctx, const ChunkReaderEntry *table, uint32_t count);

// The reader the context was given for this type, or null.  Both readers
// ask it before their own choice (route_chunk).
chunk_reader added_reader_for(const png_context *ctx, uint32_t tag);

// Image data may start only after the header, and after the palette of a
// palette image (critical_chunks.cpp).
void require_ready_for_image_data(png_context *ctx);

// One chunk after the image data, handled as png_read_end handles it (the
// chunk header has been read).
void read_chunk_after_image(png_context *ctx, png_info_record *info, uint32_t length);

}  // namespace zedara
