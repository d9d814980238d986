// SPDX-License-Identifier: Zlib
// What the decode and encode benchmarks share: reading files, the corpus
// and run count from the command line, median timing, geometric means, and
// zedara's reads from memory.
#pragma once

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstring>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace bench {

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

inline Bytes read_file(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// The IDAT chunks' data end to end, up to a chunk that runs past the end;
// `whole` says whether every chunk was there.
inline Bytes idat_stream(const Bytes &png, bool *whole = nullptr) {
    Bytes z;
    if (whole != nullptr) *whole = true;
    for (size_t at = 8; at + 12 <= png.size();) {
        const uint32_t len = uint32_t(png[at]) << 24 | uint32_t(png[at + 1]) << 16 |
                             uint32_t(png[at + 2]) << 8 | png[at + 3];
        if (at + 12 + uint64_t(len) > png.size()) {
            if (whole != nullptr) *whole = false;
            break;
        }
        if (std::memcmp(&png[at + 4], "IDAT", 4) == 0)
            z.insert(z.end(), png.begin() + long(at + 8), png.begin() + long(at + 8 + len));
        at += 12 + len;
    }
    return z;
}

// Warnings are not the benchmark's business.
inline void quiet(png_context *, const char *) {}

// A PNG file in memory as zedara's input.
struct MemoryReader {
    const Bytes *png;
    size_t pos;
};

inline void read_memory(png_context *ctx, uint8_t *data, uint32_t length) {
    auto *r = static_cast<MemoryReader *>(png_get_io_ptr(ctx));
    if (r->png->size() - r->pos < length) png_error(ctx, "Read Error");
    std::memcpy(data, r->png->data() + r->pos, length);
    r->pos += length;
}

// The requests that turn every image into 8-bit RGBA rows.
inline void request_rgba8(png_context *ctx, png_info_record *info) {
    png_set_expand(ctx);
    png_set_strip_16(ctx);
    const int type = png_get_color_type(ctx, info);
    if (!(type & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(ctx);
    if (!(type & PNG_COLOR_MASK_ALPHA) && !png_get_valid(ctx, info, PNG_INFO_tRNS))
        png_set_add_alpha(ctx, 0xff, 1);
}

// A classic whole-image read of `png` on `threads` decode threads, in its
// own format or as 8-bit RGBA, into `out` through `rows`; `read_rows(ctx,
// rows)` reads the rows (png_read_image, timed or not).  False when the
// read fails.  The rows live outside the frame that sets the return point.
template <typename ReadRows>
bool decode_into(const Bytes &png, bool rgba8, int threads, Bytes &out,
                 std::vector<uint8_t *> &rows, ReadRows &&read_rows) {
    png_context *ctx = png_create_read_struct("1.4.2", nullptr, nullptr, quiet);
    png_info_record *info = png_create_info_struct(ctx);
    MemoryReader reader{&png, 0};
    if (setjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)))) {
        png_destroy_read_struct(&ctx, &info, nullptr);
        return false;
    }
    png_set_read_fn(ctx, &reader, read_memory);
    png_set_decode_threads(ctx, threads);
    png_read_info(ctx, info);
    if (rgba8) request_rgba8(ctx, info);
    png_read_update_info(ctx, info);
    const uint32_t rowbytes = png_get_rowbytes(ctx, info);
    const uint32_t height = png_get_image_height(ctx, info);
    out.resize(size_t(rowbytes) * height);
    rows.resize(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = out.data() + size_t(y) * rowbytes;
    read_rows(ctx, rows.data());
    png_read_end(ctx, nullptr);
    png_destroy_read_struct(&ctx, &info, nullptr);
    return true;
}

struct Corpus {
    fs::path folder;
    int runs;
    std::vector<fs::path> files;  // the folder's PNG files, sorted
};

// [FOLDER] [--runs N]; the folder defaults to ../shared/bench-corpus beside
// the repository.  A folder without PNG files ends the program.
inline Corpus parse_corpus(int argc, char **argv, int default_runs) {
    Corpus c{
        fs::path(__FILE__).parent_path().parent_path().parent_path() / "shared" / "bench-corpus",
        default_runs,
        {}};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--runs" && i + 1 < argc)
            c.runs = std::max(1, std::atoi(argv[++i]));
        else
            c.folder = a;
    }
    if (fs::is_directory(c.folder))
        for (const auto &e : fs::directory_iterator(c.folder))
            if (e.path().extension() == ".png") c.files.push_back(e.path());
    std::sort(c.files.begin(), c.files.end());
    if (c.files.empty()) {
        std::fprintf(stderr, "%s: no PNG files in %s\n", argv[0], c.folder.c_str());
        std::exit(1);
    }
    return c;
}

// Median seconds of `runs` calls of `body`; `result` keeps the last result.
// A run whose result is empty (the peer refused) ends the timing with 0.
template <typename Result, typename Body>
double median_seconds(int runs, Body &&body, Result &result) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto t0 = std::chrono::steady_clock::now();
        result = body();
        auto t1 = std::chrono::steady_clock::now();
        times.push_back(std::chrono::duration<double>(t1 - t0).count());
        if constexpr (requires { result.empty(); })
            if (result.empty()) return 0;
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

struct GeoMean {
    double log_sum = 0;
    int count = 0;
    void add(double v) {
        if (v > 0) log_sum += std::log(v), ++count;
    }
    double value() const { return count ? std::exp(log_sum / count) : 0; }
};

}  // namespace bench
