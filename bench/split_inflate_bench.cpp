// SPDX-License-Identifier: Zlib
// Split inflate benchmark: the image data of PNG files inflated whole in
// memory on one thread (split_inflate's reference) and on two, best of
// several interleaved runs, per file and as a ratio.  It calls inside the
// library, so it links the static one; bench/split_inflate.sh builds and
// runs it pinned to two cores.
//
//   split_inflate_bench [--runs N] [--share S] [--min-mb M] FILE.png...
//
// --share S splits at S/1024 of the input in place of split_inflate's own
// choice (S = 0: the choice, below its size floor too).
#include <zedara/png.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bench_common.hpp"
#include "read/split_run.hpp"

namespace {

using bench::Bytes;
using zedara::SplitPlan;
using zedara::SplitRoute;

size_t inflated_size(const Bytes &z) {
    z_stream s{};
    inflateInit(&s);
    s.next_in = const_cast<Bytef *>(z.data());
    s.avail_in = uInt(z.size());
    static uint8_t buf[1 << 16];
    int ret = Z_OK;
    while (ret == Z_OK) {
        s.next_out = buf;
        s.avail_out = sizeof buf;
        ret = inflate(&s, Z_NO_FLUSH);
    }
    const size_t n = s.total_out;
    inflateEnd(&s);
    return ret == Z_STREAM_END ? n : 0;
}

// Seconds of one run, and whether it was good.
double timed(png_context *ctx, const Bytes &z, Bytes &out, SplitPlan plan, SplitRoute *route,
             bool *good) {
    const auto t0 = std::chrono::steady_clock::now();
    *good =
        zedara::split_inflate_planned(ctx, z.data(), z.size(), out.data(), out.size(), plan, route);
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

const char *route_name(SplitRoute r) {
    return r == SplitRoute::tail_taken ? "split" : r == SplitRoute::head_alone ? "head" : "one";
}

}  // namespace

int main(int argc, char **argv) {
    int runs = 7;
    size_t share = 0;
    double min_mb = 0;
    std::vector<const char *> files;
    for (int i = 1; i < argc; ++i) {
        if (!std::strcmp(argv[i], "--runs") && i + 1 < argc)
            runs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--share") && i + 1 < argc)
            share = size_t(std::atoi(argv[++i]));
        else if (!std::strcmp(argv[i], "--min-mb") && i + 1 < argc)
            min_mb = std::atof(argv[++i]);
        else
            files.push_back(argv[i]);
    }
    png_context *ctx = png_create_read_struct("1.4.2", nullptr, nullptr, nullptr);
    std::printf("%-52s %8s %9s %9s %6s %s\n", "file", "out MB", "one ms", "two ms", "ratio",
                "route");
    int status = 0;
    for (const char *path : files) {
        const Bytes z = bench::idat_stream(bench::read_file(path));
        const size_t n = inflated_size(z);
        if (n == 0 || double(n) / 1e6 < min_mb) continue;
        Bytes out(n);
        const SplitPlan one{0, false};
        const SplitPlan two = share == 0
                                  ? zedara::plan_split(z.size(), n)
                                  : SplitPlan{size_t(uint64_t(z.size()) * share / 1024), false};
        double best_one = 1e9, best_two = 1e9;
        SplitRoute route = SplitRoute::one_thread, r1;
        bool good = true, g;
        for (int r = 0; r < runs; ++r) {
            best_one = std::min(best_one, timed(ctx, z, out, one, &r1, &g));
            good = good && g;
            best_two = std::min(best_two, timed(ctx, z, out, two, &route, &g));
            good = good && g;
        }
        const char *name = std::strrchr(path, '/');
        std::printf("%-52s %8.1f %9.2f %9.2f %6.2f %s%s\n", name ? name + 1 : path, double(n) / 1e6,
                    best_one * 1e3, best_two * 1e3, best_one / best_two, route_name(route),
                    good ? "" : " FAILED");
        if (!good) status = 1;
    }
    png_destroy_read_struct(&ctx, nullptr, nullptr);
    return status;
}
