// SPDX-License-Identifier: Zlib
// Chunk CRCs, computed only where the CRC policy will look at them.
#include "core/bytes.hpp"
#include "core/context.hpp"
#include "platform/zlib_routes.hpp"

namespace {

bool crc_wanted(const png_context *ctx) {
    if (!zedara::chunk_is_critical(ctx->chunk_name)) {
        constexpr uint32_t use_silently = FLAG_CRC_ANCILLARY_USE | FLAG_CRC_ANCILLARY_NOWARN;
        return (ctx->flags & use_silently) != use_silently;
    }
    return !(ctx->flags & FLAG_CRC_CRITICAL_IGNORE);
}

}  // namespace

extern "C" {

void png_reset_crc(png_context *ctx) { ctx->crc = uint32_t(zedara::z_crc32(0, nullptr, 0)); }

void png_calculate_crc(png_context *ctx, const uint8_t *data, uint32_t length) {
    if (crc_wanted(ctx)) ctx->crc = uint32_t(zedara::z_crc32(ctx->crc, data, length));
}

}  // extern "C"
