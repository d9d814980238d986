// SPDX-License-Identifier: Zlib
// The later part of a zlib stream inflated on a second thread, before the
// window it reaches back into is known.
#pragma once

#include <pthread.h>

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace zedara {

// The bytes of the window the tail's output reaches into (all of it: the
// stream's window must be 32 KiB).
inline constexpr size_t tail_window = 32768;

// One tail decode.  The calling thread fills in the first block, starts
// the thread and reads the rest only under `lock` (the start) or after the
// join (the results).  Every buffer comes from the calling thread; the
// tail's own zlib streams take memory with calloc and free.
struct SplitTail {
    // Input, and where to look for a block start: bytes [from, to).
    const uint8_t *in;
    size_t in_size;
    size_t search_from, search_to;
    // Output with window W1: `capacity` bytes; with W2: `w2_capacity`
    // bytes at most, made `chunk` bytes at a time.  `windows`: W1 then W2.
    uint8_t *out;
    size_t capacity;
    uint8_t *w2_out;
    size_t w2_capacity;
    size_t chunk;
    uint8_t *windows;

    pthread_mutex_t lock;
    pthread_cond_t changed;  // the search ended, or the output grew
    bool searched;           // under lock
    bool started;            // under lock: a start bit was found
    uint64_t start_bit;      // under lock
    // Under lock.  Set by the calling thread once its stream met the
    // start: the output from then on goes to `direct`, room for
    // `direct_room` bytes in all (the first `direct_from` are in `out`).
    uint8_t *direct;
    size_t direct_room;
    size_t direct_from;  // SIZE_MAX until the output goes to `direct`
    size_t w2_at_move;   // W2's bytes made by then
    size_t published;    // bytes of `out` made so far
    bool ended;          // the thread has nothing more to do
    std::atomic<bool> stop;
    // The thread's own: output byte k is at w1_base + k from `direct_from`
    // on (in `out` before), room for `w1_room` bytes.
    uint8_t *w1_base;
    size_t w1_room;

    // After the join: the stream's last block ended after `made` bytes
    // (their Adler-32 `adler`, W1's bytes where W2 made others) and before
    // byte `end_byte`; the bytes past the first `w2_made` owe nothing to
    // the window.
    bool whole;
    size_t made;
    size_t end_byte;
    uint32_t adler;
    size_t w2_made;
};

// Fills in W1 and W2 and the shared state; the buffers must be set.
void prepare_tail(SplitTail *t);
// The thread's body (a pthread start routine on a SplitTail).
void *run_tail(void *tail);
// Where the tail starts (in *bit when found), waiting for the search to
// end when `wait`.
enum class TailStart : uint8_t { searching, found, none };
TailStart tail_start(SplitTail *t, bool wait, uint64_t *bit);
// Has the rest of the output go to `direct` (room for `room` bytes) and
// copies what was made before into it meanwhile: returns how much that was,
// once it is there or the thread has ended, and in *w2 W2's bytes by then.
size_t take_output(SplitTail *t, uint8_t *direct, size_t room, size_t *w2);

// The changes filled bytes make to an Adler-32: their sum, and their sum
// each times its offset (both mod 65521).
struct AdlerDelta {
    uint64_t a = 0, c = 0;
};
// Fills in the window bytes of w1[0, n), W1's output from offset `at` of
// the tail's on (W2's beside it in w2), from `window` (the 32 KiB before
// the tail), their changes added to *d.  False if W2 names no window byte.
bool fill_window_bytes(uint8_t *w1, const uint8_t *w2, size_t n, size_t at, const uint8_t *window,
                       AdlerDelta *d);
// The Adler-32 of n bytes, `adler` before the changes in d.
uint32_t with_changes(uint32_t adler, size_t n, const AdlerDelta &d);

// Adler-32, on ISA-L where the build has it.
uint32_t split_adler32(uint32_t adler, const uint8_t *p, size_t n);
void release_tail(SplitTail *t);

}  // namespace zedara
