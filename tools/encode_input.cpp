// SPDX-License-Identifier: Zlib
// Reading encode's inputs, and the reduction encode applies to them.
#include "encode_input.hpp"

#include <zedara/png.h>

#include <cstring>

#include "cli.hpp"
#include "png_rebuild.hpp"
#include "reduce.hpp"
#include "zpng_pnm.hpp"

namespace zpng {
namespace {

// Turns a file into a Raster, with its first eight bytes deciding the route: a PNG signature leads
// to from_png, everything else is parsed as Netpbm. With `reduce`, both routes meet in reduced,
// which looks for a format of fewer bits a pixel, and raster_of then builds the result from a
// format and its rows. Content that is refused gives false and an error text, while a FileError
// from reading passes through.
bool is_png(const Bytes &b) {
    static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    return b.size() >= 8 && std::memcmp(b.data(), signature, 8) == 0;
}

Raster raster_of(const Format &f, Rows rows, int significant_bits) {
    Raster r;
    r.width = rows.width;
    r.height = rows.height;
    r.bit_depth = f.bit_depth;
    r.color_type = f.color_type;
    r.rowbytes = rows.rowbytes;
    r.pixels = std::move(rows.pixels);
    // Palette entries have 8-bit samples whatever the depth of the indices.
    const int sample_depth = f.color_type == PNG_COLOR_TYPE_PALETTE ? 8 : f.bit_depth;
    // A count that reaches the sample depth says nothing and becomes 0: 10 significant bits are
    // dropped once the samples are 8 bits deep, while 5 are kept.
    r.significant_bits = significant_bits < sample_depth ? significant_bits : 0;
    size_t alphas = 0;
    for (size_t i = 0; i < f.palette.size(); ++i) {
        const PaletteColour &c = f.palette[i];
        r.palette.push_back({c.red, c.green, c.blue});
        r.alphas.push_back(c.alpha);
        if (c.alpha != 255) alphas = i + 1;
    }
    // Alphas are cut after the last entry that is not opaque: 255, 0, 255, 255 keeps two, and a
    // fully opaque palette keeps none.
    r.alphas.resize(alphas);
    if (f.keyed) {
        r.keyed = true;
        r.key.gray = f.key[0];
        r.key.red = f.key[0], r.key.green = f.key[1], r.key.blue = f.key[2];
    }
    return r;
}

// The format of fewest bits a pixel among the reductions, or `f` itself
// when none takes fewer.
Raster reduced(const Format &f, Rows rows, int significant_bits) {
    const Rgba16 image = rgba16_of(f, rows);
    const std::vector<Format> formats = reduced_formats(image, 1);
    const Format *best = nullptr;
    // Starting from the present format and comparing with < means that a tie keeps the input's
    // format, and that the first of equally small reductions wins.
    int bits = bits_per_pixel(f.color_type, f.bit_depth);
    for (const Format &r : formats)
        if (bits_per_pixel(r.color_type, r.bit_depth) < bits)
            best = &r, bits = bits_per_pixel(r.color_type, r.bit_depth);
    // The rows can be given away here because they have already been read into `image`; a
    // reduction is built from `image` instead.
    if (best == nullptr) return raster_of(f, std::move(rows), significant_bits);
    return raster_of(*best, rows_in(image, *best), significant_bits);
}

bool from_png(const Bytes &bytes, bool reduce, Raster &raster, std::string &error) {
    Original original;
    if (!read_original(bytes, original, error)) return false;
    for (const ChunkEntry &c : original.chunks)
        if (c.type == "acTL") {
            error = "an animated PNG; encode takes still images (recompress keeps animations)";
            return false;
        }
    Rows rows;
    if (!native_rows(bytes, original.format, rows, error)) return false;
    raster = reduce ? reduced(original.format, std::move(rows), 0)
                    : raster_of(original.format, std::move(rows), 0);
    return true;
}

bool from_netpbm(const Bytes &bytes, bool reduce, Raster &raster, std::string &error) {
    Netpbm image;
    if (!parse_pnm(bytes, image, error)) return false;
    // The row size handed over is in bytes, with two per sample above a maxval of 255: 100 RGB
    // pixels at maxval 65535 give 600.
    error = limit_refusal(image.width, image.height,
                          image.width * uint32_t(image.channels) * (image.maxval > 255 ? 2 : 1));
    if (!error.empty()) return false;
    raster = raster_from_netpbm(image);
    if (!reduce) return true;
    Format f;
    f.color_type = raster.color_type;
    f.bit_depth = raster.bit_depth;
    Rows rows;
    rows.width = raster.width;
    rows.height = raster.height;
    rows.rowbytes = raster.rowbytes;
    rows.pixel_bits = bits_per_pixel(f.color_type, f.bit_depth);
    // This empties the raster's pixels, but its other fields stay usable; significant_bits is read
    // from it below before the assignment replaces the whole raster.
    rows.pixels = std::move(raster.pixels);
    raster = reduced(f, std::move(rows), raster.significant_bits);
    return true;
}

}  // namespace

bool read_encode_input(const std::string &file, bool reduce, Raster &raster, std::string &error) {
    const Bytes bytes = read_input(file);
    return is_png(bytes) ? from_png(bytes, reduce, raster, error)
                         : from_netpbm(bytes, reduce, raster, error);
}

}  // namespace zpng
