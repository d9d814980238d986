// SPDX-License-Identifier: Zlib
// The later part of a zlib stream inflated on a second thread, before the
// window it reaches back into is known.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

#include <zlib.h>

namespace zedara {

// Memory for the streams that run while the tail's thread does: calloc and
// free.  The caller's allocator may raise, and a jump out of the head would
// leave the tail writing blocks the caller then frees.
voidpf split_stream_alloc(voidpf, uInt items, uInt size);
void split_stream_free(voidpf, voidpf p);

// The bytes of the window the tail's output reaches into (all of it: the
// stream's window must be 32 KiB).
inline constexpr size_t tail_window = 32768;

// One tail decode.  The calling thread fills in the first block, starts
// the thread and reads the rest only under `lock` or after the join (the
// results).  Every buffer comes from the calling thread; the tail's own
// zlib streams take memory with calloc and free.
struct SplitTail {
    // Input, and where to look for a block start: bytes [from, to).
    const uint8_t *in;
    size_t in_size;
    size_t search_from, search_to;
    // Output with window W1: `capacity` bytes.  With W2, `chunk` bytes at
    // a time into `w2_out`.  `windows`: W1 then W2.
    uint8_t *out;
    size_t capacity;
    uint8_t *w2_out;
    size_t chunk;
    size_t w2_most;  // W2's output at most
    uint8_t *windows;

    pthread_mutex_t lock;
    pthread_cond_t changed;  // anything below changed
    bool searched;           // under lock
    bool started;            // under lock: a start bit was found
    uint64_t start_bit;      // under lock
    // Under lock: the output from `span` on owes nothing to the window
    // (SIZE_MAX until known); the thread has ended.
    size_t span;
    bool ended;
    // Under lock.  Set by the calling thread once its stream met the
    // start, and inflating on from there: its output goes to `direct`
    // (room for `direct_room` bytes), up to `head_upto` by now.  The
    // tail's output goes there too from `direct_from` on (SIZE_MAX until
    // then; never below `span` nor `head_upto`).
    uint8_t *direct;
    size_t direct_room;
    size_t head_upto;
    size_t direct_from;
    std::atomic<bool> stop;
    // The head's output before the tail's, summed in pieces by whichever
    // thread takes each next (`sums`: room for one per piece; the pieces
    // are set under lock with `direct`).
    const uint8_t *summed_out;
    size_t summed_size;
    uint32_t *sums;
    std::atomic<size_t> next_piece;
    // The thread's own: output byte k is at w1_base + k from `direct_from`
    // on (in `out` before), room for `w1_room` bytes.
    uint8_t *w1_base;
    size_t w1_room;

    // After the join: the stream's last block ended after `made` bytes and
    // before byte `end_byte`; `adler` is the Adler-32 of the bytes from
    // `own_span` on (the span); W2 made `w2_made` bytes.
    bool whole;
    size_t made;
    size_t end_byte;
    uint32_t adler;
    size_t w2_made;
    size_t own_span;
};

// Fills in W1 and W2 and the shared state; the buffers must be set.
void prepare_tail(SplitTail *t);
// The thread's body (a pthread start routine on a SplitTail).
void *run_tail(void *tail);
// Where the tail starts (in *bit when found), waiting for the search to
// end when `wait`.
enum class TailStart : uint8_t { searching, found, none };
TailStart tail_start(SplitTail *t, bool wait, uint64_t *bit);

// What the calling thread sees of the tail at a look.
struct TailView {
    size_t span;         // SIZE_MAX: not known yet
    size_t direct_from;  // SIZE_MAX: not yet
    bool ended;
};
// The bytes one Adler-32 piece covers.
inline constexpr size_t sum_piece = size_t(1) << 20;
// Asks for the tail's output to go to `direct` (room for `room` bytes)
// once it can, and offers out[0, head) to be summed.
void send_output(SplitTail *t, uint8_t *out, size_t head, size_t room);
// Sums pieces of the offered bytes while any are left.
void sum_pieces(SplitTail *t);
// The Adler-32 of the offered bytes, once every piece is summed.
uint32_t summed_adler(const SplitTail *t);
// Promises the calling thread writes the tail's output no further than
// `upto`, and looks at the tail.
TailView look_at_tail(SplitTail *t, size_t upto);
// Waits until the tail's span is known (`for_span`), or its output goes to
// `direct`, or the tail has ended.
TailView wait_for_tail(SplitTail *t, bool for_span);

// Adler-32, on ISA-L where the build has it.
uint32_t split_adler32(uint32_t adler, const uint8_t *p, size_t n);
void release_tail(SplitTail *t);

}  // namespace zedara
