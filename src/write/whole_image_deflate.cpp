// SPDX-License-Identifier: Zlib
// Whole-image writes: the engine choice, the gathered rows, and the IDAT
// chunks of the stream compressed at once.
#include "write/whole_image_deflate.hpp"

#include "core/adam7.hpp"
#include "core/context.hpp"
#include "platform/cpu_features.hpp"
#include "platform/zlib_routes.hpp"
#include "write/strip_deflate.hpp"
#include "write/whole_image_filter.hpp"
#include "write/whole_image_stream.hpp"

#include <cstring>

namespace {

constexpr unsigned max_threads = 64;

// Bytes of every filtered row of the image, type bytes included.
uint64_t filtered_size(const png_context *ctx) {
    auto rows_of = [ctx](uint32_t width, uint32_t rows) -> uint64_t {
        if (width == 0 || rows == 0) return 0;
        return uint64_t(rows) * (PNG_ROWBYTES(uint64_t(ctx->pixel_depth), uint64_t(width)) + 1);
    };
    if (!ctx->interlaced) return rows_of(ctx->width, ctx->height);
    uint64_t total = 0;
    for (int p = 0; p < 7; ++p)
        total += rows_of(zedara::adam7_pass_width(ctx->width, p),
                         zedara::adam7_pass_rows(ctx->height, p));
    return total;
}

// The caller's zlib level as a libdeflate level: 1..9 mean the same there.
// 0 (stored) and anything else is zlib's to honour.
int engine_level(const png_context *ctx) {
    int level = ctx->flags & FLAG_ZLIB_CUSTOM_LEVEL ? ctx->comp_level : Z_DEFAULT_COMPRESSION;
    if (level == Z_DEFAULT_COMPRESSION) return 6;
    return level >= 1 && level <= 9 ? level : 0;
}

// The default and the filtered strategy leave the choice of matches to the
// compressor, which libdeflate makes as well; Huffman-only, RLE and fixed
// codes restrict the stream's form, which only zlib gives.  A window under
// 32 KiB binds the decoder and a memory level under 8 asks for less memory
// than libdeflate takes; periodic flushes need the row-by-row stream.
bool engine_honours_settings(const png_context *ctx) {
    if ((ctx->flags & FLAG_ZLIB_CUSTOM_STRATEGY) && ctx->comp_strategy != Z_DEFAULT_STRATEGY &&
        ctx->comp_strategy != Z_FILTERED)
        return false;
    if ((ctx->flags & FLAG_ZLIB_CUSTOM_MEM_LEVEL) && ctx->comp_mem_level < 8) return false;
    if ((ctx->flags & FLAG_ZLIB_CUSTOM_WINDOW_BITS) && ctx->comp_window_bits != 15) return false;
    if (ctx->flush_interval != 0) return false;
    return engine_level(ctx) != 0;
}

// From level 4 on, each strip may go to Huffman-only or RLE coding where a
// trial on samples of it finds them smaller (noisy photographs, where
// matches cost more than they save); at the default level a strip may also
// take one level more where that pays (smooth gradients).
zedara::StripPlan plan_of(const png_context *ctx) {
    zedara::StripPlan plan{};
    plan.level = engine_level(ctx);
    plan.trials = plan.level >= 4;
    plan.deeper =
        !(ctx->flags & FLAG_ZLIB_CUSTOM_LEVEL) || ctx->comp_level == Z_DEFAULT_COMPRESSION;
    return plan;
}

unsigned thread_count(const png_context *ctx) {
    uint32_t n = ctx->compression_threads;
    return n == 0 ? 1 : n > max_threads ? max_threads : unsigned(n);
}

// When no compressor could be had: the gathered rows through the routes.
void deflate_through_routes(png_context *ctx) {
    z_stream &z = ctx->zstream;
    z.next_in = ctx->whole_image;
    z.avail_in = ctx->whole_image_used;
    for (;;) {
        z.next_out = ctx->compression_buffer;
        z.avail_out = ctx->compression_buffer_size;
        int result = zedara::z_deflate(&z, Z_FINISH);
        if (result != Z_OK && result != Z_STREAM_END)
            png_error(ctx, z.msg != nullptr ? z.msg : "zlib error");
        uint32_t produced = ctx->compression_buffer_size - z.avail_out;
        if (produced != 0) png_write_IDAT(ctx, ctx->compression_buffer, produced);
        if (result == Z_STREAM_END) break;
    }
    zedara::z_deflate_reset(&z);
    z.next_out = ctx->compression_buffer;
    z.avail_out = ctx->compression_buffer_size;
    z.data_type = Z_BINARY;
}

}  // namespace

