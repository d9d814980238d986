// SPDX-License-Identifier: Zlib
// Getters of the third-edition chunks: the chunk's valid bit when the record
// holds it and the outputs were given, else 0.
#include "info/getter_checks.hpp"

using zedara::all_given;
using zedara::has;

extern "C" {

// The four values come out in the order the record keeps them: primaries, transfer function,
// matrix, full-range flag. Nothing is written unless the record passes the check and all four
// outputs are given, so a return of 0 means the caller's variables are as they were.
uint32_t png_get_cICP(png_context *ctx, png_info_record *info, uint8_t *colour_primaries,
                      uint8_t *transfer_function, uint8_t *matrix_coefficients,
                      uint8_t *video_full_range_flag) {
    if (!has(ctx, info, INFO_cICP) ||
        !all_given(colour_primaries, transfer_function, matrix_coefficients, video_full_range_flag))
        return 0;
    *colour_primaries = info->cicp[0];
    *transfer_function = info->cicp[1];
    *matrix_coefficients = info->cicp[2];
    *video_full_range_flag = info->cicp[3];
    return INFO_cICP;
}

// Hands out the stored integers unscaled; png_get_mDCV gives the same data as real numbers. The
// two luminances are checked together with the record, the eight chromaticities in a loop of their
// own.
uint32_t png_get_mDCV_fixed(png_context *ctx, png_info_record *info, uint32_t *red_x,
                            uint32_t *red_y, uint32_t *green_x, uint32_t *green_y, uint32_t *blue_x,
                            uint32_t *blue_y, uint32_t *white_x, uint32_t *white_y,
                            uint32_t *max_luminance, uint32_t *min_luminance) {
    // The order here must match mdcv_chromaticities: red, green, blue, white, x before y. Building
    // the array only copies pointers, so null ones do no harm before the loop below has looked at
    // them.
    uint32_t *out[8] = {red_x, red_y, green_x, green_y, blue_x, blue_y, white_x, white_y};
    if (!has(ctx, info, INFO_mDCV) || !all_given(max_luminance, min_luminance)) return 0;
    // Runs to its end before the first store, so one missing output means that none is written.
    for (uint32_t *o : out)
        if (o == nullptr) return 0;
    for (int i = 0; i < 8; ++i) *out[i] = info->mdcv_chromaticities[i];
    *max_luminance = info->mdcv_max_luminance;
    *min_luminance = info->mdcv_min_luminance;
    return INFO_mDCV;
}

// Same checks and same order of points as png_get_mDCV_fixed, with the integers scaled on the way
// out.
uint32_t png_get_mDCV(png_context *ctx, png_info_record *info, double *red_x, double *red_y,
                      double *green_x, double *green_y, double *blue_x, double *blue_y,
                      double *white_x, double *white_y, double *max_luminance,
                      double *min_luminance) {
    double *out[8] = {red_x, red_y, green_x, green_y, blue_x, blue_y, white_x, white_y};
    if (!has(ctx, info, INFO_mDCV) || !all_given(max_luminance, min_luminance)) return 0;
    for (double *o : out)
        if (o == nullptr) return 0;
    // One chromaticity step is 0.00002, so a stored 15635 becomes 0.3127 and 50000 becomes 1.0.
    // Luminance has a finer step of 0.0001: a stored 10000000 becomes 1000.
    for (int i = 0; i < 8; ++i) *out[i] = double(info->mdcv_chromaticities[i]) * 0.00002;
    *max_luminance = double(info->mdcv_max_luminance) * 0.0001;
    *min_luminance = double(info->mdcv_min_luminance) * 0.0001;
    return INFO_mDCV;
}

// Raw integers in steps of 0.0001; png_get_cLLI does the scaling.
uint32_t png_get_cLLI_fixed(png_context *ctx, png_info_record *info, uint32_t *max_cll,
                            uint32_t *max_fall) {
    if (!has(ctx, info, INFO_cLLI) || !all_given(max_cll, max_fall)) return 0;
    *max_cll = info->clli_max_cll;
    *max_fall = info->clli_max_fall;
    return INFO_cLLI;
}

// A stored 10000000 is returned as 1000.0. Both outputs are required, even by a caller that wants
// only one.
uint32_t png_get_cLLI(png_context *ctx, png_info_record *info, double *max_cll, double *max_fall) {
    if (!has(ctx, info, INFO_cLLI) || !all_given(max_cll, max_fall)) return 0;
    *max_cll = double(info->clli_max_cll) * 0.0001;
    *max_fall = double(info->clli_max_fall) * 0.0001;
    return INFO_cLLI;
}

// Gives the record's own pointer, not a copy: a write through it changes the record's data, and it
// must not be used after the record lets go of that block. Length is in bytes.
uint32_t png_get_eXIf(png_context *ctx, png_info_record *info, uint8_t **exif, uint32_t *length) {
    if (!has(ctx, info, INFO_eXIf) || !all_given(exif, length)) return 0;
    *exif = info->exif;
    *length = info->exif_length;
    return INFO_eXIf;
}

// Both counts are passed on as stored. In the APNG convention a play count of 0 means endless
// looping, so a caller must not take it for a missing value; only the return value tells whether
// the chunk is there.
uint32_t png_get_acTL(png_context *ctx, png_info_record *info, uint32_t *num_frames,
                      uint32_t *num_plays) {
    if (!has(ctx, info, INFO_acTL) || !all_given(num_frames, num_plays)) return 0;
    *num_frames = info->num_frames;
    *num_plays = info->num_plays;
    return INFO_acTL;
}

}  // extern "C"
