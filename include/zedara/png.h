/* zedara: a PNG codec library.  The one public header, usable from C and C++. */
#ifndef ZEDARA_PNG_H
#define ZEDARA_PNG_H

#include <setjmp.h>
#include <stdint.h>
#include <stdio.h>
#include <time.h>
#include <zlib.h>

#if defined(_WIN32)
#define ZEDARA_API __declspec(dllexport)
#else
#define ZEDARA_API __attribute__((visibility("default")))
#endif

#define ZEDARA_NORETURN __attribute__((noreturn))

#ifdef __cplusplus
extern "C" {
#endif

#define ZEDARA_VERSION_TEXT "1.4.2"
#define ZEDARA_VERSION_NUMBER 10402

/* ------------------------------------------------------------------ */
/* Records                                                            */
/* ------------------------------------------------------------------ */

typedef struct png_context png_context;
typedef struct png_info_record png_info_record;

typedef struct png_rgb_triple {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
} png_rgb_triple;

typedef struct png_color16_value {
    uint8_t index;
    uint16_t red;
    uint16_t green;
    uint16_t blue;
    uint16_t gray;
} png_color16_value;

typedef struct png_color8_bits {
    uint8_t red;
    uint8_t green;
    uint8_t blue;
    uint8_t gray;
    uint8_t alpha;
} png_color8_bits;

typedef struct png_text_entry {
    int32_t compression;
    char *key;
    char *text;
    uint32_t text_length;
    uint32_t itxt_length;
    char *lang;
    char *lang_key;
} png_text_entry;

/* compression codes of png_text_entry */
#define TEXT_COMPRESSION_NONE_WR (-3)
#define TEXT_COMPRESSION_zTXt_WR (-2)
#define TEXT_COMPRESSION_NONE (-1)
#define TEXT_COMPRESSION_zTXt 0
#define ITXT_COMPRESSION_NONE 1
#define ITXT_COMPRESSION_zTXt 2

typedef struct png_timestamp {
    uint16_t year;
    uint8_t month;
    uint8_t day;
    uint8_t hour;
    uint8_t minute;
    uint8_t second;
} png_timestamp;

typedef struct png_suggested_entry {
    uint16_t red;
    uint16_t green;
    uint16_t blue;
    uint16_t alpha;
    uint16_t frequency;
} png_suggested_entry;

typedef struct png_suggested_palette {
    char *name;
    uint8_t depth;
    png_suggested_entry *entries;
    int32_t nentries;
} png_suggested_palette;

typedef struct png_unknown_record {
    uint8_t name[5];
    uint8_t *data;
    uint32_t size;
    uint8_t location;
} png_unknown_record;

typedef struct png_row_desc {
    uint32_t width;
    uint32_t rowbytes;
    uint8_t color_type;
    uint8_t bit_depth;
    uint8_t channels;
    uint8_t pixel_depth;
} png_row_desc;

/* Bytes in a row of `width` pixels of `pixel_depth` bits. */
#define PNG_ROWBYTES(pixel_depth, width)                                          \
    ((pixel_depth) >= 8 ? (uint32_t)((uint32_t)(width) * ((uint32_t)(pixel_depth) >> 3)) \
                        : (uint32_t)(((uint32_t)(width) * (uint32_t)(pixel_depth) + 7) >> 3))

/* ------------------------------------------------------------------ */
/* Callbacks                                                          */
/* ------------------------------------------------------------------ */

typedef void (*png_error_cb)(png_context *, const char *);
typedef void (*png_rw_cb)(png_context *, uint8_t *, uint32_t);
typedef void (*png_flush_cb)(png_context *);
typedef void *(*png_malloc_cb)(png_context *, uint32_t);
typedef void (*png_free_cb)(png_context *, void *);
typedef void (*png_longjmp_cb)(jmp_buf, int);
typedef void (*png_row_status_cb)(png_context *, uint32_t, int);
typedef void (*png_user_transform_cb)(png_context *, png_row_desc *, uint8_t *);
typedef int (*png_user_chunk_cb)(png_context *, png_unknown_record *);
typedef void (*png_progressive_info_cb)(png_context *, png_info_record *);
typedef void (*png_progressive_row_cb)(png_context *, uint8_t *, uint32_t, int);
typedef void (*png_progressive_end_cb)(png_context *, png_info_record *);

/* ------------------------------------------------------------------ */
/* The context record.  Opaque to callers: reach it through the       */
/* operations below.                                                  */
/* ------------------------------------------------------------------ */

struct png_context {
    jmp_buf error_return_point;
    png_longjmp_cb longjmp_fn;
    png_error_cb error_fn;
    png_error_cb warning_fn;
    void *error_ptr;
    png_rw_cb write_data_fn;
    png_rw_cb read_data_fn;
    void *io_ptr;
    png_user_transform_cb read_user_transform_fn;
    png_user_transform_cb write_user_transform_fn;
    void *user_transform_ptr;
    uint8_t user_transform_depth;
    uint8_t user_transform_channels;
    uint32_t mode;
    uint32_t flags;
    uint32_t transformations;
    z_stream zstream;
    uint8_t *compression_buffer;
    uint32_t compression_buffer_size;
    int32_t comp_level;
    int32_t comp_method;
    int32_t comp_window_bits;
    int32_t comp_mem_level;
    int32_t comp_strategy;
    uint32_t width;
    uint32_t height;
    uint32_t pass_rows;
    uint32_t write_pass_width;
    uint32_t rowbytes;
    uint32_t user_chunk_malloc_max;
    uint32_t pass_width;
    uint32_t row_number;
    uint8_t *prev_row;
    uint8_t *row_buf;
    uint8_t *trial_sub;
    uint8_t *trial_up;
    uint8_t *trial_avg;
    uint8_t *trial_paeth;
    png_row_desc row_info;
    uint32_t chunk_bytes_left;
    uint32_t crc;
    png_rgb_triple *palette;
    uint16_t num_palette;
    uint16_t trans_count;
    uint8_t chunk_name[5];
    uint8_t interlaced;
    uint8_t pass;
    uint8_t filter_mask;
    uint8_t color_type;
    uint8_t bit_depth;
    uint8_t caller_bit_depth;
    uint8_t pixel_depth;
    uint8_t channels;
    uint8_t caller_channels;
    uint8_t sig_bytes;
    uint16_t filler;
    uint8_t background_gamma_type;
    float background_gamma;
    png_color16_value background;
    png_color16_value background_linear;
    png_flush_cb output_flush_fn;
    uint32_t flush_interval;
    uint32_t rows_since_flush;
    int32_t gamma_shift;
    float gamma;
    float screen_gamma;
    uint8_t *gamma_table;
    uint8_t *gamma_from_linear;
    uint8_t *gamma_to_linear;
    uint16_t **gamma16_table;
    uint16_t **gamma16_from_linear;
    uint16_t **gamma16_to_linear;
    png_color8_bits significant_bits;
    png_color8_bits shift_bits;
    uint8_t *palette_alpha;
    png_color16_value transparent_color;
    png_row_status_cb read_row_fn;
    png_row_status_cb write_row_fn;
    png_progressive_info_cb info_fn;
    png_progressive_row_cb row_fn;
    png_progressive_end_cb end_fn;
    uint8_t *save_buffer_pos;
    uint8_t *save_buffer;
    uint8_t *input_buffer_pos;
    uint8_t *input_buffer;
    uint32_t push_chunk_length;
    uint32_t push_skip_length;
    uint32_t save_buffer_size;
    uint32_t save_buffer_capacity;
    uint32_t push_bytes_available;
    uint32_t input_buffer_size;
    int32_t push_state;
    uint32_t push_text_size;
    uint32_t push_text_left;
    uint8_t *push_text;
    uint8_t *push_text_pos;
    uint8_t *quantize_cube;
    uint8_t *quantize_map;
    uint16_t *palette_hist;
    uint8_t filter_heuristic;
    uint8_t filter_history_len;
    uint8_t *filter_history;
    uint16_t *filter_weights;
    uint16_t *filter_weights_inv;
    uint16_t *filter_costs;
    uint16_t *filter_costs_inv;
    char *rfc1123_text;
    uint32_t free_mask;
    void *user_chunk_ptr;
    png_user_chunk_cb read_user_chunk_fn;
    int32_t keep_list_count;
    uint8_t *keep_list;
    uint8_t rgb_to_gray_status;
    uint16_t rgb_to_gray_red_coeff;
    uint16_t rgb_to_gray_green_coeff;
    uint16_t rgb_to_gray_blue_coeff;
    uint32_t mng_features;
    int32_t gamma_fixed;
    uint8_t filter_type;
    void *mem_ptr;
    png_malloc_cb malloc_fn;
    png_free_cb free_fn;
    uint8_t *row_buf_block;
    uint8_t *quantize_sort_work;
    uint8_t *quantize_index_to_slot;
    uint8_t *quantize_slot_to_index;
    uint8_t compression_type;
    uint32_t user_width_max;
    uint32_t user_height_max;
    uint32_t user_chunk_cache_max;
    png_unknown_record current_unknown;
    uint32_t row_buf_block_size;
    uint32_t prev_row_size;
    uint8_t *chunk_data;
    uint32_t io_state;
};

/* ------------------------------------------------------------------ */
/* The image information record                                       */
/* ------------------------------------------------------------------ */

struct png_info_record {
    uint32_t width;
    uint32_t height;
    uint32_t valid;
    uint32_t rowbytes;
    png_rgb_triple *palette;
    uint16_t num_palette;
    uint16_t trans_count;
    uint8_t bit_depth;
    uint8_t color_type;
    uint8_t compression_type;
    uint8_t filter_type;
    uint8_t interlace_type;
    uint8_t channels;
    uint8_t pixel_depth;
    uint8_t signature[8];
    float gamma;
    uint8_t srgb_intent;
    int32_t text_count;
    int32_t text_capacity;
    png_text_entry *text;
    png_timestamp time_stamp;
    png_color8_bits significant_bits;
    uint8_t *palette_alpha;
    png_color16_value transparent_color;
    png_color16_value background;
    int32_t x_offset;
    int32_t y_offset;
    uint8_t offset_unit;
    uint32_t x_pixels_per_unit;
    uint32_t y_pixels_per_unit;
    uint8_t phys_unit;
    uint16_t *hist;
    float chrm[8];
    char *pcal_purpose;
    int32_t pcal_x0;
    int32_t pcal_x1;
    char *pcal_units;
    char **pcal_params;
    uint8_t pcal_type;
    uint8_t pcal_nparams;
    uint32_t free_mask;
    png_unknown_record *unknown_chunks;
    uint32_t unknown_chunks_count;
    char *icc_name;
    uint8_t *icc_profile;
    uint32_t icc_length;
    uint8_t icc_compression;
    png_suggested_palette *suggested_palettes;
    uint32_t suggested_palettes_count;
    uint8_t scal_unit;
    double scal_width;
    double scal_height;
    uint8_t **rows;
    int32_t gamma_fixed;
    int32_t chrm_fixed[8];
};

/* ------------------------------------------------------------------ */
/* Bit values                                                         */
/* ------------------------------------------------------------------ */

/* colour types and their bits */
#define COLOR_MASK_PALETTE 0x01
#define COLOR_MASK_COLOR 0x02
#define COLOR_MASK_ALPHA 0x04
#define COLOR_TYPE_GRAY 0
#define COLOR_TYPE_RGB 2
#define COLOR_TYPE_PALETTE 3
#define COLOR_TYPE_GRAY_ALPHA 4
#define COLOR_TYPE_RGB_ALPHA 6

/* mode */
#define MODE_HAVE_IHDR 0x0001u
#define MODE_HAVE_PLTE 0x0002u
#define MODE_HAVE_IDAT 0x0004u
#define MODE_AFTER_IDAT 0x0008u
#define MODE_HAVE_IEND 0x0010u
#define MODE_HAVE_CHUNK_HEADER 0x0100u
#define MODE_WROTE_tIME 0x0200u
#define MODE_WROTE_INFO_BEFORE_PLTE 0x0400u
#define MODE_BACKGROUND_IS_GRAY 0x0800u
#define MODE_HAVE_SIGNATURE 0x1000u
#define MODE_HAVE_CHUNK_AFTER_IDAT 0x2000u

/* flags */
#define FLAG_ZLIB_CUSTOM_STRATEGY 0x0001u
#define FLAG_ZLIB_CUSTOM_LEVEL 0x0002u
#define FLAG_ZLIB_CUSTOM_MEM_LEVEL 0x0004u
#define FLAG_ZLIB_CUSTOM_WINDOW_BITS 0x0008u
#define FLAG_ZLIB_CUSTOM_METHOD 0x0010u
#define FLAG_ZLIB_FINISHED 0x0020u
#define FLAG_ROW_INIT 0x0040u
#define FLAG_FILLER_AFTER 0x0080u
#define FLAG_CRC_ANCILLARY_USE 0x0100u
#define FLAG_CRC_ANCILLARY_NOWARN 0x0200u
#define FLAG_CRC_CRITICAL_USE 0x0400u
#define FLAG_CRC_CRITICAL_IGNORE 0x0800u
#define FLAG_KEEP_UNKNOWN_CHUNKS 0x8000u
#define FLAG_KEEP_UNSAFE_CHUNKS 0x10000u
#define FLAG_LIBRARY_MISMATCH 0x20000u
#define FLAG_MALLOC_NULL_MEM_OK 0x100000u
#define FLAG_STRIP_ALPHA 0x400000u

/* transformations */
#define XFORM_BGR 0x0001u
#define XFORM_INTERLACE 0x0002u
#define XFORM_PACK 0x0004u
#define XFORM_SHIFT 0x0008u
#define XFORM_SWAP_BYTES 0x0010u
#define XFORM_INVERT_MONO 0x0020u
#define XFORM_QUANTIZE 0x0040u
#define XFORM_BACKGROUND 0x0080u
#define XFORM_BACKGROUND_EXPAND 0x0100u
#define XFORM_16_TO_8 0x0400u
#define XFORM_EXPAND 0x1000u
#define XFORM_GAMMA 0x2000u
#define XFORM_GRAY_TO_RGB 0x4000u
#define XFORM_FILLER 0x8000u
#define XFORM_PACKSWAP 0x10000u
#define XFORM_SWAP_ALPHA 0x20000u
#define XFORM_INVERT_ALPHA 0x80000u
#define XFORM_USER_TRANSFORM 0x100000u
#define XFORM_RGB_TO_GRAY_ERR 0x200000u
#define XFORM_RGB_TO_GRAY_WARN 0x400000u
#define XFORM_RGB_TO_GRAY (XFORM_RGB_TO_GRAY_ERR | XFORM_RGB_TO_GRAY_WARN)
#define XFORM_ADD_ALPHA 0x1000000u
#define XFORM_EXPAND_tRNS 0x2000000u

/* io_state */
#define IO_READING 0x01u
#define IO_WRITING 0x02u
#define IO_SIGNATURE 0x10u
#define IO_CHUNK_HDR 0x20u
#define IO_CHUNK_DATA 0x40u
#define IO_CHUNK_CRC 0x80u

/* mng_features */
#define MNG_ALLOW_EMPTY_PLTE 0x01u
#define MNG_ALLOW_FILTER_64 0x04u

/* valid */
#define INFO_gAMA 0x0001u
#define INFO_sBIT 0x0002u
#define INFO_cHRM 0x0004u
#define INFO_PLTE 0x0008u
#define INFO_tRNS 0x0010u
#define INFO_bKGD 0x0020u
#define INFO_hIST 0x0040u
#define INFO_pHYs 0x0080u
#define INFO_oFFs 0x0100u
#define INFO_tIME 0x0200u
#define INFO_pCAL 0x0400u
#define INFO_sRGB 0x0800u
#define INFO_iCCP 0x1000u
#define INFO_sPLT 0x2000u
#define INFO_sCAL 0x4000u
#define INFO_IDAT 0x8000u

/* free_mask and the item masks of png_free_data / png_data_freer */
#define FREE_HIST 0x0008u
#define FREE_ICCP 0x0010u
#define FREE_SPLT 0x0020u
#define FREE_ROWS 0x0040u
#define FREE_PCAL 0x0080u
#define FREE_SCAL 0x0100u
#define FREE_UNKN 0x0200u
#define FREE_LIST 0x0400u
#define FREE_PLTE 0x1000u
#define FREE_TRNS 0x2000u
#define FREE_TEXT 0x4000u
#define FREE_ALL 0x7FFFu

/* png_data_freer: who frees */
#define DESTROY_WILL_FREE_DATA 1
#define USER_WILL_FREE_DATA 2

/* record kinds of png_create_struct */
#define STRUCT_TYPE_CONTEXT 1
#define STRUCT_TYPE_INFO 2

/* ------------------------------------------------------------------ */
/* Errors and warnings                                                */
/* ------------------------------------------------------------------ */

ZEDARA_API void png_set_error_fn(png_context *ctx, void *error_ptr, png_error_cb error_fn,
                                 png_error_cb warning_fn);
ZEDARA_API void *png_get_error_ptr(png_context *ctx);
ZEDARA_API jmp_buf *png_set_longjmp_fn(png_context *ctx, png_longjmp_cb longjmp_fn,
                                       uint32_t jmp_buf_size);
ZEDARA_API void png_warning(png_context *ctx, const char *message);
ZEDARA_API void png_chunk_warning(png_context *ctx, const char *message);
ZEDARA_API ZEDARA_NORETURN void png_error(png_context *ctx, const char *message);
ZEDARA_API ZEDARA_NORETURN void png_chunk_error(png_context *ctx, const char *message);

/* ------------------------------------------------------------------ */
/* Memory                                                             */
/* ------------------------------------------------------------------ */

ZEDARA_API void *png_create_struct(int kind);
ZEDARA_API void *png_create_struct_2(int kind, png_malloc_cb malloc_fn, void *mem_ptr);
ZEDARA_API void png_destroy_struct(void *record);
ZEDARA_API void png_destroy_struct_2(void *record, png_free_cb free_fn, void *mem_ptr);
ZEDARA_API void *png_malloc(png_context *ctx, uint32_t size);
ZEDARA_API void *png_malloc_warn(png_context *ctx, uint32_t size);
ZEDARA_API void *png_calloc(png_context *ctx, uint32_t size);
ZEDARA_API void png_free(png_context *ctx, void *ptr);
ZEDARA_API void *png_malloc_default(png_context *ctx, uint32_t size);
ZEDARA_API void png_free_default(png_context *ctx, void *ptr);
ZEDARA_API void png_set_mem_fn(png_context *ctx, void *mem_ptr, png_malloc_cb malloc_fn,
                               png_free_cb free_fn);
ZEDARA_API void *png_get_mem_ptr(png_context *ctx);
ZEDARA_API voidpf png_zalloc(voidpf opaque, uInt items, uInt size);
ZEDARA_API void png_zfree(voidpf opaque, voidpf ptr);

/* ------------------------------------------------------------------ */
/* Information record                                                 */
/* ------------------------------------------------------------------ */

ZEDARA_API png_info_record *png_create_info_struct(png_context *ctx);
ZEDARA_API void png_info_init_3(png_info_record **info_ptr, uint32_t info_size);
ZEDARA_API void png_destroy_info_struct(png_context *ctx, png_info_record **info_ptr);
ZEDARA_API void png_info_destroy(png_context *ctx, png_info_record *info);
ZEDARA_API void png_data_freer(png_context *ctx, png_info_record *info, int freer, uint32_t mask);
ZEDARA_API void png_free_data(png_context *ctx, png_info_record *info, uint32_t mask, int num);

/* ------------------------------------------------------------------ */
/* Context creation and destruction                                   */
/* ------------------------------------------------------------------ */

ZEDARA_API png_context *png_create_read_struct(const char *user_version, void *error_ptr,
                                               png_error_cb error_fn, png_error_cb warning_fn);
ZEDARA_API png_context *png_create_read_struct_2(const char *user_version, void *error_ptr,
                                                 png_error_cb error_fn, png_error_cb warning_fn,
                                                 void *mem_ptr, png_malloc_cb malloc_fn,
                                                 png_free_cb free_fn);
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
ZEDARA_API void png_set_write_fn(png_context *ctx, void *io_ptr, png_rw_cb write_fn,
                                 png_flush_cb flush_fn);
ZEDARA_API void png_init_io(png_context *ctx, FILE *fp);
ZEDARA_API void *png_get_io_ptr(png_context *ctx);
ZEDARA_API void png_read_data(png_context *ctx, uint8_t *data, uint32_t length);
ZEDARA_API void png_write_data(png_context *ctx, uint8_t *data, uint32_t length);
ZEDARA_API void png_flush(png_context *ctx);
ZEDARA_API void png_default_read_data(png_context *ctx, uint8_t *data, uint32_t length);
ZEDARA_API void png_default_write_data(png_context *ctx, uint8_t *data, uint32_t length);
ZEDARA_API void png_default_flush(png_context *ctx);
ZEDARA_API void png_reset_crc(png_context *ctx);
ZEDARA_API void png_calculate_crc(png_context *ctx, const uint8_t *data, uint32_t length);
ZEDARA_API void png_set_sig_bytes(png_context *ctx, int32_t num_bytes);
ZEDARA_API int32_t png_sig_cmp(const uint8_t *sig, uint32_t start, uint32_t num_to_check);
ZEDARA_API void png_save_uint_32(uint8_t *buf, uint32_t value);
ZEDARA_API void png_save_int_32(uint8_t *buf, int32_t value);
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
ZEDARA_API char *png_convert_to_rfc1123(png_context *ctx, png_timestamp *ptime);
ZEDARA_API void png_convert_from_struct_tm(png_timestamp *ptime, const struct tm *ttime);
ZEDARA_API void png_convert_from_time_t(png_timestamp *ptime, time_t ttime);

/* ==== info setters and getters (src/info) ==== */

/* ==== end info setters and getters ==== */

/* ==== chunk stream, critical chunks, compressed data, chunk loops (src/read) ==== */

/* ==== end chunk stream, critical chunks, compressed data, chunk loops ==== */

/* ==== ancillary chunk readers (src/read/handle_*) ==== */

/* ==== end ancillary chunk readers ==== */

/* ==== row decoding and whole-image reading (src/read) ==== */

/* ==== end row decoding and whole-image reading ==== */

/* ==== progressive reading (src/progressive) ==== */

/* ==== end progressive reading ==== */

/* ==== transform requests, setup, pipeline, simple row steps (src/transform) ==== */

/* ==== end transform requests, setup, pipeline, simple row steps ==== */

/* ==== gamma, background, quantize, rgb to gray (src/transform) ==== */

/* ==== end gamma, background, quantize, rgb to gray ==== */

/* ==== write driver, chunk writer, filtering (src/write) ==== */

/* ==== end write driver, chunk writer, filtering ==== */

/* ==== ancillary chunk writers, write transforms (src/write) ==== */

/* ==== end ancillary chunk writers, write transforms ==== */

/* ==== package (src/package) ==== */

/* ==== end package ==== */

#ifdef __cplusplus
}
#endif

#endif /* ZEDARA_PNG_H */
