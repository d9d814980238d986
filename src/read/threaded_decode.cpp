// SPDX-License-Identifier: Zlib
// Whole-image reads on two threads.  The calling thread reads the chunks
// and inflates the stored rows into batches; a second thread takes each
// batch from a ring, unfilters it in place, each row against the one before
// it in the batch (two Paeth rows at a time where the kernels pair them),
// and transforms and merges the rows into the caller's, through a copy of
// the context with row buffers of its own.  Only the calling thread reads
// input, calls the caller's functions or raises a message; the row work it
// hands over is checked first to have nothing to say.
#include "read/threaded_decode.hpp"

#include <pthread.h>

#include <cstring>
#include <type_traits>

#include "core/adam7.hpp"
#include "core/context.hpp"
#include "kernels/unfilter.hpp"
#include "platform/cpu_features.hpp"
#include "read/image_data_walk.hpp"
#include "read/large_pages.hpp"
#include "read/read_ahead.hpp"
#include "read/row_decode.hpp"
#include "read/split_inflate.hpp"
#include "transform/pipeline.hpp"

namespace {

// Batches in flight and the stored bytes one batch aims at: enough that
// the threads rarely meet at the lock, small enough to stay in cache.
constexpr uint32_t batch_count = 16;
constexpr uint32_t batch_bytes = 64 * 1024;
// Below this many stored bytes a second thread costs more than it saves.
constexpr uint64_t least_threaded_bytes = 256 * 1024;
// Below this many the image data are not read and inflated ahead.
constexpr uint64_t least_split_bytes = 4 * 1024 * 1024;
// Inflating on two threads and then running the rows beats inflating beside
// the rows only where the inflate is the larger part of the work: where the
// compressed data are at least this share of the stored rows, in 1/64ths.
// ISA-L inflates highly compressed data so fast that below a quarter the
// rows' own work is mostly the larger part (2t/1t, split against pipeline:
// exoplanet 0.78-1.02/1.34-1.38, altai 1.06/1.44, patak 1.20/1.25, though
// ukui 1.20/1.10 and mars 1.13/1.05 would gain); zlib is slow enough for
// the split to pay on all of them.
#if ZEDARA_INFLATE_ISAL
constexpr uint64_t least_compressed_share = 16;
#else
constexpr uint64_t least_compressed_share = 0;
#endif

// Where one stored row waits and where it goes.
struct RowNote {
    uint8_t *dest;
    uint32_t offset;  // of the filter byte in the batch
    uint32_t pass_bytes;
    uint32_t pass_width;
    int32_t pass;
};

// Stored rows end to end, each its filter byte and its bytes.
struct Batch {
    uint8_t *bytes;
    RowNote *notes;
    uint32_t rows;
    uint32_t used;
};

}  // namespace

static_assert(std::is_trivially_copyable_v<png_context>, "the rows run on a copy");

struct png_decode_pipeline {
    png_context shadow;  // the rows' context: as the rows began, its own row buffers
    bool plain;          // no transformation at all: rows go out as unfiltered
    int32_t last_pass;   // of the last row run
    uint32_t rows_per_batch;
    Batch batch[batch_count];
    Batch *filling;  // the calling thread's
    // The second thread and what the two share.
    pthread_t thread;
    pthread_mutex_t lock;
    pthread_cond_t changed;
    bool running;
    bool caller_rows;                 // the calling thread ran the last rows: its row state stands
    bool no_more;                     // under lock
    bool worker_waits, caller_waits;  // under lock: asleep on `changed`
    uint32_t published, consumed;     // batches, under lock
    uint32_t wake_at;                 // batches in that wake the second thread
};

