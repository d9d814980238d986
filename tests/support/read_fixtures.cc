// SPDX-License-Identifier: Zlib
#include "support/read_fixtures.hpp"

namespace ztest {

// Builds the opening and image data of a small gray PNG, and logs what a user chunk callback is
// shown before giving back the log's preset answer.
PngBuilder gray_header(uint32_t width, uint32_t height) {
    PngBuilder b;
    b.signature().ihdr(width, height, 8, COLOR_TYPE_GRAY);
    return b;
}

Bytes gray_idat() { return zlib_compress(gray8_rows(2, 2)); }

int logging_callback(png_context *ctx, png_unknown_record *chunk) {
    auto *log = static_cast<CallbackLog *>(png_get_user_chunk_ptr(ctx));
    // Null data becomes an empty literal, which holds only with size 0.
    std::string data(chunk->data ? reinterpret_cast<char *>(chunk->data) : "", chunk->size);
    log->seen.push_back(std::string(reinterpret_cast<char *>(chunk->name)) + ":" + data);
    return log->result;
}

}  // namespace ztest
