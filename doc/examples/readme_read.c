/* SPDX-License-Identifier: Zlib */
/* The README's example: any PNG file to 8-bit RGBA rows. */
#include <zedara/png.h>
#include <stdlib.h>

int main(int argc, char **argv) {
    FILE *f = argc > 1 ? fopen(argv[1], "rb") : NULL;
    if (f == NULL) return 1;
    png_context *ctx = png_create_read_struct(ZEDARA_VERSION_TEXT, NULL, NULL, NULL);
    png_info_record *info = png_create_info_struct(ctx);
    uint8_t *volatile pixels = NULL;
    if (setjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)))) { /* any error */
        free(pixels);
        png_destroy_read_struct(&ctx, &info, NULL);
        return 1;
    }
    png_init_io(ctx, f);
    png_read_info(ctx, info);
    png_set_expand(ctx);                            /* palette, low depths, tRNS */
    png_set_strip_16(ctx);                          /* 16 bits to 8 */
    png_set_gray_to_rgb(ctx);                       /* gray to RGB */
    png_set_add_alpha(ctx, 0xFF, PNG_FILLER_AFTER); /* opaque where no alpha */
    png_read_update_info(ctx, info);                /* then size the rows: */
    uint32_t rowbytes = png_get_rowbytes(ctx, info), h = png_get_image_height(ctx, info);
    pixels = malloc((size_t)rowbytes * h);
    uint8_t **rows = malloc(h * sizeof *rows);
    for (uint32_t y = 0; y < h; ++y) rows[y] = pixels + (size_t)y * rowbytes;
    png_read_image(ctx, rows); /* rows of R, G, B, A bytes */
    png_read_end(ctx, NULL);
    printf("%u x %u RGBA\n", png_get_image_width(ctx, info), h);
    free(rows);
    free(pixels);
    png_destroy_read_struct(&ctx, &info, NULL);
    fclose(f);
    return 0;
}
