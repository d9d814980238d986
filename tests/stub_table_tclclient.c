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
    X(318, png_info_init_3)

typedef struct Expected {
    int slot;
    int header_slot;
    const char *name;
    void *address;
} Expected;

#define EXPECTED(n, name) {n, ZEDARA_SLOT_##name, #name, (void *)&name},
static const Expected expected[] = {TABLE_SLOTS(EXPECTED)};
#define EXPECTED_COUNT ((int)(sizeof expected / sizeof expected[0]))
#define SLOT_COUNT (ZEDARA_STUB_WORDS - 2)

/* Every call below goes through the table and marks its slot as called. */
static unsigned char called[SLOT_COUNT];
#define Z(name) (called[ZEDARA_SLOT_##name] = 1, ZEDARA_STUB(name))

static int failures;
#define CHECK(cond) check_at((cond) != 0, #cond, __LINE__)

static void check_at(int ok, const char *what, int line) {
    if (ok) return;
    failures++;
    fprintf(stderr, "stub_table_tclclient.c:%d: check failed: %s\n", line, what);
}

static void failf(const char *format, ...) {
    va_list args;
    failures++;
    fputs("stub_table_tclclient: ", stderr);
    va_start(args, format);
    vfprintf(stderr, format, args);
    va_end(args);
    fputc('\n', stderr);
}

static int push_reader_present(void) {
    return zedaraStubsPtr[ZEDARA_SLOT_png_process_data + 2] != NULL &&
           zedaraStubsPtr[ZEDARA_SLOT_png_set_progressive_read_fn + 2] != NULL &&
           zedaraStubsPtr[ZEDARA_SLOT_png_get_progressive_ptr + 2] != NULL &&
           zedaraStubsPtr[ZEDARA_SLOT_png_progressive_combine_row + 2] != NULL;
}

static void check_table(void) {
    void *const *table = zedaraStubsPtr;
    unsigned char listed[SLOT_COUNT];
    int i;
    memset(listed, 0, sizeof listed);
    CHECK(table == zedaraStubs);
    CHECK((uintptr_t)table[0] == ZEDARA_STUBS_MAGIC);
    CHECK(table[1] == NULL);
    CHECK(EXPECTED_COUNT == 167);
    for (i = 0; i < EXPECTED_COUNT; ++i) {
        const Expected *e = &expected[i];
        listed[e->slot] = 1;
        if (e->header_slot != e->slot)
            failf("the header numbers %s differently from slot %d", e->name, e->slot);
        if (e->address == NULL)
            failf("%s (slot %d) is not in the library", e->name, e->slot);
        else if (table[e->slot + 2] != e->address)
            failf("slot %d does not hold %s", e->slot, e->name);
    }
    for (i = 0; i < SLOT_COUNT; ++i)
        if (!listed[i] && table[i + 2] != NULL) failf("slot %d should be empty", i);
}

/* ---- byte sinks and sources in memory ---- */

typedef struct Buf {
    uint8_t *data;
    uint32_t size, capacity, pos;
    int flushes;
    int rows_reported;
} Buf;

static void buf_write(png_context *ctx, uint8_t *data, uint32_t length) {
    Buf *b = (Buf *)Z(png_get_io_ptr)(ctx);
    if (b->size + length > b->capacity) {
        uint32_t capacity = (b->size + length) * 2 + 64;
        uint8_t *grown = (uint8_t *)realloc(b->data, capacity);
        if (grown == NULL) {
            Z(png_error)(ctx, "sink out of memory");
            return;
        }
        b->data = grown;
        b->capacity = capacity;
    }
    memcpy(b->data + b->size, data, length);
    b->size += length;
}

static void buf_flush(png_context *ctx) { ((Buf *)Z(png_get_io_ptr)(ctx))->flushes++; }

static void buf_read(png_context *ctx, uint8_t *data, uint32_t length) {
    Buf *b = (Buf *)Z(png_get_io_ptr)(ctx);
    if (length > b->size - b->pos) {
        Z(png_error)(ctx, "read past the end");
        return;
    }
    memcpy(data, b->data + b->pos, length);
    b->pos += length;
}

static void count_row(png_context *ctx, uint32_t row, int pass) {
    (void)row;
    (void)pass;
    ((Buf *)Z(png_get_io_ptr)(ctx))->rows_reported++;
}

/* ---- allocators that count ---- */

typedef struct Counts {
    int allocs, frees;
} Counts;

static void *count_malloc(png_context *ctx, uint32_t size) {
    ((Counts *)Z(png_get_mem_ptr)(ctx))->allocs++;
    return malloc(size);
}

static void count_free(png_context *ctx, void *ptr) {
    if (ptr != NULL) ((Counts *)Z(png_get_mem_ptr)(ctx))->frees++;
    free(ptr);
}

/* ---- sessions: one context, its records and rows, and its return point ---- */

typedef struct Session {
    jmp_buf on_error;
    char error[128];
    char warning[128];
    int warnings;
    int writing;
    png_context *ctx;
    png_info_record *info;
    png_info_record *end_info;
    uint8_t *pixels;
    uint8_t **rows;
} Session;

static void on_error(png_context *ctx, const char *msg) {
    Session *s = (Session *)Z(png_get_error_ptr)(ctx);
    snprintf(s->error, sizeof s->error, "%s", msg);
    longjmp(s->on_error, 1);
}

static void on_warning(png_context *ctx, const char *msg) {
    Session *s = (Session *)Z(png_get_error_ptr)(ctx);
    s->warnings++;
    snprintf(s->warning, sizeof s->warning, "%s", msg);
}

static void give_up(Session *s, const char *why) {
    snprintf(s->error, sizeof s->error, "%s", why);
    longjmp(s->on_error, 1);
}

static void end_session(Session *s) {
    if (s->writing)
        Z(png_destroy_write_struct)(&s->ctx, &s->info);
    else
        Z(png_destroy_read_struct)(&s->ctx, &s->info, &s->end_info);
    free(s->pixels);
    free(s->rows);
    s->pixels = NULL;
    s->rows = NULL;
}

typedef void (*StepFn)(Session *s, void *arg);

/* Runs a step in a fresh session, which lives in the caller's frame so that
 * it keeps its values across the jump.  1: the step ran to its end; 0: an
 * error left it, with the text in s->error.  What it left open is destroyed. */
static int run(Session *s, StepFn step, void *arg) {
    memset(s, 0, sizeof *s);
    if (setjmp(s->on_error)) {
        end_session(s);
        return 0;
    }
    step(s, arg);
    end_session(s);
    return 1;
}

static void must_run(StepFn step, void *arg, const char *name) {
    Session s;
    if (!run(&s, step, arg)) failf("%s: unexpected error: %s", name, s.error);
}
#define MUST_RUN(step, arg) must_run(step, arg, #step)

static void new_reader(Session *s, Buf *src) {
    s->ctx = Z(png_create_read_struct)(ZEDARA_VERSION_TEXT, s, on_error, on_warning);
    if (s->ctx == NULL) give_up(s, "no read context");
    s->info = Z(png_create_info_struct)(s->ctx);
    if (s->info == NULL) give_up(s, "no information record");
    if (src != NULL) {
        src->pos = 0;
        Z(png_set_read_fn)(s->ctx, src, buf_read);
    }
}

static void new_writer(Session *s, Buf *sink) {
    s->writing = 1;
    s->ctx = Z(png_create_write_struct)(ZEDARA_VERSION_TEXT, s, on_error, on_warning);
    if (s->ctx == NULL) give_up(s, "no write context");
    s->info = Z(png_create_info_struct)(s->ctx);
    if (s->info == NULL) give_up(s, "no information record");
    if (sink != NULL) Z(png_set_write_fn)(s->ctx, sink, buf_write, buf_flush);
}

