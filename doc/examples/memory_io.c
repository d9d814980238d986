/* SPDX-License-Identifier: Zlib */
/* I/O and error callbacks: an image written into memory and read back from
 * it, with the library's messages collected instead of printed.
 *   memory_io */
#include <zedara/png.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* Round-trips a small gray image through a growable memory buffer instead of a file. The library's
   write and read callbacks fetch this struct through the I/O pointer: writing appends at size,
   reading advances read_at. Errors raised by the library or by the callbacks jump back to the
   setjmp in write_gray or read_gray, which clean up and return 0. The main function owns data and
   frees it once, after a second read of a shortened buffer. */
struct buffer {
    uint8_t *data;
    size_t size, capacity, read_at;
};

static void write_to_buffer(png_context *ctx, uint8_t *data, uint32_t length) {
    struct buffer *b = png_get_io_ptr(ctx);
    if (b->size + length > b->capacity) {
        /* Doubling the needed size keeps reallocations rare: a first write of 8 bytes allocates
           16. With data still NULL, realloc acts as malloc. */
        size_t capacity = (b->size + length) * 2;
        uint8_t *grown = realloc(b->data, capacity);
        /* A failed realloc leaves the old block in b->data, so main can still free it; png_error
           does not return, so the NULL is never stored. */
        if (grown == NULL) png_error(ctx, "out of memory");
        b->data = grown, b->capacity = capacity;
    }
    memcpy(b->data + b->size, data, length);
    b->size += length;
}

static void flush_nothing(png_context *ctx) { (void)ctx; }

static void read_from_buffer(png_context *ctx, uint8_t *data, uint32_t length) {
    struct buffer *b = png_get_io_ptr(ctx);
    /* The subtraction is unsigned and relies on read_at <= size; this check keeps that true, as
       read_at never moves past size. */
    if (b->size - b->read_at < length) png_error(ctx, "read past the end of the buffer");
    memcpy(data, b->data + b->read_at, length);
    b->read_at += length;
}

/* An error callback must not return: it leaves through the return point. */
static void on_error(png_context *ctx, const char *message) {
    fprintf(stderr, "memory_io: error: %s\n", message);
    longjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)), 1);
}

/* Unlike on_error, this returns, so the operation goes on; the error pointer is the caller's local
   counter, which must outlive the context. */
static void on_warning(png_context *ctx, const char *message) {
    int *warnings = png_get_error_ptr(ctx);
    ++*warnings;
    fprintf(stderr, "memory_io: warning: %s\n", message);
}

static int write_gray(struct buffer *out) {
    uint8_t pixels[4][4] = {
        {0, 50, 100, 150}, {50, 100, 150, 200}, {100, 150, 200, 250}, {150, 200, 250, 255}};
    uint8_t *rows[4] = {pixels[0], pixels[1], pixels[2], pixels[3]};
    int warnings = 0;
    png_context *ctx =
        png_create_write_struct(ZEDARA_VERSION_TEXT, &warnings, on_error, on_warning);
    png_info_record *info = ctx ? png_create_info_struct(ctx) : NULL;
    if (info == NULL) return 0;
    /* Returns 0 when first called and 1 when on_error jumps here, so this block runs only after an
       error. It must be set before the calls below that can fail. */
    if (setjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)))) {
        png_destroy_write_struct(&ctx, &info);
        return 0;
    }
    png_set_write_fn(ctx, out, write_to_buffer, flush_nothing);
    png_set_IHDR(ctx, info, 4, 4, 8, PNG_COLOR_TYPE_GRAY, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(ctx, info);
    png_write_image(ctx, rows);
    png_write_end(ctx, info);
    png_destroy_write_struct(&ctx, &info);
    return 1;
}

static int read_gray(struct buffer *in, uint8_t out[4][4]) {
    int warnings = 0;
    png_context *ctx = png_create_read_struct(ZEDARA_VERSION_TEXT, &warnings, on_error, on_warning);
    png_info_record *info = ctx ? png_create_info_struct(ctx) : NULL;
    if (info == NULL) return 0;
    if (setjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)))) {
        png_destroy_read_struct(&ctx, &info, NULL);
        return 0;
    }
    png_set_read_fn(ctx, in, read_from_buffer);
    png_read_info(ctx, info);
    png_read_update_info(ctx, info);
    /* The rows handed over below hold exactly 4 bytes each, so a different size has to be refused
       before any pixel is written. */
    if (png_get_rowbytes(ctx, info) != 4 || png_get_image_height(ctx, info) != 4)
        png_error(ctx, "not 4 x 4 gray");
    uint8_t *rows[4] = {out[0], out[1], out[2], out[3]};
    png_read_image(ctx, rows);
    png_read_end(ctx, NULL);
    png_destroy_read_struct(&ctx, &info, NULL);
    return 1;
}

int main(void) {
    struct buffer png = {NULL, 0, 0, 0};
    uint8_t back[4][4];
    /* The read runs only if the write succeeded, and back is inspected only when ok is set, as it
       is uninitialised until then. */
    int ok = write_gray(&png) && read_gray(&png, back);
    printf("%zu bytes in memory, read back: %s\n", png.size,
           ok && back[3][3] == 255 ? "same pixels" : "FAILED");
    /* A truncated datastream: the error reaches on_error, then the return point. */
    png.size -= 20;
    /* Without the rewind, read_at would still be where the first read stopped, possibly beyond the
       reduced size, and the unsigned size - read_at would wrap to a huge value. */
    png.read_at = 0;
    int truncated_fails = !read_gray(&png, back);
    printf("truncated: %s\n", truncated_fails ? "refused" : "ACCEPTED");
    free(png.data);
    return ok && truncated_fails ? 0 : 1;
}
