// SPDX-License-Identifier: Zlib
// Encode benchmark: the pixels of every PNG of a folder, decoded once,
// encoded by zedara, spng, stb_image_write and lodepng, each at its own
// defaults, as non-interlaced images of the source's own format.
//
//   encode_bench [FOLDER] [--runs N]
//
// Speeds are MB/s (10^6 bytes) of the image's own pixel bytes; sizes are the
// bytes of the whole datastream.  Every time is the median of N runs in this
// one process.  stb_image_write takes 8-bit gray, gray+alpha, RGB and RGBA
// only; it sits out other images.  Each output is decoded again (spng, to
// 16-bit RGBA) and must give the source's pixels.
#include <zedara/png.h>

#include "bench_common.hpp"

#include <lodepng.h>
#include <spng.h>

#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csetjmp>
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
using bench::median_seconds;
using bench::quiet;
using bench::read_file;
namespace fs = std::filesystem;

namespace {

// The decoded source: pixels in the image's own format (16-bit samples
// big-endian, low depths packed), with its palette and transparency.
struct Image {
    uint32_t width = 0, height = 0;
    int depth = 0, color = 0;
    // Bytes from one row to the next in `pixels`, with packed samples rounded up to whole bytes: a
    // 1-bit gray image 10 pixels wide has 2.
    uint32_t rowbytes = 0;
    Bytes pixels;
    std::vector<spng_plte_entry> palette;
    // Tells whether `trns` was filled in. For palette images its alpha list applies, for gray and
    // RGB its colour key.
    bool has_trns = false;
    spng_trns trns{};
    // Samples per pixel by PNG colour type: 0 gives 1, 2 gives 3, 3 gives 1 (an index), 4 gives 2
    // and 6 gives 4. The zeros stand at numbers that are not colour types.
    int channels() const {
        static const int by_type[7] = {1, 0, 3, 1, 2, 0, 4};
        return by_type[color & 7];
    }
};

// Fills `img` through spng in raw format, so nothing is expanded or converted on the way to the
// encoders. On false `img` may be partly filled and is not to be used.
bool decode_source(const Bytes &png, Image &img) {
    spng_ctx *ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    spng_ihdr ihdr{};
    size_t size = 0;
    bool ok =
        spng_get_ihdr(ctx, &ihdr) == 0 && spng_decoded_image_size(ctx, SPNG_FMT_RAW, &size) == 0;
    if (ok) {
        img.width = ihdr.width, img.height = ihdr.height;
        img.depth = ihdr.bit_depth, img.color = ihdr.color_type;
        // The raw output has no filter bytes and no padding between rows, so the row size is a
        // plain division: 15,000 bytes over 50 rows gives 300.
        img.rowbytes = uint32_t(size / ihdr.height);
        img.pixels.resize(size);
        ok = spng_decode_image(ctx, img.pixels.data(), size, SPNG_FMT_RAW, 0) == 0;
    }
    spng_plte plte{};
    // A missing palette or transparency chunk is no failure: the call returns non-zero, and the
    // palette stays empty or the flag false.
    if (ok && spng_get_plte(ctx, &plte) == 0)
        img.palette.assign(plte.entries, plte.entries + plte.n_entries);
    if (ok) img.has_trns = spng_get_trns(ctx, &img.trns) == 0;
    spng_ctx_free(ctx);
    return ok;
}

// What every output must decode to.
Bytes rgba16_of(const Bytes &png) {
    // One common format lets files of different colour types be compared byte by byte: an opaque
    // palette image and an RGB image of the same colours give the same 8 bytes per pixel.
    // Transparency is decoded into alpha, so losing it shows as a difference. Empty means that the
    // file could not be decoded.
    Bytes out;
    spng_ctx *ctx = spng_ctx_new(0);
    spng_set_png_buffer(ctx, png.data(), png.size());
    size_t size = 0;
    if (spng_decoded_image_size(ctx, SPNG_FMT_RGBA16, &size) == 0) {
        out.resize(size);
        if (spng_decode_image(ctx, out.data(), size, SPNG_FMT_RGBA16, SPNG_DECODE_TRNS) != 0)
            out.clear();
    }
    spng_ctx_free(ctx);
    return out;
}

// ---- the encoders; each returns the datastream (empty on failure) ----

void zedara_write(png_context *ctx, uint8_t *data, uint32_t length) {
    // The io pointer is the output vector that zedara_encode_into registers with png_set_write_fn.
    Bytes &out = *static_cast<Bytes *>(png_get_io_ptr(ctx));
    out.insert(out.end(), data, data + length);
}

// The output is already in memory, so there is nothing to flush.
void zedara_flush(png_context *) {}

// The output and the rows live outside the frame that sets the return point.
bool zedara_encode_into(const Image &img, int threads, Bytes &out, std::vector<uint8_t *> &rows,
                        std::vector<png_rgb_triple> &palette, std::vector<uint8_t> &alpha) {
    png_context *ctx = png_create_write_struct(ZEDARA_VERSION_TEXT, nullptr, nullptr, quiet);
    png_info_record *info = png_create_info_struct(ctx);
    // An error inside zedara comes back here by longjmp, which runs no C++ destructors. Keep
    // objects that own memory out of this function: the vectors belong to zedara_encode, which
    // destroys them normally after a false return.
    if (setjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)))) {
        png_destroy_write_struct(&ctx, &info);
        return false;
    }
    png_set_write_fn(ctx, &out, zedara_write, zedara_flush);
    png_set_compression_threads(ctx, threads);
    // The three zeros choose no interlacing and PNG's only standard compression and filter
    // methods.
    png_set_IHDR(ctx, info, img.width, img.height, img.depth, img.color, 0, 0, 0);
    if (!img.palette.empty()) png_set_PLTE(ctx, info, palette.data(), int(palette.size()));
    if (img.has_trns) {
        // Both forms of transparency are handed over together. A palette image has its alpha list
        // filled; for gray and RGB the list is empty with a count of 0, and the key carries the
        // transparent colour.
        png_color16_value key{};
        key.gray = img.trns.gray;
        key.red = img.trns.red, key.green = img.trns.green, key.blue = img.trns.blue;
        png_set_tRNS(ctx, info, alpha.data(), int(alpha.size()), &key);
    }
    png_write_info(ctx, info);
    png_write_image(ctx, rows.data());
    png_write_end(ctx, info);
    png_destroy_write_struct(&ctx, &info);
    return true;
}

