/* SPDX-License-Identifier: Zlib */
/* The manual's table of row formats: each recipe's calls, run over PNG
 * files of every colour type and depth, with the format they must give.
 *   recipes FILE... */
#include <zedara/png.h>

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

/* "I want 8-bit RGBA" */
static void rgba8(png_context *ctx) {
    png_set_expand(ctx);
    png_set_strip_16(ctx);
    png_set_gray_to_rgb(ctx);
    png_set_add_alpha(ctx, 0xFF, PNG_FILLER_AFTER);
}

/* "I want 16-bit RGBA": 16-bit files keep 16 bits (big-endian unless
 * png_set_swap); nothing widens 8-bit samples, so other files give 8. */
static void rgba16(png_context *ctx) {
    png_set_expand(ctx);
    png_set_gray_to_rgb(ctx);
    png_set_add_alpha(ctx, 0xFFFF, PNG_FILLER_AFTER);
}

/* "I want 8-bit gray", colour turned to luminance, alpha dropped. */
static void gray8(png_context *ctx) {
    png_set_expand(ctx);
    png_set_strip_16(ctx);
    png_set_strip_alpha(ctx);
    png_set_rgb_to_gray(ctx, PNG_ERROR_ACTION_NONE, -1.0, -1.0); /* default weights */
}

/* "I want BGR with a filler byte" (BGRX, as many frame buffers hold it). */
static void bgrx8(png_context *ctx) {
    png_set_expand(ctx);
    png_set_strip_16(ctx);
    png_set_strip_alpha(ctx);
    png_set_gray_to_rgb(ctx);
    png_set_bgr(ctx);
    png_set_filler(ctx, 0xFF, PNG_FILLER_AFTER);
}

struct recipe {
    const char *name;
    void (*calls)(png_context *);
    int channels;
    int depth; /* 0: 16 for 16-bit files, else 8 */
};

static const struct recipe recipes[] = {
    {"8-bit RGBA", rgba8, 4, 8},
    {"16-bit RGBA", rgba16, 4, 0},
    {"8-bit gray", gray8, 1, 8},
    {"8-bit BGRX", bgrx8, 4, 8},
};

struct rows {
    uint32_t width, height, rowbytes;
    int channels, depth, file_depth;
    uint8_t *pixels;
};

/* Reads `path` with a recipe's calls; 0 on failure. */
static int read_with(const char *path, void (*calls)(png_context *), struct rows *out) {
    FILE *file = fopen(path, "rb");
    if (file == NULL) return 0;
    png_context *ctx = png_create_read_struct(ZEDARA_VERSION_TEXT, NULL, NULL, NULL);
    png_info_record *info = ctx ? png_create_info_struct(ctx) : NULL;
    uint8_t **volatile rows = NULL;
    memset(out, 0, sizeof *out);
    if (info == NULL || setjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)))) {
        free(rows);
        free(out->pixels);
        out->pixels = NULL;
        png_destroy_read_struct(&ctx, &info, NULL);
        fclose(file);
        return 0;
    }
    png_init_io(ctx, file);
    png_read_info(ctx, info);
    out->file_depth = png_get_bit_depth(ctx, info);
    calls(ctx); /* after png_read_info: some requests depend on the header */
    png_read_update_info(ctx, info);
    out->width = png_get_image_width(ctx, info);
    out->height = png_get_image_height(ctx, info);
    out->rowbytes = png_get_rowbytes(ctx, info);
    out->channels = png_get_channels(ctx, info);
    out->depth = png_get_bit_depth(ctx, info);
    out->pixels = malloc((size_t)out->rowbytes * out->height);
    rows = malloc(sizeof(uint8_t *) * out->height);
    if (out->pixels == NULL || rows == NULL) png_error(ctx, "out of memory");
    for (uint32_t y = 0; y < out->height; ++y) rows[y] = out->pixels + (size_t)y * out->rowbytes;
    png_read_image(ctx, rows);
    png_read_end(ctx, NULL);
    free(rows);
    png_destroy_read_struct(&ctx, &info, NULL);
    fclose(file);
    return 1;
}

int main(int argc, char **argv) {
    int failures = 0;
    for (int f = 1; f < argc; ++f) {
        struct rows got[4];
        for (int r = 0; r < 4; ++r) {
            const struct recipe *rc = &recipes[r];
            if (!read_with(argv[f], rc->calls, &got[r])) {
                printf("%s: %s: cannot be read\n", argv[f], rc->name);
                ++failures;
                continue;
            }
            int want_depth = rc->depth != 0 ? rc->depth : got[r].file_depth == 16 ? 16 : 8;
            uint32_t want_rowbytes =
                got[r].width * (uint32_t)rc->channels * (uint32_t)want_depth / 8;
            if (got[r].channels != rc->channels || got[r].depth != want_depth ||
                got[r].rowbytes != want_rowbytes) {
                printf("%s: %s: %d channels of %d bits, %u bytes a row\n", argv[f], rc->name,
                       got[r].channels, got[r].depth, got[r].rowbytes);
                ++failures;
            }
        }
        /* BGRX holds RGBA's colours in the other order, and an opaque filler. */
        for (size_t i = 0;
             got[0].pixels && got[3].pixels && i < (size_t)got[0].width * got[0].height; ++i) {
            const uint8_t *rgba = got[0].pixels + 4 * i, *bgrx = got[3].pixels + 4 * i;
            if (rgba[3] == 255 && (bgrx[0] != rgba[2] || bgrx[1] != rgba[1] || bgrx[2] != rgba[0] ||
                                   bgrx[3] != 255)) {
                printf("%s: BGRX pixel %zu differs from RGBA\n", argv[f], i);
                ++failures;
                break;
            }
        }
        for (int r = 0; r < 4; ++r) free(got[r].pixels);
    }
    printf("%d files, %d failures\n", argc - 1, failures);
    return failures == 0 && argc > 1 ? 0 : 1;
}
