/* SPDX-License-Identifier: Zlib */
/* One-call encoding: pixels in memory, a text and the sRGB chunk, written to a file.
 *   door_write OUT.png */
#include <zedara/zedara.h>

#include <stdlib.h>

/* Fills a heap buffer with a gradient, describes it and its metadata in an image struct, and
   encodes that to a file in one call. The struct only points at the pixels and the title, so both
   must stay alive until the encoder returns. */
int main(int argc, char **argv) {
    if (argc < 2) return 2;
    const uint32_t width = 64, height = 48;
    uint8_t *pixels = malloc(width * height * 4);
    if (pixels == NULL) return 1;
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t *p = pixels + (y * width + x) * 4;
            /* Both ramps stay within a byte: 63 * 4 = 252 and 47 * 5 = 235. */
            p[0] = (uint8_t)(x * 4), p[1] = (uint8_t)(y * 5), p[2] = 128, p[3] = 255;
        }
    zedara_text title = {"Title", "a gradient", NULL, NULL, 0, 0};
    zedara_image img = {0};
    img.width = width, img.height = height, img.format = ZEDARA_FORMAT_RGBA8;
    img.stride = width * 4, img.pixels = pixels;
    img.has = ZEDARA_HAS_SRGB, img.srgb_intent = 0;
    img.texts = &title, img.text_count = 1;

    char message[ZEDARA_MESSAGE_SIZE] = "";
    zedara_encode_options options;
    zedara_encode_options_init(&options);
    options.level = 9;
    options.threads = 0; /* every core */
    options.message = message, options.message_size = sizeof message;
    int status = zedara_encode_file(&img, &options, argv[1]);
    /* Released before the status is tested, so the success and failure paths share this one free. */
    free(pixels);
    if (status != ZEDARA_OK) {
        fprintf(stderr, "%s: %s\n", argv[1], message);
        return 1;
    }
    return 0;
}
