/* SPDX-License-Identifier: Zlib */
/* The zedarapng format's writing side: a photo block written as 8-bit gray
 * or RGB, with alpha only when some pixel is not opaque, with the options
 * -level, -interlace and -text. */
#include "zedarapng.h"

#include <string.h>

/* ---- the channels written ---- */

/* Tk hands the same offset for red, green and blue for a photo it knows to
 * be gray. */
int zp_block_is_gray(const Tk_PhotoImageBlock *b) {
    /* Compares offsets only and looks at no pixel: {0,0,0,1} is gray, {0,1,2,3} is not, even if
       all its pixels are. */
    return b->offset[0] == b->offset[1] && b->offset[0] == b->offset[2];
}

/* Unlike zp_block_is_gray, falls back to comparing the pixels, and stops at the first coloured
   one. An empty block counts as gray. */
int zp_block_values_gray(const Tk_PhotoImageBlock *b) {
    int x, y;
    if (zp_block_is_gray(b)) return 1;
    for (y = 0; y < b->height; ++y) {
        /* Rows are stepped by pitch, which may be larger than width times pixelSize. The cast
           keeps the product out of int range limits. */
        const unsigned char *p = b->pixelPtr + (size_t)y * b->pitch;
        for (x = 0; x < b->width; ++x, p += b->pixelSize)
            if (p[b->offset[0]] != p[b->offset[1]] || p[b->offset[0]] != p[b->offset[2]]) return 0;
    }
    return 1;
}

/* An alpha offset counts only if it lies inside the pixel and is not one of the colour bytes;
   otherwise the result is -1. With offsets {0,1,2,3}, a pixelSize of 4 gives 3, while a pixelSize
   of 3 gives -1. */
static int alpha_offset(const Tk_PhotoImageBlock *b) {
    int a = b->offset[3];
    if (a < 0 || a >= b->pixelSize || a == b->offset[0] || a == b->offset[1] || a == b->offset[2])
        return -1;
    return a;
}

/* True as soon as one pixel is below 255; a block without an alpha byte, or without pixels, has
   none. */
int zp_block_has_alpha(const Tk_PhotoImageBlock *b) {
    int a = alpha_offset(b), x, y;
    if (a < 0) return 0;
    for (y = 0; y < b->height; ++y) {
        const unsigned char *p = b->pixelPtr + (size_t)y * b->pitch + a;
        for (x = 0; x < b->width; ++x, p += b->pixelSize)
            if (*p != 0xFF) return 1;
    }
    return 0;
}

Layout zp_layout(const Tk_PhotoImageBlock *b, int gray, int alpha) {
    Layout l;
    if (gray) {
        l.color_type = alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
        l.channels = alpha ? 2 : 1;
        /* Layout offsets are in output order, so alpha moves to slot 1 here. The other slots stay
           unset, and zp_pack_row reads only the first l.channels of them. */
        l.offset[0] = b->offset[0];
        l.offset[1] = alpha_offset(b);
    } else {
        l.color_type = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        l.channels = alpha ? 4 : 3;
        memcpy(l.offset, b->offset, sizeof l.offset);
        /* Replaces the copied raw offset with the checked one, so -1 marks missing alpha. */
        l.offset[3] = alpha_offset(b);
    }
    return l;
}

/* out must have room for width * l->channels bytes. A negative offset writes 0xFF, so a layout
   with alpha works on a block that has none: the pixels come out opaque. */
void zp_pack_row(const Tk_PhotoImageBlock *b, const Layout *l, int x, int y, int width,
                 unsigned char *out) {
    const unsigned char *in = b->pixelPtr + (size_t)y * b->pitch + (size_t)x * b->pixelSize;
    int i, c;
    for (i = 0; i < width; ++i, in += b->pixelSize)
        for (c = 0; c < l->channels; ++c) *out++ = l->offset[c] < 0 ? 0xFF : in[l->offset[c]];
}

void zp_write_block_rows(Job *job, const Tk_PhotoImageBlock *b, const Layout *l, int x, int y,
                         int width, int height, int passes) {
    int pass, row;
    /* Each pass hands over all the rows, and the library picks the pixels that belong to it.
       job->scratch holds a single row, so rows are packed again in every pass; the caller must
       have allocated it. */
    for (pass = 0; pass < passes; ++pass)
        for (row = 0; row < height; ++row) {
            zp_pack_row(b, l, x, y + row, width, job->scratch);
            CALL(png_write_row)(job->ctx, job->scratch);
        }
}

/* ---- the format's options for writing ---- */

/* The reader's options are accepted and left alone, as the reader does
 * with these. */
