/* SPDX-License-Identifier: Zlib */
/* A compiled client of the zedara function table, as another Tcl package is:
 * it loads the package into an interpreter, fetches the table with
 * Zedara_InitStubs, checks every slot against the exported operation of the
 * same name and every other slot for null, and then calls every operation of
 * the table at least once, through the table, on small images that it writes
 * and reads back in memory.  Usage: stub_table_tclclient BUILD_DIR */
#include <tcl.h>
#include <zedara/png.h>

#include <setjmp.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

/* Bound weakly so that a library without the push reader still links this
 * client, which then reports the empty slots instead of not building. */
#pragma weak png_set_progressive_read_fn
#pragma weak png_get_progressive_ptr
#pragma weak png_process_data
#pragma weak png_progressive_combine_row

/* ---- the table: slot numbers and the operations they hold ---- */

/* The non-empty slots, numbered here independently of the header's enum so
 * that a wrong enum value shows as well as a wrong table entry. */
/* clang-format off */
#define TABLE_SLOTS(X) \
    X(0, png_access_version_number) X(1, png_set_sig_bytes) X(2, png_sig_cmp) \
    X(4, png_create_read_struct) X(5, png_create_write_struct) \
    X(6, png_get_compression_buffer_size) X(7, png_set_compression_buffer_size) \
    X(8, png_reset_zstream) X(9, png_create_read_struct_2) X(10, png_create_write_struct_2) \
    X(11, png_write_chunk) X(12, png_write_chunk_start) X(13, png_write_chunk_data) \
    X(14, png_write_chunk_end) X(15, png_create_info_struct) X(17, png_write_info_before_PLTE) \
    X(18, png_write_info) X(19, png_read_info) X(20, png_convert_to_rfc1123) \
    X(21, png_convert_from_struct_tm) X(22, png_convert_from_time_t) X(23, png_set_expand) \
    X(25, png_set_palette_to_rgb) X(26, png_set_tRNS_to_alpha) X(27, png_set_bgr) \
    X(28, png_set_gray_to_rgb) X(29, png_set_rgb_to_gray) X(30, png_set_rgb_to_gray_fixed) \
    X(31, png_get_rgb_to_gray_status) X(32, png_build_grayscale_palette) \
    X(33, png_set_strip_alpha) X(34, png_set_swap_alpha) X(35, png_set_invert_alpha) \
    X(36, png_set_filler) X(37, png_set_swap) X(38, png_set_packing) X(39, png_set_packswap) \
    X(40, png_set_shift) X(41, png_set_interlace_handling) X(42, png_set_invert_mono) \
    X(43, png_set_background) X(44, png_set_strip_16) X(46, png_set_gamma) X(48, png_set_flush) \
    X(49, png_write_flush) X(50, png_start_read_image) X(51, png_read_update_info) \
    X(52, png_read_rows) X(53, png_read_row) X(54, png_read_image) X(55, png_write_row) \
    X(56, png_write_rows) X(57, png_write_image) X(58, png_write_end) X(59, png_read_end) \
    X(60, png_destroy_info_struct) X(61, png_destroy_read_struct) \
    X(63, png_destroy_write_struct) X(66, png_set_crc_action) X(67, png_set_filter) \
    X(68, png_set_filter_heuristics) X(69, png_set_compression_level) \
    X(70, png_set_compression_mem_level) X(71, png_set_compression_strategy) \
    X(72, png_set_compression_window_bits) X(73, png_set_compression_method) X(74, png_init_io) \
    X(75, png_set_error_fn) X(76, png_get_error_ptr) X(77, png_set_write_fn) \
    X(78, png_set_read_fn) X(79, png_get_io_ptr) X(80, png_set_read_status_fn) \
    X(81, png_set_write_status_fn) X(82, png_set_mem_fn) X(83, png_get_mem_ptr) \
    X(84, png_set_read_user_transform_fn) X(85, png_set_write_user_transform_fn) \
    X(86, png_set_user_transform_info) X(87, png_get_user_transform_ptr) \
    X(88, png_set_read_user_chunk_fn) X(89, png_get_user_chunk_ptr) \
    X(90, png_set_progressive_read_fn) X(91, png_get_progressive_ptr) X(92, png_process_data) \
    X(93, png_progressive_combine_row) X(94, png_malloc) X(95, png_free) X(96, png_free_data) \
    X(98, png_malloc_default) X(99, png_free_default) X(103, png_error) X(104, png_chunk_error) \
    X(105, png_warning) X(106, png_chunk_warning) X(107, png_get_valid) X(108, png_get_rowbytes) \
    X(109, png_get_rows) X(110, png_set_rows) X(111, png_get_channels) \
    X(112, png_get_image_width) X(113, png_get_image_height) X(114, png_get_bit_depth) \
    X(115, png_get_color_type) X(116, png_get_filter_type) X(117, png_get_interlace_type) \
    X(118, png_get_compression_type) X(119, png_get_pixels_per_meter) \
    X(120, png_get_x_pixels_per_meter) X(121, png_get_y_pixels_per_meter) \
    X(122, png_get_pixel_aspect_ratio) X(123, png_get_x_offset_pixels) \
    X(124, png_get_y_offset_pixels) X(125, png_get_x_offset_microns) \
    X(126, png_get_y_offset_microns) X(127, png_get_signature) X(128, png_get_bKGD) \
    X(129, png_set_bKGD) X(130, png_get_cHRM) X(131, png_get_cHRM_fixed) X(132, png_set_cHRM) \
    X(133, png_set_cHRM_fixed) X(134, png_get_gAMA) X(135, png_get_gAMA_fixed) \
    X(136, png_set_gAMA) X(137, png_set_gAMA_fixed) X(138, png_get_hIST) X(139, png_set_hIST) \
    X(140, png_get_IHDR) X(141, png_set_IHDR) X(142, png_get_oFFs) X(143, png_set_oFFs) \
    X(144, png_get_pCAL) X(145, png_set_pCAL) X(146, png_get_pHYs) X(147, png_set_pHYs) \
    X(148, png_get_PLTE) X(149, png_set_PLTE) X(150, png_get_sBIT) X(151, png_set_sBIT) \
    X(152, png_get_sRGB) X(153, png_set_sRGB) X(154, png_set_sRGB_gAMA_and_cHRM) \
    X(155, png_get_iCCP) X(156, png_set_iCCP) X(157, png_get_sPLT) X(158, png_set_sPLT) \
    X(159, png_get_text) X(160, png_set_text) X(161, png_get_tIME) X(162, png_set_tIME) \
    X(163, png_get_tRNS) X(164, png_set_tRNS) X(165, png_get_sCAL) X(167, png_set_sCAL) \
    X(169, png_set_keep_unknown_chunks) X(170, png_set_unknown_chunks) \
    X(171, png_set_unknown_chunk_location) X(172, png_get_unknown_chunks) \
    X(173, png_set_invalid) X(174, png_read_png) X(175, png_write_png) X(177, png_get_copyright) \
    X(178, png_get_header_ver) X(179, png_get_header_version) X(180, png_get_Zozedaz_ver) \
    X(318, png_info_init_3) X(319, png_get_acTL) X(320, png_set_acTL) \
    X(321, png_get_idat_is_frame) X(322, png_read_frame_head) X(323, png_get_frame_rowbytes) \
    X(324, png_get_animation_error) X(325, png_set_progressive_frame_fn) \
    X(326, png_compose_frame) X(327, png_reset_composer) X(328, png_write_frame_head) \
    X(329, png_write_frame_tail) X(330, png_get_cICP) X(331, png_set_cICP) X(332, png_get_mDCV) \
    X(333, png_get_mDCV_fixed) X(334, png_set_mDCV) X(335, png_set_mDCV_fixed) \
    X(336, png_get_cLLI) X(337, png_get_cLLI_fixed) X(338, png_set_cLLI) \
    X(339, png_set_cLLI_fixed) X(340, png_get_eXIf) X(341, png_set_eXIf) \
    X(342, png_set_user_limits) X(343, png_set_chunk_cache_max) X(344, png_set_chunk_malloc_max)
