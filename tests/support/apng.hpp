// SPDX-License-Identifier: Zlib
// Animated test images: written with the library's frame writer, read back
// frame by frame with either reader (stored rows or composed canvases), and
// an independent reference: each frame cut out as a still PNG, decoded by
// pypng and composed in Python by the rules of the format.
#pragma once

#include "core/records.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "support/harness.hpp"
#include "support/push_decode.hpp"
#include "support/test_images.hpp"

namespace ztest {

struct AnimFrame {
    png_frame_control fc{};
    Image img;  // stored form, fc.width x fc.height
};

struct Animation {
    uint32_t width = 0, height = 0;
    int bit_depth = 8, color_type = COLOR_TYPE_RGB_ALPHA;
    bool interlaced = false;
    bool idat_is_frame = true;  // else default_image is the IDAT image
    uint32_t num_plays = 0;
    Image default_image;
    std::vector<png_rgb_triple> palette;
    Bytes palette_alpha;
    std::vector<AnimFrame> frames;
};

// A random animation: frames of varied sizes and offsets cycling through every
// dispose and blend operation; palette images get a palette and some alpha.
Animation random_animation(uint32_t w, uint32_t h, int depth, int color, bool interlaced,
                           bool idat_is_frame, uint32_t seed);

// Written by the library; false (with the messages) when the writer failed.
bool write_animation(const Animation &a, Bytes &out, Messages *m);

struct ReadAnimation {
    bool failed = false;
    Messages messages;
    uint32_t num_frames = 0, num_plays = 0;
    bool idat_is_frame = false;
    std::string animation_error;
    Bytes static_rows;  // the IDAT image, rows as requested
    std::vector<png_frame_control> fcs;
    std::vector<Bytes> frame_rows;  // each frame's rows, packed, padding cleared
    std::vector<Bytes> canvases;    // composed, when compose_depth is 8 or 16
};

// compose_depth 0: stored rows; 8 or 16: RGBA rows composed onto canvases.
// read_static: the default image's rows are read before the first frame head;
// otherwise the frame reader skips them.
ReadAnimation read_animation_sequential(const Bytes &png, int compose_depth = 0,
                                        bool read_static = true);
ReadAnimation read_animation_push(const Bytes &png, const Split &split, int compose_depth = 0);

// The reference: canvases of every frame as pypng decodes and the test's
// Python composes them, RGBA at `depth` bits; fails the test when Python or
// pypng is missing.
std::vector<Bytes> reference_canvases(const Bytes &png, int depth);

// Largest difference of two canvases' samples (8 or 16 bits each); -1 when
// their sizes differ.
int max_sample_difference(const Bytes &a, const Bytes &b, int depth);

// A fresh temporary directory (the caller removes it).
std::string fresh_temp_dir();

// Runs a shell command with the file `png` in a fresh directory as $F;
// returns its exit status and output.
int run_on_file(const Bytes &png, const std::string &command, std::string *output);

}  // namespace ztest
