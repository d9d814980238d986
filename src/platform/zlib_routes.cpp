// SPDX-License-Identifier: Zlib
#include "platform/zlib_routes.hpp"

#include "platform/inflate_back_end.hpp"

namespace zedara {

namespace {
// Inflate and CRC-32 on the back end; deflate stays with zlib.
const ZlibRoutes direct_routes = {
    inflate_back_end::crc32,
    ::deflateInit2_,
    ::deflate,
    ::deflateEnd,
    ::deflateReset,
    inflate_back_end::inflateInit_,
    inflate_back_end::inflate,
    inflate_back_end::inflateEnd,
    inflate_back_end::inflateReset,
};

template <typename Fn>
void take_slot(Fn &route, void *const *table, int slot) {
    route = reinterpret_cast<Fn>(table[slot + 2]);
}
}  // namespace

ZlibRoutes zlib_routes = direct_routes;

void route_zlib_direct() { zlib_routes = direct_routes; }

void route_zlib_through_table(void *const *table) {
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
