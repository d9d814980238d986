/* SPDX-License-Identifier: Zlib */
/* zedarapng::write_animation FILE|-data PHOTO... ?options?: an animated PNG
 * from photos of one size, the first also the static image.  Each later
 * frame holds only the rectangle that changed since the one before it,
 * written over it (dispose none, blend source), so the canvas after frame n
 * is photo n exactly. */
#include "zedarapng.h"

#include <string.h>

/* Implements a Tcl command that encodes Tk photos as an animated PNG. The words are parsed into
   one Animation, then choose_channels settles one colour type for all frames before anything is
   written. encode_animation writes the header and calls write_frame for each photo, and
   changed_region finds what to store by comparing neighbouring photos in packed form. Library
   errors come back through the setjmp in encode_animation, and write_animation ends the job and
   closes the sink on both paths. */
#define USAGE                                                              \
    "FILE|-data PHOTO ?PHOTO ...? ?-delay MS|LIST? ?-loops N? ?-level N? " \
    "?-interlace BOOL? ?-text LIST?"
#define DEFAULT_DELAY_MS 100

/* blocks is allocated and freed by the command; delays is borrowed from the command's arguments
   without a reference of its own, so an Animation must not outlive the call. */
typedef struct Animation {
    int count;
    Tk_PhotoImageBlock *blocks;
    Tcl_Obj *delays; /* one value, or one per photo */
    int loops;
    WriteOptions write;
    int gray, alpha; /* the channels written, the same for every frame */
} Animation;

/* ---- the arguments ---- */

static int bad(Tcl_Interp *interp, Tcl_Obj *message) {
    Tcl_SetObjResult(interp, message);
    return TCL_ERROR;
}

/* The limit matches the 16-bit delay_num. The number of values cannot be judged here, as photos
   may still follow; parse_arguments compares the counts at the end. Passing NULL for interp keeps
   Tcl's own message out. */
static int parse_delays(Tcl_Interp *interp, Tcl_Obj *value, Animation *a) {
    Tcl_Obj **items;
    int count, i, ms;
    if (Tcl_ListObjGetElements(NULL, value, &count, &items) != TCL_OK || count == 0)
        return bad(interp, Tcl_NewStringObj("zedarapng: -delay needs milliseconds", -1));
    for (i = 0; i < count; ++i)
        if (Tcl_GetIntFromObj(NULL, items[i], &ms) != TCL_OK || ms < 0 || ms > 65535)
            return bad(interp, Tcl_ObjPrintf("zedarapng: bad delay \"%s\" (0 to 65535 ms)",
                                             Tcl_GetString(items[i])));
    a->delays = value;
    return TCL_OK;
}

static int parse_loops(Tcl_Interp *interp, Tcl_Obj *value, Animation *a) {
    if (Tcl_GetIntFromObj(NULL, value, &a->loops) != TCL_OK || a->loops < 0)
        return bad(interp, Tcl_ObjPrintf("zedarapng: bad loop count \"%s\" (0 plays forever)",
                                         Tcl_GetString(value)));
    return TCL_OK;
}

typedef int (*animation_option_parser)(Tcl_Interp *interp, Tcl_Obj *value, Animation *a);

static const struct {
    const char *name;
    animation_option_parser parse;
} animation_option_table[] = {
    {"-delay", parse_delays},
    {"-loops", parse_loops},
};

/* 1: an option, parsed; 0: not one; -1: a bad option or value. */
static int parse_option(Tcl_Interp *interp, Tcl_Obj *const *words, int left, Animation *a) {
    const char *name = Tcl_GetString(words[0]);
    size_t k;
    int parsed;
    if (name[0] != '-') return 0;
    if (left < 2) {
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("zedarapng: option \"%s\" needs a value", name));
        return -1;
    }
    /* This command's own options are tried first; the others go to the shared parser, whose 0
       means it does not know the name and becomes an error here. */
    for (k = 0; k < sizeof animation_option_table / sizeof animation_option_table[0]; ++k)
        if (strcmp(name, animation_option_table[k].name) == 0)
            return animation_option_table[k].parse(interp, words[1], a) == TCL_OK ? 1 : -1;
    parsed = zp_parse_write_option(interp, name, words[1], &a->write);
    if (parsed == 0)
        Tcl_SetObjResult(interp, Tcl_ObjPrintf("zedarapng: unknown option \"%s\"", name));
    return parsed == 0 ? -1 : parsed;
}

