// SPDX-License-Identifier: Zlib
// Setters of the third-edition chunks: cICP, mDCV, cLLI, eXIf and acTL.  Each
// refuses values the chunk cannot carry with a warning and leaves the record
// as it was.
#include "info/info_copies.hpp"

namespace {

// PNG keeps four-byte unsigned integers within 31 bits, so every count, length and luminance below
// is held to this limit.
constexpr uint32_t largest_png_uint = 0x7FFFFFFFu;
constexpr uint32_t chromaticity_max = 50000;  // 1.0 in units of 0.00002

// A false result makes a setter return silently, since without a context there is nothing to send
// a warning to.
bool usable(const png_context *ctx, const png_info_record *info) {
    return ctx != nullptr && info != nullptr;
}

// value × scale rounded, or -1 when it falls outside 0 .. limit (NaN included).
int64_t scaled_unit(double value, double scale, uint32_t limit) {
    // Adding 0.5 lets the cast below round to nearest: 0.708 at scale 50000 gives 35400.5, which
    // truncates to 35400.
    double scaled = value * scale + 0.5;
    // The first test is written as a negation because every comparison with NaN is false, so NaN
    // lands in the refused branch. The upper bound carries the same 0.5 as `scaled`: exactly
    // `limit` passes, while 50000.25 against 50000 is refused rather than rounded down. Below
    // zero, up to half a unit is accepted and becomes 0.
    if (!(scaled >= 0.0) || scaled > double(limit) + 0.5) return -1;
    return int64_t(scaled);
}

}  // namespace

namespace zedara {

bool exif_header_ok(const uint8_t *exif, uint32_t length) {
    // The length test must come first, as both comparisons read four bytes.
    if (exif == nullptr || length < 4) return false;
    // A TIFF header opens with its byte order mark and then the number 42 in that order, so 0x2a
    // is the last byte here and the third in the little-endian form.
    static constexpr uint8_t big[4] = {'M', 'M', 0, 0x2a};
    static constexpr uint8_t little[4] = {'I', 'I', 0x2a, 0};
    return std::memcmp(exif, big, 4) == 0 || std::memcmp(exif, little, 4) == 0;
}

}  // namespace zedara