namespace zedara {

void whole_image_request(png_context *ctx) {
    ctx->whole_image_pending = 0;
    if (!strip_deflate_available() || ctx->row_number != 0 || ctx->pass != 0) return;
    if (ctx->row_buf != nullptr || !engine_honours_settings(ctx)) return;
    ctx->whole_image_pending = 1;
}

void whole_image_withdraw(png_context *ctx) { ctx->whole_image_pending = 0; }

void whole_image_start(png_context *ctx) {
    if (!ctx->whole_image_pending) return;
    ctx->whole_image_pending = 0;
    uint64_t size = filtered_size(ctx);
    // png_malloc takes 32-bit sizes: a larger image streams as before.
    if (size == 0 || size > 0x7FFFFFFFu) return;
    ctx->whole_image = static_cast<uint8_t *>(png_malloc_warn(ctx, uint32_t(size)));
    ctx->whole_image_capacity = uint32_t(size);
    ctx->whole_image_used = 0;
    ctx->whole_image_unfiltered = whole_image_may_defer_filtering(ctx) ? 1 : 0;
}

void whole_image_append(png_context *ctx, const uint8_t *row, uint32_t length) {
    if (length > ctx->whole_image_capacity - ctx->whole_image_used)
        png_error(ctx, "Filtered rows exceed the image size");
    std::memcpy(ctx->whole_image + ctx->whole_image_used, row, length);
    ctx->whole_image_used += length;
}

// The caller's rows need nothing but their filters when no transform,
// interlacing or per-row callback stands between them and the buffer.
bool rows_may_be_taken(const png_context *ctx) {
    bool intrapixel = (ctx->mng_features & MNG_ALLOW_FILTER_64) && ctx->filter_type == 64;
    return whole_image_active(ctx) && ctx->whole_image_unfiltered && !ctx->interlaced &&
           ctx->transformations == 0 && !intrapixel && ctx->write_row_fn == nullptr &&
           ctx->pass == 0 && ctx->row_number == 1 && ctx->height > 1 &&
           ctx->whole_image_used == ctx->row_info.rowbytes + 1 &&
           uint64_t(ctx->whole_image_used) * ctx->height == ctx->whole_image_capacity;
}

bool whole_image_take_rows(png_context *ctx, uint8_t *const *rows) {
    if (!rows_may_be_taken(ctx)) return false;
    const uint32_t gathered = ctx->whole_image_used;
    ctx->whole_image_used = ctx->whole_image_capacity;
    if (!whole_image_filter(ctx, thread_count(ctx), rows)) {
        ctx->whole_image_used = gathered;
        return false;
    }
    ctx->whole_image_unfiltered = 0;
    ctx->row_number = ctx->height - 1;
    png_write_finish_row(ctx);
    return true;
}

void whole_image_finish(png_context *ctx) {
    const unsigned threads = thread_count(ctx);
    if (ctx->whole_image_unfiltered) whole_image_filter(ctx, threads);
    if (!write_whole_image_stream(ctx, plan_of(ctx), threads)) deflate_through_routes(ctx);
    free_whole_image(ctx);
}

}  // namespace zedara

extern "C" {

void png_set_compression_threads(png_context *ctx, int threads) {
    if (ctx == nullptr) return;
    uint32_t n = zedara::threads_asked(threads);
    ctx->compression_threads = n > max_threads ? max_threads : n;
}

}  // extern "C"
