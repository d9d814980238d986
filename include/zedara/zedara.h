/* SPDX-License-Identifier: Zlib */
/* zedara's one-call door: decode and encode in one call, rows streamed, animation frames. */
#ifndef ZEDARA_ZEDARA_H
#define ZEDARA_ZEDARA_H

#include <stddef.h>
#include <stdint.h>
#include <stdio.h>

#if defined(_WIN32)
#define ZEDARA_DOOR_API __declspec(dllexport)
#else
#define ZEDARA_DOOR_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Status of every call: 0 is success, failures are negative. */
#define ZEDARA_OK 0
#define ZEDARA_ERROR_INVALID_ARGUMENT (-1)
#define ZEDARA_ERROR_NOT_PNG (-2)
#define ZEDARA_ERROR_BROKEN_DATA (-3)
#define ZEDARA_ERROR_LIMIT (-4)
#define ZEDARA_ERROR_OUT_OF_MEMORY (-5)
#define ZEDARA_ERROR_IO (-6)
#define ZEDARA_ERROR_UNSUPPORTED (-7)

/* A short fixed text for a status ("success", "not a PNG", ...). */
ZEDARA_DOOR_API const char *zedara_status_text(int status);

/* Room for the library's own message about a failure. */
#define ZEDARA_MESSAGE_SIZE 256

/* Pixel formats.  16-bit samples are in the host's byte order; rows are
 * packed (stride = width x bytes per pixel). */
typedef enum zedara_format {
    ZEDARA_FORMAT_AUTO = 0, /* the file's own channels at 8 or 16 bits */
    ZEDARA_FORMAT_RGBA8,
    ZEDARA_FORMAT_RGB8,
    ZEDARA_FORMAT_GRAY8,
    ZEDARA_FORMAT_GRAY_ALPHA8,
    ZEDARA_FORMAT_RGBA16,
    ZEDARA_FORMAT_RGB16,
    ZEDARA_FORMAT_GRAY16,
    ZEDARA_FORMAT_GRAY_ALPHA16,
    ZEDARA_FORMAT_BGRA8,
    ZEDARA_FORMAT_RGBA8_PREMULTIPLIED,
    ZEDARA_FORMAT_BGRA8_PREMULTIPLIED,
    ZEDARA_FORMAT_COUNT,
    ZEDARA_FORMAT_FORCE_INT_ = 0x7FFFFFFF /* any int a caller stores is a value of the type */
} zedara_format;

/* Channels and bytes per pixel of a format (0 for AUTO and unknown values). */
ZEDARA_DOOR_API unsigned zedara_format_channels(zedara_format format);
ZEDARA_DOOR_API unsigned zedara_format_bytes_per_pixel(zedara_format format);

/* Decode options.  zedara_decode_options_init sets `size` to the size the
 * caller was compiled with: the library reads and writes only that much, so
 * fields added later at the end keep older callers working. */
typedef struct zedara_decode_options {
    size_t size;
    zedara_format format; /* default RGBA8 */
    uint32_t max_width;   /* 0 removes a limit; defaults in the manual */
    uint32_t max_height;
    uint64_t max_pixels;      /* width x height */
    uint64_t max_bytes;       /* the pixels a call holds */
    uint32_t max_chunk_bytes; /* one ancillary chunk, also once inflated */
    int threads;              /* decode threads; 1 starts none */
} zedara_decode_options;

ZEDARA_DOOR_API void zedara_decode_options_init_size(zedara_decode_options *options, size_t size);
#define zedara_decode_options_init(options) \
    zedara_decode_options_init_size((options), sizeof *(options))

/* Row filters an encoder may choose from. */
#define ZEDARA_FILTER_DEFAULT 0 /* the classic writer's own choice */
#define ZEDARA_FILTER_NONE 1
#define ZEDARA_FILTER_SUB 2
#define ZEDARA_FILTER_UP 3
#define ZEDARA_FILTER_AVERAGE 4
#define ZEDARA_FILTER_PAETH 5
#define ZEDARA_FILTER_ALL 6

