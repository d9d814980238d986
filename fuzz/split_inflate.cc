// SPDX-License-Identifier: Zlib
// libFuzzer target: the two-thread inflate against zlib inflating the same
// stream in one call.  The verdict must be zlib's, and the bytes zlib's
// when it is good.
//
// Byte 0: bits 0-1 the level (1, 6, 9, 0), bits 2-3 the strategy (default,
// filtered, RLE, Huffman only), bits 4-6 repeat the data 2^n times (each
// copy a little different) so that streams pass the 32 KiB window, bit 7
// the head waits for the tail (else it drops a late one).  Bytes 1-2: the
// split point, in 1/65536ths of the stream.  Byte 3: XORed into the stream
// at bytes 4-5 (in 1/65536ths) when not 0.  Byte 6: bits 0-1 cut the
// stream by byte 7's count (1) or add byte 7 % 8 bytes after it (2), bits
// 2-3 ask for one byte less (1) or more (2) than the stream holds.  The
// rest is the data, deflated here.
#include <zedara/png.h>
#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "read/split_run.hpp"

namespace {

using Bytes = std::vector<uint8_t>;

Bytes deflated(const Bytes &data, int level, int strategy) {
    z_stream z{};
    if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, strategy) != Z_OK) abort();
    Bytes out(deflateBound(&z, uLong(data.size())) + 16);
    z.next_in = const_cast<Bytef *>(data.data());
    z.avail_in = uInt(data.size());
    z.next_out = out.data();
    z.avail_out = uInt(out.size());
    if (deflate(&z, Z_FINISH) != Z_STREAM_END) abort();
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// zlib's verdict on the whole stream in one call, `n` bytes out.
bool zlib_whole(const Bytes &in, Bytes &out, size_t n) {
    out.assign(n + 1, 0);
    z_stream z{};
    if (inflateInit(&z) != Z_OK) abort();
    z.next_in = const_cast<Bytef *>(in.data());
    z.avail_in = uInt(in.size());
    z.next_out = out.data();
    z.avail_out = uInt(n);
    const int ret = inflate(&z, Z_FINISH);
    inflateEnd(&z);
    out.resize(n);
    return ret == Z_STREAM_END && z.avail_in == 0 && z.avail_out == 0;
}

size_t share(const uint8_t *p, size_t of) {
    return size_t((uint64_t(p[0]) << 8 | p[1]) * of >> 16);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 9) return 0;
    static const int levels[4] = {1, 6, 9, 0};
    static const int strategies[4] = {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_RLE, Z_HUFFMAN_ONLY};
    Bytes raw;
    const size_t copies = size_t(1) << ((data[0] >> 4) & 7);
    for (size_t c = 0; c < copies; ++c)
        for (size_t i = 8; i < size; ++i) raw.push_back(uint8_t(data[i] + (i % 97 == c % 97)));
    Bytes z = deflated(raw, levels[data[0] & 3], strategies[(data[0] >> 2) & 3]);
    if (data[3] != 0) z[share(data + 4, z.size())] ^= data[3];
    size_t n = raw.size();
    if ((data[6] & 3) == 1) z.resize(z.size() - (data[7] < z.size() ? data[7] : 0));
    if ((data[6] & 3) == 2) z.insert(z.end(), data[7] % 8, 0x5A);
    if (((data[6] >> 2) & 3) == 1 && n > 0) --n;
    if (((data[6] >> 2) & 3) == 2) ++n;
    Bytes want;
    const bool whole = zlib_whole(z, want, n);

    png_context *ctx = png_create_read_struct("1.4.2", nullptr, nullptr, nullptr);
    if (ctx == nullptr) abort();
    Bytes got(n + 1);
    zedara::SplitRoute route;
    const zedara::SplitPlan plan{share(data + 1, z.size()), (data[0] & 0x80) != 0};
    const bool split =
        zedara::split_inflate_planned(ctx, z.data(), z.size(), got.data(), n, plan, &route);
    png_destroy_read_struct(&ctx, nullptr, nullptr);
    got.resize(n);
    if (split != whole || (whole && got != want)) {
        std::fprintf(stderr, "split says %d, zlib %d (split at %zu of %zu, route %d)\n", split,
                     whole, plan.split_byte, z.size(), int(route));
        abort();
    }
    return 0;
}
