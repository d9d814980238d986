// SPDX-License-Identifier: Zlib
// Setters of the geometry and time chunks: oFFs, pHYs, pCAL, sCAL, tIME.
#include "info/info_copies.hpp"

namespace {

constexpr int pcal_params_max = 255;  // the count is one byte in the record

// The owned copies of one pCAL, made completely before the record changes so
// that a failure leaves the record's earlier pCAL intact.
struct PcalCopy {
    char *purpose;
    char *units;
    char **params;
    int nparams;
};

void release(png_context *ctx, PcalCopy &copy) {
    png_free(ctx, copy.purpose);
    png_free(ctx, copy.units);
    if (copy.params != nullptr) {
        for (int i = 0; i < copy.nparams; ++i) png_free(ctx, copy.params[i]);
        png_free(ctx, copy.params);
    }
}

// Returns the warning that stopped the copy, or null when everything was copied.
const char *make_pcal_copy(png_context *ctx, PcalCopy &copy, const char *purpose, const char *units,
                           char *const *params) {
    copy.purpose = zedara::copy_text_warn(ctx, purpose);
    if (copy.purpose == nullptr) return "Insufficient memory for pCAL purpose";
    copy.units = zedara::copy_text_warn(ctx, units);
    if (copy.units == nullptr) return "Insufficient memory for pCAL units";

    uint32_t bytes = 0;
    if (copy.nparams > pcal_params_max ||
        !zedara::array_bytes(int64_t(copy.nparams) + 1, sizeof(char *), &bytes))
        return "Insufficient memory for pCAL params";
    copy.params = static_cast<char **>(png_malloc_warn(ctx, bytes));
    if (copy.params == nullptr) return "Insufficient memory for pCAL params";
    std::memset(copy.params, 0, bytes);

    for (int i = 0; i < copy.nparams; ++i) {
        copy.params[i] = zedara::copy_text_warn(ctx, params != nullptr ? params[i] : nullptr);
        if (copy.params[i] == nullptr) return "Insufficient memory for pCAL parameter";
    }
    return nullptr;
}

}  // namespace

extern "C" {

void png_set_oFFs(png_context *ctx, png_info_record *info, int32_t x_offset, int32_t y_offset,
                  int unit) {
    if (ctx == nullptr || info == nullptr) return;
    info->x_offset = x_offset;
    info->y_offset = y_offset;
    info->offset_unit = uint8_t(unit);
    info->valid |= INFO_oFFs;
}

void png_set_pHYs(png_context *ctx, png_info_record *info, uint32_t x_pixels_per_unit,
                  uint32_t y_pixels_per_unit, int unit) {
    if (ctx == nullptr || info == nullptr) return;
    info->x_pixels_per_unit = x_pixels_per_unit;
    info->y_pixels_per_unit = y_pixels_per_unit;
    info->phys_unit = uint8_t(unit);
    info->valid |= INFO_pHYs;
}

void png_set_pCAL(png_context *ctx, png_info_record *info, const char *purpose, int32_t x0,
                  int32_t x1, int type, int nparams, const char *units, char *const *params) {
    if (ctx == nullptr || info == nullptr) return;
    PcalCopy copy{nullptr, nullptr, nullptr, nparams};
    if (const char *failure = make_pcal_copy(ctx, copy, purpose, units, params)) {
        release(ctx, copy);  // before the warning, whose callback may not return
        png_warning(ctx, failure);
        return;
    }
    // Replacing an earlier pCAL releases its copies instead of losing them.
    png_free_data(ctx, info, FREE_PCAL, 0);
    info->pcal_purpose = copy.purpose;
    info->pcal_x0 = x0;
    info->pcal_x1 = x1;
    info->pcal_type = uint8_t(type);
    info->pcal_nparams = uint8_t(nparams);
    info->pcal_units = copy.units;
    info->pcal_params = copy.params;
    info->valid |= INFO_pCAL;
    info->free_mask |= FREE_PCAL;
}

void png_set_sCAL(png_context *ctx, png_info_record *info, int unit, double width, double height) {
    if (ctx == nullptr || info == nullptr) return;
    info->scal_unit = uint8_t(unit);
    info->scal_width = width;
    info->scal_height = height;
    info->valid |= INFO_sCAL;
}

void png_set_tIME(png_context *ctx, png_info_record *info, const png_timestamp *time_stamp) {
    if (ctx == nullptr || info == nullptr || time_stamp == nullptr) return;
    // Once written, the time stays what the datastream says.
    if (ctx->mode & MODE_WROTE_tIME) return;
    info->time_stamp = *time_stamp;
    info->valid |= INFO_tIME;
}

}  // extern "C"
