// SPDX-License-Identifier: Zlib
// The record layouts and the unprefixed bit names the library's own sources
// and tests use.  Callers see only the opaque records and the PNG_ names of
// <zedara/png.h>.
#pragma once

#include <zedara/png.h>

#include "kernels/expand.hpp"

#ifdef __cplusplus
extern "C" {
#endif

/* A fused row pass: which one, what it was chosen under (it stands down
 * when a request or the colours it was built from change after), and its
 * table of four-byte entries. */
struct png_row_route {
    uint8_t kind;
    uint8_t unpack_depth; /* 1, 2 or 4: bytes unpacked before the lookup */
    uint8_t fill;
    uint8_t fill_after;
    uint8_t key[3];
    uint32_t transformations;
    uint32_t flags;
    uint16_t filler;
    uint16_t trans_count;
    uint16_t alphas; /* palette alpha bytes the table took */
    png_color16_value transparent_color;
    png_rgb_triple palette[256];
    uint8_t palette_alpha[256];
    zedara::ExpandTable table;
};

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
    /* read side: the one pass (src/transform/row_route) the rows take to
     * four samples a pixel where the requests are one of the common ways
     * there, chosen when the transformations are set up */
    struct png_row_route row_route;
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
    /* write side: blocks of a compressed text payload not yet written out */
    uint8_t **pending_text_blocks;
    int32_t pending_text_block_count;
    /* animation reading and writing (src/animation), allocated on first use */
    struct png_animation_state *animation;
    void (*free_animation)(png_context *); /* set with `animation`: releases it */
    /* read side: the row format announced for the transformed rows (its
     * pixel depth 0 while none is), which every delivered row must have */
    png_row_desc announced_row;
    /* whole-image writes: the filtered rows gathered for one compression */
    uint32_t compression_threads; /* 0 or 1: compress on the calling thread */
    uint8_t whole_image_pending;
    uint8_t *whole_image;
    uint32_t whole_image_capacity;
    uint32_t whole_image_used;
    struct WholeImageStream *whole_image_stream;    /* the strip pipeline while it writes */
    void (*free_whole_image_stream)(png_context *); /* set with it: stops and releases it */
    uint8_t whole_image_unfiltered;                 /* rows wait for their filters until the end */
    uint8_t *whole_image_scratch;
    uint8_t *const *whole_image_rows; /* the caller's rows, filtered as they are compressed */
    /* whole-image reads: rows unfiltered and transformed on a second thread
     * (read/threaded_decode); the hook joins that thread and frees its
     * state, and runs before an error leaves and at destroy */
    uint32_t decode_threads; /* 0 or 1: decode on the calling thread */
    struct png_decode_pipeline *decode_pipeline;
    void (*decode_pipeline_end)(png_context *ctx);
};

struct png_info_record {
    uint32_t width;
    uint32_t height;
    // Tells whether an item is present, which its value cannot: an x_offset of 0 is legal.
    // png_free_data clears the bits of chunks it frees, so code that fills in an item has to set
    // its bit.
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
    // png_get_signature returns the address of this array, so that pointer is good only as long as
    // the record.
    uint8_t signature[8];
    float gamma;
    uint8_t srgb_intent;
    // Entries in use, where text_capacity is the room in the array; both return to 0 when the
    // whole list is freed.
    int32_t text_count;
    int32_t text_capacity;
    // free_text releases just the key of an entry, so whatever else an entry points to must lie in
    // the key's block or be owned elsewhere.
    png_text_entry *text;
    png_timestamp time_stamp;
    png_color8_bits significant_bits;
    uint8_t *palette_alpha;
    png_color16_value transparent_color;
    png_color16_value background;
    int32_t x_offset;
    int32_t y_offset;
    // 0 is pixels and 1 is micrometres. A getter for the other unit answers 0 and does not
    // convert.
    uint8_t offset_unit;
    uint32_t x_pixels_per_unit;
    uint32_t y_pixels_per_unit;
    // 1 is metres. With another value the per-metre getters answer 0, though the aspect ratio can
    // still be had.
    uint8_t phys_unit;
    uint16_t *hist;
    float chrm[8];
    char *pcal_purpose;
    int32_t pcal_x0;
    int32_t pcal_x1;
    char *pcal_units;
    // Holds pcal_nparams strings, each freed on its own; the 8-bit count limits them to 255.
    char **pcal_params;
    uint8_t pcal_type;
    uint8_t pcal_nparams;
    // One FREE_ bit for each kind of item, saying who owns it and not whether it is present.
    // png_data_freer sets and clears these bits.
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
    // An array of height pointers; free_rows frees each row and then the array.
    uint8_t **rows;
    int32_t gamma_fixed;
    int32_t chrm_fixed[8];
    /* third-edition chunks */
    uint32_t num_frames;
    uint32_t num_plays;
    uint8_t cicp[4];
    // A white point x of 0.3127, for example, is held as 15635.
    uint16_t mdcv_chromaticities[8]; /* red, green, blue, white: x then y, units of 0.00002 */
    // A peak of 1000 cd/m2, for example, is held as 10000000.
    uint32_t mdcv_max_luminance;     /* units of 0.0001 cd/m2 */
    uint32_t mdcv_min_luminance;
    uint32_t clli_max_cll; /* units of 0.0001 cd/m2 */
    uint32_t clli_max_fall;
    uint8_t *exif;
    // Returns to 0 when exif is freed, so that no length outlives its block.
    uint32_t exif_length;
    /* records the two lists have room for (at least their counts once set) */
    uint32_t unknown_chunks_capacity;
    uint32_t suggested_palettes_capacity;
};

