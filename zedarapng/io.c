/* SPDX-License-Identifier: Zlib */
/* The zedarapng format's byte sources and sinks, -data decoding, and the
 * opening and closing of one read or write. */
#include "zedarapng.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

/* A chunk read whole, or a text or profile once inflated, may take 64 MiB. */
#define CHUNK_MEMORY_LIMIT (64u << 20)

/* Called by the library on a fatal error, and must not return to it. The Job arrives as the error
   pointer given at creation; the jump lands in the setjmp of describe, decode_rgba or
   encode_block, which must still be running. */
void zp_job_error(png_context *ctx, const char *msg) {
    Job *job = (Job *)CALL(png_get_error_ptr)(ctx);
    /* The message is printed through "%s", so a percent sign in it is plain text; one that is too
       long is cut to the buffer. */
    snprintf(job->message, sizeof job->message, "%s", msg);
    longjmp(job->on_error, 1);
}

/* Warnings are dropped and the work goes on. */
void zp_job_warning(png_context *ctx, const char *msg) {
    (void)ctx;
    (void)msg;
}

/* Like zp_job_error, but with a formatted message and without needing a context, so it also serves
   when creating the context has failed. */
void zp_stop(Job *job, const char *format, ...) {
    va_list args;
    va_start(args, format);
    vsnprintf(job->message, sizeof job->message, format, args);
    va_end(args);
    longjmp(job->on_error, 1);
}

/* Delivers exactly length bytes or raises an error; a short read is never passed on. A non-null
   chan selects the channel, otherwise the memory block is used. */
void zp_source_read(png_context *ctx, uint8_t *data, uint32_t length) {
    Source *src = (Source *)CALL(png_get_io_ptr)(ctx);
    if (src->chan != NULL) {
        if (Tcl_Read(src->chan, (char *)data, (int)length) != (int)length)
            CALL(png_error)(ctx, "unexpected end of file");
        return;
    }
    /* Compares what is left with what is asked, so no sum can overflow: with length 100 and pos
       90, a request for 20 finds 10 left and fails. pos never passes length, as it only moves
       after this test. */
    if ((uint32_t)(src->length - src->pos) < length) CALL(png_error)(ctx, "unexpected end of data");
    memcpy(data, src->bytes + src->pos, length);
    src->pos += (int)length;
}

void zp_sink_write(png_context *ctx, uint8_t *data, uint32_t length) {
    Sink *sink = (Sink *)CALL(png_get_io_ptr)(ctx);
    int old = 0;
    unsigned char *p;
    if (sink->chan != NULL) {
        if (Tcl_Write(sink->chan, (const char *)data, (int)length) != (int)length)
            CALL(png_error)(ctx, "write failed");
        return;
    }
    Tcl_GetByteArrayFromObj(sink->bytes, &old);
    /* Grows the array and appends: with 33 bytes held and 25 new ones it becomes 58, and the copy
       starts at 33. Growing may move the block, so only the returned pointer is used. The object
       must be unshared, as zp_open_sink creates it. */
    p = Tcl_SetByteArrayLength(sink->bytes, old + (int)length);
    memcpy(p + old, data, length);
}

void zp_sink_flush(png_context *ctx) { (void)ctx; }

/* The caller must have armed job->on_error already. Each pointer is stored in the Job at once, so
   a failure halfway leaves zp_end_read just what exists to destroy. */
void zp_open_reader(Job *job, Source *src) {
    job->ctx = CALL(png_create_read_struct)(ZEDARA_VERSION_TEXT, job, zp_job_error, zp_job_warning);
    if (job->ctx == NULL) zp_stop(job, "cannot create a read context");
    job->info = CALL(png_create_info_struct)(job->ctx);
    if (job->info == NULL) CALL(png_error)(job->ctx, "cannot create an information record");
    CALL(png_set_read_fn)(job->ctx, src, zp_source_read);
    CALL(png_set_chunk_malloc_max)(job->ctx, CHUNK_MEMORY_LIMIT);
}

void zp_open_writer(Job *job, Sink *sink) {
    job->ctx =
        CALL(png_create_write_struct)(ZEDARA_VERSION_TEXT, job, zp_job_error, zp_job_warning);
    if (job->ctx == NULL) zp_stop(job, "cannot create a write context");
    job->info = CALL(png_create_info_struct)(job->ctx);
    if (job->info == NULL) CALL(png_error)(job->ctx, "cannot create an information record");
    CALL(png_set_write_fn)(job->ctx, sink, zp_sink_write, zp_sink_flush);
}