Bytes zedara_encode(const Image &img, int threads) {
    Bytes out;
    // Only a first guess to save some regrowth; the vector still grows when the datastream turns
    // out larger.
    out.reserve(img.pixels.size() / 2);
    std::vector<uint8_t *> rows(img.height);
    // The row pointers lead straight into the source pixels without a copy. The cast is there
    // because the row array holds writable pointers.
    for (uint32_t y = 0; y < img.height; ++y)
        rows[y] = const_cast<uint8_t *>(img.pixels.data()) + size_t(y) * img.rowbytes;
    std::vector<png_rgb_triple> palette;
    for (const spng_plte_entry &e : img.palette) palette.push_back({e.red, e.green, e.blue});
    std::vector<uint8_t> alpha;
    if (img.has_trns && img.color == 3)
        alpha.assign(img.trns.type3_alpha, img.trns.type3_alpha + img.trns.n_type3_entries);
    // A failed write may already have appended bytes, so they are dropped: callers recognise
    // failure by an empty result.
    if (!zedara_encode_into(img, threads, out, rows, palette, alpha)) out.clear();
    return out;
}

Bytes spng_encode(const Image &img) {
    spng_ctx *ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    // Makes spng collect the datastream in its own growing buffer, fetched once encoding is done.
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{img.width, img.height, uint8_t(img.depth), uint8_t(img.color), 0, 0, 0};
    spng_set_ihdr(ctx, &ihdr);
    if (!img.palette.empty()) {
        spng_plte plte{};
        plte.n_entries = uint32_t(img.palette.size());
        std::copy(img.palette.begin(), img.palette.end(), plte.entries);
        spng_set_plte(ctx, &plte);
    }
    if (img.has_trns) {
        // spng_set_trns takes a non-const pointer, so it gets a local copy of the const image's
        // data.
        spng_trns trns = img.trns;
        spng_set_trns(ctx, &trns);
    }
    Bytes out;
    if (spng_encode_image(ctx, img.pixels.data(), img.pixels.size(), SPNG_FMT_RAW,
                          SPNG_ENCODE_FINALIZE) == 0) {
        size_t len = 0;
        int err = 0;
        // The call hands ownership of the buffer to the caller, hence the free below; the bytes
        // are copied out first, and freeing a null pointer does nothing.
        auto *buf = static_cast<uint8_t *>(spng_get_png_buffer(ctx, &len, &err));
        if (buf != nullptr && err == 0) out.assign(buf, buf + len);
        free(buf);
    }
    spng_ctx_free(ctx);
    return out;
}

