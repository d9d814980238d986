// SPDX-License-Identifier: Zlib
// The C++ face: an image made in memory, encoded to bytes and to a file.
//   door_write_cpp OUT.png
#include <zedara/zedara.hpp>

#include <cstdio>

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    zedara::Image img(32, 16, zedara::Format::RGBA8);
    for (uint32_t y = 0; y < img.height(); ++y) {
        std::span<std::byte> row = img.row(y);
        for (uint32_t x = 0; x < img.width(); ++x) {
            row[4 * x] = std::byte(x * 8), row[4 * x + 1] = std::byte(y * 16);
            row[4 * x + 2] = std::byte{0}, row[4 * x + 3] = std::byte{255};
        }
    }
    try {
        zedara::EncodeOptions options;
        options.filter = ZEDARA_FILTER_PAETH;
        std::vector<std::byte> png = zedara::encode(img, options);
        zedara::encode_file(img, argv[1], options);
        std::printf("%zu bytes\n", png.size());
    } catch (const zedara::Error &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
