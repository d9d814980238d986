// SPDX-License-Identifier: Zlib
// Fixtures of the ancillary chunk reader suites: a Feeder that hands single
// chunks to their readers as the chunk loop does, byte strings from literals,
// the payloads several suites build, and a table runner for one chunk fed to
// an image of a given kind.
#pragma once

#include "core/records.hpp"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/harness.hpp"
#include "support/png_builder.hpp"

namespace ztest {

// The bytes of a string literal, embedded zeros included; str0 keeps its final zero.
template <size_t N>
Bytes str(const char (&s)[N]) {
    return bytes(s, N - 1);
}
template <size_t N>
Bytes str0(const char (&s)[N]) {
    return bytes(s, N);
}
Bytes cstr0(const char *s);

// A read context positioned inside a datastream: chunks are fed one at a
// time through png_read_chunk_header and the chunk's reader, exactly as the
// chunk loop does.
class Feeder {
public:
    // Without an IHDR.
    Feeder();
    // After IHDR, and a PLTE of `palette` entries (i, i, i) when positive.
    explicit Feeder(int color_type, int bit_depth = 8, int palette = 0);
    ~Feeder();
    Feeder(const Feeder &) = delete;
    Feeder &operator=(const Feeder &) = delete;

    void setup(int color_type, int bit_depth, int palette);

    // Feeds one chunk; true when it raised an error.  Every chunk that did
    // not raise must have been consumed exactly (data and CRC) with no
    // chunk data left behind.
    bool feed(const std::string &type, const Bytes &data, ChunkFault fault = {},
              bool with_info = true);

    void after_idat() { ctx->mode |= MODE_HAVE_IDAT; }
    void clear();

    Messages m;
    MemorySource src;
    png_context *ctx = nullptr;
    png_info_record *info = nullptr;
    std::string diagnostics;    // what the readers wrote to stderr
    uint32_t refused_size = 0;  // the allocator fails for blocks of this size

private:
    // Every block goes through an allocator that can be told to refuse one size.
    static void *allocate(png_context *c, uint32_t size);
    static void release(png_context *, void *p);

    void open();
};

// ---- payloads ----

inline constexpr int32_t srgb_chrm[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};

Bytes chrm_payload(const int32_t (&v)[8]);

// A profile whose first four bytes declare `declared` and which is `actual` bytes long.
Bytes icc_profile(uint32_t declared, uint32_t actual);
Bytes iccp_payload(const char *name, const Bytes &profile, uint8_t method = 0);

Bytes pcal_payload(const char *purpose, int32_t x0, int32_t x1, uint8_t type, uint8_t count,
                   const char *units, const Bytes &params);

// ---- one chunk fed to an image of a given kind ----

struct ImageCase {
    const char *name;
    int color_type;
    int bit_depth;
    int palette;
    std::string type;
    Bytes data;
    std::vector<std::string> warnings;
    std::function<void(const png_context &, const png_info_record &)> check;
};

void run_image_cases(const std::vector<ImageCase> &cases);

}  // namespace ztest
