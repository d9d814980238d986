// SPDX-License-Identifier: Zlib
// Setters of the colour chunks: gAMA, cHRM with its check, sRGB, iCCP.
#include "info/info_copies.hpp"

namespace {

// The largest gamma, to two decimals, whose fixed form still fits an int32: 21474.83 * 100000 is
// 2147483000, below 2147483647, while 21474.84 would pass it.
constexpr double gamma_max = 21474.83;
// The fixed form of 1.0, so 0.3127 is held as 31270. The fixed gamma uses the same scale.
constexpr int32_t chromaticity_unit = 100000;

// Member order matters: png_check_cHRM_fixed fills this by position, and the setters lay out their
// value arrays in the same order, white first, then red, green and blue.
struct Chromaticities {
    int32_t white_x, white_y, red_x, red_y, green_x, green_y, blue_x, blue_y;
};

// Rejects negative values and a white point whose y is not positive.
bool any_negative(const Chromaticities &c) {
    // Zero is allowed for every value except white y.
    return c.white_x < 0 || c.white_y <= 0 || c.red_x < 0 || c.red_y < 0 || c.green_x < 0 ||
           c.green_y < 0 || c.blue_x < 0 || c.blue_y < 0;
}

// x + y of a point must not pass 1; 64-bit so that no value overflows.
bool beyond_unit(int32_t x, int32_t y) { return int64_t(x) > int64_t(chromaticity_unit) - y; }

// The triangle has zero area when the two cross-product terms agree.  The
// differences wrap as 32-bit values, matching the fixed-width arithmetic.
bool zero_area(const Chromaticities &c) {
    // Compares (green_x - red_x) * (blue_y - red_y) with (green_y - red_y) * (blue_x - red_x). For
    // the sRGB points the terms are -34000 * -27000 and 27000 * -49000, which differ, so the
    // triangle passes. Three points on one line, or two equal ones, give equal terms.
    uint32_t p1_high, p1_low, p2_high, p2_low;
    png_64bit_product(uint32_t(c.green_x) - uint32_t(c.red_x),
                      uint32_t(c.blue_y) - uint32_t(c.red_y), &p1_high, &p1_low);
    png_64bit_product(uint32_t(c.green_y) - uint32_t(c.red_y),
                      uint32_t(c.blue_x) - uint32_t(c.red_x), &p2_high, &p2_low);
    return p1_high == p2_high && p1_low == p2_low;
}

// Keeps the float and fixed forms in step and marks the chunk present. Both gamma setters limit
// their value before coming here.
void store_gamma(png_info_record *info, float gamma, int32_t gamma_fixed) {
    info->gamma = gamma;
    info->gamma_fixed = gamma_fixed;
    info->valid |= INFO_gAMA;
}

}  // namespace

