// Netpbm files: output of decoded images as PAM (any channels, alpha and
// 16-bit samples kept), PPM (RGB) and PGM (gray), and input of the same
// three formats for encoding.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "zpng_decode.hpp"

namespace zpng {

// A Netpbm image as read: samples in row order, the channels of a pixel
// together, each at most maxval.
struct Netpbm {
    uint32_t width = 0, height = 0;
    int channels = 0;  // 1 gray, 2 gray and alpha, 3 RGB, 4 RGB and alpha
    uint32_t maxval = 0;
    std::vector<uint16_t> samples;
};

// Reads a PAM (P7), PPM (P6) or PGM (P5) file; false with `error` on failure.
bool read_pnm(const std::string &path, Netpbm &image, std::string &error);

// The form an output file name asks for, by its extension.
bool form_for_path(const std::string &path, Form &form);

// Writes `d`, decoded in `form`, to `path`; false with `error` on failure.
bool write_pnm(const std::string &path, Form form, const Decoded &d, std::string &error);

}  // namespace zpng
