// SPDX-License-Identifier: Zlib
// Readers of the geometry and time chunks: pHYs, oFFs, pCAL, sCAL, tIME.
#include <cstdlib>

#include "read/handle_common.hpp"

namespace {

using zedara::ChunkRules;

// These chunks only have to follow IHDR, precede the image data and appear once.
constexpr ChunkRules geometry_rules(const char *missing_ihdr, const char *after_idat, uint32_t bit,
                                    const char *duplicate) {
    return ChunkRules{
        .missing_ihdr = missing_ihdr,
        .after_idat = after_idat,
        .after_plte = nullptr,
        .missing_plte = nullptr,
        .missing_plte_any_image = false,
        .missing_plte_skips = false,
        .duplicate_bit = bit,
        .duplicate_allowed_after_sRGB = false,
        .duplicate = duplicate,
    };
}

constexpr ChunkRules pHYs_rules = geometry_rules(
    "Missing IHDR before pHYs", "Invalid pHYs after IDAT", INFO_pHYs, "Duplicate pHYs chunk");
constexpr ChunkRules oFFs_rules = geometry_rules(
    "Missing IHDR before oFFs", "Invalid oFFs after IDAT", INFO_oFFs, "Duplicate oFFs chunk");
constexpr ChunkRules pCAL_rules = geometry_rules(
    "Missing IHDR before pCAL", "Invalid pCAL after IDAT", INFO_pCAL, "Duplicate pCAL chunk");
constexpr ChunkRules sCAL_rules = geometry_rules(
    "Missing IHDR before sCAL", "Invalid sCAL after IDAT", INFO_sCAL, "Duplicate sCAL chunk");

// Reads the 9 bytes of pHYs or oFFs (two 32-bit values and a unit byte).
bool read_pair_and_unit(png_context *ctx, uint32_t length, const char *bad_length,
                        uint8_t (&buf)[9]) {
    if (length != 9) {
        png_warning(ctx, bad_length);
        png_crc_finish(ctx, length);
        return false;
    }
    return zedara::read_whole_chunk(ctx, buf, 9);
}

// Drops the chunk's data and says why.
void drop(png_context *ctx, const char *warning) {
    zedara::release_chunk_data(ctx);
    png_warning(ctx, warning);
}

// Parameters each pCAL equation type needs; types beyond the table take any number.
constexpr uint8_t pcal_param_counts[] = {2, 3, 3, 4};
constexpr uint8_t pcal_known_types = sizeof pcal_param_counts;

// Bytes after the purpose's zero byte: X0, X1, type, count and at least the
// units string with its end.
constexpr int64_t pcal_fixed_part = 12;

// Points params[i] at each zero-ended parameter starting at `pos`.  The last
// one may end at the zero byte added after the data.  False when the data
// ends before `count` parameters.
bool split_pcal_params(uint8_t *data, uint32_t pos, uint32_t length, uint8_t count, char **params) {
    for (uint8_t i = 0; i < count; ++i) {
        if (pos > length) return false;
        params[i] = reinterpret_cast<char *>(data + pos);
        pos = zedara::zero_at_or_after(data, pos, length) + 1;
    }
    return true;
}

// strtod over a zero-ended text; true when the number fills it exactly.
bool parse_whole_number(const uint8_t *text, double *value) {
    char *end = nullptr;
    *value = std::strtod(reinterpret_cast<const char *>(text), &end);
    return *end == '\0';
}

}  // namespace

