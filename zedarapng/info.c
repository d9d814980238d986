/* SPDX-License-Identifier: Zlib */
/* zedarapng::info FILE | -data BYTES: what a PNG file says about itself, as
 * a dict: the header, the texts, the newer colour chunks and, for an
 * animation, its frames. */
#include "zedarapng.h"

#include <string.h>

/* Opens a PNG from a channel or from memory, walks it from header to end, and returns what it
   found as a Tcl dict. zp_info_command picks the byte source, info_of owns the Job, and describe
   fills job->result in file order. Library errors jump back to the setjmp in describe, so anything
   that must be freed after an error hangs on the Job, where zp_end_read finds it. Image data never
   reach the result: a static image's rows are decoded and dropped, and an animation is read by its
   frame heads. */
static const char *const color_type_names[] = {"gray",       "?", "rgb", "palette",
                                               "gray+alpha", "?", "rgba"};
static const char *const dispose_names[] = {"none", "background", "previous"};
static const char *const blend_names[] = {"source", "over"};

/* Values past the end of the table give "?", as do the table's own gaps: colour type 1 hits a "?"
   entry, 7 is out of range. A negative number turned unsigned is huge and ends up as "?" too. */
static const char *name_in(const char *const *names, size_t count, unsigned value) {
    return value < count ? names[value] : "?";
}
/* The count comes from sizeof, so names must be a real array; a pointer would yield a wrong count. */
#define NAME_IN(names, value) name_in(names, sizeof names / sizeof names[0], value)

/* The dict takes over a fresh value, so callers don't release it. A key put twice keeps its last
   value. The dict must not be shared, which holds while only the Job refers to it. */
static void put(Tcl_Obj *dict, const char *key, Tcl_Obj *value) {
    Tcl_DictObjPut(NULL, dict, Tcl_NewStringObj(key, -1), value);
}

static void put_int(Tcl_Obj *dict, const char *key, Tcl_WideInt value) {
    put(dict, key, Tcl_NewWideIntObj(value));
}

static void put_word(Tcl_Obj *dict, const char *key, const char *word) {
    put(dict, key, Tcl_NewStringObj(word, -1));
}

/* tEXt and zTXt hold Latin-1; iTXt UTF-8. */
static Tcl_Obj *latin1_obj(const char *text) {
    Tcl_Obj *obj = Tcl_NewObj();
    const unsigned char *p = (const unsigned char *)text;
    for (; *p != '\0'; ++p) {
        /* Latin-1 codes equal the first 256 Unicode code points, so widening the byte is the whole
           conversion: 0xE9 becomes U+00E9. */
        Tcl_UniChar c = *p;
        Tcl_AppendUnicodeToObj(obj, &c, 1);
    }
    return obj;
}

static Tcl_Obj *texts_obj(Job *job) {
    png_text_entry *entries = NULL;
    uint32_t count = CALL(png_get_text)(job->ctx, job->info, &entries, NULL), i;
    /* A flat list of key, text, key, text. Being a list, it keeps the file's repeated keys, which
       a dict would merge. */
    Tcl_Obj *list = Tcl_NewListObj(0, NULL);
    for (i = 0; i < count; ++i) {
        /* The iTXt compression codes lie above those of tEXt and zTXt, so one comparison tells the
           encodings apart. Keywords are Latin-1 in all three kinds. */
        const int utf8 = entries[i].compression >= PNG_ITXT_COMPRESSION_NONE;
        Tcl_ListObjAppendElement(NULL, list, latin1_obj(entries[i].key));
        Tcl_ListObjAppendElement(
            NULL, list, utf8 ? Tcl_NewStringObj(entries[i].text, -1) : latin1_obj(entries[i].text));
    }
    return list;
}

/* From the chunks' units (chromaticity 0.00002, luminance 0.0001 cd/m2) by
 * one division, so that 35400 shows as 0.708. */
static Tcl_Obj *chromaticity(const uint32_t *xy) {
    Tcl_Obj *items[2];
    items[0] = Tcl_NewDoubleObj(xy[0] / 50000.0);
    items[1] = Tcl_NewDoubleObj(xy[1] / 50000.0);
    return Tcl_NewListObj(2, items);
}

/* For example, a stored 50 shows as 0.005 and 10000000 as 1000.0. */
static Tcl_Obj *luminance(uint32_t value) { return Tcl_NewDoubleObj(value / 10000.0); }