// stb_image_write takes 8-bit samples and a channel count, with no way to pass a palette or a
// transparent colour. An 8-bit RGB image with a tRNS chunk is therefore left out too.
bool stb_can_encode(const Image &img) { return img.depth == 8 && img.color != 3 && !img.has_trns; }

Bytes stb_encode(const Image &img) {
    // The empty result makes median_seconds return 0 after one call, and main prints a dash in
    // this column.
    if (!stb_can_encode(img)) return {};
    int len = 0;
    unsigned char *png = stbi_write_png_to_mem(img.pixels.data(), int(img.rowbytes), int(img.width),
                                               int(img.height), img.channels(), &len);
    Bytes out;
    if (png != nullptr) out.assign(png, png + len);
    STBIW_FREE(png);
    return out;
}

Bytes lodepng_encode_image(const Image &img) {
    LodePNGState state;
    lodepng_state_init(&state);  // the encoder's defaults, auto_convert included
    // info_raw describes the pixels passed in; the format of the file is left to the encoder. The
    // cast works because lodepng's colour types carry PNG's own numbers.
    state.info_raw.colortype = LodePNGColorType(img.color);
    state.info_raw.bitdepth = unsigned(img.depth);
    for (size_t i = 0; i < img.palette.size(); ++i) {
        // lodepng keeps alpha inside its palette entries. PNG lets the alpha list be shorter than
        // the palette and counts the rest as opaque: with 4 colours and 2 alpha values, entries 2
        // and 3 get 255.
        uint8_t a = img.has_trns && i < img.trns.n_type3_entries ? img.trns.type3_alpha[i] : 255;
        lodepng_palette_add(&state.info_raw, img.palette[i].red, img.palette[i].green,
                            img.palette[i].blue, a);
    }
    // For gray images the one key value goes into all three components.
    if (img.has_trns && img.color != 3) {
        state.info_raw.key_defined = 1;
        bool gray = img.color == 0;
        state.info_raw.key_r = gray ? img.trns.gray : img.trns.red;
        state.info_raw.key_g = gray ? img.trns.gray : img.trns.green;
        state.info_raw.key_b = gray ? img.trns.gray : img.trns.blue;
    }
    unsigned char *png = nullptr;
    size_t len = 0;
    unsigned err = lodepng_encode(&png, &len, img.pixels.data(), img.width, img.height, &state);
    Bytes out;
    if (err == 0) out.assign(png, png + len);
    free(png);
    lodepng_state_cleanup(&state);
    return out;
}

struct Encoder {
    const char *name;
    std::function<Bytes(const Image &)> encode;
};

// Ratio columns: (encoder, baseline) pairs, speed and size of the first over the second.
struct Ratio {
    // Indices into main's `encoders` array.
    size_t of, over;
    const char *label;
};

}  // namespace

