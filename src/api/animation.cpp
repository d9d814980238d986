// SPDX-License-Identifier: Zlib
// The animation iterator: every frame composed onto its canvas by the engine's composer.
#include "api/decode.hpp"
#include "api/metadata.hpp"

#include <cstdlib>
#include <cstring>

using namespace zedara::api;

// Steps through an animated or still PNG and hands out one full canvas per call. Opening binds the
// session to memory or a file, then open_body reads the header, fixes the output format and
// allocates the buffers. Each zedara_animation_next reads one frame's rows, has them composed and
// converts the canvas if the caller's layout differs. A still image takes the same path as a
// single frame that covers the canvas. The session's status is sticky: after a failure, later
// calls return it again. Converted pixels sit in one reused buffer, so they last only until the
// next frame or the close.
struct zedara_animation {
    Session s;
    zedara_image header;
    void *metadata;
    int depth;  // the composer's: the file's 8 or 16
    zedara_format format;
    uint8_t *frame_pixels;  // one frame's rows, at most the canvas
    uint8_t **frame_rows;
    uint8_t *converted;  // the canvas in the caller's depth and byte order
    uint32_t index;
    uint32_t plays;
    bool animated;
    bool done;
};
// The struct comes from calloc and goes back through free, so no destructor ever runs for its
// members.
static_assert(std::is_trivially_destructible_v<zedara_animation>);

