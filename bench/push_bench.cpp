// SPDX-License-Identifier: Zlib
// Push decode benchmark: every PNG of a folder handed to png_process_data in
// slices of a fixed size (64 KiB unless --slice says otherwise), the rows
// copied into the image as the row callback reports them.
//
//   push_bench [FOLDER] [--runs N] [--slice BYTES]
//
// Each figure is the best of N rounds, in milliseconds; the last row is the
// geometric mean over the files.  Against another build, run both in turn
// on the same core.
#include <zedara/png.h>

#include "bench_common.hpp"

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

using bench::Bytes;
using bench::GeoMean;
using bench::quiet;

namespace {

struct Image {
    std::vector<uint8_t> pixels;
    uint32_t rowbytes = 0;
};

void on_info(png_context *ctx, png_info_record *info) {
    auto *image = static_cast<Image *>(png_get_progressive_ptr(ctx));
    png_set_interlace_handling(ctx);
    png_read_update_info(ctx, info);
    image->rowbytes = png_get_rowbytes(ctx, info);
    image->pixels.assign(size_t(image->rowbytes) * png_get_image_height(ctx, info), 0);
}

void on_row(png_context *ctx, uint8_t *row, uint32_t number, int) {
    auto *image = static_cast<Image *>(png_get_progressive_ptr(ctx));
    if (row == nullptr) return;
    png_progressive_combine_row(ctx, image->pixels.data() + size_t(number) * image->rowbytes, row);
}

// The image lives outside the frame that sets the return point.
bool push_decode(const Bytes &png, size_t slice, Image &image) {
    png_context *ctx = png_create_read_struct("1.4.2", nullptr, nullptr, quiet);
    png_info_record *info = png_create_info_struct(ctx);
    if (setjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)))) {
        png_destroy_read_struct(&ctx, &info, nullptr);
        return false;
    }
    png_set_progressive_read_fn(ctx, &image, on_info, on_row, nullptr);
    auto *bytes = const_cast<uint8_t *>(png.data());
    for (size_t at = 0; at < png.size(); at += slice)
        png_process_data(ctx, info, bytes + at, uint32_t(std::min(slice, png.size() - at)));
    png_destroy_read_struct(&ctx, &info, nullptr);
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    size_t slice = 65536;
    std::vector<char *> rest{argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--slice" && i + 1 < argc)
            slice = size_t(std::max(1, std::atoi(argv[++i])));
        else
            rest.push_back(argv[i]);
    }
    bench::Corpus corpus = bench::parse_corpus(int(rest.size()), rest.data(), 5);
    std::printf("push decode, %zu-byte slices, best of %d (ms)\n", slice, corpus.runs);
    GeoMean mean;
    Image image;
    int status = 0;
    for (const auto &path : corpus.files) {
        Bytes png = bench::read_file(path);
        double best = 1e30;
        for (int run = 0; run < corpus.runs; ++run) {
            auto t0 = std::chrono::steady_clock::now();
            if (!push_decode(png, slice, image)) {
                std::fprintf(stderr, "%s: push decode failed\n", path.c_str());
                status = 1;
                break;
            }
            auto t1 = std::chrono::steady_clock::now();
            best = std::min(best, std::chrono::duration<double, std::milli>(t1 - t0).count());
        }
        std::printf("%-52s %9.3f\n", path.filename().c_str(), best);
        mean.add(best);
    }
    std::printf("%-52s %9.3f\n", "geometric mean", mean.value());
    return status;
}
