// Library calls under a return point, shared by zpng's reader and writer code.
#pragma once

#include <zedara/png.h>

#include <csetjmp>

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

}  // namespace zpng