extern "C" {

void png_handle_pHYs(png_context *ctx, png_info_record *info, uint32_t length) {
    if (!zedara::chunk_may_be_read(ctx, info, length, pHYs_rules)) return;
    uint8_t buf[9];
    if (!read_pair_and_unit(ctx, length, "Incorrect pHYs chunk length", buf)) return;
    png_set_pHYs(ctx, info, zedara::get_u32(buf), zedara::get_u32(buf + 4), buf[8]);
}

void png_handle_oFFs(png_context *ctx, png_info_record *info, uint32_t length) {
    if (!zedara::chunk_may_be_read(ctx, info, length, oFFs_rules)) return;
    uint8_t buf[9];
    if (!read_pair_and_unit(ctx, length, "Incorrect oFFs chunk length", buf)) return;
    png_set_oFFs(ctx, info, zedara::get_i32(buf), zedara::get_i32(buf + 4), buf[8]);
}

void png_handle_pCAL(png_context *ctx, png_info_record *info, uint32_t length) {
    if (!zedara::chunk_may_be_read(ctx, info, length, pCAL_rules)) return;
    uint8_t *data = zedara::load_chunk_data(ctx, length, "No memory for pCAL purpose");
    if (data == nullptr) return;

    uint32_t purpose_end = zedara::zero_at_or_after(data, 0, length);
    if (zedara::bytes_after(purpose_end, length) < pcal_fixed_part)
        return drop(ctx, "Invalid pCAL data");
    const uint8_t *fields = data + purpose_end + 1;
    int32_t x0 = zedara::get_i32(fields);
    int32_t x1 = zedara::get_i32(fields + 4);
    uint8_t type = fields[8];
    uint8_t count = fields[9];
    uint32_t units = purpose_end + 11;

    if (type < pcal_known_types) {
        if (count != pcal_param_counts[type])
            return drop(ctx, "Invalid pCAL parameters for equation type");
    } else {
        png_warning(ctx, "Unrecognized equation type for pCAL chunk");
    }

    // One pointer more than needed: a count of 0 still gets a (null-ended) array.
    auto **params =
        static_cast<char **>(png_malloc_warn(ctx, (uint32_t(count) + 1) * sizeof(char *)));
    if (params == nullptr) {
        zedara::release_chunk_data(ctx);
        png_warning(ctx, "No memory for pCAL params");
        return;
    }
    params[count] = nullptr;
    uint32_t units_end = zedara::zero_at_or_after(data, units, length);
    if (!split_pcal_params(data, units_end + 1, length, count, params)) {
        png_free(ctx, params);  // before the warning, whose callback may not return
        return drop(ctx, "Invalid pCAL data");
    }
    png_set_pCAL(ctx, info, reinterpret_cast<const char *>(data), x0, x1, type, count,
                 reinterpret_cast<const char *>(data + units), params);
    zedara::release_chunk_data(ctx);
    png_free(ctx, params);
}

void png_handle_sCAL(png_context *ctx, png_info_record *info, uint32_t length) {
    if (!zedara::chunk_may_be_read(ctx, info, length, sCAL_rules)) return;
    uint8_t *data =
        zedara::load_chunk_data(ctx, length, "Out of memory while processing sCAL chunk");
    if (data == nullptr) return;
    // Without even a unit byte there is no width text to parse.
    if (length == 0) return drop(ctx, "Truncated sCAL chunk");

    int unit = int8_t(data[0]);
    double width;
    if (!parse_whole_number(data + 1, &width))
        return drop(ctx, "malformed width string in sCAL chunk");

    uint32_t height_at = zedara::zero_at_or_after(data, 0, length) + 1;
    if (height_at > length) return drop(ctx, "Truncated sCAL chunk");
    double height;
    if (!parse_whole_number(data + height_at, &height))
        return drop(ctx, "malformed height string in sCAL chunk");

    // Written so that a NaN passes, as it does not compare at all.
    if (width <= 0.0 || height <= 0.0) return drop(ctx, "Invalid sCAL data");
    png_set_sCAL(ctx, info, unit, width, height);
    zedara::release_chunk_data(ctx);
}

void png_handle_tIME(png_context *ctx, png_info_record *info, uint32_t length) {
    if (!(ctx->mode & MODE_HAVE_IHDR)) png_error(ctx, "Out of place tIME chunk");
    if (info != nullptr && (info->valid & INFO_tIME)) {
        png_warning(ctx, "Duplicate tIME chunk");
        png_crc_finish(ctx, length);
        return;
    }
    // tIME may follow the image data.
    if (ctx->mode & MODE_HAVE_IDAT) ctx->mode |= MODE_AFTER_IDAT;
    if (length != 7) {
        png_warning(ctx, "Incorrect tIME chunk length");
        png_crc_finish(ctx, length);
        return;
    }
    uint8_t buf[7];
    if (!zedara::read_whole_chunk(ctx, buf, 7)) return;
    png_timestamp stamp;
    stamp.year = zedara::get_u16(buf);
    stamp.month = buf[2];
    stamp.day = buf[3];
    stamp.hour = buf[4];
    stamp.minute = buf[5];
    stamp.second = buf[6];
    png_set_tIME(ctx, info, &stamp);
}

}  // extern "C"