typedef struct zedara_encode_options {
    size_t size;   /* as in zedara_decode_options */
    int level;     /* zlib level 0..9, default 6 */
    int filter;    /* ZEDARA_FILTER_*, default ZEDARA_FILTER_DEFAULT */
    int interlace; /* 1 writes Adam7, default 0 */
    int threads;   /* compression threads, 0 one per core, default 1 */
    char *message; /* when not null, receives the failure's message */
    size_t message_size;
} zedara_encode_options;

ZEDARA_DOOR_API void zedara_encode_options_init_size(zedara_encode_options *options, size_t size);
#define zedara_encode_options_init(options) \
    zedara_encode_options_init_size((options), sizeof *(options))

/* One text chunk: tEXt, zTXt (compressed) or iTXt (international). */
typedef struct zedara_text {
    const char *key;
    const char *text;
    const char *language;       /* iTXt only, may be null */
    const char *translated_key; /* iTXt only, may be null */
    int compressed;
    int international;
} zedara_text;

/* Which metadata fields of a zedara_image hold values. */
#define ZEDARA_HAS_GAMMA 0x01u
#define ZEDARA_HAS_SRGB 0x02u
#define ZEDARA_HAS_ICC 0x04u
#define ZEDARA_HAS_CICP 0x08u
#define ZEDARA_HAS_CHRM 0x10u
#define ZEDARA_HAS_PHYS 0x20u
#define ZEDARA_HAS_EXIF 0x40u

typedef struct zedara_image {
    uint32_t width;
    uint32_t height;
    zedara_format format; /* never AUTO after a decode */
    size_t stride;        /* bytes per row */
    void *pixels;         /* height x stride bytes */

    /* what the file says */
    uint32_t has; /* ZEDARA_HAS_* */
    double gamma; /* gAMA, e.g. 0.45455 */
    int srgb_intent;
    const uint8_t *icc_profile;
    size_t icc_profile_size;
    const char *icc_name;
    uint8_t cicp[4];          /* primaries, transfer, matrix, full range */
    double chromaticities[8]; /* white x y, red x y, green x y, blue x y */
    uint32_t phys_x, phys_y;
    int phys_unit; /* 1: per metre */
    const zedara_text *texts;
    size_t text_count;
    const uint8_t *exif;
    size_t exif_size;
    int color_type; /* the file's IHDR */
    int bit_depth;
    int interlaced;
    uint32_t frame_count; /* acTL's count; 1 for a still image */

    char message[ZEDARA_MESSAGE_SIZE]; /* the failure's message after a decode */
    void *internal_;                   /* the library's block behind the pointers above */
    void *reserved_[8];
} zedara_image;

/* Null options mean the defaults (RGBA8).  On failure the image holds no
 * memory and image->message says why. */
ZEDARA_DOOR_API int zedara_decode_memory(const void *data, size_t size,
                                         const zedara_decode_options *options, zedara_image *image);
ZEDARA_DOOR_API int zedara_decode_file(const char *path, const zedara_decode_options *options,
                                       zedara_image *image);
ZEDARA_DOOR_API void zedara_image_free(zedara_image *image);

/* Writes the image (any format but AUTO) with its metadata fields as chunks.
 * The PNG bytes belong to the caller, who frees them with zedara_free. */
ZEDARA_DOOR_API int zedara_encode_memory(const zedara_image *image,
                                         const zedara_encode_options *options, void **png,
                                         size_t *png_size);
ZEDARA_DOOR_API int zedara_encode_file(const zedara_image *image,
                                       const zedara_encode_options *options, const char *path);
ZEDARA_DOOR_API void zedara_free(void *p);

/* Row streaming.  A reader reports the header and hands out rows one at a
 * time in the chosen format; a non-interlaced file is read in a few rows'
 * memory, an interlaced one needs its whole image (within max_bytes). */
