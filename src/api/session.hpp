// SPDX-License-Identifier: Zlib
// One call's state through the classic operations: the return point, the status and message, the
// byte source.
#pragma once

#include <zedara/png.h>
#include <zedara/zedara.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <type_traits>

namespace zedara::api {

// Where a read takes its bytes: memory, a FILE or the caller's callback.
struct Source {
    const uint8_t *data;
    size_t size;
    size_t pos;
    FILE *file;
    bool owns_file;
    zedara_read_cb read;
    void *user;
};

// Everything a call owns lives here, so that the frame holding the return
// point stays trivially destructible and both paths free the same things.
struct Session {
    jmp_buf jump;
    int status;
    char message[ZEDARA_MESSAGE_SIZE];
    bool limit_warning;  // the engine refused a chunk or a dimension over a limit
    char limit_text[ZEDARA_MESSAGE_SIZE];
    char warning[ZEDARA_MESSAGE_SIZE];  // the first warning, which a general error may explain
    png_context *ctx;
    png_info_record *info;
    bool writing;
    Source source;
    uint64_t bytes_read;     // from the source so far
    uint8_t ihdr_start[29];  // signature, IHDR length and type, and its 13 bytes
    bool holds_rows_only;    // a reader: a non-interlaced image is never held whole
    zedara_decode_options options;
};
static_assert(std::is_trivially_destructible_v<Session>);

// Records the failure (the first one wins) and leaves through the return point.
[[noreturn]] void fail(Session *s, int status, const char *message);
[[noreturn]] void fail_limit(Session *s, const char *what, uint64_t value, uint64_t limit);

// Runs body() under the session's return point; the status of the call.
template <typename Body>
int guarded(Session *s, Body body) {
    static_assert(std::is_trivially_destructible_v<Body>);
    if (setjmp(s->jump)) return s->status;
    body();
    return ZEDARA_OK;
}

// The options a caller passed (only the `size` bytes it knows), over the defaults.
bool resolve_decode_options(const zedara_decode_options *given, zedara_decode_options *out);
bool resolve_encode_options(const zedara_encode_options *given, zedara_encode_options *out);

// The decode options of a session: resolved as above and checked; bad ones
// leave the session failed with "Invalid decode options".
void take_decode_options(Session *s, const zedara_decode_options *given);

// A read context on the session's source with the session's callbacks and limits.
void open_read(Session *s);
// A write context with the session's callbacks; the caller sets the sink.
void open_write(Session *s);
// Opens path for reading into the session's source; an I/O failure otherwise.
int open_source_file(Session *s, const char *path);
// The pixel and byte limits, checked once the header is known; `bytes` is
// what the whole image takes.
void check_image_limits(Session *s, uint32_t width, uint32_t height, uint64_t bytes,
                        bool interlaced);
// A chunk the engine skipped for its size is a failure of this door.
void check_chunk_limit(Session *s);
// Frees the context and closes an owned file; safe on a session never opened.
void close_session(Session *s);

// Copies text into a message buffer of `size` bytes (none when null).
void copy_message(char *out, size_t size, const char *text);

// Whether the host keeps 16-bit samples little end first.
inline bool host_is_little_endian() {
    const uint16_t probe = 1;
    return *reinterpret_cast<const uint8_t *>(&probe) == 1;
}

}  // namespace zedara::api
