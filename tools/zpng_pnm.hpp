// SPDX-License-Identifier: Zlib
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

// Parses a PAM (P7), PPM (P6, plain P3), PGM (P5, plain P2) or PBM (P4,
// plain P1: gray of MAXVAL 1, black 0) file; false with `error` on failure.
bool parse_pnm(const Bytes &bytes, Netpbm &image, std::string &error);

// The form an output file name asks for, by its extension.
bool form_for_path(const std::string &path, Form &form);
// The form named "pam", "ppm" or "pgm".
bool form_for_name(const std::string &name, Form &form);

// `d`, decoded in `form`, as a file; false with `error` when the rows do
// not fit the format.
bool pnm_file(Form form, const Decoded &d, Bytes &out, std::string &error);

}  // namespace zpng
