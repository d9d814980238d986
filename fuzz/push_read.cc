// SPDX-License-Identifier: Zlib
// libFuzzer target: the progressive reader on arbitrary bytes, pushed in
// slices whose sizes come from the input.
//
// Byte 0 chooses the reading policies (as in read_info.cc: bits 0-2 the
// critical CRC action, bits 3-5 the ancillary CRC action, bit 6 keeps every
// unknown chunk, bit 7 installs an unknown-chunk callback).  Byte 1 seeds the
// slice sizes: each slice is 1 to 64 bytes, or the whole rest when the seed
// is 0.  The rest is the datastream.  The header callback asks for expansion
// and interlace handling on odd seeds; rows are merged into an image of the
// announced size, so a row number outside the image is caught.  Every slice
// is copied into a buffer that is overwritten after png_process_data
// returns, so a pointer kept into it shows up under AddressSanitizer.
// Seeds with bit 1 set also ask for animation frames: each frame's rows are
// checked against the frame's height and merged into the image's rows.
#include <zedara/png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

constexpr uint32_t largest_block = 8u << 20;
constexpr uint32_t chunk_malloc_max = 1u << 20;
constexpr uint32_t chunk_cache_max = 32;
constexpr uint32_t largest_image = 4u << 20;

jmp_buf failure;

void on_error(png_context *, const char *) { longjmp(failure, 1); }
void on_warning(png_context *, const char *) {}

void *capped_malloc(png_context *ctx, uint32_t size) {
    return size > largest_block ? nullptr : png_malloc_default(ctx, size);
}

int take_odd_chunks(png_context *, png_unknown_record *chunk) { return int(chunk->size & 1); }

struct Image {
    uint8_t *pixels;
    uint32_t rowbytes;
    uint32_t height;
    bool transform;
    bool in_frame;
    uint32_t frame_height;
};

void on_frame_head(png_context *ctx, const png_frame_control *frame) {
    auto *img = static_cast<Image *>(png_get_progressive_ptr(ctx));
    img->in_frame = true;
    img->frame_height = frame->height;
}

void on_frame_end(png_context *ctx, const png_frame_control *) {
    static_cast<Image *>(png_get_progressive_ptr(ctx))->in_frame = false;
}

void on_info(png_context *ctx, png_info_record *info) {
    auto *img = static_cast<Image *>(png_get_progressive_ptr(ctx));
    if (img->transform) {
        png_set_expand(ctx);
        png_set_interlace_handling(ctx);
    }
    png_read_update_info(ctx, info);
    img->rowbytes = png_get_rowbytes(ctx, info);
    img->height = png_get_image_height(ctx, info);
    uint64_t bytes = uint64_t(img->rowbytes) * img->height;
    // Too large to keep: rows are still decoded, only not merged.
    img->pixels = bytes <= largest_image ? static_cast<uint8_t *>(std::calloc(bytes ? bytes : 1, 1))
                                         : nullptr;
}

void on_row(png_context *ctx, uint8_t *row, uint32_t row_number, int) {
    auto *img = static_cast<Image *>(png_get_progressive_ptr(ctx));
    if (row_number >= img->height) std::abort();                         // a row outside the image
    if (img->in_frame && row_number >= img->frame_height) std::abort();  // or the frame
    if (row == nullptr || img->pixels == nullptr) return;
    png_progressive_combine_row(ctx, img->pixels + size_t(row_number) * img->rowbytes, row);
}

void configure(png_context *ctx, uint8_t config) {
    png_set_crc_action(ctx, config & 7, (config >> 3) & 7);
    png_set_chunk_malloc_max(ctx, chunk_malloc_max);
    png_set_chunk_cache_max(ctx, chunk_cache_max);
    if (config & 0x40) png_set_keep_unknown_chunks(ctx, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    if (config & 0x80) png_set_read_user_chunk_fn(ctx, nullptr, take_odd_chunks);
}

uint32_t next_slice(uint32_t &state, size_t left) {
    if (state == 0) return uint32_t(left);
    state = state * 1103515245u + 12345u;
    size_t n = 1 + ((state >> 16) % 64);
    return uint32_t(n < left ? n : left);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 2 || size > (1u << 24)) return 0;
    png_context *ctx = png_create_read_struct_2("1.4.2", nullptr, on_error, on_warning, nullptr,
                                                capped_malloc, nullptr);
    if (ctx == nullptr) return 0;
    // Set after setjmp and used after the jump: kept out of registers.
    static png_info_record *info;
    static uint8_t *slice;
    static Image img;
    info = nullptr;
    img = Image{nullptr, 0, 0, (data[1] & 1) != 0, false, 0};
    slice = static_cast<uint8_t *>(std::malloc(size));
    if (setjmp(failure) == 0) {
        info = png_create_info_struct(ctx);
        if (info != nullptr && slice != nullptr) {
            configure(ctx, data[0]);
            png_set_progressive_read_fn(ctx, &img, on_info, on_row, nullptr);
            if (data[1] & 2) png_set_progressive_frame_fn(ctx, on_frame_head, on_frame_end);
            uint32_t state = data[1];
            size_t at = 2;
            while (at < size) {
                uint32_t n = next_slice(state, size - at);
                std::memcpy(slice, data + at, n);
                png_process_data(ctx, info, slice, n);
                std::memset(slice, 0xA5, n);
                at += n;
            }
        }
    }
    png_destroy_read_struct(&ctx, &info, nullptr);
    std::free(img.pixels);
    std::free(slice);
    return 0;
}
