/* SPDX-License-Identifier: Zlib */
/* Reads any PNG file into 8-bit RGBA rows, whatever its colour type and
 * depth, and prints its size and a checksum of the pixels.
 *   read_rgba8 FILE */
#include <zedara/png.h>

#include <stdio.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: read_rgba8 FILE\n");
        return 2;
    }
    FILE *file = fopen(argv[1], "rb");
    if (file == NULL) {
        perror(argv[1]);
        return 1;
    }
    png_context *ctx = png_create_read_struct(ZEDARA_VERSION_TEXT, NULL, NULL, NULL);
    png_info_record *info = ctx ? png_create_info_struct(ctx) : NULL;
    /* Changed after setjmp and used after a jump: volatile. */
    uint8_t *volatile pixels = NULL;
    uint8_t **volatile rows = NULL;
    if (info == NULL) return 1;
    if (setjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)))) {
        /* The library printed the reason on stderr. */
        free(rows);
        free(pixels);
        png_destroy_read_struct(&ctx, &info, NULL);
        fclose(file);
        return 1;
    }
    png_init_io(ctx, file);
    png_read_info(ctx, info);

    /* Any PNG to 8-bit RGBA. */
    png_set_expand(ctx);      /* palette to RGB, gray to 8 bits, tRNS to alpha */
    png_set_strip_16(ctx);    /* 16-bit samples to 8 */
    png_set_gray_to_rgb(ctx); /* gray to RGB */
    png_set_add_alpha(ctx, 0xFF, PNG_FILLER_AFTER); /* opaque alpha where none */
    png_read_update_info(ctx, info);

    /* Row sizes come from the library after the update, never from the header. */
    uint32_t width = png_get_image_width(ctx, info), height = png_get_image_height(ctx, info);
    uint32_t rowbytes = png_get_rowbytes(ctx, info);
    pixels = malloc((size_t)rowbytes * height);
    rows = malloc(sizeof(uint8_t *) * height);
    if (pixels == NULL || rows == NULL) png_error(ctx, "out of memory");
    for (uint32_t y = 0; y < height; ++y) rows[y] = pixels + (size_t)y * rowbytes;
    png_read_image(ctx, rows); /* every pass of an interlaced image too */
    png_read_end(ctx, NULL);

    unsigned long sum = 0;
    for (size_t i = 0; i < (size_t)rowbytes * height; ++i)
        sum = (sum * 31 + pixels[i]) % 1000000007ul;
    printf("%u x %u, %u channels of %u bits, checksum %lu\n", width, height,
           (unsigned)png_get_channels(ctx, info), (unsigned)png_get_bit_depth(ctx, info), sum);
    free(rows);
    free(pixels);
    png_destroy_read_struct(&ctx, &info, NULL);
    fclose(file);
    return 0;
}
