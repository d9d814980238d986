// SPDX-License-Identifier: Zlib
// Package initialisation: bind to the interpreter's stubs, fetch zlib from
// the sibling package zadore, and provide "zedara" with its function table.
#include <tcl.h>
#include "core/records.hpp"

#include <cstdint>

#include "platform/zlib_routes.hpp"

namespace {

constexpr char zadore_name[] = "zadore";
constexpr char zadore_version[] = "1.2.5.0.3";
constexpr uintptr_t stub_magic = 0xFCA3BACFu;

// The sibling's table; null until Zadore_InitStubs succeeds.
void *const *zadoreStubsPtr = nullptr;

const char *Zadore_InitStubs(Tcl_Interp *interp, const char *version, int exact) {
    void *client_data = nullptr;
    const char *found = Tcl_PkgRequireEx(interp, zadore_name, version, exact, &client_data);
    if (found == nullptr || client_data == nullptr) return nullptr;
    zadoreStubsPtr = static_cast<void *const *>(client_data);
    return found;
}

// A table without the stub magic is not one we can call through.
bool is_stub_table(void *const *table) {
    return (reinterpret_cast<uintptr_t>(table[0]) & 0xFFFFFFFFu) == stub_magic;
}

void no_table_error(Tcl_Interp *interp) {
    Tcl_SetObjResult(interp, Tcl_NewStringObj("zadore 1.2.5.0.3 offers no function table", -1));
}

}  // namespace

extern "C" {

int Zedara_Init(Tcl_Interp *interp) {
    if (Tcl_InitStubs(interp, "8.3", 0) == nullptr) return TCL_ERROR;
    if (Zadore_InitStubs(interp, zadore_version, 1) == nullptr) {
        // A failed require has left its message; a package without a table has not.
        if (Tcl_GetCharLength(Tcl_GetObjResult(interp)) == 0) no_table_error(interp);
        return TCL_ERROR;
    }
    if (!is_stub_table(zadoreStubsPtr)) {
        no_table_error(interp);
        return TCL_ERROR;
    }
    if (!zedara::route_zlib_through_table(zadoreStubsPtr)) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("zedara: out of memory", -1));
        return TCL_ERROR;
    }
    // The version stays that of the original table: this tells clients how
    // many slots the table really has.
    Tcl_SetAssocData(interp, ZEDARA_SLOTS_KEY, nullptr,
                     reinterpret_cast<ClientData>(intptr_t(ZEDARA_STUB_SLOTS)));
    if (Tcl_PkgProvideEx(interp, ZEDARA_PACKAGE_NAME, ZEDARA_PACKAGE_VERSION,
                         const_cast<void **>(zedaraStubs)) != TCL_OK)
        return TCL_ERROR;
    return TCL_OK;
}

int Zedara_SafeInit(Tcl_Interp *interp) { return Zedara_Init(interp); }

}  // extern "C"
