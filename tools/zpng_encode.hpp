// SPDX-License-Identifier: Zlib
// zpng's use of the writer: pixels in memory to a PNG datastream, and a PNG
// read with all its chunks written again with other filter and compression
// settings.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <zedara/png.h>

#include "zpng_decode.hpp"
#include "zpng_pnm.hpp"

struct png_context;
struct png_info_record;

namespace zpng {

// Pixels as PNG stores them: rows of packed low-depth samples, or of 8-bit or
// big-endian 16-bit samples.
struct Raster {
    uint32_t width = 0, height = 0;
    int bit_depth = 0, color_type = 0;
    int significant_bits = 0;  // written as sBIT for every channel when not 0
    uint32_t rowbytes = 0;
    Bytes pixels;
    std::vector<png_rgb_triple> palette;  // colour type 3
    std::vector<uint8_t> alphas;          // its tRNS
    bool keyed = false;                   // gray or RGB: tRNS of this colour
    png_color16_value key{};
};

struct Metadata;

// The Netpbm samples in PNG form: MAXVAL 255 and 65535 kept as 8 and 16
// bits, gray with MAXVAL 1, 3 or 15 as 1, 2 or 4 bits, any other MAXVAL
// scaled to 8 or 16 bits with its significant bits recorded when it is one
// less than a power of two.
Raster raster_from_netpbm(const Netpbm &image);

// The writer's choices; a negative value (or a mask of 0) keeps the
// writer's own default.
struct WriteSettings {
    int filter_mask = 0;  // FILTER_SEL_* bits
    int level = -1;       // zlib level 0..9
    int strategy = -1;    // zlib strategy
    // Encoder threads for one write: 0 all cores; 1 when writes already run
    // side by side (recompress trials).
    int threads = 0;
};

// A filter name (none, sub, up, avg, paeth, all), or several joined by
// commas, as FILTER_SEL_* bits; false for an unknown name.
bool parse_filter_names(const std::string &names, int &mask);
std::string filter_mask_name(int mask);
const char *strategy_name(int strategy);

struct Written {
    Bytes png;
    std::vector<std::string> warnings;
    std::string error;  // empty when the datastream was written
};

// `meta` (prepared) adds its chunks.
Written encode_raster(const Raster &raster, const WriteSettings &settings, bool interlace,
                      const Metadata *meta = nullptr);

// How an animation plays: each frame's delay as a fraction of a second
// (a denominator of 0 means 100), and the plays (0: forever).
struct Timing {
    uint16_t delay_num = 1, delay_den = 10;
    uint32_t plays = 0;
};

// Rasters of one size and format as the frames of an animation covering the
// whole canvas, frame 0 also the IDAT image.
Written encode_animation(const std::vector<Raster> &frames, const Timing &timing,
                         const WriteSettings &settings, bool interlace,
                         const Metadata *meta = nullptr);

// One frame of an animation as stored: its fcTL values and its rows.
struct StoredFrame {
    png_frame_control fc{};
    uint32_t rowbytes = 0;
    Bytes pixels;
    std::vector<uint8_t *> rows;
};

// A PNG datastream read with every chunk kept in the records of its read
// context (unknown chunks included, with their positions; text and time
// after the image data in a record of their own), ready to be written again.
class StoredPng {
public:
    explicit StoredPng(const Bytes &png);
    ~StoredPng();
    StoredPng(const StoredPng &) = delete;
    StoredPng &operator=(const StoredPng &) = delete;

    const std::string &error() const { return error_; }
    const std::vector<std::string> &warnings() const { return warnings_; }
    const Decoded &image() const { return image_; }  // the stored rows
    // An animation's frames, in order; empty for a still image.
    bool animated() const { return animated_; }
    bool idat_is_frame() const { return idat_is_frame_; }
    const std::vector<StoredFrame> &frames() const { return frames_; }

    // The same image and chunks written with `settings`.
    Written write(const WriteSettings &settings);

private:
    void restore_text_codes();
    bool read_frames();

    png_context *ctx_ = nullptr;
    png_info_record *info_ = nullptr, *end_info_ = nullptr;
    const Bytes *png_;
    size_t pos_ = 0;
    Decoded image_;
    std::vector<uint8_t *> rows_;
    bool animated_ = false, idat_is_frame_ = false;
    std::vector<StoredFrame> frames_;
    std::vector<int32_t> text_codes_[2];  // the records' codes as read
    std::vector<std::string> warnings_;
    std::string error_;

    static void on_read(png_context *ctx, uint8_t *data, uint32_t length);
    static void on_error(png_context *ctx, const char *message);
    static void on_warning(png_context *ctx, const char *message);
};

}  // namespace zpng
