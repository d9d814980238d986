// SPDX-License-Identifier: Zlib
// Inflating a zlib stream held whole in memory, on the calling thread and
// one more.  The calling thread (the head) inflates from the start and
// stops at each block end; a second thread (the tail, read/split_tail.cpp)
// starts at a block boundary it found past the split point and inflates to
// the end without the window, finding how far its bytes may reach into it
// (its span).  The tail's bytes are taken only when the head meets a block
// end at exactly the tail's first bit: the head then inflates the span
// itself, the tail's bytes after it are the stream's own, and the check
// value of the whole must match the trailer, which must end the input.  In
// every other case the head inflates the rest itself, so the verdict is
// always the one zlib gives the stream inflated in one go.
#include "read/split_inflate.hpp"

#include <pthread.h>
#include <zlib.h>

#include <cstring>

#include "core/context.hpp"
#include "platform/zlib_routes.hpp"
#include "read/split_run.hpp"
#include "read/split_tail.hpp"

namespace zedara {
namespace {

// uInt counts: the stream is fed and drained in pieces of at most 1 GiB.
constexpr size_t piece = size_t(1) << 30;

// Inflate time goes about as the output plus eight times the input (on the
// bench corpus); below this much of that (some 3.5 ms on ISA-L), starting
// the thread, finding a block and checking it cost more than the split
// saves.
constexpr uint64_t least_split_work = uint64_t(14) << 20;
constexpr uint64_t input_weight = 8;
// The share of the input the head takes, in 1/1024ths: both inflate the
// span, and the tail also finds its start and runs W2 beside it.
constexpr size_t head_share = 540;
// How far past the split point the tail looks for a block start.
constexpr size_t search_bytes = size_t(1) << 20;
// Room for the W2 decode's output, compared as it comes.
constexpr size_t w2_chunk = size_t(256) << 10;
// Output the head makes of the tail's span between looks at the tail.
constexpr size_t head_span_step = size_t(256) << 10;

// The routes both the head and the one-thread form inflate on.
struct HeadRoutes {
    int (*init)(z_streamp);
    int (*inflate)(z_streamp, int);
    int (*end)(z_streamp);
};
const HeadRoutes head_routes = {z_inflate_init, z_inflate, z_inflate_end};

struct Feed {
    size_t in_left, out_left;
};

void feed(z_stream *z, Feed *f) {
    if (z->avail_in == 0 && f->in_left != 0) {
        z->avail_in = uInt(f->in_left < piece ? f->in_left : piece);
        f->in_left -= z->avail_in;
    }
    if (z->avail_out == 0 && f->out_left != 0) {
        z->avail_out = uInt(f->out_left < piece ? f->out_left : piece);
        f->out_left -= z->avail_out;
    }
}

// A stream beside a running tail takes the library's own memory (see
// split_stream_alloc); alone, the caller's.
bool start_stream(png_context *ctx, z_stream *z, const HeadRoutes &r, const uint8_t *in,
                  uint8_t *out, bool beside_tail) {
    std::memset(z, 0, sizeof *z);
    z->zalloc = beside_tail ? split_stream_alloc : png_zalloc;
    z->zfree = beside_tail ? split_stream_free : png_zfree;
    z->opaque = ctx;
    if (r.init(z) != Z_OK) return false;
    z->next_in = const_cast<Bytef *>(in);
    z->next_out = out;
    return true;
}

// The stream inflated on to its end: true when it ends well, exactly at
// the end of the input and of the output.
bool finish(z_stream *z, Feed *f, const HeadRoutes &r, int ret) {
    while (ret == Z_OK) {
        feed(z, f);
        ret = r.inflate(z, Z_NO_FLUSH);
    }
    const bool whole = ret == Z_STREAM_END && z->avail_in == 0 && f->in_left == 0 &&
                       z->avail_out == 0 && f->out_left == 0;
    r.end(z);
    return whole;
}

bool one_thread(png_context *ctx, const uint8_t *in, size_t in_size, uint8_t *out,
                size_t out_size) {
    z_stream z;
    if (!start_stream(ctx, &z, head_routes, in, out, false)) return false;
    Feed f{in_size, out_size};
    return finish(&z, &f, head_routes, Z_OK);
}

// ---------------------------------------------------------------------------
// The tail's buffers, all from the context's allocator.

bool take_buffers(png_context *ctx, SplitTail *t, size_t capacity, size_t out_size) {
    std::memset(static_cast<void *>(t), 0, sizeof *t);
    const size_t pieces = out_size / sum_piece + 1;
    const size_t sizes[4] = {capacity, w2_chunk, 2 * tail_window, pieces * sizeof(uint32_t)};
    void *p[4] = {};
    bool all = true;
    for (int i = 0; i < 4 && all; ++i)
        all =
            sizes[i] <= 0xFFFFFFFFu && (p[i] = malloc_null_ok(ctx, uint32_t(sizes[i]))) != nullptr;
    t->out = static_cast<uint8_t *>(p[0]);
    t->capacity = capacity;
    t->w2_out = static_cast<uint8_t *>(p[1]);
    t->chunk = w2_chunk;
    t->w2_most = capacity / 3;  // about half the tail's expected output
    t->windows = static_cast<uint8_t *>(p[2]);
    t->sums = static_cast<uint32_t *>(p[3]);
    return all;
}

void give_buffers(png_context *ctx, SplitTail *t) {
    free_and_null(ctx, t->out);
    free_and_null(ctx, t->w2_out);
    free_and_null(ctx, t->windows);
    free_and_null(ctx, t->sums);
}

// The tail's output room until its output can go straight after the
// head's: its share of the output by the input's, and half as much again,
// for streams that do not compress evenly.
size_t tail_capacity(size_t in_size, size_t out_size, size_t split_byte) {
    const double share = double(in_size - split_byte) / double(in_size);
    const double room = double(out_size) * share * 1.5 + double(size_t(1) << 20);
    const size_t most = out_size - tail_window;
    return room >= double(most) ? most : size_t(room);
}

uint32_t be32(const uint8_t *p) {
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// ---------------------------------------------------------------------------
// The head.

struct Head {
    z_stream z;
    Feed feed;
    pthread_t thread;
    bool joined;
};

// Waits for the tail to end, asking it to stop early unless `to_the_end`.
void end_tail(SplitTail *t, Head *h, bool to_the_end = false) {
    if (h->joined) return;
    if (!to_the_end) t->stop.store(true, std::memory_order_relaxed);
    pthread_join(h->thread, nullptr);
    h->joined = true;
}

// One inflate call of the head's stream for at most `most` bytes of output.
int head_step(Head *h, size_t most) {
    z_stream *z = &h->z;
    feed(z, &h->feed);
    const size_t left = z->avail_out + h->feed.out_left;
    if (most > left) most = left;
    h->feed.out_left = left - most;
    z->avail_out = uInt(most);
    const int ret = head_routes.inflate(z, Z_NO_FLUSH);
    h->feed.out_left += z->avail_out;
    z->avail_out = 0;
    return ret;
}

// The head at the tail's start, `head` bytes out: it inflates on through
// the tail's span (the tail's bytes that may reach into the window), the
// tail's output going straight after it once it can, and takes the rest
// of the tail's bytes, checking the whole against the trailer.  True when
// they were taken; else the head's stream goes on alone (*ret).
bool take_tail(Head *h, SplitTail *t, bool steady, const uint8_t *in, size_t in_size, uint8_t *out,
               size_t head, size_t out_size, int *ret) {
    uint8_t *rest = out + head;
    const size_t room = out_size - head;
    send_output(t, out, head, room);
    if (steady) wait_for_tail(t, true);
    size_t done = 0;  // of the tail's bytes, made by the head
    TailView v;
    for (;;) {
        const size_t want = room - done > head_span_step ? done + head_span_step : room;
        v = look_at_tail(t, want);
        if (v.ended && v.span == SIZE_MAX) return false;  // the tail failed
        if (v.span != SIZE_MAX && done >= v.span) break;
        size_t limit = want < v.span ? want : v.span;
        if (v.direct_from < limit) limit = v.direct_from;
        if (done >= limit) return false;  // more output than room
        const uLong before = h->z.total_out;
        *ret = head_step(h, limit - done);
        const size_t made = size_t(h->z.total_out - before);
        done += made;
        if (*ret == Z_BUF_ERROR) {  // no progress: the head goes on alone
            *ret = Z_OK;
            if (made == 0) return false;
        }
        if (*ret != Z_OK) return false;
    }
    const size_t span = v.span;
    v = wait_for_tail(t, false);
    if (v.direct_from != SIZE_MAX) std::memcpy(rest + span, t->out + span, v.direct_from - span);
    // Summed here, while the tail goes on (and helps once it is done): not
    // every back end keeps strm->adler up to date before the stream's end.
    const uint32_t span_adler = split_adler32(1, rest, span);
    sum_pieces(t);
    end_tail(t, h, true);
    const uLong head_adler = ::adler32_combine(summed_adler(t), span_adler, z_off_t(span));
    const size_t n = t->made;
    if (!t->whole || n > room || head + n != out_size || in_size - t->end_byte != 4) return false;
    if (v.direct_from == SIZE_MAX) std::memcpy(rest + span, t->out + span, n - span);
    const uLong whole = ::adler32_combine(head_adler, t->adler, z_off_t(n - span));
    return whole == be32(in + t->end_byte);
}

// The head's inflate, stopping at block ends until it meets the tail's
// start or passes it.  True when the tail's bytes were taken.
bool run_head(Head *h, SplitTail *t, SplitPlan plan, const uint8_t *in, size_t in_size,
              uint8_t *out, size_t out_size, int *ret) {
    z_stream *z = &h->z;
    const uint64_t split_bit = uint64_t(plan.split_byte) * 8;
    for (*ret = Z_OK; *ret == Z_OK;) {
        feed(z, &h->feed);
        *ret = head_routes.inflate(z, Z_BLOCK);
        if (*ret != Z_OK || !(z->data_type & 128)) continue;
        const uint64_t at = uint64_t(z->total_in) * 8 - uint64_t(z->data_type & 63);
        if (at < split_bit) continue;
        uint64_t start = 0;
        const TailStart s = tail_start(t, plan.steady, &start);
        if (s == TailStart::found && at < start) continue;
        const size_t head = size_t(z->total_out);
        if (s == TailStart::found && at == start && head >= tail_window)
            return take_tail(h, t, plan.steady, in, in_size, out, head, out_size, ret);
        return false;
    }
    return false;
}

bool splittable(const uint8_t *in, size_t in_size, size_t out_size, size_t split_byte) {
    return split_byte >= 2 && split_byte < in_size && out_size > tail_window &&
           whole_window_stream(in, in_size);
}

}  // namespace

bool whole_window_stream(const uint8_t *in, size_t in_size) {
    return in_size >= 2 && in[0] == 0x78 && !(in[1] & 0x20) && (in[0] * 256u + in[1]) % 31 == 0;
}

SplitPlan plan_split(size_t in_size, size_t out_size) {
    if (uint64_t(in_size) * input_weight + out_size < least_split_work) return {0, false};
    return {size_t(uint64_t(in_size) * head_share / 1024), false};
}

bool split_inflate_planned(png_context *ctx, const uint8_t *in, size_t in_size, uint8_t *out,
                           size_t out_size, SplitPlan plan, SplitRoute *route) {
    *route = SplitRoute::one_thread;
    if (!splittable(in, in_size, out_size, plan.split_byte))
        return one_thread(ctx, in, in_size, out, out_size);
    SplitTail t;
    if (!take_buffers(ctx, &t, tail_capacity(in_size, out_size, plan.split_byte), out_size)) {
        give_buffers(ctx, &t);
        return one_thread(ctx, in, in_size, out, out_size);
    }
    t.in = in;
    t.in_size = in_size;
    t.search_from = plan.split_byte;
    t.search_to =
        in_size - plan.split_byte > search_bytes ? plan.split_byte + search_bytes : in_size;
    prepare_tail(&t);
    Head h;
    h.feed = {in_size, out_size};
    h.joined = false;
    bool whole = false;
    if (pthread_create(&h.thread, nullptr, run_tail, &t) != 0) {
        whole = one_thread(ctx, in, in_size, out, out_size);
    } else if (!start_stream(ctx, &h.z, head_routes, in, out, true)) {
        end_tail(&t, &h);
    } else {
        int ret = Z_OK;
        const bool taken = run_head(&h, &t, plan, in, in_size, out, out_size, &ret);
        end_tail(&t, &h);
        *route = taken ? SplitRoute::tail_taken : SplitRoute::head_alone;
        if (taken) {
            head_routes.end(&h.z);
            whole = true;
        } else {
            whole = finish(&h.z, &h.feed, head_routes, ret);
        }
    }
    release_tail(&t);
    give_buffers(ctx, &t);
    return whole;
}

bool split_inflate(png_context *ctx, const uint8_t *in, size_t in_size, uint8_t *out,
                   size_t out_size) {
    SplitRoute route;
    return split_inflate_planned(ctx, in, in_size, out, out_size, plan_split(in_size, out_size),
                                 &route);
}

}  // namespace zedara
