// SPDX-License-Identifier: Zlib
// The in-order strip pipeline of a whole-image write.  Workers take the next
// strip while a slot of the ring is free and compress it there; the caller's
// thread writes each strip as soon as it and all before it are done, which
// frees its slot.  Only the caller's thread writes, allocates or raises
// errors; the pipeline lives in the context, so that an error that leaves
// mid-write leaves nothing for destruction but to stop and join the workers.
#include "write/whole_image_stream.hpp"

#include "core/context.hpp"

#include <cstring>
#include <pthread.h>

struct WholeImageStream;

namespace {

using zedara::StripCoder;

constexpr unsigned max_workers = 64;

struct StripResult {
    size_t length;
    uint32_t adler;
    uint8_t done;
};

struct WorkerArg {
    WholeImageStream *stream;
    unsigned index;
};

}  // namespace

struct WholeImageStream {
    const uint8_t *in;
    size_t size;
    unsigned strips;
    zedara::StripPlan plan;
    unsigned slots;
    size_t slot_capacity;
    uint8_t *slot_memory;
    StripResult *results;
    // the ring: strips [written, next) are being compressed or wait to be written
    pthread_mutex_t lock;
    pthread_cond_t changed;
    bool sync_ready;
    bool cancel;
    unsigned next;
    unsigned written;
    unsigned started;
    pthread_t ids[max_workers];
    WorkerArg args[max_workers];
    StripCoder coders[max_workers];
    uint32_t carried;  // bytes waiting in the context's compression buffer
};

namespace {

void compress_strip(WholeImageStream &s, StripCoder &coder, unsigned k) {
    size_t begin = zedara::strip_begin(s.size, s.strips, k);
    size_t length = zedara::strip_begin(s.size, s.strips, k + 1) - begin;
    uint8_t *slot = s.slot_memory + size_t(k % s.slots) * s.slot_capacity;
    StripResult &r = s.results[k];
    r.length = zedara::deflate_strip(coder, s.plan, s.in + begin, length, k + 1 == s.strips, slot);
    r.adler = zedara::adler32_of(s.in + begin, length);
}

// Waits for strip k's turn to have a slot; false when there is no strip
// left or the pipeline is stopping.
bool claim_strip(WholeImageStream &s, unsigned &k) {
    pthread_mutex_lock(&s.lock);
    while (!s.cancel && s.next < s.strips && s.next >= s.written + s.slots)
        pthread_cond_wait(&s.changed, &s.lock);
    bool ok = !s.cancel && s.next < s.strips;
    if (ok) k = s.next++;
    pthread_mutex_unlock(&s.lock);
    return ok;
}

void *worker(void *arg) {
    WorkerArg &a = *static_cast<WorkerArg *>(arg);
    WholeImageStream &s = *a.stream;
    unsigned k = 0;
    while (claim_strip(s, k)) {
        compress_strip(s, s.coders[a.index], k);
        pthread_mutex_lock(&s.lock);
        s.results[k].done = 1;
        pthread_cond_broadcast(&s.changed);
        pthread_mutex_unlock(&s.lock);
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

WholeImageStream *new_stream(png_context *ctx, unsigned threads) {
    auto *s = static_cast<WholeImageStream *>(png_malloc_warn(ctx, sizeof(WholeImageStream)));
    if (s == nullptr) return nullptr;
    std::memset(s, 0, sizeof *s);
    ctx->whole_image_stream = s;
    ctx->free_whole_image_stream = zedara::free_whole_image_stream;
    s->in = ctx->whole_image;
    s->size = ctx->whole_image_used;
    s->strips = zedara::strip_count(s->size);
    unsigned workers = threads < s->strips ? threads : s->strips;
    // Room for two strips a worker beyond the one the writer waits for, so
    // that a slow strip seldom holds the others up.
    unsigned ring = 2 * workers + 2;
    s->slots = workers <= 1 ? 1 : ring < s->strips ? ring : s->strips;
    size_t longest = zedara::strip_begin(s->size, s->strips, 1) + 1;
    s->slot_capacity = zedara::strip_capacity(longest);
    uint64_t slot_bytes = uint64_t(s->slots) * s->slot_capacity;
    uint64_t results = uint64_t(s->strips) * sizeof(StripResult);
    if (slot_bytes > 0xFFFFFFFFu || results > 0xFFFFFFFFu) return nullptr;
    s->slot_memory = static_cast<uint8_t *>(png_malloc_warn(ctx, uint32_t(slot_bytes)));
    s->results = static_cast<StripResult *>(png_malloc_warn(ctx, uint32_t(results)));
    if (s->slot_memory == nullptr || s->results == nullptr) return nullptr;
    std::memset(s->results, 0, size_t(results));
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

}  // namespace

namespace zedara {

bool write_whole_image_stream(png_context *ctx, const StripPlan &plan, unsigned threads) {
    WholeImageStream *stream = new_stream(ctx, threads);
    if (stream == nullptr) {
        free_whole_image_stream(ctx);
        return false;
    }
    WholeImageStream &s = *stream;
    s.plan = plan;
    start_workers(s, threads);

    uint8_t header[2];
    put_zlib_header(header, plan.level);
    put_bytes(ctx, s, header, 2);
    uint32_t adler = 1;
    for (unsigned k = 0; k < s.strips; ++k) {
        if (s.started == 0)
            compress_strip(s, s.coders[0], k);
        else
            wait_for_strip(s, k);
        const StripResult &r = s.results[k];
        put_bytes(ctx, s, s.slot_memory + size_t(k % s.slots) * s.slot_capacity, r.length);
        size_t begin = strip_begin(s.size, s.strips, k);
        adler = adler32_join(adler, r.adler, strip_begin(s.size, s.strips, k + 1) - begin);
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
    for (StripCoder &coder : s->coders) strip_coder_release(coder);
    png_free(ctx, s->slot_memory);
    png_free(ctx, s->results);
    ctx->whole_image_stream = nullptr;
    png_free(ctx, s);
}

}  // namespace zedara
