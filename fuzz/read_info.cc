// SPDX-License-Identifier: Zlib
// libFuzzer target: png_read_info and png_read_end on arbitrary bytes.
//
// The first input byte chooses the reading policies, the rest is the
// datastream: bits 0-2 the critical CRC action, bits 3-5 the ancillary CRC
// action (action 4 lets mutated chunks past their CRCs), bit 6 keeps every
// unknown chunk, bit 7 installs an unknown-chunk callback and routes IDAT,
// PLTE and tEXt to it.  Chunk memory is bounded by the chunk limits and by an
// allocator that refuses large blocks, so hostile lengths end in errors.
#include <zedara/png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace {

constexpr uint32_t largest_block = 8u << 20;
constexpr uint32_t chunk_malloc_max = 1u << 20;
constexpr uint32_t chunk_cache_max = 32;

struct Input {
    const uint8_t *data;
    size_t size;
    size_t pos;
};

jmp_buf failure;

// Leaves at once, so errors print nothing.
void on_error(png_context *, const char *) { longjmp(failure, 1); }
void on_warning(png_context *, const char *) {}

void read_input(png_context *ctx, uint8_t *out, uint32_t length) {
    auto *in = static_cast<Input *>(png_get_io_ptr(ctx));
    if (in->size - in->pos < length) png_error(ctx, "Read Error");
    std::memcpy(out, in->data + in->pos, length);
    in->pos += length;
}

void *capped_malloc(png_context *ctx, uint32_t size) {
    return size > largest_block ? nullptr : png_malloc_default(ctx, size);
}

// Keeps odd-sized chunks for itself and lets the library store the others.
int take_odd_chunks(png_context *, png_unknown_record *chunk) { return int(chunk->size & 1); }

void configure(png_context *ctx, uint8_t config) {
    png_set_crc_action(ctx, config & 7, (config >> 3) & 7);
    png_set_chunk_malloc_max(ctx, chunk_malloc_max);
    png_set_chunk_cache_max(ctx, chunk_cache_max);
    if (config & 0x40) png_set_keep_unknown_chunks(ctx, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    if (config & 0x80) {
        static const uint8_t routed[] = "IDAT\0PLTE\0tEXt\0";
        png_set_read_user_chunk_fn(ctx, nullptr, take_odd_chunks);
        png_set_keep_unknown_chunks(ctx, PNG_HANDLE_CHUNK_IF_SAFE, routed, 3);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 1) return 0;
    Input in{data + 1, size - 1, 0};
    png_context *ctx = png_create_read_struct_2("1.4.2", nullptr, on_error, on_warning, nullptr,
                                                capped_malloc, nullptr);
    if (ctx == nullptr) return 0;
    // Set after setjmp and used after the jump: kept out of registers.
    static png_info_record *info;
    static png_info_record *end_info;
    info = end_info = nullptr;
    if (setjmp(failure) == 0) {
        info = png_create_info_struct(ctx);
        end_info = png_create_info_struct(ctx);
        if (info != nullptr && end_info != nullptr) {
            png_set_read_fn(ctx, &in, read_input);
            configure(ctx, data[0]);
            png_read_info(ctx, info);
            png_read_end(ctx, end_info);
        }
    }
    png_destroy_read_struct(&ctx, &info, &end_info);
    return 0;
}
