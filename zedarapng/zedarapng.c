/* SPDX-License-Identifier: Zlib */
/* zedarapng: a Tk photo image format that reads and writes PNG through the
 * zedara package's function table only.
 *
 *   package require zedarapng
 *   image create photo -file x.png -format zedarapng
 *   image create photo -data $bytes_or_base64 -format zedarapng
 *   $img write out.png -format zedarapng
 *   $img data -format zedarapng
 *
 *   image create photo -file anim.png -format {zedarapng -index 2}
 *
 * With -index N the photo is frame N of an animated PNG (0 is the first frame
 * of the animation), composed onto the full canvas; without it, the static
 * image.  The animation operations come from the linked library (the same one
 * `package require zedara` loaded), the rest through the function table.
 *
 * Images reach Tk as 8-bit RGBA, as Tk's own PNG reader gives them:
 * palettes and low depths are expanded, 16-bit samples keep their high byte,
 * gray is turned to RGB, tRNS becomes alpha, no gamma is applied, and images
 * without alpha get an opaque alpha channel.  Photos are written as 8-bit
 * gray or RGB, with alpha only when some pixel is not opaque. */
#include <tcl.h>
#include <tk.h>
#include <zedara/png.h>

#include <setjmp.h>
#include <string.h>

#define CALL(name) ZEDARA_STUB(name)
#define HANDLER_EXPORT __attribute__((visibility("default")))

/* ---- a byte source: a channel or bytes in memory; a byte sink ---- */

typedef struct Source {
    Tcl_Channel chan;
    const unsigned char *bytes;
    int length;
    int pos;
} Source;

typedef struct Sink {
    Tcl_Channel chan;
    Tcl_Obj *bytes;
} Sink;

/* One read or write: where errors jump to, and what must be freed.  It lives
 * in the frame that calls the function holding the setjmp, so its fields
 * keep their values across the jump. */
typedef struct Job {
    jmp_buf on_error;
    char message[200];
    png_context *ctx;
    png_info_record *info;
    unsigned char *pixels;
    unsigned char **rows;
} Job;

static void job_error(png_context *ctx, const char *msg) {
    Job *job = (Job *)CALL(png_get_error_ptr)(ctx);
    snprintf(job->message, sizeof job->message, "%s", msg);
    longjmp(job->on_error, 1);
}

static void job_warning(png_context *ctx, const char *msg) {
    (void)ctx;
    (void)msg;
}

static void source_read(png_context *ctx, uint8_t *data, uint32_t length) {
    Source *src = (Source *)CALL(png_get_io_ptr)(ctx);
    if (src->chan != NULL) {
        if (Tcl_Read(src->chan, (char *)data, (int)length) != (int)length)
            CALL(png_error)(ctx, "unexpected end of file");
        return;
    }
    if ((uint32_t)(src->length - src->pos) < length) CALL(png_error)(ctx, "unexpected end of data");
    memcpy(data, src->bytes + src->pos, length);
    src->pos += (int)length;
}

static void sink_write(png_context *ctx, uint8_t *data, uint32_t length) {
    Sink *sink = (Sink *)CALL(png_get_io_ptr)(ctx);
    if (sink->chan != NULL) {
        if (Tcl_Write(sink->chan, (const char *)data, (int)length) != (int)length)
            CALL(png_error)(ctx, "write failed");
        return;
    }
    {
        int old = 0;
        unsigned char *p;
        Tcl_GetByteArrayFromObj(sink->bytes, &old);
        p = Tcl_SetByteArrayLength(sink->bytes, old + (int)length);
        memcpy(p + old, data, length);
    }
}

static void sink_flush(png_context *ctx) { (void)ctx; }

static void free_job(Job *job) {
    if (job->pixels) ckfree((char *)job->pixels);
    if (job->rows) ckfree((char *)job->rows);
    job->pixels = NULL;
    job->rows = NULL;
}

static int fail(Tcl_Interp *interp, Job *job) {
    Tcl_SetObjResult(interp, Tcl_ObjPrintf("zedarapng: %s", job->message));
    return TCL_ERROR;
}

/* ---- -data: raw PNG bytes, or the same in base64 as Tk accepts ---- */

