// SPDX-License-Identifier: Zlib
// The in-order strip pipeline of a whole-image write.  Every worker takes
// its next task from one queue: first the trials of the regions, then the
// strips, each filtered (when the rows wait raw) and compressed into a slot
// of a small ring, in order until every strip left has a slot, then the
// one whose trial took longest first, so that the slow strips of a
// photograph do not come last; the caller's thread writes each strip as
// soon as it and all before it are done, which frees its slot.  Only
// the caller's thread writes, allocates or raises errors; the pipeline
// lives in the context, so that an error that leaves mid-write leaves
// nothing for destruction but to stop and join the workers.
#include "write/whole_image_stream.hpp"

#include "core/context.hpp"

#include <cstring>
#include <pthread.h>

struct WholeImageStream;

namespace {

using zedara::StripCoder;
using zedara::StripMethod;

constexpr unsigned max_workers = 64;
// The ring: one slot a worker and from two to one more a worker beyond, as
// many as fit this many bytes; a slow strip holds the others up only once
// they are that far ahead of it.
constexpr size_t ring_bytes = size_t(4) << 20;

struct StripResult {
    size_t length;
    uint32_t adler;
    uint8_t claimed;
    uint8_t done;
};

struct Region {
    uint64_t cost;  // the trial's time for the chosen method
    StripMethod method;
    uint8_t done;
};

// What one thread works in: its compressors, the filtered bytes of its
// strip (or of the trial's samples), the samples' output, the filter's rows.
struct Workspace {
    StripCoder coder;
    uint8_t *input;
    uint8_t *sample_out;
    uint8_t *filter_scratch;
};

struct WorkerArg {
    WholeImageStream *stream;
    unsigned index;
};

}  // namespace

struct WholeImageStream {
    const uint8_t *in;  // the filtered data, or null when the strips filter it
    zedara::RowFilter filter;
    zedara::StripLayout layout;
    unsigned strips;
    unsigned trials;  // trial tasks: one a region, or none
    zedara::StripPlan plan;
    unsigned slots;
    size_t slot_capacity;
    uint8_t *slot_memory;
    uint8_t *work_memory;
    StripResult *results;
    Region *regions;
    // the trials are taken in order, then the strips of [written,
    // written + slots) as their trials are done
    pthread_mutex_t lock;
    pthread_cond_t changed;
    bool sync_ready;
    bool cancel;
    unsigned next_trial;
    unsigned strips_claimed;
    unsigned written;
    unsigned started;
    pthread_t ids[max_workers];
    WorkerArg args[max_workers];
    Workspace spaces[max_workers];
    uint32_t carried;  // bytes waiting in the context's compression buffer
};

