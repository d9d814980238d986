// SPDX-License-Identifier: Zlib
// Readers of the variable-length colour chunks: the embedded ICC profile
// (iCCP) and suggested palettes (sPLT).
#include <cstdio>

#include "read/handle_common.hpp"

namespace {

using zedara::ChunkRules;

// A PLTE already read only draws the "Out of place" warning and the profile is still read; image
// data already seen, or an earlier iCCP in info, skips the chunk.
constexpr ChunkRules iCCP_rules = {
    .missing_ihdr = "Missing IHDR before iCCP",
    .after_idat = "Invalid iCCP after IDAT",
    .after_plte = "Out of place iCCP chunk",
    .missing_plte = nullptr,
    .missing_plte_any_image = false,
    .missing_plte_skips = false,
    .duplicate_bit = INFO_iCCP,
    .duplicate_allowed_after_sRGB = false,
    .duplicate = "Duplicate iCCP chunk",
};
// A zero duplicate_bit turns the duplicate test off, so several sPLT chunks are accepted and the
// null duplicate message is never used.
constexpr ChunkRules sPLT_rules = {
    .missing_ihdr = "Missing IHDR before sPLT",
    .after_idat = "Invalid sPLT after IDAT",
    .after_plte = nullptr,
    .missing_plte = nullptr,
    .missing_plte_any_image = false,
    .missing_plte_skips = false,
    .duplicate_bit = 0,
    .duplicate_allowed_after_sRGB = false,
    .duplicate = nullptr,
};

// Drops the chunk's data and says why.
void drop(png_context *ctx, const char *warning) {
    // Released before the warning, whose callback may not return.
    zedara::release_chunk_data(ctx);
    png_warning(ctx, warning);
}

// The three-part report of a profile shorter than its own size field.
void report_truncated_profile(png_context *ctx, uint32_t declared, uint32_t actual) {
    // The longest line is 24 characters of text, 10 digits and the end byte, 35 in all.
    char line[50];
    png_warning(ctx, "Ignoring truncated iCCP profile");
    std::snprintf(line, sizeof line, "declared profile size = %lu", (unsigned long)declared);
    png_warning(ctx, line);
    std::snprintf(line, sizeof line, "actual profile length = %lu", (unsigned long)actual);
    png_warning(ctx, line);
}

// Bytes of one sPLT entry in the chunk: 8-bit samples with a 16-bit
// frequency, or everything 16-bit (any depth but 8 is read as 16).
constexpr uint32_t splt_entry_bytes(uint8_t depth) { return depth == 8 ? 6u : 10u; }

// The allocation in png_handle_sPLT multiplies by this size, and its no-overflow bound counts on
// 10.
static_assert(sizeof(png_suggested_entry) == 10, "five 16-bit fields, no padding");

void decode_splt_entries(const uint8_t *p, uint8_t depth, png_suggested_entry *out,
                         uint32_t count) {
    if (depth == 8) {
        // 8-bit samples are widened without scaling: 255 stays 255 rather than becoming 65535.
        for (uint32_t i = 0; i < count; ++i, p += 6)
            out[i] = {p[0], p[1], p[2], p[3], zedara::get_u16(p + 4)};
    } else {
        for (uint32_t i = 0; i < count; ++i, p += 10)
            out[i] = {zedara::get_u16(p), zedara::get_u16(p + 2), zedara::get_u16(p + 4),
                      zedara::get_u16(p + 6), zedara::get_u16(p + 8)};
    }
}

}  // namespace

extern "C" {

void png_handle_iCCP(png_context *ctx, png_info_record *info, uint32_t length) {
    if (!zedara::chunk_may_be_read(ctx, info, length, iCCP_rules)) return;
    // With a null message, lack of memory raises an error instead of a warning and a skip.
    uint8_t *data = zedara::load_chunk_data(ctx, length, nullptr);
    if (data == nullptr) return;

    uint32_t name_end = zedara::zero_at_or_after(data, 0, length);
    // Needs the method byte and at least one byte of stream. A name without its own zero ends at
    // the added one, which gives -1 and is dropped here too.
    if (zedara::bytes_after(name_end, length) < 2) return drop(ctx, "Malformed iCCP chunk");
    if (data[name_end + 1] != 0)
        png_warning(ctx, "Ignoring nonzero compression type in iCCP chunk");

    // The name, its zero and the method byte: a 3-letter name gives a prefix of 5.
    uint32_t prefix = name_end + 2;
    uint32_t total = prefix;
    // Inflating may replace chunk_data, so `data` must not be used from here on.
    png_decompress_chunk(ctx, 0, length, prefix, &total);
    // total is compared with prefix before the unsigned subtraction, which would otherwise wrap.
    // The profile needs 4 bytes for get_u32 to read its size field.
    if (ctx->chunk_data == nullptr || total < prefix || total - prefix <= 3)
        return drop(ctx, "Profile size field missing from iCCP chunk");

    const uint8_t *profile = ctx->chunk_data + prefix;
    uint32_t actual = total - prefix;
    uint32_t declared = zedara::get_u32(profile);
    // Only a shortfall is refused. With 600 bytes inflated and 588 declared, 588 are passed on and
    // the rest is ignored.
    if (actual < declared) {
        zedara::release_chunk_data(ctx);
        report_truncated_profile(ctx, declared, actual);
        return;
    }
    png_set_iCCP(ctx, info, reinterpret_cast<const char *>(ctx->chunk_data), 0, profile, declared);
    zedara::release_chunk_data(ctx);
}

void png_handle_sPLT(png_context *ctx, png_info_record *info, uint32_t length) {
    // Runs ahead of the placement rules, so a misplaced chunk passes through the budget as well.
    if (!zedara::take_chunk_budget(ctx, length, "No space in chunk cache for sPLT")) return;
    if (!zedara::chunk_may_be_read(ctx, info, length, sPLT_rules)) return;
    uint8_t *data = zedara::load_chunk_data(ctx, length, nullptr);
    if (data == nullptr) return;

    uint32_t name_end = zedara::zero_at_or_after(data, 0, length);
    // Together with the remainder test below, this ensures at least one whole entry, so count is
    // never 0.
    if (zedara::bytes_after(name_end, length) < 2) return drop(ctx, "malformed sPLT chunk");
    uint8_t depth = data[name_end + 1];
    uint32_t entry_bytes = splt_entry_bytes(depth);
    // With length 19 and name_end 5, body is 12: two entries at depth 8, but a bad length at any
    // other depth.
    uint32_t body = length - (name_end + 2);
    if (body % entry_bytes != 0) return drop(ctx, "sPLT chunk has bad length");

    // body < 2^31 and entries are at least 6 bytes, so count * 10 fits.
    uint32_t count = body / entry_bytes;
    auto *entries = static_cast<png_suggested_entry *>(
        png_malloc_warn(ctx, count * uint32_t(sizeof(png_suggested_entry))));
    if (entries == nullptr) return drop(ctx, "sPLT chunk requires too much memory");
    decode_splt_entries(data + name_end + 2, depth, entries, count);

    // The palette only borrows the name in chunk_data and the temporary entries, so both are
    // released after the setter has run.
    png_suggested_palette palette;
    palette.name = reinterpret_cast<char *>(data);
    palette.depth = depth;
    palette.entries = entries;
    palette.nentries = int32_t(count);
    png_set_sPLT(ctx, info, &palette, 1);
    zedara::release_chunk_data(ctx);
    png_free(ctx, entries);
}

}  // extern "C"