#ifdef __cplusplus
}
#endif

/* Unprefixed names of the public constants. */
#define TEXT_COMPRESSION_NONE_WR PNG_TEXT_COMPRESSION_NONE_WR
#define TEXT_COMPRESSION_zTXt_WR PNG_TEXT_COMPRESSION_zTXt_WR
#define TEXT_COMPRESSION_NONE PNG_TEXT_COMPRESSION_NONE
#define TEXT_COMPRESSION_zTXt PNG_TEXT_COMPRESSION_zTXt
#define ITXT_COMPRESSION_NONE PNG_ITXT_COMPRESSION_NONE
#define ITXT_COMPRESSION_zTXt PNG_ITXT_COMPRESSION_zTXt
#define COLOR_MASK_PALETTE PNG_COLOR_MASK_PALETTE
#define COLOR_MASK_COLOR PNG_COLOR_MASK_COLOR
#define COLOR_MASK_ALPHA PNG_COLOR_MASK_ALPHA
#define COLOR_TYPE_GRAY PNG_COLOR_TYPE_GRAY
#define COLOR_TYPE_RGB PNG_COLOR_TYPE_RGB
#define COLOR_TYPE_PALETTE PNG_COLOR_TYPE_PALETTE
#define COLOR_TYPE_GRAY_ALPHA PNG_COLOR_TYPE_GRAY_ALPHA
#define COLOR_TYPE_RGB_ALPHA PNG_COLOR_TYPE_RGB_ALPHA
#define IO_READING PNG_IO_READING
#define IO_WRITING PNG_IO_WRITING
#define IO_SIGNATURE PNG_IO_SIGNATURE
#define IO_CHUNK_HDR PNG_IO_CHUNK_HDR
#define IO_CHUNK_DATA PNG_IO_CHUNK_DATA
#define IO_CHUNK_CRC PNG_IO_CHUNK_CRC
#define MNG_ALLOW_EMPTY_PLTE PNG_MNG_ALLOW_EMPTY_PLTE
#define MNG_ALLOW_FILTER_64 PNG_MNG_ALLOW_FILTER_64
#define INFO_gAMA PNG_INFO_gAMA
#define INFO_sBIT PNG_INFO_sBIT
#define INFO_cHRM PNG_INFO_cHRM
#define INFO_PLTE PNG_INFO_PLTE
#define INFO_tRNS PNG_INFO_tRNS
#define INFO_bKGD PNG_INFO_bKGD
#define INFO_hIST PNG_INFO_hIST
#define INFO_pHYs PNG_INFO_pHYs
#define INFO_oFFs PNG_INFO_oFFs
#define INFO_tIME PNG_INFO_tIME
#define INFO_pCAL PNG_INFO_pCAL
#define INFO_sRGB PNG_INFO_sRGB
#define INFO_iCCP PNG_INFO_iCCP
#define INFO_sPLT PNG_INFO_sPLT
#define INFO_sCAL PNG_INFO_sCAL
#define INFO_IDAT PNG_INFO_IDAT
#define INFO_acTL PNG_INFO_acTL
#define INFO_cICP PNG_INFO_cICP
#define INFO_mDCV PNG_INFO_mDCV
#define INFO_cLLI PNG_INFO_cLLI
#define INFO_eXIf PNG_INFO_eXIf
#define FREE_HIST PNG_FREE_HIST
#define FREE_ICCP PNG_FREE_ICCP
#define FREE_SPLT PNG_FREE_SPLT
#define FREE_ROWS PNG_FREE_ROWS
#define FREE_PCAL PNG_FREE_PCAL
#define FREE_SCAL PNG_FREE_SCAL
#define FREE_UNKN PNG_FREE_UNKN
#define FREE_LIST PNG_FREE_LIST
#define FREE_PLTE PNG_FREE_PLTE
#define FREE_TRNS PNG_FREE_TRNS
#define FREE_TEXT PNG_FREE_TEXT
#define FREE_EXIF PNG_FREE_EXIF
#define FREE_ALL PNG_FREE_ALL
#define DESTROY_WILL_FREE_DATA PNG_DESTROY_WILL_FREE_DATA
#define USER_WILL_FREE_DATA PNG_USER_WILL_FREE_DATA
#define STRUCT_TYPE_CONTEXT PNG_STRUCT_TYPE_CONTEXT
#define STRUCT_TYPE_INFO PNG_STRUCT_TYPE_INFO
#define CRC_DEFAULT PNG_CRC_DEFAULT
#define CRC_ERROR_QUIT PNG_CRC_ERROR_QUIT
#define CRC_WARN_DISCARD PNG_CRC_WARN_DISCARD
#define CRC_WARN_USE PNG_CRC_WARN_USE
#define CRC_QUIET_USE PNG_CRC_QUIET_USE
#define CRC_NO_CHANGE PNG_CRC_NO_CHANGE
#define HANDLE_CHUNK_AS_DEFAULT PNG_HANDLE_CHUNK_AS_DEFAULT
#define HANDLE_CHUNK_NEVER PNG_HANDLE_CHUNK_NEVER
#define HANDLE_CHUNK_IF_SAFE PNG_HANDLE_CHUNK_IF_SAFE
#define HANDLE_CHUNK_ALWAYS PNG_HANDLE_CHUNK_ALWAYS
#define FILTER_SEL_NONE PNG_FILTER_SEL_NONE
#define FILTER_SEL_SUB PNG_FILTER_SEL_SUB
#define FILTER_SEL_UP PNG_FILTER_SEL_UP
#define FILTER_SEL_AVERAGE PNG_FILTER_SEL_AVERAGE
#define FILTER_SEL_PAETH PNG_FILTER_SEL_PAETH
#define FILTER_SEL_ALL PNG_FILTER_SEL_ALL
#define FILTER_HEURISTIC_DEFAULT PNG_FILTER_HEURISTIC_DEFAULT
#define FILTER_HEURISTIC_UNWEIGHTED PNG_FILTER_HEURISTIC_UNWEIGHTED
#define FILTER_HEURISTIC_WEIGHTED PNG_FILTER_HEURISTIC_WEIGHTED

