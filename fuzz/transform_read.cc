// SPDX-License-Identifier: Zlib
// libFuzzer target: both readers on arbitrary bytes with read requests
// chosen from the input, rows into blocks of exactly the announced size,
// and the push reader's pixels compared with the sequential reader's.
//
// Byte 0 chooses the reading policies (as in read_info.cc).  Bytes 1 to 3
// choose the requests, one bit each (see `requests`).  Byte 4 seeds the push
// slice sizes (1 to 64 bytes each, or everything at once when 0).  The rest
// is the datastream.  Every row is its own allocation of png_get_rowbytes
// bytes, so that a row written past its end shows up under
// AddressSanitizer; when both readers finish, their rows must be equal.
#include <zedara/png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Allocations of more than 8 MiB get a null pointer from `capped_malloc`, so a length taken from
// the input can't claim unbounded memory.
constexpr uint32_t largest_block = 8u << 20;
constexpr uint32_t largest_image = 2u << 20;
constexpr uint32_t largest_side = 4096;

// One buffer serves both readers because they run one after the other; each calls setjmp again
// before its first library call that may fail, so `on_error` lands in the reader now running.
jmp_buf failure;

void on_error(png_context *, const char *) { longjmp(failure, 1); }
void on_warning(png_context *, const char *) {}

void *capped_malloc(png_context *ctx, uint32_t size) {
    return size > largest_block ? nullptr : png_malloc_default(ctx, size);
}

png_rgb_triple quantize_palette[8] = {{0, 0, 0},     {255, 0, 0},   {0, 255, 0},   {0, 0, 255},
                                      {255, 255, 0}, {0, 255, 255}, {255, 0, 255}, {255, 255, 255}};
const png_color16_value background{0, 90, 60, 30, 90};
png_color8_bits shift_bits{3, 5, 4, 6, 7};

using Request = void (*)(png_context *);
// The position in this table is the bit number in the mask: byte 2 equal to 0x01 sets bit 8 and so
// requests gamma. Moving or inserting an entry changes what stored inputs mean. Some setters
// appear more than once with other arguments, and the later entry is called later.
const Request requests[] = {
    png_set_expand,
    png_set_strip_16,
    png_set_strip_alpha,
    png_set_tRNS_to_alpha,
    png_set_gray_to_rgb,
    [](png_context *c) { png_set_rgb_to_gray(c, 1, -1, -1); },
    [](png_context *c) { png_set_background(c, &background, 1, 0, 1.0); },
    [](png_context *c) { png_set_background(c, &background, 2, 1, 1.0); },
    [](png_context *c) { png_set_gamma(c, 2.2, 0.45455); },
    [](png_context *c) { png_set_quantize(c, quantize_palette, 8, 8, nullptr, 1); },
    png_set_packing,
    png_set_packswap,
    [](png_context *c) { png_set_shift(c, &shift_bits); },
    png_set_invert_mono,
    png_set_bgr,
    [](png_context *c) { png_set_filler(c, 0xBEEF, PNG_FILLER_AFTER); },
    [](png_context *c) { png_set_add_alpha(c, 0x1234, PNG_FILLER_BEFORE); },
    png_set_invert_alpha,
    png_set_swap_alpha,
    png_set_swap,
    [](png_context *c) { png_set_rgb_to_gray(c, 1, 0.5, 0.25); },
    [](png_context *c) { png_set_background(c, &background, 3, 0, 1.5); },
    [](png_context *c) { png_set_filler(c, 0x77, PNG_FILLER_BEFORE); },
    png_set_palette_to_rgb,
};
constexpr int request_count = int(sizeof requests / sizeof requests[0]);
// The mask is built from three bytes, so a 25th request could not be selected.
static_assert(request_count <= 24);

int take_odd_chunks(png_context *, png_unknown_record *chunk) { return int(chunk->size & 1); }

