// SPDX-License-Identifier: Zlib
// One-call encoding: an image with its metadata to PNG bytes in memory or a file.
#include "api/encode.hpp"

#include "api/formats.hpp"
#include "api/metadata.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace zedara::api {
namespace {

// ZEDARA_FILTER_* to the engine's filter selection; 0 leaves its default.
constexpr int filter_masks[] = {0,
                                PNG_FILTER_SEL_NONE,
                                PNG_FILTER_SEL_SUB,
                                PNG_FILTER_SEL_UP,
                                PNG_FILTER_SEL_AVERAGE,
                                PNG_FILTER_SEL_PAETH,
                                PNG_FILTER_SEL_ALL};
// There are 7 entries, so filters 0 to 6 are valid. new_encode rejects the rest, which keeps the
// index in set_compression inside the table.
constexpr int filter_count = int(sizeof filter_masks / sizeof filter_masks[0]);

// Sends the engine's output to the file if one is open, otherwise appends it to a growing memory
// block. The code after each fail call relies on fail not returning.
void write_bytes(png_context *ctx, uint8_t *data, uint32_t length) {
    auto *e = static_cast<Encode *>(png_get_io_ptr(ctx));
    Sink &k = e->sink;
    if (k.file != nullptr) {
        if (std::fwrite(data, 1, length, k.file) != length)
            fail(&e->s, ZEDARA_ERROR_IO, "Write error on the PNG file");
        return;
    }
    // Compared by subtraction, because size + length could wrap while size stays at or below
    // capacity.
    if (k.capacity - k.size < length) {
        // Doubling keeps the number of reallocations low. With 4000 of 4096 bytes used and 5000 to
        // add, 8192 leaves only 4192 free, so the block grows to 16384.
        size_t want = k.capacity < 4096 ? 4096 : k.capacity;
        while (want - k.size < length) want *= 2;
        // The result goes into its own variable: if realloc fails, k.data still holds the old
        // block and finish_encode can free it.
        auto *grown = static_cast<uint8_t *>(std::realloc(k.data, want));
        if (grown == nullptr) fail(&e->s, ZEDARA_ERROR_OUT_OF_MEMORY, "Out of Memory");
        k.data = grown;
        k.capacity = want;
    }
    std::memcpy(k.data + k.size, data, length);
    k.size += length;
}

// Nothing is held back here: memory is complete after each write, and the file's buffer is flushed
// by fclose in finish_encode.
void flush_bytes(png_context *) {}

void set_compression(Encode *e) {
    const zedara_encode_options &o = e->options;
    png_set_compression_level(e->s.ctx, o.level);
    if (filter_masks[o.filter] != 0) png_set_filter(e->s.ctx, 0, filter_masks[o.filter]);
    png_set_compression_threads(e->s.ctx, o.threads);
}

void encode_body(Encode *e, const zedara_image *image) {
    begin_write(e, image);
    write_rows(e, image);
    png_write_end(e->s.ctx, e->s.info);
}

// An error from the options or from opening the file skips both steps, but finish_encode still
// runs because it frees e.
int encode_to_sink(Encode *e, const zedara_image *image, void **png, size_t *png_size) {
    int status = e->s.status;
    if (status == ZEDARA_OK && !image_is_valid(&e->s, image)) status = e->s.status;
    if (status == ZEDARA_OK) status = guarded(&e->s, [e, image] { encode_body(e, image); });
    return finish_encode(e, status, png, png_size);
}

}  // namespace

