// SPDX-License-Identifier: Zlib
// Decode benchmark: every PNG of a folder decoded by zedara, spng, stb_image
// and lodepng, to the image's own format and to 8-bit RGBA, against the
// floor of a bare system-zlib inflate of the image's concatenated IDAT data.
//
//   decode_bench [FOLDER] [--runs N] [--back-end NAME] [--zedara-only] [--threads N]
//
// Every figure is a decoder's time divided by the floor's time on the same
// file (lower is faster), each time the best of N rounds that take turns
// across the columns in this one process; the last row is the geometric
// mean over the files.  NAME labels zedara's inflate back end (as built);
// --zedara-only leaves the peers out; --threads gives zedara's whole-image
// reads N decode threads.
#include <zedara/png.h>
#include <zedara/zedara.h>

#include "bench_common.hpp"

#include <lodepng.h>
#include <spng.h>
#include <zlib.h>

#define STB_IMAGE_IMPLEMENTATION
#define STBI_ONLY_PNG
#include <stb/stb_image.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

using bench::Bytes;
using bench::GeoMean;
using bench::read_file;
namespace fs = std::filesystem;

namespace {

// Each byte is widened before its shift; a byte of 128 or more shifted by 24 as a plain int would
// run into the sign bit.
uint32_t be32(const uint8_t *b) {
    return (uint32_t(b[0]) << 24) | (uint32_t(b[1]) << 16) | (uint32_t(b[2]) << 8) | b[3];
}

struct Header {
    uint32_t width = 0, height = 0;
    int depth = 0, color = 0, interlace = 0;
    Bytes idat;  // concatenated IDAT payloads
    int channels() const {
        // Indexed by PNG colour type: gray 1, RGB 3, palette 1, gray with alpha 2, RGBA 4. The
        // zeros stand at 1 and 5, which are not PNG colour types.
        static const int by_type[7] = {1, 0, 3, 1, 2, 0, 4};
        return by_type[color & 7];
    }
    // pixel bytes of the image in its own format
    uint64_t native_bytes() const {
        return uint64_t(height) * ((uint64_t(width) * depth * channels() + 7) / 8);
    }
    // bytes of the filtered data (filter bytes included), all passes
    uint64_t filtered_bytes() const {
        // Adam7's seven passes: sx and sy are the first column and row of each pass, ix and iy the
        // steps between its columns and rows.
        static const uint32_t sx[7] = {0, 4, 0, 2, 0, 1, 0}, ix[7] = {8, 8, 4, 4, 2, 2, 1};
        static const uint32_t sy[7] = {0, 0, 4, 0, 2, 0, 1}, iy[7] = {8, 8, 8, 4, 4, 2, 2};
        uint64_t bits = uint64_t(depth) * channels(), total = 0;
        int passes = interlace ? 7 : 1;
        for (int p = 0; p < passes; ++p) {
            // Counts the columns a pass takes, rounding up. For width 10, the first pass has (10 -
            // 0 + 7) / 8 = 2 columns (0 and 8), the second (10 - 4 + 7) / 8 = 1. The test against
            // sx keeps the unsigned subtraction from wrapping on narrow images.
            uint64_t w =
                interlace ? (width > sx[p] ? (width - sx[p] + ix[p] - 1) / ix[p] : 0) : width;
            uint64_t h =
                interlace ? (height > sy[p] ? (height - sy[p] + iy[p] - 1) / iy[p] : 0) : height;
            // Each row has one filter byte plus its pixels rounded up to whole bytes: a 5x5 8-bit
            // RGB image gives 5 * (1 + 15) = 80. A pass without columns has no rows in the data,
            // so its filter bytes must not be counted either.
            if (w != 0) total += h * (1 + (w * bits + 7) / 8);
        }
        return total;
    }
};

bool parse(const Bytes &png, Header &h) {
    if (png.size() < 33 || std::memcmp(png.data() + 12, "IHDR", 4) != 0) return false;
    h.width = be32(&png[16]);
    h.height = be32(&png[20]);
    h.depth = png[24], h.color = png[25], h.interlace = png[28];
    bool whole = false;
    h.idat = bench::idat_stream(png, &whole);
    return whole && !h.idat.empty();
}

// ---- the decoders; each returns the decoded bytes (empty on failure) ----

int zedara_threads = 1;

Bytes zedara_decode(const Bytes &png, bool rgba8) {
    Bytes out;
    std::vector<uint8_t *> rows;
    if (!bench::decode_into(png, rgba8, zedara_threads, out, rows, png_read_image)) out.clear();
    return out;
}

// The one-call door to 8-bit RGBA, beside the classic path above.  Its
// pixels are copied out only when they are compared, not when timed: the
// copy would be the benchmark's cost, not the door's.
bool door_copies = true;
Bytes door_decode(const Bytes &png) {
    zedara_image img;
    if (zedara_decode_memory(png.data(), png.size(), nullptr, &img) != ZEDARA_OK) return {};
    const auto *p = static_cast<const uint8_t *>(img.pixels);
    Bytes out = door_copies ? Bytes(p, p + img.stride * img.height) : Bytes(1);
    zedara_image_free(&img);
    return out;
}

Bytes spng_decode(const Bytes &png, bool rgba8) {
    Bytes out;
    spng_ctx *ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    // RAW keeps the file's own format. For RGBA8 the tRNS flag below applies transparency, as the
    // expansion in zedara_decode_into does; main compares the two outputs byte for byte, so both
    // must ask for the same format.
    int fmt = rgba8 ? SPNG_FMT_RGBA8 : SPNG_FMT_RAW;
    size_t size = 0;
    if (spng_decoded_image_size(ctx, fmt, &size) == 0) {
        out.resize(size);
        if (spng_decode_image(ctx, out.data(), size, fmt, rgba8 ? SPNG_DECODE_TRNS : 0) != 0)
            out.clear();
    }
    spng_ctx_free(ctx);
    return out;
}

Bytes stb_decode(const Bytes &png, bool rgba8) {
    int w = 0, h = 0, n = 0;
    // The last argument is the wanted channel count, 0 meaning the file's own. n reports the
    // file's count even when 4 is requested, which is why the size below uses 4 for RGBA and n
    // otherwise.
    stbi_uc *px = stbi_load_from_memory(png.data(), int(png.size()), &w, &h, &n, rgba8 ? 4 : 0);
    if (px == nullptr) return {};
    Bytes out(px, px + size_t(w) * h * (rgba8 ? 4 : n));
    stbi_image_free(px);
    return out;
}

Bytes lodepng_decode(const Bytes &png, bool rgba8) {
    unsigned char *px = nullptr;
    unsigned w = 0, h = 0;
    LodePNGState state;
    lodepng_state_init(&state);
    // Without this lodepng converts to its default output, 8-bit RGBA. With conversion off the
    // pixels stay in the file's colour type, so the size below comes from the PNG's colour mode.
    if (!rgba8) state.decoder.color_convert = 0;
    unsigned err = lodepng_decode(&px, &w, &h, &state, png.data(), png.size());
    Bytes out;
    if (err == 0) {
        size_t size = rgba8 ? size_t(w) * h * 4 : lodepng_get_raw_size(w, h, &state.info_png.color);
        out.assign(px, px + size);
    }
    free(px);
    lodepng_state_cleanup(&state);
    return out;
}

// The floor: one inflate of the whole image data into a buffer of its size.
Bytes inflate_floor(const Header &h) {
    // The buffer has exactly the size the header implies, so one Z_FINISH call can complete the
    // stream. Damaged data, or more data than expected, ends in another code than Z_STREAM_END and
    // gives an empty result.
    Bytes out(h.filtered_bytes());
    z_stream zs{};
    inflateInit(&zs);
    zs.next_in = const_cast<uint8_t *>(h.idat.data());
    zs.avail_in = uInt(h.idat.size());
    zs.next_out = out.data();
    zs.avail_out = uInt(out.size());
    int ret = inflate(&zs, Z_FINISH);
    inflateEnd(&zs);
    if (ret != Z_STREAM_END) out.clear();
    return out;
}

struct Column {
    const char *name;
    std::function<Bytes(const Bytes &)> decode;
    bool rgba8;
};

}  // namespace

