/* SPDX-License-Identifier: Zlib */
/* Reads every frame of an animated PNG with the sequential reader, composes
 * each onto the canvas, and prints its control values with a digest of the
 * canvas after it.  A still image is reported as such.
 *   apng_read FILE */
#include <zedara/png.h>

#include <stdio.h>
#include <stdlib.h>

#include "apng_print.h"

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: apng_read FILE\n");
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
    uint8_t *volatile pixels = NULL;
    uint8_t **volatile rows = NULL;
    if (setjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)))) {
        free(pixels);
        free(rows);
        png_destroy_read_struct(&ctx, &info, NULL);
        fclose(file);
        return 1;
    }
    png_init_io(ctx, file);
    png_read_info(ctx, info);

    uint32_t frames = 0, plays = 0;
    if (!png_get_acTL(ctx, info, &frames, &plays)) {
        printf("a still image\n");
        png_destroy_read_struct(&ctx, &info, NULL);
        fclose(file);
        return 0;
    }
    printf("%u frames, %s, %s\n", frames, plays ? "played a number of times" : "played forever",
           png_get_idat_is_frame(ctx, info) ? "the static image is frame 0"
                                            : "the static image is not a frame");

    /* The composer takes RGBA rows of 8 or 16 bits. */
    png_set_expand(ctx);
    png_set_strip_16(ctx);
    png_set_gray_to_rgb(ctx);
    png_set_add_alpha(ctx, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(ctx);
    png_read_update_info(ctx, info);
    /* Every frame fits the canvas: rows of the canvas's size hold any frame. */
    uint32_t width = png_get_image_width(ctx, info), height = png_get_image_height(ctx, info);
    pixels = malloc((size_t)height * width * 4);
    rows = malloc(height * sizeof *rows);
    if (pixels == NULL || rows == NULL) png_error(ctx, "out of memory");
    for (uint32_t y = 0; y < height; ++y) rows[y] = pixels + (size_t)y * width * 4;

    png_frame_control fc;
    int n = 0;
    while (png_read_frame_head(ctx, info, &fc)) {
        png_read_image(ctx, rows); /* fc.height rows of fc.width pixels */
        uint8_t *canvas = png_compose_frame(ctx, info, &fc, rows, 8);
        print_frame(n++, &fc, canvas, (size_t)height * width * 4);
    }
    /* A broken animation leaves the static image and png_read_end usable. */
    const char *why = png_get_animation_error(ctx);
    if (why != NULL) printf("animation error: %s\n", why);
    png_read_end(ctx, NULL);
    free(pixels);
    free(rows);
    png_destroy_read_struct(&ctx, &info, NULL);
    fclose(file);
    return why == NULL ? 0 : 1;
}
