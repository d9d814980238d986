// SPDX-License-Identifier: Zlib
// Errors and warnings: caller callbacks, default reports, the non-local return.
#include "core/context.hpp"

#include <cstdio>
#include <cstdlib>

namespace {

// Delivers warnings and errors to the caller's callbacks or to stderr. The chunk variants first
// put the current chunk type in front of the text and then use the plain functions. A warning
// returns to the code that raised it, but png_error does not: it leaves through the callback,
// through the stored jump function or by aborting. The context supplies the callbacks, the return
// point and the chunk name, and a null context falls back to the default report.
constexpr char hex_digits[] = "0123456789ABCDEF";
constexpr int chunk_message_size = 82;  // 16 type bytes, ": ", 63 text bytes, zero
constexpr int chunk_message_text_max = 63;

bool is_ascii_letter(uint8_t c) { return (c >= 65 && c <= 90) || (c >= 97 && c <= 122); }

// Renders "TYPE: message" with non-letters of the type shown as [XX].
void render_chunk_message(const png_context *ctx, char *out, const char *message) {
    int n = 0;
    for (int i = 0; i < 4; ++i) {
        uint8_t c = ctx->chunk_name[i];
        if (is_ascii_letter(c)) {
            out[n++] = char(c);
        } else {
            out[n++] = '[';
            // Two hex digits, high half first, so a byte of 0x0A appears as [0A].
            out[n++] = hex_digits[c >> 4];
            out[n++] = hex_digits[c & 0x0F];
            out[n++] = ']';
        }
    }
    if (message == nullptr) {
        out[n] = '\0';
        return;
    }
    out[n++] = ':';
    out[n++] = ' ';
    for (int i = 0; i < chunk_message_text_max && message[i] != '\0'; ++i) out[n++] = message[i];
    out[n] = '\0';
}

// A warning of the form "#NNN text" is handed on from its first space among
// positions 1 to 14, or from position 15 when there is none.
const char *skip_warning_number(const char *message) {
    // For "#12 text" the space is found at position 3 and the result is " text", with the space
    // still in front. Stopping at the terminator as well gives a short message without a space an
    // empty text.
    for (int i = 1; i < 15; ++i) {
        if (message[i] == ' ' || message[i] == '\0') return message + i;
    }
    return message + 15;
}

}  // namespace

extern "C" {

void png_set_error_fn(png_context *ctx, void *error_ptr, png_error_cb error_fn,
                      png_error_cb warning_fn) {
    if (ctx == nullptr) return;
    ctx->error_ptr = error_ptr;
    ctx->error_fn = error_fn;
    ctx->warning_fn = warning_fn;
}

void *png_get_error_ptr(png_context *ctx) { return ctx ? ctx->error_ptr : nullptr; }

jmp_buf *png_set_longjmp_fn(png_context *ctx, png_longjmp_cb longjmp_fn, uint32_t jmp_buf_size) {
    // A differing size means the caller was built with another jmp_buf layout; null then tells it
    // that nothing was installed.
    if (ctx == nullptr || jmp_buf_size != sizeof(jmp_buf)) return nullptr;
    ctx->longjmp_fn = longjmp_fn;
    return &ctx->error_return_point;
}

void png_warning(png_context *ctx, const char *message) {
    if (message == nullptr) message = "";
    const char *text = message;
    if (ctx != nullptr && message[0] == '#') text = skip_warning_number(message);
    if (ctx != nullptr && ctx->warning_fn != nullptr) {
        ctx->warning_fn(ctx, text);
        return;
    }
    std::fprintf(stderr, "Zozedaz warning: %s", text);
    std::fputc('\n', stderr);
}

void png_error(png_context *ctx, const char *message) {
    if (message == nullptr) message = "";
    // Rows a second thread still holds are finished first, as one thread
    // would have them when the error comes.
    if (ctx != nullptr && ctx->decode_pipeline_end != nullptr) ctx->decode_pipeline_end(ctx);
    if (ctx != nullptr && ctx->error_fn != nullptr) ctx->error_fn(ctx, message);
    std::fprintf(stderr, "Zozedaz error: %s", message);
    std::fputc('\n', stderr);
    if (ctx != nullptr && ctx->longjmp_fn != nullptr && zedara::return_point_is_set(ctx))
        ctx->longjmp_fn(ctx->error_return_point, 1);
    std::abort();
}

void png_chunk_warning(png_context *ctx, const char *message) {
    if (ctx == nullptr) {
        png_warning(nullptr, message);
        return;
    }
    char buffer[chunk_message_size];
    render_chunk_message(ctx, buffer, message);
    png_warning(ctx, buffer);
}

void png_chunk_error(png_context *ctx, const char *message) {
    // No return is needed here because png_error does not come back. The buffer below lives on the
    // stack, so a callback that jumps away must copy the text to keep it.
    if (ctx == nullptr) png_error(nullptr, message);
    char buffer[chunk_message_size];
    render_chunk_message(ctx, buffer, message);
    png_error(ctx, buffer);
}

}  // extern "C"
