/* SPDX-License-Identifier: Zlib */
/* The README's first example: any PNG file to 8-bit RGBA in one call. */
#include <zedara/zedara.h>

int main(int argc, char **argv) {
    zedara_image img;
    int status = zedara_decode_file(argc > 1 ? argv[1] : "", NULL, &img); /* RGBA8 */
    if (status != ZEDARA_OK) {
        fprintf(stderr, "%s: %s\n", zedara_status_text(status), img.message);
        return 1;
    }
    /* img.pixels: img.height rows of img.stride bytes, R G B A each pixel */
    printf("%u x %u RGBA\n", img.width, img.height);
    zedara_image_free(&img);
    return 0;
}
