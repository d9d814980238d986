// SPDX-License-Identifier: Zlib
// What the decode and encode benchmarks share: reading files, the corpus
// and run count from the command line, median timing, geometric means.
#pragma once

#include <algorithm>
#include <chrono>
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

// Warnings are not the benchmark's business.
inline void quiet(png_context *, const char *) {}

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