static void put_colour_chunks(Job *job, Tcl_Obj *dict) {
    uint8_t cp, tf, mc, fr, *exif;
    uint32_t v[10], length;
    /* Each chunk gets its key only when the getter reports it, so a script has to test for the key
       before reading it. */
    if (CALL(png_get_cICP)(job->ctx, job->info, &cp, &tf, &mc, &fr)) {
        Tcl_Obj *d = Tcl_NewDictObj();
        put_int(d, "primaries", cp);
        put_int(d, "transfer", tf);
        put_int(d, "matrix", mc);
        put_int(d, "full_range", fr);
        put(dict, "cicp", d);
    }
    if (CALL(png_get_mDCV_fixed)(job->ctx, job->info, &v[0], &v[1], &v[2], &v[3], &v[4], &v[5],
                                 &v[6], &v[7], &v[8], &v[9])) {
        Tcl_Obj *d = Tcl_NewDictObj();
        /* v holds x,y pairs in the order red, green, blue, white, followed by the two luminances;
           each step of 2 moves to the next pair. */
        put(d, "red", chromaticity(v));
        put(d, "green", chromaticity(v + 2));
        put(d, "blue", chromaticity(v + 4));
        put(d, "white", chromaticity(v + 6));
        put(d, "max_luminance", luminance(v[8]));
        put(d, "min_luminance", luminance(v[9]));
        put(dict, "mdcv", d);
    }
    /* v is used again here; the earlier values have already been turned into Tcl objects. */
    if (CALL(png_get_cLLI_fixed)(job->ctx, job->info, &v[0], &v[1])) {
        Tcl_Obj *d = Tcl_NewDictObj();
        put(d, "max_cll", luminance(v[0]));
        put(d, "max_fall", luminance(v[1]));
        put(dict, "clli", d);
    }
    if (CALL(png_get_eXIf)(job->ctx, job->info, &exif, &length))
        put(dict, "exif", Tcl_NewByteArrayObj(exif, (int)length));
}

static Tcl_Obj *frame_obj(const png_frame_control *fc) {
    Tcl_Obj *d = Tcl_NewDictObj(), *fraction[2];
    const unsigned den = fc->delay_den == 0 ? 100 : fc->delay_den; /* 0 stands for 1/100 s */
    /* Milliseconds, rounded to nearest by adding half the divisor: 1/30 s gives (1000 + 15) / 30 =
       33. The product is widened first, and den can't be 0 here. */
    put_int(d, "delay", ((Tcl_WideInt)fc->delay_num * 1000 + den / 2) / den);
    fraction[0] = Tcl_NewIntObj(fc->delay_num);
    /* The replaced denominator is shown, so a stored 5/0 reads as {5 100}. */
    fraction[1] = Tcl_NewIntObj((int)den);
    put(d, "delay_fraction", Tcl_NewListObj(2, fraction));
    put_int(d, "x", fc->x_offset);
    put_int(d, "y", fc->y_offset);
    put_int(d, "width", fc->width);
    put_int(d, "height", fc->height);
    put_word(d, "dispose", NAME_IN(dispose_names, fc->dispose_op));
    put_word(d, "blend", NAME_IN(blend_names, fc->blend_op));
    return d;
}

/* The frames, read head by head; their image data are skipped. */
static void put_animation(Job *job, Tcl_Obj *dict, uint32_t plays) {
    Tcl_Obj *frames = Tcl_NewListObj(0, NULL);
    png_frame_control fc;
    const char *why;
    put_int(dict, "plays", plays);
    put_int(dict, "idat_frame", CALL(png_get_idat_is_frame)(job->ctx, job->info));
    /* The list goes into the dict before it is filled. If reading a frame head jumps out, the list
       is then released along with job->result. Appending in place stays allowed because the dict
       holds the only reference. */
    put(dict, "frames", frames);
    while (CALL(png_read_frame_head)(job->ctx, job->info, &fc))
        Tcl_ListObjAppendElement(NULL, frames, frame_obj(&fc));
    /* The loop also ends when the animation is broken, so the reason is asked for afterwards. The
       frames read up to then stay in the result, and the command still succeeds. */
    why = CALL(png_get_animation_error)(job->ctx);
    if (why != NULL) put_word(dict, "animation_error", why);
}

/* The static image's rows, decoded into one row and dropped: the reader
 * reaches the chunks after them only so.  (The frame reader skips image
 * data by itself.) */
