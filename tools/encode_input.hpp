// SPDX-License-Identifier: Zlib
// encode's inputs: Netpbm files (P1-P7) and PNG files (a still image
// encoded again) as rasters, in their own format or reduced losslessly.
#pragma once

#include <string>

#include "zpng_encode.hpp"

namespace zpng {

// `file` as a raster; false with `error` (the file not named in it).
// `reduce`: the format of fewest bits a pixel that holds the image exactly.
// Throws FileError when the file cannot be read.
bool read_encode_input(const std::string &file, bool reduce, Raster &raster, std::string &error);

}  // namespace zpng
