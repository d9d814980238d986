/* SPDX-License-Identifier: Zlib */
/* The write options of the zedarapng format and of its animation writer:
 * -level, -interlace and -text, parsed from Tcl values and applied to a
 * write context. */
#include "zedarapng.h"

#include <string.h>

/* Texts longer than this are compressed (zTXt, or compressed iTXt). */
#define COMPRESS_TEXT_OVER 1024

void zp_default_write_options(WriteOptions *opts) {
    opts->level = -1;
    opts->interlace = 0;
    opts->text = NULL;
}

static int parse_level(Tcl_Interp *interp, Tcl_Obj *value, WriteOptions *opts) {
    int level;
    if (Tcl_GetIntFromObj(NULL, value, &level) != TCL_OK || level < 0 || level > 9) {
        Tcl_SetObjResult(
            interp, Tcl_ObjPrintf("zedarapng: bad level \"%s\" (0 to 9)", Tcl_GetString(value)));
        return TCL_ERROR;
    }
    opts->level = level;
    return TCL_OK;
}

static int parse_interlace(Tcl_Interp *interp, Tcl_Obj *value, WriteOptions *opts) {
    return Tcl_GetBooleanFromObj(interp, value, &opts->interlace);
}

/* A key is 1 to 79 Latin-1 letters, digits, punctuation or single inner
 * spaces, as the text chunks allow. */
static int key_ok(Tcl_Obj *key) {
    int length, i;
    Tcl_UniChar *chars = Tcl_GetUnicodeFromObj(key, &length);
    if (length < 1 || length > 79 || chars[0] == ' ' || chars[length - 1] == ' ') return 0;
    for (i = 0; i < length; ++i) {
        if (chars[i] < 32 || (chars[i] > 126 && chars[i] < 161) || chars[i] > 255) return 0;
        if (chars[i] == ' ' && chars[i + 1] == ' ') return 0;
    }
    return 1;
}

static int parse_text(Tcl_Interp *interp, Tcl_Obj *value, WriteOptions *opts) {
    Tcl_Obj **words;
    int count, i;
    if (Tcl_ListObjGetElements(NULL, value, &count, &words) != TCL_OK || count % 2 != 0) {
        Tcl_SetObjResult(interp,
                         Tcl_NewStringObj("zedarapng: -text needs a list of keys and values", -1));
        return TCL_ERROR;
    }
    for (i = 0; i < count; i += 2)
        if (!key_ok(words[i])) {
            Tcl_SetObjResult(interp,
                             Tcl_ObjPrintf("zedarapng: bad text key \"%s\" (1 to 79 Latin-1 "
                                           "characters, no leading, trailing or double spaces)",
                                           Tcl_GetString(words[i])));
            return TCL_ERROR;
        }
    opts->text = value;
    return TCL_OK;
}

typedef int (*write_option_parser)(Tcl_Interp *interp, Tcl_Obj *value, WriteOptions *opts);

static const struct {
    const char *name;
    write_option_parser parse;
} write_option_table[] = {
    {"-level", parse_level},
    {"-interlace", parse_interlace},
    {"-text", parse_text},
};

int zp_parse_write_option(Tcl_Interp *interp, const char *name, Tcl_Obj *value,
                          WriteOptions *opts) {
    size_t k;
    for (k = 0; k < sizeof write_option_table / sizeof write_option_table[0]; ++k)
        if (strcmp(name, write_option_table[k].name) == 0)
            return write_option_table[k].parse(interp, value, opts) == TCL_OK ? 1 : -1;
    return 0;
}

/* ---- applying them ---- */

/* Whether every character fits Latin-1, so that tEXt or zTXt can hold it. */
static int is_latin1(const Tcl_UniChar *chars, int length) {
    int i;
    for (i = 0; i < length; ++i)
        if (chars[i] > 255) return 0;
    return 1;
}

/* Room for the converted keys and values: each key as Latin-1, each value
 * as Latin-1 or UTF-8, with their terminating zeros. */
static size_t text_room(Tcl_Obj **words, int count) {
    size_t room = 0;
    int i, length;
    for (i = 0; i < count; ++i) {
        Tcl_GetStringFromObj(words[i], &length);
        room += (size_t)length + 1;
    }
    return room;
}

static char *put_latin1(char *out, Tcl_Obj *obj) {
    int length, i;
    Tcl_UniChar *chars = Tcl_GetUnicodeFromObj(obj, &length);
    for (i = 0; i < length; ++i) *out++ = (char)chars[i];
    *out++ = '\0';
    return out;
}

/* Tcl's own UTF-8 stands for U+0000 with two bytes; the text chunks have
 * no place for it, and the key check keeps it out of keys. */
static char *put_utf8(char *out, Tcl_Obj *obj) {
    int length;
    const char *bytes = Tcl_GetStringFromObj(obj, &length);
    memcpy(out, bytes, (size_t)length);
    out[length] = '\0';
    return out + length + 1;
}

static void set_texts(Job *job, Tcl_Obj *list) {
    Tcl_Obj **words;
    int count, i;
    char *out;
    Tcl_ListObjGetElements(NULL, list, &count, &words);
    if (count == 0) return;
    job->texts = attemptckalloc((unsigned)text_room(words, count));
    job->entries = (png_text_entry *)attemptckalloc((unsigned)(sizeof(png_text_entry) * count / 2));
    if (job->texts == NULL || job->entries == NULL) CALL(png_error)(job->ctx, "not enough memory");
    memset(job->entries, 0, sizeof(png_text_entry) * count / 2);
    out = job->texts;
    for (i = 0; i < count; i += 2) {
        png_text_entry *e = &job->entries[i / 2];
        int length;
        Tcl_UniChar *chars = Tcl_GetUnicodeFromObj(words[i + 1], &length);
        const int latin1 = is_latin1(chars, length);
        e->key = out;
        out = put_latin1(out, words[i]);
        e->text = out;
        out = latin1 ? put_latin1(out, words[i + 1]) : put_utf8(out, words[i + 1]);
        e->text_length = (uint32_t)strlen(e->text);
        if (latin1)
            e->compression = e->text_length > COMPRESS_TEXT_OVER ? PNG_TEXT_COMPRESSION_zTXt
                                                                 : PNG_TEXT_COMPRESSION_NONE;
        else
            e->compression = e->text_length > COMPRESS_TEXT_OVER ? PNG_ITXT_COMPRESSION_zTXt
                                                                 : PNG_ITXT_COMPRESSION_NONE;
        e->lang = (char *)"";
        e->lang_key = (char *)"";
    }
    CALL(png_set_text)(job->ctx, job->info, job->entries, count / 2);
}

int zp_apply_write_options(Job *job, const WriteOptions *opts) {
    if (opts->level >= 0) CALL(png_set_compression_level)(job->ctx, opts->level);
    if (opts->text != NULL) set_texts(job, opts->text);
    return opts->interlace ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE;
}
