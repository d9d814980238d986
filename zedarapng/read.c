/* SPDX-License-Identifier: Zlib */
/* The zedarapng format's reading side: matching by the header, the read
 * options, and decoding the static image or one composed frame into the
 * photo as 8-bit RGBA. */
#include "zedarapng.h"

#include <stdio.h>
#include <string.h>

/* Images reach Tk as 4 bytes a pixel: the default admits 1 GiB of them. */
#define DEFAULT_MAX_PIXELS (((Tcl_WideInt)1 << 30) / 4)

/* ---- limits: -format {zedarapng -maxpixels N} ---- */

/* The pixel limit a format asks for: the value of its last -maxpixels, 0
 * for none; the default when it gives none or a bad one (the read reports
 * bad options). */
static Tcl_WideInt max_pixels_of(Tcl_Obj *format) {
    Tcl_Obj **words;
    int count = 0, i;
    Tcl_WideInt limit = DEFAULT_MAX_PIXELS, value;
    if (format == NULL || Tcl_ListObjGetElements(NULL, format, &count, &words) != TCL_OK)
        return limit;
    for (i = 1; i + 1 < count; i += 2)
        if (strcmp(Tcl_GetString(words[i]), "-maxpixels") == 0 &&
            Tcl_GetWideIntFromObj(NULL, words[i + 1], &value) == TCL_OK && value >= 0)
            limit = value;
    return limit;
}

static int over_limit(Tcl_WideInt max_pixels, uint32_t width, uint32_t height) {
    return max_pixels != 0 && (Tcl_WideInt)width * height > max_pixels;
}

/* ---- matching: the signature and the IHDR dimensions ---- */

/* Tk sizes the photo from what the match reports before it asks for the
 * pixels.  An image over the pixel limit is reported as 1x1, so that
 * nothing is allocated for it and the read refuses it with the limit's
 * message. */
static int match_header(const unsigned char *head, int have, Tcl_Obj *format, int *width,
                        int *height) {
    static const unsigned char ihdr[4] = {'I', 'H', 'D', 'R'};
    uint32_t w, h;
    if (head == NULL || have < 24 || CALL(png_sig_cmp)(head, 0, 8) != 0 ||
        memcmp(head + 12, ihdr, 4) != 0)
        return 0;
    w = ((uint32_t)head[16] << 24) | ((uint32_t)head[17] << 16) | ((uint32_t)head[18] << 8) |
        head[19];
    h = ((uint32_t)head[20] << 24) | ((uint32_t)head[21] << 16) | ((uint32_t)head[22] << 8) |
        head[23];
    if (w == 0 || h == 0 || w > 0x7FFFFFFFu || h > 0x7FFFFFFFu) return 0;
    if (over_limit(max_pixels_of(format), w, h)) w = h = 1;
    *width = (int)w;
    *height = (int)h;
    return 1;
}

int zp_file_match(Tcl_Channel chan, const char *fileName, Tcl_Obj *format, int *widthPtr,
                  int *heightPtr, Tcl_Interp *interp) {
    unsigned char head[24];
    (void)fileName;
    (void)interp;
    return match_header(head, Tcl_Read(chan, (char *)head, 24), format, widthPtr, heightPtr);
}

int zp_string_match(Tcl_Obj *dataObj, Tcl_Obj *format, int *widthPtr, int *heightPtr,
                    Tcl_Interp *interp) {
    int length = 0, matched;
    unsigned char *decoded;
    const unsigned char *bytes = zp_data_bytes(dataObj, &length, &decoded);
    (void)interp;
    matched = match_header(bytes, length, format, widthPtr, heightPtr);
    if (decoded) ckfree((char *)decoded);
    return matched;
}

/* ---- format options: -format {zedarapng -option value ...} ---- */

typedef struct ReadOptions {
    int has_index;
    int index;
    Tcl_WideInt max_pixels; /* 0: no limit */
} ReadOptions;

typedef int (*option_parser)(Tcl_Interp *interp, Tcl_Obj *value, ReadOptions *opts);

static int parse_index(Tcl_Interp *interp, Tcl_Obj *value, ReadOptions *opts) {
    if (Tcl_GetIntFromObj(interp, value, &opts->index) != TCL_OK) return TCL_ERROR;
    if (opts->index < 0) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("zedarapng: bad frame index \"%d\"", opts->index));
        return TCL_ERROR;
    }
    opts->has_index = 1;
    return TCL_OK;
}

