// SPDX-License-Identifier: Zlib
// Chunk getters: each hands out pointers into the record or copies of its
// scalars and returns the chunk's valid bit only when the outputs it needs
// were given.
#include "info/getter_checks.hpp"

namespace {

using zedara::all_given;
using zedara::has;

// Writes `value` through an optional output.
template <typename Out, typename Value>
void put(Out *out, Value value) {
    // A null output is skipped without failing the call. The cast to the output's own type lets a
    // byte field fill an int and lets nullptr clear a pointer.
    if (out != nullptr) *out = Out(value);
}

}  // namespace

extern "C" {

uint32_t png_get_IHDR(png_context *ctx, png_info_record *info, uint32_t *width, uint32_t *height,
                      int *bit_depth, int *color_type, int *interlace_method,
                      int *compression_method, int *filter_method) {
    // Only these four outputs are required; if one is missing, nothing is written. The three
    // method outputs further down may be null.
    if (ctx == nullptr || info == nullptr || !all_given(width, height, bit_depth, color_type))
        return 0;
    *width = info->width;
    *height = info->height;
    *bit_depth = info->bit_depth;
    *color_type = info->color_type;
    put(interlace_method, info->interlace_type);
    put(compression_method, info->compression_type);
    put(filter_method, info->filter_type);
    // What is handed out is checked: a header stored unchecked surfaces here.
    png_check_IHDR(ctx, info->width, info->height, info->bit_depth, info->color_type,
                   info->interlace_type, info->compression_type, info->filter_type);
    // The header has no valid bit tested here, so success is a plain 1 rather than an INFO bit.
    return 1;
}

uint32_t png_get_PLTE(png_context *ctx, png_info_record *info, png_rgb_triple **palette,
                      int *num_palette) {
    // The presence test comes first, and a refusal leaves both outputs as the caller had them. On
    // success the palette pointer is the record's own array, not a copy, so it is good only as
    // long as the record keeps that array.
    if (!has(ctx, info, INFO_PLTE) || !all_given(palette, num_palette)) return 0;
    *palette = info->palette;
    *num_palette = info->num_palette;
    return INFO_PLTE;
}

uint32_t png_get_tRNS(png_context *ctx, png_info_record *info, uint8_t **alpha, int *count,
                      png_color16_value **transparent_color) {
    if (!has(ctx, info, INFO_tRNS)) return 0;
    // The result becomes the tRNS bit only when the caller took something that carries meaning for
    // this colour type, or the count.
    uint32_t result = 0;
    // Palette images keep transparency as a list of alpha bytes, the other colour types as a
    // single colour, so the colour type decides which output counts.
    if (info->color_type == COLOR_TYPE_PALETTE) {
        if (alpha != nullptr) {
            *alpha = info->palette_alpha;
            result = INFO_tRNS;
        }
        // The colour pointer is filled for palette images too but does not count: a call giving
        // only this output gets 0 back although the pointer was written.
        put(transparent_color, &info->transparent_color);
    } else {
        if (transparent_color != nullptr) {
            *transparent_color = &info->transparent_color;
            result = INFO_tRNS;
        }
        // Alpha bytes do not apply here, so the pointer is cleared rather than left holding
        // whatever the caller had in it.
        put(alpha, nullptr);
    }
    // The count alone is enough for success, with either colour type.
    if (count != nullptr) {
        *count = info->trans_count;
        result = INFO_tRNS;
    }
    return result;
}

uint32_t png_get_hIST(png_context *ctx, png_info_record *info, uint16_t **hist) {
    if (!has(ctx, info, INFO_hIST) || !all_given(hist)) return 0;
    *hist = info->hist;
    return INFO_hIST;
}

uint32_t png_get_bKGD(png_context *ctx, png_info_record *info, png_color16_value **background) {
    // The output points at the colour inside the record, so a write through it changes the record
    // itself.
    if (!has(ctx, info, INFO_bKGD) || !all_given(background)) return 0;
    *background = &info->background;
    return INFO_bKGD;
}

uint32_t png_get_sBIT(png_context *ctx, png_info_record *info, png_color8_bits **significant_bits) {
    if (!has(ctx, info, INFO_sBIT) || !all_given(significant_bits)) return 0;
    *significant_bits = &info->significant_bits;
    return INFO_sBIT;
}

uint32_t png_get_gAMA(png_context *ctx, png_info_record *info, double *gamma) {
    // The floating and fixed getters read two separate fields under the same valid bit; neither
    // derives its value from the other.
    if (!has(ctx, info, INFO_gAMA) || !all_given(gamma)) return 0;
    *gamma = double(info->gamma);
    return INFO_gAMA;
}

uint32_t png_get_gAMA_fixed(png_context *ctx, png_info_record *info, int32_t *gamma) {
    if (!has(ctx, info, INFO_gAMA) || !all_given(gamma)) return 0;
    *gamma = info->gamma_fixed;
    return INFO_gAMA;
}

uint32_t png_get_cHRM(png_context *ctx, png_info_record *info, double *white_x, double *white_y,
                      double *red_x, double *red_y, double *green_x, double *green_y,
                      double *blue_x, double *blue_y) {
    // All eight outputs are optional, and the bit is returned even when none was given;
    // png_get_pHYs differs and asks for at least one.
    if (!has(ctx, info, INFO_cHRM)) return 0;
    // The order must match the record's array: white, red, green, blue, x before y. Entry 2, for
    // example, goes to red_x; swapping two names here would swap the values without any error.
    double *outs[8] = {white_x, white_y, red_x, red_y, green_x, green_y, blue_x, blue_y};
    for (int i = 0; i < 8; ++i) put(outs[i], double(info->chrm[i]));
    return INFO_cHRM;
}

uint32_t png_get_cHRM_fixed(png_context *ctx, png_info_record *info, int32_t *white_x,
                            int32_t *white_y, int32_t *red_x, int32_t *red_y, int32_t *green_x,
                            int32_t *green_y, int32_t *blue_x, int32_t *blue_y) {
    if (!has(ctx, info, INFO_cHRM)) return 0;
    int32_t *outs[8] = {white_x, white_y, red_x, red_y, green_x, green_y, blue_x, blue_y};
    // Same order as the floating version, but read from the fixed-point array, so no rounding
    // happens here.
    for (int i = 0; i < 8; ++i) put(outs[i], info->chrm_fixed[i]);
    return INFO_cHRM;
}

uint32_t png_get_sRGB(png_context *ctx, png_info_record *info, int *intent) {
    if (!has(ctx, info, INFO_sRGB) || !all_given(intent)) return 0;
    *intent = info->srgb_intent;
    return INFO_sRGB;
}

uint32_t png_get_iCCP(png_context *ctx, png_info_record *info, char **name, int *compression_type,
                      uint8_t **profile, uint32_t *length) {
    // All four are required together: the profile is handed out as bare bytes, and the caller
    // needs the length to know where they end.
    if (!has(ctx, info, INFO_iCCP) || !all_given(name, compression_type, profile, length)) return 0;
    *name = info->icc_name;
    *compression_type = info->icc_compression;
    *profile = info->icc_profile;
    *length = info->icc_length;
    return INFO_iCCP;
}

uint32_t png_get_oFFs(png_context *ctx, png_info_record *info, int32_t *x_offset, int32_t *y_offset,
                      int *unit) {
    if (!has(ctx, info, INFO_oFFs) || !all_given(x_offset, y_offset, unit)) return 0;
    *x_offset = info->x_offset;
    *y_offset = info->y_offset;
    *unit = info->offset_unit;
    return INFO_oFFs;
}

uint32_t png_get_pHYs(png_context *ctx, png_info_record *info, uint32_t *x_pixels_per_unit,
                      uint32_t *y_pixels_per_unit, int *unit) {
    if (!has(ctx, info, INFO_pHYs)) return 0;
    put(x_pixels_per_unit, info->x_pixels_per_unit);
    put(y_pixels_per_unit, info->y_pixels_per_unit);
    put(unit, info->phys_unit);
    // Each output is optional, but a call that took nothing reports 0 even though the chunk is
    // present.
    const bool any =
        x_pixels_per_unit != nullptr || y_pixels_per_unit != nullptr || unit != nullptr;
    return any ? INFO_pHYs : 0;
}

uint32_t png_get_pCAL(png_context *ctx, png_info_record *info, char **purpose, int32_t *x0,
                      int32_t *x1, int *type, int *nparams, char **units, char ***params) {
    // With one output missing none is written, so the caller cannot end up with a parameter list
    // but no count for it.
    if (!has(ctx, info, INFO_pCAL) || !all_given(purpose, x0, x1, type, nparams, units, params))
        return 0;
    *purpose = info->pcal_purpose;
    *x0 = info->pcal_x0;
    *x1 = info->pcal_x1;
    *type = info->pcal_type;
    *nparams = info->pcal_nparams;
    *units = info->pcal_units;
    *params = info->pcal_params;
    return INFO_pCAL;
}

uint32_t png_get_sCAL(png_context *ctx, png_info_record *info, int *unit, double *width,
                      double *height) {
    if (!has(ctx, info, INFO_sCAL) || !all_given(unit, width, height)) return 0;
    *unit = info->scal_unit;
    *width = info->scal_width;
    *height = info->scal_height;
    return INFO_sCAL;
}

uint32_t png_get_tIME(png_context *ctx, png_info_record *info, png_timestamp **time_stamp) {
    if (!has(ctx, info, INFO_tIME) || !all_given(time_stamp)) return 0;
    *time_stamp = &info->time_stamp;
    return INFO_tIME;
}

uint32_t png_get_text(png_context *ctx, png_info_record *info, png_text_entry **entries,
                      int *count) {
    // Text has no valid bit tested here; the entry count decides. With nothing to give, count is
    // set to 0 but entries is left untouched, so callers must go by the count.
    if (ctx == nullptr || info == nullptr || info->text_count <= 0) {
        put(count, 0);
        return 0;
    }
    put(entries, info->text);
    put(count, info->text_count);
    // Returns the number of entries, not a chunk bit, and does so even when both outputs are null,
    // which lets a caller ask for the count alone.
    return uint32_t(info->text_count);
}

uint32_t png_get_sPLT(png_context *ctx, png_info_record *info, png_suggested_palette **palettes) {
    if (ctx == nullptr || info == nullptr || palettes == nullptr) return 0;
    *palettes = info->suggested_palettes;
    // The count comes back only as the return value. It can be 0 after the pointer was written, so
    // the caller must test it before reading the array.
    return info->suggested_palettes_count;
}

uint32_t png_get_unknown_chunks(png_context *ctx, png_info_record *info,
                                png_unknown_record **chunks) {
    // Unlike png_get_text, a null output gives 0 here whatever the record holds, so the count
    // cannot be asked for on its own.
    if (ctx == nullptr || info == nullptr || chunks == nullptr) return 0;
    *chunks = info->unknown_chunks;
    return info->unknown_chunks_count;
}

}  // extern "C"