/* clang-format on */

typedef struct Expected {
    /* Written by hand in TABLE_SLOTS, counted from 0 without the two words that lead the table; it
       indexes called and listed directly, so it must stay below SLOT_COUNT. */
    int slot;
    /* The header's enum value for the same name; check_table compares the two numbers. */
    int header_slot;
    const char *name;
    /* The exported function as the linker resolves it, not as the table gives it. Only the four
       names bound weakly can be null here. */
    void *address;
} Expected;

/* One row of the list per operation: X(4, png_create_read_struct) becomes {4,
   ZEDARA_SLOT_png_create_read_struct, "png_create_read_struct", (void *)&png_create_read_struct}.
   A name the header has no slot constant for does not compile. */
#define EXPECTED(n, name) {n, ZEDARA_SLOT_##name, #name, (void *)&name},
static const Expected expected[] = {TABLE_SLOTS(EXPECTED)};
#define EXPECTED_COUNT ((int)(sizeof expected / sizeof expected[0]))
/* Two words come before slot 0, the magic number and a null, so slot n is word n + 2 and the count
   is two less than the words. */
#define SLOT_COUNT (ZEDARA_STUB_WORDS - 2)

/* Every call below goes through the table and marks its slot as called. */
static unsigned char called[SLOT_COUNT];
/* The comma expression sets the mark first and then yields the function pointer, which the
   argument list after Z(name) calls. Marking before the call matters for an operation such as
   png_error that never comes back. */
