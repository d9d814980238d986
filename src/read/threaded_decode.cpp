// SPDX-License-Identifier: Zlib
// Whole-image reads on two threads: the calling thread reads the chunks and
// inflates the stored rows into batches; a second thread unfilters,
// transforms and merges them into the caller's rows, through a copy of the
// context with its own row buffers.  Only the calling thread reads input,
// calls the caller's functions or raises a message; the row work it hands
// over is checked first to have nothing to say.
#include "read/threaded_decode.hpp"

#include <pthread.h>

#include <cstring>
#include <type_traits>

#include "core/context.hpp"
#include "kernels/unfilter.hpp"
#include "platform/cpu_features.hpp"
#include "read/row_decode.hpp"
#include "transform/pipeline.hpp"

namespace {

// Batches in flight and the stored bytes one batch aims at: enough that
// the threads rarely meet at the lock, small enough to stay in cache.
constexpr uint32_t batch_count = 8;
constexpr uint32_t batch_bytes = 64 * 1024;
// Below this many stored bytes a second thread costs more than it saves.
constexpr uint64_t least_threaded_bytes = 256 * 1024;

// Where one stored row waits and where it goes.
struct RowNote {
    uint8_t *dest;
    uint32_t offset;  // of the filter byte in the batch
    uint32_t pass_bytes;
    uint32_t pass_width;
    int32_t pass;
};

struct Batch {
    uint8_t *bytes;
    RowNote *notes;
    uint32_t rows;
    uint32_t used;
};

}  // namespace

static_assert(std::is_trivially_copyable_v<png_context>, "the worker runs on a copy");

struct png_decode_pipeline {
    png_context shadow;  // the worker's context: as the rows began, its own row buffers
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t changed;
    bool running;
    bool no_more;                  // under lock
    uint32_t published, consumed;  // batches, under lock
    uint32_t rows_per_batch;
    uint32_t stride;  // bytes of the widest stored row
    Batch batch[batch_count];
    Batch *filling;        // the calling thread's
    uint8_t *spare_block;  // a second row block for the second row of a pair
};

