// SPDX-License-Identifier: Zlib
// The C++ face: frames written from a list of images, then read back in a range-for.
//   door_animation_cpp OUT.png
#include <zedara/zedara.hpp>

#include <cstdio>
#include <fstream>

// Builds three images in memory, encodes them to a byte vector, saves that with a plain stream and
// iterates over the frames decoded from the saved file. Library errors thrown by any of these
// steps land in the one handler, which prints the message and returns 1.
int main(int argc, char **argv) {
    if (argc < 2) return 2;
    try {
        std::vector<zedara::Image> frames;
        for (int i = 0; i < 3; ++i) {
            frames.emplace_back(16, 8, zedara::Format::RGBA8);
            for (uint32_t y = 0; y < 8; ++y) frames.back().row(y)[(i * 5) * 4 + 3] = std::byte{255};
        }
        const uint32_t delays_ms[] = {100, 100, 500};
        std::vector<std::byte> png = zedara::encode_animation(frames, delays_ms);
        // The stream is a temporary, destroyed at the end of this statement, so the file is
        // flushed and closed before it is opened for reading below.
        std::ofstream(argv[1], std::ios::binary)
            .write(reinterpret_cast<const char *>(png.data()), std::streamsize(png.size()));

        for (const zedara::Frame &frame : zedara::Animation::open_file(argv[1]))
            std::printf("frame %u: %u x %u canvas, region %u x %u at %u,%u, %.0f ms\n",
                        frame.c.index, frame.c.width, frame.c.height, frame.c.region_width,
                        frame.c.region_height, frame.c.x, frame.c.y, frame.delay_seconds() * 1000);
    } catch (const zedara::Error &e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}
