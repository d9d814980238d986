// SPDX-License-Identifier: Zlib
// Whole-buffer deflate on libdeflate, in one call or in strips on threads.
#include "write/strip_deflate.hpp"

#include "write/deflate_blocks.hpp"

#include <atomic>
#include <cstring>

#if ZEDARA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#include <pthread.h>
#endif

namespace zedara {

namespace {

// Below this a strip loses too large a share of its matches to the cut
// (each strip starts with an empty window) for the time it saves.
constexpr size_t min_strip_bytes = size_t(1) << 20;
constexpr unsigned max_strips = 64;
// Per strip: up to 5 bytes of the empty stored block that continues it.
constexpr size_t strip_slack = 8;

#if ZEDARA_HAVE_LIBDEFLATE
struct StripJob {
    const uint8_t *in;
    size_t in_size;
    uint8_t *out;
    size_t out_capacity;
    int level;
    bool last;
    // results
    size_t out_size;  // 0: failed
    uint32_t adler;
};

void run_strip(StripJob &job) {
    job.out_size = 0;
    job.adler = uint32_t(libdeflate_adler32(1, job.in, job.in_size));
    libdeflate_compressor *c = libdeflate_alloc_compressor(job.level);
    if (c == nullptr) return;
    size_t n = libdeflate_deflate_compress(c, job.in, job.in_size, job.out, job.out_capacity);
    libdeflate_free_compressor(c);
    if (n == 0 || job.last) {
        job.out_size = n;
        return;
    }
    FinalBlock final_block;
    if (find_final_block(job.out, n, final_block))
        job.out_size = make_stream_continuable(job.out, n, final_block);
}

// The strips go to whichever thread asks next; which thread ran a strip
// leaves no trace in its bytes.
struct StripQueue {
    StripJob *jobs;
    unsigned count;
    std::atomic<unsigned> next;
};

void run_queue(StripQueue &queue) {
    for (;;) {
        unsigned k = queue.next.fetch_add(1, std::memory_order_relaxed);
        if (k >= queue.count) return;
        run_strip(queue.jobs[k]);
    }
}

void *strip_thread(void *arg) {
    run_queue(*static_cast<StripQueue *>(arg));
    return nullptr;
}

// The two header bytes libdeflate's zlib wrapper writes for a level.
void put_zlib_header(uint8_t *out, int level) {
    unsigned flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = (0x78u << 8) | (flevel << 6);
    header += 31 - header % 31;
    out[0] = uint8_t(header >> 8);
    out[1] = uint8_t(header);
}

size_t one_call(const uint8_t *in, size_t size, int level, uint8_t *out) {
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    if (c == nullptr) return 0;
    size_t n =
        libdeflate_zlib_compress(c, in, size, out, libdeflate_zlib_compress_bound(nullptr, size));
    libdeflate_free_compressor(c);
    return n;
}
#endif

size_t strip_begin(size_t size, unsigned strips, unsigned k) {
    return size_t((unsigned __int128)size * k / strips);
}

}  // namespace

uint32_t adler32_join(uint32_t first, uint32_t second, size_t second_length) {
    constexpr uint32_t base = 65521;
    uint32_t rem = uint32_t(second_length % base);
    uint32_t sum1 = first & 0xFFFF;
    uint32_t sum2 = uint32_t((uint64_t(rem) * sum1) % base);
    sum1 += (second & 0xFFFF) + base - 1;
    sum2 += (first >> 16) + (second >> 16) + base - rem;
    if (sum1 >= base) sum1 -= base;
    if (sum1 >= base) sum1 -= base;
    if (sum2 >= 2 * base) sum2 -= 2 * base;
    if (sum2 >= base) sum2 -= base;
    return sum1 | (sum2 << 16);
}

#if ZEDARA_HAVE_LIBDEFLATE

bool strip_deflate_available() { return true; }

unsigned strip_count(size_t size, unsigned threads) {
    size_t by_size = size / min_strip_bytes;
    size_t wanted = threads <= 1 ? 1 : size_t(threads) * 2;
    size_t n = wanted < by_size ? wanted : by_size;
    if (n > max_strips) n = max_strips;
    return n == 0 ? 1 : unsigned(n);
}

size_t strip_deflate_bound(size_t size, unsigned strips) {
    // A strip that fails falls back to one call into the same buffer.
    size_t whole = libdeflate_zlib_compress_bound(nullptr, size);
    if (strips <= 1) return whole;
    size_t total = 2 + 4;
    for (unsigned k = 0; k < strips; ++k) {
        size_t part = strip_begin(size, strips, k + 1) - strip_begin(size, strips, k);
        total += libdeflate_deflate_compress_bound(nullptr, part) + strip_slack;
    }
    return total > whole ? total : whole;
}

size_t deflate_strips(const uint8_t *in, size_t size, int level, unsigned strips, unsigned threads,
                      uint8_t *out) {
    if (strips <= 1) return one_call(in, size, level, out);
    if (strips > max_strips) strips = max_strips;

    StripJob jobs[max_strips];
    size_t offset = 2;
    for (unsigned k = 0; k < strips; ++k) {
        StripJob &job = jobs[k];
        size_t begin = strip_begin(size, strips, k);
        job.in = in + begin;
        job.in_size = strip_begin(size, strips, k + 1) - begin;
        job.out = out + offset;
        job.out_capacity = libdeflate_deflate_compress_bound(nullptr, job.in_size);
        job.level = level;
        job.last = k + 1 == strips;
        job.out_size = 0;
        offset += job.out_capacity + strip_slack;
    }

    // This thread is one of the workers; the queue is drained whether or
    // not the others could be started.
    StripQueue queue{jobs, strips, {0}};
    if (threads > strips) threads = strips;
    pthread_t ids[max_strips];
    bool started[max_strips] = {};
    for (unsigned t = 1; t < threads; ++t)
        started[t] = pthread_create(&ids[t], nullptr, strip_thread, &queue) == 0;
    run_queue(queue);
    for (unsigned t = 1; t < threads; ++t)
        if (started[t]) pthread_join(ids[t], nullptr);

    // Each strip moves down to the end of the one before; the regions were
    // laid out so that a strip never moves up.
    put_zlib_header(out, level);
    size_t cursor = 2;
    uint32_t adler = 1;
    for (unsigned k = 0; k < strips; ++k) {
        const StripJob &job = jobs[k];
        if (job.out_size == 0) return one_call(in, size, level, out);
        std::memmove(out + cursor, job.out, job.out_size);
        cursor += job.out_size;
        adler = adler32_join(adler, job.adler, job.in_size);
    }
    for (int shift = 24; shift >= 0; shift -= 8) out[cursor++] = uint8_t(adler >> shift);
    return cursor;
}

#else

bool strip_deflate_available() { return false; }
unsigned strip_count(size_t, unsigned) { return 1; }
size_t strip_deflate_bound(size_t, unsigned) { return 0; }
size_t deflate_strips(const uint8_t *, size_t, int, unsigned, unsigned, uint8_t *) { return 0; }

#endif

}  // namespace zedara
