/* SPDX-License-Identifier: Zlib */
/* A caller that includes only the public header: none of the library's
 * unprefixed names may reach it, and png_read_png turns a PNG into 8-bit
 * RGBA rows with public constants alone.  Usage: read_rgba8 FILE > RGBA */
#include <zedara/png.h>

#include <stdio.h>
#include <stdlib.h>

#ifdef TEXT_COMPRESSION_NONE_WR
#error "TEXT_COMPRESSION_NONE_WR leaks from the public header"
#endif
#ifdef TEXT_COMPRESSION_zTXt_WR
#error "TEXT_COMPRESSION_zTXt_WR leaks from the public header"
#endif
#ifdef TEXT_COMPRESSION_NONE
#error "TEXT_COMPRESSION_NONE leaks from the public header"
#endif
#ifdef TEXT_COMPRESSION_zTXt
#error "TEXT_COMPRESSION_zTXt leaks from the public header"
#endif
#ifdef ITXT_COMPRESSION_NONE
#error "ITXT_COMPRESSION_NONE leaks from the public header"
#endif
#ifdef ITXT_COMPRESSION_zTXt
#error "ITXT_COMPRESSION_zTXt leaks from the public header"
#endif
#ifdef COLOR_MASK_PALETTE
#error "COLOR_MASK_PALETTE leaks from the public header"
#endif
#ifdef COLOR_MASK_COLOR
#error "COLOR_MASK_COLOR leaks from the public header"
#endif
#ifdef COLOR_MASK_ALPHA
#error "COLOR_MASK_ALPHA leaks from the public header"
#endif
#ifdef COLOR_TYPE_GRAY
#error "COLOR_TYPE_GRAY leaks from the public header"
#endif
#ifdef COLOR_TYPE_RGB
#error "COLOR_TYPE_RGB leaks from the public header"
#endif
#ifdef COLOR_TYPE_PALETTE
#error "COLOR_TYPE_PALETTE leaks from the public header"
#endif
#ifdef COLOR_TYPE_GRAY_ALPHA
#error "COLOR_TYPE_GRAY_ALPHA leaks from the public header"
#endif
#ifdef COLOR_TYPE_RGB_ALPHA
#error "COLOR_TYPE_RGB_ALPHA leaks from the public header"
#endif
#ifdef IO_READING
#error "IO_READING leaks from the public header"
#endif
#ifdef IO_WRITING
#error "IO_WRITING leaks from the public header"
#endif
#ifdef IO_SIGNATURE
#error "IO_SIGNATURE leaks from the public header"
#endif
#ifdef IO_CHUNK_HDR
#error "IO_CHUNK_HDR leaks from the public header"
#endif
#ifdef IO_CHUNK_DATA
#error "IO_CHUNK_DATA leaks from the public header"
#endif
#ifdef IO_CHUNK_CRC
#error "IO_CHUNK_CRC leaks from the public header"
#endif
#ifdef MNG_ALLOW_EMPTY_PLTE
#error "MNG_ALLOW_EMPTY_PLTE leaks from the public header"
#endif
#ifdef MNG_ALLOW_FILTER_64
#error "MNG_ALLOW_FILTER_64 leaks from the public header"
#endif
#ifdef INFO_gAMA
#error "INFO_gAMA leaks from the public header"
#endif
#ifdef INFO_sBIT
#error "INFO_sBIT leaks from the public header"
#endif
#ifdef INFO_cHRM
#error "INFO_cHRM leaks from the public header"
#endif
#ifdef INFO_PLTE
#error "INFO_PLTE leaks from the public header"
#endif
#ifdef INFO_tRNS
#error "INFO_tRNS leaks from the public header"
#endif
#ifdef INFO_bKGD
#error "INFO_bKGD leaks from the public header"
#endif
#ifdef INFO_hIST
#error "INFO_hIST leaks from the public header"
#endif
#ifdef INFO_pHYs
#error "INFO_pHYs leaks from the public header"
#endif
#ifdef INFO_oFFs
#error "INFO_oFFs leaks from the public header"
#endif
#ifdef INFO_tIME
#error "INFO_tIME leaks from the public header"
#endif
#ifdef INFO_pCAL
#error "INFO_pCAL leaks from the public header"
#endif
#ifdef INFO_sRGB
#error "INFO_sRGB leaks from the public header"
#endif
#ifdef INFO_iCCP
#error "INFO_iCCP leaks from the public header"
#endif
#ifdef INFO_sPLT
#error "INFO_sPLT leaks from the public header"
#endif
#ifdef INFO_sCAL
#error "INFO_sCAL leaks from the public header"
#endif
#ifdef INFO_IDAT
#error "INFO_IDAT leaks from the public header"
#endif
#ifdef FREE_HIST
#error "FREE_HIST leaks from the public header"
#endif
#ifdef FREE_ICCP
#error "FREE_ICCP leaks from the public header"
#endif
#ifdef FREE_SPLT
#error "FREE_SPLT leaks from the public header"
#endif
#ifdef FREE_ROWS
#error "FREE_ROWS leaks from the public header"
#endif
#ifdef FREE_PCAL
#error "FREE_PCAL leaks from the public header"
#endif
#ifdef FREE_SCAL
#error "FREE_SCAL leaks from the public header"
#endif
#ifdef FREE_UNKN
#error "FREE_UNKN leaks from the public header"
#endif
#ifdef FREE_LIST
#error "FREE_LIST leaks from the public header"
#endif
#ifdef FREE_PLTE
#error "FREE_PLTE leaks from the public header"
#endif
#ifdef FREE_TRNS
#error "FREE_TRNS leaks from the public header"
#endif
#ifdef FREE_TEXT
#error "FREE_TEXT leaks from the public header"
#endif
#ifdef FREE_ALL
#error "FREE_ALL leaks from the public header"
#endif
#ifdef DESTROY_WILL_FREE_DATA
#error "DESTROY_WILL_FREE_DATA leaks from the public header"
#endif
#ifdef USER_WILL_FREE_DATA
#error "USER_WILL_FREE_DATA leaks from the public header"
#endif
#ifdef STRUCT_TYPE_CONTEXT
#error "STRUCT_TYPE_CONTEXT leaks from the public header"
#endif
#ifdef STRUCT_TYPE_INFO
#error "STRUCT_TYPE_INFO leaks from the public header"
#endif
#ifdef CRC_DEFAULT
#error "CRC_DEFAULT leaks from the public header"
#endif
#ifdef CRC_ERROR_QUIT
#error "CRC_ERROR_QUIT leaks from the public header"
#endif
#ifdef CRC_WARN_DISCARD
#error "CRC_WARN_DISCARD leaks from the public header"
#endif
#ifdef CRC_WARN_USE
#error "CRC_WARN_USE leaks from the public header"
#endif
#ifdef CRC_QUIET_USE
#error "CRC_QUIET_USE leaks from the public header"
#endif
#ifdef CRC_NO_CHANGE
#error "CRC_NO_CHANGE leaks from the public header"
#endif
#ifdef HANDLE_CHUNK_AS_DEFAULT
#error "HANDLE_CHUNK_AS_DEFAULT leaks from the public header"
#endif
#ifdef HANDLE_CHUNK_NEVER
#error "HANDLE_CHUNK_NEVER leaks from the public header"
#endif
#ifdef HANDLE_CHUNK_IF_SAFE
#error "HANDLE_CHUNK_IF_SAFE leaks from the public header"
#endif
#ifdef HANDLE_CHUNK_ALWAYS
#error "HANDLE_CHUNK_ALWAYS leaks from the public header"
#endif
#ifdef FILTER_SEL_NONE
#error "FILTER_SEL_NONE leaks from the public header"
#endif
#ifdef FILTER_SEL_SUB
#error "FILTER_SEL_SUB leaks from the public header"
#endif
#ifdef FILTER_SEL_UP
#error "FILTER_SEL_UP leaks from the public header"
#endif
#ifdef FILTER_SEL_AVERAGE
#error "FILTER_SEL_AVERAGE leaks from the public header"
#endif
#ifdef FILTER_SEL_PAETH
#error "FILTER_SEL_PAETH leaks from the public header"
#endif
#ifdef FILTER_SEL_ALL
#error "FILTER_SEL_ALL leaks from the public header"
#endif
#ifdef FILTER_HEURISTIC_DEFAULT
#error "FILTER_HEURISTIC_DEFAULT leaks from the public header"
#endif
#ifdef FILTER_HEURISTIC_UNWEIGHTED
#error "FILTER_HEURISTIC_UNWEIGHTED leaks from the public header"
#endif
#ifdef FILTER_HEURISTIC_WEIGHTED
#error "FILTER_HEURISTIC_WEIGHTED leaks from the public header"
#endif
#ifdef MODE_HAVE_IHDR
#error "MODE_HAVE_IHDR leaks from the public header"
#endif
#ifdef MODE_HAVE_PLTE
#error "MODE_HAVE_PLTE leaks from the public header"
#endif
#ifdef MODE_HAVE_IDAT
#error "MODE_HAVE_IDAT leaks from the public header"
#endif
#ifdef MODE_AFTER_IDAT
#error "MODE_AFTER_IDAT leaks from the public header"
#endif
#ifdef MODE_HAVE_IEND
#error "MODE_HAVE_IEND leaks from the public header"
#endif
#ifdef MODE_HAVE_CHUNK_HEADER
#error "MODE_HAVE_CHUNK_HEADER leaks from the public header"
#endif
#ifdef MODE_WROTE_tIME
#error "MODE_WROTE_tIME leaks from the public header"
#endif
#ifdef MODE_WROTE_INFO_BEFORE_PLTE
#error "MODE_WROTE_INFO_BEFORE_PLTE leaks from the public header"
#endif
#ifdef MODE_BACKGROUND_IS_GRAY
#error "MODE_BACKGROUND_IS_GRAY leaks from the public header"
#endif
#ifdef MODE_HAVE_SIGNATURE
#error "MODE_HAVE_SIGNATURE leaks from the public header"
#endif
#ifdef MODE_HAVE_CHUNK_AFTER_IDAT
#error "MODE_HAVE_CHUNK_AFTER_IDAT leaks from the public header"
#endif
#ifdef FLAG_ZLIB_CUSTOM_STRATEGY
#error "FLAG_ZLIB_CUSTOM_STRATEGY leaks from the public header"
#endif
#ifdef FLAG_ZLIB_CUSTOM_LEVEL
#error "FLAG_ZLIB_CUSTOM_LEVEL leaks from the public header"
#endif
#ifdef FLAG_ZLIB_CUSTOM_MEM_LEVEL
#error "FLAG_ZLIB_CUSTOM_MEM_LEVEL leaks from the public header"
#endif
#ifdef FLAG_ZLIB_CUSTOM_WINDOW_BITS
#error "FLAG_ZLIB_CUSTOM_WINDOW_BITS leaks from the public header"
#endif
#ifdef FLAG_ZLIB_CUSTOM_METHOD
#error "FLAG_ZLIB_CUSTOM_METHOD leaks from the public header"
#endif
#ifdef FLAG_ZLIB_FINISHED
#error "FLAG_ZLIB_FINISHED leaks from the public header"
#endif
#ifdef FLAG_ROW_INIT
#error "FLAG_ROW_INIT leaks from the public header"
#endif
#ifdef FLAG_FILLER_AFTER
#error "FLAG_FILLER_AFTER leaks from the public header"
#endif
#ifdef FLAG_CRC_ANCILLARY_USE
#error "FLAG_CRC_ANCILLARY_USE leaks from the public header"
#endif
#ifdef FLAG_CRC_ANCILLARY_NOWARN
#error "FLAG_CRC_ANCILLARY_NOWARN leaks from the public header"
#endif
#ifdef FLAG_CRC_CRITICAL_USE
#error "FLAG_CRC_CRITICAL_USE leaks from the public header"
#endif
#ifdef FLAG_CRC_CRITICAL_IGNORE
#error "FLAG_CRC_CRITICAL_IGNORE leaks from the public header"
#endif
#ifdef FLAG_KEEP_UNKNOWN_CHUNKS
#error "FLAG_KEEP_UNKNOWN_CHUNKS leaks from the public header"
#endif
#ifdef FLAG_KEEP_UNSAFE_CHUNKS
#error "FLAG_KEEP_UNSAFE_CHUNKS leaks from the public header"
#endif
#ifdef FLAG_LIBRARY_MISMATCH
#error "FLAG_LIBRARY_MISMATCH leaks from the public header"
#endif
#ifdef FLAG_MALLOC_NULL_MEM_OK
#error "FLAG_MALLOC_NULL_MEM_OK leaks from the public header"
#endif
#ifdef FLAG_STRIP_ALPHA
#error "FLAG_STRIP_ALPHA leaks from the public header"
#endif
#ifdef XFORM_BGR
#error "XFORM_BGR leaks from the public header"
#endif
#ifdef XFORM_INTERLACE
#error "XFORM_INTERLACE leaks from the public header"
#endif
#ifdef XFORM_PACK
#error "XFORM_PACK leaks from the public header"
#endif
#ifdef XFORM_SHIFT
#error "XFORM_SHIFT leaks from the public header"
#endif
#ifdef XFORM_SWAP_BYTES
#error "XFORM_SWAP_BYTES leaks from the public header"
#endif
#ifdef XFORM_INVERT_MONO
#error "XFORM_INVERT_MONO leaks from the public header"
#endif
#ifdef XFORM_QUANTIZE
#error "XFORM_QUANTIZE leaks from the public header"
#endif
#ifdef XFORM_BACKGROUND
#error "XFORM_BACKGROUND leaks from the public header"
#endif
#ifdef XFORM_BACKGROUND_EXPAND
#error "XFORM_BACKGROUND_EXPAND leaks from the public header"
#endif
#ifdef XFORM_16_TO_8
#error "XFORM_16_TO_8 leaks from the public header"
#endif
#ifdef XFORM_EXPAND
#error "XFORM_EXPAND leaks from the public header"
#endif
#ifdef XFORM_GAMMA
#error "XFORM_GAMMA leaks from the public header"
#endif
#ifdef XFORM_GRAY_TO_RGB
#error "XFORM_GRAY_TO_RGB leaks from the public header"
#endif
#ifdef XFORM_FILLER
#error "XFORM_FILLER leaks from the public header"
#endif
#ifdef XFORM_PACKSWAP
#error "XFORM_PACKSWAP leaks from the public header"
#endif
#ifdef XFORM_SWAP_ALPHA
#error "XFORM_SWAP_ALPHA leaks from the public header"
#endif
#ifdef XFORM_INVERT_ALPHA
#error "XFORM_INVERT_ALPHA leaks from the public header"
#endif
#ifdef XFORM_USER_TRANSFORM
#error "XFORM_USER_TRANSFORM leaks from the public header"
#endif
#ifdef XFORM_RGB_TO_GRAY_ERR
#error "XFORM_RGB_TO_GRAY_ERR leaks from the public header"
#endif
#ifdef XFORM_RGB_TO_GRAY_WARN
#error "XFORM_RGB_TO_GRAY_WARN leaks from the public header"
#endif
#ifdef XFORM_RGB_TO_GRAY
#error "XFORM_RGB_TO_GRAY leaks from the public header"
#endif
#ifdef XFORM_ADD_ALPHA
#error "XFORM_ADD_ALPHA leaks from the public header"
#endif
#ifdef XFORM_EXPAND_tRNS
#error "XFORM_EXPAND_tRNS leaks from the public header"
#endif
#ifdef PUSH_READ_SIG
#error "PUSH_READ_SIG leaks from the public header"
#endif
#ifdef PUSH_READ_CHUNK
#error "PUSH_READ_CHUNK leaks from the public header"
#endif
#ifdef PUSH_READ_IDAT
#error "PUSH_READ_IDAT leaks from the public header"
#endif
#ifdef PUSH_SKIP
#error "PUSH_SKIP leaks from the public header"
#endif
#ifdef PUSH_READ_tEXt
#error "PUSH_READ_tEXt leaks from the public header"
#endif
#ifdef PUSH_READ_zTXt
#error "PUSH_READ_zTXt leaks from the public header"
#endif
#ifdef PUSH_DONE
#error "PUSH_DONE leaks from the public header"
#endif
#ifdef PUSH_READ_iTXt
#error "PUSH_READ_iTXt leaks from the public header"
#endif