/* Null members are skipped and freed ones set to null, so a zeroed or already emptied Job passes
   through unchanged. */
static void free_job(Job *job) {
    if (job->pixels) ckfree((char *)job->pixels);
    if (job->rows) ckfree((char *)job->rows);
    if (job->scratch) ckfree((char *)job->scratch);
    if (job->texts) ckfree(job->texts);
    if (job->entries) ckfree((char *)job->entries);
    if (job->result) Tcl_DecrRefCount(job->result);
    job->pixels = NULL;
    job->rows = NULL;
    job->scratch = NULL;
    job->texts = NULL;
    job->entries = NULL;
    job->result = NULL;
}

/* Called after success and failure alike. ctx is null if its creation failed, and info may be null
   on its own. */
void zp_end_read(Job *job) {
    if (job->ctx != NULL)
        CALL(png_destroy_read_struct)(&job->ctx, job->info ? &job->info : NULL, NULL);
    free_job(job);
}

void zp_end_write(Job *job) {
    if (job->ctx != NULL) CALL(png_destroy_write_struct)(&job->ctx, job->info ? &job->info : NULL);
    free_job(job);
}

/* Returns TCL_ERROR so that a caller can return it directly. */
int zp_fail(Tcl_Interp *interp, Job *job) {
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
    /* Room for 3 bytes per 4 characters plus 3 for a remainder: 6 characters reserve 6 bytes and
       yield 4. The extra 3 also keep the size above zero for empty text. */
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
            /* Takes the top 8 of the waiting bits. "TW" gives 19 and 22, so bits is 1238 with
               nbits 12; shifted right by 4 that is 77, the letter M, and 4 bits wait for the next
               character. Older bits above them are cut off by the cast. */
            out[n++] = (unsigned char)(bits >> nbits);
        }
    }
    *out_length = n;
    /* Fewer than 8 bits left over at the end are dropped. */
    return out;
}

const unsigned char *zp_data_bytes(Tcl_Obj *dataObj, int *length, unsigned char **decoded) {
    const unsigned char *bytes = Tcl_GetByteArrayFromObj(dataObj, length);
    *decoded = NULL;
    /* Raw PNG data are returned in place: they belong to dataObj, and decoded stays null, so there
       is nothing to free. */
    if (*length >= 8 && CALL(png_sig_cmp)(bytes, 0, 8) == 0) return bytes;
    *decoded = base64_decode(bytes, *length, length);
    /* On success both pointers name the same block, which the caller frees through decoded; length
       now counts decoded bytes. Null means neither PNG nor base64, or no memory. */
    return *decoded;
}

/* ---- sinks for the commands: a file, or bytes for the result ---- */

int zp_open_sink(Tcl_Interp *interp, const char *file, Sink *sink) {
    sink->chan = NULL;
    sink->bytes = NULL;
    if (file == NULL) {
        sink->bytes = Tcl_NewByteArrayObj(NULL, 0);
        Tcl_IncrRefCount(sink->bytes);
        return TCL_OK;
    }
    sink->chan = Tcl_OpenFileChannel(interp, file, "w", 0644);
    if (sink->chan == NULL) return TCL_ERROR;
    if (Tcl_SetChannelOption(interp, sink->chan, "-translation", "binary") != TCL_OK) {
        /* Closed here because callers return on an error without calling zp_close_sink. */
        Tcl_Close(NULL, sink->chan);
        sink->chan = NULL;
        return TCL_ERROR;
    }
    return TCL_OK;
}

int zp_close_sink(Tcl_Interp *interp, Sink *sink, int result) {
    if (sink->chan != NULL) {
        /* Closing flushes buffered data, so a write error may show up only now and turns success
           into failure. interp is passed only while all went well, so that an earlier error
           message is kept. */
        if (Tcl_Close(result == TCL_OK ? interp : NULL, sink->chan) != TCL_OK) result = TCL_ERROR;
        if (result == TCL_OK) Tcl_ResetResult(interp);
    }
    if (sink->bytes != NULL) {
        /* The result takes its reference before the sink gives up its own. */
        if (result == TCL_OK) Tcl_SetObjResult(interp, sink->bytes);
        Tcl_DecrRefCount(sink->bytes);
    }
    sink->chan = NULL;
    sink->bytes = NULL;
    return result;
}
