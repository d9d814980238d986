// SPDX-License-Identifier: Zlib
// The inflate and CRC-32 functions every zlib route of the library and of
// zadore uses: ISA-L's zlib-shaped ones when the build has them (they hand
// any stream they cannot take on to zlib), zlib's own otherwise.
#pragma once

#include <zlib.h>

#if ZEDARA_INFLATE_ISAL
#include "platform/inflate_isal.hpp"
namespace zedara {
namespace inflate_back_end = isal_zlib;
}  // namespace zedara
#else
namespace zedara::inflate_back_end {
using ::crc32;
using ::inflate;
using ::inflateCopy;
using ::inflateEnd;
using ::inflateGetHeader;
using ::inflateInit2_;
using ::inflateInit_;
using ::inflatePrime;
using ::inflateReset;
using ::inflateSetDictionary;
using ::inflateSync;
}  // namespace zedara::inflate_back_end
#endif