static int add_photo(Tcl_Interp *interp, Tcl_Obj *name, Animation *a) {
    Tk_PhotoHandle photo = Tk_FindPhoto(interp, Tcl_GetString(name));
    /* The entry is filled before the checks but counted only after them, so a refused photo never
       becomes part of the animation. */
    Tk_PhotoImageBlock *b = &a->blocks[a->count];
    if (photo == NULL)
        return bad(interp, Tcl_ObjPrintf("zedarapng: no photo named \"%s\"", Tcl_GetString(name)));
    Tk_PhotoGetImage(photo, b);
    if (b->width < 1 || b->height < 1)
        return bad(interp, Tcl_ObjPrintf("zedarapng: photo \"%s\" is empty", Tcl_GetString(name)));
    if (a->count > 0 && (b->width != a->blocks[0].width || b->height != a->blocks[0].height))
        return bad(interp, Tcl_ObjPrintf("zedarapng: photo \"%s\" is %dx%d, the first %dx%d",
                                         Tcl_GetString(name), b->width, b->height,
                                         a->blocks[0].width, a->blocks[0].height));
    a->count++;
    return TCL_OK;
}

/* Options and photo names, in any order after FILE. */
static int parse_arguments(Tcl_Interp *interp, int objc, Tcl_Obj *const objv[], Animation *a) {
    int i = 2, n;
    while (i < objc) {
        const int parsed = parse_option(interp, objv + i, objc - i, a);
        if (parsed < 0) return TCL_ERROR;
        if (parsed > 0) {
            i += 2;
            continue;
        }
        if (add_photo(interp, objv[i], a) != TCL_OK) return TCL_ERROR;
        ++i;
    }
    if (a->count == 0) {
        Tcl_WrongNumArgs(interp, 1, objv, USAGE);
        return TCL_ERROR;
    }
    /* One value serves all photos; otherwise three photos need three values, and two are an error. */
    if (a->delays != NULL && Tcl_ListObjLength(NULL, a->delays, &n) == TCL_OK && n != 1 &&
        n != a->count)
        return bad(interp,
                   Tcl_ObjPrintf("zedarapng: -delay has %d values for %d photos", n, a->count));
    return TCL_OK;
}

static int delay_of(const Animation *a, int frame) {
    Tcl_Obj *item = NULL;
    int n = 0, ms = DEFAULT_DELAY_MS;
    if (a->delays == NULL) return ms;
    Tcl_ListObjLength(NULL, a->delays, &n);
    Tcl_ListObjIndex(NULL, a->delays, n == 1 ? 0 : frame, &item);
    Tcl_GetIntFromObj(NULL, item, &ms);
    return ms;
}

/* ---- the frames ---- */

/* Gray when every photo is, alpha when some pixel of one is not opaque. */
static void choose_channels(Animation *a) {
    int i;
    /* One PNG header covers all frames, so one coloured photo makes every frame RGB and one
       translucent pixel gives every frame an alpha channel. */
    a->gray = 1;
    a->alpha = 0;
    for (i = 0; i < a->count; ++i) {
        a->gray = a->gray && zp_block_values_gray(&a->blocks[i]);
        a->alpha = a->alpha || zp_block_has_alpha(&a->blocks[i]);
    }
}

/* Each photo gets its own layout, as blocks may store their pixels differently. gray and alpha are
   shared, and changed_region relies on this when it steps through both rows with one channel
   count. */
static Layout layout_of(const Animation *a, int n) {
    return zp_layout(&a->blocks[n], a->gray, a->alpha);
}

/* The rectangle where photo n differs from photo n - 1 (packed as written);
 * a single pixel when they are the same, since a frame is never empty. */
static png_frame_control changed_region(Job *job, const Animation *a, int n) {
    const Tk_PhotoImageBlock *was = &a->blocks[n - 1], *now = &a->blocks[n];
    const Layout l_was = layout_of(a, n - 1), l_now = layout_of(a, n);
    const int w = now->width, bytes = l_now.channels;
    /* Scratch holds two packed rows side by side, which is why encode_animation allocates twice
       the row size. */
    unsigned char *row_was = job->scratch, *row_now = job->scratch + (size_t)w * bytes;
    /* The bounds start inside out, so the first difference sets all four, and x1 still at -1
       afterwards means none was found. */
    int x0 = w, x1 = -1, y0 = now->height, y1 = -1, x, y;
    png_frame_control fc;
    for (y = 0; y < now->height; ++y) {
        /* Packed rows are compared instead of photo memory, so bytes that would not be written
           cannot enlarge the rectangle. */
        zp_pack_row(was, &l_was, 0, y, w, row_was);
        zp_pack_row(now, &l_now, 0, y, w, row_now);
        for (x = 0; x < w; ++x)
            if (memcmp(row_was + x * bytes, row_now + x * bytes, (size_t)bytes) != 0) {
                if (x < x0) x0 = x;
                if (x > x1) x1 = x;
                if (y < y0) y0 = y;
                y1 = y;
            }
    }
    memset(&fc, 0, sizeof fc);
    if (x1 < 0) x0 = x1 = y0 = y1 = 0;
    fc.x_offset = (uint32_t)x0;
    fc.y_offset = (uint32_t)y0;
    /* Both ends are included: differences at (3,2) and (7,5) give x0 3, x1 7, y0 2 and y1 5, so 5
       by 4 pixels at (3,2). */
    fc.width = (uint32_t)(x1 - x0 + 1);
    fc.height = (uint32_t)(y1 - y0 + 1);
    return fc;
}

