// SPDX-License-Identifier: Zlib
// Writers of the third-edition chunks: cICP and mDCV before PLTE; cLLI, eXIf
// and acTL before IDAT (acTL only when the writer asked for an animation).  A value the chunk
// cannot carry is refused with a warning and the chunk left out, as the setters do.
#include "animation/animation.hpp"
#include "core/bytes.hpp"
#include "core/context.hpp"
#include "info/info_copies.hpp"
#include "write/ancillary.hpp"

using namespace zedara;

namespace {

// PNG four-byte unsigned integers stop at 2^31 - 1, while the info fields are full uint32_t
// values, so the top half of their range has to be refused before saving.
constexpr uint32_t largest_png_uint = 0x7FFFFFFFu;

void write_cICP(png_context *ctx, const png_info_record *info) {
    // PNG samples are RGB, so the third byte, the matrix coefficients, has to be 0; the fourth is
    // a full-range flag and can only be 0 or 1. The first two bytes go out unchecked.
    if (info->cicp[2] != 0 || info->cicp[3] > 1) {
        png_warning(ctx, "Invalid cICP values not written");
        return;
    }
    png_write_chunk(ctx, chunk_type("cICP"), info->cicp, 4);
}

void write_mDCV(png_context *ctx, const png_info_record *info) {
    uint8_t buf[24];
    // Checking and saving share one loop. A bad value at any index returns before png_write_chunk,
    // so a half-filled buf never reaches the stream.
    for (int i = 0; i < 8; ++i) {
        if (info->mdcv_chromaticities[i] > 50000) {
            png_warning(ctx, "Invalid mDCV values not written");
            return;
        }
        png_save_uint_16(buf + 2 * i, info->mdcv_chromaticities[i]);
    }
    // Only the maximum is compared with the PNG limit: once min <= max holds, the minimum is
    // within it too. Equal values pass.
    if (info->mdcv_max_luminance > largest_png_uint ||
        info->mdcv_min_luminance > info->mdcv_max_luminance) {
        png_warning(ctx, "Invalid mDCV values not written");
        return;
    }
    png_save_uint_32(buf + 16, info->mdcv_max_luminance);
    png_save_uint_32(buf + 20, info->mdcv_min_luminance);
    png_write_chunk(ctx, chunk_type("mDCV"), buf, 24);
}

void write_cLLI(png_context *ctx, const png_info_record *info) {
    // Zero is accepted for both fields; only values above the PNG limit are refused.
    if (info->clli_max_cll > largest_png_uint || info->clli_max_fall > largest_png_uint) {
        png_warning(ctx, "Invalid cLLI values not written");
        return;
    }
    uint8_t buf[8];
    png_save_uint_32(buf, info->clli_max_cll);
    png_save_uint_32(buf + 4, info->clli_max_fall);
    png_write_chunk(ctx, chunk_type("cLLI"), buf, 8);
}

void write_eXIf(png_context *ctx, const png_info_record *info) {
    if (!exif_header_ok(info->exif, info->exif_length)) {
        png_warning(ctx, "Invalid eXIf data not written");
        return;
    }
    png_write_chunk(ctx, chunk_type("eXIf"), info->exif, info->exif_length);
}

}  // namespace

namespace zedara {

// A writer that refuses its values just returns, so one bad chunk does not hold back the next.
void write_png3_before_PLTE(png_context *ctx, const png_info_record *info) {
    if (info->valid & INFO_cICP) write_cICP(ctx, info);
    if (info->valid & INFO_mDCV) write_mDCV(ctx, info);
}

void write_png3_before_IDAT(png_context *ctx, const png_info_record *info) {
    if (info->valid & INFO_cLLI) write_cLLI(ctx, info);
    if (info->valid & INFO_eXIf) write_eXIf(ctx, info);
    if ((info->valid & INFO_acTL) && (ctx->flags & FLAG_ANIMATION_ASKED)) write_acTL(ctx, info);
}

}  // namespace zedara
