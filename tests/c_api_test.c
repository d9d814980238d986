/* SPDX-License-Identifier: Zlib */
/* A plain C caller: the public header compiles as C, contexts are created
 * with a return point, an error comes back to it, and both are destroyed. */
#include <zedara/png.h>

#include <stdio.h>
#include <string.h>

/* The contexts are created with a null user pointer, so what the callbacks see reaches main
   through these two file-scope variables. */
static int warnings_seen;
static char last_error[128];

static void on_error(png_context *ctx, const char *msg) {
    (void)ctx;
    /* The last byte is never written and stays zero from static storage, so the text is
       terminated. strncpy also pads with zeros, so a shorter second message leaves no tail of the
       first. */
    strncpy(last_error, msg, sizeof last_error - 1);
}

static void on_warning(png_context *ctx, const char *msg) {
    (void)ctx;
    (void)msg;
    warnings_seen++;
}

/* Returns 1 for a failure so that main can add the results up. */
static int check(int ok, const char *what) {
    if (!ok) fprintf(stderr, "c_api_test: %s failed\n", what);
    return ok ? 0 : 1;
}

int main(void) {
    int failures = 0;
    /* Locals read after a longjmp must be volatile if they changed since setjmp; info and jumped
       do. */
    png_context *volatile reader =
        png_create_read_struct(ZEDARA_VERSION_TEXT, NULL, on_error, on_warning);
    png_context *volatile writer =
        png_create_write_struct(ZEDARA_VERSION_TEXT, NULL, on_error, on_warning);
    png_info_record *volatile info = NULL;
    volatile int jumped = 0;

    failures += check(reader != NULL && writer != NULL, "creation");
    if (reader == NULL || writer == NULL) return 1;

    /* setjmp has to run in main itself, because the frame must still be live when the error jumps
       back. */
    if (setjmp(*png_set_longjmp_fn(reader, longjmp, sizeof(jmp_buf)))) {
        jumped = 1;
    } else {
        info = png_create_info_struct(reader);
        png_set_sig_bytes(reader, 9); /* raises "Too many bytes for PNG signature" */
    }
    failures += check(jumped == 1, "error return point");
    failures += check(strcmp(last_error, "Too many bytes for PNG signature") == 0, "error message");

    jumped = 0;
    if (setjmp(*png_set_longjmp_fn(writer, longjmp, sizeof(jmp_buf)))) {
        jumped = 1;
    } else {
        png_error(writer, "writer error");
    }
    failures += check(jumped == 1 && strcmp(last_error, "writer error") == 0, "writer error");

    {
        /* The destroy calls null the pointers they are given, so they get plain copies instead of
           the volatile variables. */
        png_context *r = reader;
        png_context *w = writer;
        png_info_record *i = info;
        png_destroy_read_struct(&r, &i, NULL);
        png_destroy_write_struct(&w, NULL);
        failures += check(r == NULL && i == NULL && w == NULL, "destruction nulls pointers");
    }
    /* 1.4.2 gives 1 * 10000 + 4 * 100 + 2 = 10402. */
    failures += check(png_access_version_number() == 10402, "version number");
    failures += check(warnings_seen == 0, "no warnings");
    return failures == 0 ? 0 : 1;
}
