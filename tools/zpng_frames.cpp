// SPDX-License-Identifier: Zlib
// The frame reader and composer behind `zpng decode --frame`.
#include "zpng_frames.hpp"

#include <zedara/png.h>

#include <cstring>
#include <exception>

#include "zpng_protect.hpp"

namespace zpng {
namespace {

// Decodes a PNG held in memory frame by frame and hands each full RGBA canvas to a callback.
// decode_frames owns the library context; the callbacks reach its reading position and its result
// through the FrameSession it keeps on the stack. The reading and composing steps run inside
// protect, where on_error stores the message and jumps back, so failure shows as false.
// without_alpha turns such a canvas into RGB rows.
struct FrameSession {
    const Bytes *png;
    size_t pos;
    FrameRead *out;
};

void on_error(png_context *ctx, const char *message) {
    // The temporary string is destroyed at the end of this statement, before the jump, which would
    // skip its destructor.
    static_cast<FrameSession *>(png_get_error_ptr(ctx))->out->error = library_message(message);
    leave_to_return_point(ctx);
}

void on_warning(png_context *ctx, const char *message) {
    static_cast<FrameSession *>(png_get_error_ptr(ctx))
        ->out->warnings.push_back(library_message(message));
}

void read_bytes(png_context *ctx, uint8_t *data, uint32_t length) {
    auto *s = static_cast<FrameSession *>(png_get_io_ptr(ctx));
    read_held_bytes(ctx, data, length, *s->png, s->pos);
}

// Every form to RGBA, as the composer takes it.
void request_rgba(png_context *ctx, png_info_record *info, int depth) {
    // These requests must come before png_read_update_info, which works out the row layout they
    // lead to. A gray or palette image then arrives as four channels, opaque where it had no
    // transparency.
    png_set_expand(ctx);
    png_set_gray_to_rgb(ctx);
    png_set_add_alpha(ctx, 0xffff, PNG_FILLER_AFTER);
    if (depth == 8) png_set_strip_16(ctx);
    png_set_interlace_handling(ctx);
    png_read_update_info(ctx, info);
}

void drop_repeated_warning(FrameRead &r) {
    // Both strings went through library_message, so the same library text compares equal here.
    // Only the first match goes.
    if (r.animation_error.empty()) return;
    for (size_t i = 0; i < r.warnings.size(); ++i)
        if (r.warnings[i] == r.animation_error) {
            r.warnings.erase(r.warnings.begin() + long(i));
            return;
        }
}

}  // namespace

FrameRead decode_frames(const Bytes &png,
                        const std::function<bool(uint32_t, const Decoded &)> &take) {
    FrameRead r;
    FrameSession s{&png, 0, &r};
    png_context *ctx = png_create_read_struct(ZEDARA_VERSION_TEXT, &s, on_error, on_warning);
    if (ctx == nullptr) {
        r.error = "cannot create a read context";
        return r;
    }
    png_info_record *info = png_create_info_struct(ctx);
    png_set_read_fn(ctx, &s, read_bytes);
    apply_read_limits(ctx);

    Decoded canvas;
    // The return point is valid only while protect is running, so each later step that may raise
    // an error gets a protect call of its own.
    bool ok = protect(ctx, [&] { png_read_info(ctx, info); });
    if (ok) {
        r.animated = png_get_acTL(ctx, info, &r.num_frames, &r.num_plays) != 0;
        canvas.width = png_get_image_width(ctx, info);
        canvas.height = png_get_image_height(ctx, info);
        canvas.bit_depth = png_get_bit_depth(ctx, info);
        canvas.color_type = png_get_color_type(ctx, info);
        canvas.interlace = png_get_interlace_type(ctx, info);
        canvas.has_transparency = png_get_valid(ctx, info, PNG_INFO_tRNS) != 0;
        // Depths 1, 2, 4 and 8 come out as 8 bits. For a 16-bit image 100 pixels wide, a row takes
        // 100 * 4 * 2 = 800 bytes and sample_max is 65535.
        canvas.out_bit_depth = canvas.bit_depth == 16 ? 16 : 8;
        canvas.out_channels = 4;
        canvas.out_color_type = PNG_COLOR_TYPE_RGB_ALPHA;
        canvas.rowbytes = canvas.width * 4 * uint32_t(canvas.out_bit_depth / 8);
        canvas.sample_max = (1u << canvas.out_bit_depth) - 1;
        // Limits are checked before any pixel buffer is sized from the header; a refusal leaves ok
        // false, so neither reading branch runs.
        r.error = limit_refusal(canvas.width, canvas.height, canvas.rowbytes);
        r.over_limit = !r.error.empty();
        ok =
            r.error.empty() && protect(ctx, [&] { request_rgba(ctx, info, canvas.out_bit_depth); });
    }
    // These live outside the lambdas because an error jumps out of those without running
    // destructors.
    Bytes frame_rows;
    std::vector<uint8_t *> rows;
    std::exception_ptr thrown;
    // A still image is an animation of one frame: the image itself.
    if (ok && !r.animated) {
        canvas.pixels.assign(size_t(canvas.rowbytes) * canvas.height, 0);
        rows.resize(canvas.height);
        for (uint32_t y = 0; y < canvas.height; ++y)
            rows[y] = canvas.pixels.data() + size_t(y) * canvas.rowbytes;
        ok = protect(ctx, [&] { png_read_image(ctx, rows.data()); });
        if (ok) {
            try {
                take(r.frames_read++, canvas);
            } catch (...) {
                thrown = std::current_exception();
            }
        }
    }
    while (ok && r.animated) {
        png_frame_control fc{};
        int got = 0;
        ok = protect(ctx, [&] { got = png_read_frame_head(ctx, info, &fc); });
        if (!ok || got == 0) break;
        const uint32_t rowbytes = png_get_frame_rowbytes(ctx, info);
        // The frame may be smaller than the canvas, so its rows are sized from its own header;
        // only the composed result has the canvas's size.
        frame_rows.assign(size_t(rowbytes) * fc.height, 0);
        rows.resize(fc.height);
        for (uint32_t y = 0; y < fc.height; ++y) rows[y] = frame_rows.data() + size_t(y) * rowbytes;
        uint8_t *composed = nullptr;
        ok = protect(ctx, [&] {
            png_read_image(ctx, rows.data());
            composed = png_compose_frame(ctx, info, &fc, rows.data(), canvas.out_bit_depth);
        });
        if (!ok) break;
        canvas.pixels.assign(composed, composed + size_t(canvas.rowbytes) * canvas.height);
        // A failed write in `take` leaves through here once the context is gone.
        try {
            // Stopping here leaves ok true, so an early stop is not reported as an error.
            if (!take(r.frames_read++, canvas)) break;
        } catch (...) {
            thrown = std::current_exception();
            break;
        }
    }
    if (ok && r.animated) {
        const char *broken = png_get_animation_error(ctx);
        if (broken != nullptr) r.animation_error = library_message(broken);
    }
    png_destroy_read_struct(&ctx, &info, nullptr);
    if (thrown) std::rethrow_exception(thrown);
    if (!ok && r.error.empty()) r.error = "decoding failed";
    drop_repeated_warning(r);
    return r;
}

Decoded without_alpha(const Decoded &rgba) {
    Decoded d = rgba;
    const size_t sample = size_t(rgba.out_bit_depth / 8), pixel = 4 * sample;
    d.out_channels = 3;
    d.out_color_type = PNG_COLOR_TYPE_RGB;
    d.rowbytes = rgba.width * uint32_t(3 * sample);
    d.pixels.resize(size_t(d.rowbytes) * d.height);
    uint8_t *out = d.pixels.data();
    // For 16-bit samples pixel is 8 and 6 bytes are copied per step. Colours are not blended with
    // alpha, so a fully transparent pixel keeps its stored colour. The source rows must have no
    // padding.
    for (size_t at = 0; at < rgba.pixels.size(); at += pixel, out += 3 * sample)
        std::memcpy(out, rgba.pixels.data() + at, 3 * sample);
    return d;
}

}  // namespace zpng
