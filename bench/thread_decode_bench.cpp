// SPDX-License-Identifier: Zlib
// Whole-image decode on one and on two threads, per file, native and RGBA8.
//
//   thread_decode_bench [FOLDER] [--runs N] [--min-mb M] [--only T]
//
// For every PNG of the folder with at least M MB of pixels in its own
// format (default 0: all): the wall time of png_read_image on one thread
// and on two (best of N rounds, taking turns), the speed-up, and in the
// two-thread read the CPU time of the calling thread (it reads and
// inflates) and of the second one (unfilter, transforms, rows out).  The
// calling thread's time bounds the speed-up: "bound" is the one-thread
// time over it; "isal" is one ISA-L inflate of the image data in one call
// (the least the calling thread can do), "limit" the one-thread time over
// that.  The last row holds geometric means.  Run it on two cores
// of its own (bench/decode_threads.sh).  --only T runs nothing but the
// T-thread reads, for a profiler.
#include <zedara/png.h>

#include "bench_common.hpp"

#include <isa-l/igzip_lib.h>

#include <cstring>
#include <ctime>

using bench::Bytes;
namespace fs = std::filesystem;

namespace {

double clock_seconds(clockid_t which) {
    timespec t{};
    clock_gettime(which, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// One timed read: wall, calling thread's and whole process's CPU seconds
// of png_read_image alone.
struct Timing {
    double wall = 1e30, caller = 1e30, process = 1e30;
};

struct Decoded {
    Bytes pixels;
    std::vector<uint8_t *> rows;
    Timing t;
};

// One read, png_read_image timed.
bool decode(const Bytes &png, bool rgba8, int threads, Decoded &out) {
    return bench::decode_into(png, rgba8, threads, out.pixels, out.rows,
                              [&](png_context *ctx, uint8_t **rows) {
                                  const double w0 = clock_seconds(CLOCK_MONOTONIC),
                                               c0 = clock_seconds(CLOCK_THREAD_CPUTIME_ID),
                                               p0 = clock_seconds(CLOCK_PROCESS_CPUTIME_ID);
                                  png_read_image(ctx, rows);
                                  out.t.wall = clock_seconds(CLOCK_MONOTONIC) - w0;
                                  out.t.caller = clock_seconds(CLOCK_THREAD_CPUTIME_ID) - c0;
                                  out.t.process = clock_seconds(CLOCK_PROCESS_CPUTIME_ID) - p0;
                              });
}

uint32_t be32(const uint8_t *b) {
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

// Seconds of one ISA-L inflate of all of `z` (Adler-32 checked) into `out`.
double isal_seconds(const Bytes &z, Bytes &out) {
    inflate_state st;
    isal_inflate_init(&st);
    st.crc_flag = ISAL_ZLIB;
    st.next_in = const_cast<uint8_t *>(z.data());
    st.avail_in = uint32_t(z.size());
    st.next_out = out.data();
    st.avail_out = uint32_t(out.size());
    const double t0 = clock_seconds(CLOCK_MONOTONIC);
    const int r = isal_inflate(&st);
    const double t = clock_seconds(CLOCK_MONOTONIC) - t0;
    return r == ISAL_DECOMP_OK ? t : 0;
}

// Pixel bytes in the image's own format, from its header.
double pixel_megabytes(const Bytes &png) {
    if (png.size() < 33) return 0;
    static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    const uint64_t bits = uint64_t(png[24]) * channels[png[25] % 7];
    return double(be32(&png[20]) * ((be32(&png[16]) * bits + 7) / 8)) / 1e6;
}

void keep_best(Timing &best, const Timing &t) {
    best.wall = std::min(best.wall, t.wall);
    best.caller = std::min(best.caller, t.caller);
    best.process = std::min(best.process, t.process);
}

}  // namespace

int main(int argc, char **argv) {
    double min_mb = 0;
    int only = 0;
    std::vector<char *> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        if (std::string(argv[i]) == "--min-mb" && i + 1 < argc)
            min_mb = std::atof(argv[++i]);
        else if (std::string(argv[i]) == "--only" && i + 1 < argc)
            only = std::atoi(argv[++i]);
        else
            rest.push_back(argv[i]);
    }
    const bench::Corpus corpus = bench::parse_corpus(int(rest.size()), rest.data(), 5);
    std::printf("png_read_image on 1 and 2 decode threads, best of %d rounds, ms; folder %s\n",
                corpus.runs, corpus.folder.c_str());
    std::printf("%-36s %6s %7s | %-6s %8s %8s %6s %8s %8s %6s %6s\n", "file", "MB", "isal",
                "format", "1t", "2t", "2t/1t", "caller", "worker", "bound", "limit");
    bench::GeoMean gains[2], bounds[2], limits[2];
    int mismatches = 0;
    for (const fs::path &file : corpus.files) {
        const Bytes png = bench::read_file(file);
        const double mb = pixel_megabytes(png);
        if (mb < min_mb) continue;
        const Bytes z = bench::idat_stream(png);
        Bytes inflated(size_t(mb * 1e6 * 1.2) + 65536);
        double isal = 1e30;
        for (int r = 0; r < corpus.runs; ++r) isal = std::min(isal, isal_seconds(z, inflated));
        for (int rgba8 = 0; rgba8 < 2; ++rgba8) {
            Decoded one, two;
            if (!decode(png, rgba8, 1, one) || !decode(png, rgba8, 2, two)) {
                std::printf("%-36.36s  (not read)\n", file.filename().c_str());
                break;
            }
            if (one.pixels != two.pixels) ++mismatches;
            Timing best1, best2;
            for (int r = 0; r < corpus.runs; ++r) {
                if (only != 2) decode(png, rgba8, 1, one);
                keep_best(best1, one.t);
                if (only != 1) decode(png, rgba8, 2, two);
                keep_best(best2, two.t);
            }
            const double gain = best1.wall / best2.wall, bound = best1.wall / best2.caller;
            const double limit = isal > 0 ? best1.wall / isal : 0;
            gains[rgba8].add(gain);
            bounds[rgba8].add(bound);
            limits[rgba8].add(limit);
            std::printf("%-36.36s %6.1f %7.2f | %-6s %8.2f %8.2f %6.2f %8.2f %8.2f %6.2f %6.2f%s\n",
                        file.filename().c_str(), mb, isal * 1e3, rgba8 ? "rgba8" : "native",
                        best1.wall * 1e3, best2.wall * 1e3, gain, best2.caller * 1e3,
                        (best2.process - best2.caller) * 1e3, bound, limit,
                        one.pixels == two.pixels ? "" : "  (rows differ)");
        }
    }
    for (int rgba8 = 0; rgba8 < 2; ++rgba8)
        std::printf("geometric mean %-6s: 2t/1t %.2f, bound %.2f, limit %.2f\n",
                    rgba8 ? "rgba8" : "native", gains[rgba8].value(), bounds[rgba8].value(),
                    limits[rgba8].value());
    if (mismatches) std::printf("%d read(s) gave other rows on two threads\n", mismatches);
    return mismatches ? 1 : 0;
}
