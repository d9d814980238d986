// SPDX-License-Identifier: Zlib
// Fixtures shared by the reader's suites: the start of a small gray image,
// its image data, and a user chunk callback that logs what it is shown.
#pragma once

#include "core/records.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "support/png_builder.hpp"

namespace ztest {

// Signature and an 8-bit gray IHDR, 2x2 unless asked otherwise: the start of
// most fixtures.
PngBuilder gray_header(uint32_t width = 2, uint32_t height = 2);
// The compressed rows of a 2x2 gray image (gray8_rows), as one IDAT's data.
Bytes gray_idat();

// What logging_callback saw, and what it answers.
struct CallbackLog {
    int result = 0;
    std::vector<std::string> seen;  // "name:data"
};
// A user chunk callback; its pointer (png_get_user_chunk_ptr) is a CallbackLog.
int logging_callback(png_context *ctx, png_unknown_record *chunk);

}  // namespace ztest