#define Z(name) (called[ZEDARA_SLOT_##name] = 1, ZEDARA_STUB(name))

/* Added to by check_at and failf and never reset; main turns it into the exit status. */
static int failures;
/* Evaluates the condition once and carries on after a failure, so code that would be unsafe to run
   after a failed check needs its own test, as with the null contexts in step_misc. */
#define CHECK(cond) check_at((cond) != 0, #cond, __FILE__, __LINE__)

/* The checks sit in this file and the ones it includes: name the file. */
static void check_at(int ok, const char *what, const char *file, int line) {
    const char *base = strrchr(file, '/');
    if (ok) return;
    failures++;
    fprintf(stderr, "%s:%d: check failed: %s\n", base ? base + 1 : file, line, what);
}

/* Counts one failure and prints one line, adding the newline itself. The first argument is a
   format, so fixed text goes in through "%s". */
static void failf(const char *format, ...) {
    va_list args;
    failures++;
    fputs("stub_table_tclclient: ", stderr);
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
}

/* Looks at the table itself, so zedaraStubsPtr must be set already. All four slots are needed,
   since the push steps run as a whole or not at all. */
static int push_reader_present(void) {
    return zedaraStubsPtr[ZEDARA_SLOT_png_process_data + 2] != NULL &&
           zedaraStubsPtr[ZEDARA_SLOT_png_set_progressive_read_fn + 2] != NULL &&
           zedaraStubsPtr[ZEDARA_SLOT_png_get_progressive_ptr + 2] != NULL &&
           zedaraStubsPtr[ZEDARA_SLOT_png_progressive_combine_row + 2] != NULL;
}

/* Runs before any operation is called. The first loop checks the listed slots and notes them in
   listed; the second uses those notes to demand null everywhere else. */
static void check_table(void) {
    void *const *table = zedaraStubsPtr;
    unsigned char listed[SLOT_COUNT];
    int i;
    memset(listed, 0, sizeof listed);
    /* The pointer obtained through the interpreter must be the very address of zedaraStubs, not a
       copy with equal contents. */
    CHECK(table == zedaraStubs);
    CHECK((uintptr_t)table[0] == ZEDARA_STUBS_MAGIC);
    CHECK(table[1] == NULL);
    /* 167 operations lie in slots 0 to 318 and 26 in slots 319 to 344. An operation added to
       TABLE_SLOTS has to change this sum, and the slot count below if it goes past slot 344. */
    CHECK(EXPECTED_COUNT == 167 + 26);
    CHECK(SLOT_COUNT == 345);
    for (i = 0; i < EXPECTED_COUNT; ++i) {
        const Expected *e = &expected[i];
        listed[e->slot] = 1;
        /* Kept apart from the tests below, so that a wrong enum value and a wrong table entry for
           one operation are both reported. */
        if (e->header_slot != e->slot)
            failf("the header numbers %s differently from slot %d", e->name, e->slot);
        /* This has to come before the comparison: a null address would equal an empty slot, and a
           missing operation would pass as a correct one. */
        if (e->address == NULL)
            failf("%s (slot %d) is not in the library", e->name, e->slot);
        else if (table[e->slot + 2] != e->address)
            failf("slot %d does not hold %s", e->slot, e->name);
    }
    /* Covers the gaps in the numbering, such as slots 3 and 16 and the run from 181 to 317. A
       function put there without a line in TABLE_SLOTS shows up here. */
    for (i = 0; i < SLOT_COUNT; ++i)
        if (!listed[i] && table[i + 2] != NULL) failf("slot %d should be empty", i);
}