int main(int argc, char **argv) {
    const bench::Corpus corpus = bench::parse_corpus(argc, argv, 3);
    const fs::path &folder = corpus.folder;
    const int runs = corpus.runs;
    const std::vector<fs::path> &files = corpus.files;

    // The order matters: `ratios` and the comparison with spng's size refer to these entries by
    // position, so a new or moved encoder means adjusting those indices.
    const Encoder encoders[] = {
        {"zedara", [](const Image &img) { return zedara_encode(img, 1); }},
        {"zedara2", [](const Image &img) { return zedara_encode(img, 2); }},
        {"zedara4", [](const Image &img) { return zedara_encode(img, 4); }},
        {"spng", spng_encode},
        {"stb", stb_encode},
        {"lodepng", lodepng_encode_image},
    };
    constexpr size_t n = sizeof encoders / sizeof encoders[0];
    const Ratio ratios[] = {{0, 3, "1t/spng"},
                            {1, 0, "2t/1t"},
                            {2, 0, "4t/1t"},
                            {0, 4, "1t/stb"},
                            {0, 5, "1t/lodepng"}};
    constexpr size_t nr = sizeof ratios / sizeof ratios[0];

    std::printf(
        "encode speed (MB/s of pixel bytes) and output size (bytes), median of %d runs; folder "
        "%s\n",
        runs, folder.c_str());
    std::printf(
        "each encoder at its defaults; zedara on 1 thread, (zedara2) on 2 and (zedara4) on 4; "
        "lodepng's "
        "auto_convert "
        "may choose another colour type; stb only for 8-bit non-palette images\n");
    std::printf("%-34s %6s |", "file", "MB");
    for (const Encoder &e : encoders) std::printf("%8s", e.name);
    std::printf(" |");
    for (const Encoder &e : encoders) std::printf("%10s", e.name);
    std::printf(" |");
    for (const Ratio &r : ratios) std::printf(" %12s", r.label);
    std::printf("   (speed, size)\n");
    GeoMean speed_mean[n], size_mean[n], speed_ratio[nr], size_ratio[nr];
    int mismatches = 0, larger_than_spng = 0;
    for (const fs::path &file : files) {
        Image img;
        if (!decode_source(read_file(file), img)) {
            std::printf("%-34s   (not a PNG this benchmark can read)\n", file.filename().c_str());
            continue;
        }
        // Pixel bytes, not file bytes, so all speeds of an image share one numerator: 6 MB encoded
        // in 0.05 s is 120 MB/s.
        double mb = double(img.pixels.size()) / 1e6;
        double speed[n] = {}, size[n] = {};
        std::string differs;
        Bytes reference;
        for (size_t e = 0; e < n; ++e) {
            Bytes out;
            double t = median_seconds(
                runs, [&] { return encoders[e].encode(img); }, out);
            // An encoder that failed or sat out has a time of 0. Skipping it here avoids dividing
            // by that and leaves its speed and size at 0, the mark for "no result" in the rest of
            // the loop.
            if (out.empty()) continue;
            speed[e] = mb / t;
            size[e] = double(out.size());
            // every encoder's output must decode to the pixels of the first
            Bytes pixels = rgba16_of(out);
            // The reference is the first output that decodes at all. The check runs after the
            // timing, so it does not count towards the speed.
            if (reference.empty()) reference = pixels;
            if (pixels.empty() || pixels != reference)
                differs += std::string(" ") + encoders[e].name;
        }
        if (!differs.empty()) ++mismatches;

        std::string name = file.filename().string();
        // Cuts long names to the column width: 31 characters and three dots make 34.
        if (name.size() > 34) name = name.substr(0, 31) + "...";
        std::printf("%-34s %6.1f |", name.c_str(), mb);
        for (size_t e = 0; e < n; ++e)
            speed[e] > 0 ? std::printf("%8.1f", speed[e]) : std::printf("%8s", "-");
        std::printf(" |");
        for (size_t e = 0; e < n; ++e)
            size[e] > 0 ? std::printf("%10.0f", size[e]) : std::printf("%10s", "-");
        std::printf(" |");
        for (size_t r = 0; r < nr; ++r) {
            const Ratio &q = ratios[r];
            // A ratio needs both encoders' results. Speeds of 120 and 80 MB/s print 1.50, above 1
            // meaning the first is faster; sizes of 900,000 and 1,000,000 bytes print 0.9000,
            // below 1 meaning its file is smaller.
            if (speed[q.of] > 0 && speed[q.over] > 0) {
                speed_ratio[r].add(speed[q.of] / speed[q.over]);
                size_ratio[r].add(size[q.of] / size[q.over]);
                std::printf(" %5.2f,%6.4f", speed[q.of] / speed[q.over], size[q.of] / size[q.over]);
            } else {
                std::printf(" %12s", "-");
            }
        }
        // Half a percent of slack keeps near-equal sizes out of the count: against 100,000 bytes
        // from spng, 100,400 is not counted but 100,600 is.
        if (size[0] > size[3] * 1.005) ++larger_than_spng;
        // GeoMean ignores zeros, so an encoder that sat out an image does not pull its own mean
        // down.
        for (size_t e = 0; e < n; ++e) speed_mean[e].add(speed[e]), size_mean[e].add(size[e]);
        std::printf("%s\n", differs.empty() ? "" : ("  (pixels differ:" + differs + ")").c_str());
    }
    std::printf("%-34s %6s |", "geometric mean", "");
    for (size_t e = 0; e < n; ++e) std::printf("%8.1f", speed_mean[e].value());
    std::printf(" |");
    for (size_t e = 0; e < n; ++e) std::printf("%10.0f", size_mean[e].value());
    std::printf(" |");
    for (size_t r = 0; r < nr; ++r)
        std::printf(" %5.2f,%6.4f", speed_ratio[r].value(), size_ratio[r].value());
    std::printf(
        "\n(the geometric means of speed and size of each column are over the images it encoded;\n"
        " the ratios over the images both encoders encoded)\n");
    std::printf("files where zedara's 1-thread output is more than 0.5 %% larger than spng's: %d\n",
                larger_than_spng);
    if (mismatches)
        std::printf("%d image(s) encoded to other pixels by some encoder\n", mismatches);
    // Differing pixels make the exit status 1; unreadable files and encoders that gave no output
    // do not.
    return mismatches ? 1 : 0;
}
