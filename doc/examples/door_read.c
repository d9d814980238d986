/* SPDX-License-Identifier: Zlib */
/* One-call decoding in a chosen format, with limits, the file's metadata and the failure's message.
 *   door_read FILE */
#include <zedara/zedara.h>

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    zedara_decode_options options;
    zedara_decode_options_init(&options); /* RGBA8, safe limits */
    options.format = ZEDARA_FORMAT_AUTO;  /* the file's own channels, 8 or 16 bits */
    options.max_pixels = 100u << 20;      /* refuse more than 100 Mpixels */
    zedara_image img;
    int status = zedara_decode_file(argv[1], &options, &img);
    if (status != ZEDARA_OK) {
        fprintf(stderr, "%s: %s (%s)\n", argv[1], img.message, zedara_status_text(status));
        return 1;
    }
    printf("%u x %u, %u channels of %u bits (stored: colour type %d, depth %d%s)\n", img.width,
           img.height, zedara_format_channels(img.format),
           8 * zedara_format_bytes_per_pixel(img.format) / zedara_format_channels(img.format),
           img.color_type, img.bit_depth, img.interlaced ? ", interlaced" : "");
    if (img.has & ZEDARA_HAS_GAMMA) printf("gamma %.5f\n", img.gamma);
    for (size_t i = 0; i < img.text_count; ++i)
        printf("%s: %s\n", img.texts[i].key, img.texts[i].text);
    zedara_image_free(&img);
    return 0;
}