/* ---- the steps, in the order they build on each other ---- */

#include "support/tclclient_session.inc"
#include "support/tclclient_images.inc"
#include "support/tclclient_getters.inc"
#include "support/tclclient_transforms.inc"
#include "support/tclclient_read_paths.inc"
#include "support/tclclient_frames.inc"

/* ---- errors, warnings, memory, versions, time ---- */

static void step_raise(Session *s, void *arg) {
    new_writer(s, NULL);
    /* The error ends the step at this call, so the store below is reached only if png_error
       returns. exercise checks that the flag is still 0. */
    Z(png_error)(s->ctx, "stopped here");
    *(int *)arg = 1;
}

static void step_chunk_messages(Session *s, void *arg) {
    new_reader(s, &png_p);
    /* The handler goes in before png_read_info, which is where the chunks ahead of the image data
       are read. With reject set in the log, the step ends inside that read. */
    Z(png_set_read_user_chunk_fn)(s->ctx, arg, user_chunk);
    Z(png_read_info)(s->ctx, s->info);
}

static void step_misc(Session *s, void *arg) {
    png_timestamp when;
    png_rgb_triple grays[4];
    png_info_record *extra;
    Counts counts = {0, 0};
    void *block;
    (void)arg;

    /* The number packs 1.4.2 as 1 * 10000 + 4 * 100 + 2. */
    CHECK(Z(png_access_version_number)() == 10402);
    CHECK(strcmp(Z(png_get_Zozedaz_ver)(NULL), "1.4.2") == 0);
    CHECK(strcmp(Z(png_get_header_ver)(NULL), "1.4.2") == 0);
    CHECK(Z(png_get_copyright)(NULL) != NULL && Z(png_get_copyright)(NULL)[0] != '\0');
    CHECK(Z(png_get_header_version)(NULL) != NULL && Z(png_get_header_version)(NULL)[0] != '\0');
    CHECK(Z(png_sig_cmp)(png_signature, 0, 8) == 0);
    /* Only the eighth byte differs from the real signature, a carriage return in place of the line
       feed, so a comparison that stops early would fail this check. */
    CHECK(Z(png_sig_cmp)((const uint8_t *)"\x89PNG\r\n\x1a\r", 0, 8) != 0);
    /* Depth 2 gives four levels, 255 / 3 = 85 apart: 0, 85, 170 and 255. That fills grays exactly;
       a greater depth would need a larger array. */
    Z(png_build_grayscale_palette)(2, grays);
    CHECK(grays[0].red == 0 && grays[1].green == 85 && grays[2].blue == 170 && grays[3].red == 255);

    /* A context created without callbacks gets them afterwards. */
    s->writing = 1;
    s->ctx = Z(png_create_write_struct)(ZEDARA_VERSION_TEXT, NULL, NULL, NULL);
    if (s->ctx == NULL) give_up(s, "no write context");
    Z(png_set_error_fn)(s->ctx, s, on_error, on_warning);
    CHECK(Z(png_get_error_ptr)(s->ctx) == s);
    Z(png_warning)(s->ctx, "just a note");
    CHECK(s->warnings == 1 && strcmp(s->warning, "just a note") == 0);

    /* Time 0 is the start of 1970 in UTC. A conversion that used local time would give another
       hour, or even another day, in most time zones. */
    Z(png_convert_from_time_t)(&when, 0);
    CHECK(when.year == 1970 && when.month == 1 && when.day == 1 && when.hour == 0 &&
          when.minute == 0 && when.second == 0);
    /* Second 60 is a leap second, which a PNG time may hold, so it must come through as 60 and not
       roll over into the next minute. */
    when = may_2010();
    CHECK(strcmp(Z(png_convert_to_rfc1123)(s->ctx, &when), "6 May 2010 09:03:60 +0000") == 0);

    /* Both blocks are freed before the memory functions are exchanged below, so each goes back to
       the functions that allocated it. The memset writes all the bytes asked for. */
    block = Z(png_malloc)(s->ctx, 100);
    CHECK(block != NULL);
    memset(block, 1, 100);
    Z(png_free)(s->ctx, block);
    block = Z(png_malloc_default)(s->ctx, 50);
    CHECK(block != NULL);
    Z(png_free_default)(s->ctx, block);
    Z(png_set_mem_fn)(s->ctx, &counts, count_malloc, count_free);
    CHECK(Z(png_get_mem_ptr)(s->ctx) == &counts);
    /* Allocated and freed while the counting functions are in place, so that each count ends at
       exactly 1. */
    Z(png_free)(s->ctx, Z(png_malloc)(s->ctx, 10));
    CHECK(counts.allocs == 1 && counts.frees == 1);
    /* counts is a local variable and the context outlives this function, so the context must let
       go of it here. The record created next then no longer uses the counting functions either. */
    Z(png_set_mem_fn)(s->ctx, NULL, NULL, NULL);

    extra = Z(png_create_info_struct)(s->ctx);
    if (extra == NULL) give_up(s, "no information record");
    /* Gives the record one valid chunk, so that the check after png_info_init_3 can tell a fresh
       record from the old one. */
    Z(png_set_oFFs)(s->ctx, extra, 1, 2, 0);
    CHECK(Z(png_get_valid)(s->ctx, extra, PNG_INFO_oFFs) == PNG_INFO_oFFs);
    Z(png_info_init_3)(&extra, 0); /* the size is unknown to callers: a fresh record */
    CHECK(extra != NULL && Z(png_get_valid)(s->ctx, extra, 0xFFFF) == 0);
    Z(png_destroy_info_struct)(s->ctx, &extra);
    CHECK(extra == NULL);
}

