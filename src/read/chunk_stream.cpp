// SPDX-License-Identifier: Zlib
// The chunk primitives of the reader: headers, data through the CRC, finishing
// a chunk under the caller's CRC policy, chunk type validation.
#include <cstring>

#include "core/bytes.hpp"
#include "core/context.hpp"
#include "read/byte_source.hpp"
#include "read/chunk.hpp"

namespace {

constexpr uint32_t crit_bits = FLAG_CRC_CRITICAL_USE | FLAG_CRC_CRITICAL_IGNORE;
constexpr uint32_t ancil_bits = FLAG_CRC_ANCILLARY_USE | FLAG_CRC_ANCILLARY_NOWARN;

// Whether the stored CRC of the current chunk is compared at all.
bool crc_compared(const png_context *ctx) {
    if (zedara::chunk_is_critical(ctx->chunk_name)) return !(ctx->flags & FLAG_CRC_CRITICAL_IGNORE);
    return (ctx->flags & ancil_bits) != ancil_bits;
}

// A mismatch is survivable (warning, chunk dropped by its reader) for an
// ancillary chunk unless "error and stop" was chosen, and for a critical chunk
// only under "warn and use".
bool crc_mismatch_is_warning(const png_context *ctx) {
    if (zedara::chunk_is_critical(ctx->chunk_name))
        return (ctx->flags & FLAG_CRC_CRITICAL_USE) != 0;
    return !(ctx->flags & FLAG_CRC_ANCILLARY_NOWARN);
}

bool is_ascii_letter(uint8_t c) { return (c >= 65 && c <= 90) || (c >= 97 && c <= 122); }

// Flag bits that each CRC action leaves set; action 5 changes nothing.
constexpr int crc_no_change = 5;
constexpr uint32_t crit_action_bits[] = {0, 0, 0, FLAG_CRC_CRITICAL_USE, crit_bits};
constexpr uint32_t ancil_action_bits[] = {0, FLAG_CRC_ANCILLARY_NOWARN, 0, FLAG_CRC_ANCILLARY_USE,
                                          ancil_bits};
constexpr int crc_action_count = int(sizeof crit_action_bits / sizeof crit_action_bits[0]);

uint32_t action_bits(const uint32_t *table, int action) {
    return (action >= 0 && action < crc_action_count) ? table[action] : 0;
}

// Stand-in for the scratch buffer when a caller has set its size to 0, so that
// skipping still makes progress.
constexpr uint32_t fallback_skip_size = 256;

}  // namespace

namespace zedara {

uint32_t begin_chunk(png_context *ctx, const uint8_t *header) {
    uint32_t length = png_get_uint_31(ctx, header);
    std::memcpy(ctx->chunk_name, header + 4, 4);
    ctx->chunk_name[4] = 0;
    png_reset_crc(ctx);
    png_calculate_crc(ctx, ctx->chunk_name, 4);
    return length;
}

}  // namespace zedara

extern "C" {

uint32_t png_get_uint_31(png_context *ctx, const uint8_t *buf) {
    uint32_t value = zedara::get_u32(buf);
    if (value > 0x7FFFFFFFu) png_error(ctx, "PNG unsigned integer out of range");
    return value;
}

void png_check_chunk_name(png_context *ctx, const uint8_t *chunk_name) {
    for (int i = 0; i < 4; ++i)
        if (!is_ascii_letter(chunk_name[i])) png_chunk_error(ctx, "invalid chunk type");
}

uint32_t png_read_chunk_header(png_context *ctx) {
    if (ctx == nullptr) return 0;
    uint32_t length = 0;
    zedara::take_chunk_header(ctx, zedara::sequential_switches, zedara::ChunkHeader::checked,
                              length);
    return length;
}

void png_crc_read(png_context *ctx, uint8_t *buf, uint32_t length) {
    if (ctx == nullptr) return;
    png_read_data(ctx, buf, length);
    png_calculate_crc(ctx, buf, length);
}

int png_crc_error(png_context *ctx) {
    if (ctx == nullptr) return 0;
    bool compared = crc_compared(ctx);
    uint8_t stored[4];
    ctx->io_state = IO_READING | IO_CHUNK_CRC;
    png_read_data(ctx, stored, 4);
    return (compared && zedara::get_u32(stored) != ctx->crc) ? 1 : 0;
}

int png_crc_finish(png_context *ctx, uint32_t skip) {
    if (ctx == nullptr) return 0;
    uint8_t fallback[fallback_skip_size];
    uint8_t *scratch = ctx->compression_buffer;
    uint32_t piece = ctx->compression_buffer_size;
    if (scratch == nullptr || piece == 0) {
        scratch = fallback;
        piece = fallback_skip_size;
    }
    while (skip > piece) {
        png_crc_read(ctx, scratch, piece);
        skip -= piece;
    }
    if (skip != 0) png_crc_read(ctx, scratch, skip);

    if (!png_crc_error(ctx)) return 0;
    if (crc_mismatch_is_warning(ctx)) {
        png_chunk_warning(ctx, "CRC error");
        return 1;
    }
    png_chunk_error(ctx, "CRC error");
}

void png_set_crc_action(png_context *ctx, int crit_action, int ancil_action) {
    if (ctx == nullptr) return;
    if (crit_action != crc_no_change) {
        if (crit_action == CRC_WARN_DISCARD)
            png_warning(ctx, "Can't discard critical data on CRC error");
        ctx->flags = (ctx->flags & ~crit_bits) | action_bits(crit_action_bits, crit_action);
    }
    if (ancil_action != crc_no_change)
        ctx->flags = (ctx->flags & ~ancil_bits) | action_bits(ancil_action_bits, ancil_action);
}

}  // extern "C"