// Both readers are configured with the same byte, since a difference in policy could make their
// rows differ. For example, 0x0C gives critical CRC action 4 and ancillary action 1.
void configure(png_context *ctx, uint8_t config) {
    png_set_crc_action(ctx, config & 7, (config >> 3) & 7);
    png_set_chunk_malloc_max(ctx, 1u << 20);
    png_set_chunk_cache_max(ctx, 32);
    png_set_user_limits(ctx, largest_side, largest_side);
    if (config & 0x40) png_set_keep_unknown_chunks(ctx, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
    if (config & 0x80) png_set_read_user_chunk_fn(ctx, nullptr, take_odd_chunks);
}

// Rows of exactly `rowbytes` bytes each.
struct Rows {
    // Owned through plain pointers: copying a Rows shares the blocks, and only one copy may go to
    // `free_rows`.
    uint8_t **rows = nullptr;
    // `height` counts the rows allocated so far, and equals the image height only once `announce`
    // has returned true.
    uint32_t height = 0, rowbytes = 0;
    bool complete = false;
};

void free_rows(Rows &r) {
    if (r.rows != nullptr)
        for (uint32_t y = 0; y < r.height; ++y) std::free(r.rows[y]);
    std::free(r.rows);
    r = Rows{};
}

// Requests, update, and rows for the announced format; false when the image
// is too large to keep.
bool announce(png_context *ctx, png_info_record *info, uint32_t mask, Rows &r) {
    // Requests have to precede png_read_update_info, which settles the output format; the row size
    // is read only after it.
    for (int k = 0; k < request_count; ++k)
        if (mask & (1u << k)) requests[k](ctx);
    png_set_interlace_handling(ctx);
    png_read_update_info(ctx, info);
    r.rowbytes = png_get_rowbytes(ctx, info);
    uint32_t height = png_get_image_height(ctx, info);
    // The product is taken in 64 bits before the comparison. 512 rows of 4096 bytes make exactly 2
    // MiB and are still accepted.
    if (uint64_t(r.rowbytes) * height > largest_image || r.rowbytes == 0) return false;
    r.rows = static_cast<uint8_t **>(std::calloc(height, sizeof(uint8_t *)));
    if (r.rows == nullptr) return false;
    for (uint32_t y = 0; y < height; ++y) {
        // Zeroed, so that bytes neither reader writes compare equal instead of holding leftover
        // heap contents.
        r.rows[y] = static_cast<uint8_t *>(std::calloc(r.rowbytes, 1));
        if (r.rows[y] == nullptr) return false;
        // Advanced only after the allocation succeeded: if row 3 fails, height is 3 and
        // `free_rows` releases rows 0 to 2.
        r.height = y + 1;
    }
    return true;
}

png_context *new_context() {
    return png_create_read_struct_2("1.4.2", nullptr, on_error, on_warning, nullptr, capped_malloc,
                                    nullptr);
}

struct Input {
    const uint8_t *png;
    size_t size;
};

// The image-data read sequentially; rows stay empty when it is too large.
Rows read_sequentially(Input in, uint8_t config, uint32_t mask) {
    // Static because automatic variables changed after setjmp are indeterminate after the jump;
    // the captureless read callback also needs `source` and `pos` without a capture. The values
    // outlive the call, so they are reset each time. The old rows are not freed here, as they
    // belong to the caller.
    static Rows r;
    static png_info_record *info;
    static png_context *ctx;
    static size_t pos;
    r = Rows{};
    info = nullptr;
    pos = 0;
    ctx = new_context();
    if (ctx == nullptr) return r;
    static Input source;
    source = in;
    png_set_read_fn(ctx, nullptr, [](png_context *c, uint8_t *out, uint32_t n) {
        // `pos` never passes `size`, so the subtraction can't wrap. With 2 bytes left and 4
        // wanted, png_error jumps out before the copy.
        if (source.size - pos < n) png_error(c, "Read Error");
        std::memcpy(out, source.png + pos, n);
        pos += n;
    });
    if (setjmp(failure) == 0) {
        info = png_create_info_struct(ctx);
        if (info != nullptr) {
            configure(ctx, config);
            png_read_info(ctx, info);
            if (announce(ctx, info, mask, r)) {
                png_read_image(ctx, r.rows);
                png_read_end(ctx, nullptr);
                // Reached only if no error jumped out earlier; a partly read image is still
                // returned, for freeing, but not compared.
                r.complete = true;
            }
        }
    }
    png_destroy_read_struct(&ctx, &info, nullptr);
    return r;
}

struct PushState {
    uint32_t mask;
    Rows rows;
    bool kept;
    bool ended;
};

// Runs when the header is known and before any row, the point where the sequential reader calls
// `announce` too.
void on_info(png_context *ctx, png_info_record *info) {
    auto *st = static_cast<PushState *>(png_get_progressive_ptr(ctx));
    st->kept = announce(ctx, info, st->mask, st->rows);
}

void on_row(png_context *ctx, uint8_t *row, uint32_t row_number, int) {
    auto *st = static_cast<PushState *>(png_get_progressive_ptr(ctx));
    // A null row means this interlace pass brings nothing new for it. Without `kept`, the row
    // table may be missing or partly filled and must not be indexed.
    if (row == nullptr || !st->kept) return;
    if (row_number >= st->rows.height) std::abort();  // a row outside the image
    // Merges the pass's pixels into what earlier passes left in the row.
    png_progressive_combine_row(ctx, st->rows.rows[row_number], row);
}

void on_end(png_context *ctx, png_info_record *) {
    static_cast<PushState *>(png_get_progressive_ptr(ctx))->ended = true;
}

Rows read_pushed(Input in, uint8_t config, uint32_t mask, uint32_t slice_seed) {
    static PushState st;
    static png_info_record *info;
    static png_context *ctx;
    static uint8_t *slice;
    st = PushState{mask, Rows{}, false, false};
    info = nullptr;
    // Room for the whole input, since seed 0 pushes it in one slice; at least 1 byte, so null
    // means failure.
    slice = static_cast<uint8_t *>(std::malloc(in.size ? in.size : 1));
    ctx = new_context();
    if (ctx != nullptr && slice != nullptr && setjmp(failure) == 0) {
        info = png_create_info_struct(ctx);
        if (info != nullptr) {
            configure(ctx, config);
            png_set_progressive_read_fn(ctx, &st, on_info, on_row, on_end);
            uint32_t state = slice_seed;
            size_t at = 0;
            while (at < in.size) {
                size_t n = in.size - at;
                // The high bits of the state pick the size, as the low bits of such a generator
                // repeat quickly. Seed 1 gives a first slice of 7 bytes.
                if (state != 0) {
                    state = state * 1103515245u + 12345u;
                    size_t piece = 1 + ((state >> 16) % 64);
                    if (piece < n) n = piece;
                }
                std::memcpy(slice, in.png + at, n);
                png_process_data(ctx, info, slice, uint32_t(n));
                // If the reader still used the old slice later, it would see these bytes and its
                // rows could differ from the sequential ones.
                std::memset(slice, 0xA5, n);
                at += n;
            }
            // A truncated stream can leave the loop without an error, so the end callback must
            // have run as well.
            st.rows.complete = st.kept && st.ended;
        }
    }
    png_destroy_read_struct(&ctx, &info, nullptr);
    std::free(slice);
    return st.rows;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    if (size < 5 || size > (1u << 22)) return 0;
    const uint32_t mask = uint32_t(data[1]) | uint32_t(data[2]) << 8 | uint32_t(data[3]) << 16;
    const Input in{data + 5, size - 5};
    Rows seq = read_sequentially(in, data[0], mask);
    Rows push = read_pushed(in, data[0], mask, data[4]);
    // Both readers finished: the same rows.
    if (seq.complete && push.complete) {
        // Sizes are checked first, because the comparison below uses one reader's height and row
        // size for both.
        if (seq.height != push.height || seq.rowbytes != push.rowbytes) std::abort();
        for (uint32_t y = 0; y < seq.height; ++y)
            if (std::memcmp(seq.rows[y], push.rows[y], seq.rowbytes) != 0) std::abort();
    }
    free_rows(seq);
    free_rows(push);
    return 0;
}