// Seconds of one call.
template <typename Body>
double seconds_of(Body &&body, size_t &size) {
    // The body returns only a size, so the output buffer is both created and destroyed between the
    // two clock readings.
    auto t0 = std::chrono::steady_clock::now();
    size = body();
    auto t1 = std::chrono::steady_clock::now();
    return std::chrono::duration<double>(t1 - t0).count();
}

int main(int argc, char **argv) {
    std::string back_end = "as built";
    bool zedara_only = false;
    std::vector<char *> rest = {argv[0]};
    for (int i = 1; i < argc; ++i) {
        std::string a = argv[i];
        if (a == "--back-end" && i + 1 < argc)
            back_end = argv[++i];
        else if (a == "--zedara-only")
            zedara_only = true;
        else if (a == "--threads" && i + 1 < argc)
            zedara_threads = std::atoi(argv[++i]);
        else
            rest.push_back(argv[i]);
    }
    const bench::Corpus corpus = bench::parse_corpus(int(rest.size()), rest.data(), 5);
    const int runs = corpus.runs;

    std::vector<Column> cols = {
        {"zedara", [](const Bytes &p) { return zedara_decode(p, false); }, false},
        {"spng", [](const Bytes &p) { return spng_decode(p, false); }, false},
        {"stb", [](const Bytes &p) { return stb_decode(p, false); }, false},
        {"lodepng", [](const Bytes &p) { return lodepng_decode(p, false); }, false},
        {"zedara", [](const Bytes &p) { return zedara_decode(p, true); }, true},
        {"spng", [](const Bytes &p) { return spng_decode(p, true); }, true},
        {"stb", [](const Bytes &p) { return stb_decode(p, true); }, true},
        {"lodepng", [](const Bytes &p) { return lodepng_decode(p, true); }, true},
    };
    cols.push_back({"door", [](const Bytes &p) { return door_decode(p); }, true});
    if (zedara_only) cols = {cols[0], cols[4], cols.back()};
    const size_t native_cols = zedara_only ? 1 : 4;

    std::printf(
        "decode time / system-zlib inflate time of the file's IDAT data (lower is faster),\n"
        "best of %d rounds; zedara's inflate back end: %s, %d decode thread(s); folder %s\n",
        runs, back_end.c_str(), zedara_threads, corpus.folder.c_str());
    std::printf("%-44s |", "");
    for (size_t c = 0; c < cols.size(); ++c)
        std::printf("%8s%s",
                    c == 0             ? "native"
                    : c == native_cols ? "rgba8"
                                       : "",
                    c + 1 == native_cols ? " |" : "");
    std::printf(" |%9s\n", "floor");
    std::printf("%-44s |", "file");
    for (size_t c = 0; c < cols.size(); ++c)
        std::printf("%8s%s", cols[c].name, c + 1 == native_cols ? " |" : "");
    std::printf(" |%9s\n", "MB/s");

    std::vector<GeoMean> means(cols.size());
    GeoMean floor_speed;
    int mismatches = 0;
    for (const fs::path &file : corpus.files) {
        Bytes png = read_file(file);
        Header h;
        if (!parse(png, h)) {
            std::printf("%-44s   (not a PNG this benchmark can read)\n", file.filename().c_str());
            continue;
        }
        std::vector<Bytes> outputs(cols.size());
        std::vector<double> best(cols.size() + 1, 1e30);
        door_copies = true;
        for (size_t c = 0; c < cols.size(); ++c) outputs[c] = cols[c].decode(png);  // warm-up
        door_copies = false;
        if (inflate_floor(h).empty()) continue;
        for (int r = 0; r < runs; ++r) {
            size_t got = 0;
            for (size_t c = 0; c < cols.size(); ++c) {
                if (outputs[c].empty()) continue;
                best[c] =
                    std::min(best[c], seconds_of([&] { return cols[c].decode(png).size(); }, got));
            }
            best[cols.size()] = std::min(best[cols.size()],
                                         seconds_of([&] { return inflate_floor(h).size(); }, got));
        }
        double floor_t = best[cols.size()];
        bool same = zedara_only || (outputs[0] == outputs[1] && outputs[4] == outputs[5]);
        if (!same) ++mismatches;

        std::string name = file.filename().string();
        if (name.size() > 44) name = name.substr(0, 41) + "...";
        std::printf("%-44s |", name.c_str());
        for (size_t c = 0; c < cols.size(); ++c) {
            double ratio = outputs[c].empty() ? 0 : best[c] / floor_t;
            if (ratio > 0)
                std::printf("%8.2f", ratio);
            else
                std::printf("%8s", "-");
            std::printf("%s", c + 1 == native_cols ? " |" : "");
            means[c].add(ratio);
        }
        double mb = double(h.filtered_bytes()) / 1e6 / floor_t;
        floor_speed.add(mb);
        std::printf(" |%9.1f%s\n", mb, same ? "" : "  (pixels differ from spng)");
    }
    std::printf("%-44s |", "geometric mean");
    for (size_t c = 0; c < cols.size(); ++c)
        std::printf("%8.2f%s", means[c].value(), c + 1 == native_cols ? " |" : "");
    std::printf(" |%9.1f\n", floor_speed.value());
    if (!zedara_only)
        std::printf("zedara is %.2f x spng's speed native, %.2f x rgba8\n",
                    means[1].value() / means[0].value(), means[5].value() / means[4].value());
    const size_t classic_rgba8 = zedara_only ? 1 : 4;
    std::printf("the door's one call takes %.2f x the classic RGBA8 path's time\n",
                means.back().value() / means[classic_rgba8].value());
    if (mismatches) std::printf("%d file(s) decoded to other pixels than spng's\n", mismatches);
    return 0;
}