/* Words only the library reads and writes: mode, flags, transformations,
 * push_state. */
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
/* the frame reader has finished the last IDAT chunk, CRC included */
#define MODE_IMAGE_DATA_CLOSED 0x4000u
/* png_read_update_info has announced the row format to the caller */
#define MODE_ROW_FORMAT_ANNOUNCED 0x8000u
/* a row (or a passed-over row's stand-in) has gone to the caller */
#define MODE_ROWS_DELIVERED 0x10000u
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
/* write side: png_set_acTL was called with this context */
#define FLAG_ANIMATION_ASKED 0x40000u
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
// Two bits, 0x600000 together: a test for nonzero matches either one, a test for equality needs
// both.
#define XFORM_RGB_TO_GRAY (XFORM_RGB_TO_GRAY_ERR | XFORM_RGB_TO_GRAY_WARN)
#define XFORM_ADD_ALPHA 0x1000000u
#define XFORM_EXPAND_tRNS 0x2000000u
// A newly created context is all zero and so already in this state.
#define PUSH_READ_SIG 0
#define PUSH_READ_CHUNK 1
#define PUSH_READ_IDAT 2
#define PUSH_SKIP 3
#define PUSH_READ_tEXt 4
#define PUSH_READ_zTXt 5
#define PUSH_DONE 6
// Numbered after PUSH_DONE, so push_state >= PUSH_DONE does not mean that reading is over; compare
// for equality.
#define PUSH_READ_iTXt 7