extern "C" {

void png_set_cICP(png_context *ctx, png_info_record *info, int colour_primaries,
                  int transfer_function, int matrix_coefficients, int video_full_range_flag) {
    if (!usable(ctx, info)) return;
    // The parameters are ints, so the range is checked before the casts to uint8_t below; 256
    // would otherwise be stored as 0.
    if (colour_primaries < 0 || colour_primaries > 255 || transfer_function < 0 ||
        transfer_function > 255) {
        png_warning(ctx, "Invalid cICP code point");
        return;
    }
    // Zero is the one value accepted, which is why the third byte is later stored as a constant.
    if (matrix_coefficients != 0) {
        png_warning(ctx, "Invalid cICP matrix coefficients");
        return;
    }
    if (video_full_range_flag != 0 && video_full_range_flag != 1) {
        png_warning(ctx, "Invalid cICP full range flag");
        return;
    }
    info->cicp[0] = uint8_t(colour_primaries);
    info->cicp[1] = uint8_t(transfer_function);
    info->cicp[2] = 0;
    info->cicp[3] = uint8_t(video_full_range_flag);
    info->valid |= INFO_cICP;
}

void png_set_mDCV_fixed(png_context *ctx, png_info_record *info, uint32_t red_x, uint32_t red_y,
                        uint32_t green_x, uint32_t green_y, uint32_t blue_x, uint32_t blue_y,
                        uint32_t white_x, uint32_t white_y, uint32_t max_luminance,
                        uint32_t min_luminance) {
    if (!usable(ctx, info)) return;
    const uint32_t c[8] = {red_x, red_y, green_x, green_y, blue_x, blue_y, white_x, white_y};
    // The limit of 50000 also fits in 16 bits, so the narrowing to uint16_t further down loses
    // nothing.
    for (uint32_t v : c) {
        if (v > chromaticity_max) {
            png_warning(ctx, "Invalid mDCV chromaticity");
            return;
        }
    }
    // The minimum needs no limit of its own: it may not exceed the maximum, which has just been
    // bounded. Equal values are accepted.
    if (max_luminance > largest_png_uint || min_luminance > max_luminance) {
        png_warning(ctx, "Invalid mDCV luminance");
        return;
    }
    for (int i = 0; i < 8; ++i) info->mdcv_chromaticities[i] = uint16_t(c[i]);
    info->mdcv_max_luminance = max_luminance;
    info->mdcv_min_luminance = min_luminance;
    info->valid |= INFO_mDCV;
}

void png_set_mDCV(png_context *ctx, png_info_record *info, double red_x, double red_y,
                  double green_x, double green_y, double blue_x, double blue_y, double white_x,
                  double white_y, double max_luminance, double min_luminance) {
    if (!usable(ctx, info)) return;
    const double c[8] = {red_x, red_y, green_x, green_y, blue_x, blue_y, white_x, white_y};
    int64_t fixed[8];
    // Every coordinate is converted before anything is stored, so a bad one late in the list
    // cannot leave a half-written set.
    for (int i = 0; i < 8; ++i) {
        fixed[i] = scaled_unit(c[i], 50000.0, chromaticity_max);
        if (fixed[i] < 0) {
            png_warning(ctx, "Invalid mDCV chromaticity");
            return;
        }
    }
    // Luminance is counted in units of 0.0001, so 1000.0 becomes 10000000 and the largest accepted
    // value is about 214748.36. Whether the minimum exceeds the maximum is left to the fixed-point
    // setter.
    int64_t max_l = scaled_unit(max_luminance, 10000.0, largest_png_uint);
    int64_t min_l = scaled_unit(min_luminance, 10000.0, largest_png_uint);
    if (max_l < 0 || min_l < 0) {
        png_warning(ctx, "Invalid mDCV luminance");
        return;
    }
    // All ten values now lie between 0 and their limits, so the casts from int64_t are exact.
    png_set_mDCV_fixed(ctx, info, uint32_t(fixed[0]), uint32_t(fixed[1]), uint32_t(fixed[2]),
                       uint32_t(fixed[3]), uint32_t(fixed[4]), uint32_t(fixed[5]),
                       uint32_t(fixed[6]), uint32_t(fixed[7]), uint32_t(max_l), uint32_t(min_l));
}

void png_set_cLLI_fixed(png_context *ctx, png_info_record *info, uint32_t max_cll,
                        uint32_t max_fall) {
    if (!usable(ctx, info)) return;
    // The two levels are checked separately; no order between them is required.
    if (max_cll > largest_png_uint || max_fall > largest_png_uint) {
        png_warning(ctx, "Invalid cLLI light level");
        return;
    }
    info->clli_max_cll = max_cll;
    info->clli_max_fall = max_fall;
    info->valid |= INFO_cLLI;
}

void png_set_cLLI(png_context *ctx, png_info_record *info, double max_cll, double max_fall) {
    if (!usable(ctx, info)) return;
    int64_t cll = scaled_unit(max_cll, 10000.0, largest_png_uint);
    int64_t fall = scaled_unit(max_fall, 10000.0, largest_png_uint);
    if (cll < 0 || fall < 0) {
        png_warning(ctx, "Invalid cLLI light level");
        return;
    }
    png_set_cLLI_fixed(ctx, info, uint32_t(cll), uint32_t(fall));
}

void png_set_eXIf(png_context *ctx, png_info_record *info, const uint8_t *exif, uint32_t length) {
    if (!usable(ctx, info)) return;
    // The header check also turns away a null pointer and fewer than four bytes, so the copy below
    // always has a real source.
    if (!zedara::exif_header_ok(exif, length) || length > largest_png_uint) {
        png_warning(ctx, "Invalid eXIf data");
        return;
    }
    // The copy is made before the old block is released. A failed allocation therefore leaves the
    // earlier data in place, and a caller may pass the record's own block as the source.
    uint8_t *copy = zedara::copy_bytes_warn(ctx, exif, length);
    if (copy == nullptr) {
        png_warning(ctx, "Insufficient memory for eXIf chunk data");
        return;
    }
    png_free_data(ctx, info, FREE_EXIF, 0);
    info->exif = copy;
    info->exif_length = length;
    // The record owns the copy, not the caller's buffer, and this bit marks it as the record's to
    // free.
    info->free_mask |= FREE_EXIF;
    info->valid |= INFO_eXIf;
}

void png_set_acTL(png_context *ctx, png_info_record *info, uint32_t num_frames,
                  uint32_t num_plays) {
    if (!usable(ctx, info)) return;
    // At least one frame is required, but zero plays is valid: in APNG it means looping without
    // end.
    if (num_frames == 0 || num_frames > largest_png_uint || num_plays > largest_png_uint) {
        png_warning(ctx, "Invalid acTL values");
        return;
    }
    info->num_frames = num_frames;
    info->num_plays = num_plays;
    info->valid |= INFO_acTL;
    // A writer given acTL by its own context asks for an animation; a record
    // filled by a reader does not make one.
    ctx->flags |= FLAG_ANIMATION_ASKED;
}

}  // extern "C"
