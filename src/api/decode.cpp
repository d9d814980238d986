// SPDX-License-Identifier: Zlib
// One-call decoding: a whole PNG from memory or a file into one block of pixels.
#include "api/decode.hpp"

#include "api/metadata.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

namespace zedara::api {
namespace {

// Turns a whole PNG into one block of pixels with its metadata. An entry point makes a zeroed
// Decode and binds its session to memory or a file; run_decode then runs decode_body under
// guarded, which plans the rows from the header, reads them and collects the metadata. finish
// hands the results to the caller's image or frees them and copies the message, and releases the
// Decode in both cases. The functions outside the unnamed namespace report through the session and
// put buffers into slots the caller owns, so cleanup still finds them after a failure.
struct Decode {
    Session s;
    zedara_image image;
    uint8_t *pixels;
    uint8_t **rows;
    void *metadata;
};
// Decode is handled as raw memory from calloc to free, without a destructor call.
static_assert(std::is_trivially_destructible_v<Decode>);

// The format a request stands for with this file, before any transform.
zedara_format concrete_format(Session *s, zedara_format format) {
    if (format != ZEDARA_FORMAT_AUTO) return format;
    bool trns = png_get_valid(s->ctx, s->info, PNG_INFO_tRNS) != 0;
    return auto_format(png_get_color_type(s->ctx, s->info), png_get_bit_depth(s->ctx, s->info),
                       trns);
}

void decode_body(Decode *d) {
    Session *s = &d->s;
    open_read(s);
    ReadPlan plan;
    read_header(s, s->options.format, &plan);
    read_whole_image(s, plan, &d->pixels, &d->rows);
    // Text and other chunks may follow the image data, so the rest of the file is read before the
    // limit is checked again and the metadata collected.
    png_read_end(s->ctx, s->info);
    check_chunk_limit(s);
    collect_metadata(s, &d->image, &d->metadata);
    d->image.format = plan.format;
    d->image.stride = plan.stride;
}

// The message is copied before d, which holds it, is freed. On failure the image is zero except
// for its message, so zedara_image_free finds only null pointers.
int finish(Decode *d, int status, zedara_image *image) {
    close_session(&d->s);
    std::free(d->rows);
    if (status == ZEDARA_OK) {
        *image = d->image;
        image->pixels = d->pixels;
        image->internal_ = d->metadata;
    } else {
        std::free(d->pixels);
        std::free(d->metadata);
        std::memset(image, 0, sizeof *image);
        copy_message(image->message, sizeof image->message, d->s.message);
    }
    std::free(d);
    return status;
}

// Runs one decode of a prepared session; `d` is freed.
int run_decode(Decode *d, zedara_image *image) {
    int status = d->s.status;
    if (status == ZEDARA_OK) status = guarded(&d->s, [d] { decode_body(d); });
    return finish(d, status, image);
}

// Null means no image slot or no memory, and the entry points tell them apart by testing image
// again. The zeroed block lets finish free pointers that were never set.
Decode *new_decode(const zedara_decode_options *options, zedara_image *image) {
    if (image == nullptr) return nullptr;
    auto *d = static_cast<Decode *>(std::calloc(1, sizeof(Decode)));
    if (d == nullptr) {
        std::memset(image, 0, sizeof *image);
        copy_message(image->message, sizeof image->message, "Out of Memory");
        return nullptr;
    }
    take_decode_options(&d->s, options);
    return d;
}

}  // namespace

void read_header(Session *s, zedara_format format, ReadPlan *plan) {
    png_read_info(s->ctx, s->info);
    check_chunk_limit(s);
    const zedara_format concrete = concrete_format(s, format);
    const FormatInfo &f = *format_info(concrete);
    const uint32_t width = png_get_image_width(s->ctx, s->info);
    const uint32_t height = png_get_image_height(s->ctx, s->info);
    // The bytes held at once: the larger of the engine's rows and the caller's.
    const uint64_t depth = png_get_bit_depth(s->ctx, s->info) == 16 || f.depth == 16 ? 16 : 8;
    const bool interlaced = png_get_interlace_type(s->ctx, s->info) != PNG_INTERLACE_NONE;
    // The first factor is widened so that the product cannot wrap in 32 bits. An 8-bit file of 100
    // x 50 read into a 16-bit format with four channels counts 100 * 50 * 4 * 2 = 40000 bytes.
    check_image_limits(s, width, height, uint64_t(width) * height * f.channels * (depth / 8),
                       interlaced);
    if (!plan_read(s->ctx, s->info, concrete, plan))
        fail(s, ZEDARA_ERROR_UNSUPPORTED, "Unexpected row format after the transformations");
}

void read_whole_image(Session *s, const ReadPlan &plan, uint8_t **pixels, uint8_t ***rows) {
    const uint32_t width = png_get_image_width(s->ctx, s->info);
    const uint32_t height = png_get_image_height(s->ctx, s->info);
    // Rows are placed at the larger of both sizes so that either form fits: engine rows of 80
    // bytes and a stride of 40 give 80.
    const size_t held = plan.engine_rowbytes > plan.stride ? plan.engine_rowbytes : plan.stride;
    // One row more: the scratch row of the conversions.
    *pixels = static_cast<uint8_t *>(std::malloc(held * (size_t(height) + 1)));
    *rows = static_cast<uint8_t **>(std::malloc(sizeof(uint8_t *) * height));
    if (*pixels == nullptr || *rows == nullptr)
        fail(s, ZEDARA_ERROR_OUT_OF_MEMORY, "Out of Memory");
    for (uint32_t y = 0; y < height; ++y) (*rows)[y] = *pixels + held * y;
    png_read_image(s->ctx, *rows);
    const bool premultiplied = format_info(plan.format)->premultiplied;
    // With none of these three steps to do, the engine's rows are already what the caller asked
    // for.
    if (plan.depth_step == DepthStep::none && !premultiplied && !plan.to_gray) return;
    // Forwards: caller row y ends before engine row y + 1 starts.
    uint8_t *scratch = *pixels + held * height;
    for (uint32_t y = 0; y < height; ++y) {
        // The scratch row is needed because source and target can overlap. With held 80 and stride
        // 40, engine row 1 at bytes 80 to 159 moves to 40 to 79, a part of row 0's old place that
        // has already been used.
        finish_row(plan, width, (*rows)[y], scratch);
        std::memmove(*pixels + plan.stride * y, scratch, plan.stride);
    }
}

// Null is accepted only with size 0. The bytes are not copied, so the caller must keep them until
// the session is closed; for an animation that means until its close.
int set_memory_source(Session *s, const void *data, size_t size) {
    if (data == nullptr && size != 0) {
        s->status = ZEDARA_ERROR_INVALID_ARGUMENT;
        copy_message(s->message, sizeof s->message, "No data");
    }
    s->source.data = static_cast<const uint8_t *>(data);
    s->source.size = size;
    return s->status;
}

}  // namespace zedara::api