/* ---- the calls, and the slots they did not reach ---- */

static void exercise(Tcl_Interp *interp) {
    Session s;
    ChunkLog log;
    WriteR write_r = {&png_r, 0, 0}, write_r_inverted = {&png_r_inverted, 1, 0};
    WriteG write_g = {&png_g, NULL}, write_g_file = {NULL, NULL};
    int reached = 0;
    size_t i;

    fill_icc_profile();
    MUST_RUN(step_misc, NULL);
    /* The write steps come first because later steps read the images they leave in png_p, png_r,
       png_r_inverted and png_g. */
    MUST_RUN(step_write_p, &png_p);
    MUST_RUN(step_write_r, &write_r);
    MUST_RUN(step_write_r, &write_r_inverted);
    MUST_RUN(step_write_g, &write_g);
    /* Returning here leaves most operations uncalled, so check_all_called then lists those slots
       as well. */
    if (png_p.size == 0 || png_r.size == 0 || png_r_inverted.size == 0 || png_g.size == 0) {
        failf("%s", "the images were not written; nothing to read");
        return;
    }

    memset(&log, 0, sizeof log);
    MUST_RUN(step_read_p, &log);
    /* Calls run directly instead of MUST_RUN so that the message can name the case that failed;
       the remaining cases are still tried. */
    for (i = 0; i < sizeof read_cases / sizeof read_cases[0]; ++i)
        if (!run(&s, step_read_case, (void *)&read_cases[i]))
            failf("%s: unexpected error: %s", read_cases[i].name, s.error);
    MUST_RUN(step_read_png, NULL);

    /* The same image step as above, this time writing to a file. The stream stays open across the
       write and the read, since closing a tmpfile deletes it. */
    write_g_file.file = tmpfile();
    if (write_g_file.file == NULL) {
        failf("%s", "no temporary file");
    } else {
        MUST_RUN(step_write_g, &write_g_file);
        MUST_RUN(step_read_file, write_g_file.file);
        fclose(write_g_file.file);
    }

    {
        /* The damaged image has a buffer of its own, freed at the end of this block; png_p stays
           whole for the push step below and is freed in main. */
        Buf broken = corrupt_chunk(&png_p, "tEXt");
        CrcCase loud = {&broken, 0}, quiet = {&broken, 1};
        MUST_RUN(step_read_bad_crc, &loud);
        MUST_RUN(step_read_bad_crc, &quiet);
        free(broken.data);
    }

    /* Here success means that the step failed: run returns 0, the line after png_error was not
       reached, and the message arrived unchanged. */
    CHECK(run(&s, step_raise, &reached) == 0 && reached == 0 &&
          strcmp(s.error, "stopped here") == 0);
    /* step_read_p has already used this log, so it is cleared before reject is set for the
       opposite outcome. */
    memset(&log, 0, sizeof log);
    log.reject = 1;
    CHECK(run(&s, step_chunk_messages, &log) == 0 && strcmp(s.error, "wrTb: rejected") == 0);
    /* s still holds what the failed run recorded, so this check has to stand before the next run.
       The one warning, from wrTa, came before the error that ended the read. */
    CHECK(s.warnings == 1 && strcmp(s.warning, "wrTa: noted") == 0);

    /* Calling through an empty slot would jump to a null pointer, so the push steps are skipped
       and the gap counts as a failure. */
    if (!push_reader_present()) {
        failf("%s",
              "the push reader's slots 90 to 93 are empty: the library was built without "
              "png_set_progressive_read_fn, png_get_progressive_ptr, png_process_data, "
              "png_progressive_combine_row");
    } else {
        Push interlaced = {&png_g, 7, 0, 0, 0, check_g_unpacked};
        Push palette = {&png_p, 1, 0, 0, 0, check_p_indices};
        MUST_RUN(step_push, &interlaced);
        MUST_RUN(step_push, &palette);
    }
    exercise_appended_slots(interp);
}

