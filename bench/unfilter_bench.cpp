// SPDX-License-Identifier: Zlib
// Unfilter kernel benchmark: the stored rows of PNG files undone again and
// again through each instruction set's paths, in MB/s per filter type
// (every row checked against the reference first).  It reads the kernels
// inside the library, so it links the static one (from the repository root):
//
//   cmake --build build --target zedara_static
//   g++ -std=c++20 -O2 -Iinclude -Isrc bench/unfilter_bench.cpp build/libzedara_static.a -lz -o ub
//   taskset -c 4 ./ub [--runs N] FILE.png...
//
// Interlaced files are left out (their rows are passes of other sizes).
#include <zedara/png.h>

#include "bench_common.hpp"
#include "kernels/unfilter.hpp"

#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;
using zedara::UnfilterIsa;

uint32_t be32(const uint8_t *b) {
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

// The stored rows of a file (filter byte first) and their bytes and pixel size.
struct Rows {
    Bytes stored;
    uint32_t height = 0, bytes = 0, bpp = 0;
    const uint8_t *row(uint32_t y) const { return &stored[size_t(y) * (bytes + 1)]; }
};

bool load(const char *path, Rows &rows) {
    std::ifstream f(path, std::ios::binary);
    Bytes png((std::istreambuf_iterator<char>(f)), {});
    if (png.size() < 33 || std::memcmp(&png[12], "IHDR", 4) != 0 || png[28] != 0) return false;
    static const uint32_t channels[7] = {1, 0, 3, 1, 2, 0, 4};
    uint32_t width = be32(&png[16]), depth = png[24], bits = depth * channels[png[25] % 7];
    rows.height = be32(&png[20]);
    rows.bytes = uint32_t((uint64_t(width) * bits + 7) / 8);
    rows.bpp = std::max(1u, bits / 8);
    bool whole = false;
    const Bytes idat = bench::idat_stream(png, &whole);
    if (!whole) return false;
    rows.stored.resize(size_t(rows.height) * (rows.bytes + 1));
    uLongf size = uLongf(rows.stored.size());
    return uncompress(rows.stored.data(), &size, idat.data(), uLong(idat.size())) == Z_OK &&
           size == rows.stored.size();
}

const char *isa_name(UnfilterIsa isa) {
    static const char *names[] = {"scalar", "sse2", "ssse3", "avx2"};
    return names[int(isa)];
}

}  // namespace

int main(int argc, char **argv) {
    int runs = 5;
    std::vector<const char *> files;
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--runs" && i + 1 < argc)
            runs = std::max(1, std::atoi(argv[++i]));
        else
            files.push_back(argv[i]);
    }
    std::printf("%-44s %-7s %4s %9s %9s %9s %9s   (MB/s, best of %d)\n", "file", "path", "bpp",
                "sub", "up", "average", "paeth", runs);
    int status = 0;
    for (const char *path : files) {
        Rows rows;
        if (!load(path, rows)) {
            std::printf("%-44s (not a non-interlaced PNG this benchmark reads)\n", path);
            continue;
        }
        // The decoded rows, the one above the first all zeros.
        const uint32_t n = rows.bytes;
        Bytes decoded(size_t(rows.height + 1) * n, 0);
        for (uint32_t y = 0; y < rows.height; ++y) {
            uint8_t *out = &decoded[size_t(y + 1) * n];
            std::memcpy(out, rows.row(y) + 1, n);
            zedara::unfilter_reference(rows.row(y)[0], rows.bpp, n, out, &decoded[size_t(y) * n]);
        }
        std::string name = path;
        name = name.substr(name.find_last_of('/') + 1);
        if (name.size() > 44) name = name.substr(0, 41) + "...";
        Bytes work(n);
        for (int isa = 0; isa <= int(zedara::unfilter_best_isa()); ++isa) {
            std::printf("%-44s %-7s %4u", name.c_str(), isa_name(UnfilterIsa(isa)), rows.bpp);
            for (int filter = 1; filter <= 4; ++filter) {
                double best = 1e30;
                uint64_t bytes = 0;
                for (int r = 0; r < runs; ++r) {
                    bytes = 0;
                    auto t0 = std::chrono::steady_clock::now();
                    for (uint32_t y = 0; y < rows.height; ++y) {
                        if (rows.row(y)[0] != filter) continue;
                        std::memcpy(work.data(), rows.row(y) + 1, n);
                        zedara::unfilter_with(UnfilterIsa(isa), filter, rows.bpp, n, work.data(),
                                              &decoded[size_t(y) * n]);
                        if (r == 0 && std::memcmp(work.data(), &decoded[size_t(y + 1) * n], n)) {
                            std::printf("\nrow %u differs from the reference\n", y);
                            status = 1;
                            break;
                        }
                        bytes += n;
                    }
                    auto t1 = std::chrono::steady_clock::now();
                    best = std::min(best, std::chrono::duration<double>(t1 - t0).count());
                }
                // Types under 1 % of the rows are too few to time.
                if (bytes * 100 < uint64_t(rows.height) * n)
                    std::printf(" %9s", "-");
                else
                    std::printf(" %9.0f", double(bytes) / best / 1e6);
            }
            std::printf("\n");
        }
    }
    return status;
}
