// SPDX-License-Identifier: Zlib
// Setters of the header, palette and palette-related chunks: IHDR with its
// check, PLTE, tRNS, hIST, bKGD, sBIT.
#include "info/info_copies.hpp"

namespace {

// Applies on top of the user limits: raising user_width_max above 1000000 does not let a width of
// 1000001 through.
constexpr uint32_t fixed_dimension_max = 1000000;
// The largest value PNG permits in a four-byte integer, 2^31 - 1.
constexpr uint32_t dimension_limit = 2147483647;
// Beyond this width a row of 8 bytes per pixel plus the filter byte and
// slack no longer fits a 32-bit size.
constexpr uint32_t pixel_width_limit = 0x1FFFFF7E;
// One entry for each value of an 8-bit index. The palette, alpha and histogram arrays all get this
// many entries, whatever count is in use.
constexpr uint32_t palette_capacity = 256;
// The one nonzero filter method that can pass, and only through mng_filter_64_allowed.
constexpr int filter_method_mng_64 = 64;

bool bit_depth_allowed(int bit_depth) {
    return bit_depth == 1 || bit_depth == 2 || bit_depth == 4 || bit_depth == 8 || bit_depth == 16;
}

bool color_type_allowed(int color_type) {
    // The type is a sum of bits: 1 for palette, 2 for colour, 4 for alpha. Palette is valid only
    // together with colour and without alpha, which leaves out 1, 5 and 7.
    return color_type == 0 || color_type == 2 || color_type == 3 || color_type == 4 ||
           color_type == 6;
}

// Judges only the pairing. Gray accepts whatever depth it is given, so a gray depth of 3 passes
// here and is caught by bit_depth_allowed.
bool depth_fits_color_type(int color_type, int bit_depth) {
    if (color_type == COLOR_TYPE_PALETTE) return bit_depth <= 8;
    if (color_type == COLOR_TYPE_RGB || color_type == COLOR_TYPE_GRAY_ALPHA ||
        color_type == COLOR_TYPE_RGB_ALPHA)
        return bit_depth >= 8;
    return true;
}

// Needs all of these at once: the feature permitted through png_permit_mng_features, method 64, no
// PNG signature seen, and an RGB type with or without alpha.
bool mng_filter_64_allowed(const png_context *ctx, int filter_method, int color_type) {
    return (ctx->mng_features & MNG_ALLOW_FILTER_64) && filter_method == filter_method_mng_64 &&
           !(ctx->mode & MODE_HAVE_SIGNATURE) &&
           (color_type == COLOR_TYPE_RGB || color_type == COLOR_TYPE_RGB_ALPHA);
}

uint8_t channels_of(int color_type) {
    // Palette must come first: its type also carries the colour bit and would otherwise count as 3
    // channels. Type 4 gives 1 + 1 = 2, type 6 gives 3 + 1 = 4.
    if (color_type == COLOR_TYPE_PALETTE) return 1;
    uint8_t channels = (color_type & COLOR_MASK_COLOR) ? 3 : 1;
    if (color_type & COLOR_MASK_ALPHA) ++channels;
    return channels;
}

uint32_t largest_sample(uint8_t bit_depth) {
    // Depth 4 gives 15 and depth 8 gives 255. Depths from 16 up skip the shift, which would be
    // undefined from 32 on.
    return bit_depth >= 16 ? 0xFFFFu : (1u << bit_depth) - 1;
}

// Reads the depth and colour type from the record, so IHDR has to be set first. In a 2-bit gray
// image the largest sample is 3 and a gray of 4 is out of range. Types other than gray and RGB are
// not judged.
bool transparent_color_out_of_range(const png_info_record *info, const png_color16_value *color) {
    uint32_t max = largest_sample(info->bit_depth);
    if (info->color_type == COLOR_TYPE_GRAY) return color->gray > max;
    if (info->color_type == COLOR_TYPE_RGB)
        return color->red > max || color->green > max || color->blue > max;
    return false;
}

}  // namespace

