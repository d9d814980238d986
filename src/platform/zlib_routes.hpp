// SPDX-License-Identifier: Zlib
// Every zlib call of the library goes through this table.  It points at the
// linked back end (zlib, or inflate and CRC-32 on ISA-L when built with it)
// until the Tcl package repoints it at the sibling package's function table,
// whose slots use the same back end.  Other threads may be inside zlib calls
// when that happens: a table is never changed once in use, the switch is one
// atomic store of the pointer, and a stream begun on one table goes on with
// the other (both serve streams of either back end).
#pragma once

#include <zlib.h>

#include <atomic>

namespace zedara {

struct ZlibRoutes {
    uLong (*crc32)(uLong crc, const Bytef *buf, uInt len);
    int (*deflateInit2_)(z_streamp strm, int level, int method, int window_bits, int mem_level,
                         int strategy, const char *version, int stream_size);
    int (*deflate)(z_streamp strm, int flush);
    int (*deflateEnd)(z_streamp strm);
    int (*deflateReset)(z_streamp strm);
    int (*inflateInit_)(z_streamp strm, const char *version, int stream_size);
    int (*inflate)(z_streamp strm, int flush);
    int (*inflateEnd)(z_streamp strm);
    int (*inflateReset)(z_streamp strm);
};

extern std::atomic<const ZlibRoutes *> zlib_routes_in_use;
inline const ZlibRoutes &routes() { return *zlib_routes_in_use.load(std::memory_order_acquire); }

// Version text handed to the two initialisations.
inline constexpr const char zlib_version_text[] = "1.2.5";

// Slot numbers of the sibling package's table (word n + 2 is slot n).
enum ZadoreSlot : int {
    ZADORE_SLOT_CRC32 = 2,
    ZADORE_SLOT_DEFLATE_INIT2 = 11,
    ZADORE_SLOT_DEFLATE = 12,
    ZADORE_SLOT_DEFLATE_END = 13,
    ZADORE_SLOT_DEFLATE_RESET = 16,
    ZADORE_SLOT_INFLATE_INIT = 20,
    ZADORE_SLOT_INFLATE = 22,
    ZADORE_SLOT_INFLATE_END = 23,
    ZADORE_SLOT_INFLATE_RESET = 26,
};

// Repoints every route at the slots of a stub table (magic word, hooks,
// slots).  False when memory for the routes is short (the routes stay).
bool route_zlib_through_table(void *const *table);
// Back to the linked zlib.
void route_zlib_direct();

inline uLong z_crc32(uLong crc, const Bytef *buf, uInt len) {
    return routes().crc32(crc, buf, len);
}
inline int z_inflate_init(z_streamp s) {
    return routes().inflateInit_(s, zlib_version_text, (int)sizeof(z_stream));
}
inline int z_inflate(z_streamp s, int flush) { return routes().inflate(s, flush); }
inline int z_inflate_end(z_streamp s) { return routes().inflateEnd(s); }
inline int z_inflate_reset(z_streamp s) { return routes().inflateReset(s); }
inline int z_deflate_init2(z_streamp s, int level, int method, int window_bits, int mem_level,
                           int strategy) {
    return routes().deflateInit2_(s, level, method, window_bits, mem_level, strategy,
                                  zlib_version_text, (int)sizeof(z_stream));
}
inline int z_deflate(z_streamp s, int flush) { return routes().deflate(s, flush); }
inline int z_deflate_end(z_streamp s) { return routes().deflateEnd(s); }
inline int z_deflate_reset(z_streamp s) { return routes().deflateReset(s); }

}  // namespace zedara
