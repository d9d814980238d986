/* SPDX-License-Identifier: Zlib */
/* Writes 8-bit RGBA rows as a PNG file, with two text chunks, a chosen
 * filter set and the highest compression level.
 *   write_rgba8 OUT.png */
#include <zedara/png.h>

#include <stdio.h>
#include <stdlib.h>

/* Builds a 64 x 48 RGBA gradient in memory and writes it to the named file. Header, text, filter
   choice and compression level are all set before png_write_info starts the output; rows and the
   end follow. A library error jumps to the setjmp branch, which releases the structs and the file. */
enum { WIDTH = 64, HEIGHT = 48 };

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: write_rgba8 OUT.png\n");
        return 2;
    }
    static uint8_t pixels[HEIGHT][WIDTH * 4];
    for (int y = 0; y < HEIGHT; ++y)
        for (int x = 0; x < WIDTH; ++x) {
            uint8_t *p = &pixels[y][x * 4];
            /* No value is cut by the casts: red reaches 63 * 4 = 252, green 47 * 5 = 235, and
               alpha falls from 255 to 192. */
            p[0] = (uint8_t)(x * 4), p[1] = (uint8_t)(y * 5), p[2] = 128, p[3] = (uint8_t)(255 - x);
        }
    uint8_t *rows[HEIGHT];
    for (int y = 0; y < HEIGHT; ++y) rows[y] = pixels[y];

    FILE *file = fopen(argv[1], "wb");
    if (file == NULL) {
        perror(argv[1]);
        return 1;
    }
    png_context *ctx = png_create_write_struct(ZEDARA_VERSION_TEXT, NULL, NULL, NULL);
    png_info_record *info = ctx ? png_create_info_struct(ctx) : NULL;
    if (info == NULL) return 1;
    if (setjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)))) {
        png_destroy_write_struct(&ctx, &info);
        fclose(file);
        return 1;
    }
    png_init_io(ctx, file);
    png_set_IHDR(ctx, info, WIDTH, HEIGHT, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);

    /* Zeroing both entries gives the fields not assigned below a defined value. */
    png_text_entry text[2] = {{0}, {0}};
    text[0].compression = PNG_TEXT_COMPRESSION_NONE; /* tEXt */
    text[0].key = "Title";
    text[0].text = "A gradient";
    text[1].compression = PNG_TEXT_COMPRESSION_zTXt; /* zTXt, compressed */
    text[1].key = "Comment";
    text[1].text = "Written by the write_rgba8 example of the zedara manual.";
    png_set_text(ctx, info, text, 2);

    /* The writer picks, row by row, the best of the filters allowed. */
    png_set_filter(ctx, PNG_FILTER_TYPE_BASE, PNG_FILTER_SEL_SUB | PNG_FILTER_SEL_PAETH);
    png_set_compression_level(ctx, 9);

    png_write_info(ctx, info);
    png_write_image(ctx, rows);
    png_write_end(ctx, info);
    png_destroy_write_struct(&ctx, &info);
    /* Buffered data may reach the disk only at this point, so a full disk can show up here after
       every library call succeeded. */
    if (fclose(file) != 0) {
        perror(argv[1]);
        return 1;
    }
    return 0;
}