static int parse_format_for_write(Tcl_Interp *interp, Tcl_Obj *format, WriteOptions *opts) {
    Tcl_Obj **words;
    int count, i;
    /* Defaults come first, so opts is complete even when there is no format. */
    zp_default_write_options(opts);
    if (format == NULL) return TCL_OK;
    if (Tcl_ListObjGetElements(interp, format, &count, &words) != TCL_OK) return TCL_ERROR;
    /* Word 0 is the format's name; after it come pairs of option and value. A last word without a
       partner is refused before its name is checked. */
    for (i = 1; i < count; i += 2) {
        const char *name = Tcl_GetString(words[i]);
        int parsed;
        if (i + 1 >= count) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("zedarapng: option \"%s\" needs a value", name));
            return TCL_ERROR;
        }
        /* Negative ends the parse with an error, and 0 means the name is not a writer's option,
           which is then accepted only if it is one of the reader's two. */
        parsed = zp_parse_write_option(interp, name, words[i + 1], opts);
        if (parsed < 0) return TCL_ERROR;
        if (parsed == 0 && strcmp(name, "-index") != 0 && strcmp(name, "-maxpixels") != 0) {
            Tcl_SetObjResult(interp, Tcl_ObjPrintf("zedarapng: unknown option \"%s\"", name));
            return TCL_ERROR;
        }
    }
    return TCL_OK;
}

/* ---- writing ---- */

/* Encodes the block; returns 0 after an error (message in job). */
static int encode_block(Job *job, Sink *sink, const Tk_PhotoImageBlock *b, const Layout *l,
                        const WriteOptions *opts) {
    int interlace, passes;

    /* Armed before zp_open_writer, since its failures jump here as well. */
    if (setjmp(job->on_error)) return 0;
    zp_open_writer(job, sink);
    interlace = zp_apply_write_options(job, opts);
    CALL(png_set_IHDR)
    (job->ctx, job->info, (uint32_t)b->width, (uint32_t)b->height, 8, l->color_type, interlace, 0,
     0);
    CALL(png_write_info)(job->ctx, job->info);
    /* Asked for once the header with the interlace type is written: 7 passes for an interlaced
       image, 1 otherwise. */
    passes = CALL(png_set_interlace_handling)(job->ctx);
    /* One packed row, kept in the Job so that zp_end_write frees it after an error too. */
    job->scratch = (unsigned char *)attemptckalloc((unsigned)(b->width * l->channels) + 1);
    if (job->scratch == NULL) CALL(png_error)(job->ctx, "not enough memory");
    zp_write_block_rows(job, b, l, 0, 0, b->width, b->height, passes);
    CALL(png_write_end)(job->ctx, job->info);
    return 1;
}

static int write_image(Tcl_Interp *interp, Sink *sink, const Tk_PhotoImageBlock *b,
                       const WriteOptions *opts) {
    Job job;
    /* Gray is decided by the offsets alone, alpha by a scan of the pixels: an opaque colour photo
       is written with 3 channels, and a single translucent pixel makes it 4. */
    const Layout layout = zp_layout(b, zp_block_is_gray(b), zp_block_has_alpha(b));
    int ok;

    memset(&job, 0, sizeof job);
    ok = encode_block(&job, sink, b, &layout, opts);
    if (!ok) zp_fail(interp, &job);
    zp_end_write(&job);
    return ok ? TCL_OK : TCL_ERROR;
}

int zp_file_write(Tcl_Interp *interp, const char *fileName, Tcl_Obj *format,
                  Tk_PhotoImageBlock *blockPtr) {
    Sink sink;
    WriteOptions opts;
    /* Options are parsed before the sink is opened, because opening for writing empties an
       existing file; a bad option thus leaves it untouched. */
    if (parse_format_for_write(interp, format, &opts) != TCL_OK) return TCL_ERROR;
    if (zp_open_sink(interp, fileName, &sink) != TCL_OK) return TCL_ERROR;
    /* write_image runs first, as an argument; its outcome then tells zp_close_sink whether to keep
       the error message or report its own. */
    return zp_close_sink(interp, &sink, write_image(interp, &sink, blockPtr, &opts));
}

int zp_string_write(Tcl_Interp *interp, Tcl_Obj *format, Tk_PhotoImageBlock *blockPtr) {
    Sink sink;
    WriteOptions opts;
    if (parse_format_for_write(interp, format, &opts) != TCL_OK) return TCL_ERROR;
    /* With no file name this only creates the byte array and returns TCL_OK, so the result isn't
       tested. zp_close_sink makes the bytes the command's result. */
    zp_open_sink(interp, NULL, &sink);
    return zp_close_sink(interp, &sink, write_image(interp, &sink, blockPtr, &opts));
}
