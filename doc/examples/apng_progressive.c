/* SPDX-License-Identifier: Zlib */
/* Reads an animated PNG with the push reader, in small pieces, composing
 * each frame as its last row arrives; prints what apng_read prints for the
 * same file.
 *   apng_progressive FILE */
#include <zedara/png.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "apng_print.h"

/* State the callbacks share: main owns it and registers its address, and each callback gets it
   back through png_get_progressive_ptr. The pixels hold the current frame's own rows, not the
   composed canvas. */
struct animation {
    png_info_record *info;
    uint32_t width, height;
    uint8_t *pixels, **rows;
    png_frame_control frame;
    /* in_frame is set by on_frame_head and cleared by on_frame_end; frames numbers the printed
       lines from 0; done stops the read loop. */
    int in_frame, frames, done;
};

static void on_info(png_context *ctx, png_info_record *info) {
    struct animation *a = png_get_progressive_ptr(ctx);
    uint32_t frames = 0, plays = 0;
    /* png_error does not return: it jumps to the setjmp in main, which frees whatever was
       allocated so far. */
    if (!png_get_acTL(ctx, info, &frames, &plays)) png_error(ctx, "not an animation");
    printf("%u frames, %s, %s\n", frames, plays ? "played a number of times" : "played forever",
           png_get_idat_is_frame(ctx, info) ? "the static image is frame 0"
                                            : "the static image is not a frame");
    /* Whatever the file's format, rows come out as 8-bit RGBA, with 0xFF as alpha where the image
       has none. The requests must precede png_read_update_info, and the buffer below counts on 4
       bytes per pixel. */
    png_set_expand(ctx);
    png_set_strip_16(ctx);
    png_set_gray_to_rgb(ctx);
    png_set_add_alpha(ctx, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(ctx);
    png_read_update_info(ctx, info);
    a->width = png_get_image_width(ctx, info);
    a->height = png_get_image_height(ctx, info);
    a->pixels = calloc(a->height, (size_t)a->width * 4);
    a->rows = malloc(a->height * sizeof *a->rows);
    if (a->pixels == NULL || a->rows == NULL) png_error(ctx, "out of memory");
    /* Rows are spaced by the canvas width even for narrower frames: on a canvas 10 pixels wide,
       row 3 starts at byte 120. */
    for (uint32_t y = 0; y < a->height; ++y) a->rows[y] = a->pixels + (size_t)y * a->width * 4;
}

static void on_frame_head(png_context *ctx, const png_frame_control *fc) {
    struct animation *a = png_get_progressive_ptr(ctx);
    a->frame = *fc;
    a->in_frame = 1;
    /* Interlaced rows are combined into what is there: start each frame clean. */
    memset(a->pixels, 0, (size_t)a->height * a->width * 4);
}

/* Rows of the frame (fc.width pixels); a static image that is not a frame
 * sends its rows too, outside any frame. */
static void on_row(png_context *ctx, uint8_t *row, uint32_t row_number, int pass) {
    struct animation *a = png_get_progressive_ptr(ctx);
    (void)pass;
    /* A null row brings no new pixels, so what is already in the buffer stands. */
    if (row != NULL && a->in_frame) png_progressive_combine_row(ctx, a->rows[row_number], row);
}

static void on_frame_end(png_context *ctx, const png_frame_control *fc) {
    struct animation *a = png_get_progressive_ptr(ctx);
    /* The frame's rows are complete only now, so composing waits until here; 8 is the bit depth of
       the samples. */
    uint8_t *canvas = png_compose_frame(ctx, a->info, fc, a->rows, 8);
    print_frame(a->frames++, fc, canvas, (size_t)a->height * a->width * 4);
    a->in_frame = 0;
}

static void on_end(png_context *ctx, png_info_record *info) {
    (void)info;
    ((struct animation *)png_get_progressive_ptr(ctx))->done = 1;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: apng_progressive FILE\n");
        return 2;
    }
    FILE *file = fopen(argv[1], "rb");
    if (file == NULL) {
        perror(argv[1]);
        return 1;
    }
    png_context *ctx = png_create_read_struct(ZEDARA_VERSION_TEXT, NULL, NULL, NULL);
    png_info_record *info = ctx ? png_create_info_struct(ctx) : NULL;
    if (info == NULL) return 1;
    struct animation a;
    /* The error path may run before on_info has allocated anything; free then gets null pointers,
       which is harmless. */
    memset(&a, 0, sizeof a);
    a.info = info;
    if (setjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)))) {
        free(a.pixels);
        free(a.rows);
        png_destroy_read_struct(&ctx, &info, NULL);
        fclose(file);
        return 1;
    }
    png_set_progressive_read_fn(ctx, &a, on_info, on_row, on_end);
    png_set_progressive_frame_fn(ctx, on_frame_head, on_frame_end);
    uint8_t piece[100];
    size_t n;
    /* A 250-byte file arrives as 100, 100 and 50 bytes. A file that ends early leaves done at 0,
       so the exit status is 1. */
    while (!a.done && (n = fread(piece, 1, sizeof piece, file)) > 0)
        png_process_data(ctx, info, piece, (uint32_t)n);
    const char *why = png_get_animation_error(ctx);
    if (why != NULL) printf("animation error: %s\n", why);
    free(a.pixels);
    free(a.rows);
    png_destroy_read_struct(&ctx, &info, NULL);
    fclose(file);
    return a.done && why == NULL ? 0 : 1;
}
