// SPDX-License-Identifier: Zlib
// Reading a chunk whole: the memory limit, and blocks that grow with the
// data that actually arrives.
#include "read/handle_common.hpp"

namespace {

// The first block; later blocks double up to the chunk's length.
constexpr uint32_t first_piece = 8192;

void *allocate(png_context *ctx, uint32_t size, const char *no_memory) {
    return no_memory == nullptr ? png_malloc(ctx, size) : png_malloc_warn(ctx, size);
}

}  // namespace

namespace zedara {

bool chunk_within_memory_limit(png_context *ctx, uint32_t length) {
    const uint32_t limit = ctx->user_chunk_malloc_max;
    if (limit == 0 || uint64_t(length) + 1 < limit) return true;
    png_warning(ctx, chunk_too_large_message);
    return false;
}

bool read_chunk_in_pieces(png_context *ctx, uint8_t *&slot, uint32_t length, uint32_t extra,
                          const char *no_memory) {
    free_and_null(ctx, slot);
    // length < 2^31 (chunk headers refuse more) and extra is small: no wrap.
    uint32_t room = length < first_piece ? length : first_piece;
    uint32_t have = 0;
    for (;;) {
        auto *block = static_cast<uint8_t *>(allocate(ctx, room + extra, no_memory));
        if (block == nullptr) {
            free_and_null(ctx, slot);
            png_warning(ctx, no_memory);
            png_crc_finish(ctx, length - have);
            return false;
        }
        if (have != 0) std::memcpy(block, slot, have);
        png_free(ctx, slot);
        slot = block;
        png_crc_read(ctx, slot + have, room - have);
        have = room;
        if (have == length) return true;
        room = length - have > have ? 2 * have : length;
    }
}

}  // namespace zedara