namespace zedara {
namespace {

using Pipeline = png_decode_pipeline;

// ---------------------------------------------------------------------------
// Running the rows of a batch.

// The unfiltered row (filter byte first) transformed and merged into the
// caller's row; as it stands when nothing transforms it.
void finish_row(Pipeline *pl, const RowNote &note, uint8_t *row) {
    png_context *s = &pl->shadow;
    s->pass = note.pass;
    s->pass_width = note.pass_width;
    png_row_desc &info = s->row_info;
    info.color_type = s->color_type;
    info.width = note.pass_width;
    info.channels = s->channels;
    info.bit_depth = s->bit_depth;
    info.pixel_depth = s->pixel_depth;
    info.rowbytes = note.pass_bytes;
    s->mode |= MODE_ROWS_DELIVERED;
    if (pl->plain) {
        uint8_t *own = s->row_buf;
        s->row_buf = row;
        deliver_row(s, note.dest, nullptr);
        s->row_buf = own;
        return;
    }
    std::memcpy(s->row_buf, row, size_t(note.pass_bytes) + 1);
    if ((s->mng_features & MNG_ALLOW_FILTER_64) && s->filter_type == 64)
        png_do_read_intrapixel(&info, s->row_buf + 1);
    if (s->transformations != 0 || (s->flags & FLAG_STRIP_ALPHA)) png_do_read_transformations(s);
    deliver_row(s, note.dest, nullptr);
}

// The row the stored row r is unfiltered against: the one before it in
// the batch, or the last of the batch before (an empty row at a pass's
// start).
const uint8_t *row_above(Pipeline *pl, const Batch &b, uint32_t r) {
    png_context *s = &pl->shadow;
    const RowNote &note = b.notes[r];
    if (note.pass != pl->last_pass) {
        std::memset(s->prev_row, 0, size_t(s->rowbytes) + 1);
        pl->last_pass = note.pass;
    }
    if (r > 0 && b.notes[r - 1].pass == note.pass) return b.bytes + b.notes[r - 1].offset;
    return s->prev_row;
}

void run_batch(Pipeline *pl, const Batch &b) {
    const uint32_t bpp = (uint32_t(pl->shadow.pixel_depth) + 7) / 8;
    for (uint32_t r = 0; r < b.rows; ++r) {
        const RowNote &note = b.notes[r];
        uint8_t *row = b.bytes + note.offset;
        const uint8_t *above = row_above(pl, b, r);
        if (row[0] != ROW_FILTER_NONE)
            unfilter_fast(row[0], bpp, note.pass_bytes, row + 1, above + 1);
        finish_row(pl, note, row);
    }
    // The batch's last row is the row above the next batch's first.
    const RowNote &last = b.notes[b.rows - 1];
    std::memcpy(pl->shadow.prev_row, b.bytes + last.offset, size_t(last.pass_bytes) + 1);
}

// ---------------------------------------------------------------------------
// The second thread.

void lock(Pipeline *pl) { pthread_mutex_lock(&pl->lock); }
void unlock(Pipeline *pl) { pthread_mutex_unlock(&pl->lock); }

// Either side sleeps until a good part of the ring has turned, and is
// woken only then: a wake-up costs the waking thread more than a batch's
// rows.  The second thread waits for three quarters of the ring, or a
// quarter of the image's batches when that is less (a small image would
// otherwise be all in before it starts); the calling thread for half.
constexpr uint32_t half_ring = batch_count / 2;

uint32_t worker_wake_at(const png_context *ctx) {
    const uint64_t batches = (uint64_t(ctx->rowbytes) + 1) * ctx->height / batch_bytes;
    const uint64_t quarter = batches / 4;
    return quarter < 1                     ? 1
           : quarter > batch_count * 3 / 4 ? batch_count * 3 / 4
                                           : uint32_t(quarter);
}

void *decode_rows(void *arg) {
    auto *pl = static_cast<Pipeline *>(arg);
    for (;;) {
        lock(pl);
        if (pl->consumed == pl->published)
            while (pl->published - pl->consumed < pl->wake_at && !pl->no_more) {
                pl->worker_waits = true;
                pthread_cond_wait(&pl->changed, &pl->lock);
                pl->worker_waits = false;
            }
        const bool done = pl->consumed == pl->published;
        const Batch *b = &pl->batch[pl->consumed % batch_count];
        unlock(pl);
        if (done) return nullptr;
        run_batch(pl, *b);
        lock(pl);
        ++pl->consumed;
        if (pl->caller_waits && pl->published - pl->consumed <= half_ring)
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
    if (pl->worker_waits && pl->published - pl->consumed >= pl->wake_at)
        pthread_cond_signal(&pl->changed);
    if (pl->published - pl->consumed == batch_count)
        while (pl->published - pl->consumed > half_ring) {
            pl->caller_waits = true;
            pthread_cond_wait(&pl->changed, &pl->lock);
            pl->caller_waits = false;
        }
    pl->filling = &pl->batch[pl->published % batch_count];
    unlock(pl);
    pl->filling->rows = 0;
    pl->filling->used = 0;
}

// Hands the rows taken in over as the last: the second thread ends once it
// has run them.
void close_ring(Pipeline *pl) {
    publish(pl);
    lock(pl);
    pl->no_more = true;
    if (pl->worker_waits) pthread_cond_signal(&pl->changed);
    unlock(pl);
}

// Runs the rows taken in (finishing them, as a row-by-row read would have
// them by now), joins the second thread, leaves the context as a row-by-row
// read would, and frees everything.  The hook of png_error and destroy.
void end_pipeline(png_context *ctx) {
    Pipeline *pl = ctx->decode_pipeline;
    ctx->decode_pipeline = nullptr;
    if (pl == nullptr) return;
    if (pl->running) {
        close_ring(pl);
        pthread_join(pl->thread, nullptr);
        pthread_cond_destroy(&pl->changed);
        pthread_mutex_destroy(&pl->lock);
    }
    const png_context &s = pl->shadow;
    if (pl->running) {
        ctx->rgb_to_gray_status |= s.rgb_to_gray_status;
        ctx->mode |= s.mode & MODE_ROWS_DELIVERED;
    }
    if (pl->running && !pl->caller_rows) {
        ctx->row_info = s.row_info;
        std::memcpy(ctx->prev_row, s.prev_row, size_t(ctx->rowbytes) + 1);
        std::memcpy(ctx->row_buf_block, s.row_buf_block, ctx->row_buf_block_size);
    }
    for (Batch &b : pl->batch) {
        png_free(ctx, b.bytes);
        png_free(ctx, b.notes);
    }
    png_free(ctx, pl->shadow.row_buf_block);
    png_free(ctx, pl->shadow.prev_row);
    png_free(ctx, pl);
}

// The hook of png_error and destroy: the pipeline, the rows inflated ahead
// and the image data read ahead all go.
void end_threaded_read(png_context *ctx) {
    end_pipeline(ctx);
    drop_inflated_rows(ctx);
    end_read_ahead(ctx);
}

// Every stored byte of the image, filter bytes included.
uint64_t stored_bytes(const png_context *ctx) {
    uint64_t row = uint64_t(ctx->rowbytes) + 1;
    return row * ctx->height;
}

uint64_t stored_row_bytes(uint32_t width, uint32_t depth) {
    return (uint64_t(width) * depth + 7) / 8 + 1;
}

// The whole zlib stream's output: every stored row of every pass.
uint64_t image_data_size(const png_context *ctx) {
    if (!ctx->interlaced) return stored_row_bytes(ctx->width, ctx->pixel_depth) * ctx->height;
    uint64_t size = 0;
    for (int pass = 0; pass < adam7_passes; ++pass) {
        const uint32_t width = adam7_pass_width(ctx->width, pass);
        if (width != 0)
            size += stored_row_bytes(width, ctx->pixel_depth) * adam7_pass_rows(ctx->height, pass);
    }
    return size;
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

// Palette indices as they are stored: the row work is next to nothing, and
// handing it over costs the calling thread more than doing it.
bool row_work_is_light(const png_context *ctx) {
    return ctx->color_type == COLOR_TYPE_PALETTE && ctx->transformations == 0 &&
           !(ctx->flags & FLAG_STRIP_ALPHA);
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
    ctx->decode_pipeline_end = end_threaded_read;
    // At least two rows, for a pair.
    const uint64_t stride = uint64_t(ctx->rowbytes) + 1;
    pl->rows_per_batch = stride * 2 > batch_bytes ? 2 : uint32_t(batch_bytes / stride);
    bool ok = true;
    for (Batch &b : pl->batch) {
        b.bytes = static_cast<uint8_t *>(take(ctx, stride * pl->rows_per_batch));
        b.notes = static_cast<RowNote *>(take(ctx, sizeof(RowNote) * pl->rows_per_batch));
        ok = ok && b.bytes != nullptr && b.notes != nullptr;
    }
    uint8_t *block = static_cast<uint8_t *>(take(ctx, ctx->row_buf_block_size));
    uint8_t *prev = static_cast<uint8_t *>(take(ctx, ctx->prev_row_size));
    if (!ok || block == nullptr || prev == nullptr) {
        png_free(ctx, block);
        png_free(ctx, prev);
        end_pipeline(ctx);
        return false;
    }
    // The rows' context: this one as the rows begin, with row buffers of
    // its own, and no return point or callback of the caller's should it
    // ever fail (it cannot: only silent row work is taken in batches).
    png_context &s = pl->shadow;
    std::memcpy(static_cast<void *>(&s), ctx, sizeof(png_context));
    std::memcpy(block, ctx->row_buf_block, ctx->row_buf_block_size);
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
    pl->plain = ctx->transformations == 0 && !(ctx->flags & FLAG_STRIP_ALPHA) &&
                !((ctx->mng_features & MNG_ALLOW_FILTER_64) && ctx->filter_type == 64);
    pl->last_pass = ctx->pass;
    pl->wake_at = worker_wake_at(ctx);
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

// Reads the image data ahead and inflates them whole, the calling thread
// taking the head of the stream and a second one its tail; the rows are then
// served from there.  Anything not plain leaves the read as it was (over
// the bytes read ahead).  The room for the stream is the rows' size and a
// margin no encoder's output should pass.
void inflate_ahead(png_context *ctx) {
    const uint64_t size = image_data_size(ctx);
    const uint64_t room = size + size / 8 + 65536;
    if (size < least_split_bytes || room > 0xFFFFFFFFu) return;
    ctx->decode_pipeline_end = end_threaded_read;
    const uint8_t *in = nullptr;
    uint32_t in_size = 0;
    if (!read_image_data_ahead(ctx, uint32_t(room), &in, &in_size)) return;
    if (!whole_window_stream(in, in_size) || in_size * 64 < size * least_compressed_share) return;
    ctx->served_rows = static_cast<uint8_t *>(take(ctx, size));
    if (ctx->served_rows == nullptr) return;
    ask_for_large_pages(ctx->served_rows, size);
    ctx->served_size = uint32_t(size);
    if (!split_inflate(ctx, in, in_size, ctx->served_rows, size)) return drop_inflated_rows(ctx);
    ctx->served_in_size = in_size;
    ctx->served_ready = true;
}

// One row as png_read_row reads it, into the batch; its row work waits.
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
    b->used += pass_bytes + 1;
    png_read_finish_row(ctx);
    if (b->rows == pl->rows_per_batch) publish(pl);
}

}  // namespace

// With the rows inflated ahead, the row from which the calling thread runs
// the rows itself while the second thread runs those before it: one whose
// filter needs nothing of the row above (none or sub), near the point
// where both threads end together (the calling thread also takes in the
// second thread's rows).  The height when there is none near it.
uint32_t first_row_of_caller(const png_context *ctx) {
    const uint32_t h = ctx->height;
    if (!ctx->served_ready || ctx->interlaced || h < 8) return h;
    const uint64_t stride = stored_row_bytes(ctx->width, ctx->pixel_depth);
    const auto independent = [&](uint32_t y) {
        return ctx->served_rows[stride * y] <= ROW_FILTER_SUB;
    };
    const uint32_t aim = uint32_t(uint64_t(h) * 9 / 16);
    for (uint32_t d = 0; d < h / 4; ++d) {
        if (independent(aim + d)) return aim + d;
        if (independent(aim - d)) return aim - d;
    }
    return h;
}

bool read_image_in_batches(png_context *ctx, uint8_t **rows, int passes) {
    if (ctx->decode_threads < 2 || ctx->decode_pipeline != nullptr) return false;
    if (!(ctx->flags & FLAG_ROW_INIT)) png_read_start_row(ctx);
    if (stored_bytes(ctx) < least_threaded_bytes || !row_work_is_silent(ctx)) return false;
    inflate_ahead(ctx);
    if (row_work_is_light(ctx) || !start_pipeline(ctx)) return false;
    Pipeline *pl = ctx->decode_pipeline;
    const uint32_t caller_from = first_row_of_caller(ctx);
    for (int pass = 0; pass < passes; ++pass)
        for (uint32_t y = 0; y < caller_from; ++y) feed_row(ctx, pl, rows[y]);
    if (caller_from < ctx->height) {
        close_ring(pl);
        pl->caller_rows = true;
        for (uint32_t y = caller_from; y < ctx->height; ++y) png_read_row(ctx, rows[y], nullptr);
    }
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