namespace {

size_t strip_at(const WholeImageStream &s, unsigned k) { return zedara::strip_begin(s.layout, k); }

unsigned region_of(const WholeImageStream &s, unsigned k) { return k / s.layout.split; }

// The filtered bytes [begin, begin + n): where they lie, or made in `room`.
const uint8_t *filtered(const WholeImageStream &s, Workspace &w, size_t begin, size_t n,
                        uint8_t *room) {
    if (s.in != nullptr) return s.in + begin;
    zedara::filter_range(s.filter, begin, begin + n, room, w.filter_scratch);
    return room;
}

StripMethod region_method(const WholeImageStream &s, Workspace &w, unsigned r, uint64_t &cost) {
    size_t begin = zedara::region_begin(s.layout, r);
    size_t size = zedara::region_begin(s.layout, r + 1) - begin;
    cost = 0;
    if (!zedara::trial_wanted(s.plan, size)) return StripMethod::level;
    const uint8_t *samples[zedara::trial_sample_count];
    for (unsigned p = 0; p < zedara::trial_sample_count; ++p)
        samples[p] =
            filtered(s, w, begin + zedara::trial_sample_at(size, p), zedara::trial_sample_bytes,
                     w.input + size_t(p) * zedara::trial_sample_bytes);
    return zedara::choose_from_samples(w.coder, s.plan, samples, w.sample_out, &cost);
}

uint8_t *slot_of(const WholeImageStream &s, unsigned k) {
    return s.slot_memory + size_t(k % s.slots) * s.slot_capacity;
}

void compress_strip(WholeImageStream &s, Workspace &w, unsigned k, StripMethod method) {
    size_t begin = strip_at(s, k);
    size_t length = strip_at(s, k + 1) - begin;
    const uint8_t *in = filtered(s, w, begin, length, w.input);
    StripResult &r = s.results[k];
    r.length = zedara::deflate_strip_as(w.coder, s.plan, method, in, length, k + 1 == s.strips,
                                        slot_of(s, k));
    r.adler = zedara::adler32_of(in, length);
}

// The next strip that has a slot and a method: the first in order while
// the ring has further to go (a strip passed over would hold the ring up),
// the costliest once every strip left has a slot; s.strips when none has
// both yet.
unsigned next_strip(const WholeImageStream &s) {
    const bool last_round = s.written + s.slots >= s.strips;
    unsigned end = last_round ? s.strips : s.written + s.slots;
    unsigned best = s.strips;
    for (unsigned k = s.written; k < end; ++k) {
        const Region &r = s.regions[region_of(s, k)];
        if (s.results[k].claimed || (s.trials != 0 && !r.done)) continue;
        if (!last_round) return k;
        if (best == s.strips || r.cost > s.regions[region_of(s, best)].cost) best = k;
    }
    return best;
}

// The next task: a trial (tasks [0, trials)) or a strip (trials + k);
// false when there is none left or the pipeline is stopping.
bool claim_task(WholeImageStream &s, unsigned &task) {
    pthread_mutex_lock(&s.lock);
    bool ok = false;
    while (!s.cancel && s.strips_claimed < s.strips) {
        if (s.next_trial < s.trials) {
            task = s.next_trial++;
            ok = true;
            break;
        }
        unsigned k = next_strip(s);
        if (k < s.strips) {
            s.results[k].claimed = 1;
            ++s.strips_claimed;
            task = s.trials + k;
            ok = true;
            break;
        }
        pthread_cond_wait(&s.changed, &s.lock);
    }
    pthread_mutex_unlock(&s.lock);
    return ok;
}

void mark_done(WholeImageStream &s, uint8_t &done) {
    pthread_mutex_lock(&s.lock);
    done = 1;
    pthread_cond_broadcast(&s.changed);
    pthread_mutex_unlock(&s.lock);
}

void *worker(void *arg) {
    WorkerArg &a = *static_cast<WorkerArg *>(arg);
    WholeImageStream &s = *a.stream;
    Workspace &w = s.spaces[a.index];
    unsigned task = 0;
    while (claim_task(s, task)) {
        if (task < s.trials) {
            Region &r = s.regions[task];
            r.method = region_method(s, w, task, r.cost);
            mark_done(s, r.done);
            continue;
        }
        unsigned k = task - s.trials;
        compress_strip(s, w, k, s.regions[region_of(s, k)].method);
        mark_done(s, s.results[k].done);
    }
    return nullptr;
}

void wait_for_strip(WholeImageStream &s, unsigned k) {
    pthread_mutex_lock(&s.lock);
    while (!s.results[k].done) pthread_cond_wait(&s.changed, &s.lock);
    pthread_mutex_unlock(&s.lock);
}

void release_slot(WholeImageStream &s, unsigned k) {
    pthread_mutex_lock(&s.lock);
    s.written = k + 1;
    pthread_cond_broadcast(&s.changed);
    pthread_mutex_unlock(&s.lock);
}

// IDAT chunks of compression_buffer_size bytes, as the row writer cuts them.
void put_bytes(png_context *ctx, WholeImageStream &s, const uint8_t *data, size_t n) {
    const uint32_t piece = ctx->compression_buffer_size;
    while (n != 0) {
        uint32_t room = piece - s.carried;
        uint32_t take = n < room ? uint32_t(n) : room;
        std::memcpy(ctx->compression_buffer + s.carried, data, take);
        s.carried += take, data += take, n -= take;
        if (s.carried == piece) {
            s.carried = 0;
            png_write_IDAT(ctx, ctx->compression_buffer, piece);
        }
    }
}

size_t rounded(size_t n) { return (n + 63) & ~size_t(63); }

// Each thread's workspace in one block: its strip's or samples' filtered
// bytes (none when the data is filtered already), the samples' output and
// the filter's rows, whose row of zeros stays zero.
bool new_workspaces(png_context *ctx, WholeImageStream &s, unsigned spaces) {
    const bool filtering = s.in == nullptr;
    size_t samples = size_t(zedara::trial_sample_count) * zedara::trial_sample_bytes;
    size_t longest = strip_at(s, 1) + 1;
    size_t input = filtering ? rounded(longest > samples ? longest : samples) : 0;
    size_t sample_out =
        s.trials != 0 ? rounded(zedara::strip_capacity(zedara::trial_sample_bytes)) : 0;
    size_t scratch = filtering ? rounded(zedara::row_filter_scratch(s.filter)) : 0;
    uint64_t each = uint64_t(input) + sample_out + scratch;
    if (each == 0) return true;
    if (each * spaces > 0xFFFFFFFFu) return false;
    s.work_memory = static_cast<uint8_t *>(png_malloc_warn(ctx, uint32_t(each * spaces)));
    if (s.work_memory == nullptr) return false;
    for (unsigned t = 0; t < spaces; ++t) {
        Workspace &w = s.spaces[t];
        uint8_t *base = s.work_memory + size_t(each) * t;
        w.input = base;
        w.sample_out = base + input;
        w.filter_scratch = base + input + sample_out;
        if (filtering)
            std::memset(w.filter_scratch + 4 * size_t(s.filter.longest), 0, s.filter.longest);
    }
    return true;
}

WholeImageStream *new_stream(png_context *ctx, const zedara::StripPlan &plan,
                             const zedara::RowFilter *filter, unsigned threads) {
    auto *s = static_cast<WholeImageStream *>(png_malloc_warn(ctx, sizeof(WholeImageStream)));
    if (s == nullptr) return nullptr;
    std::memset(s, 0, sizeof *s);
    ctx->whole_image_stream = s;
    ctx->free_whole_image_stream = zedara::free_whole_image_stream;
    s->plan = plan;
    if (filter != nullptr)
        s->filter = *filter;
    else
        s->in = ctx->whole_image;
    s->layout = zedara::strip_layout(filter != nullptr ? filter->bytes : ctx->whole_image_used);
    s->strips = zedara::strip_total(s->layout);
    unsigned regions = s->layout.regions;
    s->trials = s->plan.trials ? regions : 0;
    unsigned workers = threads < s->strips ? threads : s->strips;
    if (workers > max_workers) workers = max_workers;
    s->slot_capacity = zedara::strip_capacity(strip_at(*s, 1) + 1);
    size_t fit = ring_bytes / s->slot_capacity;
    size_t ring = fit < workers + 2 ? workers + 2 : fit > 2 * workers + 1 ? 2 * workers + 1 : fit;
    s->slots = workers <= 1 ? 1 : ring < s->strips ? unsigned(ring) : s->strips;
    uint64_t slot_bytes = uint64_t(s->slots) * s->slot_capacity;
    uint64_t results = uint64_t(s->strips) * sizeof(StripResult);
    uint64_t region_bytes = uint64_t(regions) * sizeof(Region);
    if (slot_bytes > 0xFFFFFFFFu || results > 0xFFFFFFFFu || region_bytes > 0xFFFFFFFFu)
        return nullptr;
    s->slot_memory = static_cast<uint8_t *>(png_malloc_warn(ctx, uint32_t(slot_bytes)));
    s->results = static_cast<StripResult *>(png_malloc_warn(ctx, uint32_t(results)));
    s->regions = static_cast<Region *>(png_malloc_warn(ctx, uint32_t(region_bytes)));
    if (s->slot_memory == nullptr || s->results == nullptr || s->regions == nullptr) return nullptr;
    std::memset(s->results, 0, size_t(results));
    std::memset(s->regions, 0, size_t(region_bytes));
    if (!new_workspaces(ctx, *s, workers > 1 ? workers : 1)) return nullptr;
    return s;
}

void start_workers(WholeImageStream &s, unsigned threads) {
    unsigned workers = threads < s.strips ? threads : s.strips;
    if (workers <= 1) return;
    if (workers > max_workers) workers = max_workers;
    pthread_mutex_init(&s.lock, nullptr);
    pthread_cond_init(&s.changed, nullptr);
    s.sync_ready = true;
    for (unsigned t = 0; t < workers; ++t) {
        s.args[t] = {&s, t};
        if (pthread_create(&s.ids[s.started], nullptr, worker, &s.args[t]) == 0) ++s.started;
    }
}

void stop_workers(WholeImageStream &s) {
    if (!s.sync_ready) return;
    pthread_mutex_lock(&s.lock);
    s.cancel = true;
    pthread_cond_broadcast(&s.changed);
    pthread_mutex_unlock(&s.lock);
    for (unsigned t = 0; t < s.started; ++t) pthread_join(s.ids[t], nullptr);
    s.started = 0;
    pthread_cond_destroy(&s.changed);
    pthread_mutex_destroy(&s.lock);
    s.sync_ready = false;
}

// Without workers the caller's thread runs the tasks in their order.
void run_trials_here(WholeImageStream &s) {
    for (unsigned r = 0; r < s.trials; ++r)
        s.regions[r].method = region_method(s, s.spaces[0], r, s.regions[r].cost);
}

}  // namespace

