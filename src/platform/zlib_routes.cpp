// SPDX-License-Identifier: Zlib
// The zlib routes: the linked back end, or a stub table's slots.
#include "platform/zlib_routes.hpp"

#include <cstdlib>
#include <mutex>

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

// Routes through a table, kept for the life of the process: a thread may
// still be reading them when the next switch happens.
struct TableRoutes {
    void *const *table;
    ZlibRoutes routes;
    TableRoutes *next;
};
std::atomic<TableRoutes *> tables_seen{nullptr};
std::mutex switching;

TableRoutes *routes_for(void *const *table) {
    for (TableRoutes *t = tables_seen.load(std::memory_order_acquire); t != nullptr; t = t->next)
        if (t->table == table) return t;
    auto *t = static_cast<TableRoutes *>(std::malloc(sizeof(TableRoutes)));
    if (t == nullptr) return nullptr;
    t->table = table;
    ZlibRoutes &r = t->routes;
    take_slot(r.crc32, table, ZADORE_SLOT_CRC32);
    take_slot(r.deflateInit2_, table, ZADORE_SLOT_DEFLATE_INIT2);
    take_slot(r.deflate, table, ZADORE_SLOT_DEFLATE);
    take_slot(r.deflateEnd, table, ZADORE_SLOT_DEFLATE_END);
    take_slot(r.deflateReset, table, ZADORE_SLOT_DEFLATE_RESET);
    take_slot(r.inflateInit_, table, ZADORE_SLOT_INFLATE_INIT);
    take_slot(r.inflate, table, ZADORE_SLOT_INFLATE);
    take_slot(r.inflateEnd, table, ZADORE_SLOT_INFLATE_END);
    take_slot(r.inflateReset, table, ZADORE_SLOT_INFLATE_RESET);
    t->next = tables_seen.load(std::memory_order_relaxed);
    tables_seen.store(t, std::memory_order_release);
    return t;
}

}  // namespace

std::atomic<const ZlibRoutes *> zlib_routes_in_use{&direct_routes};

void route_zlib_direct() { zlib_routes_in_use.store(&direct_routes, std::memory_order_release); }

bool route_zlib_through_table(void *const *table) {
    switching.lock();
    TableRoutes *t = routes_for(table);
    if (t != nullptr) zlib_routes_in_use.store(&t->routes, std::memory_order_release);
    switching.unlock();
    return t != nullptr;
}

}  // namespace zedara
