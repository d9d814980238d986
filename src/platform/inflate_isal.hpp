// SPDX-License-Identifier: Zlib
// zlib's inflate and CRC-32 contract on ISA-L.  Each function has the shape
// and the meaning of the zlib function of the same name for zlib-wrapped
// streams and raw ones (a negative windowBits; a dictionary and primed bits
// may come before the first byte): the header and the Adler-32 are checked,
// input and output may come in any slices, Z_BLOCK stops at each block's
// end with zlib's data_type, what follows the end of a stream stays in
// avail_in, and faults carry zlib's own msg texts.  gzip streams are
// zlib's.  A stream is served by ISA-L only when it was initialised here on
// a CPU that ISA-L suits; every other stream (initialised by zlib, or here
// on another CPU) is handed to zlib, so a table of these functions serves
// streams of either kind.
#pragma once

#include <zlib.h>

namespace zedara::isal_zlib {

// True when the running CPU has what ISA-L's fast paths need; fixed at load.
bool suits_cpu();

int inflateInit_(z_streamp strm, const char *version, int stream_size);
int inflateInit2_(z_streamp strm, int windowBits, const char *version, int stream_size);
int inflate(z_streamp strm, int flush);
int inflateEnd(z_streamp strm);
int inflateReset(z_streamp strm);
int inflateSetDictionary(z_streamp strm, const Bytef *dictionary, uInt length);
int inflateCopy(z_streamp dest, z_streamp source);
int inflateSync(z_streamp strm);
int inflatePrime(z_streamp strm, int bits, int value);
int inflateGetHeader(z_streamp strm, gz_headerp head);
uLong crc32(uLong crc, const Bytef *buf, uInt len);

// Whether ISA-L alone decodes the stream now (for tests).
bool on_isal_alone(z_streamp strm);

// The text zlib gives for the fault ISA-L reports as `isal_result`.
const char *zlib_text_for(int isal_result);

}  // namespace zedara::isal_zlib