namespace zedara {

bool write_whole_image_stream(png_context *ctx, const StripPlan &plan, unsigned threads,
                              const RowFilter *filter) {
    WholeImageStream *stream = new_stream(ctx, plan, filter, threads);
    if (stream == nullptr) {
        free_whole_image_stream(ctx);
        return false;
    }
    WholeImageStream &s = *stream;
    start_workers(s, threads);
    if (s.started == 0) run_trials_here(s);

    uint8_t header[2];
    put_zlib_header(header, s.plan.level);
    put_bytes(ctx, s, header, 2);
    uint32_t adler = 1;
    for (unsigned k = 0; k < s.strips; ++k) {
        if (s.started == 0) {
            compress_strip(s, s.spaces[0], k, s.regions[region_of(s, k)].method);
        } else {
            wait_for_strip(s, k);
        }
        const StripResult &r = s.results[k];
        put_bytes(ctx, s, slot_of(s, k), r.length);
        adler = adler32_join(adler, r.adler, strip_at(s, k + 1) - strip_at(s, k));
        if (s.started != 0) release_slot(s, k);
    }
    uint8_t trailer[4] = {uint8_t(adler >> 24), uint8_t(adler >> 16), uint8_t(adler >> 8),
                          uint8_t(adler)};
    put_bytes(ctx, s, trailer, 4);
    if (s.carried != 0) png_write_IDAT(ctx, ctx->compression_buffer, s.carried);
    free_whole_image_stream(ctx);
    return true;
}

void free_whole_image_stream(png_context *ctx) {
    WholeImageStream *s = ctx->whole_image_stream;
    if (s == nullptr) return;
    stop_workers(*s);
    for (Workspace &w : s->spaces) strip_coder_release(w.coder);
    png_free(ctx, s->slot_memory);
    png_free(ctx, s->work_memory);
    png_free(ctx, s->results);
    png_free(ctx, s->regions);
    ctx->whole_image_stream = nullptr;
    png_free(ctx, s);
}

}  // namespace zedara
