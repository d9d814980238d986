// SPDX-License-Identifier: Zlib
// Readers of the colour chunks with a fixed layout: gAMA, sBIT, cHRM, sRGB,
// tRNS, bKGD, hIST.  Each keeps in the context what the read transformations
// need and stores the result in the information record.
#include <cstdio>

#include "read/handle_common.hpp"

namespace {

using zedara::ChunkRules;
using zedara::length_is;

// The handlers share one sequence: chunk_may_be_read with the chunk's rule table, a length test,
// the data through the CRC, checks on the values, then the setter for the record. A failed step
// returns before the setter, so the record does not receive that chunk. Results also depend on
// earlier chunks: the colour type and channel count decide layouts, num_palette bounds tRNS and
// hIST, and INFO_sRGB in the record makes gAMA and cHRM give way to sRGB. A null info is tested
// before its fields are read, and the sRGB comparisons are then left out.
constexpr ChunkRules gAMA_rules = {
    .missing_ihdr = "Missing IHDR before gAMA",
    .after_idat = "Invalid gAMA after IDAT",
    .after_plte = "Out of place gAMA chunk",
    .missing_plte = nullptr,
    .missing_plte_any_image = false,
    .missing_plte_skips = false,
    .duplicate_bit = INFO_gAMA,
    .duplicate_allowed_after_sRGB = true,
    .duplicate = "Duplicate gAMA chunk",
};
constexpr ChunkRules sBIT_rules = {
    .missing_ihdr = "Missing IHDR before sBIT",
    .after_idat = "Invalid sBIT after IDAT",
    .after_plte = "Out of place sBIT chunk",
    .missing_plte = nullptr,
    .missing_plte_any_image = false,
    .missing_plte_skips = false,
    .duplicate_bit = INFO_sBIT,
    .duplicate_allowed_after_sRGB = false,
    .duplicate = "Duplicate sBIT chunk",
};
// Like gAMA, this table sets duplicate_allowed_after_sRGB, because png_set_sRGB_gAMA_and_cHRM
// fills in both values: a real cHRM chunk after sRGB would otherwise look like a second one.
constexpr ChunkRules cHRM_rules = {
    .missing_ihdr = "Missing IHDR before cHRM",
    .after_idat = "Invalid cHRM after IDAT",
    .after_plte = "Out of place cHRM chunk",
    .missing_plte = nullptr,
    .missing_plte_any_image = false,
    .missing_plte_skips = false,
    .duplicate_bit = INFO_cHRM,
    .duplicate_allowed_after_sRGB = true,
    .duplicate = "Duplicate cHRM chunk",
};
constexpr ChunkRules sRGB_rules = {
    .missing_ihdr = "Missing IHDR before sRGB",
    .after_idat = "Invalid sRGB after IDAT",
    .after_plte = "Out of place sRGB chunk",
    .missing_plte = nullptr,
    .missing_plte_any_image = false,
    .missing_plte_skips = false,
    .duplicate_bit = INFO_sRGB,
    .duplicate_allowed_after_sRGB = false,
    .duplicate = "Duplicate sRGB chunk",
};
// Transparency belongs after the palette, so after_plte is null and missing_plte carries a message
// instead. missing_plte_skips stays false here, unlike in the bKGD and hIST tables; the handler
// has its own test of the length against num_palette.
constexpr ChunkRules tRNS_rules = {
    .missing_ihdr = "Missing IHDR before tRNS",
    .after_idat = "Invalid tRNS after IDAT",
    .after_plte = nullptr,
    .missing_plte = "Missing PLTE before tRNS",
    .missing_plte_any_image = false,
    .missing_plte_skips = false,
    .duplicate_bit = INFO_tRNS,
    .duplicate_allowed_after_sRGB = false,
    .duplicate = "Duplicate tRNS chunk",
};
constexpr ChunkRules bKGD_rules = {
    .missing_ihdr = "Missing IHDR before bKGD",
    .after_idat = "Invalid bKGD after IDAT",
    .after_plte = nullptr,
    .missing_plte = "Missing PLTE before bKGD",
    .missing_plte_any_image = false,
    .missing_plte_skips = true,
    .duplicate_bit = INFO_bKGD,
    .duplicate_allowed_after_sRGB = false,
    .duplicate = "Duplicate bKGD chunk",
};
// The only table with missing_plte_any_image set: a histogram has one count per palette entry, so
// it means nothing without a palette, whatever the colour type.
constexpr ChunkRules hIST_rules = {
    .missing_ihdr = "Missing IHDR before hIST",
    .after_idat = "Invalid hIST after IDAT",
    .after_plte = nullptr,
    .missing_plte = "Missing PLTE before hIST",
    .missing_plte_any_image = true,
    .missing_plte_skips = true,
    .duplicate_bit = INFO_hIST,
    .duplicate_allowed_after_sRGB = false,
    .duplicate = "Duplicate hIST chunk",
};

// Chunk values are in units of 1/100000, so 45455 becomes 0.45455. The division is done in double
// and only the result is narrowed to float.
constexpr float fixed_to_float(int32_t v) { return float(double(v) / 100000.0); }

bool is_colour(const png_context *ctx) { return (ctx->color_type & COLOR_MASK_COLOR) != 0; }
bool is_palette(const png_context *ctx) { return ctx->color_type == COLOR_TYPE_PALETTE; }

constexpr const char *srgb_gamma_conflict =
    "Ignoring incorrect gAMA value when sRGB is also present";
constexpr const char *srgb_chrm_conflict =
    "Ignoring incorrect cHRM value when sRGB is also present";

// The values behind a conflict go out as warnings too, so that a caller's
// warning callback sees them and nothing reaches standard error behind it.
void warn_chromaticities(png_context *ctx, const char *format, const float *v) {
    // The format must take exactly four doubles. Values come from 32-bit integers divided by
    // 100000, so one prints as at most 13 characters, such as -21474.836480; four of them and the
    // 18 characters of the formats used here make 70, which fits.
    char detail[96];
    std::snprintf(detail, sizeof detail, format, double(v[0]), double(v[1]), double(v[2]),
                  double(v[3]));
    png_warning(ctx, detail);
}

}  // namespace