static void write_frame(Job *job, const Animation *a, int n, int passes) {
    const Layout l = layout_of(a, n);
    png_frame_control fc;
    /* APNG requires a frame that shares the static image to cover the whole canvas, so no
       comparison is made. */
    if (n == 0) {
        memset(&fc, 0, sizeof fc);
        fc.width = (uint32_t)a->blocks[0].width;
        fc.height = (uint32_t)a->blocks[0].height;
    } else {
        fc = changed_region(job, a, n);
    }
    fc.delay_num = (uint16_t)delay_of(a, n);
    /* The delay is a fraction of a second: 250 ms goes out as 250/1000. */
    fc.delay_den = 1000;
    fc.dispose_op = PNG_DISPOSE_OP_NONE;
    fc.blend_op = PNG_BLEND_OP_SOURCE;
    CALL(png_write_frame_head)(job->ctx, job->info, &fc);
    zp_write_block_rows(job, &a->blocks[n], &l, (int)fc.x_offset, (int)fc.y_offset, (int)fc.width,
                        (int)fc.height, passes);
    CALL(png_write_frame_tail)(job->ctx, job->info);
}

/* Returns 0 after an error (message in job). */
static int encode_animation(Job *job, Sink *sink, const Animation *a) {
    const Tk_PhotoImageBlock *first = &a->blocks[0];
    const Layout l = layout_of(a, 0);
    int interlace, passes, n;

    /* An error raised further down returns here a second time with a nonzero value. The locals set
       after this line are not read on that path. */
    if (setjmp(job->on_error)) return 0;
    zp_open_writer(job, sink);
    interlace = zp_apply_write_options(job, &a->write);
    CALL(png_set_IHDR)
    (job->ctx, job->info, (uint32_t)first->width, (uint32_t)first->height, 8, l.color_type,
     interlace, 0, 0);
    /* acTL has to be set before png_write_info, since it belongs before the image data, and its
       count must match the frames written below. */
    CALL(png_set_acTL)(job->ctx, job->info, (uint32_t)a->count, (uint32_t)a->loops);
    CALL(png_write_info)(job->ctx, job->info);
    passes = CALL(png_set_interlace_handling)(job->ctx);
    /* attemptckalloc returns NULL where ckalloc would abort the process, so a lack of memory ends
       as an ordinary error. Ten RGBA pixels take 2 * 10 * 4 + 1 = 81 bytes. */
    job->scratch = (unsigned char *)attemptckalloc((unsigned)(2 * first->width * l.channels) + 1);
    if (job->scratch == NULL) CALL(png_error)(job->ctx, "not enough memory");
    for (n = 0; n < a->count; ++n) write_frame(job, a, n, passes);
    CALL(png_write_end)(job->ctx, job->info);
    return 1;
}

static int write_animation(Tcl_Interp *interp, const char *file, Animation *a) {
    Job job;
    Sink sink;
    int ok;
    choose_channels(a);
    if (zp_open_sink(interp, file, &sink) != TCL_OK) return TCL_ERROR;
    memset(&job, 0, sizeof job);
    ok = encode_animation(&job, &sink, a);
    /* The message is taken from the job before zp_end_write ends it; the sink is closed either way
       and told the outcome. */
    if (!ok) zp_fail(interp, &job);
    zp_end_write(&job);
    return zp_close_sink(interp, &sink, ok ? TCL_OK : TCL_ERROR);
}

int zp_write_animation_command(ClientData cd, Tcl_Interp *interp, int objc, Tcl_Obj *const objv[]) {
    Animation a;
    const char *file;
    int result;
    (void)cd;
    if (objc < 3) {
        Tcl_WrongNumArgs(interp, 1, objv, USAGE);
        return TCL_ERROR;
    }
    /* Zeroed fields are the defaults: no delay list, so DEFAULT_DELAY_MS applies, and a loop count
       of 0, which plays forever. */
    memset(&a, 0, sizeof a);
    zp_default_write_options(&a.write);
    /* At most objc - 2 words can be photos, so objc entries are enough and add_photo needs no
       bound check. */
    a.blocks = (Tk_PhotoImageBlock *)ckalloc((unsigned)(sizeof(Tk_PhotoImageBlock) * objc));
    file = Tcl_GetString(objv[1]);
    result = parse_arguments(interp, objc, objv, &a);
    if (result == TCL_OK) result = write_animation(interp, strcmp(file, "-data") ? file : NULL, &a);
    /* Reached after a failure too, as neither step above returns early. */
    ckfree((char *)a.blocks);
    return result;
}