static int base64_value(unsigned char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

/* Decodes base64 text (white space ignored, '=' ends it) into a ckalloc'ed
 * block; null when the text is not base64. */
static unsigned char *base64_decode(const unsigned char *text, int length, int *out_length) {
    unsigned char *out = (unsigned char *)attemptckalloc((unsigned)(length / 4 * 3 + 3));
    unsigned bits = 0;
    int nbits = 0, n = 0, i;
    if (out == NULL) return NULL;
    for (i = 0; i < length && text[i] != '='; ++i) {
        int v = base64_value(text[i]);
        if (v < 0) {
            if (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\r') continue;
            ckfree((char *)out);
            return NULL;
        }
        bits = (bits << 6) | (unsigned)v;
        nbits += 6;
        if (nbits >= 8) {
            nbits -= 8;
            out[n++] = (unsigned char)(bits >> nbits);
        }
    }
    *out_length = n;
    return out;
}

/* The PNG bytes of a -data object; *decoded is the block to free, if any. */
static const unsigned char *data_bytes(Tcl_Obj *dataObj, int *length, unsigned char **decoded) {
    const unsigned char *bytes = Tcl_GetByteArrayFromObj(dataObj, length);
    *decoded = NULL;
    if (*length >= 8 && CALL(png_sig_cmp)(bytes, 0, 8) == 0) return bytes;
    *decoded = base64_decode(bytes, *length, length);
    return *decoded;
}

/* ---- limits: -format {zedarapng -maxpixels N} ---- */

/* Images reach Tk as 4 bytes a pixel: the default admits 1 GiB of them.
 * A chunk read whole, or a text or profile once inflated, may take 64 MiB. */
#define DEFAULT_MAX_PIXELS (((Tcl_WideInt)1 << 30) / 4)
#define CHUNK_MEMORY_LIMIT (64u << 20)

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

static int file_match(Tcl_Channel chan, const char *fileName, Tcl_Obj *format, int *widthPtr,
                      int *heightPtr, Tcl_Interp *interp) {
    unsigned char head[24];
    (void)fileName;
    (void)interp;
    return match_header(head, Tcl_Read(chan, (char *)head, 24), format, widthPtr, heightPtr);
}

static int string_match(Tcl_Obj *dataObj, Tcl_Obj *format, int *widthPtr, int *heightPtr,
                        Tcl_Interp *interp) {
    int length = 0, matched;
    unsigned char *decoded;
    const unsigned char *bytes = data_bytes(dataObj, &length, &decoded);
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

/* One entry per option; each takes one value. */
static const struct {
    const char *name;
    option_parser parse;
} read_option_table[] = {
    {"-index", parse_index},
    {"-maxpixels", parse_max_pixels},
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

/* Decodes the whole image into job->pixels as 8-bit RGBA rows; returns the
 * row size, or 0 after an error (message in job). */
static uint32_t compose_frame_rgba(Job *job, uint32_t rowbytes, uint32_t h, int index);

static uint32_t decode_rgba(Job *job, Source *src, const ReadOptions *opts) {
    uint32_t w = 0, h = 0, row, rowbytes;
    int depth, color_type;

    if (setjmp(job->on_error)) return 0;
    job->ctx = CALL(png_create_read_struct)(ZEDARA_VERSION_TEXT, job, job_error, job_warning);
    if (job->ctx == NULL) {
        snprintf(job->message, sizeof job->message, "cannot create a read context");
        return 0;
    }
    job->info = CALL(png_create_info_struct)(job->ctx);
    if (job->info == NULL) CALL(png_error)(job->ctx, "cannot create an information record");
    CALL(png_set_read_fn)(job->ctx, src, source_read);
    /* Not in the function table: from the linked library, as the animation
     * operations. */
    png_set_chunk_malloc_max(job->ctx, CHUNK_MEMORY_LIMIT);
    CALL(png_read_info)(job->ctx, job->info);
    CALL(png_get_IHDR)(job->ctx, job->info, &w, &h, &depth, &color_type, NULL, NULL, NULL);
    /* Refused before a byte of the pixels is allocated or inflated. */
    if (over_limit(opts->max_pixels, w, h)) {
        snprintf(job->message, sizeof job->message,
                 "image of %lux%lu pixels is over the limit of %lld pixels "
                 "(raise it with -format {zedarapng -maxpixels N})",
                 (unsigned long)w, (unsigned long)h, (long long)opts->max_pixels);
        return 0;
    }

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
    uint32_t frames = 0, plays = 0, row;
    png_frame_control fc;
    uint8_t *canvas = NULL;
    int n;
    png_get_acTL(job->ctx, job->info, &frames, &plays);
    if (frames == 0) {
        snprintf(job->message, sizeof job->message,
                 "frame index %d past the last frame (the image is not animated)", index);
        longjmp(job->on_error, 1);
    }
    if ((uint32_t)index >= frames) {
        snprintf(job->message, sizeof job->message,
                 "frame index %d past the last frame (the animation has %u frames)", index, frames);
        longjmp(job->on_error, 1);
    }
    for (n = 0; n <= index; ++n) {
        if (!png_read_frame_head(job->ctx, job->info, &fc)) {
            const char *why = png_get_animation_error(job->ctx);
            snprintf(job->message, sizeof job->message, "cannot read frame %d: %s", n,
                     why ? why : "the animation ends early");
            longjmp(job->on_error, 1);
        }
        CALL(png_read_image)(job->ctx, job->rows);
        canvas = png_compose_frame(job->ctx, job->info, &fc, job->rows, 8);
        if (canvas == NULL) CALL(png_error)(job->ctx, "cannot compose the frame");
    }
    (void)row;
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
        fail(interp, &job);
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
    CALL(png_destroy_read_struct)(&job.ctx, job.info ? &job.info : NULL, NULL);
    free_job(&job);
    return result;
}

static int file_read(Tcl_Interp *interp, Tcl_Channel chan, const char *fileName, Tcl_Obj *format,
                     Tk_PhotoHandle imageHandle, int destX, int destY, int width, int height,
                     int srcX, int srcY) {
    Source src = {chan, NULL, 0, 0};
    Region r = {destX, destY, width, height, srcX, srcY};
    (void)fileName;
    if (Tcl_SetChannelOption(interp, chan, "-translation", "binary") != TCL_OK) return TCL_ERROR;
    return read_image(interp, &src, imageHandle, &r, format);
}

static int string_read(Tcl_Interp *interp, Tcl_Obj *dataObj, Tcl_Obj *format,
                       Tk_PhotoHandle imageHandle, int destX, int destY, int width, int height,
                       int srcX, int srcY) {
    Source src = {NULL, NULL, 0, 0};
    Region r = {destX, destY, width, height, srcX, srcY};
    unsigned char *decoded;
    int result;
    src.bytes = data_bytes(dataObj, &src.length, &decoded);
    if (src.bytes == NULL) {
        Tcl_SetObjResult(interp, Tcl_NewStringObj("zedarapng: not PNG data", -1));
        return TCL_ERROR;
    }
    result = read_image(interp, &src, imageHandle, &r, format);
    if (decoded) ckfree((char *)decoded);
    return result;
}

/* ---- writing ---- */

/* The channels a photo block is written with: gray when Tk hands the same
 * offset for red, green and blue (a photo it knows to be gray), alpha only
 * when some pixel is not opaque. */
typedef struct Layout {
    int color_type;
    int channels;
    int offset[4];
} Layout;

static int block_has_alpha(const Tk_PhotoImageBlock *b) {
    int a = b->offset[3], x, y;
    if (a < 0 || a >= b->pixelSize || a == b->offset[0] || a == b->offset[1] || a == b->offset[2])
        return 0;
    for (y = 0; y < b->height; ++y) {
        const unsigned char *p = b->pixelPtr + (size_t)y * b->pitch + a;
        for (x = 0; x < b->width; ++x, p += b->pixelSize)
            if (*p != 0xFF) return 1;
    }
    return 0;
}

static Layout block_layout(const Tk_PhotoImageBlock *b) {
    Layout l;
    const int gray = b->offset[0] == b->offset[1] && b->offset[0] == b->offset[2];
    const int alpha = block_has_alpha(b);
    if (gray) {
        l.color_type = alpha ? PNG_COLOR_TYPE_GRAY_ALPHA : PNG_COLOR_TYPE_GRAY;
        l.channels = alpha ? 2 : 1;
        l.offset[0] = b->offset[0];
        l.offset[1] = b->offset[3];
    } else {
        l.color_type = alpha ? PNG_COLOR_TYPE_RGB_ALPHA : PNG_COLOR_TYPE_RGB;
        l.channels = alpha ? 4 : 3;
        memcpy(l.offset, b->offset, sizeof l.offset);
    }
    return l;
}

/* Encodes the block; returns 0 after an error (message in job). */
static int encode_block(Job *job, Sink *sink, const Tk_PhotoImageBlock *b, const Layout *l) {
    int x, y, c;

    if (setjmp(job->on_error)) return 0;
    job->ctx = CALL(png_create_write_struct)(ZEDARA_VERSION_TEXT, job, job_error, job_warning);
    if (job->ctx == NULL) {
        snprintf(job->message, sizeof job->message, "cannot create a write context");
        return 0;
    }
    job->info = CALL(png_create_info_struct)(job->ctx);
    if (job->info == NULL) CALL(png_error)(job->ctx, "cannot create an information record");
    CALL(png_set_write_fn)(job->ctx, sink, sink_write, sink_flush);
    CALL(png_set_IHDR)
    (job->ctx, job->info, (uint32_t)b->width, (uint32_t)b->height, 8, l->color_type, 0, 0, 0);
    CALL(png_write_info)(job->ctx, job->info);
    job->pixels = (unsigned char *)attemptckalloc((unsigned)(b->width * l->channels) + 1);
    if (job->pixels == NULL) CALL(png_error)(job->ctx, "not enough memory");
    for (y = 0; y < b->height; ++y) {
        const unsigned char *in = b->pixelPtr + (size_t)y * b->pitch;
        unsigned char *out = job->pixels;
        for (x = 0; x < b->width; ++x, in += b->pixelSize)
            for (c = 0; c < l->channels; ++c) *out++ = in[l->offset[c]];
        CALL(png_write_row)(job->ctx, job->pixels);
    }
    CALL(png_write_end)(job->ctx, job->info);
    return 1;
}

static int write_image(Tcl_Interp *interp, Sink *sink, const Tk_PhotoImageBlock *b) {
    Job job;
    const Layout layout = block_layout(b);
    int ok;

    memset(&job, 0, sizeof job);
    ok = encode_block(&job, sink, b, &layout);
    if (!ok) fail(interp, &job);
    CALL(png_destroy_write_struct)(&job.ctx, job.info ? &job.info : NULL);
    free_job(&job);
    return ok ? TCL_OK : TCL_ERROR;
}

static int file_write(Tcl_Interp *interp, const char *fileName, Tcl_Obj *format,
                      Tk_PhotoImageBlock *blockPtr) {
    Sink sink = {NULL, NULL};
    int result;
    (void)format;
    sink.chan = Tcl_OpenFileChannel(interp, fileName, "w", 0644);
    if (sink.chan == NULL) return TCL_ERROR;
    if (Tcl_SetChannelOption(interp, sink.chan, "-translation", "binary") != TCL_OK) {
        Tcl_Close(NULL, sink.chan);
        return TCL_ERROR;
    }
    result = write_image(interp, &sink, blockPtr);
    if (Tcl_Close(result == TCL_OK ? interp : NULL, sink.chan) != TCL_OK) result = TCL_ERROR;
    return result;
}

static int string_write(Tcl_Interp *interp, Tcl_Obj *format, Tk_PhotoImageBlock *blockPtr) {
    Sink sink = {NULL, NULL};
    int result;
    (void)format;
    sink.bytes = Tcl_NewByteArrayObj(NULL, 0);
    Tcl_IncrRefCount(sink.bytes);
    result = write_image(interp, &sink, blockPtr);
    if (result == TCL_OK) Tcl_SetObjResult(interp, sink.bytes);
    Tcl_DecrRefCount(sink.bytes);
    return result;
}

static Tk_PhotoImageFormat zedarapng_format = {
    "zedarapng", file_match, string_match, file_read, string_read, file_write, string_write, NULL,
};

HANDLER_EXPORT int Zedarapng_Init(Tcl_Interp *interp) {
    if (Tcl_InitStubs(interp, "8.6", 0) == NULL) return TCL_ERROR;
    if (Tk_InitStubs(interp, "8.6", 0) == NULL) return TCL_ERROR;
    if (Zedara_InitStubs(interp, ZEDARA_PACKAGE_VERSION, 1) == NULL) return TCL_ERROR;
    Tk_CreatePhotoImageFormat(&zedarapng_format);
    return Tcl_PkgProvideEx(interp, "zedarapng", ZEDARA_PACKAGE_VERSION, NULL);
}

HANDLER_EXPORT int Zedarapng_SafeInit(Tcl_Interp *interp) { return Zedarapng_Init(interp); }
