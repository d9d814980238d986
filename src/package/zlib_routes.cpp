/*
 * Keeps the zlib entry points in one set of pointers, zlib_routes, which starts on the directly
 * linked functions and can be switched to those of a function table and back. A switch replaces
 * the pointers alone and does nothing to streams already open.
 */
#include "package/zlib_routes.hpp"

#if ZEDARA_INFLATE_ISAL
#include "package/inflate_isal.hpp"
#endif

namespace zedara {

namespace {
#if ZEDARA_INFLATE_ISAL
// Inflate and CRC-32 on ISA-L (which hands a stream to zlib on a CPU it does
// not suit); deflate stays with zlib.
const ZlibRoutes direct_routes = {
    isal_zlib::crc32,   ::deflateInit2_,       ::deflate,
    ::deflateEnd,       ::deflateReset,        isal_zlib::inflateInit_,
    isal_zlib::inflate, isal_zlib::inflateEnd, isal_zlib::inflateReset,
};
#else
const ZlibRoutes direct_routes = {
    ::crc32,        ::deflateInit2_, ::deflate,    ::deflateEnd,   ::deflateReset,
    ::inflateInit_, ::inflate,       ::inflateEnd, ::inflateReset,
};
#endif

template <typename Fn>
void take_slot(Fn &route, void *const *table, int slot) {
    // Slot numbers leave out the table's two leading entries, so slot 0 is table[2]. The cast
    // accepts any pointer, so the slot must hold a function of the route's exact signature.
    route = reinterpret_cast<Fn>(table[slot + 2]);
}
}  // namespace

ZlibRoutes zlib_routes = direct_routes;

void route_zlib_direct() { zlib_routes = direct_routes; }

void route_zlib_through_table(void *const *table) {
    // Filled aside, then assigned whole. It has no initialiser here, so a field added to
    // ZlibRoutes needs its own take_slot.
    ZlibRoutes r;
    take_slot(r.crc32, table, ZADORE_SLOT_CRC32);
    take_slot(r.deflateInit2_, table, ZADORE_SLOT_DEFLATE_INIT2);
    take_slot(r.deflate, table, ZADORE_SLOT_DEFLATE);
    take_slot(r.deflateEnd, table, ZADORE_SLOT_DEFLATE_END);
    take_slot(r.deflateReset, table, ZADORE_SLOT_DEFLATE_RESET);
    take_slot(r.inflateInit_, table, ZADORE_SLOT_INFLATE_INIT);
    take_slot(r.inflate, table, ZADORE_SLOT_INFLATE);
    take_slot(r.inflateEnd, table, ZADORE_SLOT_INFLATE_END);
    take_slot(r.inflateReset, table, ZADORE_SLOT_INFLATE_RESET);
    zlib_routes = r;
}

}  // namespace zedara