// The order of the tests matters: the format is looked up only for an image that exists, and the
// stride test needs a known format. A 16-bit row of 10 pixels with four channels needs 10 * 4 * 2
// = 80 bytes. Only the first problem found is reported.
bool image_is_valid(Session *s, const zedara_image *image) {
    const char *problem = nullptr;
    const FormatInfo *f = image ? format_info(image->format) : nullptr;
    if (image == nullptr)
        problem = "No image";
    else if (f == nullptr)
        problem = "The image's format must be one of the concrete formats";
    else if (image->width == 0 || image->height == 0 || image->width > 0x7FFFFFFFu ||
             image->height > 0x7FFFFFFFu)
        problem = "The image's width and height must be 1 to 2^31 - 1";
    else if (image->pixels == nullptr)
        problem = "The image has no pixels";
    else if (image->stride < size_t(image->width) * f->channels * (f->depth / 8))
        problem = "The image's stride is shorter than a row";
    if (problem == nullptr) return true;
    s->status = ZEDARA_ERROR_INVALID_ARGUMENT;
    copy_message(s->message, sizeof s->message, problem);
    return false;
}

void begin_write(Encode *e, const zedara_image *image, uint32_t frames, uint32_t plays) {
    Session *s = &e->s;
    open_write(s);
    // e becomes the I/O pointer that write_bytes gets back, and it must be set before
    // png_write_info produces the first bytes.
    png_set_write_fn(s->ctx, e, write_bytes, flush_bytes);
    const FormatInfo &f = *format_info(image->format);
    png_set_IHDR(s->ctx, s->info, image->width, image->height, f.depth, format_color_type(f),
                 e->options.interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    set_compression(e);
    apply_metadata(s, image, &e->texts);
    // A count of 0 means a still image. Like the header and the metadata, acTL must be in the
    // record before png_write_info, since it has to come ahead of the image data.
    if (frames != 0) png_set_acTL(s->ctx, s->info, frames, plays);
    png_write_info(s->ctx, s->info);
}

void write_rows(Encode *e, const zedara_image *image) {
    Session *s = &e->s;
    const FormatInfo &f = *format_info(image->format);
    // PNG stores samples in RGB order and 16-bit values big-endian, so the engine is asked to swap
    // where the caller's layout differs.
    if (f.bgr) png_set_bgr(s->ctx);
    if (f.depth == 16 && host_is_little_endian()) png_set_swap(s->ctx);
    const uint32_t height = image->height;
    // Both blocks are kept in e and reused for later animation frames, which works because
    // frames_are_valid demands one size for all of them.
    if (e->rows == nullptr)
        e->rows = static_cast<uint8_t **>(std::malloc(sizeof(uint8_t *) * height));
    if (e->rows == nullptr) fail(s, ZEDARA_ERROR_OUT_OF_MEMORY, "Out of Memory");
    const auto *pixels = static_cast<const uint8_t *>(image->pixels);
    // Used only for the copy with straight alpha, at four bytes per pixel; the caller's own rows
    // are spaced by image->stride.
    const size_t rowbytes = size_t(image->width) * 4;
    if (f.premultiplied && e->converted == nullptr) {
        e->converted = static_cast<uint8_t *>(std::malloc(rowbytes * height));
        if (e->converted == nullptr) fail(s, ZEDARA_ERROR_OUT_OF_MEMORY, "Out of Memory");
    }
    for (uint32_t y = 0; y < height; ++y) {
        const uint8_t *row = pixels + image->stride * y;
        if (f.premultiplied) {
            // PNG stores straight alpha, so premultiplied rows are converted into a separate block
            // and the caller's pixels stay as they are.
            unpremultiply_row(row, e->converted + rowbytes * y, image->width);
            row = e->converted + rowbytes * y;
        }
        // The cast only fits the pointer type of png_write_image; without premultiplied alpha
        // these are the caller's own rows, not copies.
        e->rows[y] = const_cast<uint8_t *>(row);
    }
    png_write_image(s->ctx, e->rows);
}

// Null means only that memory ran out. Invalid options are recorded in the session instead, so
// that finish_encode can still report a message.
Encode *new_encode(const zedara_encode_options *options) {
    auto *e = static_cast<Encode *>(std::calloc(1, sizeof(Encode)));
    if (e == nullptr) return nullptr;
    const bool valid = resolve_encode_options(options, &e->options);
    const zedara_encode_options &o = e->options;
    if (!valid || o.level < 0 || o.level > 9 || o.filter < 0 || o.filter >= filter_count ||
        o.threads < 0) {
        e->s.status = ZEDARA_ERROR_INVALID_ARGUMENT;
        copy_message(e->s.message, sizeof e->s.message, "Invalid encode options");
    }
    return e;
}

int finish_encode(Encode *e, int status, void **png, size_t *png_size) {
    close_session(&e->s);
    // Buffered bytes may reach the disk only in fclose, so its failure counts as a write error. An
    // earlier error keeps its own status and message.
    if (e->sink.file != nullptr && std::fclose(e->sink.file) != 0 && status == ZEDARA_OK) {
        status = ZEDARA_ERROR_IO;
        copy_message(e->s.message, sizeof e->s.message, "Write error on the PNG file");
    }
    // No half-written PNG is left behind.
    if (e->sink.file != nullptr && status != ZEDARA_OK) std::remove(e->sink.path);
    // On success the block passes to the caller, who releases it with zedara_free; it may be
    // larger than *png_size. For a file the data pointer is null and free does nothing.
    if (status == ZEDARA_OK && png != nullptr) {
        *png = e->sink.data;
        *png_size = e->sink.size;
    } else {
        std::free(e->sink.data);
    }
    // This must come before e is freed, since both the text and the address of the caller's
    // message buffer are read from it.
    if (status != ZEDARA_OK)
        copy_message(e->options.message, e->options.message_size, e->s.message);
    std::free(e->converted);
    std::free(e->rows);
    std::free(e->texts);
    std::free(e);
    return status;
}

int open_sink_file(Encode *e, const char *path) {
    // After an option error the file is not opened, because mode "wb" would already empty an
    // existing one.
    if (e->s.status != ZEDARA_OK) return e->s.status;
    if (path == nullptr) {
        e->s.status = ZEDARA_ERROR_INVALID_ARGUMENT;
        copy_message(e->s.message, sizeof e->s.message, "No path");
        return e->s.status;
    }
    e->sink.file = std::fopen(path, "wb");
    // The path is kept as a pointer, not copied, and must stay valid until finish_encode, which
    // may remove the file.
    e->sink.path = path;
    // On failure file stays null, so finish_encode neither closes nor removes anything at that
    // path.
    if (e->sink.file != nullptr) return ZEDARA_OK;
    e->s.status = ZEDARA_ERROR_IO;
    std::snprintf(e->s.message, sizeof e->s.message, "%s: %s", path, std::strerror(errno));
    return e->s.status;
}

}  // namespace zedara::api

using namespace zedara::api;

extern "C" {

int zedara_encode_memory(const zedara_image *image, const zedara_encode_options *options,
                         void **png, size_t *png_size) {
    // Without both slots the result could not be handed over, so this is refused before any
    // allocation.
    if (png == nullptr || png_size == nullptr) return ZEDARA_ERROR_INVALID_ARGUMENT;
    *png = nullptr;
    *png_size = 0;
    Encode *e = new_encode(options);
    if (e == nullptr) return ZEDARA_ERROR_OUT_OF_MEMORY;
    return encode_to_sink(e, image, png, png_size);
}

int zedara_encode_file(const zedara_image *image, const zedara_encode_options *options,
                       const char *path) {
    Encode *e = new_encode(options);
    if (e == nullptr) return ZEDARA_ERROR_OUT_OF_MEMORY;
    // A failure to open is kept in e, and encode_to_sink turns it into the return value.
    open_sink_file(e, path);
    return encode_to_sink(e, image, nullptr, nullptr);
}

// The encoded bytes come from this library's realloc, so they must go back to the same runtime's
// free, which may not be the caller's.
void zedara_free(void *p) { std::free(p); }

}  // extern "C"
