/* SPDX-License-Identifier: Zlib */
/* Writes a three-frame animated PNG: a blue field as the static image and
 * frame 0, then a half-transparent red square drawn over it and taken away
 * again, then an opaque yellow square that stays; played forever.
 *   apng_write OUT.png */
#include <zedara/png.h>

#include <stdio.h>
#include <string.h>

#define SIZE 32
#define SQUARE 8

/* Rows of w RGBA pixels of one colour. */
static void fill(uint8_t *pixels, uint32_t w, uint32_t h, const uint8_t rgba[4]) {
    for (uint32_t i = 0; i < w * h; ++i) memcpy(pixels + 4 * i, rgba, 4);
}

static void write_frame(png_context *ctx, png_info_record *info, const png_frame_control *fc,
                        const uint8_t rgba[4]) {
    static uint8_t pixels[SIZE * SIZE * 4];
    uint8_t *rows[SIZE];
    fill(pixels, fc->width, fc->height, rgba);
    for (uint32_t y = 0; y < fc->height; ++y) rows[y] = pixels + (size_t)y * fc->width * 4;
    png_write_frame_head(ctx, info, fc); /* fcTL */
    png_write_image(ctx, rows);          /* IDAT for frame 0, fdAT after it */
    png_write_frame_tail(ctx, info);
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: apng_write OUT.png\n");
        return 2;
    }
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
    png_set_IHDR(ctx, info, SIZE, SIZE, 8, PNG_COLOR_TYPE_RGB_ALPHA, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_acTL(ctx, info, 3, 0); /* three frames, played forever */
    png_write_info(ctx, info);

    /* sequence_number is the writer's own; a delay_den of 0 would mean 100. */
    const png_frame_control frames[3] = {
        {0, SIZE, SIZE, 0, 0, 1, 10, PNG_DISPOSE_OP_NONE, PNG_BLEND_OP_SOURCE},
        {0, SQUARE, SQUARE, 4, 4, 1, 10, PNG_DISPOSE_OP_PREVIOUS, PNG_BLEND_OP_OVER},
        {0, SQUARE, SQUARE, 20, 20, 1, 2, PNG_DISPOSE_OP_NONE, PNG_BLEND_OP_SOURCE},
    };
    const uint8_t colours[3][4] = {{40, 80, 200, 255}, {255, 0, 0, 128}, {255, 230, 0, 255}};
    for (int n = 0; n < 3; ++n) write_frame(ctx, info, &frames[n], colours[n]);

    png_write_end(ctx, info); /* checks that acTL's three frames were written */
    png_destroy_write_struct(&ctx, &info);
    return fclose(file) == 0 ? 0 : 1;
}