namespace {

void open_body(zedara_animation *a) {
    Session *s = &a->s;
    open_read(s);
    png_read_info(s->ctx, s->info);
    check_chunk_limit(s);
    // Depths 1, 2 and 4 count as 8 because png_set_expand below widens them.
    a->depth = png_get_bit_depth(s->ctx, s->info) == 16 ? 16 : 8;
    // AUTO is settled from the file's own colour type and tRNS, before png_read_update_info makes
    // the info describe the transformed rows.
    if (a->format == ZEDARA_FORMAT_AUTO) {
        const bool trns = png_get_valid(s->ctx, s->info, PNG_INFO_tRNS) != 0;
        a->format = auto_format(png_get_color_type(s->ctx, s->info), a->depth, trns);
    }
    // The limit check below counts three RGBA buffers: 100 x 50 pixels at 8 bits give 100 * 50 * 4
    // * 1 * 3 = 60000 bytes. It runs before those of this function are allocated.
    const uint32_t width = png_get_image_width(s->ctx, s->info);
    const uint32_t height = png_get_image_height(s->ctx, s->info);
    // The composer's canvas, the frame's rows and the caller's canvas.
    check_image_limits(s, width, height, uint64_t(width) * height * 4 * (a->depth / 8) * 3, true);
    // Together these calls turn palette, grey and RGB files alike into RGBA rows, the one layout
    // that the composer and deliver work on. Files without alpha get an opaque one.
    png_set_expand(s->ctx);
    png_set_gray_to_rgb(s->ctx);
    png_set_add_alpha(s->ctx, 0xFFFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(s->ctx);
    png_read_update_info(s->ctx, s->info);
    collect_metadata(s, &a->header, &a->metadata);
    a->header.format = a->format;
    a->header.stride = size_t(width) * zedara_format_bytes_per_pixel(a->format);
    uint32_t frames = 0;
    a->animated = png_get_acTL(s->ctx, s->info, &frames, &a->plays) != 0;

    // Asked for after png_read_update_info, so this is the size of a transformed row and not of
    // the row in the file.
    const size_t rowbytes = png_get_rowbytes(s->ctx, s->info);
    a->frame_pixels = static_cast<uint8_t *>(std::malloc(rowbytes * height));
    a->frame_rows = static_cast<uint8_t **>(std::malloc(sizeof(uint8_t *) * height));
    // If just one of the two allocations worked, its block stays in the struct and
    // zedara_animation_close frees it.
    if (a->frame_pixels == nullptr || a->frame_rows == nullptr)
        fail(s, ZEDARA_ERROR_OUT_OF_MEMORY, "Out of Memory");
    // No conversion buffer is needed when the canvas already has the caller's layout: RGBA8 at 8
    // bits, or RGBA16 on a big-endian host. On a little-endian host RGBA16 still needs its bytes
    // swapped.
    if (a->format != (a->depth == 16 ? ZEDARA_FORMAT_RGBA16 : ZEDARA_FORMAT_RGBA8) ||
        (a->depth == 16 && host_is_little_endian())) {
        a->converted = static_cast<uint8_t *>(std::malloc(a->header.stride * height));
        if (a->converted == nullptr) fail(s, ZEDARA_ERROR_OUT_OF_MEMORY, "Out of Memory");
    }
}

// The composed canvas (RGBA, big-endian at 16 bits) as the caller asked.
const uint8_t *deliver(zedara_animation *a, const uint8_t *canvas) {
    if (a->converted == nullptr) return canvas;
    // The two strides can differ: a 16-bit canvas 10 pixels wide has rows of 10 * 4 * 2 = 80
    // bytes, while an 8-bit format with four channels needs 40.
    const size_t canvas_stride = size_t(a->header.width) * 4 * (a->depth / 8);
    for (uint32_t y = 0; y < a->header.height; ++y)
        rgba_row_to_format(canvas + canvas_stride * y, a->depth, a->header.width, a->format,
                           a->converted + a->header.stride * y);
    return a->converted;
}

// Reads the next frame's rows; false after the last one.
bool read_frame(zedara_animation *a, png_frame_control *fc) {
    Session *s = &a->s;
    const size_t canvas_rowbytes = png_get_rowbytes(s->ctx, s->info);
    if (!a->animated) {
        // next_body raises index once the single frame is handed out, so the second call ends
        // here.
        if (a->index > 0) return false;
        *fc = png_frame_control{};
        fc->width = a->header.width;
        fc->height = a->header.height;
    } else if (!png_read_frame_head(s->ctx, s->info, fc)) {
        // A missing frame head can mean the end or a fault in the animation; the stored error
        // tells the two apart.
        if (const char *e = png_get_animation_error(s->ctx)) fail(s, ZEDARA_ERROR_BROKEN_DATA, e);
        return false;
    }
    // Rows are spaced by the canvas width even for a narrower frame: on an 8-bit canvas 100 pixels
    // wide, row 1 starts at byte 400. The pointer block has one slot per canvas row, so a frame
    // must not be taller than that.
    for (uint32_t y = 0; y < fc->height; ++y)
        a->frame_rows[y] = a->frame_pixels + canvas_rowbytes * y;
    png_read_image(s->ctx, a->frame_rows);
    return true;
}

void next_body(zedara_animation *a, zedara_frame *frame, int *more) {
    Session *s = &a->s;
    png_frame_control fc;
    if (!read_frame(a, &fc)) {
        // The chunks after the last frame are read only now, so an error in them appears on the
        // call that would have reported the end.
        png_read_end(s->ctx, s->info);
        check_chunk_limit(s);
        a->done = true;
        *more = 0;
        return;
    }
    const uint8_t *canvas = a->animated
                                ? png_compose_frame(s->ctx, s->info, &fc, a->frame_rows, a->depth)
                                : a->frame_pixels;
    if (canvas == nullptr) fail(s, ZEDARA_ERROR_BROKEN_DATA, "The frame could not be composed");
    *frame = zedara_frame{};
    frame->pixels = deliver(a, canvas);
    frame->width = a->header.width;
    frame->height = a->header.height;
    frame->stride = a->header.stride;
    frame->format = a->format;
    frame->index = a->index++;
    frame->x = fc.x_offset, frame->y = fc.y_offset;
    frame->region_width = fc.width, frame->region_height = fc.height;
    frame->delay_num = fc.delay_num, frame->delay_den = fc.delay_den;
    // A denominator of 0 stands for 100 in APNG, so 5/0 gives 0.05 seconds. The raw fraction is
    // passed on unchanged above.
    frame->delay_seconds = double(fc.delay_num) / (fc.delay_den ? fc.delay_den : 100);
    frame->dispose_op = fc.dispose_op, frame->blend_op = fc.blend_op;
    *more = 1;
}

// Null means no out slot or no memory, and missing() tells them apart by testing out again. The
// object is stored in *out before options and source are handled, so the caller can read its
// message after a failed open and still has to close it.
zedara_animation *new_animation(const zedara_decode_options *options, zedara_animation **out) {
    if (out == nullptr) return nullptr;
    auto *a = static_cast<zedara_animation *>(std::calloc(1, sizeof(zedara_animation)));
    *out = a;
    if (a == nullptr) return nullptr;
    take_decode_options(&a->s, options);
    a->format = a->s.options.format;
    return a;
}

int open_animation(zedara_animation *a) {
    // An error from the options or the source skips the read and is returned as it stands.
    if (a->s.status == ZEDARA_OK) a->s.status = guarded(&a->s, [a] { open_body(a); });
    return a->s.status;
}

int missing(zedara_animation **out) {
    return out == nullptr ? ZEDARA_ERROR_INVALID_ARGUMENT : ZEDARA_ERROR_OUT_OF_MEMORY;
}

}  // namespace

extern "C" {

int zedara_animation_open_memory(const void *data, size_t size,
                                 const zedara_decode_options *options,
                                 zedara_animation **animation) {
    zedara_animation *a = new_animation(options, animation);
    if (a == nullptr) return missing(animation);
    if (a->s.status == ZEDARA_OK) set_memory_source(&a->s, data, size);
    return open_animation(a);
}

int zedara_animation_open_file(const char *path, const zedara_decode_options *options,
                               zedara_animation **animation) {
    zedara_animation *a = new_animation(options, animation);
    if (a == nullptr) return missing(animation);
    if (a->s.status == ZEDARA_OK) open_source_file(&a->s, path);
    return open_animation(a);
}

// Since the status is shared, the header is also withheld after a later frame has failed.
const zedara_image *zedara_animation_header(const zedara_animation *animation) {
    return animation != nullptr && animation->s.status == ZEDARA_OK ? &animation->header : nullptr;
}

uint32_t zedara_animation_plays(const zedara_animation *animation) {
    return animation != nullptr ? animation->plays : 0;
}

// Returns 1 with a frame, 0 after the last one, otherwise the status of the failure. At the end
// *frame is left untouched, and done makes further calls return 0 without using the context.
int zedara_animation_next(zedara_animation *animation, zedara_frame *frame) {
    if (animation == nullptr || frame == nullptr) return ZEDARA_ERROR_INVALID_ARGUMENT;
    Session *s = &animation->s;
    if (s->status != ZEDARA_OK) return s->status;
    if (animation->done) return 0;
    int more = 0;
    s->status = guarded(s, [animation, frame, &more] { next_body(animation, frame, &more); });
    return s->status != ZEDARA_OK ? s->status : more;
}

const char *zedara_animation_message(const zedara_animation *animation) {
    return animation != nullptr ? animation->s.message : "";
}

// The session is closed before the buffers are freed, and the struct that holds it goes last.
// Header and frame pointers given out earlier end here.
void zedara_animation_close(zedara_animation *animation) {
    if (animation == nullptr) return;
    close_session(&animation->s);
    std::free(animation->metadata);
    std::free(animation->frame_pixels);
    std::free(animation->frame_rows);
    std::free(animation->converted);
    std::free(animation);
}

}  // extern "C"
