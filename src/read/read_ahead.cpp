// SPDX-License-Identifier: Zlib
// The image data read ahead of the sequential reader: the IDAT chunks read
// through the reader's own requests (their data end to end at the front of
// one block, the bytes between two chunks' data - a CRC and the next
// header - as seams at its back), then a read function in front of the
// caller's that serves them back in order.  While reading ahead the
// caller's error and warning functions and its return point are held
// aside, so that what the read function says is kept and said again when
// the reader makes that request.
#include "read/read_ahead.hpp"

#include <csetjmp>
#include <cstring>

#include "core/bytes.hpp"
#include "core/context.hpp"
#include "platform/zlib_routes.hpp"
#include "read/chunk.hpp"
#include "read/large_pages.hpp"

namespace {

// The bytes between two IDAT chunks' data.
struct Seam {
    uint32_t at;     // data bytes before it
    uint32_t count;  // of `bytes` read: the CRC, then the next header
    uint8_t bytes[12];
};

// How the read function's last request ended.
enum class Ending : uint8_t { returned, raised, jumped };

constexpr uint32_t text_room = 1024;

}  // namespace

struct png_read_ahead {
    uint8_t *block;
    uint32_t room;
    uint32_t data_size;   // at the front
    uint32_t seam_count;  // at the back, the first last
    uint32_t total;       // bytes read: data and seams
    png_rw_cb caller_read;
    bool gathering;
    bool plain;
    // The request that spoke: where it began, its warnings, how it ended.
    // The texts lie end to end, each closed by a zero (cut when too long).
    uint32_t spoke_at;
    uint32_t warnings;
    Ending ending;
    uint32_t text_used;
    uint32_t error_text_at;
    char text[text_room];
    // The replay: bytes served, data served, the seam next or being served.
    uint32_t served;
    uint32_t data_served;
    uint32_t next_seam;
    uint32_t seam_served;
    // Held aside while reading ahead.
    png_error_cb error_fn;
    png_error_cb warning_fn;
    jmp_buf return_point;
};

