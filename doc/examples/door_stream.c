/* SPDX-License-Identifier: Zlib */
/* Row streaming: one row at a time, so that an image of any height is read in a few rows' memory.
 *   door_stream FILE */
#include <zedara/zedara.h>

#include <stdlib.h>

int main(int argc, char **argv) {
    if (argc < 2) return 2;
    zedara_decode_options options;
    zedara_decode_options_init(&options);
    options.format = ZEDARA_FORMAT_GRAY8;
    options.max_pixels = 0; /* no pixel limit: nothing is held */
    zedara_reader *reader = NULL;
    int status = zedara_reader_open_file(argv[1], &options, &reader);
    const zedara_image *h = zedara_reader_header(reader);
    uint8_t *row = h ? malloc(h->stride) : NULL;
    unsigned long long sum = 0;
    for (uint32_t y = 0; status == ZEDARA_OK && row != NULL && y < h->height; ++y) {
        status = zedara_reader_read_row(reader, row);
        for (size_t x = 0; status == ZEDARA_OK && x < h->stride; ++x) sum += row[x];
    }
    if (status == ZEDARA_OK && row != NULL)
        printf("%u rows of %u gray pixels, sum %llu\n", h->height, h->width, sum);
    else
        fprintf(stderr, "%s: %s\n", argv[1], zedara_reader_message(reader));
    free(row);
    zedara_reader_close(reader); /* also after a failure */
    return status != ZEDARA_OK || row == NULL;
}
