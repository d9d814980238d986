// SPDX-License-Identifier: Zlib
// The tail of a split inflate: a block start found near the split point,
// then the rest of the stream inflated as a raw stream twice over, once on
// window W1 and once on W2, which differ in every byte (W2[i] - W1[i] - 1
// names i's upper bits).  An output byte the two decodes agree on owes
// nothing to the window.  Once a whole window's worth of output in a row
// agrees, nothing later can reach past that: W2 is dropped, and W1's bytes
// from the start of that run on (its span) are the stream's own.  The
// calling thread inflates the span itself once it has the window.
#include "read/split_tail.hpp"

#include <zlib.h>
#if ZEDARA_INFLATE_ISAL
#include <isa-l/igzip_lib.h>
#endif

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "platform/inflate_back_end.hpp"
#include "platform/zlib_routes.hpp"
#include "read/split_boundary.hpp"

namespace zedara {
namespace {

namespace be = inflate_back_end;

// Output the W1 decode makes between looks at `stop`, once W2 is gone.
constexpr size_t lone_step = size_t(1) << 20;
// Bits searched between looks at `stop`.
constexpr uint64_t search_slice = uint64_t(1) << 16;
// Input handed over at once (avail_in is a uInt).
constexpr size_t input_piece = size_t(1) << 30;

int raw_init(z_stream *z) {
    std::memset(z, 0, sizeof *z);
    z->zalloc = split_stream_alloc;
    z->zfree = split_stream_free;
    return be::inflateInit2_(z, -15, zlib_version_text, int(sizeof(z_stream)));
}

// A raw stream set at bit `at` of the input, on window `w`.
bool aim(z_stream *z, const SplitTail *t, uint64_t at, const uint8_t *w) {
    if (be::inflateReset(z) != Z_OK || be::inflateSetDictionary(z, w, uInt(tail_window)) != Z_OK)
        return false;
    size_t next = size_t(at >> 3);
    const unsigned skip = unsigned(at & 7);
    if (skip != 0 && be::inflatePrime(z, int(8 - skip), t->in[next++] >> skip) != Z_OK)
        return false;
    z->next_in = const_cast<Bytef *>(t->in + next);
    z->avail_in = 0;
    return true;
}

void feed(z_stream *z, const SplitTail *t) {
    if (z->avail_in != 0) return;
    const size_t left = size_t(t->in + t->in_size - z->next_in);
    z->avail_in = uInt(left < input_piece ? left : input_piece);
}

// One inflate call of W1's stream into the output, at most `room` bytes
// (none left still lets the stream end).
int w1_step(SplitTail *t, z_stream *a, size_t room, int flush) {
    const size_t left = t->w1_room - t->made;
    if (room > left) room = left;
    feed(a, t);
    a->next_out = t->w1_base + t->made;
    a->avail_out = uInt(room);
    const int ret = be::inflate(a, flush);
    t->made += room - a->avail_out;
    return ret;
}

// The candidate's first block decodes to its end and the next header
// (if any) is one zlib takes.
bool first_block_decodes(SplitTail *t, z_stream *a) {
    int ret;
    do ret = w1_step(t, a, t->chunk, Z_BLOCK);
    while (ret == Z_OK && !((a->data_type & 128) && a->total_in != 0));
    if (ret == Z_OK) ret = w1_step(t, a, t->chunk, Z_TREES);
    return ret == Z_OK || ret == Z_STREAM_END;
}

bool find_start(SplitTail *t, z_stream *a, uint64_t *bit) {
    const uint64_t to = uint64_t(t->search_to) * 8;
    uint64_t at = uint64_t(t->search_from) * 8;
    while (at < to && !t->stop.load(std::memory_order_relaxed)) {
        const uint64_t slice_end = to - at > search_slice ? at + search_slice : to;
        at = next_dynamic_header(t->in, t->in_size, at, slice_end);
        if (at == slice_end) continue;
        if (!aim(a, t, at, t->windows)) return false;
        t->made = 0;
        if (first_block_decodes(t, a)) {
            *bit = at;
            return true;
        }
        ++at;
    }
    return false;
}

// The run of bytes that agree at the end of W1's output [from, from + n),
// which W2 made again: `agree` carried on, or counted from the last that
// parts.
void count_agreement(const SplitTail *t, size_t from, size_t n, size_t *agree) {
    const uint8_t *w1 = t->w1_base + from, *w2 = t->w2_out;
    if (std::memcmp(w1, w2, n) == 0) {
        *agree += n;
        return;
    }
    size_t k = n;
    while (w1[k - 1] == w2[k - 1]) --k;
    *agree = n - k;
}

// W2's stream brought up to W1's output.  False on any fault or a span too
// long; `*gone` once W2 is no longer needed.
bool w2_catch_up(SplitTail *t, z_stream *b, size_t *agree, bool *gone) {
    while (t->w2_made < t->made) {
        // A span this long leaves the calling thread as much to inflate
        // again as the tail saves it: the tail gives up.
        if (t->w2_made >= t->w2_most) return false;
        size_t n = t->made - t->w2_made;
        if (n > t->chunk) n = t->chunk;
        feed(b, t);
        b->next_out = t->w2_out;
        b->avail_out = uInt(n);
        const int ret = be::inflate(b, Z_NO_FLUSH);
        const size_t got = n - b->avail_out;
        if ((ret != Z_OK && ret != Z_STREAM_END) || got == 0) return false;
        count_agreement(t, t->w2_made, got, agree);
        t->w2_made += got;
        if (*agree >= tail_window) {
            *gone = true;
            return true;
        }
    }
    return true;
}

// The output so far shown to the calling thread; from here on it goes
// where that thread asked, once the span is known and that thread will
// not write so far.
void checkpoint(SplitTail *t, bool w2_gone, size_t span) {
    pthread_mutex_lock(&t->lock);
    bool changed = false;
    if (w2_gone && t->span == SIZE_MAX) {
        t->span = span;
        changed = true;
    }
    if (t->direct != nullptr && t->direct_from == SIZE_MAX && w2_gone && t->made >= t->head_upto &&
        t->made <= t->direct_room) {
        t->direct_from = t->made;
        t->w1_base = t->direct;
        t->w1_room = t->direct_room;
        changed = true;
    }
    if (changed) pthread_cond_broadcast(&t->changed);
    pthread_mutex_unlock(&t->lock);
}

// W1's decode to the stream's end with W2 beside it while needed.  The
// bytes from the span on are summed as they come.
bool decode_rest(SplitTail *t, z_stream *a, z_stream *b) {
    size_t agree = 0, summed = 0, span = 0;
    bool w2_gone = false, ended = false;
    int ret = Z_OK;
    for (;;) {
        if (!w2_gone && !w2_catch_up(t, b, &agree, &w2_gone)) return false;
        // The bytes after the last that parted owe nothing to the window:
        // nothing later reaches past the run, or nothing comes later.
        if (w2_gone || ended) span = t->w2_made - agree;
        if (w2_gone) {
            if (b->state != Z_NULL) be::inflateEnd(b);
            if (summed < span) summed = span;
            const uint8_t *from = (summed >= t->direct_from ? t->w1_base : t->out) + summed;
            t->adler = split_adler32(t->adler, from, t->made - summed);
            summed = t->made;
        }
        if (ended) break;
        if (t->stop.load(std::memory_order_relaxed)) return false;
        checkpoint(t, w2_gone, span);
        ret = w1_step(t, a, w2_gone ? lone_step : 4 * t->chunk, Z_NO_FLUSH);
        if (ret == Z_STREAM_END)
            ended = true;
        else if (ret != Z_OK)
            return false;
    }
    if (!w2_gone) t->adler = split_adler32(1, t->w1_base + span, t->made - span);
    t->own_span = span;
    t->end_byte = size_t(a->next_in - t->in);
    return true;
}

void publish_start(SplitTail *t, bool started, uint64_t bit) {
    pthread_mutex_lock(&t->lock);
    t->searched = true;
    t->started = started;
    t->start_bit = bit;
    pthread_cond_broadcast(&t->changed);
    pthread_mutex_unlock(&t->lock);
}

void publish_end(SplitTail *t) {
    pthread_mutex_lock(&t->lock);
    if (t->whole && t->span == SIZE_MAX) t->span = t->own_span;
    t->ended = true;
    pthread_cond_broadcast(&t->changed);
    pthread_mutex_unlock(&t->lock);
}

}  // namespace

voidpf split_stream_alloc(voidpf, uInt items, uInt size) { return std::calloc(items, size); }
void split_stream_free(voidpf, voidpf p) { std::free(p); }

void prepare_tail(SplitTail *t) {
    for (size_t i = 0; i < tail_window; ++i) {
        t->windows[i] = uint8_t(i);
        t->windows[tail_window + i] = uint8_t(i + 1 + (i >> 8));
    }
    pthread_mutex_init(&t->lock, nullptr);
    pthread_cond_init(&t->changed, nullptr);
    t->searched = t->started = t->ended = false;
    t->start_bit = 0;
    t->span = SIZE_MAX;
    t->direct = nullptr;
    t->direct_room = t->head_upto = 0;
    t->direct_from = SIZE_MAX;
    t->w1_base = t->out;
    t->w1_room = t->capacity;
    t->summed_out = nullptr;
    t->summed_size = 0;
    t->next_piece.store(0);
    t->stop.store(false);
    t->whole = false;
    t->made = t->end_byte = t->w2_made = t->own_span = 0;
    t->adler = 1;
}

void *run_tail(void *tail) {
    auto *t = static_cast<SplitTail *>(tail);
    z_stream a, b;
    const bool a_open = raw_init(&a) == Z_OK;
    const bool b_open = raw_init(&b) == Z_OK;
    uint64_t bit = 0;
    const bool found = a_open && b_open && find_start(t, &a, &bit);
    publish_start(t, found, bit);
    if (found && aim(&b, t, bit, t->windows + tail_window)) t->whole = decode_rest(t, &a, &b);
    if (a_open) be::inflateEnd(&a);
    if (b_open && b.state != Z_NULL) be::inflateEnd(&b);
    // Done early: help the calling thread sum its bytes, if it has offered
    // them by now.
    pthread_mutex_lock(&t->lock);
    const bool offered = t->summed_out != nullptr;
    pthread_mutex_unlock(&t->lock);
    if (t->whole && offered) sum_pieces(t);
    publish_end(t);
    return nullptr;
}

TailStart tail_start(SplitTail *t, bool wait, uint64_t *bit) {
    pthread_mutex_lock(&t->lock);
    while (wait && !t->searched) pthread_cond_wait(&t->changed, &t->lock);
    const TailStart s = !t->searched ? TailStart::searching
                        : t->started ? TailStart::found
                                     : TailStart::none;
    *bit = t->start_bit;
    pthread_mutex_unlock(&t->lock);
    return s;
}

void send_output(SplitTail *t, uint8_t *out, size_t head, size_t room) {
    pthread_mutex_lock(&t->lock);
    t->direct = out + head;
    t->direct_room = room;
    t->summed_out = out;
    t->summed_size = head;
    pthread_mutex_unlock(&t->lock);
}

void sum_pieces(SplitTail *t) {
    const size_t pieces = (t->summed_size + sum_piece - 1) / sum_piece;
    for (size_t k; (k = t->next_piece.fetch_add(1)) < pieces;) {
        const size_t from = k * sum_piece;
        const size_t n = t->summed_size - from < sum_piece ? t->summed_size - from : sum_piece;
        t->sums[k] = split_adler32(1, t->summed_out + from, n);
    }
}

uint32_t summed_adler(const SplitTail *t) {
    uLong adler = 1;
    for (size_t from = 0, k = 0; from < t->summed_size; from += sum_piece, ++k) {
        const size_t n = t->summed_size - from < sum_piece ? t->summed_size - from : sum_piece;
        adler = ::adler32_combine(adler, t->sums[k], z_off_t(n));
    }
    return uint32_t(adler);
}

TailView look_at_tail(SplitTail *t, size_t upto) {
    pthread_mutex_lock(&t->lock);
    if (t->direct_from == SIZE_MAX && upto > t->head_upto) t->head_upto = upto;
    const TailView v{t->span, t->direct_from, t->ended};
    pthread_mutex_unlock(&t->lock);
    return v;
}

TailView wait_for_tail(SplitTail *t, bool for_span) {
    pthread_mutex_lock(&t->lock);
    while ((for_span ? t->span : t->direct_from) == SIZE_MAX && !t->ended)
        pthread_cond_wait(&t->changed, &t->lock);
    const TailView v{t->span, t->direct_from, t->ended};
    pthread_mutex_unlock(&t->lock);
    return v;
}

uint32_t split_adler32(uint32_t adler, const uint8_t *p, size_t n) {
#if ZEDARA_INFLATE_ISAL
    return isal_adler32(adler, p, n);
#else
    while (n != 0) {
        const uInt part = uInt(n < input_piece ? n : input_piece);
        adler = uint32_t(::adler32(adler, p, part));
        p += part;
        n -= part;
    }
    return adler;
#endif
}

void release_tail(SplitTail *t) {
    pthread_cond_destroy(&t->changed);
    pthread_mutex_destroy(&t->lock);
}

}  // namespace zedara
