/* SPDX-License-Identifier: Zlib */
/* Chunks the library has no reader for: kept in the information record and
 * listed, with a callback that sees each one first.
 *   unknown_chunks FILE */
#include <zedara/png.h>

#include <stdio.h>

/* Returns 1: handled here, 0: let the keep rule decide. */
static int on_chunk(png_context *ctx, png_unknown_record *chunk) {
    int *seen = png_get_user_chunk_ptr(ctx);
    ++*seen;
    printf("callback: %s, %u bytes\n", (const char *)chunk->name, chunk->size);
    return 0;
}

int main(int argc, char **argv) {
    if (argc != 2) {
        fprintf(stderr, "usage: unknown_chunks FILE\n");
        return 2;
    }
    FILE *file = fopen(argv[1], "rb");
    if (file == NULL) {
        perror(argv[1]);
        return 1;
    }
    int seen = 0;
    png_context *ctx = png_create_read_struct(ZEDARA_VERSION_TEXT, NULL, NULL, NULL);
    png_info_record *info = ctx ? png_create_info_struct(ctx) : NULL;
    if (info == NULL) return 1;
    if (setjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)))) {
        png_destroy_read_struct(&ctx, &info, NULL);
        fclose(file);
        return 1;
    }
    png_init_io(ctx, file);
    png_set_keep_unknown_chunks(ctx, PNG_HANDLE_CHUNK_ALWAYS, NULL, 0); /* keep them all */
    png_set_read_user_chunk_fn(ctx, &seen, on_chunk);
    png_read_png(ctx, info, PNG_TRANSFORM_IDENTITY); /* header, rows and trailing chunks */

    png_unknown_record *chunks = NULL;
    uint32_t count = png_get_unknown_chunks(ctx, info, &chunks);
    for (uint32_t i = 0; i < count; ++i)
        printf("kept: %s, %u bytes, %s\n", (const char *)chunks[i].name, chunks[i].size,
               (chunks[i].location & PNG_AFTER_IDAT) ? "after the image data"
                                                     : "before the image data");
    png_destroy_read_struct(&ctx, &info, NULL);
    fclose(file);
    return count > 0 && seen == (int)count ? 0 : 1;
}
