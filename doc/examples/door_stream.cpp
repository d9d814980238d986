// SPDX-License-Identifier: Zlib
// The C++ face: a reader is a range of rows, read one at a time.
//   door_stream_cpp FILE
#include <zedara/zedara.hpp>

#include <cstdio>

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    try {
        zedara::DecodeOptions options(zedara::Format::Gray8);
        options.max_pixels = 0;  // nothing is held
        zedara::Reader reader = zedara::Reader::open_file(argv[1], options);
        unsigned long long sum = 0;
        for (std::span<const std::byte> row : reader)
            for (std::byte b : row) sum += unsigned(b);
        std::printf("%u rows of %u gray pixels, sum %llu\n", reader.header().height,
                    reader.header().width, sum);
    } catch (const zedara::Error &e) {
        std::fprintf(stderr, "%s: %s\n", argv[1], e.what());
        return 1;
    }
    return 0;
}