/* Requests that give 8-bit RGBA for palette images with transparency,
 * gray-alpha and RGB-alpha images at any depth. */
#define TO_RGBA8 (PNG_TRANSFORM_EXPAND | PNG_TRANSFORM_STRIP_16 | PNG_TRANSFORM_GRAY_TO_RGB)

/* Writes a text line with width and height to stdout, then the pixels as raw bytes. The exit
   status is 2 for wrong usage, 1 when the file cannot be opened, read or delivered as 8-bit RGBA,
   and 0 on success. Messages go to stderr, so they never mix with the pixel data. */
int main(int argc, char **argv) {
    /* argc counts the program name, so 2 means exactly one file argument. */
    if (argc != 2) {
        fputs("usage: read_rgba8 FILE\n", stderr);
        return 2;
    }
    /* Binary mode matters on platforms that translate line endings in text mode: the PNG signature
       contains both a CR LF pair and a lone LF and would no longer match. */
    FILE *f = fopen(argv[1], "rb");
    if (f == NULL) {
        /* Comes directly after the failed fopen, before another library call can change errno. */
        perror(argv[1]);
        return 1;
    }
    /* The version text is the one this program was compiled with, which lets the library compare
       it with its own. The three NULLs stand for the error pointer and the error and warning
       handlers, so the library's default handling applies and errors come back through the setjmp
       below. */
    png_context *ctx = png_create_read_struct(PNG_VERSION_TEXT, NULL, NULL, NULL);
    /* Depends on the context, so a failed first call gives a null info as well and the single
       check below covers both. */
    png_info_record *info = ctx ? png_create_info_struct(ctx) : NULL;
    if (info == NULL) return 1;
    /* setjmp returns 0 the first time and the program goes on. An error in a later library call
       jumps back here with a nonzero value and enters the branch. This has to be set up before the
       first call that can fail while reading. Passing longjmp and the size of jmp_buf as the
       caller sees them lets the library use this program's own C runtime types. ctx, info and f
       get their values before setjmp and are not changed while reading, so they are still valid in
       the branch without being volatile. */
    if (setjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)))) {
        /* Takes the addresses of the pointers and releases both records, including rows already
           allocated for the image. The last argument would be a second info record for the chunks
           after the image, which this program does not use. */
        png_destroy_read_struct(&ctx, &info, NULL);
        /* The library only borrows the stream from png_init_io, so closing it stays with the
           caller, here and at the end of main. */
        fclose(f);
        return 1;
    }
    /* Must come before the read. The stream still stands at its first byte, so the library reads
       and checks the signature itself. */
    png_init_io(ctx, f);
    /* Does the whole job in one call: header, transformations and rows, which end up in memory
       that belongs to info. For example, a 16-bit gray-alpha pixel of 4 bytes is reduced to 2
       bytes, and turning gray into RGB makes it 4 again, now as R, G, B, A. A palette index with
       transparency expands straight to those four bytes. */
    png_read_png(ctx, info, TO_RGBA8);

    /* Asked after the read, these functions describe the rows as transformed, not as stored in the
       file. The check below relies on that. */
    uint32_t width = png_get_image_width(ctx, info), height = png_get_image_height(ctx, info);
    /* None of the requested transformations adds alpha to an image that has no transparency, so an
       opaque image is refused here and not written with a wrong layout. With a width of 3, RGBA
       rows have 12 bytes, whereas opaque RGB rows have 3 channels and 9 bytes. The four conditions
       describe one layout from different sides, which also tests that the public getters agree
       with each other. */
    if (png_get_color_type(ctx, info) != PNG_COLOR_TYPE_RGB_ALPHA ||
        png_get_bit_depth(ctx, info) != 8 || png_get_channels(ctx, info) != 4 ||
        png_get_rowbytes(ctx, info) != 4 * width) {
        /* Nothing has been written to stdout at this point, so a refused image leaves the output
           empty. */
        fputs("read_rgba8: the rows are not 8-bit RGBA\n", stderr);
        return 1;
    }
    /* The row pointers and the rows belong to info. They must not be freed here and are valid only
       until the records are destroyed. */
    uint8_t **rows = png_get_rows(ctx, info);
    /* The casts make the arguments match %u whatever type uint32_t is on the platform. The pixel
       bytes begin right after the newline, with no further separator. */
    printf("%u %u\n", (unsigned)width, (unsigned)height);
    /* Each row is reached through its own pointer, so they are written one at a time from top to
       bottom without padding: a 2x2 image gives two writes of 8 bytes. The cast widens width
       before the multiplication, so that the product is computed in size_t. */
    for (uint32_t y = 0; y < height; ++y) fwrite(rows[y], 1, 4 * (size_t)width, stdout);
    /* Has to follow the last use of rows, because it frees them together with info. */
    png_destroy_read_struct(&ctx, &info, NULL);
    fclose(f);
    return 0;
}