namespace zedara {
namespace {

using ReadAhead = png_read_ahead;

Seam &seam(ReadAhead *a, uint32_t i) {
    return reinterpret_cast<Seam *>(a->block + a->room)[-1 - long(i)];
}

bool fits(const ReadAhead *a, uint32_t data, uint32_t seams) {
    const uint64_t used =
        uint64_t(a->data_size) + data + (uint64_t(a->seam_count) + seams) * sizeof(Seam);
    return used <= a->room;
}

// ---- what the read function says while reading ahead ----

void keep_text(ReadAhead *a, const char *message) {
    if (message == nullptr) message = "";
    const uint32_t left = text_room - a->text_used;
    if (left == 0) return;
    uint32_t n = uint32_t(smaller(uint32_t(std::strlen(message)), left - 1));
    std::memcpy(a->text + a->text_used, message, n);
    a->text[a->text_used + n] = 0;
    a->text_used += n + 1;
}

void hold_warning(png_context *ctx, const char *message) {
    ++ctx->read_ahead->warnings;
    keep_text(ctx->read_ahead, message);
}

[[noreturn]] void hold_error(png_context *ctx, const char *message) {
    ctx->read_ahead->ending = Ending::raised;
    ctx->read_ahead->error_text_at = ctx->read_ahead->text_used;
    keep_text(ctx->read_ahead, message);
    std::longjmp(ctx->error_return_point, 1);
}

// One request of the reader's; false when the read function warned.
bool ask(png_context *ctx, ReadAhead *a, uint8_t *to, uint32_t n) {
    a->spoke_at = a->total;
    png_read_data(ctx, to, n);
    a->total += n;
    return a->warnings == 0;
}

// The IDAT chunks from the current one's data on, as the reader takes
// them: its data in pieces of a compression buffer, its CRC, the next
// header.  True when they end plainly at a header that is not IDAT.
bool read_chunks(png_context *ctx, ReadAhead *a) {
    const uint32_t piece = ctx->compression_buffer_size;
    uint32_t left = ctx->chunk_bytes_left;
    uLong crc = z_crc32(0, ctx->chunk_name, 4);
    for (;;) {
        while (left != 0) {
            const uint32_t n = smaller(left, piece);
            if (!fits(a, n, 1)) return false;  // and room for the seam after it
            uint8_t *to = a->block + a->data_size;
            const bool quiet = ask(ctx, a, to, n);
            a->data_size += n;
            left -= n;
            crc = z_crc32(crc, to, n);
            if (!quiet) return false;
        }
        if (!fits(a, 0, 1)) return false;
        Seam &s = seam(a, a->seam_count++);
        s.at = a->data_size;
        s.count = 0;
        ctx->io_state = IO_READING | IO_CHUNK_CRC;
        bool quiet = ask(ctx, a, s.bytes, 4);
        s.count = 4;
        if (!quiet || get_u32(s.bytes) != uint32_t(crc)) return false;
        ctx->io_state = IO_READING | IO_CHUNK_HDR;
        quiet = ask(ctx, a, s.bytes + 4, 8);
        s.count = 12;
        ctx->io_state = IO_READING | IO_CHUNK_DATA;
        std::memcpy(ctx->chunk_name, s.bytes + 8, 4);
        if (!quiet) return false;
        if (get_u32(s.bytes + 8) != tag_IDAT) return true;
        left = get_u32(s.bytes + 4);
        if (left > 0x7FFFFFFFu) return false;
        crc = z_crc32(0, s.bytes + 8, 4);
    }
}

// read_chunks with the caller's functions and return point held aside.
void read_chunks_held(png_context *ctx) {
    ReadAhead *a = ctx->read_ahead;
    a->error_fn = ctx->error_fn;
    a->warning_fn = ctx->warning_fn;
    std::memcpy(a->return_point, ctx->error_return_point, sizeof(jmp_buf));
    ctx->error_fn = hold_error;
    ctx->warning_fn = hold_warning;
    if (setjmp(ctx->error_return_point) == 0)
        ctx->read_ahead->plain = read_chunks(ctx, ctx->read_ahead);
    else if (ctx->read_ahead->ending == Ending::returned)
        ctx->read_ahead->ending = Ending::jumped;
    a = ctx->read_ahead;
    ctx->error_fn = a->error_fn;
    ctx->warning_fn = a->warning_fn;
    std::memcpy(ctx->error_return_point, a->return_point, sizeof(jmp_buf));
}

// ---- the replay ----

// Serves up to `n` bytes in datastream order; returns how many.
uint32_t serve(ReadAhead *a, uint8_t *to, uint32_t n) {
    uint32_t done = 0;
    while (done < n && a->served < a->total) {
        uint32_t end = a->data_size;
        if (a->next_seam < a->seam_count) {
            Seam &s = seam(a, a->next_seam);
            end = s.at;
            if (a->data_served == s.at) {
                if (a->seam_served == s.count) {
                    ++a->next_seam;
                    a->seam_served = 0;
                    continue;
                }
                const uint32_t k = smaller(n - done, s.count - a->seam_served);
                std::memcpy(to + done, s.bytes + a->seam_served, k);
                a->seam_served += k;
                a->served += k;
                done += k;
                continue;
            }
        }
        const uint32_t k = smaller(n - done, end - a->data_served);
        std::memcpy(to + done, a->block + a->data_served, k);
        a->data_served += k;
        a->served += k;
        done += k;
    }
    return done;
}

// The warnings the read function gave, said again through the caller's
// function; `texts` gets a copy, so that they outlive the record.
void say_warnings(png_context *ctx, ReadAhead *a, char *texts) {
    const uint32_t count = a->warnings;
    a->warnings = 0;
    std::memcpy(texts, a->text, text_room);
    // Those that found no room are said empty.
    const char *t = texts, *end = texts + a->text_used;
    for (uint32_t i = 0; i < count; ++i) {
        png_warning(ctx, t < end ? t : "");
        if (t < end) t += std::strlen(t) + 1;
    }
}

void replay_read(png_context *ctx, uint8_t *data, uint32_t length) {
    ReadAhead *a = ctx->read_ahead;
    char texts[text_room];
    if (a->warnings != 0 && a->spoke_at >= a->served && a->spoke_at - a->served < length) {
        say_warnings(ctx, a, texts);
        a = ctx->read_ahead;
    }
    const uint32_t n = serve(a, data, length);
    if (n == length) {
        // All served and the function returned: it takes the next request.
        // Otherwise the next request is the one it raised at.
        if (a->served == a->total && a->ending == Ending::returned) end_read_ahead(ctx);
        return;
    }
    // Past the bytes read ahead: what the read function did there.
    if (a->warnings != 0) say_warnings(ctx, a, texts);
    const Ending ending = a->ending;
    std::memcpy(texts, a->text, text_room);
    const char *message = a->error_text_at < text_room ? texts + a->error_text_at : "";
    end_read_ahead(ctx);
    if (ending == Ending::raised) png_error(ctx, message);
    if (ending == Ending::jumped) {
        // Rows a second thread holds are finished first, as png_error does.
        if (ctx->decode_pipeline_end != nullptr) ctx->decode_pipeline_end(ctx);
        std::longjmp(ctx->error_return_point, 1);
    }
    png_read_data(ctx, data + n, length - n);
}

}  // namespace

const uint8_t *image_data_in_place(png_context *ctx, uint32_t n) {
    ReadAhead *a = ctx->read_ahead;
    if (a == nullptr || ctx->read_data_fn != replay_read || a->warnings != 0) return nullptr;
    // Seams served to their end are behind.
    while (a->next_seam < a->seam_count && seam(a, a->next_seam).at == a->data_served &&
           a->seam_served == seam(a, a->next_seam).count) {
        ++a->next_seam;
        a->seam_served = 0;
    }
    const uint32_t run_end = a->next_seam < a->seam_count ? seam(a, a->next_seam).at : a->data_size;
    if (a->data_served + uint64_t(n) > run_end || a->served + uint64_t(n) >= a->total)
        return nullptr;
    const uint8_t *run = a->block + a->data_served;
    a->data_served += n;
    a->served += n;
    return run;
}

bool read_image_data_ahead(png_context *ctx, uint32_t room, const uint8_t **data, uint32_t *size) {
    if (ctx->read_ahead != nullptr || current_chunk_tag(ctx) != tag_IDAT ||
        !(ctx->mode & MODE_HAVE_IDAT) || (ctx->mode & MODE_IMAGE_DATA_CLOSED) ||
        (ctx->flags & FLAG_ZLIB_FINISHED) || (ctx->mode & MODE_ROWS_DELIVERED) ||
        ctx->zstream.avail_in != 0 || ctx->zstream.total_in != 0 ||
        ctx->compression_buffer_size == 0)
        return false;
    room &= ~uint32_t(alignof(Seam) - 1);
    auto *a = static_cast<ReadAhead *>(malloc_null_ok(ctx, sizeof(ReadAhead)));
    if (a == nullptr) return false;
    std::memset(static_cast<void *>(a), 0, sizeof(ReadAhead));
    a->block = static_cast<uint8_t *>(malloc_null_ok(ctx, room));
    if (a->block == nullptr) {
        png_free(ctx, a);
        return false;
    }
    a->room = room;
    ask_for_large_pages(a->block, room);
    a->caller_read = ctx->read_data_fn;
    a->gathering = true;
    const uint32_t io_state = ctx->io_state;
    uint8_t chunk_name[5];
    std::memcpy(chunk_name, ctx->chunk_name, 5);
    ctx->read_ahead = a;
    read_chunks_held(ctx);
    a->gathering = false;
    ctx->io_state = io_state;
    std::memcpy(ctx->chunk_name, chunk_name, 5);
    ctx->read_data_fn = replay_read;
    *data = a->block;
    *size = a->data_size;
    return a->plain && a->warnings == 0 && a->ending == Ending::returned;
}

void end_read_ahead(png_context *ctx) {
    ReadAhead *a = ctx->read_ahead;
    if (a == nullptr || a->gathering) return;
    if (ctx->read_data_fn == replay_read) ctx->read_data_fn = a->caller_read;
    ctx->read_ahead = nullptr;
    png_free(ctx, a->block);
    png_free(ctx, a);
}

}  // namespace zedara