static int parse_max_pixels(Tcl_Interp *interp, Tcl_Obj *value, ReadOptions *opts) {
    if (Tcl_GetWideIntFromObj(interp, value, &opts->max_pixels) != TCL_OK) return TCL_ERROR;
    if (opts->max_pixels < 0) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("zedarapng: -maxpixels must be 0 or more", -1));
        return TCL_ERROR;
    }
    return TCL_OK;
}

/* The writer's options are accepted and left alone, so that one format
 * string can serve a photo's reads and writes. */
static int ignore_write_option(Tcl_Interp *interp, Tcl_Obj *value, ReadOptions *opts) {
    (void)interp;
    (void)value;
    (void)opts;
    return TCL_OK;
}

/* One entry per option; each takes one value. */
static const struct {
    const char *name;
    option_parser parse;
} read_option_table[] = {
    {"-index", parse_index},         {"-maxpixels", parse_max_pixels},
    {"-level", ignore_write_option}, {"-interlace", ignore_write_option},
    {"-text", ignore_write_option},
};

static int parse_read_options(Tcl_Interp *interp, Tcl_Obj *format, ReadOptions *opts) {
    Tcl_Obj **words;
    int count, i;
    size_t k;
    memset(opts, 0, sizeof *opts);
    opts->max_pixels = DEFAULT_MAX_PIXELS;
    if (format == NULL) return TCL_OK;
    if (Tcl_ListObjGetElements(interp, format, &count, &words) != TCL_OK) return TCL_ERROR;
    for (i = 1; i < count; i += 2) {
        const char *name = Tcl_GetString(words[i]);
        for (k = 0; k < sizeof read_option_table / sizeof read_option_table[0]; ++k)
            if (strcmp(name, read_option_table[k].name) == 0) break;
        if (k == sizeof read_option_table / sizeof read_option_table[0]) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("zedarapng: unknown option \"%s\"", name));
            return TCL_ERROR;
        }
        if (i + 1 >= count) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("zedarapng: option \"%s\" needs a value", name));
            return TCL_ERROR;
        }
        if (read_option_table[k].parse(interp, words[i + 1], opts) != TCL_OK) return TCL_ERROR;
    }
    return TCL_OK;
}

/* ---- reading ---- */

/* The region Tk asked for, from the decoded image to the photo. */
typedef struct Region {
    int destX, destY, width, height, srcX, srcY;
} Region;

static uint32_t compose_frame_rgba(Job *job, uint32_t rowbytes, uint32_t h, int index);

/* Decodes the whole image into job->pixels as 8-bit RGBA rows; returns the
 * row size, or 0 after an error (message in job). */
static uint32_t decode_rgba(Job *job, Source *src, const ReadOptions *opts) {
    uint32_t w = 0, h = 0, row, rowbytes;
    int depth, color_type;

    if (setjmp(job->on_error)) return 0;
    zp_open_reader(job, src);
    CALL(png_read_info)(job->ctx, job->info);
    CALL(png_get_IHDR)(job->ctx, job->info, &w, &h, &depth, &color_type, NULL, NULL, NULL);
    /* Refused before a byte of the pixels is allocated or inflated. */
    if (over_limit(opts->max_pixels, w, h))
        zp_stop(job,
                "image of %lux%lu pixels is over the limit of %lld pixels "
                "(raise it with -format {zedarapng -maxpixels N})",
                (unsigned long)w, (unsigned long)h, (long long)opts->max_pixels);

    CALL(png_set_expand)(job->ctx);
    CALL(png_set_strip_16)(job->ctx);
    CALL(png_set_gray_to_rgb)(job->ctx);
    if (!(color_type & PNG_COLOR_MASK_ALPHA) &&
        !CALL(png_get_valid)(job->ctx, job->info, PNG_INFO_tRNS))
        CALL(png_set_filler)(job->ctx, 0xFF, 1);
    CALL(png_set_interlace_handling)(job->ctx);
    CALL(png_read_update_info)(job->ctx, job->info);
    rowbytes = CALL(png_get_rowbytes)(job->ctx, job->info);
    if (rowbytes / 4 != w || rowbytes % 4 != 0) CALL(png_error)(job->ctx, "unexpected row format");
    if (h > 0x7FFFFFFFu / rowbytes) CALL(png_error)(job->ctx, "image too large");

    job->pixels = (unsigned char *)attemptckalloc(rowbytes * h);
    job->rows = (unsigned char **)attemptckalloc((unsigned)(sizeof(unsigned char *) * h));
    if (job->pixels == NULL || job->rows == NULL) CALL(png_error)(job->ctx, "not enough memory");
    for (row = 0; row < h; ++row) job->rows[row] = job->pixels + (size_t)row * rowbytes;
    if (opts->has_index) return compose_frame_rgba(job, rowbytes, h, opts->index);
    CALL(png_read_image)(job->ctx, job->rows);
    CALL(png_read_end)(job->ctx, job->info);
    return rowbytes;
}

