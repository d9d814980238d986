/* SPDX-License-Identifier: Zlib */
/* A plain C caller of the door: one header, the shared library, no setjmp. */
#include <zedara/zedara.h>

#include <stdio.h>
#include <string.h>

/* Encodes a small image from plain C, decodes it again, and then feeds the decoder a truncated
   file and a foreign one. Failed checks are counted here and the program runs on, so one run
   reports them all and the exit code tells whether there were any. */
static int failures;
/* The do/while wrapper makes the macro a single statement, usable after an unbraced `if`. The
   condition is evaluated once, so calls with side effects may stand inside it. */
#define CHECK(cond)                                                    \
    do {                                                               \
        if (!(cond)) {                                                 \
            fprintf(stderr, "%s:%d: %s\n", __FILE__, __LINE__, #cond); \
            ++failures;                                                \
        }                                                              \
    } while (0)

int main(void) {
    uint8_t pixels[6 * 4 * 3];
    for (unsigned i = 0; i < sizeof pixels; ++i) pixels[i] = (uint8_t)(i * 5);
    zedara_image img;
    /* Clearing the struct leaves the optional fields, such as texts and the `has` flags, unset. */
    memset(&img, 0, sizeof img);
    /* The stride is in bytes: 6 pixels of 3 bytes make 18, with no padding, so the later `memcmp`
       can cover all 72 bytes. */
    img.width = 6, img.height = 4, img.format = ZEDARA_FORMAT_RGB8, img.stride = 18;
    img.pixels = pixels;

    void *png = NULL;
    size_t size = 0;
    CHECK(zedara_encode_memory(&img, NULL, &png, &size) == ZEDARA_OK);
    zedara_decode_options o;
    zedara_decode_options_init(&o);
    /* `size` records which layout of the options the caller was built with. */
    CHECK(o.size == sizeof o && o.format == ZEDARA_FORMAT_RGBA8);
    o.format = ZEDARA_FORMAT_RGB8;
    zedara_image back;
    CHECK(zedara_decode_memory(png, size, &o, &back) == ZEDARA_OK);
    CHECK(back.width == 6 && back.height == 4 && back.stride == 18);
    CHECK(back.pixels && memcmp(back.pixels, pixels, sizeof pixels) == 0);
    zedara_image_free(&back);

    /* one byte short of the whole file */
    CHECK(zedara_decode_memory(png, size - 1, NULL, &back) == ZEDARA_ERROR_BROKEN_DATA);
    /* A failed decode leaves a message and null pixels, so `back` can be reused without another
       free. */
    CHECK(back.message[0] != '\0' && back.pixels == NULL);
    CHECK(zedara_decode_memory("GIF89a", 6, NULL, &back) == ZEDARA_ERROR_NOT_PNG);
    CHECK(strcmp(back.message, "Not a PNG file") == 0);
    /* Released only now, since the truncated decode above still reads this buffer. */
    zedara_free(png);

    /* Two channels of 2 bytes each. Auto names no concrete layout, so it has 0 channels. */
    CHECK(zedara_format_bytes_per_pixel(ZEDARA_FORMAT_GRAY_ALPHA16) == 4);
    CHECK(zedara_format_channels(ZEDARA_FORMAT_AUTO) == 0);
    if (failures == 0) printf("door ok\n");
    return failures != 0;
}
