/* SPDX-License-Identifier: Zlib */
/* What apng_read and apng_progressive print for a frame: its control
 * values and a digest of the canvas after it, so that the two readers'
 * outputs can be compared line by line. */
#include <zedara/png.h>

#include <stdio.h>

static const char *const dispose_names[] = {"none", "background", "previous"};
static const char *const blend_names[] = {"source", "over"};

/* FNV-1a over the canvas. */
static uint32_t digest(const uint8_t *bytes, size_t size) {
    uint32_t h = 2166136261u;
    for (size_t i = 0; i < size; ++i) h = (h ^ bytes[i]) * 16777619u;
    return h;
}

static void print_frame(int n, const png_frame_control *fc, const uint8_t *canvas, size_t size) {
    printf("frame %d: %ux%u at %u,%u, %u/%u s, dispose %s, blend %s, canvas %08x\n", n, fc->width,
           fc->height, fc->x_offset, fc->y_offset, fc->delay_num,
           fc->delay_den ? fc->delay_den : 100, dispose_names[fc->dispose_op % 3],
           blend_names[fc->blend_op % 2], digest(canvas, size));
}