extern "C" {

// Warns about each failed test, then raises a single error if at least one of them makes the
// header unusable. It reads the limits, mode and MNG features from the context, so those must be
// set beforehand.
void png_check_IHDR(png_context *ctx, uint32_t width, uint32_t height, int bit_depth,
                    int color_type, int interlace_method, int compression_method,
                    int filter_method) {
    if (ctx == nullptr) return;
    const bool have_signature = (ctx->mode & MODE_HAVE_SIGNATURE) != 0;
    struct Test {
        bool fails;
        const char *message;
        // False for a test that only warns and does not by itself lead to the error.
        bool invalidates;
    };
    // Every test runs so that the caller hears about every fault at once.
    const Test tests[] = {
        {width == 0, "Image width is zero in IHDR", true},
        {height == 0, "Image height is zero in IHDR", true},
        {width > ctx->user_width_max || width > fixed_dimension_max,
         "Image width exceeds user limit in IHDR", true},
        {height > ctx->user_height_max || height > fixed_dimension_max,
         "Image height exceeds user limit in IHDR", true},
        {width > dimension_limit, "Invalid image width in IHDR", true},
        {height > dimension_limit, "Invalid image height in IHDR", true},
        {width > pixel_width_limit, "Width is too large for Zozedaz to process pixels", false},
        {!bit_depth_allowed(bit_depth), "Invalid bit depth in IHDR", true},
        {!color_type_allowed(color_type), "Invalid color type in IHDR", true},
        {!depth_fits_color_type(color_type, bit_depth),
         "Invalid color type/bit depth combination in IHDR", true},
        {interlace_method > 1, "Unknown interlace method in IHDR", true},
        {compression_method != 0, "Unknown compression method in IHDR", true},
        {have_signature && ctx->mng_features != 0,
         "MNG features are not allowed in a PNG datastream", false},
        {filter_method != 0 && !mng_filter_64_allowed(ctx, filter_method, color_type),
         "Unknown filter method in IHDR", true},
        {filter_method != 0 && have_signature, "Invalid filter method in IHDR", true},
    };
    // Collected over the whole loop, because png_error does not return and would cut off the
    // remaining warnings.
    bool invalid = false;
    for (const Test &test : tests) {
        if (!test.fails) continue;
        png_warning(ctx, test.message);
        invalid = invalid || test.invalidates;
    }
    if (invalid) png_error(ctx, "Invalid IHDR data");
}

void png_set_IHDR(png_context *ctx, png_info_record *info, uint32_t width, uint32_t height,
                  int bit_depth, int color_type, int interlace_method, int compression_method,
                  int filter_method) {
    if (ctx == nullptr || info == nullptr) return;
    // Stored before the check: an error leaves the values the caller gave.
    info->width = width;
    info->height = height;
    // These fields are one byte wide, so the casts drop higher bits.
    info->bit_depth = uint8_t(bit_depth);
    info->color_type = uint8_t(color_type);
    info->compression_type = uint8_t(compression_method);
    info->filter_type = uint8_t(filter_method);
    info->interlace_type = uint8_t(interlace_method);

    // Gets the caller's full values, not the narrowed fields: a bit depth of 264 is stored as 8
    // but is still refused here.
    png_check_IHDR(ctx, width, height, bit_depth, color_type, interlace_method, compression_method,
                   filter_method);

    // Derived only after the check has passed. An 8-bit RGBA image has 4 channels and a pixel
    // depth of 32, so a width of 100 gives 400 bytes per row. The largest pixel depth, 16 * 4 =
    // 64, fits the byte.
    info->channels = channels_of(color_type);
    info->pixel_depth = uint8_t(info->bit_depth * info->channels);
    info->rowbytes = width > pixel_width_limit ? 0 : PNG_ROWBYTES(info->pixel_depth, width);
}

// Replaces the palette with a copy. IHDR should be set first, since the colour type decides how a
// bad count is treated.
void png_set_PLTE(png_context *ctx, png_info_record *info, const png_rgb_triple *palette,
                  int num_palette) {
    if (ctx == nullptr || info == nullptr) return;
    // The cast turns a negative count into a huge one, so a single comparison rejects both ends:
    // -1 becomes 4294967295.
    if (uint32_t(num_palette) > palette_capacity) {
        // A palette image cannot do without its palette, so this is an error; for other types the
        // chunk is dropped with a warning and the earlier palette stays.
        if (info->color_type == COLOR_TYPE_PALETTE) png_error(ctx, "Invalid palette length");
        png_warning(ctx, "Invalid palette length");
        return;
    }
    png_free_data(ctx, info, FREE_PLTE, 0);
    // Always room for every index a byte can hold, so later lookups by
    // pixel value never leave the array.
    ctx->palette = static_cast<png_rgb_triple *>(
        png_calloc(ctx, palette_capacity * uint32_t(sizeof(png_rgb_triple))));
    if (palette != nullptr && num_palette > 0)
        std::memcpy(ctx->palette, palette, size_t(num_palette) * sizeof(png_rgb_triple));
    // Context and record share one array, and the free_mask bit set below makes the record's
    // release cover it.
    info->palette = ctx->palette;
    info->num_palette = ctx->num_palette = uint16_t(num_palette);
    info->free_mask |= FREE_PLTE;
    info->valid |= INFO_PLTE;
}

// Alpha holds one byte per palette entry; transparent_color is the single colour used by gray and
// RGB images. Either may be null.
void png_set_tRNS(png_context *ctx, png_info_record *info, const uint8_t *alpha, int count,
                  const png_color16_value *transparent_color) {
    if (ctx == nullptr || info == nullptr) return;
    if (alpha != nullptr) {
        png_free_data(ctx, info, FREE_TRNS, 0);
        info->palette_alpha = static_cast<uint8_t *>(png_malloc(ctx, palette_capacity));
        ctx->palette_alpha = info->palette_alpha;
        // The array is ours whatever the count, so it is released with the record.
        info->free_mask |= FREE_TRNS;
        if (count > 0 && uint32_t(count) <= palette_capacity)
            std::memcpy(info->palette_alpha, alpha, size_t(count));
        else
            count = 0;  // no entry copied: no entry to count
    }
    if (transparent_color != nullptr) {
        // Only a warning: the colour is stored as given, out of range or not.
        if (transparent_color_out_of_range(info, transparent_color))
            png_warning(ctx, "tRNS chunk has out-of-range samples for bit_depth");
        info->transparent_color = *transparent_color;
        // A colour alone counts as one entry, otherwise the test at the end would leave the chunk
        // unmarked.
        if (count == 0) count = 1;
    }
    info->trans_count = uint16_t(count);
    if (count != 0) info->valid |= INFO_tRNS;
}

// The histogram comes without a length; the record's palette count supplies it, so PLTE must be
// set before this.
void png_set_hIST(png_context *ctx, png_info_record *info, const uint16_t *hist) {
    if (ctx == nullptr || info == nullptr || hist == nullptr) return;
    if (info->num_palette == 0 || info->num_palette > palette_capacity) {
        png_warning(ctx, "Invalid palette size, hIST allocation skipped");
        return;
    }
    png_free_data(ctx, info, FREE_HIST, 0);
    ctx->palette_hist = static_cast<uint16_t *>(
        png_malloc_warn(ctx, palette_capacity * uint32_t(sizeof(uint16_t))));
    // The earlier histogram has already been released here, so a failed allocation leaves none.
    if (ctx->palette_hist == nullptr) {
        png_warning(ctx, "Insufficient memory for hIST chunk data");
        return;
    }
    // Copies one 16-bit count per palette entry in use: 16 colours mean 32 bytes of the 512
    // allocated.
    std::memcpy(ctx->palette_hist, hist, size_t(info->num_palette) * sizeof(uint16_t));
    info->hist = ctx->palette_hist;
    info->valid |= INFO_hIST;
    info->free_mask |= FREE_HIST;
}

void png_set_bKGD(png_context *ctx, png_info_record *info, const png_color16_value *background) {
    if (ctx == nullptr || info == nullptr || background == nullptr) return;
    // The structure is copied by value, so the caller may reuse its own. Samples are not compared
    // with the bit depth here.
    info->background = *background;
    info->valid |= INFO_bKGD;
}

void png_set_sBIT(png_context *ctx, png_info_record *info,
                  const png_color8_bits *significant_bits) {
    // Like bKGD, a plain copy with nothing to release, hence no free_mask bit.
    if (ctx == nullptr || info == nullptr || significant_bits == nullptr) return;
    info->significant_bits = *significant_bits;
    info->valid |= INFO_sBIT;
}

}  // extern "C"