static uint8_t **alloc_rows(Session *s, uint32_t height, uint32_t rowbytes) {
    uint32_t y;
    s->pixels = (uint8_t *)calloc(height, rowbytes);
    s->rows = (uint8_t **)calloc(height, sizeof *s->rows);
    if (s->pixels == NULL || s->rows == NULL) give_up(s, "out of memory");
    for (y = 0; y < height; ++y) s->rows[y] = s->pixels + (size_t)y * rowbytes;
    return s->rows;
}

/* Reads the rest of an image whose header chunks were read, after the
 * requests already made; returns the row size. */
static uint32_t read_rest(Session *s) {
    uint32_t rowbytes;
    Z(png_read_update_info)(s->ctx, s->info);
    rowbytes = Z(png_get_rowbytes)(s->ctx, s->info);
    alloc_rows(s, Z(png_get_image_height)(s->ctx, s->info), rowbytes);
    Z(png_read_image)(s->ctx, s->rows);
    Z(png_read_end)(s->ctx, s->info);
    return rowbytes;
}

/* ---- the images ---- */

/* P: 8-bit palette with transparency, every palette-related chunk, text,
 *    time and private chunks, written row by row.
 * R: 16-bit RGBA, written with png_write_image (once plainly, once through a
 *    write transform that inverts every byte).
 * G: 2-bit gray, interlaced, with a transparent gray value, written with
 *    png_write_png (and once to a FILE with png_init_io). */
enum { P_W = 5, P_H = 4, R_W = 3, R_H = 2, G_W = 9, G_H = 7 };

static const png_rgb_triple p_palette[6] = {{255, 0, 0},   {0, 255, 0},    {0, 0, 255},
                                            {10, 20, 30},  {200, 100, 50}, {1, 2, 3}};
static const uint8_t p_alpha[6] = {255, 128, 0, 255, 64, 200};
static const uint16_t p_hist[6] = {4, 4, 3, 3, 3, 3};
static const uint8_t png_signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};

static uint8_t p_index(int x, int y) { return (uint8_t)((x + 2 * y) % 6); }

/* Distinct high and low bytes; pixel 0 is opaque, pixel 1 of row 0 clear. */
static uint16_t r_sample(int x, int y, int c) {
    if (c == 3) return x == 0 ? 0xFFFF : (x == 1 && y == 0) ? 0 : (uint16_t)(0x4000 + 0x1111 * y + 0x0123 * x);
    return (uint16_t)(0x1000 * (c * 3 + 1) + 0x0101 * (x * 5 + y * 11) + c * 7);
}

static uint8_t g_value(int x, int y) { return (uint8_t)((x * y + x + y) % 4); }

static Buf png_p, png_r, png_r_inverted, png_g;
static const char *const comment_text =
    "zedara writes this comment compressed, zedara writes this comment compressed";

/* ---- writing ---- */

static png_timestamp may_2010(void) {
    struct tm tm;
    png_timestamp ts;
    memset(&tm, 0, sizeof tm);
    tm.tm_year = 110;
    tm.tm_mon = 4;
    tm.tm_mday = 6;
    tm.tm_hour = 9;
    tm.tm_min = 3;
    tm.tm_sec = 60;
    Z(png_convert_from_struct_tm)(&ts, &tm);
    return ts;
}

