/* SPDX-License-Identifier: Zlib */
/* Reads a PNG file with the progressive (push) reader, handing it over in
 * small pieces as a network would, into 8-bit RGBA rows; prints what
 * read_rgba8 prints for the same file.
 *   progressive FILE */
#include <zedara/png.h>

#include <stdio.h>
#include <stdlib.h>

struct image {
    uint32_t width, height, rowbytes;
    uint8_t *pixels;
    int done;
};

/* The header has been read: ask for the row format, then learn its size. */
static void on_info(png_context *ctx, png_info_record *info) {
    struct image *img = png_get_progressive_ptr(ctx);
    png_set_expand(ctx);
    png_set_strip_16(ctx);
    png_set_gray_to_rgb(ctx);
    png_set_add_alpha(ctx, 0xFF, PNG_FILLER_AFTER);
    png_set_interlace_handling(ctx); /* rows of every pass, to be combined */
    png_read_update_info(ctx, info);
    img->width = png_get_image_width(ctx, info);
    img->height = png_get_image_height(ctx, info);
    img->rowbytes = png_get_rowbytes(ctx, info);
    img->pixels = calloc(img->height, img->rowbytes);
    if (img->pixels == NULL) png_error(ctx, "out of memory");
}

/* One row of one pass: its pixels are merged into the row built so far. */
static void on_row(png_context *ctx, uint8_t *row, uint32_t row_number, int pass) {
    struct image *img = png_get_progressive_ptr(ctx);
    (void)pass;
    if (row == NULL) return; /* a pass without new pixels in this row */
    png_progressive_combine_row(ctx, img->pixels + (size_t)row_number * img->rowbytes, row);
}

static void on_end(png_context *ctx, png_info_record *info) {
    struct image *img = png_get_progressive_ptr(ctx);
    (void)info;
    img->done = 1;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: progressive FILE\n");
        return 2;
    }
    FILE *file = fopen(argv[1], "rb");
    if (file == NULL) {
        perror(argv[1]);
        return 1;
    }
    struct image img = {0, 0, 0, NULL, 0};
    png_context *ctx = png_create_read_struct(ZEDARA_VERSION_TEXT, NULL, NULL, NULL);
    png_info_record *info = ctx ? png_create_info_struct(ctx) : NULL;
    if (info == NULL) return 1;
    if (setjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)))) {
        free(img.pixels);
        png_destroy_read_struct(&ctx, &info, NULL);
        fclose(file);
        return 1;
    }
    png_set_progressive_read_fn(ctx, &img, on_info, on_row, on_end);
    uint8_t piece[1000];
    size_t n;
    while (!img.done && (n = fread(piece, 1, sizeof piece, file)) > 0)
        png_process_data(ctx, info, piece, (uint32_t)n);
    if (!img.done) png_error(ctx, "the file ends before its IEND chunk");

    unsigned long sum = 0;
    for (size_t i = 0; i < (size_t)img.rowbytes * img.height; ++i)
        sum = (sum * 31 + img.pixels[i]) % 1000000007ul;
    printf("%u x %u, %u channels of %u bits, checksum %lu\n", img.width, img.height,
           (unsigned)png_get_channels(ctx, info), (unsigned)png_get_bit_depth(ctx, info), sum);
    free(img.pixels);
    png_destroy_read_struct(&ctx, &info, NULL);
    fclose(file);
    return 0;
}
