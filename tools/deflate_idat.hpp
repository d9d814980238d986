// SPDX-License-Identifier: Zlib
// The optimizer's compressors: libdeflate at levels 1-12 and zopfli, each
// giving the zlib stream that becomes the IDAT data.
#pragma once

#include "zpng_decode.hpp"

namespace zpng {

// libdeflate at `level` (1-12).
Bytes libdeflate_stream(const Bytes &data, int level);

// zopfli, `iterations` passes of its optimal parse.
Bytes zopfli_stream(const Bytes &data, int iterations);

}  // namespace zpng