/* Frames 0 to `index` read into job->rows (each frame its own size) and
 * composed; the canvas of frame `index` is copied to job->pixels. */
static uint32_t compose_frame_rgba(Job *job, uint32_t rowbytes, uint32_t h, int index) {
    uint32_t frames = 0, plays = 0;
    png_frame_control fc;
    uint8_t *canvas = NULL;
    int n;
    CALL(png_get_acTL)(job->ctx, job->info, &frames, &plays);
    if (frames == 0)
        zp_stop(job, "frame index %d past the last frame (the image is not animated)", index);
    if ((uint32_t)index >= frames)
        zp_stop(job, "frame index %d past the last frame (the animation has %u frames)", index,
                frames);
    for (n = 0; n <= index; ++n) {
        if (!CALL(png_read_frame_head)(job->ctx, job->info, &fc)) {
            const char *why = CALL(png_get_animation_error)(job->ctx);
            zp_stop(job, "cannot read frame %d: %s", n, why ? why : "the animation ends early");
        }
        CALL(png_read_image)(job->ctx, job->rows);
        canvas = CALL(png_compose_frame)(job->ctx, job->info, &fc, job->rows, 8);
        if (canvas == NULL) CALL(png_error)(job->ctx, "cannot compose the frame");
    }
    memcpy(job->pixels, canvas, (size_t)rowbytes * h);
    CALL(png_read_end)(job->ctx, job->info);
    return rowbytes;
}

static int read_image(Tcl_Interp *interp, Source *src, Tk_PhotoHandle handle, const Region *r,
                      Tcl_Obj *format) {
    Job job;
    ReadOptions opts;
    uint32_t rowbytes;
    int result = TCL_ERROR;

    if (parse_read_options(interp, format, &opts) != TCL_OK) return TCL_ERROR;
    memset(&job, 0, sizeof job);
    rowbytes = decode_rgba(&job, src, &opts);
    if (rowbytes == 0) {
        zp_fail(interp, &job);
    } else {
        Tk_PhotoImageBlock block;
        block.pixelPtr = job.pixels + (size_t)r->srcY * rowbytes + (size_t)r->srcX * 4;
        block.width = r->width;
        block.height = r->height;
        block.pitch = (int)rowbytes;
        block.pixelSize = 4;
        block.offset[0] = 0;
        block.offset[1] = 1;
        block.offset[2] = 2;
        block.offset[3] = 3;
        if (Tk_PhotoExpand(interp, handle, r->destX + r->width, r->destY + r->height) == TCL_OK &&
            Tk_PhotoPutBlock(interp, handle, &block, r->destX, r->destY, r->width, r->height,
                             TK_PHOTO_COMPOSITE_SET) == TCL_OK)
            result = TCL_OK;
    }
    zp_end_read(&job);
    return result;
}

int zp_file_read(Tcl_Interp *interp, Tcl_Channel chan, const char *fileName, Tcl_Obj *format,
                 Tk_PhotoHandle imageHandle, int destX, int destY, int width, int height, int srcX,
                 int srcY) {
    Source src = {chan, NULL, 0, 0};
    Region r = {destX, destY, width, height, srcX, srcY};
    (void)fileName;
    if (Tcl_SetChannelOption(interp, chan, "-translation", "binary") != TCL_OK) return TCL_ERROR;
    return read_image(interp, &src, imageHandle, &r, format);
}

int zp_string_read(Tcl_Interp *interp, Tcl_Obj *dataObj, Tcl_Obj *format,
                   Tk_PhotoHandle imageHandle, int destX, int destY, int width, int height,
                   int srcX, int srcY) {
    Source src = {NULL, NULL, 0, 0};
    Region r = {destX, destY, width, height, srcX, srcY};
    unsigned char *decoded;
    int result;
    src.bytes = zp_data_bytes(dataObj, &src.length, &decoded);
    if (src.bytes == NULL) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("zedarapng: not PNG data", -1));
        return TCL_ERROR;
    }
    result = read_image(interp, &src, imageHandle, &r, format);
    if (decoded) ckfree((char *)decoded);
    return result;
}
