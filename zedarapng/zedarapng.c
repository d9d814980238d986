/* zedarapng: a Tk photo image format that reads and writes PNG through the
 * zedara package's function table only.
 *
 *   package require zedarapng
 *   image create photo -file x.png -format zedarapng
 *   $img write out.png -format zedarapng
 *
 * Images reach Tk as 8-bit RGBA: palettes and low depths are expanded,
 * 16-bit samples reduced, gray turned to RGB, and images without alpha get
 * an opaque alpha channel. */
#include <tcl.h>
#include <tk.h>
#include <zedara/png.h>

#include <setjmp.h>
#include <string.h>

#define CALL(name) ZEDARA_STUB(name)
#define HANDLER_EXPORT __attribute__((visibility("default")))

/* ---- a byte source: a channel or a byte array ---- */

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

/* One read or write: where errors jump to, and what must be freed. */
typedef struct Job {
    jmp_buf on_error;
    char message[200];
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
    free_job(job);
    return TCL_ERROR;
}

/* ---- matching: the signature and the IHDR dimensions ---- */

static int match_header(const unsigned char *head, int have, int *width, int *height) {
    static const unsigned char ihdr[4] = {'I', 'H', 'D', 'R'};
    if (have < 24 || CALL(png_sig_cmp)(head, 0, 8) != 0 || memcmp(head + 12, ihdr, 4) != 0) return 0;
    *width = (int)(((uint32_t)head[16] << 24) | (head[17] << 16) | (head[18] << 8) | head[19]);
    *height = (int)(((uint32_t)head[20] << 24) | (head[21] << 16) | (head[22] << 8) | head[23]);
    return *width > 0 && *height > 0;
}

static int file_match(Tcl_Channel chan, const char *fileName, Tcl_Obj *format, int *widthPtr,
                      int *heightPtr, Tcl_Interp *interp) {
    unsigned char head[24];
    (void)fileName;
    (void)format;
    (void)interp;
    return match_header(head, Tcl_Read(chan, (char *)head, 24), widthPtr, heightPtr);
}

static int string_match(Tcl_Obj *dataObj, Tcl_Obj *format, int *widthPtr, int *heightPtr,
                        Tcl_Interp *interp) {
    int length = 0;
    const unsigned char *bytes = Tcl_GetByteArrayFromObj(dataObj, &length);
    (void)format;
    (void)interp;
    return match_header(bytes, length, widthPtr, heightPtr);
}

/* ---- reading ---- */

static int read_image(Tcl_Interp *interp, Source *src, Tk_PhotoHandle handle, int destX, int destY,
                      int width, int height, int srcX, int srcY) {
    Job job;
    png_context *volatile ctx = NULL;
    png_info_record *volatile info = NULL;
    uint32_t w = 0, h = 0, row;
    int depth, color_type;
    uint32_t rowbytes;
    Tk_PhotoImageBlock block;

    memset(&job, 0, sizeof job);
    ctx = CALL(png_create_read_struct)(ZEDARA_VERSION_TEXT, &job, job_error, job_warning);
    if (ctx == NULL) {
        snprintf(job.message, sizeof job.message, "cannot create a read context");
        return fail(interp, &job);
    }
    if (setjmp(job.on_error)) {
        png_context *c = ctx;
        png_info_record *i = info;
        CALL(png_destroy_read_struct)(&c, i ? &i : NULL, NULL);
        return fail(interp, &job);
    }
    info = CALL(png_create_info_struct)(ctx);
    if (info == NULL) CALL(png_error)(ctx, "cannot create an information record");
    CALL(png_set_read_fn)(ctx, src, source_read);
    CALL(png_read_info)(ctx, info);
    CALL(png_get_IHDR)(ctx, info, &w, &h, &depth, &color_type, NULL, NULL, NULL);

    CALL(png_set_expand)(ctx);
    CALL(png_set_strip_16)(ctx);
    CALL(png_set_gray_to_rgb)(ctx);
    if (!(color_type & COLOR_MASK_ALPHA) && !CALL(png_get_valid)(ctx, info, INFO_tRNS))
        CALL(png_set_filler)(ctx, 0xFF, 1);
    CALL(png_set_interlace_handling)(ctx);
    CALL(png_read_update_info)(ctx, info);
    rowbytes = CALL(png_get_rowbytes)(ctx, info);
    if (rowbytes != w * 4) CALL(png_error)(ctx, "unexpected row format");
    if (h > 0x7FFFFFFFu / rowbytes) CALL(png_error)(ctx, "image too large");

    job.pixels = (unsigned char *)attemptckalloc(rowbytes * h);
    job.rows = (unsigned char **)attemptckalloc(sizeof(unsigned char *) * h);
    if (job.pixels == NULL || job.rows == NULL) CALL(png_error)(ctx, "not enough memory");
    for (row = 0; row < h; ++row) job.rows[row] = job.pixels + row * rowbytes;
    CALL(png_read_image)(ctx, job.rows);
    CALL(png_read_end)(ctx, NULL);

    block.pixelPtr = job.pixels + (size_t)srcY * rowbytes + (size_t)srcX * 4;
    block.width = width;
    block.height = height;
    block.pitch = (int)rowbytes;
    block.pixelSize = 4;
    block.offset[0] = 0;
    block.offset[1] = 1;
    block.offset[2] = 2;
    block.offset[3] = 3;
    if (Tk_PhotoExpand(interp, handle, destX + width, destY + height) != TCL_OK ||
        Tk_PhotoPutBlock(interp, handle, &block, destX, destY, width, height,
                         TK_PHOTO_COMPOSITE_SET) != TCL_OK) {
        png_context *c = ctx;
        png_info_record *i = info;
        CALL(png_destroy_read_struct)(&c, &i, NULL);
        free_job(&job);
        return TCL_ERROR;
    }
    {
        png_context *c = ctx;
        png_info_record *i = info;
        CALL(png_destroy_read_struct)(&c, &i, NULL);
    }
    free_job(&job);
    return TCL_OK;
}

