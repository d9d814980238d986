/* SPDX-License-Identifier: Zlib */
/* The README's example: 8-bit RGBA rows to a PNG file. */
#include <zedara/png.h>

/* Fills a static RGBA pattern, points a row array at it and writes it with the row-based PNG
   calls: header fields and compression level first, then the info, the image and the end. */
int main(int argc, char **argv) {
    enum { W = 32, H = 16 };
    static uint8_t pixels[H][W * 4];
    uint8_t *rows[H];
    for (int y = 0; y < H; ++y) {
        /* The sum can pass 255 and the cast keeps it modulo 256: the last byte is 127 * 2 + 15 * 8
           = 374, stored as 118. */
        for (int x = 0; x < W * 4; ++x) pixels[y][x] = (uint8_t)(x * 2 + y * 8);
        rows[y] = pixels[y];
    }
    FILE *f = argc > 1 ? fopen(argv[1], "wb") : NULL;
    if (f == NULL) return 1;
    png_context *ctx = png_create_write_struct(ZEDARA_VERSION_TEXT, NULL, NULL, NULL);
    png_info_record *info = png_create_info_struct(ctx);
    if (setjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)))) { /* any error */
        png_destroy_write_struct(&ctx, &info);
        return 1;
    }
    png_init_io(ctx, f);
    png_set_IHDR(ctx, info, W, H, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_compression_level(ctx, 9);
    png_write_info(ctx, info);
    png_write_image(ctx, rows);
    png_write_end(ctx, info);
    png_destroy_write_struct(&ctx, &info);
    /* Buffered data may reach the disk only here, so a failed close counts as a failed write. */
    return fclose(f) == 0 ? 0 : 1;
}