extern "C" {

// Builds the product from 16-bit halves. With a and b both 0x18000, lo is 0x40000000 and mid is
// 0x14000, which gives high 2 and low 0x40000000. Either output may be null when it is not wanted.
void png_64bit_product(uint32_t a, uint32_t b, uint32_t *high, uint32_t *low) {
    uint32_t a_high = a >> 16, a_low = a & 0xFFFF;
    uint32_t b_high = b >> 16, b_low = b & 0xFFFF;
    // The product of two 16-bit halves is at most 0xFFFE0001, so this cannot overflow.
    uint32_t lo = a_low * b_low;
    uint32_t mid = a_high * b_low + a_low * b_high + (lo >> 16);  // carry out dropped
    if (high != nullptr) *high = (mid >> 16) + a_high * b_high;
    if (low != nullptr) *low = (lo & 0xFFFF) | (mid << 16);
}

// Returns 1 when the points are usable and 0 otherwise, with one warning for each failed test. It
// stores nothing; png_set_cHRM_fixed uses the result to decide whether to touch the record.
int32_t png_check_cHRM_fixed(png_context *ctx, int32_t white_x, int32_t white_y, int32_t red_x,
                             int32_t red_y, int32_t green_x, int32_t green_y, int32_t blue_x,
                             int32_t blue_y) {
    if (ctx == nullptr) return 0;
    const Chromaticities c{white_x, white_y, red_x, red_y, green_x, green_y, blue_x, blue_y};
    struct Test {
        bool fails;
        const char *message;
    };
    // All tests are evaluated while the array is built, so a failure in one does not hide the
    // others. A point with x + y of exactly 100000 still passes.
    const Test tests[] = {
        {any_negative(c), "Ignoring attempt to set negative chromaticity value"},
        {beyond_unit(c.white_x, c.white_y), "Invalid cHRM white point"},
        {beyond_unit(c.red_x, c.red_y), "Invalid cHRM red point"},
        {beyond_unit(c.green_x, c.green_y), "Invalid cHRM green point"},
        {beyond_unit(c.blue_x, c.blue_y), "Invalid cHRM blue point"},
        {zero_area(c), "Ignoring attempt to set cHRM RGB triangle with zero area"},
    };
    int32_t result = 1;
    for (const Test &test : tests) {
        if (!test.fails) continue;
        png_warning(ctx, test.message);
        result = 0;
    }
    return result;
}

// Takes gamma as a real number, limits it from above and stores it in both forms; 0.45455 gives a
// fixed value of 45455.
void png_set_gAMA(png_context *ctx, png_info_record *info, double gamma) {
    if (ctx == nullptr || info == nullptr) return;
    if (gamma > gamma_max) {
        png_warning(ctx, "Limiting gamma to 21474.83");
        gamma = gamma_max;
    }
    store_gamma(info, float(gamma), zedara::to_fixed_point(gamma));
    // Zero is stored all the same. The warning comes last because its callback may not return, and
    // by then the record is complete.
    if (gamma == 0) png_warning(ctx, "Setting gamma=0");
}

void png_set_gAMA_fixed(png_context *ctx, png_info_record *info, int32_t gamma) {
    if (ctx == nullptr || info == nullptr) return;
    if (gamma < 0) {
        png_warning(ctx, "Setting negative gamma to zero");
        gamma = 0;
    }
    // Dividing as double keeps the fraction, which an integer division would lose: 45455 becomes
    // 0.45455.
    store_gamma(info, float(gamma / double(chromaticity_unit)), gamma);
    if (gamma == 0) png_warning(ctx, "Setting gamma=0");
}

// Stores the eight values in both forms without calling png_check_cHRM_fixed; that test belongs to
// the fixed setter.
void png_set_cHRM(png_context *ctx, png_info_record *info, double white_x, double white_y,
                  double red_x, double red_y, double green_x, double green_y, double blue_x,
                  double blue_y) {
    if (ctx == nullptr || info == nullptr) return;
    const double values[8] = {white_x, white_y, red_x, red_y, green_x, green_y, blue_x, blue_y};
    for (int i = 0; i < 8; ++i) {
        info->chrm[i] = float(values[i]);
        info->chrm_fixed[i] = zedara::to_fixed_point(values[i]);
    }
    info->valid |= INFO_cHRM;
}

// When the check fails, the record keeps its earlier cHRM and valid bit. The float form is derived
// from the integers, so 31270 is kept as 0.3127.
void png_set_cHRM_fixed(png_context *ctx, png_info_record *info, int32_t white_x, int32_t white_y,
                        int32_t red_x, int32_t red_y, int32_t green_x, int32_t green_y,
                        int32_t blue_x, int32_t blue_y) {
    if (ctx == nullptr || info == nullptr) return;
    if (!png_check_cHRM_fixed(ctx, white_x, white_y, red_x, red_y, green_x, green_y, blue_x,
                              blue_y))
        return;
    const int32_t values[8] = {white_x, white_y, red_x, red_y, green_x, green_y, blue_x, blue_y};
    for (int i = 0; i < 8; ++i) {
        info->chrm_fixed[i] = values[i];
        info->chrm[i] = float(values[i] / double(chromaticity_unit));
    }
    info->valid |= INFO_cHRM;
}

void png_set_sRGB(png_context *ctx, png_info_record *info, int intent) {
    if (ctx == nullptr || info == nullptr) return;
    info->srgb_intent = uint8_t(intent);
    info->valid |= INFO_sRGB;
}

// Records the intent together with the matching gamma and primaries. Each pair of calls writes the
// same two fields and the later call wins, but both agree: 0.3127f rounds to 31270 through
// to_fixed_point, the same as the fixed call gives.
void png_set_sRGB_gAMA_and_cHRM(png_context *ctx, png_info_record *info, int intent) {
    if (ctx == nullptr || info == nullptr) return;
    png_set_sRGB(ctx, info, intent);
    png_set_gAMA(ctx, info, 0.45455f);
    png_set_gAMA_fixed(ctx, info, 45455);
    png_set_cHRM_fixed(ctx, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
    png_set_cHRM(ctx, info, 0.3127f, 0.3290f, 0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f);
}

// Both copies are made before the record changes, so running out of memory leaves the earlier
// profile in place.
void png_set_iCCP(png_context *ctx, png_info_record *info, const char *name, int compression_type,
                  const uint8_t *profile, uint32_t length) {
    if (ctx == nullptr || info == nullptr || name == nullptr || profile == nullptr) return;
    char *name_copy = zedara::copy_text_warn(ctx, name);
    if (name_copy == nullptr) {
        png_warning(ctx, "Insufficient memory to process iCCP chunk");
        return;
    }
    uint8_t *profile_copy = zedara::copy_bytes_warn(ctx, profile, length);
    if (profile_copy == nullptr) {
        // The name is released before the warning, whose callback may not return.
        png_free(ctx, name_copy);
        png_warning(ctx, "Insufficient memory to process iCCP profile");
        return;
    }

    // Releases the earlier profile only now that its replacement is complete; the caller's
    // pointers are no longer read after this point.
    png_free_data(ctx, info, FREE_ICCP, 0);
    info->icc_length = length;
    info->icc_name = name_copy;
    info->icc_profile = profile_copy;
    info->icc_compression = uint8_t(compression_type);
    // Marks name and profile as owned by the record, so that png_free_data releases them.
    info->free_mask |= FREE_ICCP;
    info->valid |= INFO_iCCP;
}

}  // extern "C"
