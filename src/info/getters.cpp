// SPDX-License-Identifier: Zlib
// Scalar, derived and context getters.  None copies anything; each reports
// 0 (or null) when the record or the context is missing.
#include "core/context.hpp"

namespace {

// Reads single values out of the info record and the context without changing either. Plain fields
// go through two member-pointer helpers that do the null checks, one for the record and one for
// the context. Resolution and offset getters first test that the chunk's valid bit is set and,
// where the result has a unit, that the stored unit is the one asked for. No value is converted
// between units. A result of 0 can therefore mean a missing record, an absent chunk, another unit
// or a stored 0; png_get_valid tells whether the chunk is there.
constexpr uint8_t phys_unit_metre = 1;
constexpr uint8_t offset_unit_pixel = 0;
constexpr uint8_t offset_unit_micrometre = 1;

bool has(const png_context *ctx, const png_info_record *info, uint32_t bit) {
    return ctx != nullptr && info != nullptr && (info->valid & bit) != 0;
}

bool phys_in_metres(const png_context *ctx, const png_info_record *info) {
    // Both conditions are needed: the unit field says nothing until the pHYs bit marks the chunk's
    // fields as set.
    return has(ctx, info, INFO_pHYs) && info->phys_unit == phys_unit_metre;
}

bool offsets_in(const png_context *ctx, const png_info_record *info, uint8_t unit) {
    return has(ctx, info, INFO_oFFs) && info->offset_unit == unit;
}

// A field of the record, or 0 when either record is missing.
template <typename Field>
Field field_or_zero(const png_context *ctx, const png_info_record *info,
                    Field png_info_record::*field) {
    // Field{} is 0 for numbers and null for pointers, so one helper serves both the scalar getters
    // and png_get_rows.
    return (ctx != nullptr && info != nullptr) ? info->*field : Field{};
}

// Record: the owner's record in the context that holds the field.
template <typename Field, typename Record>
Field context_field_or_zero(const png_context *ctx, Field Record::*field) {
    // Taking the address of an inherited member yields a pointer to a member of the base that
    // declares it. Record is deduced separately for that reason; a parameter fixed to png_context
    // would fail to deduce for such fields.
    return ctx != nullptr ? ctx->*field : Field{};
}

}  // namespace

extern "C" {

uint32_t png_get_valid(png_context *ctx, png_info_record *info, uint32_t mask) {
    // The mask may name several chunks. The result holds the bits of those present, so a nonzero
    // result means at least one of them, not all.
    return field_or_zero(ctx, info, &png_info_record::valid) & mask;
}

uint32_t png_get_rowbytes(png_context *ctx, png_info_record *info) {
    return field_or_zero(ctx, info, &png_info_record::rowbytes);
}

uint8_t **png_get_rows(png_context *ctx, png_info_record *info) {
    return field_or_zero(ctx, info, &png_info_record::rows);
}

uint32_t png_get_image_width(png_context *ctx, png_info_record *info) {
    return field_or_zero(ctx, info, &png_info_record::width);
}

uint32_t png_get_image_height(png_context *ctx, png_info_record *info) {
    return field_or_zero(ctx, info, &png_info_record::height);
}

uint8_t png_get_bit_depth(png_context *ctx, png_info_record *info) {
    return field_or_zero(ctx, info, &png_info_record::bit_depth);
}

uint8_t png_get_color_type(png_context *ctx, png_info_record *info) {
    return field_or_zero(ctx, info, &png_info_record::color_type);
}

uint8_t png_get_filter_type(png_context *ctx, png_info_record *info) {
    return field_or_zero(ctx, info, &png_info_record::filter_type);
}

uint8_t png_get_interlace_type(png_context *ctx, png_info_record *info) {
    return field_or_zero(ctx, info, &png_info_record::interlace_type);
}

uint8_t png_get_compression_type(png_context *ctx, png_info_record *info) {
    return field_or_zero(ctx, info, &png_info_record::compression_type);
}

uint8_t png_get_channels(png_context *ctx, png_info_record *info) {
    return field_or_zero(ctx, info, &png_info_record::channels);
}

uint8_t *png_get_signature(png_context *ctx, png_info_record *info) {
    return (ctx != nullptr && info != nullptr) ? info->signature : nullptr;
}

uint32_t png_get_x_pixels_per_meter(png_context *ctx, png_info_record *info) {
    return phys_in_metres(ctx, info) ? info->x_pixels_per_unit : 0;
}

uint32_t png_get_y_pixels_per_meter(png_context *ctx, png_info_record *info) {
    return phys_in_metres(ctx, info) ? info->y_pixels_per_unit : 0;
}

uint32_t png_get_pixels_per_meter(png_context *ctx, png_info_record *info) {
    // One number can stand for both axes only when they agree: 2835 by 2835 gives 2835, while 2835
    // by 2834 gives 0.
    if (!phys_in_metres(ctx, info) || info->x_pixels_per_unit != info->y_pixels_per_unit) return 0;
    return info->x_pixels_per_unit;
}

float png_get_pixel_aspect_ratio(png_context *ctx, png_info_record *info) {
    // The unit is not tested because it cancels out in the ratio. A zero x density is turned away
    // here, before it becomes a divisor.
    if (!has(ctx, info, INFO_pHYs) || info->x_pixels_per_unit == 0) return 0.0f;
    // Vertical density over horizontal: 4000 across and 2000 down gives 0.5.
    return float(info->y_pixels_per_unit) / float(info->x_pixels_per_unit);
}

int32_t png_get_x_offset_microns(png_context *ctx, png_info_record *info) {
    // Offsets are signed, so a negative result is a real position; an offset stored in pixels
    // gives 0 here.
    return offsets_in(ctx, info, offset_unit_micrometre) ? info->x_offset : 0;
}

int32_t png_get_y_offset_microns(png_context *ctx, png_info_record *info) {
    return offsets_in(ctx, info, offset_unit_micrometre) ? info->y_offset : 0;
}

int32_t png_get_x_offset_pixels(png_context *ctx, png_info_record *info) {
    return offsets_in(ctx, info, offset_unit_pixel) ? info->x_offset : 0;
}

int32_t png_get_y_offset_pixels(png_context *ctx, png_info_record *info) {
    return offsets_in(ctx, info, offset_unit_pixel) ? info->y_offset : 0;
}

uint8_t png_get_rgb_to_gray_status(png_context *ctx) {
    return context_field_or_zero(ctx, &png_context::rgb_to_gray_status);
}

void *png_get_user_chunk_ptr(png_context *ctx) {
    return context_field_or_zero(ctx, &png_context::user_chunk_ptr);
}

uint32_t png_get_compression_buffer_size(png_context *ctx) {
    return context_field_or_zero(ctx, &png_context::compression_buffer_size);
}

uint32_t png_get_user_width_max(png_context *ctx) {
    return context_field_or_zero(ctx, &png_context::user_width_max);
}

uint32_t png_get_user_height_max(png_context *ctx) {
    return context_field_or_zero(ctx, &png_context::user_height_max);
}

uint32_t png_get_chunk_cache_max(png_context *ctx) {
    return context_field_or_zero(ctx, &png_context::user_chunk_cache_max);
}

uint32_t png_get_chunk_malloc_max(png_context *ctx) {
    return context_field_or_zero(ctx, &png_context::user_chunk_malloc_max);
}

}  // extern "C"
