// SPDX-License-Identifier: Zlib
// The zadore Tcl package: provides zlib's functions through a stub table.
#include "zadore.h"

#include <tcl.h>

#include <cstdint>
#include <zlib.h>

// Inflate and CRC-32 through the library's back end; every stream that it did
// not initialise itself (inflateInit2_ stays zlib's) it hands on to zlib.
#include "platform/inflate_back_end.hpp"
namespace inflate_back_end = zedara::inflate_back_end;

// Publishes zlib's functions to other Tcl packages as a table of addresses. Zadore_Init provides
// the package with zadoreStubs as its client data, and clients call through the slots. CRC-32 and
// the inflate slots other than inflateInit2_ lead to the library's back end, the rest to zlib.
#define ZADORE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// The signature is lost in the cast, so a client must cast the address back to the function's
// exact type.
template <typename Fn>
constexpr void *slot(Fn fn) {
    return reinterpret_cast<void *>(fn);
}

}  // namespace

// The order must follow enum zadore_slot, offset by two: crc32, slot 2, is word 4. An entry left
// out would shift the later ones without a compile error.
ZADORE_EXPORT void *const zadoreStubs[ZADORE_SLOT_COUNT + 2] = {
    reinterpret_cast<void *>(uintptr_t(ZADORE_STUBS_MAGIC)),
    nullptr,
    slot(zlibVersion),
    slot(adler32),
    slot(inflate_back_end::crc32),
    slot(compress),
    slot(compress2),
    slot(compressBound),
    slot(uncompress),
    slot(deflateBound),
    slot(deflateParams),
    slot(deflateSetDictionary),
    slot(deflateInit_),
    slot(deflateInit2_),
    slot(deflate),
    slot(deflateEnd),
    slot(deflateCopy),
    slot(deflatePrime),
    slot(deflateReset),
    slot(deflateTune),
    slot(deflateSetHeader),
    slot(inflate_back_end::inflateSetDictionary),
    slot(inflate_back_end::inflateInit_),
    slot(inflateInit2_),
    slot(inflate_back_end::inflate),
    slot(inflate_back_end::inflateEnd),
    slot(inflate_back_end::inflateSync),
    slot(inflate_back_end::inflateCopy),
    slot(inflate_back_end::inflateReset),
    slot(inflate_back_end::inflatePrime),
    slot(inflate_back_end::inflateGetHeader),
    slot(zError),
    slot(crc32_combine),
    slot(adler32_combine),
};

ZADORE_EXPORT int Zadore_Init(Tcl_Interp *interp) {
    // Comes first because an extension built with Tcl's stubs can call other Tcl functions only
    // after this succeeds.
    if (Tcl_InitStubs(interp, "8.3", 0) == nullptr) return TCL_ERROR;
    if (Tcl_PkgProvideEx(interp, ZADORE_PACKAGE_NAME, ZADORE_PACKAGE_VERSION,
                         const_cast<void **>(zadoreStubs)) != TCL_OK)
        return TCL_ERROR;
    return TCL_OK;
}

// Safe interpreters receive the same full table.
ZADORE_EXPORT int Zadore_SafeInit(Tcl_Interp *interp) { return Zadore_Init(interp); }
