/* SPDX-License-Identifier: Zlib */
/* What the parts of the zedarapng format share: byte sources and sinks, the
 * record of one read or write with its return point, and the pieces the
 * photo writer and the animation writer have in common. */
#ifndef ZEDARAPNG_H
#define ZEDARAPNG_H

#include <tcl.h>
#include <tk.h>
#include <zedara/png.h>

#include <setjmp.h>

/* Every call into the library goes through the package's function table. */
#define CALL(name) ZEDARA_STUB(name)

/* ---- bytes in and out ---- */

/* A channel, or bytes in memory. */
typedef struct Source {
    Tcl_Channel chan;
    const unsigned char *bytes;
    int length;
    int pos;
} Source;

/* A channel, or a byte array object that grows. */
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
    unsigned char *scratch; /* a second row or block, for whoever needs one */
    char *texts;            /* the converted keys and values of -text */
    png_text_entry *entries;
    Tcl_Obj *result; /* built while the library may still jump */
} Job;

void zp_job_error(png_context *ctx, const char *msg);
void zp_job_warning(png_context *ctx, const char *msg);
void zp_source_read(png_context *ctx, uint8_t *data, uint32_t length);
void zp_sink_write(png_context *ctx, uint8_t *data, uint32_t length);
void zp_sink_flush(png_context *ctx);

/* A read context and record on the source, reporting to the job; call after
 * the setjmp.  The limits keep a hostile file from taking all memory. */
void zp_open_reader(Job *job, Source *src);
/* A write context and record on the sink. */
void zp_open_writer(Job *job, Sink *sink);
/* Stops the job with a message of its own (formatted like printf). */
void zp_stop(Job *job, const char *format, ...);
/* Destroys the context and frees what the job holds; drops its result. */
void zp_end_read(Job *job);
void zp_end_write(Job *job);
/* Sets "zedarapng: MESSAGE" as the interpreter's result; TCL_ERROR. */
int zp_fail(Tcl_Interp *interp, Job *job);

/* The PNG bytes of a -data object, raw or base64; *decoded is the block to
 * free, if any.  Null when the text is neither. */
const unsigned char *zp_data_bytes(Tcl_Obj *dataObj, int *length, unsigned char **decoded);

/* Opens the file for writing PNG bytes, or (file null) a byte array; the
 * bytes, if any, are the result after zp_close_sink with TCL_OK. */
int zp_open_sink(Tcl_Interp *interp, const char *file, Sink *sink);
int zp_close_sink(Tcl_Interp *interp, Sink *sink, int result);

/* ---- writing ---- */

/* -level, -interlace and -text, as the photo writer and the animation
 * writer take them. */
typedef struct WriteOptions {
    int level; /* -1: the library's default */
    int interlace;
    Tcl_Obj *text; /* a list of keys and values, or null */
} WriteOptions;

void zp_default_write_options(WriteOptions *opts);
/* Parses one write option if `name` is one; 1 parsed, 0 not a write
 * option, -1 a bad value (message in interp). */
int zp_parse_write_option(Tcl_Interp *interp, const char *name, Tcl_Obj *value, WriteOptions *opts);
/* Applies the options to a write whose IHDR is not yet set up; returns the
 * interlace method for png_set_IHDR.  The texts are converted into the job. */
int zp_apply_write_options(Job *job, const WriteOptions *opts);

/* The channels a photo block is written with; an offset of -1 stands for an
 * opaque alpha sample. */
typedef struct Layout {
    int color_type;
    int channels;
    int offset[4];
} Layout;

/* Gray as Tk says (the same offset for red, green and blue), or gray by
 * the values of every pixel: Tk_PhotoGetImage never says. */
int zp_block_is_gray(const Tk_PhotoImageBlock *b);
int zp_block_values_gray(const Tk_PhotoImageBlock *b);
int zp_block_has_alpha(const Tk_PhotoImageBlock *b);
/* The layout for blocks all gray or not, with alpha or not. */
Layout zp_layout(const Tk_PhotoImageBlock *b, int gray, int alpha);
/* Packs `width` pixels of row y of the block from column x into out. */
void zp_pack_row(const Tk_PhotoImageBlock *b, const Layout *l, int x, int y, int width,
                 unsigned char *out);
/* Writes rows of the block (x, y, width, height) with every pass the
 * interlacing needs; job->scratch must hold one packed row. */
void zp_write_block_rows(Job *job, const Tk_PhotoImageBlock *b, const Layout *l, int x, int y,
                         int width, int height, int passes);

/* ---- the format and the commands ---- */

int zp_file_match(Tcl_Channel chan, const char *fileName, Tcl_Obj *format, int *widthPtr,
                  int *heightPtr, Tcl_Interp *interp);
int zp_string_match(Tcl_Obj *dataObj, Tcl_Obj *format, int *widthPtr, int *heightPtr,
                    Tcl_Interp *interp);
int zp_file_read(Tcl_Interp *interp, Tcl_Channel chan, const char *fileName, Tcl_Obj *format,
                 Tk_PhotoHandle imageHandle, int destX, int destY, int width, int height, int srcX,
                 int srcY);
int zp_string_read(Tcl_Interp *interp, Tcl_Obj *dataObj, Tcl_Obj *format,
                   Tk_PhotoHandle imageHandle, int destX, int destY, int width, int height,
                   int srcX, int srcY);
int zp_file_write(Tcl_Interp *interp, const char *fileName, Tcl_Obj *format,
                  Tk_PhotoImageBlock *blockPtr);
int zp_string_write(Tcl_Interp *interp, Tcl_Obj *format, Tk_PhotoImageBlock *blockPtr);
int zp_info_command(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);
int zp_write_animation_command(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]);

#endif
