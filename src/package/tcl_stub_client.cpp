// SPDX-License-Identifier: Zlib
// The client side of the function table: what a package that calls zedara
// through zedaraStubs links (also exported by the library itself).
#include <tcl.h>
#include <zedara/png.h>

extern "C" {

void *const *zedaraStubsPtr = nullptr;

const char *Zedara_InitStubs(Tcl_Interp *interp, const char *version, int exact) {
    // A client may ask before anything in this module bound the interpreter.
    if (tclStubsPtr == nullptr && Tcl_InitStubs(interp, "8.3", 0) == nullptr) return nullptr;
    void *client_data = nullptr;
    const char *found = Tcl_PkgRequireEx(interp, ZEDARA_PACKAGE_NAME, version, exact, &client_data);
    if (found == nullptr || client_data == nullptr) return nullptr;
    zedaraStubsPtr = static_cast<void *const *>(client_data);
    return found;
}

}  // extern "C"
