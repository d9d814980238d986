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
    // 0 means that the engine is not to be used; engine_honours_settings tests for it.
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

// A count never set is 0 and means one thread.
unsigned thread_count(const png_context *ctx) {
    uint32_t n = ctx->compression_threads;
    return n == 0 ? 1 : n > max_threads ? max_threads : unsigned(n);
}

// Feeds one piece of the filtered data to the routes' stream.
void deflate_piece(png_context *ctx, const uint8_t *data, size_t n, bool last) {
    z_stream &z = ctx->zstream;
    z.next_in = const_cast<uint8_t *>(data);
    z.avail_in = uInt(n);
    for (;;) {
        z.next_out = ctx->compression_buffer;
        z.avail_out = ctx->compression_buffer_size;
        int result = zedara::z_deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
        if (result != Z_OK && result != Z_STREAM_END)
            png_error(ctx, z.msg != nullptr ? z.msg : "zlib error");
        uint32_t produced = ctx->compression_buffer_size - z.avail_out;
        if (produced != 0) png_write_IDAT(ctx, ctx->compression_buffer, produced);
        if (result == Z_STREAM_END || (!last && z.avail_in == 0 && z.avail_out != 0)) break;
    }
}

// When no compressor could be had: the image data through the routes, the
// rows filtered a piece at a time where they wait raw.
void deflate_through_routes(png_context *ctx, const zedara::RowFilter *filter) {
    if (filter == nullptr) {
        deflate_piece(ctx, ctx->whole_image, ctx->whole_image_used, true);
    } else {
        constexpr size_t piece = 64 << 10;
        size_t scratch = zedara::row_filter_scratch(*filter);
        ctx->whole_image_scratch =
            static_cast<uint8_t *>(png_calloc(ctx, uint32_t(piece + scratch)));
        uint8_t *out = ctx->whole_image_scratch + scratch;
        for (size_t at = 0; at < filter->bytes; at += piece) {
            size_t end = filter->bytes - at < piece ? filter->bytes : at + piece;
            zedara::filter_range(*filter, at, end, out, ctx->whole_image_scratch);
            deflate_piece(ctx, out, end - at, end == filter->bytes);
        }
    }
    z_stream &z = ctx->zstream;
    zedara::z_deflate_reset(&z);
    z.next_out = ctx->compression_buffer;
    z.avail_out = ctx->compression_buffer_size;
    z.data_type = Z_BINARY;
}

// The caller's rows need nothing but their filters when no transform,
// interlacing or per-row callback stands between them and the data; the
// strips then filter them straight from png_write_image's rows.
bool rows_offered_at_once(const png_context *ctx) {
    bool intrapixel = (ctx->mng_features & MNG_ALLOW_FILTER_64) && ctx->filter_type == 64;
    return zedara::whole_image_may_defer_filtering(ctx) && !ctx->interlaced &&
           ctx->transformations == 0 && !intrapixel && ctx->write_row_fn == nullptr &&
           ctx->height > 1;
}

uint32_t first_row_bytes(const png_context *ctx) {
    return uint32_t(PNG_ROWBYTES(uint64_t(ctx->pixel_depth), uint64_t(ctx->width))) + 1;
}

bool rows_may_be_taken(const png_context *ctx) {
    return zedara::whole_image_active(ctx) && ctx->whole_image_unfiltered &&
           rows_offered_at_once(ctx) && ctx->pass == 0 && ctx->row_number == 1 &&
           ctx->whole_image_used == ctx->row_info.rowbytes + 1 &&
           ctx->whole_image_used == first_row_bytes(ctx);
}

// The gathering buffer, made for the first row alone while the rest were
// expected at once, grows to the image when they come row by row after all.
void gather_whole_image(png_context *ctx) {
    uint64_t size = filtered_size(ctx);
    if (!zedara::whole_image_active(ctx) || ctx->whole_image_capacity == size) return;
    auto *all = static_cast<uint8_t *>(png_malloc(ctx, uint32_t(size)));
    std::memcpy(all, ctx->whole_image, ctx->whole_image_used);
    png_free(ctx, ctx->whole_image);
    ctx->whole_image = all;
    ctx->whole_image_capacity = uint32_t(size);
}

}  // namespace

namespace zedara {

void whole_image_request(png_context *ctx) {
    ctx->whole_image_pending = 0;
    // Gathering must cover the image from its first row, so a write already under way is refused.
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
    // Rows that png_write_image will offer at once need room for the first only.
    if (rows_offered_at_once(ctx)) size = first_row_bytes(ctx);
    ctx->whole_image = static_cast<uint8_t *>(png_malloc_warn(ctx, uint32_t(size)));
    ctx->whole_image_capacity = uint32_t(size);
    ctx->whole_image_used = 0;
    ctx->whole_image_unfiltered = whole_image_may_defer_filtering(ctx) ? 1 : 0;
}

void whole_image_append(png_context *ctx, const uint8_t *row, uint32_t length) {
    if (ctx->whole_image_used != 0) gather_whole_image(ctx);
    if (length > ctx->whole_image_capacity - ctx->whole_image_used)
        png_error(ctx, "Filtered rows exceed the image size");
    std::memcpy(ctx->whole_image + ctx->whole_image_used, row, length);
    ctx->whole_image_used += length;
}

bool whole_image_take_rows(png_context *ctx, uint8_t *const *rows) {
    if (!rows_may_be_taken(ctx)) {
        gather_whole_image(ctx);
        return false;
    }
    ctx->whole_image_rows = rows;
    ctx->row_number = ctx->height - 1;
    png_write_finish_row(ctx);
    return true;
}

void whole_image_finish(png_context *ctx) {
    RowFilter filter;
    uint8_t *const *rows = ctx->whole_image_rows;
    bool raw =
        rows != nullptr || (ctx->whole_image_unfiltered && ctx->filter_mask != FILTER_SEL_NONE);
    // Rows of another length than the image's (a transform the row writer
    // would have refused) stay unfiltered, which is still valid.
    const RowFilter *f = raw && row_filter_of(ctx, rows, filter) ? &filter : nullptr;
    if (!write_whole_image_stream(ctx, plan_of(ctx), thread_count(ctx), f))
        deflate_through_routes(ctx, f);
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
