// SPDX-License-Identifier: Zlib
// Which libraries this build inflates and whole-image deflates on, named with
// the versions their headers declare.
#include <zedara/png.h>

#include <zlib.h>

#if ZEDARA_INFLATE_ISAL
#include <isa-l.h>
#endif
#if ZEDARA_HAVE_LIBDEFLATE
#include <libdeflate.h>
#endif

#define ZEDARA_TEXT_OF(x) #x
#define ZEDARA_TEXT(x) ZEDARA_TEXT_OF(x)

namespace {

[[maybe_unused]] constexpr char zlib_name[] = "zlib " ZLIB_VERSION;
#if ZEDARA_INFLATE_ISAL
// ISA-L hands a stream to zlib on a CPU without carry-less multiply; the
// build still decodes on ISA-L wherever it can.
constexpr char inflate_name[] =
    "ISA-L " ZEDARA_TEXT(ISAL_MAJOR_VERSION) "." ZEDARA_TEXT(ISAL_MINOR_VERSION);
#else
constexpr const char *inflate_name = zlib_name;
#endif
#if ZEDARA_HAVE_LIBDEFLATE
constexpr char deflate_name[] = "libdeflate " LIBDEFLATE_VERSION_STRING;
#else
constexpr const char *deflate_name = zlib_name;
#endif

}  // namespace

extern "C" {

const char *png_get_inflate_back_end(void) { return inflate_name; }
const char *png_get_deflate_back_end(void) { return deflate_name; }

}  // extern "C"
