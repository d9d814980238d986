// SPDX-License-Identifier: Zlib
// Inflating a zlib stream held whole in memory.
#include "read/split_inflate.hpp"

#include <cstring>

#include "core/context.hpp"
#include "platform/zlib_routes.hpp"

namespace zedara {

bool split_inflate(png_context *ctx, const uint8_t *in, size_t in_size, uint8_t *out,
                   size_t out_size) {
    z_stream z;
    std::memset(&z, 0, sizeof z);
    z.zalloc = png_zalloc;
    z.zfree = png_zfree;
    z.opaque = ctx;
    if (z_inflate_init(&z) != Z_OK) return false;
    int ret = Z_OK;
    size_t in_left = in_size, out_left = out_size;
    z.next_in = const_cast<Bytef *>(in);
    z.next_out = out;
    // uInt counts: feed and drain the stream in pieces of at most 1 GiB.
    constexpr size_t piece = size_t(1) << 30;
    while (ret == Z_OK) {
        if (z.avail_in == 0 && in_left != 0) {
            z.avail_in = uInt(in_left < piece ? in_left : piece);
            in_left -= z.avail_in;
        }
        if (z.avail_out == 0 && out_left != 0) {
            z.avail_out = uInt(out_left < piece ? out_left : piece);
            out_left -= z.avail_out;
        }
        ret = z_inflate(&z, Z_NO_FLUSH);
    }
    const bool whole =
        ret == Z_STREAM_END && z.avail_in == 0 && in_left == 0 && z.avail_out == 0 && out_left == 0;
    z_inflate_end(&z);
    return whole;
}

}  // namespace zedara