static int file_read(Tcl_Interp *interp, Tcl_Channel chan, const char *fileName, Tcl_Obj *format,
                     Tk_PhotoHandle imageHandle, int destX, int destY, int width, int height,
                     int srcX, int srcY) {
    Source src = {chan, NULL, 0, 0};
    (void)fileName;
    (void)format;
    if (Tcl_SetChannelOption(interp, chan, "-translation", "binary") != TCL_OK) return TCL_ERROR;
    return read_image(interp, &src, imageHandle, destX, destY, width, height, srcX, srcY);
}

static int string_read(Tcl_Interp *interp, Tcl_Obj *dataObj, Tcl_Obj *format,
                       Tk_PhotoHandle imageHandle, int destX, int destY, int width, int height,
                       int srcX, int srcY) {
    Source src = {NULL, NULL, 0, 0};
    (void)format;
    src.bytes = Tcl_GetByteArrayFromObj(dataObj, &src.length);
    return read_image(interp, &src, imageHandle, destX, destY, width, height, srcX, srcY);
}

/* ---- writing ---- */

static int block_has_alpha(const Tk_PhotoImageBlock *b) {
    int a = b->offset[3];
    return a >= 0 && a < b->pixelSize && a != b->offset[0] && a != b->offset[1] && a != b->offset[2];
}

static int write_image(Tcl_Interp *interp, Sink *sink, Tk_PhotoImageBlock *b) {
    Job job;
    png_context *volatile ctx = NULL;
    png_info_record *volatile info = NULL;
    const volatile int alpha = block_has_alpha(b);
    const volatile int channels = alpha ? 4 : 3;
    int x, y, c;

    memset(&job, 0, sizeof job);
    ctx = CALL(png_create_write_struct)(ZEDARA_VERSION_TEXT, &job, job_error, job_warning);
    if (ctx == NULL) {
        snprintf(job.message, sizeof job.message, "cannot create a write context");
        return fail(interp, &job);
    }
    if (setjmp(job.on_error)) {
        png_context *cx = ctx;
        png_info_record *i = info;
        CALL(png_destroy_write_struct)(&cx, i ? &i : NULL);
        return fail(interp, &job);
    }
    info = CALL(png_create_info_struct)(ctx);
    if (info == NULL) CALL(png_error)(ctx, "cannot create an information record");
    CALL(png_set_write_fn)(ctx, sink, sink_write, sink_flush);
    CALL(png_set_IHDR)(ctx, info, (uint32_t)b->width, (uint32_t)b->height, 8,
                       alpha ? COLOR_TYPE_RGB_ALPHA : COLOR_TYPE_RGB, 0, 0, 0);
    CALL(png_write_info)(ctx, info);
    job.pixels = (unsigned char *)attemptckalloc((unsigned)(b->width * channels) + 1);
    if (job.pixels == NULL) CALL(png_error)(ctx, "not enough memory");
    for (y = 0; y < b->height; ++y) {
        const unsigned char *in = b->pixelPtr + (size_t)y * b->pitch;
        unsigned char *out = job.pixels;
        for (x = 0; x < b->width; ++x, in += b->pixelSize)
            for (c = 0; c < channels; ++c) *out++ = in[b->offset[c]];
        CALL(png_write_row)(ctx, job.pixels);
    }
    CALL(png_write_end)(ctx, info);
    {
        png_context *cx = ctx;
        png_info_record *i = info;
        CALL(png_destroy_write_struct)(&cx, &i);
    }
    free_job(&job);
    return TCL_OK;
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
    if (Tcl_Close(interp, sink.chan) != TCL_OK) result = TCL_ERROR;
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
