// SPDX-License-Identifier: Zlib
// Library calls under a return point, and reading a PNG held in memory,
// shared by zpng's reader and writer code.
#pragma once

#include <zedara/png.h>

#include <cctype>
#include <csetjmp>
#include <cstring>
#include <string>
#include <vector>

namespace zpng {

// Runs `steps` under a return point; false when they raised an error.  Only
// references live between here and the library, so nothing is jumped over.
template <typename Steps>
bool protect(png_context *ctx, Steps &&steps) {
    if (setjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)))) return false;
    steps();
    return true;
}

// For error callbacks: back to the return point of `protect` at once, so
// that the library does not add its own report of the error to the caller's.
[[noreturn]] inline void leave_to_return_point(png_context *ctx) {
    longjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)), 1);
}

// A library message in zpng's style, which goes on in lower case after the
// file's name: "Not a PNG file" becomes "not a PNG file"; a leading name in
// capitals ("IDAT: CRC error") stays.
inline std::string library_message(const char *text) {
    std::string out = text == nullptr ? "" : text;
    if (out.size() > 1 && std::isupper((unsigned char)out[0]) &&
        std::islower((unsigned char)out[1]))
        out[0] = char(std::tolower((unsigned char)out[0]));
    return out;
}

// For read callbacks: the next `length` bytes of a PNG held in memory, from
// `pos` on; a file that ends early is an error.
inline void read_held_bytes(png_context *ctx, uint8_t *data, uint32_t length,
                            const std::vector<uint8_t> &png, size_t &pos) {
    if (png.size() - pos < length) png_error(ctx, "the file ends early");
    std::memcpy(data, png.data() + pos, length);
    pos += length;
}

}  // namespace zpng
