/* SPDX-License-Identifier: Zlib */
/* zadore: zlib for Tcl packages, behind a stub table.
 *
 * The table zadoreStubs is handed out as the package's client data:
 *   word 0  the magic number ZADORE_STUBS_MAGIC
 *   word 1  the hooks pointer (null)
 *   word n+2  slot n, the address of the zlib function below
 */
#ifndef ZADORE_H
#define ZADORE_H

#define ZADORE_PACKAGE_NAME "zadore"
#define ZADORE_PACKAGE_VERSION "1.2.5.0.3"
#define ZADORE_STUBS_MAGIC 0xFCA3BACFu

/* Slot numbers.  Clients rely on these numbers: never move one. */
enum zadore_slot {
    ZADORE_zlibVersion = 0,
    ZADORE_adler32 = 1,
    ZADORE_crc32 = 2,
    ZADORE_compress = 3,
    ZADORE_compress2 = 4,
    ZADORE_compressBound = 5,
    ZADORE_uncompress = 6,
    ZADORE_deflateBound = 7,
    ZADORE_deflateParams = 8,
    ZADORE_deflateSetDictionary = 9,
    ZADORE_deflateInit_ = 10,
    ZADORE_deflateInit2_ = 11,
    ZADORE_deflate = 12,
    ZADORE_deflateEnd = 13,
    ZADORE_deflateCopy = 14,
    ZADORE_deflatePrime = 15,
    ZADORE_deflateReset = 16,
    ZADORE_deflateTune = 17,
    ZADORE_deflateSetHeader = 18,
    ZADORE_inflateSetDictionary = 19,
    ZADORE_inflateInit_ = 20,
    ZADORE_inflateInit2_ = 21,
    ZADORE_inflate = 22,
    ZADORE_inflateEnd = 23,
    ZADORE_inflateSync = 24,
    ZADORE_inflateCopy = 25,
    ZADORE_inflateReset = 26,
    ZADORE_inflatePrime = 27,
    ZADORE_inflateGetHeader = 28,
    ZADORE_zError = 29,
    ZADORE_crc32_combine = 30,
    ZADORE_adler32_combine = 31,
    ZADORE_SLOT_COUNT = 32
};

#endif
