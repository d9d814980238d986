// SPDX-License-Identifier: Zlib
// The C++ face: decode a file, walk its rows as spans, catch the library's message.
//   door_read_cpp FILE
#include <zedara/zedara.hpp>

#include <cstdio>

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    try {
        zedara::Image img =
            zedara::decode_file(argv[1], zedara::DecodeOptions(zedara::Format::RGBA8));
        unsigned long long opaque = 0;
        for (std::span<const std::byte> row : img.rows())
            for (size_t x = 3; x < row.size(); x += 4) opaque += row[x] == std::byte{255};
        std::printf("%u x %u RGBA, %llu opaque pixels\n", img.width(), img.height(), opaque);
    } catch (const zedara::Error &e) {
        std::fprintf(stderr, "%s: %s (%s)\n", argv[1], e.what(), zedara_status_text(e.status()));
        return 1;
    }
    return 0;
}
