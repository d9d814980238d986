/* SPDX-License-Identifier: Zlib */
/* Writes a 16-bit image signalled as BT.2020 with the PQ transfer (cICP),
 * with its mastering display (mDCV), its light levels (cLLI) and an Exif
 * block (eXIf), then reads the file back and prints the four chunks.
 *   hdr_chunks OUT.png */
#include <zedara/png.h>

#include <stdio.h>

/* The smallest Exif block: a big-endian TIFF header and an empty directory. */
static const uint8_t exif[14] = {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 0, 0, 0, 0, 0};

static int write_file(const char *path) {
    FILE *file = fopen(path, "wb");
    if (file == NULL) return 1;
    png_context *ctx = png_create_write_struct(ZEDARA_VERSION_TEXT, NULL, NULL, NULL);
    png_info_record *info = ctx ? png_create_info_struct(ctx) : NULL;
    if (info == NULL) return 1;
    if (setjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)))) {
        png_destroy_write_struct(&ctx, &info);
        fclose(file);
        return 1;
    }
    png_init_io(ctx, file);
    png_set_IHDR(ctx, info, 2, 2, 16, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_set_cICP(ctx, info, 9, 16, 0, 1); /* BT.2020 primaries, PQ, RGB, full range */
    /* BT.2020 primaries, D65 white, 1000 cd/m2 down to 0.0001 cd/m2 */
    png_set_mDCV(ctx, info, 0.708, 0.292, 0.170, 0.797, 0.131, 0.046, 0.3127, 0.3290, 1000.0,
                 0.0001);
    png_set_cLLI(ctx, info, 1000.0, 400.0); /* MaxCLL, MaxFALL in cd/m2 */
    png_set_eXIf(ctx, info, exif, sizeof exif);
    png_write_info(ctx, info);
    uint8_t row[2 * 6] = {0x10, 0, 0x20, 0, 0x30, 0, 0xff, 0xff, 0x80, 0, 0, 0};
    for (int y = 0; y < 2; ++y) png_write_row(ctx, row);
    png_write_end(ctx, info);
    png_destroy_write_struct(&ctx, &info);
    return fclose(file) == 0 ? 0 : 1;
}

static int read_file(const char *path) {
    FILE *file = fopen(path, "rb");
    if (file == NULL) return 1;
    png_context *ctx = png_create_read_struct(ZEDARA_VERSION_TEXT, NULL, NULL, NULL);
    png_info_record *info = ctx ? png_create_info_struct(ctx) : NULL;
    if (info == NULL) return 1;
    if (setjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)))) {
        png_destroy_read_struct(&ctx, &info, NULL);
        fclose(file);
        return 1;
    }
    png_init_io(ctx, file);
    png_read_info(ctx, info);

    uint8_t primaries, transfer, matrix, full_range;
    if (png_get_cICP(ctx, info, &primaries, &transfer, &matrix, &full_range))
        printf("cICP: primaries %u, transfer %u, matrix %u, full range %u\n", primaries, transfer,
               matrix, full_range);
    double rx, ry, gx, gy, bx, by, wx, wy, max_lum, min_lum;
    if (png_get_mDCV(ctx, info, &rx, &ry, &gx, &gy, &bx, &by, &wx, &wy, &max_lum, &min_lum))
        printf(
            "mDCV: red %.3f,%.3f green %.3f,%.3f blue %.3f,%.3f white %.4f,%.4f, "
            "%.4f to %.0f cd/m2\n",
            rx, ry, gx, gy, bx, by, wx, wy, min_lum, max_lum);
    uint32_t max_cll, max_fall; /* the fixed form: units of 0.0001 cd/m2 */
    if (png_get_cLLI_fixed(ctx, info, &max_cll, &max_fall))
        printf("cLLI: MaxCLL %u, MaxFALL %u (0.0001 cd/m2)\n", max_cll, max_fall);
    uint8_t *block;
    uint32_t length;
    if (png_get_eXIf(ctx, info, &block, &length))
        printf("eXIf: %u bytes, %s\n", length, block[0] == 'M' ? "big-endian" : "little-endian");
    png_destroy_read_struct(&ctx, &info, NULL);
    fclose(file);
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: hdr_chunks OUT.png\n");
        return 2;
    }
    if (write_file(argv[1]) != 0) {
        fprintf(stderr, "hdr_chunks: cannot write %s\n", argv[1]);
        return 1;
    }
    return read_file(argv[1]);
}
