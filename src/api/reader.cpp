// SPDX-License-Identifier: Zlib
// Row streaming: a reader that hands out one row at a time in the chosen format.
#include "api/decode.hpp"
#include "api/metadata.hpp"

#include <cstdlib>
#include <cstring>

using namespace zedara::api;

// Starts zero-filled, so a null pointer means not allocated. A reader uses either `scratch`, for
// rows decoded on demand, or `pixels` and `rows`, for an interlaced image; row_body tells the two
// apart by `pixels`.
struct zedara_reader {
    Session s;
    zedara_image header;
    void *metadata;
    ReadPlan plan;
    uint8_t *scratch;  // one engine row
    uint8_t *pixels;   // an interlaced image, whole
    uint8_t **rows;
    uint32_t next_row;
};
// The reader comes from calloc and goes with free, so no destructor would ever run.
static_assert(std::is_trivially_destructible_v<zedara_reader>);

namespace {

// Runs inside guarded. Each allocation is stored in the reader at once, so that
// zedara_reader_close can release it after a failure halfway.
void open_body(zedara_reader *r) {
    Session *s = &r->s;
    open_read(s);
    read_header(s, s->options.format, &r->plan);
    collect_metadata(s, &r->header, &r->metadata);
    // The plan holds the concrete format, so a request for AUTO shows up here as the one chosen.
    r->header.format = r->plan.format;
    r->header.stride = r->plan.stride;
    if (r->header.interlaced) {
        // Adam7 rows are complete only after the last pass.
        read_whole_image(s, r->plan, &r->pixels, &r->rows);
        return;
    }
    // Sized for the engine's row, which may be longer than the caller's: 100 pixels of 16-bit RGB
    // read as GRAY8 take 600 bytes here but 100 in `row`.
    r->scratch = static_cast<uint8_t *>(std::malloc(r->plan.engine_rowbytes));
    if (r->scratch == nullptr) fail(s, ZEDARA_ERROR_OUT_OF_MEMORY, "Out of Memory");
}

void row_body(zedara_reader *r, uint8_t *row) {
    Session *s = &r->s;
    const uint32_t width = r->header.width;
    if (r->pixels != nullptr) {
        // The stored rows are already in the caller's format, so they need no finish_row.
        std::memcpy(row, r->pixels + r->plan.stride * r->next_row, r->plan.stride);
    } else {
        png_read_row(s->ctx, r->scratch, nullptr);
        finish_row(r->plan, width, r->scratch, row);
    }
    // The call that delivers the last row also reads the rest of the file, so it can return an
    // error although `row` has been filled.
    if (++r->next_row < r->header.height) return;
    // The chunks after the image data are checked as a decode would.
    png_read_end(s->ctx, s->info);
    check_chunk_limit(s);
}

// Null means that `out` was null or memory ran out; missing() tells which. Otherwise *out is set
// even when the options are refused, so the caller can read the message and has to close the
// reader.
zedara_reader *new_reader(const zedara_decode_options *options, zedara_reader **out) {
    if (out == nullptr) return nullptr;
    auto *r = static_cast<zedara_reader *>(std::calloc(1, sizeof(zedara_reader)));
    *out = r;
    if (r == nullptr) return nullptr;
    r->s.holds_rows_only = true;
    take_decode_options(&r->s, options);
    return r;
}

// An error from the options or the source is kept and returned without starting to read.
int open_reader(zedara_reader *r) {
    if (r->s.status == ZEDARA_OK) r->s.status = guarded(&r->s, [r] { open_body(r); });
    return r->s.status;
}

int missing(zedara_reader **out) {
    return out == nullptr ? ZEDARA_ERROR_INVALID_ARGUMENT : ZEDARA_ERROR_OUT_OF_MEMORY;
}

}  // namespace

extern "C" {

int zedara_reader_open_memory(const void *data, size_t size, const zedara_decode_options *options,
                              zedara_reader **reader) {
    zedara_reader *r = new_reader(options, reader);
    if (r == nullptr) return missing(reader);
    if (r->s.status == ZEDARA_OK) set_memory_source(&r->s, data, size);
    return open_reader(r);
}

int zedara_reader_open_file(const char *path, const zedara_decode_options *options,
                            zedara_reader **reader) {
    zedara_reader *r = new_reader(options, reader);
    if (r == nullptr) return missing(reader);
    if (r->s.status == ZEDARA_OK) open_source_file(&r->s, path);
    return open_reader(r);
}

int zedara_reader_open_stdio(FILE *file, const zedara_decode_options *options,
                             zedara_reader **reader) {
    zedara_reader *r = new_reader(options, reader);
    if (r == nullptr) return missing(reader);
    // Only checked while no error is set, so that an earlier message is not replaced.
    if (r->s.status == ZEDARA_OK && file == nullptr) {
        r->s.status = ZEDARA_ERROR_INVALID_ARGUMENT;
        copy_message(r->s.message, sizeof r->s.message, "No file");
    }
    r->s.source.file = file;
    return open_reader(r);
}

int zedara_reader_open_callback(zedara_read_cb read, void *user,
                                const zedara_decode_options *options, zedara_reader **reader) {
    zedara_reader *r = new_reader(options, reader);
    if (r == nullptr) return missing(reader);
    if (r->s.status == ZEDARA_OK && read == nullptr) {
        r->s.status = ZEDARA_ERROR_INVALID_ARGUMENT;
        copy_message(r->s.message, sizeof r->s.message, "No read callback");
    }
    r->s.source.read = read;
    r->s.source.user = user;
    return open_reader(r);
}

const zedara_image *zedara_reader_header(const zedara_reader *reader) {
    // Also null once a row has failed, since the status then stays set.
    return reader != nullptr && reader->s.status == ZEDARA_OK ? &reader->header : nullptr;
}

// `row` must have room for header.stride bytes. A decoding error sticks: later calls return it
// again without reading.
int zedara_reader_read_row(zedara_reader *reader, void *row) {
    if (reader == nullptr || row == nullptr) return ZEDARA_ERROR_INVALID_ARGUMENT;
    Session *s = &reader->s;
    if (s->status != ZEDARA_OK) return s->status;
    // Reading past the end is not stored in the status, so the header stays available.
    if (reader->next_row >= reader->header.height) {
        copy_message(s->message, sizeof s->message, "No rows left");
        return ZEDARA_ERROR_INVALID_ARGUMENT;
    }
    auto *out = static_cast<uint8_t *>(row);
    s->status = guarded(s, [reader, out] { row_body(reader, out); });
    return s->status;
}

const char *zedara_reader_message(const zedara_reader *reader) {
    return reader != nullptr ? reader->s.message : "";
}

void zedara_reader_close(zedara_reader *reader) {
    if (reader == nullptr) return;
    // The session goes first, while the buffers it was given still exist; those that were never
    // allocated are null, which free accepts.
    close_session(&reader->s);
    std::free(reader->metadata);
    std::free(reader->scratch);
    std::free(reader->pixels);
    std::free(reader->rows);
    std::free(reader);
}

}  // extern "C"