static void skip_rows(Job *job, uint32_t height) {
    /* An interlaced image takes 7 passes, others 1, and every pass asks for all the rows. This
       must be set before png_read_update_info, which settles the row size used below. */
    const int passes = CALL(png_set_interlace_handling)(job->ctx);
    uint32_t row;
    int pass;
    CALL(png_read_update_info)(job->ctx, job->info);
    /* Kept in the Job rather than in a local, so that zp_end_read frees it even when a row fails
       to decode. */
    job->scratch = (unsigned char *)attemptckalloc(CALL(png_get_rowbytes)(job->ctx, job->info) + 1);
    if (job->scratch == NULL) CALL(png_error)(job->ctx, "not enough memory");
    for (pass = 0; pass < passes; ++pass)
        for (row = 0; row < height; ++row) CALL(png_read_row)(job->ctx, job->scratch, NULL);
}

/* Fills job->result; 0 after an error (message in job). */
static int describe(Job *job, Source *src) {
    uint32_t w, h, frames = 0, plays = 0;
    int depth, color_type, interlace;
    Tcl_Obj *dict;

    /* Must be armed before zp_open_reader, whose failures already jump here. The half-filled
       result stays in the Job for zp_end_read to release. */
    if (setjmp(job->on_error)) return 0;
    job->result = Tcl_NewDictObj();
    Tcl_IncrRefCount(job->result);
    dict = job->result;
    zp_open_reader(job, src);
    CALL(png_read_info)(job->ctx, job->info);
    CALL(png_get_IHDR)(job->ctx, job->info, &w, &h, &depth, &color_type, &interlace, NULL, NULL);
    put_int(dict, "width", w);
    put_int(dict, "height", h);
    put_int(dict, "bit_depth", depth);
    put_word(dict, "color_type", NAME_IN(color_type_names, (unsigned)color_type));
    put_int(dict, "interlace", interlace);
    if (CALL(png_get_acTL)(job->ctx, job->info, &frames, &plays))
        put_animation(job, dict, plays);
    else
        skip_rows(job, h);
    /* Texts and eXIf may also follow the image data, so both are collected only after the end has
       been read. */
    CALL(png_read_end)(job->ctx, job->info);
    put(dict, "text", texts_obj(job));
    put_colour_chunks(job, dict);
    return 1;
}

static int info_of(Tcl_Interp *interp, Source *src) {
    Job job;
    int ok;
    /* zp_end_read frees whatever is not null, so the Job has to start out zeroed. */
    memset(&job, 0, sizeof job);
    ok = describe(&job, src);
    /* The interpreter takes its own reference to the result before zp_end_read drops the Job's. */
    if (ok)
        Tcl_SetObjResult(interp, job.result);
    else
        zp_fail(interp, &job);
    zp_end_read(&job);
    return ok ? TCL_OK : TCL_ERROR;
}

int zp_info_command(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    Source src = {NULL, NULL, 0, 0};
    int result;
    (void)cd;
    /* The three-word form is tested first; -data without a value falls through to the usage
       message below. A file of that very name can still be given as ./-data. */
    if (objc == 3 && strcmp(Tcl_GetString(objv[1]), "-data") == 0) {
        unsigned char *decoded;
        src.bytes = zp_data_bytes(objv[2], &src.length, &decoded);
        if (src.bytes == NULL) {
            Tcl_SetObjResult(interp, Tcl_NewStringObj("zedarapng: not PNG data", -1));
            return TCL_ERROR;
        }
        result = info_of(interp, &src);
        /* The reader takes its bytes straight from this block, so it is freed only after info_of.
           It is null when the bytes were raw and belong to the argument. */
        if (decoded) ckfree((char *)decoded);
        return result;
    }
    if (objc != 2 || strcmp(Tcl_GetString(objv[1]), "-data") == 0) {
        Tcl_WrongNumArgs(interp, 1, objv, "FILE | -data BYTES");
        return TCL_ERROR;
    }
    src.chan = Tcl_OpenFileChannel(interp, Tcl_GetString(objv[1]), "r", 0);
    if (src.chan == NULL) return TCL_ERROR;
    /* Binary translation has to be set before the first read, or line-end and encoding conversion
       would alter the bytes. If it fails, the channel is still closed below. */
    result = Tcl_SetChannelOption(interp, src.chan, "-translation", "binary");
    if (result == TCL_OK) result = info_of(interp, &src);
    Tcl_Close(NULL, src.chan);
    return result;
}
