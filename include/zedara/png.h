/* SPDX-License-Identifier: Zlib */
/* zedara: a PNG codec library.  The one public header, usable from C and C++. */
#ifndef ZEDARA_PNG_H
#define ZEDARA_PNG_H

#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>
#include <zlib.h>

/* A package that calls the library through its function table builds with
 * ZEDARA_STUB_CLIENT: the declarations then carry no export of their own. */
#if defined(ZEDARA_STUB_CLIENT)
#define ZEDARA_API
#elif defined(_WIN32)
/* Reached only when ZEDARA_STUB_CLIENT is not defined. That test comes first, so a stub client
   gets an empty ZEDARA_API on every platform. */
#define ZEDARA_API __declspec(dllexport)
#else
#define ZEDARA_API __attribute__((visibility("default")))
#endif

/* Lets the compiler drop whatever follows a call, so a function marked with it must leave by
   longjmp or by ending the process. Returning from one is undefined behaviour. */
#define ZEDARA_NORETURN __attribute__((noreturn))

#ifdef __cplusplus
extern "C" {
#endif

#define ZEDARA_VERSION_TEXT "1.4.2"
/* Two decimal digits each for the second and third parts: 1 * 10000 + 4 * 100 + 2 = 10402. It is
   typed separately from ZEDARA_VERSION_TEXT, so the two must be changed together. */
#define ZEDARA_VERSION_NUMBER 10402
#define PNG_VERSION_TEXT ZEDARA_VERSION_TEXT
#define PNG_VERSION_NUMBER ZEDARA_VERSION_NUMBER

/* ------------------------------------------------------------------ */
/* Records                                                            */
/* ------------------------------------------------------------------ */

typedef struct png_context png_context;
/* Both records are incomplete types here. Callers can hold only pointers to them and must obtain
   them from the create functions, so their layout can change without changing this header. */
typedef struct png_info_record png_info_record;

/* Three single bytes need no padding, so an array has the layout of the data of a PLTE chunk: 256
   entries take 768 bytes. */
typedef struct png_rgb_triple {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
} png_rgb_triple;

/* One record serves several colour types: index for palette images, gray for the two gray types,
   and red, green and blue for the RGB types. The compiler normally puts a padding byte after
   index, so don't compare or copy these records as raw file bytes. */
typedef struct png_color16_value {
    uint8_t index;
    uint16_t red;
    uint16_t green;
    uint16_t blue;
    uint16_t gray;
} png_color16_value;

/* Holds bit counts per channel, not sample values. An image made from 5-6-5 data would carry red
   5, green 6 and blue 5. The same record feeds the sBIT calls and the shift steps of both
   pipelines. */
typedef struct png_color8_bits {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t gray;
    uint8_t alpha;
} png_color8_bits;

typedef struct png_text_entry {
    /* Must be signed, because the codes below run from -3 to 2. The value decides which kind of
       text chunk the entry stands for, and with it whether lang and lang_key have a place in the
       file: only iTXt has those fields. */
    int32_t compression;
    char *key;
    char *text;
    uint32_t text_length;
    uint32_t itxt_length;
    char *lang;
    char *lang_key;
} png_text_entry;

/* compression codes of png_text_entry */
#define PNG_TEXT_COMPRESSION_NONE_WR (-3)
/* Each _WR code is the matching plain code minus 2: -1 becomes -3 and 0 becomes -2. They therefore
   collide with none of the codes in use for tEXt, zTXt and iTXt. */
#define PNG_TEXT_COMPRESSION_zTXt_WR (-2)
#define PNG_TEXT_COMPRESSION_NONE (-1)
#define PNG_TEXT_COMPRESSION_zTXt 0
/* The iTXt codes are the only positive ones, so a test for greater than zero separates iTXt
   entries from tEXt and zTXt. */
#define PNG_ITXT_COMPRESSION_NONE 1
#define PNG_ITXT_COMPRESSION_zTXt 2

/* Follows the tIME chunk: the full year, such as 2000, months and days counted from 1, and seconds
   up to 60 to allow for a leap second. The standard recommends universal time. */
typedef struct png_timestamp {
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
} png_timestamp;

/* Samples are 16 bits wide here whatever the palette's depth. In the file, an sPLT entry takes 6
   bytes at depth 8 and 10 at depth 16, so the size of this array does not give the chunk's size. */
typedef struct png_suggested_entry {
    uint16_t red;
    uint16_t green;
    uint16_t blue;
    uint16_t alpha;
    uint16_t frequency;
} png_suggested_entry;

typedef struct png_suggested_palette {
    char *name;
    /* The sPLT chunk allows 8 or 16. It tells how wide the samples are in the file, not how they
       are held in entries. */
    uint8_t depth;
    png_suggested_entry *entries;
    int32_t nentries;
} png_suggested_palette;

typedef struct png_unknown_record {
    /* A chunk type has four bytes; the fifth leaves room for a terminating zero so that the name
       can be used as a C string. */
    uint8_t name[5];
    uint8_t *data;
    uint32_t size;
    uint8_t location;
} png_unknown_record;

/* Describes the row as it is at the present step. Each in-place row step changes the bytes and
   this record together, and the next step trusts it, so a step that changes depth or channels must
   bring pixel_depth and rowbytes into line. */
typedef struct png_row_desc {
    uint32_t width;
    /* PNG_ROWBYTES rounds depths below 8 up to whole bytes: 10 pixels of 1 bit give (10 + 7) >> 3
       = 2. For 8 and more it multiplies by whole bytes: 10 pixels of 24 bits give 30. The
       arithmetic is 32 bits wide, so the product has to stay below 2^32. */
    uint32_t rowbytes;
    uint8_t color_type;
    uint8_t bit_depth;
    uint8_t channels;
    /* Bits for a whole pixel, bit_depth times channels: 24 for 8-bit RGB and at most 64, for
       16-bit RGBA, which fits the byte. */
    uint8_t pixel_depth;
} png_row_desc;

/* Bytes in a row of `width` pixels of `pixel_depth` bits. */
#define PNG_ROWBYTES(pixel_depth, width)                                                 \
    ((pixel_depth) >= 8 ? (uint32_t)((uint32_t)(width) * ((uint32_t)(pixel_depth) >> 3)) \
                        : (uint32_t)(((uint32_t)(width) * (uint32_t)(pixel_depth) + 7) >> 3))

/* ------------------------------------------------------------------ */
/* Callbacks                                                          */
/* ------------------------------------------------------------------ */

typedef void (*png_error_cb)(png_context *, const char *);
/* Serves both directions. Nothing is returned, so a callback cannot report a short transfer: it
   must move all the bytes asked for or call png_error, as the fuzz target's read callback does. */
typedef void (*png_rw_cb)(png_context *, uint8_t *, uint32_t);
typedef void (*png_flush_cb)(png_context *);
/* The 32-bit size limits a single request to less than 4 GiB, also on 64-bit hosts. */
typedef void *(*png_malloc_cb)(png_context *, uint32_t);
typedef void (*png_free_cb)(png_context *, void *);
typedef void (*png_longjmp_cb)(jmp_buf, int);
typedef void (*png_row_status_cb)(png_context *, uint32_t, int);
/* Has no argument for the caller's own data. A callback fetches it from the context with
   png_get_user_transform_ptr. One that changes the pixel format has to update the row description
   as well. */
typedef void (*png_user_transform_cb)(png_context *, png_row_desc *, uint8_t *);
typedef int (*png_user_chunk_cb)(png_context *, png_unknown_record *);
/* The place for transform requests in a push read, since the header is known and no row has been
   delivered yet. The fuzz target asks for interlace handling here and then calls
   png_read_update_info. */
typedef void (*png_progressive_info_cb)(png_context *, png_info_record *);
/* The arguments are the new row, its number and the pass. With interlacing the same row number can
   come several times, so the receiver must keep its rows between calls and merge into them. */
typedef void (*png_progressive_row_cb)(png_context *, uint8_t *, uint32_t, int);
typedef void (*png_progressive_end_cb)(png_context *, png_info_record *);

/* ------------------------------------------------------------------ */
/* Bit values                                                         */
/* ------------------------------------------------------------------ */

/* colour types and their bits */
#define PNG_COLOR_MASK_PALETTE 0x01
/* Colour types are sums of these bits: 2 is colour, 3 is colour plus palette, 6 is colour plus
   alpha. Since a palette image has this bit too, testing it alone does not show that pixels hold
   RGB samples. */
#define PNG_COLOR_MASK_COLOR 0x02
#define PNG_COLOR_MASK_ALPHA 0x04
#define PNG_COLOR_TYPE_GRAY 0
#define PNG_COLOR_TYPE_RGB 2
/* One channel, holding an index, at 1, 2, 4 or 8 bits. The standard has no 16-bit palette images. */
#define PNG_COLOR_TYPE_PALETTE 3
#define PNG_COLOR_TYPE_GRAY_ALPHA 4
#define PNG_COLOR_TYPE_RGB_ALPHA 6

/* io_state */
#define PNG_IO_READING 0x01u
/* The low bits give the direction and the high bits the position in the stream, and they combine:
   0x21 is reading a chunk header, 0x42 is writing chunk data. Mask before comparing. */
#define PNG_IO_WRITING 0x02u
#define PNG_IO_SIGNATURE 0x10u
#define PNG_IO_CHUNK_HDR 0x20u
#define PNG_IO_CHUNK_DATA 0x40u
#define PNG_IO_CHUNK_CRC 0x80u

/* mng_features */
#define PNG_MNG_ALLOW_EMPTY_PLTE 0x01u
/* Concerns filter method 64 of the MNG format, the value of PNG_INTRAPIXEL_DIFFERENCING below.
   Plain PNG knows only method 0. */
#define PNG_MNG_ALLOW_FILTER_64 0x04u

/* valid */
#define PNG_INFO_gAMA 0x0001u
/* Each bit stands for one chunk whose values are present in the information record. png_get_valid
   and png_set_invalid take these bits, and they can be combined with OR. */
#define PNG_INFO_sBIT 0x0002u
#define PNG_INFO_cHRM 0x0004u
#define PNG_INFO_PLTE 0x0008u
#define PNG_INFO_tRNS 0x0010u
#define PNG_INFO_bKGD 0x0020u
#define PNG_INFO_hIST 0x0040u
#define PNG_INFO_pHYs 0x0080u
#define PNG_INFO_oFFs 0x0100u
#define PNG_INFO_tIME 0x0200u
#define PNG_INFO_pCAL 0x0400u
#define PNG_INFO_sRGB 0x0800u
#define PNG_INFO_iCCP 0x1000u
#define PNG_INFO_sPLT 0x2000u
#define PNG_INFO_sCAL 0x4000u
#define PNG_INFO_IDAT 0x8000u
/* From here on the bits lie above 16, so a mask kept in a 16-bit variable would lose the
   third-edition chunks. */
#define PNG_INFO_acTL 0x10000u
#define PNG_INFO_cICP 0x20000u
#define PNG_INFO_mDCV 0x40000u
#define PNG_INFO_cLLI 0x80000u
#define PNG_INFO_eXIf 0x100000u

/* header fields */
#define PNG_INTERLACE_NONE 0
/* Adam7 sends the image in seven passes, each a sparse subset of the pixels. In small images some
   passes are empty: a 1 by 1 image has pixels only in the first. */
#define PNG_INTERLACE_ADAM7 1
#define PNG_COMPRESSION_TYPE_BASE 0
#define PNG_FILTER_TYPE_BASE 0
#define PNG_INTRAPIXEL_DIFFERENCING 64

/* sRGB rendering intents */
#define PNG_sRGB_INTENT_PERCEPTUAL 0
#define PNG_sRGB_INTENT_RELATIVE 1
#define PNG_sRGB_INTENT_SATURATION 2
#define PNG_sRGB_INTENT_ABSOLUTE 3

/* units of oFFs, pHYs and sCAL; pCAL equation types */
#define PNG_OFFSET_PIXEL 0
#define PNG_OFFSET_MICROMETER 1
#define PNG_RESOLUTION_UNKNOWN 0
/* The unit of pHYs is pixels per metre, not per inch: 72 per inch is 72 / 0.0254, about 2835. With
   the unknown unit only the ratio of the two numbers has a meaning. */
#define PNG_RESOLUTION_METER 1
#define PNG_SCALE_UNKNOWN 0
#define PNG_SCALE_METER 1
#define PNG_SCALE_RADIAN 2
#define PNG_EQUATION_LINEAR 0
/* The equation type fixes how many parameters a pCAL chunk must carry: 2 for linear, 3 for base e,
   3 for arbitrary base and 4 for hyperbolic. */
#define PNG_EQUATION_BASE_E 1
#define PNG_EQUATION_ARBITRARY 2
#define PNG_EQUATION_HYPERBOLIC 3

/* where an unknown chunk stood (png_unknown_record.location) */
#define PNG_HAVE_IHDR 0x01
#define PNG_HAVE_PLTE 0x02
#define PNG_HAVE_IDAT 0x04
#define PNG_AFTER_IDAT 0x08

/* free_mask and the item masks of png_free_data / png_data_freer */
#define PNG_FREE_HIST 0x0008u
/* These bits are unrelated to the PNG_INFO ones, although the numbers overlap: 0x0010 is the ICC
   profile here but tRNS there, and 0x1000 is the palette here but iCCP there. The compiler cannot
   notice a mix-up. */
#define PNG_FREE_ICCP 0x0010u
#define PNG_FREE_SPLT 0x0020u
#define PNG_FREE_ROWS 0x0040u
#define PNG_FREE_PCAL 0x0080u
#define PNG_FREE_SCAL 0x0100u
#define PNG_FREE_UNKN 0x0200u
#define PNG_FREE_LIST 0x0400u
#define PNG_FREE_PLTE 0x1000u
#define PNG_FREE_TRNS 0x2000u
#define PNG_FREE_TEXT 0x4000u
#define PNG_FREE_EXIF 0x0800u
/* Covers bits 0 to 14, which includes every named item above. A new item at 0x8000 or higher would
   need this mask widened. */
#define PNG_FREE_ALL 0x7FFFu

/* png_data_freer: who frees */
#define PNG_DESTROY_WILL_FREE_DATA 1
/* The opposite of PNG_DESTROY_WILL_FREE_DATA. The choice is made per item through the mask of
   png_data_freer, so one record can hold blocks of both kinds. */
#define PNG_USER_WILL_FREE_DATA 2

/* record kinds of png_create_struct */
#define PNG_STRUCT_TYPE_CONTEXT 1
#define PNG_STRUCT_TYPE_INFO 2

/* ------------------------------------------------------------------ */
/* Errors and warnings                                                */
/* ------------------------------------------------------------------ */

ZEDARA_API void png_set_error_fn(png_context *ctx, void *error_ptr, png_error_cb error_fn,
                                 png_error_cb warning_fn);
ZEDARA_API void *png_get_error_ptr(png_context *ctx);
/* Returns the address of a jmp_buf, which the caller then passes to setjmp. The size of that type
   depends on the C library, so it is handed over along with the function. */
ZEDARA_API jmp_buf *png_set_longjmp_fn(png_context *ctx, png_longjmp_cb longjmp_fn,
                                       uint32_t jmp_buf_size);
/* Unlike png_error this one is not noreturn: execution goes on after the call, so the caller still
   has to deal with the odd value itself. */
ZEDARA_API void png_warning(png_context *ctx, const char *message);
ZEDARA_API void png_chunk_warning(png_context *ctx, const char *message);
/* An installed error callback must not come back. In C++ a longjmp past objects with destructors
   is undefined behaviour, so code between setjmp and a library call should hold only plain data. */
ZEDARA_API ZEDARA_NORETURN void png_error(png_context *ctx, const char *message);
ZEDARA_API ZEDARA_NORETURN void png_chunk_error(png_context *ctx, const char *message);

/* ------------------------------------------------------------------ */
/* Memory                                                             */
/* ------------------------------------------------------------------ */

ZEDARA_API void *png_create_struct(int kind);
/* Takes a PNG_STRUCT_TYPE kind and returns an untyped pointer, so the caller's cast must match the
   kind it asked for. */
ZEDARA_API void *png_create_struct_2(int kind, png_malloc_cb malloc_fn, void *mem_ptr);
ZEDARA_API void png_destroy_struct(void *record);
ZEDARA_API void png_destroy_struct_2(void *record, png_free_cb free_fn, void *mem_ptr);
ZEDARA_API void *png_malloc(png_context *ctx, uint32_t size);
ZEDARA_API void *png_malloc_warn(png_context *ctx, uint32_t size);
ZEDARA_API void *png_calloc(png_context *ctx, uint32_t size);
ZEDARA_API void png_free(png_context *ctx, void *ptr);
ZEDARA_API void *png_malloc_default(png_context *ctx, uint32_t size);
ZEDARA_API void png_free_default(png_context *ctx, void *ptr);
/* Needs an existing context, so it cannot affect the allocation of the context itself; the _2
   create functions can. Set both functions together, and don't change them while blocks from the
   old pair are still in use. */
ZEDARA_API void png_set_mem_fn(png_context *ctx, void *mem_ptr, png_malloc_cb malloc_fn,
                               png_free_cb free_fn);
ZEDARA_API void *png_get_mem_ptr(png_context *ctx);
/* Has the signature zlib expects for its alloc_func. The request is for items * size bytes, and
   opaque is whatever pointer was stored in the z_stream, passed back unchanged. */
ZEDARA_API voidpf png_zalloc(voidpf opaque, uInt items, uInt size);
/* The matching free_func for zlib. It must accept the same opaque pointer and release blocks that
   came from png_zalloc. */
ZEDARA_API void png_zfree(voidpf opaque, voidpf ptr);

/* ------------------------------------------------------------------ */
/* Information record                                                 */
/* ------------------------------------------------------------------ */

ZEDARA_API png_info_record *png_create_info_struct(png_context *ctx);
ZEDARA_API void png_info_init_3(png_info_record **info_ptr, uint32_t info_size);
/* Takes the address of the caller's pointer, unlike png_info_destroy, which takes the record
   itself and so cannot change the caller's variable. */
ZEDARA_API void png_destroy_info_struct(png_context *ctx, png_info_record **info_ptr);
ZEDARA_API void png_info_destroy(png_context *ctx, png_info_record *info);
ZEDARA_API void png_data_freer(png_context *ctx, png_info_record *info, int freer, uint32_t mask);
/* num picks one element when the mask names a list, such as text entries or suggested palettes, of
   which a record can hold several. */
ZEDARA_API void png_free_data(png_context *ctx, png_info_record *info, uint32_t mask, int num);

/* ------------------------------------------------------------------ */
/* Context creation and destruction                                   */
/* ------------------------------------------------------------------ */

ZEDARA_API png_context *png_create_read_struct(const char *user_version, void *error_ptr,
                                               png_error_cb error_fn, png_error_cb warning_fn);
/* Adds the memory callbacks to the create call because the context is the first thing allocated. A
   program that must control every allocation needs this form. */
ZEDARA_API png_context *png_create_read_struct_2(const char *user_version, void *error_ptr,
                                                 png_error_cb error_fn, png_error_cb warning_fn,
                                                 void *mem_ptr, png_malloc_cb malloc_fn,
                                                 png_free_cb free_fn);
/* The fuzz target passes the same text as ZEDARA_VERSION_TEXT. Passing the macro from this header
   tells the library which header the caller was built with. */
ZEDARA_API png_context *png_create_write_struct(const char *user_version, void *error_ptr,
                                                png_error_cb error_fn, png_error_cb warning_fn);
ZEDARA_API png_context *png_create_write_struct_2(const char *user_version, void *error_ptr,
                                                  png_error_cb error_fn, png_error_cb warning_fn,
                                                  void *mem_ptr, png_malloc_cb malloc_fn,
                                                  png_free_cb free_fn);
ZEDARA_API void png_destroy_read_struct(png_context **ctx_ptr, png_info_record **info_ptr,
                                        png_info_record **end_info_ptr);
ZEDARA_API void png_destroy_write_struct(png_context **ctx_ptr, png_info_record **info_ptr);
ZEDARA_API void png_read_destroy(png_context *ctx, png_info_record *info,
                                 png_info_record *end_info);
ZEDARA_API void png_write_destroy(png_context *ctx);
ZEDARA_API int32_t png_reset_zstream(png_context *ctx);

/* ------------------------------------------------------------------ */
/* Byte I/O, CRC, signature, integer encoding                         */
/* ------------------------------------------------------------------ */

ZEDARA_API void png_set_read_fn(png_context *ctx, void *io_ptr, png_rw_cb read_fn);
/* Sets both output callbacks at once. The I/O pointer is stored in the context, where the write
   callback finds it through png_get_io_ptr, as the fuzz target's sink_write does. */
ZEDARA_API void png_set_write_fn(png_context *ctx, void *io_ptr, png_rw_cb write_fn,
                                 png_flush_cb flush_fn);
/* Open the file in binary mode. On Windows, text mode translates line-end bytes and would damage
   the compressed data and the signature. */
ZEDARA_API void png_init_io(png_context *ctx, FILE *fp);
/* The context has one I/O pointer. The progressive reader stores its own pointer in the same
   place, so png_get_progressive_ptr and png_get_io_ptr read the same field. */
ZEDARA_API void *png_get_io_ptr(png_context *ctx);
ZEDARA_API void png_read_data(png_context *ctx, uint8_t *data, uint32_t length);
ZEDARA_API void png_write_data(png_context *ctx, uint8_t *data, uint32_t length);
ZEDARA_API void png_flush(png_context *ctx);
ZEDARA_API void png_default_read_data(png_context *ctx, uint8_t *data, uint32_t length);
ZEDARA_API void png_default_write_data(png_context *ctx, uint8_t *data, uint32_t length);
ZEDARA_API void png_default_flush(png_context *ctx);
ZEDARA_API void png_reset_crc(png_context *ctx);
/* Runs over the bytes in pieces. The CRC of a chunk covers the type and the data but not the
   length field, so the sequence is png_reset_crc, the four type bytes, then the data in order. */
ZEDARA_API void png_calculate_crc(png_context *ctx, const uint8_t *data, uint32_t length);
/* For a caller that has itself handled some of the eight signature bytes, for example to recognise
   the file type before creating a context. */
ZEDARA_API void png_set_sig_bytes(png_context *ctx, int32_t num_bytes);
ZEDARA_API int32_t png_sig_cmp(const uint8_t *sig, uint32_t start, uint32_t num_to_check);
/* PNG integers have the high byte first: 0x0102 is stored as 00 00 01 02. The buffer needs four
   bytes and no special alignment. */
ZEDARA_API void png_save_uint_32(uint8_t *buf, uint32_t value);
ZEDARA_API void png_save_int_32(uint8_t *buf, int32_t value);
/* The parameter is wider than the two bytes stored, so values above 65535 cannot be represented in
   the result. */
ZEDARA_API void png_save_uint_16(uint8_t *buf, unsigned int value);
ZEDARA_API uint32_t png_get_io_state(png_context *ctx);
ZEDARA_API uint8_t *png_get_io_chunk_name(png_context *ctx);

/* ------------------------------------------------------------------ */
/* Version text and time conversion                                   */
/* ------------------------------------------------------------------ */

ZEDARA_API uint32_t png_access_version_number(void);
ZEDARA_API const char *png_get_Zozedaz_ver(png_context *ctx);
ZEDARA_API const char *png_get_header_ver(png_context *ctx);
ZEDARA_API const char *png_get_copyright(png_context *ctx);
ZEDARA_API const char *png_get_header_version(png_context *ctx);
/* What this build inflates and whole-image deflates on, as static texts such
   as "ISA-L 2.30", "libdeflate 1.14" or "zlib 1.2.13". */
ZEDARA_API const char *png_get_inflate_back_end(void);
ZEDARA_API const char *png_get_deflate_back_end(void);
ZEDARA_API char *png_convert_to_rfc1123(png_context *ctx, png_timestamp *ptime);
ZEDARA_API void png_convert_from_struct_tm(png_timestamp *ptime, const struct tm *ttime);
ZEDARA_API void png_convert_from_time_t(png_timestamp *ptime, time_t ttime);

/* ==== info setters and getters (src/info) ==== */

/* header, palette, transparency */
ZEDARA_API void png_check_IHDR(png_context *ctx, uint32_t width, uint32_t height, int bit_depth,
                               int color_type, int interlace_method, int compression_method,
                               int filter_method);
/* The last three numbers are interlace, compression, filter, as in png_check_IHDR and
   png_get_IHDR. png_write_IHDR has compression, filter, interlace. All are plain int, so a swapped
   call compiles. */
ZEDARA_API void png_set_IHDR(png_context *ctx, png_info_record *info, uint32_t width,
                             uint32_t height, int bit_depth, int color_type, int interlace_method,
                             int compression_method, int filter_method);
/* A palette has 1 to 256 entries and no more than the bit depth can index, such as 16 for depth 4. */
ZEDARA_API void png_set_PLTE(png_context *ctx, png_info_record *info, const png_rgb_triple *palette,
                             int num_palette);
/* Uses one of two forms. Palette images pass alpha and count, one alpha value per leading palette
   entry; gray and RGB images pass a single transparent colour. The fuzz target gives null for the
   unused one. Types with an alpha channel may not have this chunk. */
ZEDARA_API void png_set_tRNS(png_context *ctx, png_info_record *info, const uint8_t *alpha,
                             int count, const png_color16_value *transparent_color);
/* Has no count parameter. A hIST chunk holds one value per palette entry, so the palette must be
   known first and the array must be as long as it. */
ZEDARA_API void png_set_hIST(png_context *ctx, png_info_record *info, const uint16_t *hist);
ZEDARA_API void png_set_bKGD(png_context *ctx, png_info_record *info,
                             const png_color16_value *background);
ZEDARA_API void png_set_sBIT(png_context *ctx, png_info_record *info,
                             const png_color8_bits *significant_bits);

/* colour: gamma, chromaticities, sRGB, ICC profile */
ZEDARA_API void png_set_gAMA(png_context *ctx, png_info_record *info, double gamma);
/* The integer is the gamma times 100000, as in the file: 0.45455 becomes 45455. */
ZEDARA_API void png_set_gAMA_fixed(png_context *ctx, png_info_record *info, int32_t gamma);
ZEDARA_API void png_set_cHRM(png_context *ctx, png_info_record *info, double white_x,
                             double white_y, double red_x, double red_y, double green_x,
                             double green_y, double blue_x, double blue_y);
/* Also in units of 1/100000, with the white point first: a white_x of 0.3127 is 31270. The mDCV
   calls further down use another unit and put white last. */
ZEDARA_API void png_set_cHRM_fixed(png_context *ctx, png_info_record *info, int32_t white_x,
                                   int32_t white_y, int32_t red_x, int32_t red_y, int32_t green_x,
                                   int32_t green_y, int32_t blue_x, int32_t blue_y);
ZEDARA_API int32_t png_check_cHRM_fixed(png_context *ctx, int32_t white_x, int32_t white_y,
                                        int32_t red_x, int32_t red_y, int32_t green_x,
                                        int32_t green_y, int32_t blue_x, int32_t blue_y);
/* Splits the full product into two halves, for code that must compare products too big for 32
   bits: 0x10000 times 0x10000 gives high 1 and low 0. */
ZEDARA_API void png_64bit_product(uint32_t a, uint32_t b, uint32_t *high, uint32_t *low);
ZEDARA_API void png_set_sRGB(png_context *ctx, png_info_record *info, int intent);
/* For readers that ignore sRGB the standard gives matching values to write beside it: a gamma of
   45455 and, among the chromaticities, a white point of 31270 and 32900. */
ZEDARA_API void png_set_sRGB_gAMA_and_cHRM(png_context *ctx, png_info_record *info, int intent);
ZEDARA_API void png_set_iCCP(png_context *ctx, png_info_record *info, const char *name,
                             int compression_type, const uint8_t *profile, uint32_t length);

/* geometry and time */
ZEDARA_API void png_set_oFFs(png_context *ctx, png_info_record *info, int32_t x_offset,
                             int32_t y_offset, int unit);
ZEDARA_API void png_set_pHYs(png_context *ctx, png_info_record *info, uint32_t x_pixels_per_unit,
                             uint32_t y_pixels_per_unit, int unit);
/* params points to nparams strings, not numbers, because the chunk stores its parameters as text.
   nparams has to agree with the equation type. */
ZEDARA_API void png_set_pCAL(png_context *ctx, png_info_record *info, const char *purpose,
                             int32_t x0, int32_t x1, int type, int nparams, const char *units,
                             char *const *params);
ZEDARA_API void png_set_sCAL(png_context *ctx, png_info_record *info, int unit, double width,
                             double height);
ZEDARA_API void png_set_tIME(png_context *ctx, png_info_record *info,
                             const png_timestamp *time_stamp);

/* lists: text, suggested palettes, unknown chunks; rows; validity */
ZEDARA_API void png_set_text(png_context *ctx, png_info_record *info, const png_text_entry *entries,
                             int count);
ZEDARA_API int32_t png_set_text_2(png_context *ctx, png_info_record *info,
                                  const png_text_entry *entries, int count);
ZEDARA_API void png_set_sPLT(png_context *ctx, png_info_record *info,
                             const png_suggested_palette *palettes, int count);
ZEDARA_API void png_set_unknown_chunks(png_context *ctx, png_info_record *info,
                                       const png_unknown_record *chunks, int count);
ZEDARA_API void png_set_unknown_chunk_location(png_context *ctx, png_info_record *info, int index,
                                               int location);
ZEDARA_API void png_set_rows(png_context *ctx, png_info_record *info, uint8_t **rows);
/* Takes PNG_INFO bits, not PNG_FREE bits. */
ZEDARA_API void png_set_invalid(png_context *ctx, png_info_record *info, int mask);

/* context limits and features */
ZEDARA_API void png_set_user_limits(png_context *ctx, uint32_t width_max, uint32_t height_max);
ZEDARA_API void png_set_chunk_cache_max(png_context *ctx, uint32_t count);
ZEDARA_API void png_set_chunk_malloc_max(png_context *ctx, uint32_t size);
ZEDARA_API void png_set_compression_buffer_size(png_context *ctx, uint32_t size);
ZEDARA_API uint32_t png_permit_mng_features(png_context *ctx, uint32_t features);

/* scalar getters */
ZEDARA_API uint32_t png_get_valid(png_context *ctx, png_info_record *info, uint32_t mask);
/* Ask again after png_read_update_info, since transformations change the row format: 100 gray
   pixels of 1 bit take 13 bytes in the file but 300 as 8-bit RGB. Row buffers must be sized from
   the later value. */
ZEDARA_API uint32_t png_get_rowbytes(png_context *ctx, png_info_record *info);
ZEDARA_API uint8_t **png_get_rows(png_context *ctx, png_info_record *info);
ZEDARA_API uint32_t png_get_image_width(png_context *ctx, png_info_record *info);
ZEDARA_API uint32_t png_get_image_height(png_context *ctx, png_info_record *info);
ZEDARA_API uint8_t png_get_bit_depth(png_context *ctx, png_info_record *info);
ZEDARA_API uint8_t png_get_color_type(png_context *ctx, png_info_record *info);
ZEDARA_API uint8_t png_get_filter_type(png_context *ctx, png_info_record *info);
ZEDARA_API uint8_t png_get_interlace_type(png_context *ctx, png_info_record *info);
ZEDARA_API uint8_t png_get_compression_type(png_context *ctx, png_info_record *info);
ZEDARA_API uint8_t png_get_channels(png_context *ctx, png_info_record *info);
ZEDARA_API uint8_t *png_get_signature(png_context *ctx, png_info_record *info);

/* derived pHYs and oFFs getters */
ZEDARA_API uint32_t png_get_x_pixels_per_meter(png_context *ctx, png_info_record *info);
ZEDARA_API uint32_t png_get_y_pixels_per_meter(png_context *ctx, png_info_record *info);
ZEDARA_API uint32_t png_get_pixels_per_meter(png_context *ctx, png_info_record *info);
ZEDARA_API float png_get_pixel_aspect_ratio(png_context *ctx, png_info_record *info);
ZEDARA_API int32_t png_get_x_offset_microns(png_context *ctx, png_info_record *info);
ZEDARA_API int32_t png_get_y_offset_microns(png_context *ctx, png_info_record *info);
ZEDARA_API int32_t png_get_x_offset_pixels(png_context *ctx, png_info_record *info);
ZEDARA_API int32_t png_get_y_offset_pixels(png_context *ctx, png_info_record *info);

/* chunk getters: the chunk's valid bit when the outputs were filled, else 0 */
ZEDARA_API uint32_t png_get_IHDR(png_context *ctx, png_info_record *info, uint32_t *width,
                                 uint32_t *height, int *bit_depth, int *color_type,
                                 int *interlace_method, int *compression_method,
                                 int *filter_method);
ZEDARA_API uint32_t png_get_PLTE(png_context *ctx, png_info_record *info, png_rgb_triple **palette,
                                 int *num_palette);
ZEDARA_API uint32_t png_get_tRNS(png_context *ctx, png_info_record *info, uint8_t **alpha,
                                 int *count, png_color16_value **transparent_color);
ZEDARA_API uint32_t png_get_hIST(png_context *ctx, png_info_record *info, uint16_t **hist);
ZEDARA_API uint32_t png_get_bKGD(png_context *ctx, png_info_record *info,
                                 png_color16_value **background);
ZEDARA_API uint32_t png_get_sBIT(png_context *ctx, png_info_record *info,
                                 png_color8_bits **significant_bits);
ZEDARA_API uint32_t png_get_gAMA(png_context *ctx, png_info_record *info, double *gamma);
ZEDARA_API uint32_t png_get_gAMA_fixed(png_context *ctx, png_info_record *info, int32_t *gamma);
ZEDARA_API uint32_t png_get_cHRM(png_context *ctx, png_info_record *info, double *white_x,
                                 double *white_y, double *red_x, double *red_y, double *green_x,
                                 double *green_y, double *blue_x, double *blue_y);
ZEDARA_API uint32_t png_get_cHRM_fixed(png_context *ctx, png_info_record *info, int32_t *white_x,
                                       int32_t *white_y, int32_t *red_x, int32_t *red_y,
                                       int32_t *green_x, int32_t *green_y, int32_t *blue_x,
                                       int32_t *blue_y);
ZEDARA_API uint32_t png_get_sRGB(png_context *ctx, png_info_record *info, int *intent);
ZEDARA_API uint32_t png_get_iCCP(png_context *ctx, png_info_record *info, char **name,
                                 int *compression_type, uint8_t **profile, uint32_t *length);
ZEDARA_API uint32_t png_get_oFFs(png_context *ctx, png_info_record *info, int32_t *x_offset,
                                 int32_t *y_offset, int *unit);
ZEDARA_API uint32_t png_get_pHYs(png_context *ctx, png_info_record *info,
                                 uint32_t *x_pixels_per_unit, uint32_t *y_pixels_per_unit,
                                 int *unit);
ZEDARA_API uint32_t png_get_pCAL(png_context *ctx, png_info_record *info, char **purpose,
                                 int32_t *x0, int32_t *x1, int *type, int *nparams, char **units,
                                 char ***params);
ZEDARA_API uint32_t png_get_sCAL(png_context *ctx, png_info_record *info, int *unit, double *width,
                                 double *height);
ZEDARA_API uint32_t png_get_tIME(png_context *ctx, png_info_record *info,
                                 png_timestamp **time_stamp);
/* No PNG_INFO bit exists for text or unknown chunks, so png_get_valid cannot tell whether there
   are any; use this call and png_get_unknown_chunks. */
ZEDARA_API uint32_t png_get_text(png_context *ctx, png_info_record *info, png_text_entry **entries,
                                 int *count);
ZEDARA_API uint32_t png_get_sPLT(png_context *ctx, png_info_record *info,
                                 png_suggested_palette **palettes);
ZEDARA_API uint32_t png_get_unknown_chunks(png_context *ctx, png_info_record *info,
                                           png_unknown_record **chunks);

/* context getters */
ZEDARA_API uint8_t png_get_rgb_to_gray_status(png_context *ctx);
ZEDARA_API void *png_get_user_chunk_ptr(png_context *ctx);
ZEDARA_API uint32_t png_get_compression_buffer_size(png_context *ctx);
ZEDARA_API uint32_t png_get_user_width_max(png_context *ctx);
ZEDARA_API uint32_t png_get_user_height_max(png_context *ctx);
ZEDARA_API uint32_t png_get_chunk_cache_max(png_context *ctx);
ZEDARA_API uint32_t png_get_chunk_malloc_max(png_context *ctx);

/* ==== end info setters and getters ==== */

/* ==== chunk stream, critical chunks, compressed data, chunk loops (src/read) ==== */

/* Chunk primitives.  Every chunk reader is called as reader(ctx, info, length)
 * with the chunk header consumed and the data and CRC still unread. */
ZEDARA_API uint32_t png_read_chunk_header(png_context *ctx);
/* The standard limits lengths and dimensions to 2^31 - 1, so a four-byte value with its top bit
   set is invalid although it fits uint32_t. The context is needed to report that. */
ZEDARA_API uint32_t png_get_uint_31(png_context *ctx, const uint8_t *buf);
ZEDARA_API void png_crc_read(png_context *ctx, uint8_t *buf, uint32_t length);
/* skip is the number of data bytes the reader left unread. They still have to pass through the CRC
   before the stored value can be compared: after 6 bytes of a 10-byte chunk, skip is 4. */
ZEDARA_API int png_crc_finish(png_context *ctx, uint32_t skip);
ZEDARA_API int png_crc_error(png_context *ctx);
/* A type must consist of four ASCII letters, and their case carries flags. An uppercase first
   letter, as in IDAT, marks a critical chunk; a lowercase one, as in tEXt, an ancillary chunk. */
ZEDARA_API void png_check_chunk_name(png_context *ctx, const uint8_t *chunk_name);

/* png_set_filler positions */
#define PNG_FILLER_BEFORE 0
#define PNG_FILLER_AFTER 1

/* png_set_background gamma codes */
#define PNG_BACKGROUND_GAMMA_UNKNOWN 0
#define PNG_BACKGROUND_GAMMA_SCREEN 1
#define PNG_BACKGROUND_GAMMA_FILE 2
#define PNG_BACKGROUND_GAMMA_UNIQUE 3

/* png_set_rgb_to_gray error actions */
#define PNG_ERROR_ACTION_NONE 1
#define PNG_ERROR_ACTION_WARN 2
#define PNG_ERROR_ACTION_ERROR 3

/* The transform mask of png_read_png and png_write_png: each bit makes the
 * request named after it (png_read_png ignores the filler bits and PACKING,
 * png_write_png ignores STRIP_16, STRIP_ALPHA, EXPAND and GRAY_TO_RGB). */
#define PNG_TRANSFORM_IDENTITY 0x0000
#define PNG_TRANSFORM_STRIP_16 0x0001
#define PNG_TRANSFORM_STRIP_ALPHA 0x0002
#define PNG_TRANSFORM_PACKING 0x0004
#define PNG_TRANSFORM_PACKSWAP 0x0008
#define PNG_TRANSFORM_EXPAND 0x0010
#define PNG_TRANSFORM_INVERT_MONO 0x0020
#define PNG_TRANSFORM_SHIFT 0x0040
#define PNG_TRANSFORM_BGR 0x0080
#define PNG_TRANSFORM_SWAP_ALPHA 0x0100
#define PNG_TRANSFORM_SWAP_ENDIAN 0x0200
#define PNG_TRANSFORM_INVERT_ALPHA 0x0400
#define PNG_TRANSFORM_STRIP_FILLER_BEFORE 0x0800
#define PNG_TRANSFORM_STRIP_FILLER_AFTER 0x1000
#define PNG_TRANSFORM_GRAY_TO_RGB 0x2000

/* CRC actions of png_set_crc_action */
#define PNG_CRC_DEFAULT 0
#define PNG_CRC_ERROR_QUIT 1
#define PNG_CRC_WARN_DISCARD 2
#define PNG_CRC_WARN_USE 3
#define PNG_CRC_QUIET_USE 4
#define PNG_CRC_NO_CHANGE 5
/* The two kinds are set separately because losing an ancillary chunk still leaves an image, while
   losing IDAT data does not. PNG_CRC_NO_CHANGE allows changing one and leaving the other. */
ZEDARA_API void png_set_crc_action(png_context *ctx, int crit_action, int ancil_action);

/* Unknown chunks: keep codes, the keep list, the caller's chunk callback. */
#define PNG_HANDLE_CHUNK_AS_DEFAULT 0
#define PNG_HANDLE_CHUNK_NEVER 1
/* Refers to the case of the fourth letter of the type: lowercase, as in tEXt, means the chunk may
   be copied into a changed image, while gAMA with its uppercase A may not. */
#define PNG_HANDLE_CHUNK_IF_SAFE 2
#define PNG_HANDLE_CHUNK_ALWAYS 3
ZEDARA_API void png_set_keep_unknown_chunks(png_context *ctx, int keep, const uint8_t *chunk_list,
                                            int num_chunks);
ZEDARA_API int png_handle_as_unknown(png_context *ctx, const uint8_t *chunk_name);
ZEDARA_API void png_set_read_user_chunk_fn(png_context *ctx, void *user_chunk_ptr,
                                           png_user_chunk_cb read_user_chunk_fn);
ZEDARA_API void png_handle_unknown(png_context *ctx, png_info_record *info, uint32_t length);

/* Critical chunks other than IDAT */
ZEDARA_API void png_handle_IHDR(png_context *ctx, png_info_record *info, uint32_t length);
/* The length must be a multiple of 3, at most 768, because each entry takes three bytes. */
ZEDARA_API void png_handle_PLTE(png_context *ctx, png_info_record *info, uint32_t length);
ZEDARA_API void png_handle_IEND(png_context *ctx, png_info_record *info, uint32_t length);

/* Compressed chunk data: png_decompress_chunk replaces ctx->chunk_data by its
 * first prefix_length bytes followed by the inflated rest and a zero byte. */
ZEDARA_API uint32_t png_inflate(png_context *ctx, const uint8_t *data, uint32_t size,
                                uint8_t *output, uint32_t output_size);
/* With a prefix of 8 bytes and 100 inflated bytes, the new chunk_data block has 8 + 100 + 1 = 109
   bytes. Pointers into the old block must not be used after the call. */
ZEDARA_API void png_decompress_chunk(png_context *ctx, int comp_type, uint32_t chunk_length,
                                     uint32_t prefix_length, uint32_t *newlength);

/* Chunk loops of the sequential reader */
ZEDARA_API void png_read_info(png_context *ctx, png_info_record *info);
/* Belongs after the last row. Chunks such as text and tIME may stand after the image data, so
   their values are not known before this call. */
ZEDARA_API void png_read_end(png_context *ctx, png_info_record *info);

/* ==== end chunk stream, critical chunks, compressed data, chunk loops ==== */

/* ==== ancillary chunk readers (src/read/handle_*) ==== */

/* Each reader is called with the chunk header consumed (chunk_name set, CRC
   fed with the type) and consumes exactly `length` data bytes and the CRC. */
ZEDARA_API void png_handle_gAMA(png_context *ctx, png_info_record *info, uint32_t length);
ZEDARA_API void png_handle_sBIT(png_context *ctx, png_info_record *info, uint32_t length);
/* Eight four-byte numbers, so a well-formed chunk has 32 bytes. All readers here share one
   signature, which lets a caller choose one by chunk name. */
ZEDARA_API void png_handle_cHRM(png_context *ctx, png_info_record *info, uint32_t length);
ZEDARA_API void png_handle_sRGB(png_context *ctx, png_info_record *info, uint32_t length);
ZEDARA_API void png_handle_iCCP(png_context *ctx, png_info_record *info, uint32_t length);
ZEDARA_API void png_handle_sPLT(png_context *ctx, png_info_record *info, uint32_t length);
/* The valid length depends on the colour type: 2 bytes for gray, 6 for RGB, and for palettes at
   most one byte per entry. IHDR, and PLTE for palette images, must have been read before. */
ZEDARA_API void png_handle_tRNS(png_context *ctx, png_info_record *info, uint32_t length);
ZEDARA_API void png_handle_bKGD(png_context *ctx, png_info_record *info, uint32_t length);
ZEDARA_API void png_handle_hIST(png_context *ctx, png_info_record *info, uint32_t length);
ZEDARA_API void png_handle_pHYs(png_context *ctx, png_info_record *info, uint32_t length);
ZEDARA_API void png_handle_oFFs(png_context *ctx, png_info_record *info, uint32_t length);
ZEDARA_API void png_handle_pCAL(png_context *ctx, png_info_record *info, uint32_t length);
ZEDARA_API void png_handle_sCAL(png_context *ctx, png_info_record *info, uint32_t length);
ZEDARA_API void png_handle_tIME(png_context *ctx, png_info_record *info, uint32_t length);
ZEDARA_API void png_handle_tEXt(png_context *ctx, png_info_record *info, uint32_t length);
ZEDARA_API void png_handle_zTXt(png_context *ctx, png_info_record *info, uint32_t length);
ZEDARA_API void png_handle_iTXt(png_context *ctx, png_info_record *info, uint32_t length);

/* ==== end ancillary chunk readers ==== */

/* ==== row decoding and whole-image reading (src/read) ==== */

ZEDARA_API void png_read_update_info(png_context *ctx, png_info_record *info);
ZEDARA_API void png_start_read_image(png_context *ctx);
ZEDARA_API void png_read_start_row(png_context *ctx);
ZEDARA_API void png_read_row(png_context *ctx, uint8_t *row, uint8_t *display_row);
ZEDARA_API void png_read_rows(png_context *ctx, uint8_t **rows, uint8_t **display_rows,
                              uint32_t num_rows);
ZEDARA_API void png_read_image(png_context *ctx, uint8_t **rows);
/* Threads a whole-image read (png_read_image, png_read_png) may decode on:
 * 0 means one per processor core; the default, 1, starts no thread.  Two
 * are used at most: one inflates, the other unfilters and transforms. */
ZEDARA_API void png_set_decode_threads(png_context *ctx, int threads);
ZEDARA_API void png_read_finish_row(png_context *ctx);
ZEDARA_API void png_set_read_status_fn(png_context *ctx, png_row_status_cb read_row_fn);
ZEDARA_API void png_read_filter_row(png_context *ctx, png_row_desc *row_info, uint8_t *row,
                                    const uint8_t *prev_row, int filter);
ZEDARA_API void png_do_read_interlace(png_context *ctx);
ZEDARA_API void png_combine_row(png_context *ctx, uint8_t *row, int mask);
ZEDARA_API void png_read_png(png_context *ctx, png_info_record *info, int transforms);

/* ==== end row decoding and whole-image reading ==== */

/* ==== progressive reading (src/progressive) ==== */

/* Registers the callbacks of a progressive read; the pointer becomes the
 * context's io_ptr (png_get_progressive_ptr).  info_fn runs once at the first
 * IDAT chunk, row_fn for every row report (a null row: nothing new for that
 * row in this pass), end_fn once after IEND. */
ZEDARA_API void png_set_progressive_read_fn(png_context *ctx, void *progressive_ptr,
                                            png_progressive_info_cb info_fn,
                                            png_progressive_row_cb row_fn,
                                            png_progressive_end_cb end_fn);
/* Returns the pointer given to png_set_progressive_read_fn. A later png_set_read_fn or
   png_set_write_fn would replace it, since the field is shared. */
ZEDARA_API void *png_get_progressive_ptr(png_context *ctx);
/* Consumes a slice of the datastream of any size; unused bytes are kept. */
ZEDARA_API void png_process_data(png_context *ctx, png_info_record *info, uint8_t *buffer,
                                 uint32_t buffer_size);
/* Merges the row just reported for the current pass into old_row. */
ZEDARA_API void png_progressive_combine_row(png_context *ctx, uint8_t *old_row, uint8_t *new_row);

/* ==== end progressive reading ==== */

/* ==== transform requests, setup, pipeline, simple row steps (src/transform) ==== */

/* Requests made between png_read_info and png_read_update_info. */
ZEDARA_API void png_set_strip_16(png_context *ctx);
ZEDARA_API void png_set_strip_alpha(png_context *ctx);
ZEDARA_API void png_set_expand(png_context *ctx);
ZEDARA_API void png_set_palette_to_rgb(png_context *ctx);
ZEDARA_API void png_set_tRNS_to_alpha(png_context *ctx);
/* Widening to the full range multiplies by 255, 85 or 17 for 1, 2 or 4 bits, so that the largest
   sample, such as 3 at 2 bits, becomes 255. */
ZEDARA_API void png_set_expand_gray_1_2_4_to_8(png_context *ctx);
ZEDARA_API void png_set_gray_to_rgb(png_context *ctx);
ZEDARA_API void png_set_read_user_transform_fn(png_context *ctx, png_user_transform_cb fn);
/* The library cannot work out what a user callback does to the row format, so depth and channels
   have to be declared for the computed row size to be right. */
ZEDARA_API void png_set_user_transform_info(png_context *ctx, void *ptr, int depth, int channels);
ZEDARA_API void *png_get_user_transform_ptr(png_context *ctx);
ZEDARA_API void png_set_bgr(png_context *ctx);
/* PNG stores 16-bit samples high byte first. Without this request a little-endian program that
   reads them as uint16_t sees 0x1234 as 0x3412. */
ZEDARA_API void png_set_swap(png_context *ctx);
ZEDARA_API void png_set_packing(png_context *ctx);
/* The leftmost pixel lies in the high bits of a PNG byte. Reversing the order turns 0x80 into 0x01
   at depth 1 and 0x12 into 0x21 at depth 4. */
ZEDARA_API void png_set_packswap(png_context *ctx);
ZEDARA_API void png_set_shift(png_context *ctx, png_color8_bits *true_bits);
/* Call it before png_read_update_info, as both readers in the fuzz target do. */
ZEDARA_API int png_set_interlace_handling(png_context *ctx);
ZEDARA_API void png_set_filler(png_context *ctx, uint32_t filler, int position);
ZEDARA_API void png_set_add_alpha(png_context *ctx, uint32_t filler, int position);
ZEDARA_API void png_set_swap_alpha(png_context *ctx);
ZEDARA_API void png_set_invert_alpha(png_context *ctx);
ZEDARA_API void png_set_invert_mono(png_context *ctx);

/* Setup of the row machinery and the transformed row format. */
ZEDARA_API void png_init_read_transformations(png_context *ctx);
ZEDARA_API void png_read_transform_info(png_context *ctx, png_info_record *info);

/* The read pipeline over row_buf + 1 described by row_info. */
ZEDARA_API void png_do_read_transformations(png_context *ctx);

/* Read row steps: in place on `row`, updating `row_info`. */
ZEDARA_API void png_do_expand_palette(png_row_desc *row_info, uint8_t *row,
                                      const png_rgb_triple *palette, const uint8_t *alpha,
                                      int alpha_count);
ZEDARA_API void png_do_expand(png_row_desc *row_info, uint8_t *row,
                              const png_color16_value *transparent);
/* The row triples in size, so the buffer must already have room for the result: 100 gray bytes
   become 300. An in-place step that widens pixels has to work from the last pixel back, or it
   would overwrite input not yet read. */
ZEDARA_API void png_do_gray_to_rgb(png_row_desc *row_info, uint8_t *row);
ZEDARA_API void png_do_chop(png_row_desc *row_info, uint8_t *row);
/* One byte per sample afterwards: 10 pixels of 1 bit grow from 2 bytes to 10. */
ZEDARA_API void png_do_unpack(png_row_desc *row_info, uint8_t *row);
ZEDARA_API void png_do_unshift(png_row_desc *row_info, uint8_t *row,
                               const png_color8_bits *shift_bits);
ZEDARA_API void png_do_read_filler(png_row_desc *row_info, uint8_t *row, uint32_t filler,
                                   uint32_t flags);
ZEDARA_API void png_do_read_invert_alpha(png_row_desc *row_info, uint8_t *row);
ZEDARA_API void png_do_read_swap_alpha(png_row_desc *row_info, uint8_t *row);
/* Adds green back to red and blue modulo 256, the reverse of png_do_write_intrapixel. With green
   20, a red of 10 is stored as 246, and 246 + 20 = 266 wraps to 10 again. */
ZEDARA_API void png_do_read_intrapixel(png_row_desc *row_info, uint8_t *row);

/* Row steps shared by the read and write pipelines. */
ZEDARA_API void png_do_strip_filler(png_row_desc *row_info, uint8_t *row, uint32_t flags);
ZEDARA_API void png_do_invert(png_row_desc *row_info, uint8_t *row);
/* Exchanging red and blue twice restores the row, so one function can serve reading and writing.
   The same holds for png_do_invert, png_do_packswap and png_do_swap. */
ZEDARA_API void png_do_bgr(png_row_desc *row_info, uint8_t *row);
ZEDARA_API void png_do_packswap(png_row_desc *row_info, uint8_t *row);
ZEDARA_API void png_do_swap(png_row_desc *row_info, uint8_t *row);

/* ==== end transform requests, setup, pipeline, simple row steps ==== */

/* ==== gamma, background, quantize, rgb to gray (src/transform) ==== */

/* Requests made between png_read_info and png_read_update_info.
 * (png_get_rgb_to_gray_status is with the context getters.) */
ZEDARA_API void png_set_gamma(png_context *ctx, double screen_gamma, double file_gamma);
ZEDARA_API void png_set_background(png_context *ctx, const png_color16_value *background_color,
                                   int background_gamma_code, int need_expand,
                                   double background_gamma);
/* Only two weights are passed. With weights that add up to 1, blue gets the rest: red 0.2126 and
   green 0.7152 leave 0.0722. */
ZEDARA_API void png_set_rgb_to_gray(png_context *ctx, int error_action, double red, double green);
ZEDARA_API void png_set_rgb_to_gray_fixed(png_context *ctx, int error_action, int32_t red,
                                          int32_t green);
ZEDARA_API void png_set_quantize(png_context *ctx, png_rgb_triple *palette, int num_palette,
                                 int maximum_colors, const uint16_t *histogram, int full_quantize);
ZEDARA_API void png_build_grayscale_palette(int bit_depth, png_rgb_triple *palette);

/* Read row steps: in place on `row`, updating `row_info`.  A 16-bit table
 * is an array of 1 << (8 - gamma_shift) rows of 256 entries. */
ZEDARA_API void png_do_gamma(png_row_desc *row_info, uint8_t *row, const uint8_t *gamma_table,
                             uint16_t *const *gamma16_table, int gamma_shift);
/* Blending is correct only on linear light, hence the three table sets: direct gamma, into linear
   and out of it. With gamma_shift 5 a 16-bit table has 1 << 3 = 8 rows, 2048 entries in all; with
   0 it has 256 rows. */
ZEDARA_API void png_do_background(png_row_desc *row_info, uint8_t *row,
                                  const png_color16_value *transparent_color,
                                  const png_color16_value *background,
                                  const png_color16_value *background_linear,
                                  const uint8_t *gamma_table, const uint8_t *gamma_from_linear,
                                  const uint8_t *gamma_to_linear, uint16_t *const *gamma16_table,
                                  uint16_t *const *gamma16_from_linear,
                                  uint16_t *const *gamma16_to_linear, int gamma_shift);
ZEDARA_API void png_do_quantize(png_row_desc *row_info, uint8_t *row, const uint8_t *quantize_cube,
                                const uint8_t *quantize_map);
ZEDARA_API int png_do_rgb_to_gray(png_context *ctx, png_row_desc *row_info, uint8_t *row);

/* ==== end gamma, background, quantize, rgb to gray ==== */

/* ==== write driver, chunk writer, filtering (src/write) ==== */

/* filter_mask: which filter types the writer may choose */
#define PNG_FILTER_SEL_NONE 0x08u
/* Each value is 0x08 shifted left by the filter type stored in the row: Sub is type 1 and gives
   0x10, Paeth is type 4 and gives 0x80. The five bits together make 0xF8, and the low three bits
   stay free. */
#define PNG_FILTER_SEL_SUB 0x10u
#define PNG_FILTER_SEL_UP 0x20u
#define PNG_FILTER_SEL_AVERAGE 0x40u
#define PNG_FILTER_SEL_PAETH 0x80u
#define PNG_FILTER_SEL_ALL 0xF8u

/* filter_heuristic */
#define PNG_FILTER_HEURISTIC_DEFAULT 0
#define PNG_FILTER_HEURISTIC_UNWEIGHTED 1
#define PNG_FILTER_HEURISTIC_WEIGHTED 2

/* write driver */
ZEDARA_API void png_write_info_before_PLTE(png_context *ctx, png_info_record *info);
ZEDARA_API void png_write_info(png_context *ctx, png_info_record *info);
ZEDARA_API void png_write_row(png_context *ctx, uint8_t *row);
ZEDARA_API void png_write_rows(png_context *ctx, uint8_t **rows, uint32_t count);
ZEDARA_API void png_write_image(png_context *ctx, uint8_t **rows);
ZEDARA_API void png_write_end(png_context *ctx, png_info_record *info);
ZEDARA_API void png_write_png(png_context *ctx, png_info_record *info, int transforms);
/* zlib levels run from 0 (stored) to 9, with -1 for its default. The fuzz target uses 2 to 9. */
ZEDARA_API void png_set_compression_level(png_context *ctx, int level);
ZEDARA_API void png_set_compression_mem_level(png_context *ctx, int mem_level);
ZEDARA_API void png_set_compression_strategy(png_context *ctx, int strategy);
/* The window is 2 to this power bytes. PNG allows at most 15, which is 32768 bytes; a smaller
   window saves memory and can cost compression. */
ZEDARA_API void png_set_compression_window_bits(png_context *ctx, int window_bits);
ZEDARA_API void png_set_compression_method(png_context *ctx, int method);
/* Threads a whole-image write (png_write_image, png_write_png) may compress
 * on: 0 means one per processor core; the default, 1, starts no thread. */
ZEDARA_API void png_set_compression_threads(png_context *ctx, int threads);
ZEDARA_API void png_set_write_status_fn(png_context *ctx, png_row_status_cb write_row_fn);
ZEDARA_API void png_set_write_user_transform_fn(png_context *ctx,
                                                png_user_transform_cb write_user_transform_fn);

/* chunk writer and critical chunks */
ZEDARA_API void png_write_sig(png_context *ctx);
/* The length goes out before the data, so it must be known now and the later png_write_chunk_data
   calls must add up to it exactly: start with 10, then pieces of 4 and 6, then the end call. The
   chunk takes 12 bytes more than its data. */
ZEDARA_API void png_write_chunk_start(png_context *ctx, const uint8_t *type, uint32_t length);
ZEDARA_API void png_write_chunk_data(png_context *ctx, const uint8_t *data, uint32_t length);
ZEDARA_API void png_write_chunk_end(png_context *ctx);
ZEDARA_API void png_write_chunk(png_context *ctx, const uint8_t *type, const uint8_t *data,
                                uint32_t length);
/* Beware of the order of the last three arguments: interlace comes last here, but before
   compression in png_set_IHDR. */
ZEDARA_API void png_write_IHDR(png_context *ctx, uint32_t width, uint32_t height, int bit_depth,
                               int color_type, int compression_type, int filter_type,
                               int interlace_type);
ZEDARA_API void png_write_PLTE(png_context *ctx, const png_rgb_triple *palette, uint32_t count);
ZEDARA_API void png_write_IDAT(png_context *ctx, uint8_t *data, uint32_t length);
ZEDARA_API void png_write_IEND(png_context *ctx);

/* row filtering, filter selection, flushing */
ZEDARA_API void png_set_filter(png_context *ctx, int method, int filters);
ZEDARA_API void png_set_filter_heuristics(png_context *ctx, int heuristic_method, int num_weights,
                                          const double *filter_weights, const double *filter_costs);
ZEDARA_API void png_write_start_row(png_context *ctx);
ZEDARA_API void png_write_find_filter(png_context *ctx, png_row_desc *row_info);
ZEDARA_API void png_write_filtered_row(png_context *ctx, uint8_t *filtered_row);
ZEDARA_API void png_write_finish_row(png_context *ctx);
/* Keeps only the pixels that belong to the pass and packs them to the front. A 10-pixel row gives
   2 pixels, columns 0 and 8, in the first Adam7 pass, so the row description shrinks too. */
ZEDARA_API void png_do_write_interlace(png_row_desc *row_info, uint8_t *row, int pass);
ZEDARA_API void png_set_flush(png_context *ctx, int rows);
/* Forcing out pending compressed data lets a receiver decode the rows so far, but frequent flushes
   make the file larger. */
ZEDARA_API void png_write_flush(png_context *ctx);

/* ==== end write driver, chunk writer, filtering ==== */

/* ==== ancillary chunk writers, write transforms (src/write) ==== */

/* One payload between png_text_compress and png_write_compressed_data_out:
   either the stored input, or the compressed blocks that filled the
   context's compression buffer (the tail stays in the buffer). */
typedef struct png_deflate_output {
    /* Used when the payload is stored uncompressed. It points at the caller's bytes, so they must
       stay valid until png_write_compressed_data_out has run. */
    const uint8_t *input;
    uint32_t input_len;
    /* Number of entries of blocks in use, never more than block_capacity, which is how many
       pointers the array has room for. */
    int block_count;
    int block_capacity;
    uint8_t **blocks;
} png_deflate_output;

ZEDARA_API int png_check_keyword(png_context *ctx, const char *keyword, char **new_key);
/* Runs before the chunk is started: the length field comes first in the file, so the compressed
   size must be known by then. */
ZEDARA_API uint32_t png_text_compress(png_context *ctx, const uint8_t *payload, uint32_t length,
                                      int compression, png_deflate_output *out);
/* Must follow its png_text_compress directly. The tail is still in the context's compression
   buffer, so compressing anything else in between would overwrite it. The full blocks go out
   first, then the tail. */
ZEDARA_API void png_write_compressed_data_out(png_context *ctx, png_deflate_output *out);

ZEDARA_API void png_write_tEXt(png_context *ctx, const char *key, const char *text,
                               uint32_t text_len);
ZEDARA_API void png_write_zTXt(png_context *ctx, const char *key, const char *text,
                               uint32_t text_len, int compression);
/* Takes no text length, unlike the tEXt and zTXt writers, so the text ends at its terminating
   zero. Also note that compression is the first value here and the last one in png_write_zTXt. */
ZEDARA_API void png_write_iTXt(png_context *ctx, int compression, const char *key, const char *lang,
                               const char *lang_key, const char *text);

ZEDARA_API void png_write_gAMA(png_context *ctx, double gamma);
ZEDARA_API void png_write_gAMA_fixed(png_context *ctx, uint32_t gamma);
/* The colour type decides how many counts are written: 1 for gray, 2 with alpha, 3 for RGB and
   palette images, 4 for RGBA. */
ZEDARA_API void png_write_sBIT(png_context *ctx, const png_color8_bits *sbit, int color_type);
ZEDARA_API void png_write_cHRM(png_context *ctx, double white_x, double white_y, double red_x,
                               double red_y, double green_x, double green_y, double blue_x,
                               double blue_y);
ZEDARA_API void png_write_cHRM_fixed(png_context *ctx, uint32_t white_x, uint32_t white_y,
                                     uint32_t red_x, uint32_t red_y, uint32_t green_x,
                                     uint32_t green_y, uint32_t blue_x, uint32_t blue_y);
ZEDARA_API void png_write_sRGB(png_context *ctx, int intent);
ZEDARA_API void png_write_iCCP(png_context *ctx, const char *name, int compression_type,
                               const uint8_t *profile, int profile_len);
ZEDARA_API void png_write_sPLT(png_context *ctx, const png_suggested_palette *palette);
/* The colour stands before the count here but after it in png_set_tRNS. Palette images use alpha
   and count, gray and RGB images use tran. */
ZEDARA_API void png_write_tRNS(png_context *ctx, const uint8_t *alpha,
                               const png_color16_value *tran, int count, int color_type);
ZEDARA_API void png_write_bKGD(png_context *ctx, const png_color16_value *back, int color_type);
ZEDARA_API void png_write_hIST(png_context *ctx, const uint16_t *hist, int count);

ZEDARA_API void png_write_pHYs(png_context *ctx, uint32_t x_pixels_per_unit,
                               uint32_t y_pixels_per_unit, int unit);
ZEDARA_API void png_write_oFFs(png_context *ctx, int32_t x_offset, int32_t y_offset, int unit);
ZEDARA_API void png_write_pCAL(png_context *ctx, const char *purpose, int32_t x0, int32_t x1,
                               int type, int nparams, const char *units, const char *const *params);
ZEDARA_API void png_write_sCAL(png_context *ctx, int unit, double width, double height);
ZEDARA_API void png_write_tIME(png_context *ctx, const png_timestamp *mod_time);

ZEDARA_API void png_do_write_transformations(png_context *ctx);
/* The reverse of png_do_unpack. At depth 1 the bytes 1, 0, 1, 1, 0, 0, 0, 0 become the single byte
   0xB0, first pixel in the highest bit. */
ZEDARA_API void png_do_pack(png_row_desc *row_info, uint8_t *row, uint32_t bit_depth);
ZEDARA_API void png_do_shift(png_row_desc *row_info, uint8_t *row,
                             const png_color8_bits *bit_depth);
ZEDARA_API void png_do_write_swap_alpha(png_row_desc *row_info, uint8_t *row);
ZEDARA_API void png_do_write_invert_alpha(png_row_desc *row_info, uint8_t *row);
ZEDARA_API void png_do_write_intrapixel(png_row_desc *row_info, uint8_t *row);

/* ==== end ancillary chunk writers, write transforms ==== */

/* ==== third-edition chunks and animation (src/info/setters_png3 and getters_png3,
 * src/read/handle_png3, src/write/ancillary_png3, src/animation) ==== */

/* cICP: H.273 code points.  matrix_coefficients must be 0 and
 * video_full_range_flag 0 or 1; other values are refused with a warning. */
ZEDARA_API void png_set_cICP(png_context *ctx, png_info_record *info, int colour_primaries,
                             int transfer_function, int matrix_coefficients,
                             int video_full_range_flag);
ZEDARA_API uint32_t png_get_cICP(png_context *ctx, png_info_record *info, uint8_t *colour_primaries,
                                 uint8_t *transfer_function, uint8_t *matrix_coefficients,
                                 uint8_t *video_full_range_flag);

/* mDCV in the chunk's order (red, green, blue, white point, then the maximum and
 * minimum luminance).  Fixed form: chromaticities in units of 0.00002 (at most
 * 50000), luminances in units of 0.0001 cd/m2 (at most 2^31 - 1, minimum not
 * above maximum).  Floating form: chromaticities as fractions, luminances in cd/m2. */
ZEDARA_API void png_set_mDCV_fixed(png_context *ctx, png_info_record *info, uint32_t red_x,
                                   uint32_t red_y, uint32_t green_x, uint32_t green_y,
                                   uint32_t blue_x, uint32_t blue_y, uint32_t white_x,
                                   uint32_t white_y, uint32_t max_luminance,
                                   uint32_t min_luminance);
/* Converted to the fixed form, 0.708 is 0.708 / 0.00002 = 35400 and 1000 cd/m2 is 10000000. White
   follows the three primaries, the other way round from png_set_cHRM, and the maximum luminance
   comes before the minimum. */
ZEDARA_API void png_set_mDCV(png_context *ctx, png_info_record *info, double red_x, double red_y,
                             double green_x, double green_y, double blue_x, double blue_y,
                             double white_x, double white_y, double max_luminance,
                             double min_luminance);
ZEDARA_API uint32_t png_get_mDCV_fixed(png_context *ctx, png_info_record *info, uint32_t *red_x,
                                       uint32_t *red_y, uint32_t *green_x, uint32_t *green_y,
                                       uint32_t *blue_x, uint32_t *blue_y, uint32_t *white_x,
                                       uint32_t *white_y, uint32_t *max_luminance,
                                       uint32_t *min_luminance);
ZEDARA_API uint32_t png_get_mDCV(png_context *ctx, png_info_record *info, double *red_x,
                                 double *red_y, double *green_x, double *green_y, double *blue_x,
                                 double *blue_y, double *white_x, double *white_y,
                                 double *max_luminance, double *min_luminance);

/* cLLI: fixed form in units of 0.0001 cd/m2 (at most 2^31 - 1), floating form in cd/m2. */
ZEDARA_API void png_set_cLLI_fixed(png_context *ctx, png_info_record *info, uint32_t max_cll,
                                   uint32_t max_fall);
/* 1000 cd/m2 corresponds to 10000000 in the fixed form; the limit of 2^31 - 1 units is 214748.3647
   cd/m2. */
ZEDARA_API void png_set_cLLI(png_context *ctx, png_info_record *info, double max_cll,
                             double max_fall);
ZEDARA_API uint32_t png_get_cLLI_fixed(png_context *ctx, png_info_record *info, uint32_t *max_cll,
                                       uint32_t *max_fall);
ZEDARA_API uint32_t png_get_cLLI(png_context *ctx, png_info_record *info, double *max_cll,
                                 double *max_fall);

/* eXIf: an Exif block starting "MM\0\x2a" or "II\x2a\0", copied into the
 * record (PNG_FREE_EXIF). */
ZEDARA_API void png_set_eXIf(png_context *ctx, png_info_record *info, const uint8_t *exif,
                             uint32_t length);
ZEDARA_API uint32_t png_get_eXIf(png_context *ctx, png_info_record *info, uint8_t **exif,
                                 uint32_t *length);

/* acTL: num_frames at least 1; num_plays 0 plays forever. */
ZEDARA_API void png_set_acTL(png_context *ctx, png_info_record *info, uint32_t num_frames,
                             uint32_t num_plays);
ZEDARA_API uint32_t png_get_acTL(png_context *ctx, png_info_record *info, uint32_t *num_frames,
                                 uint32_t *num_plays);

/* fcTL values of a frame */
#define PNG_DISPOSE_OP_NONE 0
/* The dispose operation acts after the frame has been shown and before the next is drawn. This one
   clears only the frame's own rectangle to transparent black, while PNG_DISPOSE_OP_PREVIOUS
   restores what that rectangle held before. */
#define PNG_DISPOSE_OP_BACKGROUND 1
#define PNG_DISPOSE_OP_PREVIOUS 2
#define PNG_BLEND_OP_SOURCE 0
/* Blends by alpha over the canvas, so transparent pixels leave it unchanged. PNG_BLEND_OP_SOURCE
   replaces the pixels, alpha included. */
#define PNG_BLEND_OP_OVER 1

typedef struct png_frame_control png_frame_control;
struct png_frame_control {
    uint32_t sequence_number; /* filled by the readers; the writer numbers itself */
    /* The frame's own size, which may be smaller than the canvas. Offset plus size must stay
       within the IHDR size: on a canvas 100 wide, a width of 40 allows an x_offset of at most 60. */
    uint32_t width;
    uint32_t height;
    uint32_t x_offset;
    uint32_t y_offset;
    /* The delay in seconds is delay_num / delay_den. With 5 and 0 the denominator counts as 100,
       so the frame stays for 0.05 seconds. */
    uint16_t delay_num;
    uint16_t delay_den; /* 0 means 100 */
    uint8_t dispose_op;
    uint8_t blend_op;
};

/* Reading.  After png_read_info: png_get_acTL gives the frame and play counts,
 * png_get_idat_is_frame whether the IDAT image is frame 0.  Then each
 * png_read_frame_head returns 1 with the next frame's fcTL in *frame and its
 * rows ready for png_read_row / png_read_image (frame->width pixels wide,
 * png_get_frame_rowbytes bytes after the transformations, frame->height rows);
 * it returns 0 after the last frame and on an animation error.  The IDAT image
 * counts as frame 0 only while its rows have not been started.  An animation
 * error is a warning and png_get_animation_error's text; the static image and
 * png_read_end are not affected. */
ZEDARA_API int png_get_idat_is_frame(png_context *ctx, png_info_record *info);
/* A result of 0 has two meanings, so a caller that must tell the normal end from a failure asks
   png_get_animation_error afterwards. */
ZEDARA_API int png_read_frame_head(png_context *ctx, png_info_record *info,
                                   png_frame_control *frame);
/* Depends on the current frame, so ask again after each png_read_frame_head. A frame 20 pixels
   wide in 8-bit RGBA needs 80 bytes per row, however wide the canvas is. */
ZEDARA_API uint32_t png_get_frame_rowbytes(png_context *ctx, png_info_record *info);
ZEDARA_API const char *png_get_animation_error(png_context *ctx);

/* Push reading: with frame callbacks set, every frame of the animation (the
 * IDAT image too when it is frame 0) is announced to frame_head_fn, its rows
 * go to the progressive row callback, and frame_end_fn follows its last row.
 * fdAT frames are delivered once their data are complete and checked. */
typedef void (*png_progressive_frame_cb)(png_context *ctx, const png_frame_control *frame);
ZEDARA_API void png_set_progressive_frame_fn(png_context *ctx,
                                             png_progressive_frame_cb frame_head_fn,
                                             png_progressive_frame_cb frame_end_fn);

/* Composing: draws a frame's rows (frame->width RGBA pixels of bit_depth 8 or
 * 16 each, frame->height rows) onto the animation canvas after applying the
 * previous frame's dispose_op, and returns the canvas: IHDR height rows of
 * IHDR width RGBA pixels at bit_depth, one block the context owns until the
 * next call or the context's destruction.  Before the first frame the canvas
 * is transparent black; png_reset_composer starts over. */
ZEDARA_API uint8_t *png_compose_frame(png_context *ctx, png_info_record *info,
                                      const png_frame_control *frame, uint8_t *const *rows,
                                      int bit_depth);
ZEDARA_API void png_reset_composer(png_context *ctx);

/* Writing.  With acTL set, png_write_info writes it; each frame is
 * png_write_frame_head (writes fcTL), its rows through png_write_row /
 * png_write_image, then png_write_frame_tail.  A frame head before the IDAT
 * image makes that image frame 0 (it must cover the canvas); after it, frames
 * go to fdAT.  A frame outside the canvas, too many frames, or (at
 * png_write_end) fewer frames than acTL promised is an error. */
ZEDARA_API void png_write_frame_head(png_context *ctx, png_info_record *info,
                                     const png_frame_control *frame);
ZEDARA_API void png_write_frame_tail(png_context *ctx, png_info_record *info);

/* ==== end third-edition chunks and animation ==== */

/* ==== package (src/package) ==== */

/* The package's function table: word 0 the magic number, word 1 the hooks
 * pointer (null), word n + 2 slot n.  A client fetches it with
 * Zedara_InitStubs and calls ZEDARA_STUB(png_read_info)(ctx, info).
 *
 * Slots 0 to 318 are the original table; later slots were appended (the
 * animation, the third-edition chunks, the reader's limits) and none moves.
 * The package version did not change with them, so a client that calls an
 * appended slot first asks how many slots the loaded table has:
 * ZEDARA_STUB_SLOTS_IN(interp) after Zedara_InitStubs, 0 from a package that
 * predates the appended slots (its table has 319). */
#define ZEDARA_PACKAGE_NAME "zedara"
#define ZEDARA_PACKAGE_VERSION "1.4.2.0.3"
#define ZEDARA_STUBS_MAGIC 0xFCA3BACFu
#define ZEDARA_STUB_SLOTS 345
#define ZEDARA_STUB_WORDS (ZEDARA_STUB_SLOTS + 2)
#define ZEDARA_SLOTS_KEY "zedara::slots"
#define ZEDARA_STUB_SLOTS_IN(interp) \
    ((int)(intptr_t)Tcl_GetAssocData((interp), ZEDARA_SLOTS_KEY, NULL))

enum zedara_slot {
    ZEDARA_SLOT_png_access_version_number = 0,
    ZEDARA_SLOT_png_set_sig_bytes = 1,
    ZEDARA_SLOT_png_sig_cmp = 2,
    ZEDARA_SLOT_png_create_read_struct = 4,
    ZEDARA_SLOT_png_create_write_struct = 5,
    ZEDARA_SLOT_png_get_compression_buffer_size = 6,
    ZEDARA_SLOT_png_set_compression_buffer_size = 7,
    ZEDARA_SLOT_png_reset_zstream = 8,
    ZEDARA_SLOT_png_create_read_struct_2 = 9,
    ZEDARA_SLOT_png_create_write_struct_2 = 10,
    ZEDARA_SLOT_png_write_chunk = 11,
    ZEDARA_SLOT_png_write_chunk_start = 12,
    ZEDARA_SLOT_png_write_chunk_data = 13,
    ZEDARA_SLOT_png_write_chunk_end = 14,
    ZEDARA_SLOT_png_create_info_struct = 15,
    ZEDARA_SLOT_png_write_info_before_PLTE = 17,
    ZEDARA_SLOT_png_write_info = 18,
    ZEDARA_SLOT_png_read_info = 19,
    ZEDARA_SLOT_png_convert_to_rfc1123 = 20,
    ZEDARA_SLOT_png_convert_from_struct_tm = 21,
    ZEDARA_SLOT_png_convert_from_time_t = 22,
    ZEDARA_SLOT_png_set_expand = 23,
    ZEDARA_SLOT_png_set_palette_to_rgb = 25,
    ZEDARA_SLOT_png_set_tRNS_to_alpha = 26,
    ZEDARA_SLOT_png_set_bgr = 27,
    ZEDARA_SLOT_png_set_gray_to_rgb = 28,
    ZEDARA_SLOT_png_set_rgb_to_gray = 29,
    ZEDARA_SLOT_png_set_rgb_to_gray_fixed = 30,
    ZEDARA_SLOT_png_get_rgb_to_gray_status = 31,
    ZEDARA_SLOT_png_build_grayscale_palette = 32,
    ZEDARA_SLOT_png_set_strip_alpha = 33,
    ZEDARA_SLOT_png_set_swap_alpha = 34,
    ZEDARA_SLOT_png_set_invert_alpha = 35,
    ZEDARA_SLOT_png_set_filler = 36,
    ZEDARA_SLOT_png_set_swap = 37,
    ZEDARA_SLOT_png_set_packing = 38,
    ZEDARA_SLOT_png_set_packswap = 39,
    ZEDARA_SLOT_png_set_shift = 40,
    ZEDARA_SLOT_png_set_interlace_handling = 41,
    ZEDARA_SLOT_png_set_invert_mono = 42,
    ZEDARA_SLOT_png_set_background = 43,
    ZEDARA_SLOT_png_set_strip_16 = 44,
    ZEDARA_SLOT_png_set_gamma = 46,
    ZEDARA_SLOT_png_set_flush = 48,
    ZEDARA_SLOT_png_write_flush = 49,
    ZEDARA_SLOT_png_start_read_image = 50,
    ZEDARA_SLOT_png_read_update_info = 51,
    ZEDARA_SLOT_png_read_rows = 52,
    ZEDARA_SLOT_png_read_row = 53,
    ZEDARA_SLOT_png_read_image = 54,
    ZEDARA_SLOT_png_write_row = 55,
    ZEDARA_SLOT_png_write_rows = 56,
    ZEDARA_SLOT_png_write_image = 57,
    ZEDARA_SLOT_png_write_end = 58,
    ZEDARA_SLOT_png_read_end = 59,
    ZEDARA_SLOT_png_destroy_info_struct = 60,
    ZEDARA_SLOT_png_destroy_read_struct = 61,
    ZEDARA_SLOT_png_destroy_write_struct = 63,
    ZEDARA_SLOT_png_set_crc_action = 66,
    ZEDARA_SLOT_png_set_filter = 67,
    ZEDARA_SLOT_png_set_filter_heuristics = 68,
    ZEDARA_SLOT_png_set_compression_level = 69,
    ZEDARA_SLOT_png_set_compression_mem_level = 70,
    ZEDARA_SLOT_png_set_compression_strategy = 71,
    ZEDARA_SLOT_png_set_compression_window_bits = 72,
    ZEDARA_SLOT_png_set_compression_method = 73,
    ZEDARA_SLOT_png_init_io = 74,
    ZEDARA_SLOT_png_set_error_fn = 75,
    ZEDARA_SLOT_png_get_error_ptr = 76,
    ZEDARA_SLOT_png_set_write_fn = 77,
    ZEDARA_SLOT_png_set_read_fn = 78,
    ZEDARA_SLOT_png_get_io_ptr = 79,
    ZEDARA_SLOT_png_set_read_status_fn = 80,
    ZEDARA_SLOT_png_set_write_status_fn = 81,
    ZEDARA_SLOT_png_set_mem_fn = 82,
    ZEDARA_SLOT_png_get_mem_ptr = 83,
    ZEDARA_SLOT_png_set_read_user_transform_fn = 84,
    ZEDARA_SLOT_png_set_write_user_transform_fn = 85,
    ZEDARA_SLOT_png_set_user_transform_info = 86,
    ZEDARA_SLOT_png_get_user_transform_ptr = 87,
    ZEDARA_SLOT_png_set_read_user_chunk_fn = 88,
    ZEDARA_SLOT_png_get_user_chunk_ptr = 89,
    ZEDARA_SLOT_png_set_progressive_read_fn = 90,
    ZEDARA_SLOT_png_get_progressive_ptr = 91,
    ZEDARA_SLOT_png_process_data = 92,
    ZEDARA_SLOT_png_progressive_combine_row = 93,
    ZEDARA_SLOT_png_malloc = 94,
    ZEDARA_SLOT_png_free = 95,
    ZEDARA_SLOT_png_free_data = 96,
    ZEDARA_SLOT_png_malloc_default = 98,
    ZEDARA_SLOT_png_free_default = 99,
    ZEDARA_SLOT_png_error = 103,
    ZEDARA_SLOT_png_chunk_error = 104,
    ZEDARA_SLOT_png_warning = 105,
    ZEDARA_SLOT_png_chunk_warning = 106,
    ZEDARA_SLOT_png_get_valid = 107,
    ZEDARA_SLOT_png_get_rowbytes = 108,
    ZEDARA_SLOT_png_get_rows = 109,
    ZEDARA_SLOT_png_set_rows = 110,
    ZEDARA_SLOT_png_get_channels = 111,
    ZEDARA_SLOT_png_get_image_width = 112,
    ZEDARA_SLOT_png_get_image_height = 113,
    ZEDARA_SLOT_png_get_bit_depth = 114,
    ZEDARA_SLOT_png_get_color_type = 115,
    ZEDARA_SLOT_png_get_filter_type = 116,
    ZEDARA_SLOT_png_get_interlace_type = 117,
    ZEDARA_SLOT_png_get_compression_type = 118,
    ZEDARA_SLOT_png_get_pixels_per_meter = 119,
    ZEDARA_SLOT_png_get_x_pixels_per_meter = 120,
    ZEDARA_SLOT_png_get_y_pixels_per_meter = 121,
    ZEDARA_SLOT_png_get_pixel_aspect_ratio = 122,
    ZEDARA_SLOT_png_get_x_offset_pixels = 123,
    ZEDARA_SLOT_png_get_y_offset_pixels = 124,
    ZEDARA_SLOT_png_get_x_offset_microns = 125,
    ZEDARA_SLOT_png_get_y_offset_microns = 126,
    ZEDARA_SLOT_png_get_signature = 127,
    ZEDARA_SLOT_png_get_bKGD = 128,
    ZEDARA_SLOT_png_set_bKGD = 129,
    ZEDARA_SLOT_png_get_cHRM = 130,
    ZEDARA_SLOT_png_get_cHRM_fixed = 131,
    ZEDARA_SLOT_png_set_cHRM = 132,
    ZEDARA_SLOT_png_set_cHRM_fixed = 133,
    ZEDARA_SLOT_png_get_gAMA = 134,
    ZEDARA_SLOT_png_get_gAMA_fixed = 135,
    ZEDARA_SLOT_png_set_gAMA = 136,
    ZEDARA_SLOT_png_set_gAMA_fixed = 137,
    ZEDARA_SLOT_png_get_hIST = 138,
    ZEDARA_SLOT_png_set_hIST = 139,
    ZEDARA_SLOT_png_get_IHDR = 140,
    ZEDARA_SLOT_png_set_IHDR = 141,
    ZEDARA_SLOT_png_get_oFFs = 142,
    ZEDARA_SLOT_png_set_oFFs = 143,
    ZEDARA_SLOT_png_get_pCAL = 144,
    ZEDARA_SLOT_png_set_pCAL = 145,
    ZEDARA_SLOT_png_get_pHYs = 146,
    ZEDARA_SLOT_png_set_pHYs = 147,
    ZEDARA_SLOT_png_get_PLTE = 148,
    ZEDARA_SLOT_png_set_PLTE = 149,
    ZEDARA_SLOT_png_get_sBIT = 150,
    ZEDARA_SLOT_png_set_sBIT = 151,
    ZEDARA_SLOT_png_get_sRGB = 152,
    ZEDARA_SLOT_png_set_sRGB = 153,
    ZEDARA_SLOT_png_set_sRGB_gAMA_and_cHRM = 154,
    ZEDARA_SLOT_png_get_iCCP = 155,
    ZEDARA_SLOT_png_set_iCCP = 156,
    ZEDARA_SLOT_png_get_sPLT = 157,
    ZEDARA_SLOT_png_set_sPLT = 158,
    ZEDARA_SLOT_png_get_text = 159,
    ZEDARA_SLOT_png_set_text = 160,
    ZEDARA_SLOT_png_get_tIME = 161,
    ZEDARA_SLOT_png_set_tIME = 162,
    ZEDARA_SLOT_png_get_tRNS = 163,
    ZEDARA_SLOT_png_set_tRNS = 164,
    ZEDARA_SLOT_png_get_sCAL = 165,
    ZEDARA_SLOT_png_set_sCAL = 167,
    ZEDARA_SLOT_png_set_keep_unknown_chunks = 169,
    ZEDARA_SLOT_png_set_unknown_chunks = 170,
    ZEDARA_SLOT_png_set_unknown_chunk_location = 171,
    ZEDARA_SLOT_png_get_unknown_chunks = 172,
    ZEDARA_SLOT_png_set_invalid = 173,
    ZEDARA_SLOT_png_read_png = 174,
    ZEDARA_SLOT_png_write_png = 175,
    ZEDARA_SLOT_png_get_copyright = 177,
    ZEDARA_SLOT_png_get_header_ver = 178,
    ZEDARA_SLOT_png_get_header_version = 179,
    ZEDARA_SLOT_png_get_Zozedaz_ver = 180,
    ZEDARA_SLOT_png_info_init_3 = 318,
    /* appended: present when ZEDARA_STUB_SLOTS_IN(interp) is above the number */
    ZEDARA_SLOT_png_get_acTL = 319,
    ZEDARA_SLOT_png_set_acTL = 320,
    ZEDARA_SLOT_png_get_idat_is_frame = 321,
    ZEDARA_SLOT_png_read_frame_head = 322,
    ZEDARA_SLOT_png_get_frame_rowbytes = 323,
    ZEDARA_SLOT_png_get_animation_error = 324,
    ZEDARA_SLOT_png_set_progressive_frame_fn = 325,
    ZEDARA_SLOT_png_compose_frame = 326,
    ZEDARA_SLOT_png_reset_composer = 327,
    ZEDARA_SLOT_png_write_frame_head = 328,
    ZEDARA_SLOT_png_write_frame_tail = 329,
    ZEDARA_SLOT_png_get_cICP = 330,
    ZEDARA_SLOT_png_set_cICP = 331,
    ZEDARA_SLOT_png_get_mDCV = 332,
    ZEDARA_SLOT_png_get_mDCV_fixed = 333,
    ZEDARA_SLOT_png_set_mDCV = 334,
    ZEDARA_SLOT_png_set_mDCV_fixed = 335,
    ZEDARA_SLOT_png_get_cLLI = 336,
    ZEDARA_SLOT_png_get_cLLI_fixed = 337,
    ZEDARA_SLOT_png_set_cLLI = 338,
    ZEDARA_SLOT_png_set_cLLI_fixed = 339,
    ZEDARA_SLOT_png_get_eXIf = 340,
    ZEDARA_SLOT_png_set_eXIf = 341,
    ZEDARA_SLOT_png_set_user_limits = 342,
    ZEDARA_SLOT_png_set_chunk_cache_max = 343,
    ZEDARA_SLOT_png_set_chunk_malloc_max = 344,
};

/* Declared without a body so that this header needs no Tcl header; the functions below use only
   pointers to it. */
struct Tcl_Interp;
ZEDARA_API extern void *const zedaraStubs[ZEDARA_STUB_WORDS];
/* ZEDARA_STUB reads through this pointer, so Zedara_InitStubs must have succeeded first.
   png_read_info has slot 19 and is taken from word 21, then cast to the type of the declared
   function, since the table holds only untyped pointers. */
ZEDARA_API extern void *const *zedaraStubsPtr;
/* Tcl's load command finds the entry point by name: the package name with a capital first letter,
   then _Init, or _SafeInit for a safe interpreter. */
ZEDARA_API int Zedara_Init(struct Tcl_Interp *interp);
ZEDARA_API int Zedara_SafeInit(struct Tcl_Interp *interp);
ZEDARA_API const char *Zedara_InitStubs(struct Tcl_Interp *interp, const char *version, int exact);

/* The operation in slot ZEDARA_SLOT_name of the fetched table, with its own type. */
#define ZEDARA_STUB(name) ((__typeof__(&name))zedaraStubsPtr[ZEDARA_SLOT_##name + 2])

/* ==== end package ==== */

#ifdef __cplusplus
}
#endif

#endif /* ZEDARA_PNG_H */