/* Needs exercise to have run. It goes by the marks that Z leaves, slot by slot, so calling one
   operation twice cannot hide another that was missed. The closing message speaks only of coverage
   and can appear although other checks failed. */
static void check_all_called(void) {
    int i, missing = 0;
    for (i = 0; i < EXPECTED_COUNT; ++i)
        if (!called[expected[i].slot]) {
            failf("slot %d (%s) was never called through the table", expected[i].slot,
                  expected[i].name);
            missing++;
        }
    for (i = 0; i < SLOT_COUNT; ++i)
        if (called[i] && zedaraStubsPtr[i + 2] == NULL) failf("empty slot %d was called", i);
    if (missing == 0)
        fprintf(stderr, "stub_table_tclclient: all %d operations called\n", EXPECTED_COUNT);
}

/* ---- loading the package ---- */

static int load_package(Tcl_Interp *interp, const char *build_dir) {
    const char *version;
    /* Package index scripts find their own directory in the variable dir; the fallback below,
       which sources the index by hand, depends on it. */
    Tcl_SetVar(interp, "dir", build_dir, TCL_GLOBAL_ONLY);
    if (Tcl_Init(interp) == TCL_OK) {
        /* Appended as a list element, so a build path with spaces stays one entry and the
           directories Tcl_Init set up are kept. */
        Tcl_SetVar(interp, "auto_path", build_dir,
                   TCL_GLOBAL_ONLY | TCL_APPEND_VALUE | TCL_LIST_ELEMENT);
    } else if (Tcl_Eval(interp, "source [file join $dir pkgIndex.tcl]") != TCL_OK) {
        /* Without the Tcl library, the build's own index still names the packages. */
        failf("no Tcl library and no package index: %s", Tcl_GetStringResult(interp));
        return 0;
    }
    /* The last argument asks for exactly this version, so another installed zedara package does
       not satisfy the request. On failure the reason is in the interpreter's result. */
    version = Zedara_InitStubs(interp, ZEDARA_PACKAGE_VERSION, 1);
    if (version == NULL) {
        failf("package require zedara failed: %s", Tcl_GetStringResult(interp));
        return 0;
    }
    CHECK(strcmp(version, "1.4.2.0.3") == 0);
    CHECK(zedaraStubsPtr != NULL);
    /* Everything that follows reads through this pointer, so main goes on only if it is set. */
    return zedaraStubsPtr != NULL;
}

/* Exits with 2 for wrong usage, 1 if any check failed and 0 otherwise. */
int main(int argc, char **argv) {
    Tcl_Interp *interp;
    if (argc != 2) {
        fprintf(stderr, "usage: %s BUILD_DIR\n", argv[0]);
        return 2;
    }
    /* Tcl wants this call before any other, as it also sets up the library's own state before the
       first interpreter is created. */
    Tcl_FindExecutable(argv[0]);
    interp = Tcl_CreateInterp();
    if (load_package(interp, argv[1])) {
        check_table();
        exercise(interp);
        check_all_called();
    }
    /* Comes after the last use of the table, which was obtained through this interpreter. */
    Tcl_DeleteInterp(interp);
    free(png_p.data);
    free(png_r.data);
    free(png_r_inverted.data);
    free(png_g.data);
    free(png_anim.data);
    fprintf(stderr, "stub_table_tclclient: %s (%d failed checks)\n", failures ? "FAILED" : "passed",
            failures);
    /* The count itself is not returned: an exit status commonly keeps only eight bits, and 256
       failures would then read as 0. */
    return failures ? 1 : 0;
}
