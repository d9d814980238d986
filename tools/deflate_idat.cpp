// SPDX-License-Identifier: Zlib
// Compressing the filtered image data with libdeflate and with zopfli.
#include "deflate_idat.hpp"

#include <libdeflate.h>
#include <zopfli/zopfli.h>

#include <cstdlib>
#include <new>

namespace zpng {

// Each function returns a complete zlib stream in a buffer of its own, and turns a null pointer
// from its library into std::bad_alloc.
Bytes libdeflate_stream(const Bytes &data, int level) {
    libdeflate_compressor *c = libdeflate_alloc_compressor(level);
    if (c == nullptr) throw std::bad_alloc();
    // The bound is the largest size the stream can have, so the compressor cannot run out of room
    // and return 0.
    Bytes out(libdeflate_zlib_compress_bound(c, data.size()));
    const size_t n = libdeflate_zlib_compress(c, data.data(), data.size(), out.data(), out.size());
    libdeflate_free_compressor(c);
    out.resize(n);
    return out;
}

Bytes zopfli_stream(const Bytes &data, int iterations) {
    ZopfliOptions options;
    ZopfliInitOptions(&options);
    options.numiterations = iterations;
    unsigned char *z = nullptr;
    size_t n = 0;
    ZopfliCompress(&options, ZOPFLI_FORMAT_ZLIB, data.data(), data.size(), &z, &n);
    if (z == nullptr) throw std::bad_alloc();
    // Zopfli allocates the stream with malloc, hence the copy and the std::free.
    Bytes out(z, z + n);
    std::free(z);
    return out;
}

}  // namespace zpng
