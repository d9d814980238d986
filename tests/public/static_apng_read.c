/* SPDX-License-Identifier: Zlib */
/* A sequential reader linked with the static library that calls no
 * animation operation: its read context must still read acTL (the frame
 * and play counts after png_read_info), and the frame chunks after the
 * image must pass without a word. */
#include <zedara/png.h>

#include <setjmp.h>
#include <stdio.h>
#include <string.h>
#include <zlib.h>

/* The whole PNG passes through this buffer: build_apng appends chunks at file_size, then the
   library pulls them back through read_bytes, which advances read_at. chunk does no bounds check,
   but with compressed data held to 64 bytes the total is at most 297. */
static unsigned char file[512];
static size_t file_size, read_at;
static int warnings;

static void put32(unsigned char *p, uint32_t v) {
    p[0] = (unsigned char)(v >> 24);
    p[1] = (unsigned char)(v >> 16);
    p[2] = (unsigned char)(v >> 8);
    p[3] = (unsigned char)v;
}

static void chunk(const char *type, const unsigned char *data, uint32_t length) {
    unsigned char *p = file + file_size;
    put32(p, length);
    memcpy(p + 4, type, 4);
    if (length != 0) memcpy(p + 8, data, length);
    /* The CRC covers the type and the data but not the length field, hence the start at p + 4 and
       length + 4 bytes. */
    put32(p + 8 + length, (uint32_t)crc32(0, p + 4, length + 4));
    file_size += 12 + length;
}

/* fcTL for the whole 2 x 2 canvas. */
static void frame_control(uint32_t sequence) {
    unsigned char fc[26] = {0};
    put32(fc, sequence);
    put32(fc + 4, 2);
    put32(fc + 8, 2);
    /* Delay fields are two bytes, high byte first, so only the low bytes at 21 and 23 are set. */
    fc[21] = 1; /* delay 1/100 s */
    fc[23] = 100;
    chunk("fcTL", fc, sizeof fc);
}

/* 2 x 2 8-bit gray, two frames of the whole canvas, played 3 times. */
static void build_apng(void) {
    static const unsigned char signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    /* Each row starts with filter byte 0, so the pixels are 10, 20 and 30, 40. */
    static const unsigned char rows[6] = {0, 10, 20, 0, 30, 40};
    unsigned char ihdr[13] = {0}, actl[8], data[64], fdat[68];
    uLongf packed = sizeof data;
    memcpy(file, signature, 8);
    file_size = 8;
    put32(ihdr, 2);
    put32(ihdr + 4, 2);
    ihdr[8] = 8;
    chunk("IHDR", ihdr, sizeof ihdr);
    put32(actl, 2);
    put32(actl + 4, 3);
    chunk("acTL", actl, sizeof actl);
    frame_control(0);
    compress(data, &packed, rows, sizeof rows);
    chunk("IDAT", data, (uint32_t)packed);
    frame_control(1);
    /* fcTL and fdAT share one sequence: 0 and 1 went to the frame controls, so this is 2. */
    put32(fdat, 2);
    memcpy(fdat + 4, data, packed);
    chunk("fdAT", fdat, (uint32_t)packed + 4);
    chunk("IEND", NULL, 0);
}

static void read_bytes(png_context *ctx, uint8_t *out, uint32_t n) {
    /* read_at never passes file_size, so the subtraction cannot wrap. png_error does not return,
       which keeps the copy inside the data. */
    if (n > file_size - read_at) png_error(ctx, "Read Error");
    memcpy(out, file + read_at, n);
    read_at += n;
}

static void count_warning(png_context *ctx, const char *message) {
    (void)ctx;
    fprintf(stderr, "warning: %s\n", message);
    ++warnings;
}

int main(void) {
    build_apng();
    png_context *ctx = png_create_read_struct(PNG_VERSION_TEXT, NULL, NULL, count_warning);
    png_info_record *info = png_create_info_struct(ctx);
    uint32_t frames = 0, plays = 0;
    uint8_t row[2][2];
    /* This must be set before reading starts, as errors in the calls below jump back here. */
    if (setjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)))) {
        fprintf(stderr, "the read failed\n");
        return 1;
    }
    png_set_read_fn(ctx, NULL, read_bytes);
    png_read_info(ctx, info);
    if (!png_get_acTL(ctx, info, &frames, &plays) || frames != 2 || plays != 3) {
        fprintf(stderr, "acTL not read: %u frames, %u plays\n", frames, plays);
        return 1;
    }
    png_read_row(ctx, row[0], NULL);
    png_read_row(ctx, row[1], NULL);
    /* Reading to IEND takes the reader past the second fcTL and the fdAT, where an unwanted
       warning would be counted. */
    png_read_end(ctx, NULL);
    png_destroy_read_struct(&ctx, &info, NULL);
    if (row[0][0] != 10 || row[0][1] != 20 || row[1][0] != 30 || row[1][1] != 40) {
        fprintf(stderr, "wrong rows\n");
        return 1;
    }
    return warnings == 0 ? 0 : 1;
}
