// SPDX-License-Identifier: Zlib
// Writing an animation: same-sized frames with their delays, each covering the canvas.
#include "api/encode.hpp"

#include <cstdio>

using namespace zedara::api;

namespace {

// Milliseconds as an fcTL fraction; beyond 65.5 s in hundredths.
void set_delay(png_frame_control *fc, uint32_t ms) {
    // delay_num has 16 bits, so milliseconds fit up to 65535, which is written as 65535/1000.
    if (ms <= 0xFFFF) {
        fc->delay_num = uint16_t(ms);
        fc->delay_den = 1000;
        return;
    }
    // The last digit is dropped: 70000 ms becomes 7000/100, and 65539 ms becomes 6553/100. From
    // 655360 ms on, the value is capped at 65535/100.
    uint32_t hundredths = ms / 10;
    fc->delay_num = uint16_t(hundredths > 0xFFFF ? 0xFFFF : hundredths);
    fc->delay_den = 100;
}

// Checks the whole list before any encoding starts and leaves the reason in the session's status
// and message.
bool frames_are_valid(Session *s, const zedara_image *frames, const uint32_t *delays,
                      size_t count) {
    const char *problem = nullptr;
    if (frames == nullptr || delays == nullptr || count == 0 || count > 0x7FFFFFFF)
        problem = "An animation needs frames and their delays";
    for (size_t i = 0; problem == nullptr && i < count; ++i) {
        // image_is_valid has already stored its own status and message, so the general text below
        // must not replace them.
        if (!image_is_valid(s, &frames[i])) return false;
        // IHDR is written once from the first frame, and write_rows reuses buffers sized for it,
        // so a frame of another size or format would not fit either.
        if (frames[i].width != frames[0].width || frames[i].height != frames[0].height ||
            frames[i].format != frames[0].format)
            problem = "Every frame must have the first frame's size and format";
    }
    if (problem == nullptr) return true;
    s->status = ZEDARA_ERROR_INVALID_ARGUMENT;
    copy_message(s->message, sizeof s->message, problem);
    return false;
}

void animation_body(Encode *e, const zedara_image *frames, const uint32_t *delays, size_t count,
                    uint32_t plays) {
    // The cast loses nothing, as frames_are_valid limits count to 0x7FFFFFFF. The number goes into
    // acTL, so the loop must write exactly that many frames.
    begin_write(e, &frames[0], uint32_t(count), plays);
    for (size_t i = 0; i < count; ++i) {
        png_frame_control fc{};
        fc.width = frames[0].width;
        fc.height = frames[0].height;
        // Each frame replaces the full canvas, so nothing is left to dispose of or blend. The
        // offsets stay 0 from the initialiser, as the frame in IDAT requires.
        fc.dispose_op = PNG_DISPOSE_OP_NONE;
        fc.blend_op = PNG_BLEND_OP_SOURCE;
        set_delay(&fc, delays[i]);
        // In the first round no image data exists yet, so that frame becomes the IDAT image; later
        // rounds go to fdAT.
        png_write_frame_head(e->s.ctx, e->s.info, &fc);
        write_rows(e, &frames[i]);
        png_write_frame_tail(e->s.ctx, e->s.info);
    }
    png_write_end(e->s.ctx, e->s.info);
}

// finish_encode is reached on each path, also after an earlier error, because it releases e and
// delivers the message.
int encode_animation(Encode *e, const zedara_image *frames, const uint32_t *delays, size_t count,
                     uint32_t plays, void **png, size_t *png_size) {
    int status = e->s.status;
    if (status == ZEDARA_OK && !frames_are_valid(&e->s, frames, delays, count))
        status = e->s.status;
    if (status == ZEDARA_OK)
        status = guarded(&e->s, [=] { animation_body(e, frames, delays, count, plays); });
    return finish_encode(e, status, png, png_size);
}

}  // namespace

extern "C" {

int zedara_encode_animation_memory(const zedara_image *frames, const uint32_t *delays_ms,
                                   size_t count, uint32_t plays,
                                   const zedara_encode_options *options, void **png,
                                   size_t *png_size) {
    // Tested before anything is allocated; the outputs are then cleared, so a failure leaves null
    // and 0 behind.
    if (png == nullptr || png_size == nullptr) return ZEDARA_ERROR_INVALID_ARGUMENT;
    *png = nullptr;
    *png_size = 0;
    Encode *e = new_encode(options);
    if (e == nullptr) return ZEDARA_ERROR_OUT_OF_MEMORY;
    return encode_animation(e, frames, delays_ms, count, plays, png, png_size);
}

int zedara_encode_animation_file(const zedara_image *frames, const uint32_t *delays_ms,
                                 size_t count, uint32_t plays, const zedara_encode_options *options,
                                 const char *path) {
    Encode *e = new_encode(options);
    if (e == nullptr) return ZEDARA_ERROR_OUT_OF_MEMORY;
    // The result can be ignored because a failure is also kept in e->s.status, which
    // encode_animation reads first.
    open_sink_file(e, path);
    return encode_animation(e, frames, delays_ms, count, plays, nullptr, nullptr);
}

}  // extern "C"