namespace zedara {
namespace {

using Pipeline = png_decode_pipeline;

void lock(Pipeline *pl) { pthread_mutex_lock(&pl->lock); }
void unlock(Pipeline *pl) { pthread_mutex_unlock(&pl->lock); }

// ---------------------------------------------------------------------------
// The second thread.

// Row r and the next are Paeth rows of one pass, to be unfiltered together.
bool paeth_pair_at(const Batch &b, uint32_t r) {
    if (r + 1 >= b.rows) return false;
    const RowNote &m = b.notes[r], &n = b.notes[r + 1];
    return m.pass == n.pass && b.bytes[m.offset] == ROW_FILTER_PAETH &&
           b.bytes[n.offset] == ROW_FILTER_PAETH;
}

// Unfilters the stored row r and the next together, the first in row_buf,
// the second in the spare block, both marked unfiltered.
void unfilter_pair(Pipeline *pl, const Batch &b, uint32_t r, uint32_t bpp) {
    png_context *s = &pl->shadow;
    const RowNote &note = b.notes[r];
    uint8_t *second = aligned_row_start(pl->spare_block);
    std::memcpy(second, b.bytes + b.notes[r + 1].offset, size_t(note.pass_bytes) + 1);
    unfilter_paeth_pair_fast(bpp, note.pass_bytes, s->row_buf + 1, second + 1, s->prev_row + 1);
    s->row_buf[0] = ROW_FILTER_NONE;
    second[0] = ROW_FILTER_NONE;
}

// The next row's bytes are in the spare block: it becomes the row block.
void take_spare_block(Pipeline *pl) {
    png_context *s = &pl->shadow;
    uint8_t *block = s->row_buf_block;
    s->row_buf_block = pl->spare_block;
    s->row_buf = aligned_row_start(s->row_buf_block);
    pl->spare_block = block;
}

void run_batch(Pipeline *pl, const Batch &b, int32_t &last_pass) {
    png_context *s = &pl->shadow;
    const uint32_t bpp = (uint32_t(s->pixel_depth) + 7) / 8;
    const bool pairs = unfilter_has_paeth_pair(bpp);
    for (uint32_t r = 0; r < b.rows; ++r) {
        const RowNote &note = b.notes[r];
        // A new pass starts from an empty previous row.
        if (note.pass != last_pass) std::memset(s->prev_row, 0, size_t(s->rowbytes) + 1);
        last_pass = note.pass;
        s->pass = note.pass;
        s->pass_width = note.pass_width;
        std::memcpy(s->row_buf, b.bytes + note.offset, size_t(note.pass_bytes) + 1);
        const bool pair = pairs && paeth_pair_at(b, r);
        if (pair) unfilter_pair(pl, b, r, bpp);
        process_inflated_row(s, note.pass_bytes);
        deliver_row(s, note.dest, nullptr);
        if (!pair) continue;
        take_spare_block(pl);
        ++r;
        process_inflated_row(s, note.pass_bytes);
        deliver_row(s, b.notes[r].dest, nullptr);
    }
}

void *decode_rows(void *arg) {
    auto *pl = static_cast<Pipeline *>(arg);
    int32_t last_pass = pl->shadow.pass;
    for (;;) {
        lock(pl);
        // Once out of rows, sleep until half the batches are in: a wake-up
        // costs more than a batch.
        if (pl->consumed == pl->published)
            while (pl->published - pl->consumed < batch_count / 2 && !pl->no_more)
                pthread_cond_wait(&pl->changed, &pl->lock);
        const bool done = pl->consumed == pl->published;
        const Batch *b = &pl->batch[pl->consumed % batch_count];
        unlock(pl);
        if (done) return nullptr;
        run_batch(pl, *b, last_pass);
        lock(pl);
        ++pl->consumed;
        pthread_cond_signal(&pl->changed);
        unlock(pl);
    }
}

// ---------------------------------------------------------------------------
// The calling thread.

// Hands the batch being filled over and takes the next free one.
void publish(Pipeline *pl) {
    if (pl->filling->rows == 0) return;
    lock(pl);
    ++pl->published;
    pthread_cond_signal(&pl->changed);
    // Likewise, once out of batches, until half of them are free again.
    if (pl->published - pl->consumed == batch_count)
        while (pl->published - pl->consumed > batch_count / 2)
            pthread_cond_wait(&pl->changed, &pl->lock);
    pl->filling = &pl->batch[pl->published % batch_count];
    unlock(pl);
    pl->filling->rows = 0;
    pl->filling->used = 0;
}

// Joins the second thread after the rows handed over (finishing them, as
// one thread would have them by now), leaves the context as one thread
// would, and frees everything.  The hook of png_error and destroy.
void end_pipeline(png_context *ctx) {
    Pipeline *pl = ctx->decode_pipeline;
    ctx->decode_pipeline_end = nullptr;
    ctx->decode_pipeline = nullptr;
    if (pl == nullptr) return;
    if (pl->running) {
        publish(pl);
        lock(pl);
        pl->no_more = true;
        pthread_cond_signal(&pl->changed);
        unlock(pl);
        pthread_join(pl->thread, nullptr);
        const png_context &s = pl->shadow;
        ctx->row_info = s.row_info;
        ctx->rgb_to_gray_status |= s.rgb_to_gray_status;
        ctx->mode |= s.mode & MODE_ROWS_DELIVERED;
        std::memcpy(ctx->prev_row, s.prev_row, size_t(ctx->rowbytes) + 1);
        std::memcpy(ctx->row_buf_block, s.row_buf_block, ctx->row_buf_block_size);
        pthread_cond_destroy(&pl->changed);
        pthread_mutex_destroy(&pl->lock);
    }
    for (Batch &b : pl->batch) {
        png_free(ctx, b.bytes);
        png_free(ctx, b.notes);
    }
    png_free(ctx, pl->shadow.row_buf_block);
    png_free(ctx, pl->spare_block);
    png_free(ctx, pl->shadow.prev_row);
    png_free(ctx, pl);
}

// Every stored byte of the image, filter bytes included.
uint64_t stored_bytes(const png_context *ctx) {
    uint64_t row = uint64_t(ctx->rowbytes) + 1;
    return row * ctx->height;
}

// Whether the row work can raise nothing and call nothing of the caller's:
// no caller's functions, no step that reports on the pixels, and rows whose
// format and size are the ones announced and allocated (the checks of the
// pipeline then always pass).
bool row_work_is_silent(png_context *ctx) {
    const uint32_t xf = ctx->transformations;
    const uint32_t gray = xf & XFORM_RGB_TO_GRAY;
    if (ctx->read_row_fn != nullptr || ctx->read_user_transform_fn != nullptr) return false;
    if ((xf & (XFORM_USER_TRANSFORM | XFORM_QUANTIZE)) != 0) return false;
    if (gray != 0 && gray != XFORM_RGB_TO_GRAY) return false;
    if (ctx->row_buf_block == nullptr || ctx->prev_row == nullptr ||
        ctx->row_buf != aligned_row_start(ctx->row_buf_block))
        return false;
    png_row_desc format;
    uint32_t widest = 0;
    derive_row_format(ctx, &format, &widest);
    const png_row_desc &a = ctx->announced_row;
    if (a.pixel_depth != 0 && (format.pixel_depth != a.pixel_depth ||
                               format.channels != a.channels || format.bit_depth != a.bit_depth))
        return false;
    return row_block_holds(ctx, widest);
}

void *take(png_context *ctx, uint64_t size) {
    return size > 0xFFFFFFFFu ? nullptr : malloc_null_ok(ctx, uint32_t(size));
}

// The pipeline's memory, owned by the context from the first allocation
// on; false (everything freed) when some of it is not to be had.
bool allocate_pipeline(png_context *ctx) {
    auto *pl = static_cast<Pipeline *>(take(ctx, sizeof(Pipeline)));
    if (pl == nullptr) return false;
    std::memset(static_cast<void *>(pl), 0, sizeof(Pipeline));
    ctx->decode_pipeline = pl;
    ctx->decode_pipeline_end = end_pipeline;
    pl->stride = ctx->rowbytes + 1;
    uint32_t rows = batch_bytes / pl->stride;
    pl->rows_per_batch = rows == 0 ? 1 : rows;
    bool ok = true;
    for (Batch &b : pl->batch) {
        b.bytes = static_cast<uint8_t *>(take(ctx, uint64_t(pl->stride) * pl->rows_per_batch));
        b.notes = static_cast<RowNote *>(take(ctx, sizeof(RowNote) * pl->rows_per_batch));
        ok = ok && b.bytes != nullptr && b.notes != nullptr;
    }
    uint8_t *block = static_cast<uint8_t *>(take(ctx, ctx->row_buf_block_size));
    uint8_t *prev = static_cast<uint8_t *>(take(ctx, ctx->prev_row_size));
    pl->spare_block = static_cast<uint8_t *>(take(ctx, ctx->row_buf_block_size));
    if (!ok || block == nullptr || prev == nullptr || pl->spare_block == nullptr) {
        png_free(ctx, block);
        png_free(ctx, prev);
        end_pipeline(ctx);
        return false;
    }
    // The worker's context: this one as the rows begin, with row buffers
    // of its own, and no return point or callback of the caller's should
    // it ever fail (it cannot: only silent row work is handed over).
    png_context &s = pl->shadow;
    std::memcpy(static_cast<void *>(&s), ctx, sizeof(png_context));
    std::memcpy(block, ctx->row_buf_block, ctx->row_buf_block_size);
    std::memcpy(pl->spare_block, ctx->row_buf_block, ctx->row_buf_block_size);
    std::memcpy(prev, ctx->prev_row, ctx->prev_row_size);
    s.row_buf_block = block;
    s.row_buf = aligned_row_start(block);
    s.prev_row = prev;
    s.longjmp_fn = nullptr;
    forget_return_point(&s);
    s.error_fn = nullptr;
    s.warning_fn = nullptr;
    s.decode_pipeline = nullptr;
    s.decode_pipeline_end = nullptr;
    pl->filling = &pl->batch[0];
    return true;
}

bool start_pipeline(png_context *ctx) {
    if (!allocate_pipeline(ctx)) return false;
    Pipeline *pl = ctx->decode_pipeline;
    if (pthread_mutex_init(&pl->lock, nullptr) != 0) return end_pipeline(ctx), false;
    if (pthread_cond_init(&pl->changed, nullptr) != 0) {
        pthread_mutex_destroy(&pl->lock);
        return end_pipeline(ctx), false;
    }
    pl->running = pthread_create(&pl->thread, nullptr, decode_rows, pl) == 0;
    if (!pl->running) {
        pthread_cond_destroy(&pl->changed);
        pthread_mutex_destroy(&pl->lock);
        end_pipeline(ctx);
        return false;
    }
    return true;
}

// One row as png_read_row reads it, its row work handed over.
void feed_row(png_context *ctx, Pipeline *pl, uint8_t *dest) {
    Batch *b = pl->filling;
    uint8_t *stored = b->bytes + b->used;
    uint32_t pass_bytes = 0;
    if (!inflate_next_row(ctx, nullptr, stored, &pass_bytes)) return;
    if (stored[0] > ROW_FILTER_PAETH) {
        // Its warning in its place; the row then goes as unfiltered.
        png_row_desc row{};
        row.rowbytes = pass_bytes;
        png_read_filter_row(ctx, &row, stored + 1, nullptr, stored[0]);
        stored[0] = ROW_FILTER_NONE;
    }
    b->notes[b->rows] = RowNote{dest, b->used, pass_bytes, ctx->pass_width, ctx->pass};
    ++b->rows;
    b->used += pl->stride;
    png_read_finish_row(ctx);
    if (b->rows == pl->rows_per_batch) publish(pl);
}

}  // namespace

bool read_image_on_two_threads(png_context *ctx, uint8_t **rows, int passes) {
    if (ctx->decode_threads < 2 || ctx->decode_pipeline != nullptr) return false;
    if (!(ctx->flags & FLAG_ROW_INIT)) png_read_start_row(ctx);
    if (stored_bytes(ctx) < least_threaded_bytes || !row_work_is_silent(ctx)) return false;
    if (!start_pipeline(ctx)) return false;
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < ctx->height; ++y) feed_row(ctx, ctx->decode_pipeline, rows[y]);
    end_pipeline(ctx);
    return true;
}

}  // namespace zedara

extern "C" {

void png_set_decode_threads(png_context *ctx, int threads) {
    if (ctx == nullptr) return;
    ctx->decode_threads = zedara::threads_asked(threads);
}

}  // extern "C"
