// SPDX-License-Identifier: Zlib
// One strip of the filtered image data as a raw deflate stream that the next
// strip continues.  Strips are cut by the data size alone (regions of about
// 1 MiB, cut smaller in small images), so the bytes are the same for every
// thread count; the strips of each region are compressed by the method a
// trial on samples of the region finds smallest, each end turned into a
// sync point, and the Adler-32 sums combined.
#pragma once

#include <zlib.h>

#include <cstddef>
#include <cstdint>

struct libdeflate_compressor;

namespace zedara {

// Whether this build has the engine at all.
bool strip_deflate_available();

// The strips of `size` bytes: regions of about 1 MiB, each compressed by
// the method its own trial chooses, cut into `split` equal strips when the
// image has too few regions for four threads to share.
struct StripLayout {
    size_t size;
    unsigned regions;
    unsigned split;
};
StripLayout strip_layout(size_t size);
inline unsigned strip_total(const StripLayout &l) { return l.regions * l.split; }
size_t region_begin(const StripLayout &l, unsigned r);
size_t strip_begin(const StripLayout &l, unsigned k);

// The trial compresses this many samples of this size from each region.
constexpr size_t trial_sample_bytes = 32 << 10;
constexpr unsigned trial_sample_count = 2;

// Where sample p of a region of `size` bytes begins.
size_t trial_sample_at(size_t size, unsigned p);

// Room one strip of `size` bytes takes compressed: its stored form, which
// any method that would need more falls back to.
size_t strip_capacity(size_t size);

// How the strips of one image are compressed.
struct StripPlan {
    int level;    // libdeflate level, 1..9
    bool trials;  // each strip may go to Huffman-only or RLE where a sample says they are smaller
    bool deeper;  // and to level + 1
};

// What one thread keeps from strip to strip: compressors made on first use.
struct StripCoder {
    libdeflate_compressor *levels[2];  // the plan's level, the one deeper
    z_stream streams[2];               // Huffman-only, RLE
    bool stream_ready[2];
};

void strip_coder_init(StripCoder &coder);
void strip_coder_release(StripCoder &coder);

enum class StripMethod : uint8_t { level, deeper, huffman, rle, stored };

// Whether a region of `size` bytes is large enough for a trial under `plan`.
bool trial_wanted(const StripPlan &plan, size_t size);

// The trial: the method whose output of the samples is smallest (by a
// margin over the plan's level); `scratch` holds
// strip_capacity(trial_sample_bytes).  `nanoseconds`, when given, gets the
// time the chosen method took on them: a guess of the strip's cost for
// scheduling, never for the bytes.
StripMethod choose_from_samples(StripCoder &coder, const StripPlan &plan,
                                const uint8_t *const samples[trial_sample_count], uint8_t *scratch,
                                uint64_t *nanoseconds = nullptr);

// The same on the samples of in[0..size), level when it is too small.
StripMethod choose_strip_method(StripCoder &coder, const StripPlan &plan, const uint8_t *in,
                                size_t size, uint8_t *scratch);

// Compresses in[0..size) into out (strip_capacity(size) bytes): a raw
// deflate stream that ends the data when `last`, else one that ends on a
// byte boundary with no final block.  Never fails: without memory for a
// compressor the strip is stored.  Touches only its arguments, so strips
// run on any thread.
size_t deflate_strip(StripCoder &coder, const StripPlan &plan, const uint8_t *in, size_t size,
                     bool last, uint8_t *out);

// The same by a given method (falling back to the plan's level, then to
// stored blocks, where it cannot run).
size_t deflate_strip_as(StripCoder &coder, const StripPlan &plan, StripMethod method,
                        const uint8_t *in, size_t size, bool last, uint8_t *out);

// The two bytes of a zlib header for a libdeflate level.
void put_zlib_header(uint8_t *out, int level);

uint32_t adler32_of(const uint8_t *in, size_t size);

// zlib's Adler-32 of the concatenation, from the sums of both parts.
uint32_t adler32_join(uint32_t first, uint32_t second, size_t second_length);

}  // namespace zedara