/* The chunks of P that the setters put into its record. */
static void fill_p_record(png_context *ctx, png_info_record *info) {
    static char *params[2] = {"1.0", "2.5"};
    png_suggested_entry entries[2] = {{1, 2, 3, 255, 10}, {40, 50, 60, 128, 20}};
    png_suggested_palette suggested = {"spl", 8, entries, 2};
    png_color16_value background = {1, 0, 0, 0, 0};
    png_color8_bits sbit = {5, 6, 7, 0, 0};
    png_timestamp when = may_2010();
    png_unknown_record private_chunk;
    png_text_entry texts[3];

    Z(png_set_IHDR)(ctx, info, P_W, P_H, 8, COLOR_TYPE_PALETTE, 0, 0, 0);
    Z(png_set_PLTE)(ctx, info, p_palette, 6);
    Z(png_set_tRNS)(ctx, info, p_alpha, 6, NULL);
    Z(png_set_hIST)(ctx, info, p_hist);
    Z(png_set_bKGD)(ctx, info, &background);
    Z(png_set_sBIT)(ctx, info, &sbit);
    Z(png_set_gAMA)(ctx, info, 0.5);
    Z(png_set_gAMA_fixed)(ctx, info, 45000);
    Z(png_set_cHRM)(ctx, info, 0.3, 0.3, 0.6, 0.3, 0.3, 0.6, 0.1, 0.1);
    Z(png_set_cHRM_fixed)(ctx, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
    Z(png_set_pHYs)(ctx, info, 2835, 2835, 1);
    Z(png_set_oFFs)(ctx, info, 7, -3, 0);
    Z(png_set_pCAL)(ctx, info, "calib", 0, 100, 0, 2, "unit", params);
    Z(png_set_sCAL)(ctx, info, 1, 0.25, 0.5);
    Z(png_set_tIME)(ctx, info, &when);
    Z(png_set_sPLT)(ctx, info, &suggested, 1);

    memset(texts, 0, sizeof texts);
    texts[0].compression = TEXT_COMPRESSION_NONE;
    texts[0].key = "Title";
    texts[0].text = "zedara";
    texts[1].compression = TEXT_COMPRESSION_zTXt;
    texts[1].key = "Comment";
    texts[1].text = (char *)comment_text;
    texts[2].compression = ITXT_COMPRESSION_NONE;
    texts[2].key = "Author";
    texts[2].text = "Zed";
    texts[2].lang = "en";
    texts[2].lang_key = "Autor";
    Z(png_set_text)(ctx, info, texts, 3);

    memset(&private_chunk, 0, sizeof private_chunk);
    memcpy(private_chunk.name, "prVt", 5);
    private_chunk.data = (uint8_t *)"hello";
    private_chunk.size = 5;
    Z(png_set_unknown_chunks)(ctx, info, &private_chunk, 1);
    Z(png_set_unknown_chunk_location)(ctx, info, 0, MODE_HAVE_IHDR | MODE_HAVE_PLTE);
}

static void step_write_p(Session *s, void *arg) {
    static const double weights[2] = {0.5, 0.25};
    static const double costs[5] = {1.0, 1.0, 1.0, 1.0, 1.0};
    Buf *out = (Buf *)arg;
    Counts counts = {0, 0};
    uint8_t pixels[P_H][P_W];
    uint8_t *rows[P_H];
    int x, y;

    for (y = 0; y < P_H; ++y) {
        for (x = 0; x < P_W; ++x) pixels[y][x] = p_index(x, y);
        rows[y] = pixels[y];
    }
    s->writing = 1;
    s->ctx = Z(png_create_write_struct_2)(ZEDARA_VERSION_TEXT, s, on_error, on_warning, &counts,
                                          count_malloc, count_free);
    if (s->ctx == NULL) give_up(s, "no write context");
    CHECK(Z(png_get_mem_ptr)(s->ctx) == &counts);
    s->info = Z(png_create_info_struct)(s->ctx);
    Z(png_set_write_fn)(s->ctx, out, buf_write, buf_flush);
    CHECK(Z(png_get_io_ptr)(s->ctx) == out);
    Z(png_set_write_status_fn)(s->ctx, count_row);
    Z(png_set_compression_buffer_size)(s->ctx, 64);
    CHECK(Z(png_get_compression_buffer_size)(s->ctx) == 64);
    Z(png_set_compression_level)(s->ctx, 9);
    Z(png_set_compression_mem_level)(s->ctx, 8);
    Z(png_set_compression_strategy)(s->ctx, Z_FILTERED);
    Z(png_set_compression_window_bits)(s->ctx, 15);
    Z(png_set_compression_method)(s->ctx, 8);
    Z(png_set_filter)(s->ctx, 0, FILTER_SEL_ALL);
    Z(png_set_filter_heuristics)(s->ctx, FILTER_HEURISTIC_WEIGHTED, 2, weights, costs);
    Z(png_set_flush)(s->ctx, 2);
    fill_p_record(s->ctx, s->info);

    Z(png_write_info_before_PLTE)(s->ctx, s->info);
    Z(png_write_info)(s->ctx, s->info);
    Z(png_write_chunk)(s->ctx, (const uint8_t *)"wrTa", (const uint8_t *)"abc", 3);
    Z(png_write_chunk_start)(s->ctx, (const uint8_t *)"wrTb", 4);
    Z(png_write_chunk_data)(s->ctx, (const uint8_t *)"wx", 2);
    Z(png_write_chunk_data)(s->ctx, (const uint8_t *)"yz", 2);
    Z(png_write_chunk_end)(s->ctx);
    Z(png_write_row)(s->ctx, rows[0]);
    Z(png_write_flush)(s->ctx);
    Z(png_write_rows)(s->ctx, rows + 1, P_H - 1);
    Z(png_write_end)(s->ctx, s->info);
    CHECK(out->rows_reported == P_H);
    CHECK(out->flushes > 0);
    CHECK(s->warnings == 0);

    Z(png_destroy_write_struct)(&s->ctx, &s->info);
    CHECK(s->ctx == NULL && s->info == NULL);
    CHECK(counts.allocs > 0 && counts.allocs == counts.frees);
}

/* A fake ICC profile: only its declared length has to be right. */
static uint8_t icc_profile[132];

static void fill_icc_profile(void) {
    size_t i;
    for (i = 0; i < sizeof icc_profile; ++i) icc_profile[i] = (uint8_t)(i * 7);
    memset(icc_profile, 0, 4);
    icc_profile[3] = sizeof icc_profile;
}

typedef struct WriteR {
    Buf *out;
    int invert;
    int transform_calls;
} WriteR;

static void invert_row(png_context *ctx, png_row_desc *row, uint8_t *data) {
    WriteR *w = (WriteR *)Z(png_get_user_transform_ptr)(ctx);
    uint32_t i;
    w->transform_calls++;
    for (i = 0; i < row->rowbytes; ++i) data[i] ^= 0xFF;
}

static void step_write_r(Session *s, void *arg) {
    WriteR *w = (WriteR *)arg;
    uint8_t pixels[R_H][R_W * 8];
    uint8_t *rows[R_H];
    int x, y, c;

    for (y = 0; y < R_H; ++y) {
        for (x = 0; x < R_W; ++x)
            for (c = 0; c < 4; ++c) {
                pixels[y][x * 8 + c * 2] = (uint8_t)(r_sample(x, y, c) >> 8);
                pixels[y][x * 8 + c * 2 + 1] = (uint8_t)r_sample(x, y, c);
            }
        rows[y] = pixels[y];
    }
    new_writer(s, w->out);
    Z(png_set_IHDR)(s->ctx, s->info, R_W, R_H, 16, COLOR_TYPE_RGB_ALPHA, 0, 0, 0);
    if (w->invert) {
        Z(png_set_write_user_transform_fn)(s->ctx, invert_row);
        Z(png_set_user_transform_info)(s->ctx, w, 0, 0);
    } else {
        png_color16_value background = {0, 0x1234, 0x5678, 0x9ABC, 0};
        Z(png_set_bKGD)(s->ctx, s->info, &background);
        Z(png_set_iCCP)(s->ctx, s->info, "prof", 0, icc_profile, sizeof icc_profile);
    }
    Z(png_write_info)(s->ctx, s->info);
    Z(png_write_image)(s->ctx, rows);
    Z(png_write_end)(s->ctx, NULL);
    CHECK(w->invert ? w->transform_calls == R_H : w->transform_calls == 0);
}

typedef struct WriteG {
    Buf *out;
    FILE *file;
} WriteG;

static void step_write_g(Session *s, void *arg) {
    WriteG *w = (WriteG *)arg;
    png_color16_value transparent = {0, 0, 0, 0, 2};
    png_color8_bits sbit = {0, 0, 0, 1, 0};
    uint8_t pixels[G_H][3];
    uint8_t *rows[G_H];
    int x, y;

    memset(pixels, 0, sizeof pixels);
    for (y = 0; y < G_H; ++y) {
        for (x = 0; x < G_W; ++x) pixels[y][x / 4] |= (uint8_t)(g_value(x, y) << (6 - 2 * (x % 4)));
        rows[y] = pixels[y];
    }
    new_writer(s, w->out);
    if (w->file != NULL) Z(png_init_io)(s->ctx, w->file);
    Z(png_set_IHDR)(s->ctx, s->info, G_W, G_H, 2, COLOR_TYPE_GRAY, 1, 0, 0);
    Z(png_set_tRNS)(s->ctx, s->info, NULL, 0, &transparent);
    Z(png_set_sBIT)(s->ctx, s->info, &sbit);
    Z(png_set_sRGB)(s->ctx, s->info, 1);
    Z(png_set_sRGB_gAMA_and_cHRM)(s->ctx, s->info, 0);
    Z(png_set_rows)(s->ctx, s->info, rows);
    CHECK(Z(png_get_rows)(s->ctx, s->info) == rows);
    Z(png_write_png)(s->ctx, s->info, 0);
}

/* ---- reading P with every getter ---- */

typedef struct ChunkLog {
    int reject; /* warn about wrTa, reject wrTb */
    int seen;
    char names[4][5];
    uint8_t data[4][8];
    uint32_t sizes[4];
} ChunkLog;

static int user_chunk(png_context *ctx, png_unknown_record *chunk) {
    ChunkLog *log = (ChunkLog *)Z(png_get_user_chunk_ptr)(ctx);
    if (memcmp(chunk->name, "prVt", 4) == 0) return 0; /* the library stores it */
    if (log->reject && memcmp(chunk->name, "wrTa", 4) == 0) Z(png_chunk_warning)(ctx, "noted");
    if (log->reject && memcmp(chunk->name, "wrTb", 4) == 0) Z(png_chunk_error)(ctx, "rejected");
    if (log->seen < 4 && chunk->size <= 8) {
        memcpy(log->names[log->seen], chunk->name, 5);
        memcpy(log->data[log->seen], chunk->data, chunk->size);
        log->sizes[log->seen] = chunk->size;
        log->seen++;
    }
    return 1;
}

static const png_text_entry *find_text(png_text_entry *texts, int count, const char *key) {
    int i;
    for (i = 0; i < count; ++i)
        if (strcmp(texts[i].key, key) == 0) return &texts[i];
    return NULL;
}

static int near(double a, double b) { return a - b < 1e-4 && b - a < 1e-4; }

static void check_p_colour_getters(png_context *ctx, png_info_record *info) {
    png_rgb_triple *palette = NULL;
    uint8_t *alpha = NULL;
    uint16_t *hist = NULL;
    png_color16_value *background = NULL, *colour = NULL;
    png_color8_bits *sbit = NULL;
    int count = 0;
    double gamma = 0, wx, wy, rx, ry, gx, gy, bx, by;
    int32_t gamma_fixed = 0, fwx, fwy, frx, fry, fgx, fgy, fbx, fby;

    CHECK(Z(png_get_PLTE)(ctx, info, &palette, &count) == INFO_PLTE);
    CHECK(count == 6 && memcmp(palette, p_palette, sizeof p_palette) == 0);
    CHECK(Z(png_get_tRNS)(ctx, info, &alpha, &count, &colour) == INFO_tRNS);
    CHECK(count == 6 && memcmp(alpha, p_alpha, sizeof p_alpha) == 0);
    CHECK(Z(png_get_hIST)(ctx, info, &hist) == INFO_hIST && memcmp(hist, p_hist, sizeof p_hist) == 0);
    CHECK(Z(png_get_bKGD)(ctx, info, &background) == INFO_bKGD && background->index == 1);
    CHECK(Z(png_get_sBIT)(ctx, info, &sbit) == INFO_sBIT);
    CHECK(sbit->red == 5 && sbit->green == 6 && sbit->blue == 7);
    CHECK(Z(png_get_gAMA)(ctx, info, &gamma) == INFO_gAMA && near(gamma, 0.45));
    CHECK(Z(png_get_gAMA_fixed)(ctx, info, &gamma_fixed) == INFO_gAMA && gamma_fixed == 45000);
    CHECK(Z(png_get_cHRM)(ctx, info, &wx, &wy, &rx, &ry, &gx, &gy, &bx, &by) == INFO_cHRM);
    CHECK(near(wx, 0.3127) && near(wy, 0.329) && near(rx, 0.64) && near(by, 0.06));
    CHECK(Z(png_get_cHRM_fixed)(ctx, info, &fwx, &fwy, &frx, &fry, &fgx, &fgy, &fbx, &fby) == INFO_cHRM);
    CHECK(fwx == 31270 && fwy == 32900 && frx == 64000 && fry == 33000 && fgx == 30000 &&
          fgy == 60000 && fbx == 15000 && fby == 6000);
    CHECK(Z(png_get_valid)(ctx, info, INFO_PLTE | INFO_tRNS | INFO_sRGB) == (INFO_PLTE | INFO_tRNS));
}

static void check_p_geometry_getters(png_context *ctx, png_info_record *info) {
    uint32_t x_density = 0, y_density = 0;
    int unit = -1, type = -1, nparams = 0;
    int32_t x_offset = 0, y_offset = 0, x0 = -1, x1 = -1;
    char *purpose = NULL, *units = NULL, **params = NULL;
    double width = 0, height = 0;
    png_suggested_palette *suggested = NULL;

    CHECK(Z(png_get_pHYs)(ctx, info, &x_density, &y_density, &unit) == INFO_pHYs);
    CHECK(x_density == 2835 && y_density == 2835 && unit == 1);
    CHECK(Z(png_get_x_pixels_per_meter)(ctx, info) == 2835);
    CHECK(Z(png_get_y_pixels_per_meter)(ctx, info) == 2835);
    CHECK(Z(png_get_pixels_per_meter)(ctx, info) == 2835);
    CHECK(Z(png_get_pixel_aspect_ratio)(ctx, info) == 1.0f);
    CHECK(Z(png_get_oFFs)(ctx, info, &x_offset, &y_offset, &unit) == INFO_oFFs);
    CHECK(x_offset == 7 && y_offset == -3 && unit == 0);
    CHECK(Z(png_get_x_offset_pixels)(ctx, info) == 7 && Z(png_get_y_offset_pixels)(ctx, info) == -3);
    CHECK(Z(png_get_x_offset_microns)(ctx, info) == 0 && Z(png_get_y_offset_microns)(ctx, info) == 0);
    CHECK(Z(png_get_pCAL)(ctx, info, &purpose, &x0, &x1, &type, &nparams, &units, &params) == INFO_pCAL);
    CHECK(strcmp(purpose, "calib") == 0 && x0 == 0 && x1 == 100 && type == 0 && nparams == 2);
    CHECK(strcmp(units, "unit") == 0 && strcmp(params[0], "1.0") == 0 && strcmp(params[1], "2.5") == 0);
    CHECK(Z(png_get_sCAL)(ctx, info, &unit, &width, &height) == INFO_sCAL);
    CHECK(unit == 1 && width == 0.25 && height == 0.5);
    CHECK(Z(png_get_sPLT)(ctx, info, &suggested) == 1);
    CHECK(strcmp(suggested->name, "spl") == 0 && suggested->depth == 8 && suggested->nentries == 2);
    CHECK(suggested->entries[1].red == 40 && suggested->entries[1].frequency == 20);
}

static void check_p_header_getters(png_context *ctx, png_info_record *info) {
    uint32_t width = 0, height = 0;
    int depth = 0, colour = 0, interlace = -1, compression = -1, filter = -1;
    CHECK(Z(png_get_IHDR)(ctx, info, &width, &height, &depth, &colour, &interlace, &compression,
                          &filter) == 1);
    CHECK(width == P_W && height == P_H && depth == 8 && colour == COLOR_TYPE_PALETTE);
    CHECK(interlace == 0 && compression == 0 && filter == 0);
    CHECK(Z(png_get_image_width)(ctx, info) == P_W && Z(png_get_image_height)(ctx, info) == P_H);
    CHECK(Z(png_get_bit_depth)(ctx, info) == 8 && Z(png_get_color_type)(ctx, info) == 3);
    CHECK(Z(png_get_filter_type)(ctx, info) == 0 && Z(png_get_interlace_type)(ctx, info) == 0);
    CHECK(Z(png_get_compression_type)(ctx, info) == 0 && Z(png_get_channels)(ctx, info) == 1);
    CHECK(Z(png_get_rowbytes)(ctx, info) == P_W);
    CHECK(memcmp(Z(png_get_signature)(ctx, info), png_signature, 8) == 0);
}

/* Text, time and stored chunks may sit before or after the image data. */
static void check_p_trailing(Session *s, const ChunkLog *log) {
    png_text_entry *texts = NULL;
    png_timestamp *when = NULL;
    png_unknown_record *chunks = NULL;
    const png_text_entry *t;
    int count = 0;

    CHECK(Z(png_get_text)(s->ctx, s->info, &texts, &count) == 3 && count == 3);
    t = find_text(texts, count, "Title");
    CHECK(t != NULL && strcmp(t->text, "zedara") == 0);
    t = find_text(texts, count, "Comment");
    CHECK(t != NULL && strcmp(t->text, comment_text) == 0);
    t = find_text(texts, count, "Author");
    CHECK(t != NULL && strcmp(t->text, "Zed") == 0 && strcmp(t->lang, "en") == 0 &&
          strcmp(t->lang_key, "Autor") == 0);
    CHECK(Z(png_get_tIME)(s->ctx, s->info, &when) == INFO_tIME ||
          Z(png_get_tIME)(s->ctx, s->end_info, &when) == INFO_tIME);
    CHECK(when != NULL &&
          strcmp(Z(png_convert_to_rfc1123)(s->ctx, when), "6 May 2010 09:03:60 +0000") == 0);
    CHECK(Z(png_get_unknown_chunks)(s->ctx, s->info, &chunks) == 1);
    CHECK(memcmp(chunks[0].name, "prVt", 5) == 0 && chunks[0].size == 5 &&
          memcmp(chunks[0].data, "hello", 5) == 0);
    CHECK(log->seen == 2 && strcmp(log->names[0], "wrTa") == 0 && strcmp(log->names[1], "wrTb") == 0);
    CHECK(log->sizes[0] == 3 && memcmp(log->data[0], "abc", 3) == 0);
    CHECK(log->sizes[1] == 4 && memcmp(log->data[1], "wxyz", 4) == 0);
}

static void step_read_p(Session *s, void *arg) {
    ChunkLog *log = (ChunkLog *)arg;
    Counts counts = {0, 0};
    uint8_t **rows;
    int x, y, same = 1;

    s->ctx = Z(png_create_read_struct_2)(ZEDARA_VERSION_TEXT, s, on_error, on_warning, &counts,
                                         count_malloc, count_free);
    if (s->ctx == NULL) give_up(s, "no read context");
    s->info = Z(png_create_info_struct)(s->ctx);
    s->end_info = Z(png_create_info_struct)(s->ctx);
    CHECK(Z(png_reset_zstream)(s->ctx) == Z_OK);
    Z(png_set_compression_buffer_size)(s->ctx, 32);
    CHECK(Z(png_get_compression_buffer_size)(s->ctx) == 32);
    png_p.pos = 0;
    Z(png_set_read_fn)(s->ctx, &png_p, buf_read);
    png_p.rows_reported = 0;
    Z(png_set_read_status_fn)(s->ctx, count_row);
    Z(png_set_read_user_chunk_fn)(s->ctx, log, user_chunk);
    Z(png_set_keep_unknown_chunks)(s->ctx, HANDLE_CHUNK_ALWAYS, (const uint8_t *)"prVt", 1);

    Z(png_read_info)(s->ctx, s->info);
    check_p_header_getters(s->ctx, s->info);
    check_p_colour_getters(s->ctx, s->info);
    check_p_geometry_getters(s->ctx, s->info);
    CHECK(Z(png_set_interlace_handling)(s->ctx) == 1);
    Z(png_start_read_image)(s->ctx);
    rows = alloc_rows(s, P_H, P_W);
    Z(png_read_row)(s->ctx, rows[0], NULL);
    Z(png_read_rows)(s->ctx, rows + 1, NULL, P_H - 1);
    Z(png_read_end)(s->ctx, s->end_info);
    for (y = 0; y < P_H; ++y)
        for (x = 0; x < P_W; ++x) same &= rows[y][x] == p_index(x, y);
    CHECK(same);
    CHECK(png_p.rows_reported == P_H);
    check_p_trailing(s, log);
    CHECK(s->warnings == 0);

    /* Clearing and freeing single items leaves the record usable. */
    Z(png_set_invalid)(s->ctx, s->info, INFO_tRNS);
    CHECK(Z(png_get_valid)(s->ctx, s->info, INFO_tRNS | INFO_PLTE) == INFO_PLTE);
    Z(png_free_data)(s->ctx, s->info, FREE_TEXT, -1);
    CHECK(Z(png_get_text)(s->ctx, s->info, NULL, NULL) == 0);

    Z(png_destroy_read_struct)(&s->ctx, &s->info, &s->end_info);
    CHECK(s->ctx == NULL && s->info == NULL && s->end_info == NULL);
    CHECK(counts.allocs > 0 && counts.allocs == counts.frees);
}

/* ---- transform requests, each on a throwaway read ---- */

typedef struct ReadCase {
    const char *name;
    Buf *image;
    void (*request)(png_context *ctx);
    /* checks the rows: pixels, row size and the channels after the requests */
    void (*check)(Session *s, uint32_t rowbytes);
} ReadCase;

static int user_transform_calls;
static int user_transform_marker;

static void add_one(png_context *ctx, png_row_desc *row, uint8_t *data) {
    uint32_t i;
    if (Z(png_get_user_transform_ptr)(ctx) == &user_transform_marker) user_transform_calls++;
    for (i = 0; i < row->rowbytes; ++i) data[i]++;
}

static void req_none(png_context *ctx) { (void)ctx; }
static void req_palette_to_rgb(png_context *ctx) { Z(png_set_palette_to_rgb)(ctx); }
static void req_expand_bgr(png_context *ctx) {
    Z(png_set_expand)(ctx);
    Z(png_set_bgr)(ctx);
}
static void req_trns_then_strip(png_context *ctx) {
    Z(png_set_tRNS_to_alpha)(ctx);
    Z(png_set_strip_alpha)(ctx);
}
static void req_user(png_context *ctx) {
    Z(png_set_read_user_transform_fn)(ctx, add_one);
    Z(png_set_user_transform_info)(ctx, &user_transform_marker, 0, 0);
}
static void req_strip_16(png_context *ctx) { Z(png_set_strip_16)(ctx); }
static void req_swap(png_context *ctx) { Z(png_set_swap)(ctx); }
static void req_alpha_first_inverted(png_context *ctx) {
    Z(png_set_strip_16)(ctx);
    Z(png_set_swap_alpha)(ctx);
    Z(png_set_invert_alpha)(ctx);
}
static void req_filler_before(png_context *ctx) {
    Z(png_set_strip_16)(ctx);
    Z(png_set_strip_alpha)(ctx);
    Z(png_set_filler)(ctx, 0x77, 0);
}
static void req_rgb_to_gray(png_context *ctx) {
    Z(png_set_strip_16)(ctx);
    Z(png_set_rgb_to_gray)(ctx, 1, -1.0, -1.0);
}
static void req_rgb_to_gray_fixed(png_context *ctx) {
    Z(png_set_strip_16)(ctx);
    Z(png_set_rgb_to_gray_fixed)(ctx, 1, 21268, 71514);
}
static void req_background(png_context *ctx) {
    png_color16_value background = {0, 0x1234, 0x5678, 0x9ABC, 0};
    Z(png_set_gamma)(ctx, 1.0, 1.0);
    Z(png_set_background)(ctx, &background, 1, 0, 1.0);
    Z(png_set_strip_16)(ctx);
}
static void req_packing(png_context *ctx) { Z(png_set_packing)(ctx); }
static void req_packswap(png_context *ctx) { Z(png_set_packswap)(ctx); }
static void req_expand_gray_to_rgb(png_context *ctx) {
    Z(png_set_expand)(ctx);
    Z(png_set_gray_to_rgb)(ctx);
}
static void req_invert_mono(png_context *ctx) {
    Z(png_set_invert_mono)(ctx);
    Z(png_set_packing)(ctx);
}
static void req_shift(png_context *ctx) {
    /* the record is not passed to requests; the sBIT of G is gray 1 */
    png_color8_bits true_bits = {0, 0, 0, 1, 0};
    Z(png_set_shift)(ctx, &true_bits);
    Z(png_set_packing)(ctx);
}

static uint8_t hi(uint16_t v) { return (uint8_t)(v >> 8); }
static int close_to(int a, int b) { return a - b <= 1 && b - a <= 1; }

/* Checks the whole image: `expect` fills the `bytes` bytes that pixel (x, y)
 * should have, in rows of `channels` samples. */
static void check_samples(Session *s, uint32_t rowbytes, int width, int height, int channels,
                          int bytes, void (*expect)(int x, int y, uint8_t *out), const char *what) {
    int x, y, c, bad = 0;
    uint8_t want[8];
    CHECK(Z(png_get_channels)(s->ctx, s->info) == channels);
    CHECK(rowbytes == (uint32_t)(width * bytes));
    if (rowbytes != (uint32_t)(width * bytes)) return;
    for (y = 0; y < height; ++y)
        for (x = 0; x < width; ++x) {
            expect(x, y, want);
            for (c = 0; c < bytes; ++c) bad += s->rows[y][x * bytes + c] != want[c];
        }
    if (bad) failf("%s: %d samples differ", what, bad);
}

static void check_pixels(Session *s, uint32_t rowbytes, int width, int height, int channels,
                         void (*expect)(int x, int y, uint8_t *out), const char *what) {
    check_samples(s, rowbytes, width, height, channels, channels, expect, what);
}

static void p_rgba(int x, int y, uint8_t *o) {
    const png_rgb_triple *e = &p_palette[p_index(x, y)];
    o[0] = e->red, o[1] = e->green, o[2] = e->blue, o[3] = p_alpha[p_index(x, y)];
}
static void p_bgra(int x, int y, uint8_t *o) {
    uint8_t t[4];
    p_rgba(x, y, t);
    o[0] = t[2], o[1] = t[1], o[2] = t[0], o[3] = t[3];
}
static void p_plus_one(int x, int y, uint8_t *o) { o[0] = (uint8_t)(p_index(x, y) + 1); }
static void r_rgba8(int x, int y, uint8_t *o) {
    int c;
    for (c = 0; c < 4; ++c) o[c] = hi(r_sample(x, y, c));
}
static void r_little_endian(int x, int y, uint8_t *o) {
    int c;
    for (c = 0; c < 4; ++c) o[2 * c] = (uint8_t)r_sample(x, y, c), o[2 * c + 1] = hi(r_sample(x, y, c));
}
static void r_inverted(int x, int y, uint8_t *o) {
    int c;
    for (c = 0; c < 4; ++c)
        o[2 * c] = (uint8_t)~hi(r_sample(x, y, c)), o[2 * c + 1] = (uint8_t)~r_sample(x, y, c);
}
static void r_alpha_first_inverted(int x, int y, uint8_t *o) {
    o[0] = (uint8_t)(255 - hi(r_sample(x, y, 3)));
    o[1] = hi(r_sample(x, y, 0)), o[2] = hi(r_sample(x, y, 1)), o[3] = hi(r_sample(x, y, 2));
}
static void r_filler_before(int x, int y, uint8_t *o) {
    o[0] = 0x77;
    o[1] = hi(r_sample(x, y, 0)), o[2] = hi(r_sample(x, y, 1)), o[3] = hi(r_sample(x, y, 2));
}
/* Gray is weighed on the 16-bit samples, before they lose their low byte. */
static void r_gray(int x, int y, uint8_t *o) {
    uint32_t w = (6968u * r_sample(x, y, 0) + 23434u * r_sample(x, y, 1) + 2366u * r_sample(x, y, 2)) >> 15;
    o[0] = hi((uint16_t)w);
    o[1] = hi(r_sample(x, y, 3));
}
static void g_unpacked(int x, int y, uint8_t *o) { o[0] = g_value(x, y); }
static void g_inverted(int x, int y, uint8_t *o) { o[0] = (uint8_t)(3 - g_value(x, y)); }
static void g_shifted(int x, int y, uint8_t *o) { o[0] = (uint8_t)(g_value(x, y) >> 1); }
static void g_rgba(int x, int y, uint8_t *o) {
    o[0] = o[1] = o[2] = (uint8_t)(g_value(x, y) * 85);
    o[3] = g_value(x, y) == 2 ? 0 : 255;
}

static void check_p_rgba(Session *s, uint32_t rb) { check_pixels(s, rb, P_W, P_H, 4, p_rgba, "palette to rgb"); }
static void check_p_bgra(Session *s, uint32_t rb) { check_pixels(s, rb, P_W, P_H, 4, p_bgra, "expand, bgr"); }
static void check_p_rgb(Session *s, uint32_t rb) {
    check_pixels(s, rb, P_W, P_H, 3, p_rgba, "tRNS to alpha, strip alpha");
    CHECK(Z(png_get_color_type)(s->ctx, s->info) == COLOR_TYPE_RGB);
}
static void check_p_user(Session *s, uint32_t rb) {
    check_pixels(s, rb, P_W, P_H, 1, p_plus_one, "user transform");
    CHECK(user_transform_calls == P_H);
}

static void check_r_rgba8(Session *s, uint32_t rb) {
    char *name = NULL;
    int compression = -1;
    uint8_t *profile = NULL;
    uint32_t length = 0;
    png_color16_value *background = NULL;
    check_pixels(s, rb, R_W, R_H, 4, r_rgba8, "strip 16");
    CHECK(Z(png_get_iCCP)(s->ctx, s->info, &name, &compression, &profile, &length) == INFO_iCCP);
    CHECK(strcmp(name, "prof") == 0 && compression == 0 && length == sizeof icc_profile &&
          memcmp(profile, icc_profile, length) == 0);
    CHECK(Z(png_get_bKGD)(s->ctx, s->info, &background) == INFO_bKGD);
    CHECK(background->red == 0x1234 && background->green == 0x5678 && background->blue == 0x9ABC);
}
static void check_r_swapped(Session *s, uint32_t rb) {
    check_samples(s, rb, R_W, R_H, 4, 8, r_little_endian, "swap");
}
static void check_r_inverted(Session *s, uint32_t rb) {
    check_samples(s, rb, R_W, R_H, 4, 8, r_inverted, "write transform");
}
static void check_r_argb(Session *s, uint32_t rb) {
    check_pixels(s, rb, R_W, R_H, 4, r_alpha_first_inverted, "swap and invert alpha");
}
static void check_r_filler(Session *s, uint32_t rb) {
    check_pixels(s, rb, R_W, R_H, 4, r_filler_before, "strip alpha, filler");
}
static void check_r_gray(Session *s, uint32_t rb) {
    check_pixels(s, rb, R_W, R_H, 2, r_gray, "rgb to gray");
    CHECK(Z(png_get_rgb_to_gray_status)(s->ctx) == 1);
}
static void check_r_gray_fixed(Session *s, uint32_t rb) {
    CHECK(rb == R_W * 2 && Z(png_get_channels)(s->ctx, s->info) == 2);
    CHECK(Z(png_get_rgb_to_gray_status)(s->ctx) == 1);
}
static void check_r_background(Session *s, uint32_t rb) {
    const uint8_t *opaque = s->rows[0], *clear = s->rows[0] + 3;
    CHECK(rb == R_W * 3 && Z(png_get_channels)(s->ctx, s->info) == 3);
    CHECK(close_to(opaque[0], hi(r_sample(0, 0, 0))) && close_to(opaque[2], hi(r_sample(0, 0, 2))));
    CHECK(close_to(clear[0], 0x12) && close_to(clear[1], 0x56) && close_to(clear[2], 0x9A));
}

static void check_g_unpacked(Session *s, uint32_t rb) {
    png_color16_value *colour = NULL;
    png_color8_bits *sbit = NULL;
    int intent = -1, count = 0;
    int32_t gamma = 0;
    check_pixels(s, rb, G_W, G_H, 1, g_unpacked, "packing");
    CHECK(Z(png_get_tRNS)(s->ctx, s->info, NULL, &count, &colour) == INFO_tRNS);
    CHECK(count == 1 && colour->gray == 2);
    CHECK(Z(png_get_sBIT)(s->ctx, s->info, &sbit) == INFO_sBIT && sbit->gray == 1);
    CHECK(Z(png_get_sRGB)(s->ctx, s->info, &intent) == INFO_sRGB && intent == 0);
    CHECK(Z(png_get_gAMA_fixed)(s->ctx, s->info, &gamma) == INFO_gAMA && gamma == 45455);
    CHECK(Z(png_get_interlace_type)(s->ctx, s->info) == 1);
}
static void check_g_packswap(Session *s, uint32_t rb) {
    int x, y, bad = 0;
    CHECK(rb == 3);
    for (y = 0; y < G_H; ++y)
        for (x = 0; x < G_W; ++x) bad += ((s->rows[y][x / 4] >> (2 * (x % 4))) & 3) != g_value(x, y);
    CHECK(bad == 0);
}
static void check_g_rgba(Session *s, uint32_t rb) { check_pixels(s, rb, G_W, G_H, 4, g_rgba, "expand gray"); }
static void check_g_inverted(Session *s, uint32_t rb) { check_pixels(s, rb, G_W, G_H, 1, g_inverted, "invert mono"); }
static void check_g_shifted(Session *s, uint32_t rb) { check_pixels(s, rb, G_W, G_H, 1, g_shifted, "shift"); }

static const ReadCase read_cases[] = {
    {"palette to rgb", &png_p, req_palette_to_rgb, check_p_rgba},
    {"expand, bgr", &png_p, req_expand_bgr, check_p_bgra},
    {"tRNS to alpha, strip alpha", &png_p, req_trns_then_strip, check_p_rgb},
    {"user transform", &png_p, req_user, check_p_user},
    {"strip 16", &png_r, req_strip_16, check_r_rgba8},
    {"swap", &png_r, req_swap, check_r_swapped},
    {"swap and invert alpha", &png_r, req_alpha_first_inverted, check_r_argb},
    {"strip alpha, filler before", &png_r, req_filler_before, check_r_filler},
    {"rgb to gray", &png_r, req_rgb_to_gray, check_r_gray},
    {"rgb to gray, fixed weights", &png_r, req_rgb_to_gray_fixed, check_r_gray_fixed},
    {"gamma, background", &png_r, req_background, check_r_background},
    {"written through a write transform", &png_r_inverted, req_none, check_r_inverted},
    {"packing", &png_g, req_packing, check_g_unpacked},
    {"packswap", &png_g, req_packswap, check_g_packswap},
    {"expand, gray to rgb", &png_g, req_expand_gray_to_rgb, check_g_rgba},
    {"invert mono", &png_g, req_invert_mono, check_g_inverted},
    {"shift", &png_g, req_shift, check_g_shifted},
};

static void step_read_case(Session *s, void *arg) {
    const ReadCase *c = (const ReadCase *)arg;
    int passes;
    new_reader(s, c->image);
    Z(png_read_info)(s->ctx, s->info);
    passes = Z(png_set_interlace_handling)(s->ctx);
    CHECK(passes == (Z(png_get_interlace_type)(s->ctx, s->info) ? 7 : 1));
    c->request(s->ctx);
    c->check(s, read_rest(s));
}

/* png_read_png makes its own requests from a mask: strip 16 | bgr. */
static void step_read_png(Session *s, void *arg) {
    uint8_t **rows;
    int x, y, bad = 0;
    (void)arg;
    new_reader(s, &png_r);
    Z(png_read_png)(s->ctx, s->info, 0x0001 | 0x0080);
    rows = Z(png_get_rows)(s->ctx, s->info);
    CHECK(rows != NULL && Z(png_get_rowbytes)(s->ctx, s->info) == R_W * 4);
    if (rows == NULL) return;
    for (y = 0; y < R_H; ++y)
        for (x = 0; x < R_W; ++x) {
            const uint8_t *p = rows[y] + x * 4;
            bad += p[0] != hi(r_sample(x, y, 2)) || p[1] != hi(r_sample(x, y, 1)) ||
                   p[2] != hi(r_sample(x, y, 0)) || p[3] != hi(r_sample(x, y, 3));
        }
    CHECK(bad == 0);
}

/* A FILE through png_init_io, with the signature checked by the caller. */
static void step_read_file(Session *s, void *arg) {
    FILE *file = (FILE *)arg;
    uint8_t signature[8];
    rewind(file);
    CHECK(fread(signature, 1, 8, file) == 8);
    CHECK(Z(png_sig_cmp)(signature, 0, 8) == 0);
    new_reader(s, NULL);
    Z(png_init_io)(s->ctx, file);
    Z(png_set_sig_bytes)(s->ctx, 8);
    Z(png_read_info)(s->ctx, s->info);
    Z(png_set_interlace_handling)(s->ctx);
    Z(png_set_packing)(s->ctx);
    check_g_unpacked(s, read_rest(s));
}

/* An ancillary chunk with a broken CRC: dropped with a warning by default,
 * used silently when asked. */
typedef struct CrcCase {
    Buf *image;
    int quiet;
} CrcCase;

static void step_read_bad_crc(Session *s, void *arg) {
    const CrcCase *c = (const CrcCase *)arg;
    png_text_entry *texts = NULL;
    int count = 0;
    const png_text_entry *title;
    new_reader(s, c->image);
    if (c->quiet) Z(png_set_crc_action)(s->ctx, CRC_DEFAULT, CRC_QUIET_USE);
    Z(png_read_info)(s->ctx, s->info);
    read_rest(s);
    Z(png_get_text)(s->ctx, s->info, &texts, &count);
    title = find_text(texts, count, "Title");
    if (c->quiet) {
        CHECK(s->warnings == 0 && title != NULL && strcmp(title->text, "zedara") != 0);
    } else {
        CHECK(s->warnings == 1 && strcmp(s->warning, "tEXt: CRC error") == 0 && title == NULL);
    }
}

static uint32_t get_u32(const uint8_t *p) {
    return ((uint32_t)p[0] << 24) | ((uint32_t)p[1] << 16) | ((uint32_t)p[2] << 8) | p[3];
}

/* A copy of `from` with the last data byte of its first chunk of `type` changed. */
static Buf corrupt_chunk(const Buf *from, const char *type) {
    Buf copy;
    uint32_t pos = 8;
    memset(&copy, 0, sizeof copy);
    copy.data = (uint8_t *)malloc(from->size);
    if (copy.data == NULL) return copy;
    memcpy(copy.data, from->data, from->size);
    copy.size = copy.capacity = from->size;
    while (pos + 12 <= copy.size) {
        uint32_t length = get_u32(copy.data + pos);
        if (memcmp(copy.data + pos + 4, type, 4) == 0 && length > 0) {
            copy.data[pos + 8 + length - 1] ^= 0x01;
            break;
        }
        pos += 12 + length;
    }
    return copy;
}

/* ---- progressive reading ---- */

typedef struct Push {
    Buf *image;
    uint32_t slice;
    int infos, reports, ends;
    void (*check)(Session *s, uint32_t rowbytes);
} Push;

static void push_info(png_context *ctx, png_info_record *info) {
    Session *s = (Session *)Z(png_get_error_ptr)(ctx);
    Push *p = (Push *)Z(png_get_progressive_ptr)(ctx);
    p->infos++;
    Z(png_set_interlace_handling)(ctx);
    Z(png_set_packing)(ctx);
    Z(png_read_update_info)(ctx, info);
    alloc_rows(s, Z(png_get_image_height)(ctx, info), Z(png_get_rowbytes)(ctx, info));
}

static void push_row(png_context *ctx, uint8_t *row, uint32_t row_number, int pass) {
    Session *s = (Session *)Z(png_get_error_ptr)(ctx);
    Push *p = (Push *)Z(png_get_progressive_ptr)(ctx);
    (void)pass;
    p->reports++;
    if (s->rows != NULL && row_number < Z(png_get_image_height)(ctx, s->info))
        Z(png_progressive_combine_row)(ctx, s->rows[row_number], row);
}

static void push_end(png_context *ctx, png_info_record *info) {
    (void)info;
    ((Push *)Z(png_get_progressive_ptr)(ctx))->ends++;
}

static void step_push(Session *s, void *arg) {
    Push *p = (Push *)arg;
    uint32_t pos;
    new_reader(s, NULL);
    Z(png_set_progressive_read_fn)(s->ctx, p, push_info, push_row, push_end);
    CHECK(Z(png_get_progressive_ptr)(s->ctx) == p);
    for (pos = 0; pos < p->image->size; pos += p->slice) {
        uint32_t n = p->image->size - pos < p->slice ? p->image->size - pos : p->slice;
        Z(png_process_data)(s->ctx, s->info, p->image->data + pos, n);
    }
    CHECK(p->infos == 1 && p->ends == 1 && p->reports > 0);
    if (s->rows != NULL) p->check(s, Z(png_get_rowbytes)(s->ctx, s->info));
}

static void check_p_indices(Session *s, uint32_t rb) {
    int x, y, bad = 0;
    CHECK(rb == P_W);
    for (y = 0; y < P_H; ++y)
        for (x = 0; x < P_W; ++x) bad += s->rows[y][x] != p_index(x, y);
    CHECK(bad == 0);
}

/* ---- errors, warnings, memory, versions, time ---- */

static void step_raise(Session *s, void *arg) {
    new_writer(s, NULL);
    Z(png_error)(s->ctx, "stopped here");
    *(int *)arg = 1;
}

static void step_chunk_messages(Session *s, void *arg) {
    new_reader(s, &png_p);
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

    CHECK(Z(png_access_version_number)() == 10402);
    CHECK(strcmp(Z(png_get_Zozedaz_ver)(NULL), "1.4.2") == 0);
    CHECK(strcmp(Z(png_get_header_ver)(NULL), "1.4.2") == 0);
    CHECK(Z(png_get_copyright)(NULL) != NULL && Z(png_get_copyright)(NULL)[0] != '\0');
    CHECK(Z(png_get_header_version)(NULL) != NULL && Z(png_get_header_version)(NULL)[0] != '\0');
    CHECK(Z(png_sig_cmp)(png_signature, 0, 8) == 0);
    CHECK(Z(png_sig_cmp)((const uint8_t *)"\x89PNG\r\n\x1a\r", 0, 8) != 0);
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

    Z(png_convert_from_time_t)(&when, 0);
    CHECK(when.year == 1970 && when.month == 1 && when.day == 1 && when.hour == 0 &&
          when.minute == 0 && when.second == 0);
    when = may_2010();
    CHECK(strcmp(Z(png_convert_to_rfc1123)(s->ctx, &when), "6 May 2010 09:03:60 +0000") == 0);

    block = Z(png_malloc)(s->ctx, 100);
    CHECK(block != NULL);
    memset(block, 1, 100);
    Z(png_free)(s->ctx, block);
    block = Z(png_malloc_default)(s->ctx, 50);
    CHECK(block != NULL);
    Z(png_free_default)(s->ctx, block);
    Z(png_set_mem_fn)(s->ctx, &counts, count_malloc, count_free);
    CHECK(Z(png_get_mem_ptr)(s->ctx) == &counts);
    Z(png_free)(s->ctx, Z(png_malloc)(s->ctx, 10));
    CHECK(counts.allocs == 1 && counts.frees == 1);
    Z(png_set_mem_fn)(s->ctx, NULL, NULL, NULL);

    extra = Z(png_create_info_struct)(s->ctx);
    if (extra == NULL) give_up(s, "no information record");
    Z(png_set_oFFs)(s->ctx, extra, 1, 2, 0);
    CHECK(Z(png_get_valid)(s->ctx, extra, INFO_oFFs) == INFO_oFFs);
    Z(png_info_init_3)(&extra, (uint32_t)sizeof(png_info_record));
    CHECK(extra != NULL && Z(png_get_valid)(s->ctx, extra, 0xFFFF) == 0);
    Z(png_destroy_info_struct)(s->ctx, &extra);
    CHECK(extra == NULL);
}

/* ---- the calls, and the slots they did not reach ---- */

static void exercise(void) {
    Session s;
    ChunkLog log;
    WriteR write_r = {&png_r, 0, 0}, write_r_inverted = {&png_r_inverted, 1, 0};
    WriteG write_g = {&png_g, NULL}, write_g_file = {NULL, NULL};
    int reached = 0;
    size_t i;

    fill_icc_profile();
    MUST_RUN(step_misc, NULL);
    MUST_RUN(step_write_p, &png_p);
    MUST_RUN(step_write_r, &write_r);
    MUST_RUN(step_write_r, &write_r_inverted);
    MUST_RUN(step_write_g, &write_g);
    if (png_p.size == 0 || png_r.size == 0 || png_r_inverted.size == 0 || png_g.size == 0) {
        failf("%s", "the images were not written; nothing to read");
        return;
    }

    memset(&log, 0, sizeof log);
    MUST_RUN(step_read_p, &log);
    for (i = 0; i < sizeof read_cases / sizeof read_cases[0]; ++i)
        if (!run(&s, step_read_case, (void *)&read_cases[i]))
            failf("%s: unexpected error: %s", read_cases[i].name, s.error);
    MUST_RUN(step_read_png, NULL);

    write_g_file.file = tmpfile();
    if (write_g_file.file == NULL) {
        failf("%s", "no temporary file");
    } else {
        MUST_RUN(step_write_g, &write_g_file);
        MUST_RUN(step_read_file, write_g_file.file);
        fclose(write_g_file.file);
    }

    {
        Buf broken = corrupt_chunk(&png_p, "tEXt");
        CrcCase loud = {&broken, 0}, quiet = {&broken, 1};
        MUST_RUN(step_read_bad_crc, &loud);
        MUST_RUN(step_read_bad_crc, &quiet);
        free(broken.data);
    }

    CHECK(run(&s, step_raise, &reached) == 0 && reached == 0 && strcmp(s.error, "stopped here") == 0);
    memset(&log, 0, sizeof log);
    log.reject = 1;
    CHECK(run(&s, step_chunk_messages, &log) == 0 && strcmp(s.error, "wrTb: rejected") == 0);
    CHECK(s.warnings == 1 && strcmp(s.warning, "wrTa: noted") == 0);

    if (!push_reader_present()) {
        failf("%s", "the push reader's slots 90 to 93 are empty: the library was built without "
                    "png_set_progressive_read_fn, png_get_progressive_ptr, png_process_data, "
                    "png_progressive_combine_row");
    } else {
        Push interlaced = {&png_g, 7, 0, 0, 0, check_g_unpacked};
        Push palette = {&png_p, 1, 0, 0, 0, check_p_indices};
        MUST_RUN(step_push, &interlaced);
        MUST_RUN(step_push, &palette);
    }
}

static void check_all_called(void) {
    int i, missing = 0;
    for (i = 0; i < EXPECTED_COUNT; ++i)
        if (!called[expected[i].slot]) {
            failf("slot %d (%s) was never called through the table", expected[i].slot, expected[i].name);
            missing++;
        }
    for (i = 0; i < SLOT_COUNT; ++i)
        if (called[i] && zedaraStubsPtr[i + 2] == NULL) failf("empty slot %d was called", i);
    if (missing == 0) fprintf(stderr, "stub_table_tclclient: all %d operations called\n", EXPECTED_COUNT);
}

/* ---- loading the package ---- */

static int load_package(Tcl_Interp *interp, const char *build_dir) {
    const char *version;
    Tcl_SetVar(interp, "dir", build_dir, TCL_GLOBAL_ONLY);
    if (Tcl_Init(interp) == TCL_OK) {
        Tcl_SetVar(interp, "auto_path", build_dir,
                   TCL_GLOBAL_ONLY | TCL_APPEND_VALUE | TCL_LIST_ELEMENT);
    } else if (Tcl_Eval(interp, "source [file join $dir pkgIndex.tcl]") != TCL_OK) {
        /* Without the Tcl library, the build's own index still names the packages. */
        failf("no Tcl library and no package index: %s", Tcl_GetStringResult(interp));
        return 0;
    }
    version = Zedara_InitStubs(interp, ZEDARA_PACKAGE_VERSION, 1);
    if (version == NULL) {
        failf("package require zedara failed: %s", Tcl_GetStringResult(interp));
        return 0;
    }
    CHECK(strcmp(version, "1.4.2.0.3") == 0);
    CHECK(zedaraStubsPtr != NULL);
    return zedaraStubsPtr != NULL;
}

int main(int argc, char **argv) {
    Tcl_Interp *interp;
    if (argc != 2) {
        fprintf(stderr, "usage: %s BUILD_DIR\n", argv[0]);
        return 2;
    }
    Tcl_FindExecutable(argv[0]);
    interp = Tcl_CreateInterp();
    if (load_package(interp, argv[1])) {
        check_table();
        exercise();
        check_all_called();
    }
    Tcl_DeleteInterp(interp);
    free(png_p.data);
    free(png_r.data);
    free(png_r_inverted.data);
    free(png_g.data);
    fprintf(stderr, "stub_table_tclclient: %s (%d failed checks)\n", failures ? "FAILED" : "passed", failures);
    return failures ? 1 : 0;
}
