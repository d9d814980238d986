// SPDX-License-Identifier: Zlib
// The session of one call: messages kept from stderr, statuses, byte sources, limits.
#include "api/session.hpp"

#include "api/formats.hpp"

#include "core/bytes.hpp"

#include <cerrno>
#include <cinttypes>
#include <cstring>

namespace zedara::api {
namespace {

// Engine messages by the status they mean; anything else is broken data.
struct MessageStatus {
    // Searched for with strstr, so the text may sit anywhere inside the engine's message.
    const char *text;
    int status;
};
constexpr MessageStatus message_statuses[] = {
    {"Not a PNG file", ZEDARA_ERROR_NOT_PNG},
    {"PNG file corrupted by ASCII conversion", ZEDARA_ERROR_NOT_PNG},
    {"Out of Memory", ZEDARA_ERROR_OUT_OF_MEMORY},
    {"Insufficient memory", ZEDARA_ERROR_OUT_OF_MEMORY},
    {"Row has too many bytes to allocate in memory", ZEDARA_ERROR_LIMIT},
    {"Write Error", ZEDARA_ERROR_IO},
};

// Warnings that mean the engine refused something for a limit this door set.
constexpr const char *limit_warnings[] = {
    "Exceeded size limit while",
    "exceeds user limit in IHDR",
};

// The table is walked in order and the first entry found decides, so a text that contains another
// must come before it.
int status_of(const char *message) {
    for (const MessageStatus &m : message_statuses)
        if (std::strstr(message, m.text) != nullptr) return m.status;
    return ZEDARA_ERROR_BROKEN_DATA;
}

Session *session_of(png_context *ctx) { return static_cast<Session *>(png_get_error_ptr(ctx)); }

// Runs inside the engine and never returns to it: each path ends in fail, which jumps to the
// session's return point. The engine must therefore only be called while that point is live, as it
// is within guarded.
void on_error(png_context *ctx, const char *message) {
    Session *s = session_of(ctx);
    // "Invalid IHDR data" follows the warning that names the limit.
    if (s->limit_warning) fail(s, ZEDARA_ERROR_LIMIT, s->limit_text);
    // The error text alone says little, so the kept warning is appended, giving "Invalid IHDR
    // data: " and then the warning. The buffer has room for two messages; fail cuts the result to
    // the size of one. The status still comes from the bare message, which matches no table entry
    // and so means broken data.
    if (std::strcmp(message, "Invalid IHDR data") == 0 && s->warning[0] != '\0') {
        char text[2 * ZEDARA_MESSAGE_SIZE];
        std::snprintf(text, sizeof text, "%s: %s", message, s->warning);
        fail(s, status_of(message), text);
    }
    fail(s, status_of(message), message);
}

// Unlike on_error this returns, and the engine carries on. It only leaves notes in the session,
// which on_error and check_chunk_limit read later.
void on_warning(png_context *ctx, const char *message) {
    Session *s = session_of(ctx);
    if (s->warning[0] == '\0') copy_message(s->warning, sizeof s->warning, message);
    // The first limit warning is the one reported, so later ones must not overwrite limit_text.
    if (s->limit_warning) return;
    for (const char *w : limit_warnings) {
        if (std::strstr(message, w) == nullptr) continue;
        s->limit_warning = true;
        copy_message(s->limit_text, sizeof s->limit_text, message);
    }
}

// Channels a decode into `format` gives for this colour type (without tRNS).
unsigned channels_for(zedara_format format, unsigned color_type) {
    // Indexed by PNG colour type. Palette images (type 3) count as 3 channels because their pixels
    // expand to RGB; types 1 and 5 do not exist in PNG and give 0.
    static constexpr unsigned by_type[7] = {1, 0, 3, 3, 2, 0, 4};
    unsigned own = color_type < 7 ? by_type[color_type] : 0;
    unsigned asked = zedara_format_channels(format);
    return asked ? asked : own;
}

// Watches the bytes that pass: the limits are checked as soon as IHDR gives
// the size, before the engine reads on or allocates.
void observe(Session *s, const uint8_t *data, uint32_t length) {
    // Called by the three readers once a block has arrived complete. The header may be spread over
    // several blocks: with reads of 8, 8 and 13 bytes, the first two calls end at 8 and 16 and
    // return early, and the third reaches 29 and runs the check.
    const uint64_t start = s->bytes_read, end = start + length;
    s->bytes_read = end;
    // Once 29 bytes have passed, later blocks are only counted, so the header check runs a single
    // time.
    if (start >= sizeof s->ihdr_start) return;
    // Both bounds matter: a block may end before the header is complete or run well past it.
    for (uint64_t i = start; i < end && i < sizeof s->ihdr_start; ++i)
        s->ihdr_start[i] = data[i - start];
    // Offset 12 is the chunk type, after the 8 signature bytes and the 4-byte chunk length. When
    // IHDR is not there, no limit is checked here and the engine judges the data.
    if (end < sizeof s->ihdr_start || std::memcmp(s->ihdr_start + 12, "IHDR", 4) != 0) return;
    // From here the IHDR fields are width at 0, height at 4, bit depth at 8, colour type at 9 and
    // interlace method at 12.
    const uint8_t *h = s->ihdr_start + 16;
    // Bytes per sample: two when the file has 16-bit samples or the output format spends more
    // bytes than it has channels, for example 8 bytes on 4 channels. Depths below 8 count as one
    // whole byte.
    const unsigned depth = h[8] == 16 || zedara_format_bytes_per_pixel(s->options.format) >
                                             zedara_format_channels(s->options.format)
                               ? 2
                               : 1;
    const uint64_t pixels = uint64_t(get_u32(h)) * get_u32(h + 4);
    check_image_limits(s, get_u32(h), get_u32(h + 4),
                       pixels * channels_for(s->options.format, h[9]) * depth, h[12] != 0);
}

// Data that end early: not a PNG when even the signature's bytes differ.
[[noreturn]] void fail_short(Session *s, const uint8_t *got, size_t n) {
    // bytes_read is still 0 only while the first block is incomplete, because observe counts whole
    // blocks. Three bytes that agree with the signature are reported as a truncated PNG, three
    // that differ as not a PNG, and an empty source as an unexpected end.
    if (s->bytes_read == 0 && n != 0 && std::memcmp(got, png_signature_bytes, n < 8 ? n : 8) != 0)
        fail(s, ZEDARA_ERROR_NOT_PNG, "Not a PNG file");
    fail(s, ZEDARA_ERROR_BROKEN_DATA, "Unexpected end of PNG data");
}

void read_memory(png_context *ctx, uint8_t *out, uint32_t length) {
    Session *s = static_cast<Session *>(png_get_io_ptr(ctx));
    Source &src = s->source;
    // pos never passes size, so the subtraction cannot wrap, whereas pos + length could.
    if (src.size - src.pos < length) fail_short(s, src.data + src.pos, src.size - src.pos);
    std::memcpy(out, src.data + src.pos, length);
    src.pos += length;
    observe(s, out, length);
}

void read_file(png_context *ctx, uint8_t *out, uint32_t length) {
    Session *s = static_cast<Session *>(png_get_io_ptr(ctx));
    size_t got = std::fread(out, 1, length, s->source.file);
    if (got == length) return observe(s, out, length);
    // A short fread means either an error or the end of the file; ferror tells them apart, and
    // only the end goes on to fail_short.
    if (std::ferror(s->source.file)) fail(s, ZEDARA_ERROR_IO, "Read error on the PNG file");
    fail_short(s, out, got);
}

void read_callback(png_context *ctx, uint8_t *out, uint32_t length) {
    Session *s = static_cast<Session *>(png_get_io_ptr(ctx));
    uint32_t have = 0;
    // The callback may deliver less than was asked, so it is called until the block is full. A
    // negative result is a read error and 0 is the end of the data.
    while (have < length) {
        long got = s->source.read(s->source.user, out + have, length - have);
        if (got < 0) fail(s, ZEDARA_ERROR_IO, "The read callback failed");
        if (got == 0) fail_short(s, out, have);
        have += uint32_t(got);
    }
    // Reported once for the whole block, not per callback result, so bytes_read stays 0 while the
    // first block is being gathered, as fail_short expects.
    observe(s, out, length);
}

// In the options 0 means no limit, but the engine needs a number: it gets 2^31 - 1, the largest
// dimension PNG allows.
uint32_t limit_or_none(uint32_t limit) { return limit == 0 ? 0x7FFFFFFFu : limit; }

// The caller's struct may be older (smaller) than ours: copy what it has.
template <typename Options>
bool resolve(const Options *given, Options *out) {
    // `out` must already hold the defaults, since a null pointer leaves them all in place.
    if (given == nullptr) return true;
    // A struct that claims fewer bytes than a size_t could not even hold its own size field.
    if (given->size < sizeof(size_t)) return false;
    // If the caller's struct has 16 bytes and ours 40, the first 16 are copied and the other 24
    // keep their defaults. A larger struct is cut to the part known here.
    size_t n = given->size < sizeof(Options) ? given->size : sizeof(Options);
    std::memcpy(static_cast<void *>(out), given, n);
    // The copy brought in the caller's size; from here on the struct is a full one of ours.
    out->size = sizeof(Options);
    return true;
}

// The one-call decode reads the whole image: its threads are those of the
// classic API's whole-image read.
void apply_decode_threads(png_context *ctx, int threads) { png_set_decode_threads(ctx, threads); }

}  // namespace

void copy_message(char *out, size_t size, const char *text) {
    if (out == nullptr || size == 0) return;
    // snprintf cuts long text and still ends it with a zero. Passing the text as an argument keeps
    // any percent signs in it literal.
    std::snprintf(out, size, "%s", text);
}

void fail(Session *s, int status, const char *message) {
    // A failure recorded earlier keeps its status and message; the jump is made either way.
    if (s->status == ZEDARA_OK) {
        s->status = status;
        copy_message(s->message, sizeof s->message, message);
    }
    // longjmp runs no destructors, so whatever must be freed has to be reachable from the session,
    // where close_session finds it.
    std::longjmp(s->jump, 1);
}

void fail_limit(Session *s, const char *what, uint64_t value, uint64_t limit) {
    char text[ZEDARA_MESSAGE_SIZE];
    // Gives, for example, "5000000 pixels: over the limit of 1000000 pixels".
    std::snprintf(text, sizeof text, "%" PRIu64 " %s: over the limit of %" PRIu64 " %s", value,
                  what, limit, what);
    fail(s, ZEDARA_ERROR_LIMIT, text);
}

bool resolve_decode_options(const zedara_decode_options *given, zedara_decode_options *out) {
    zedara_decode_options_init(out);
    return resolve(given, out);
}

bool resolve_encode_options(const zedara_encode_options *given, zedara_encode_options *out) {
    zedara_encode_options_init(out);
    return resolve(given, out);
}

// Records a failure without jumping, so it can run before a return point exists. The caller has to
// look at s->status afterwards.
void take_decode_options(Session *s, const zedara_decode_options *given) {
    const bool valid = resolve_decode_options(given, &s->options);
    if (valid && (s->options.format == ZEDARA_FORMAT_AUTO || format_info(s->options.format)))
        return;
    s->status = ZEDARA_ERROR_INVALID_ARGUMENT;
    copy_message(s->message, sizeof s->message, "Invalid decode options");
}

// Must run under guarded, because its failures jump. The context and info go straight into the
// session, so close_session can free whatever was made before a later step failed.
void open_read(Session *s) {
    s->ctx = png_create_read_struct(ZEDARA_VERSION_TEXT, s, on_error, on_warning);
    if (s->ctx == nullptr) fail(s, ZEDARA_ERROR_OUT_OF_MEMORY, "Out of Memory");
    s->info = png_create_info_struct(s->ctx);
    if (s->info == nullptr) fail(s, ZEDARA_ERROR_OUT_OF_MEMORY, "Out of Memory");
    const Source &src = s->source;
    // A callback takes precedence over a FILE, and memory is what remains. The session itself is
    // the I/O pointer that the readers fetch back.
    png_set_read_fn(s->ctx, s, src.read ? read_callback : src.file ? read_file : read_memory);
    const zedara_decode_options &o = s->options;
    // Replaces the limit of 1000000 per side that a new context starts with.
    png_set_user_limits(s->ctx, limit_or_none(o.max_width), limit_or_none(o.max_height));
    png_set_chunk_malloc_max(s->ctx, o.max_chunk_bytes);
    apply_decode_threads(s->ctx, o.threads);
}

void open_write(Session *s) {
    // Set before anything is created, so that close_session picks the write-side destroy function
    // even after a partial failure.
    s->writing = true;
    s->ctx = png_create_write_struct(ZEDARA_VERSION_TEXT, s, on_error, on_warning);
    if (s->ctx == nullptr) fail(s, ZEDARA_ERROR_OUT_OF_MEMORY, "Out of Memory");
    s->info = png_create_info_struct(s->ctx);
    if (s->info == nullptr) fail(s, ZEDARA_ERROR_OUT_OF_MEMORY, "Out of Memory");
}

// Reports through its return value and the session, never by a jump, so no return point is needed.
int open_source_file(Session *s, const char *path) {
    if (path == nullptr) {
        s->status = ZEDARA_ERROR_INVALID_ARGUMENT;
        copy_message(s->message, sizeof s->message, "No path");
        return s->status;
    }
    s->source.file = std::fopen(path, "rb");
    if (s->source.file != nullptr) {
        // Only a file opened here is closed by close_session; a FILE supplied by the caller stays
        // open.
        s->source.owns_file = true;
        return ZEDARA_OK;
    }
    s->status = ZEDARA_ERROR_IO;
    std::snprintf(s->message, sizeof s->message, "%s: %s", path, std::strerror(errno));
    return s->status;
}

void check_image_limits(Session *s, uint32_t width, uint32_t height, uint64_t bytes,
                        bool interlaced) {
    const zedara_decode_options &o = s->options;
    uint64_t pixels = uint64_t(width) * height;
    if (o.max_pixels != 0 && pixels > o.max_pixels) fail_limit(s, "pixels", pixels, o.max_pixels);
    // A row reader is charged for one row: 4000 x 3000 RGBA at 8 bits is 48000000 bytes, but 16000
    // per row. An interlaced image is charged in full because its rows are complete only after
    // several passes. The height test guards the division.
    const uint64_t held = s->holds_rows_only && !interlaced && height != 0 ? bytes / height : bytes;
    if (o.max_bytes != 0 && held > o.max_bytes) fail_limit(s, "bytes", held, o.max_bytes);
    // Allocation sizes must fit the host, whatever the limits.
    if (held > SIZE_MAX / 2) fail(s, ZEDARA_ERROR_LIMIT, "Image too large for this host");
}

// The engine only warns when it skips an oversized chunk and then continues, so the operation must
// ask here to turn that note into a failure.
void check_chunk_limit(Session *s) {
    if (s->limit_warning) fail(s, ZEDARA_ERROR_LIMIT, s->limit_text);
}

// The destroy functions null ctx and info and the file fields are reset below, so a second call
// finds nothing to release.
void close_session(Session *s) {
    if (s->ctx != nullptr) {
        if (s->writing)
            png_destroy_write_struct(&s->ctx, &s->info);
        else
            png_destroy_read_struct(&s->ctx, &s->info, nullptr);
    }
    if (s->source.owns_file && s->source.file != nullptr) std::fclose(s->source.file);
    s->source.file = nullptr;
    s->source.owns_file = false;
}

}  // namespace zedara::api