using namespace zedara::api;

extern "C" {

int zedara_decode_memory(const void *data, size_t size, const zedara_decode_options *options,
                         zedara_image *image) {
    Decode *d = new_decode(options, image);
    if (d == nullptr) return image ? ZEDARA_ERROR_OUT_OF_MEMORY : ZEDARA_ERROR_INVALID_ARGUMENT;
    // The first error wins: once the options have failed, the source is not touched and run_decode
    // only cleans up and reports.
    if (d->s.status == ZEDARA_OK) set_memory_source(&d->s, data, size);
    return run_decode(d, image);
}

int zedara_decode_file(const char *path, const zedara_decode_options *options,
                       zedara_image *image) {
    Decode *d = new_decode(options, image);
    if (d == nullptr) return image ? ZEDARA_ERROR_OUT_OF_MEMORY : ZEDARA_ERROR_INVALID_ARGUMENT;
    if (d->s.status == ZEDARA_OK) open_source_file(&d->s, path);
    return run_decode(d, image);
}

// Clearing the struct also clears its pointers, so a second call on the same image frees only
// nulls.
void zedara_image_free(zedara_image *image) {
    if (image == nullptr) return;
    std::free(image->pixels);
    std::free(image->internal_);
    std::memset(image, 0, sizeof *image);
}

}  // extern "C"