typedef struct zedara_reader zedara_reader;
/* Reads at most `size` bytes into `buffer`; returns the count, 0 at the end,
 * negative on failure. */
typedef long (*zedara_read_cb)(void *user, void *buffer, size_t size);

ZEDARA_DOOR_API int zedara_reader_open_memory(const void *data, size_t size,
                                              const zedara_decode_options *options,
                                              zedara_reader **reader);
ZEDARA_DOOR_API int zedara_reader_open_file(const char *path, const zedara_decode_options *options,
                                            zedara_reader **reader);
ZEDARA_DOOR_API int zedara_reader_open_stdio(FILE *file, const zedara_decode_options *options,
                                             zedara_reader **reader);
ZEDARA_DOOR_API int zedara_reader_open_callback(zedara_read_cb read, void *user,
                                                const zedara_decode_options *options,
                                                zedara_reader **reader);
/* The header and the metadata before the image data; pixels is null. */
ZEDARA_DOOR_API const zedara_image *zedara_reader_header(const zedara_reader *reader);
/* Writes the next row (stride bytes) into `row`. */
ZEDARA_DOOR_API int zedara_reader_read_row(zedara_reader *reader, void *row);
ZEDARA_DOOR_API const char *zedara_reader_message(const zedara_reader *reader);
/* Also on a reader that failed; a null reader is ignored. */
ZEDARA_DOOR_API void zedara_reader_close(zedara_reader *reader);

/* Animation.  Each frame is composed onto the canvas (dispose and blend of
 * the PNG third edition) and handed out in the chosen format; a still image
 * is one frame. */
typedef struct zedara_animation zedara_animation;
typedef struct zedara_frame {
    const void *pixels; /* the canvas, valid until the next call */
    uint32_t width, height;
    size_t stride;
    zedara_format format;
    uint32_t index;
    uint32_t x, y, region_width, region_height; /* what this frame drew */
    uint16_t delay_num, delay_den;              /* seconds = num / den (den 0 means 100) */
    double delay_seconds;
    int dispose_op, blend_op;
} zedara_frame;

ZEDARA_DOOR_API int zedara_animation_open_memory(const void *data, size_t size,
                                                 const zedara_decode_options *options,
                                                 zedara_animation **animation);
ZEDARA_DOOR_API int zedara_animation_open_file(const char *path,
                                               const zedara_decode_options *options,
                                               zedara_animation **animation);
/* The canvas size, frame count, plays and metadata; pixels is null. */
ZEDARA_DOOR_API const zedara_image *zedara_animation_header(const zedara_animation *animation);
ZEDARA_DOOR_API uint32_t zedara_animation_plays(const zedara_animation *animation);
/* 1 with the next frame, 0 after the last, negative on failure. */
ZEDARA_DOOR_API int zedara_animation_next(zedara_animation *animation, zedara_frame *frame);
ZEDARA_DOOR_API const char *zedara_animation_message(const zedara_animation *animation);
ZEDARA_DOOR_API void zedara_animation_close(zedara_animation *animation);

/* Writes same-sized frames (same format too) with their delays in
 * milliseconds; plays 0 loops forever.  The first frame is also the image
 * that still-image readers show. */
ZEDARA_DOOR_API int zedara_encode_animation_memory(const zedara_image *frames,
                                                   const uint32_t *delays_ms, size_t count,
                                                   uint32_t plays,
                                                   const zedara_encode_options *options, void **png,
                                                   size_t *png_size);
ZEDARA_DOOR_API int zedara_encode_animation_file(const zedara_image *frames,
                                                 const uint32_t *delays_ms, size_t count,
                                                 uint32_t plays,
                                                 const zedara_encode_options *options,
                                                 const char *path);

#ifdef __cplusplus
}
#endif

#endif /* ZEDARA_ZEDARA_H */
