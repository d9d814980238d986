/* SPDX-License-Identifier: Zlib */
/* Animation: three frames written with their delays, then read back composed, frame by frame.
 *   door_animation OUT.png */
#include <zedara/zedara.h>

#include <string.h>

/* Fills three static RGBA frames, encodes them to the path given, and only after that succeeds
   reopens the file to print each frame's canvas, region and delay. Exits with 2 without an
   argument and 1 on failure. */
int main(int argc, char **argv) {
    if (argc < 2) return 2;
    enum { W = 16, H = 8, N = 3 };
    static uint8_t pixels[N][W * H * 4];
    zedara_image frames[N];
    uint32_t delays_ms[N] = {100, 100, 500};
    for (int i = 0; i < N; ++i) {
        memset(pixels[i], 0, sizeof pixels[i]);
        /* Only alpha is set, so the bar is opaque black, at x = 0, 5 and 10; in frame 1, row 0
           that is byte 5 * 4 + 3 = 23. */
        for (int y = 0; y < H; ++y) pixels[i][(y * W + i * 5) * 4 + 3] = 255; /* a moving bar */
        memset(&frames[i], 0, sizeof frames[i]);
        frames[i].width = W, frames[i].height = H, frames[i].format = ZEDARA_FORMAT_RGBA8;
        frames[i].stride = W * 4, frames[i].pixels = pixels[i];
    }
    if (zedara_encode_animation_file(frames, delays_ms, N, 0, NULL, argv[1]) != ZEDARA_OK) return 1;

    zedara_animation *animation = NULL;
    int status = zedara_animation_open_file(argv[1], NULL, &animation);
    zedara_frame frame;
    while (status == ZEDARA_OK && (status = zedara_animation_next(animation, &frame)) == 1) {
        printf("frame %u: %u x %u canvas, region %u x %u at %u,%u, %.0f ms\n", frame.index,
               frame.width, frame.height, frame.region_width, frame.region_height, frame.x, frame.y,
               frame.delay_seconds * 1000);
        /* A return of 1 meant a frame; the loop needs ZEDARA_OK to go on, and the value that ends
           it decides the exit code. */
        status = ZEDARA_OK;
    }
    if (status != ZEDARA_OK) fprintf(stderr, "%s\n", zedara_animation_message(animation));
    zedara_animation_close(animation);
    return status != ZEDARA_OK;
}