extern "C" {

void png_handle_gAMA(png_context *ctx, png_info_record *info, uint32_t length) {
    if (!zedara::chunk_may_be_read(ctx, info, length, gAMA_rules)) return;
    if (!length_is(ctx, length, 4, "Incorrect gAMA chunk length")) return;
    uint8_t buf[4];
    if (!zedara::read_whole_chunk(ctx, buf, 4)) return;

    int32_t gamma = zedara::get_i32(buf);
    // Zero is refused before the context is touched, so an earlier gamma stays in force.
    if (gamma == 0) {
        png_warning(ctx, "Ignoring gAMA chunk with gamma=0");
        return;
    }
    // With sRGB already in the record, a gamma outside the window is dropped and both context
    // fields keep their values. One inside the window is stored like any other.
    if (info != nullptr && (info->valid & INFO_sRGB) && !zedara::srgb_gamma_window.holds(gamma)) {
        png_warning(ctx, srgb_gamma_conflict);
        char detail[40];
        std::snprintf(detail, sizeof detail, "gamma = (%d/100000)", int(gamma));
        png_warning(ctx, detail);
        return;
    }
    // The context and the record each get both the floating and the fixed form; a change to one
    // form has to be made to the other as well.
    ctx->gamma = fixed_to_float(gamma);
    ctx->gamma_fixed = gamma;
    png_set_gAMA(ctx, info, double(ctx->gamma));
    png_set_gAMA_fixed(ctx, info, gamma);
}

void png_handle_sBIT(png_context *ctx, png_info_record *info, uint32_t length) {
    if (!zedara::chunk_may_be_read(ctx, info, length, sBIT_rules)) return;
    // A palette image has one channel, but its significant bits describe the red, green and blue
    // of the palette entries, hence 3. The other types give one byte per channel: 1 for gray, 2
    // for gray with alpha, 3 for RGB and 4 for RGB with alpha.
    uint32_t expected = is_palette(ctx) ? 3u : uint32_t(ctx->channels);
    // The second test bounds the read by the size of buf, since the channel count comes from the
    // context.
    if (length != expected || expected > 4) {
        png_warning(ctx, "Incorrect sBIT chunk length");
        png_crc_finish(ctx, length);
        return;
    }
    // Zeroed because the chunk may be shorter than the buffer: for RGB buf[3] is not supplied and
    // for plain gray buf[1] is not, and alpha then reads as 0.
    uint8_t buf[4] = {0, 0, 0, 0};
    if (!zedara::read_whole_chunk(ctx, buf, length)) return;

    png_color8_bits &bits = ctx->significant_bits;
    if (is_colour(ctx)) {
        bits.red = buf[0];
        bits.green = buf[1];
        bits.blue = buf[2];
        bits.alpha = buf[3];
    } else {
        // The gray depth is copied to the three colour fields too, so code that looks at red,
        // green or blue finds the same value in a gray image.
        bits.gray = bits.red = bits.green = bits.blue = buf[0];
        bits.alpha = buf[1];
    }
    png_set_sBIT(ctx, info, &bits);
}

void png_handle_cHRM(png_context *ctx, png_info_record *info, uint32_t length) {
    if (!zedara::chunk_may_be_read(ctx, info, length, cHRM_rules)) return;
    if (!length_is(ctx, length, 32, "Incorrect cHRM chunk length")) return;
    uint8_t buf[32];
    if (!zedara::read_whole_chunk(ctx, buf, 32)) return;

    // The eight values come as x and y pairs in the order white, red, green, blue. The fixed form
    // is what gets compared and validated; the floats serve the warnings and the second setter.
    int32_t fixed[8];
    float frac[8];
    for (int i = 0; i < 8; ++i) {
        fixed[i] = zedara::get_i32(buf + 4 * i);
        frac[i] = fixed_to_float(fixed[i]);
    }
    if (info != nullptr && (info->valid & INFO_sRGB)) {
        // sRGB's chromaticities stand; only a disagreeing chunk is worth a word.
        if (!zedara::chrm_agrees_with_srgb(fixed)) {
            png_warning(ctx, srgb_chrm_conflict);
            warn_chromaticities(ctx, "wx=%f, wy=%f, rx=%f, ry=%f", frac);
            warn_chromaticities(ctx, "gx=%f, gy=%f, bx=%f, by=%f", frac + 4);
        }
        return;
    }
    // The fixed setter validates; the float form follows only values it
    // accepted, so a rejected chunk leaves cHRM unset instead of half stored.
    png_set_cHRM_fixed(ctx, info, fixed[0], fixed[1], fixed[2], fixed[3], fixed[4], fixed[5],
                       fixed[6], fixed[7]);
    // INFO_cHRM serves as the fixed setter's answer, as that call's result is not looked at.
    if (info != nullptr && (info->valid & INFO_cHRM))
        png_set_cHRM(ctx, info, frac[0], frac[1], frac[2], frac[3], frac[4], frac[5], frac[6],
                     frac[7]);
}

void png_handle_sRGB(png_context *ctx, png_info_record *info, uint32_t length) {
    if (!zedara::chunk_may_be_read(ctx, info, length, sRGB_rules)) return;
    if (!length_is(ctx, length, 1, "Incorrect sRGB chunk length")) return;
    uint8_t intent;
    if (!zedara::read_whole_chunk(ctx, &intent, 1)) return;
    // The four rendering intents are 0 to 3; a larger value leaves the record without sRGB.
    if (intent > 3) {
        png_warning(ctx, "Unknown sRGB intent");
        return;
    }
    // When sRGB comes after gAMA or cHRM, a disagreement only draws warnings and the handler still
    // goes on to the setter. Together with the tests in the gAMA and cHRM handlers this makes sRGB
    // prevail in either order.
    if (info != nullptr) {
        if ((info->valid & INFO_gAMA) && !zedara::srgb_gamma_window.holds(info->gamma_fixed)) {
            png_warning(ctx, srgb_gamma_conflict);
            char detail[48];
            std::snprintf(detail, sizeof detail, "incorrect gamma=(%d/100000)",
                          int(ctx->gamma_fixed));
            png_warning(ctx, detail);
        }
        if ((info->valid & INFO_cHRM) && !zedara::chrm_agrees_with_srgb(info->chrm_fixed))
            png_warning(ctx, srgb_chrm_conflict);
    }
    png_set_sRGB_gAMA_and_cHRM(ctx, info, intent);
}

void png_handle_tRNS(png_context *ctx, png_info_record *info, uint32_t length) {
    if (!zedara::chunk_may_be_read(ctx, info, length, tRNS_rules)) return;
    // Zeroed so that the setter never copies bytes the chunk did not supply.
    uint8_t alpha[256] = {};
    uint8_t sample[6];
    png_color16_value &colour = ctx->transparent_color;

    // Gray and RGB images name a single transparent colour, so trans_count is 1 and alpha stays
    // zero. A palette image supplies one alpha byte per entry, starting at entry 0. Other colour
    // types end up in the default case, which skips the data.
    switch (ctx->color_type) {
        case COLOR_TYPE_GRAY:
            if (!length_is(ctx, length, 2, "Incorrect tRNS chunk length")) return;
            png_crc_read(ctx, sample, 2);
            ctx->trans_count = 1;
            colour.gray = zedara::get_u16(sample);
            break;
        case COLOR_TYPE_RGB:
            if (!length_is(ctx, length, 6, "Incorrect tRNS chunk length")) return;
            png_crc_read(ctx, sample, 6);
            ctx->trans_count = 1;
            colour.red = zedara::get_u16(sample);
            colour.green = zedara::get_u16(sample + 2);
            colour.blue = zedara::get_u16(sample + 4);
            break;
        case COLOR_TYPE_PALETTE:
            // A chunk shorter than the palette is fine: 3 bytes for 16 entries cover entries 0 to
            // 2. The limit of 256 protects the alpha array independently of num_palette. If the
            // context has no palette entries yet, any nonempty chunk fails here.
            if (length > ctx->num_palette || length > 256) {
                png_warning(ctx, "Incorrect tRNS chunk length");
                png_crc_finish(ctx, length);
                return;
            }
            if (length == 0) {
                png_warning(ctx, "Zero length tRNS chunk");
                png_crc_finish(ctx, 0);
                return;
            }
            png_crc_read(ctx, alpha, length);
            ctx->trans_count = uint16_t(length);
            break;
        default:
            png_warning(ctx, "tRNS chunk not allowed with alpha channel");
            png_crc_finish(ctx, length);
            return;
    }
    // The count was set before the CRC could be judged. After a mismatch that was only warned
    // about it goes back to 0, so the context does not announce transparency taken from damaged
    // data.
    if (png_crc_finish(ctx, 0) != 0) {
        ctx->trans_count = 0;
        return;
    }
    png_set_tRNS(ctx, info, alpha, ctx->trans_count, &colour);
}

void png_handle_bKGD(png_context *ctx, png_info_record *info, uint32_t length) {
    if (!zedara::chunk_may_be_read(ctx, info, length, bKGD_rules)) return;
    // The palette test has to come first, here and below, because the palette colour type has the
    // colour bit set as well. It stores one index byte, RGB three 16-bit samples, and gray one.
    uint32_t expected = is_palette(ctx) ? 1u : is_colour(ctx) ? 6u : 2u;
    if (!length_is(ctx, length, expected, "Incorrect bKGD chunk length")) return;
    uint8_t buf[6];
    if (!zedara::read_whole_chunk(ctx, buf, expected)) return;

    png_color16_value &bg = ctx->background;
    if (is_palette(ctx)) {
        bg.index = buf[0];
        // The index can be checked only against a palette the record knows. For 16 entries, 15 is
        // the last one accepted and 16 is dropped with a warning. Without a palette in the record
        // the index is passed on as it is, with no colour looked up.
        if (info != nullptr && info->num_palette != 0) {
            if (bg.index >= info->num_palette) {
                png_warning(ctx, "Incorrect bKGD chunk index value");
                return;
            }
            // The context's palette always has room for 256 entries.
            if (ctx->palette != nullptr) {
                // The palette's 8-bit samples are copied without scaling, so 255 stays 255 in the
                // wider field.
                bg.red = ctx->palette[bg.index].red;
                bg.green = ctx->palette[bg.index].green;
                bg.blue = ctx->palette[bg.index].blue;
            }
        }
    } else if (is_colour(ctx)) {
        bg.red = zedara::get_u16(buf);
        bg.green = zedara::get_u16(buf + 2);
        bg.blue = zedara::get_u16(buf + 4);
    } else {
        // The gray level goes to all colour fields, so the background can be used as gray or as
        // RGB.
        bg.gray = bg.red = bg.green = bg.blue = zedara::get_u16(buf);
    }
    png_set_bKGD(ctx, info, &bg);
}

void png_handle_hIST(png_context *ctx, png_info_record *info, uint32_t length) {
    if (!zedara::chunk_may_be_read(ctx, info, length, hIST_rules)) return;
    // The division drops an odd last byte. With 4 palette entries a length of 9 still gives 4 and
    // is accepted; 8 bytes are read, and the CRC call below skips the remaining 1.
    uint32_t entries = length / 2;
    if (entries != ctx->num_palette || entries > 256) {
        png_warning(ctx, "Incorrect hIST chunk length");
        png_crc_finish(ctx, length);
        return;
    }
    // Room for the 256 two-byte counts that the test above lets through.
    uint8_t raw[512];
    png_crc_read(ctx, raw, 2 * entries);
    if (png_crc_finish(ctx, length - 2 * entries) != 0) return;
    // 256 entries, zeroed: the setter copies as many as the record's palette has.
    uint16_t hist[256] = {};
    for (uint32_t i = 0; i < entries; ++i) hist[i] = zedara::get_u16(raw + 2 * i);
    png_set_hIST(ctx, info, hist);
}

}  // extern "C"
