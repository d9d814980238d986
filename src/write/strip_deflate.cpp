// SPDX-License-Identifier: Zlib
// Strips of a whole-image write: the method trial, libdeflate or zlib's
// Huffman-only and RLE coders, the sync point at the end, the stored fallback.
#include "write/strip_deflate.hpp"

#include "platform/zlib_routes.hpp"
#include "write/deflate_blocks.hpp"

#include <cstring>
#include <ctime>

#if ZEDARA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

namespace zedara {

namespace {

// Regions of about this size: large enough that the matches lost at each
// cut (a strip starts with an empty window) and the trial stay a small share.
constexpr size_t region_target = size_t(1) << 20;
// An image of fewer regions is cut into this many strips at least, none
// under strip_smallest, so that four threads end close together.
constexpr unsigned strips_wanted = 8;
constexpr size_t strip_smallest = size_t(256) << 10;
// Per strip: up to 5 bytes of the empty stored block that continues it.
constexpr size_t strip_slack = 8;
constexpr size_t stored_block_max = 65535;

using Method = StripMethod;

#if ZEDARA_HAVE_LIBDEFLATE

constexpr size_t sample_bytes = trial_sample_bytes;
constexpr unsigned sample_count = trial_sample_count;
// A candidate must beat the plan's level on the samples by this share
// (in 1/1000) to be taken: the samples only estimate the strip, and RLE's
// estimate is the least sure on flat content.
struct Candidate {
    Method method;
    unsigned margin;
};
constexpr Candidate candidates[] = {
    {Method::huffman, 10},
    {Method::rle, 30},
    {Method::deeper, 20},
};

size_t run_libdeflate(StripCoder &coder, int slot, int level, const uint8_t *in, size_t size,
                      uint8_t *out, size_t capacity) {
    libdeflate_compressor *&c = coder.levels[slot];
    if (c == nullptr) c = libdeflate_alloc_compressor(level);
    if (c == nullptr) return 0;
    return libdeflate_deflate_compress(c, in, size, out, capacity);
}

// zlib's own Huffman-only and RLE coders, through the routes, as raw
// streams; one that does not end the data ends in a sync flush, which
// leaves it continuable without a walk of its blocks.
size_t run_zlib(StripCoder &coder, int slot, int level, const uint8_t *in, size_t size,
                uint8_t *out, size_t capacity, bool finish) {
    static constexpr int strategies[2] = {Z_HUFFMAN_ONLY, Z_RLE};
    z_stream &z = coder.streams[slot];
    if (!coder.stream_ready[slot]) {
        std::memset(&z, 0, sizeof z);
        if (z_deflate_init2(&z, level, Z_DEFLATED, -15, 8, strategies[slot]) != Z_OK) return 0;
        coder.stream_ready[slot] = true;
    } else if (z_deflate_reset(&z) != Z_OK) {
        return 0;
    }
    z.next_in = const_cast<uint8_t *>(in);
    z.avail_in = uInt(size);
    z.next_out = out;
    z.avail_out = uInt(capacity);
    int result = z_deflate(&z, finish ? Z_FINISH : Z_SYNC_FLUSH);
    bool done =
        finish ? result == Z_STREAM_END : result == Z_OK && z.avail_in == 0 && z.avail_out != 0;
    return done ? size_t(z.total_out) : 0;
}

bool ends_continuable(Method m, bool finish) {
    return !finish && (m == Method::huffman || m == Method::rle);
}

size_t run_method(StripCoder &coder, const StripPlan &plan, Method m, const uint8_t *in,
                  size_t size, uint8_t *out, size_t capacity, bool finish = true) {
    switch (m) {
        case Method::level: return run_libdeflate(coder, 0, plan.level, in, size, out, capacity);
        case Method::deeper:
            return run_libdeflate(coder, 1, plan.level + 1, in, size, out, capacity);
        case Method::huffman:
            return run_zlib(coder, 0, plan.level, in, size, out, capacity, finish);
        case Method::rle: return run_zlib(coder, 1, plan.level, in, size, out, capacity, finish);
        case Method::stored: break;
    }
    return 0;
}

uint64_t now_ns() {
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000000000u + uint64_t(t.tv_nsec);
}

size_t sample_size(StripCoder &coder, const StripPlan &plan, Method m,
                   const uint8_t *const samples[sample_count], uint8_t *scratch, uint64_t &ns) {
    uint64_t start = now_ns();
    size_t total = 0;
    for (unsigned p = 0; p < sample_count; ++p) {
        size_t n = run_method(coder, plan, m, samples[p], sample_bytes, scratch,
                              strip_capacity(sample_bytes));
        if (n == 0) return 0;
        total += n;
    }
    ns = now_ns() - start;
    return total;
}

#endif

// Stored blocks need no memory and fit any strip's room.
size_t store(const uint8_t *in, size_t size, bool last, uint8_t *out) {
    size_t o = 0;
    size_t at = 0;
    do {
        size_t n = size - at < stored_block_max ? size - at : stored_block_max;
        bool final_block = last && at + n == size;
        out[o++] = final_block ? 1 : 0;
        out[o++] = uint8_t(n), out[o++] = uint8_t(n >> 8);
        out[o++] = uint8_t(~n), out[o++] = uint8_t(~n >> 8);
        std::memcpy(out + o, in + at, n);
        o += n, at += n;
    } while (at < size);
    return o;
}

}  // namespace

StripLayout strip_layout(size_t size) {
    StripLayout l{size, unsigned((size + region_target - 1) / region_target), 1};
    if (l.regions == 0) l.regions = 1;
    if (l.regions < strips_wanted) {
        size_t split = (strips_wanted + l.regions - 1) / l.regions;
        size_t most = size / l.regions / strip_smallest;
        l.split = unsigned(split < most ? split : most > 1 ? most : 1);
    }
    return l;
}

size_t region_begin(const StripLayout &l, unsigned r) {
    return size_t((unsigned __int128)l.size * r / l.regions);
}

size_t strip_begin(const StripLayout &l, unsigned k) {
    unsigned r = k / l.split, j = k % l.split;
    size_t begin = region_begin(l, r);
    if (j == 0) return begin;
    return begin + (region_begin(l, r + 1) - begin) * j / l.split;
}

size_t trial_sample_at(size_t size, unsigned p) {
    return (size - trial_sample_bytes) * (2 * p + 1) / (2 * trial_sample_count);
}

bool trial_wanted(const StripPlan &plan, size_t size) {
    return plan.trials && size >= 4 * trial_sample_count * trial_sample_bytes;
}

size_t strip_capacity(size_t size) {
    return size + 5 * (size / stored_block_max + 1) + 64 + strip_slack;
}

void strip_coder_init(StripCoder &coder) { std::memset(&coder, 0, sizeof coder); }

void put_zlib_header(uint8_t *out, int level) {
    unsigned flevel = level < 2 ? 0 : level < 6 ? 1 : level == 6 ? 2 : 3;
    unsigned header = (0x78u << 8) | (flevel << 6);
    header += 31 - header % 31;
    out[0] = uint8_t(header >> 8);
    out[1] = uint8_t(header);
}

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

void strip_coder_release(StripCoder &coder) {
    for (libdeflate_compressor *&c : coder.levels) {
        if (c != nullptr) libdeflate_free_compressor(c);
        c = nullptr;
    }
    for (int s = 0; s < 2; ++s)
        if (coder.stream_ready[s]) z_deflate_end(&coder.streams[s]);
    coder.stream_ready[0] = coder.stream_ready[1] = false;
}

uint32_t adler32_of(const uint8_t *in, size_t size) {
    return uint32_t(libdeflate_adler32(1, in, size));
}

// The trial: every candidate on the same samples.
StripMethod choose_from_samples(StripCoder &coder, const StripPlan &plan,
                                const uint8_t *const samples[sample_count], uint8_t *scratch,
                                uint64_t *nanoseconds) {
    uint64_t ns = 0;
    size_t base = sample_size(coder, plan, Method::level, samples, scratch, ns);
    if (nanoseconds != nullptr) *nanoseconds = ns;
    if (base == 0) return Method::level;
    Method best = Method::level;
    uint64_t best_score = uint64_t(base) * 1000;
    for (const Candidate &c : candidates) {
        if (c.method == Method::deeper && !plan.deeper) continue;
        // Huffman-only spends a bit at least on every byte: no use trying
        // it where the level already does better than that.
        if (c.method == Method::huffman && base * 8 <= sample_count * sample_bytes) continue;
        size_t n = sample_size(coder, plan, c.method, samples, scratch, ns);
        uint64_t score = uint64_t(n) * (1000 + c.margin);
        if (n != 0 && score < best_score) {
            best = c.method, best_score = score;
            if (nanoseconds != nullptr) *nanoseconds = ns;
        }
    }
    return best;
}

// The output buffer, not yet used, holds the samples' results meanwhile.
StripMethod choose_strip_method(StripCoder &coder, const StripPlan &plan, const uint8_t *in,
                                size_t size, uint8_t *scratch) {
    if (!trial_wanted(plan, size)) return Method::level;
    const uint8_t *samples[sample_count];
    for (unsigned p = 0; p < sample_count; ++p) samples[p] = in + trial_sample_at(size, p);
    return choose_from_samples(coder, plan, samples, scratch);
}

size_t deflate_strip_as(StripCoder &coder, const StripPlan &plan, StripMethod method,
                        const uint8_t *in, size_t size, bool last, uint8_t *out) {
    const size_t capacity = strip_capacity(size) - strip_slack;
    size_t n = run_method(coder, plan, method, in, size, out, capacity, last);
    if (n == 0 && method != Method::level && method != Method::stored)
        n = run_method(coder, plan, method = Method::level, in, size, out, capacity);
    FinalBlock final_block;
    if (n != 0 && !last && !ends_continuable(method, last))
        n = find_final_block(out, n, final_block) ? make_stream_continuable(out, n, final_block)
                                                  : 0;
    return n != 0 ? n : store(in, size, last, out);
}

size_t deflate_strip(StripCoder &coder, const StripPlan &plan, const uint8_t *in, size_t size,
                     bool last, uint8_t *out) {
    StripMethod method = choose_strip_method(coder, plan, in, size, out);
    return deflate_strip_as(coder, plan, method, in, size, last, out);
}

#else

bool strip_deflate_available() { return false; }
void strip_coder_release(StripCoder &) {}
uint32_t adler32_of(const uint8_t *, size_t) { return 1; }
StripMethod choose_from_samples(StripCoder &, const StripPlan &,
                                const uint8_t *const[trial_sample_count], uint8_t *, uint64_t *) {
    return StripMethod::stored;
}
StripMethod choose_strip_method(StripCoder &, const StripPlan &, const uint8_t *, size_t,
                                uint8_t *) {
    return StripMethod::stored;
}
size_t deflate_strip_as(StripCoder &, const StripPlan &, StripMethod, const uint8_t *in,
                        size_t size, bool last, uint8_t *out) {
    return store(in, size, last, out);
}
size_t deflate_strip(StripCoder &, const StripPlan &, const uint8_t *in, size_t size, bool last,
                     uint8_t *out) {
    return store(in, size, last, out);
}

#endif

}  // namespace zedara
