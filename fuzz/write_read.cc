// SPDX-License-Identifier: Zlib
// libFuzzer target: a valid image built from the input, written with
// settings from the input, read back by both readers: the pixels must come
// back as they were.
//
// Byte 0: colour type and bit depth (one of the 15 valid pairs) and
// interlacing.  Bytes 1 and 2: width and height (1 to 64).  Byte 3: filter
// selection and compression level.  Byte 4: chunks to add (tRNS, text,
// gAMA).  The rest gives the pixel bytes, repeated as needed.
#include <zedara/png.h>

#include <csetjmp>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace {

// Fuzz entry point that turns one input into a small image, encodes it to memory and decodes that
// stream twice, once with pull reads and once with pushed slices. LLVMFuzzerTestOneInput builds
// the image, then runs write_image, read_back and push_back in that order and compares both
// results with the source pixels. Library errors reach on_error, which jumps to the setjmp most
// recently armed in this shared buffer, so each of the three helpers arms it for itself. A
// mismatch or an unexpected error ends in abort, which libFuzzer reports as a crash.
jmp_buf failure;

// png_error is declared noreturn, so this handler must leave by longjmp and not return.
void on_error(png_context *, const char *) { longjmp(failure, 1); }
void on_warning(png_context *, const char *) {}

struct Format {
    int color_type, bit_depth, channels;
};
// Indexed by the low seven bits of input byte 0, modulo 15, so reordering rows changes what saved
// inputs mean.
constexpr Format formats[15] = {
    {PNG_COLOR_TYPE_GRAY, 1, 1},        {PNG_COLOR_TYPE_GRAY, 2, 1},
    {PNG_COLOR_TYPE_GRAY, 4, 1},        {PNG_COLOR_TYPE_GRAY, 8, 1},
    {PNG_COLOR_TYPE_GRAY, 16, 1},       {PNG_COLOR_TYPE_RGB, 8, 3},
    {PNG_COLOR_TYPE_RGB, 16, 3},        {PNG_COLOR_TYPE_PALETTE, 1, 1},
    {PNG_COLOR_TYPE_PALETTE, 2, 1},     {PNG_COLOR_TYPE_PALETTE, 4, 1},
    {PNG_COLOR_TYPE_PALETTE, 8, 1},     {PNG_COLOR_TYPE_GRAY_ALPHA, 8, 2},
    {PNG_COLOR_TYPE_GRAY_ALPHA, 16, 2}, {PNG_COLOR_TYPE_RGB_ALPHA, 8, 4},
    {PNG_COLOR_TYPE_RGB_ALPHA, 16, 4},
};

struct Image {
    uint32_t width, height, rowbytes;
    Format format;
    bool interlaced;
    uint8_t *pixels;  // height rows of rowbytes, padding bits zero
};

// The encoded datastream, grown as the writer hands over bytes.
struct Encoded {
    uint8_t *bytes;
    size_t size, capacity;
};

void sink_write(png_context *ctx, uint8_t *data, uint32_t n) {
    auto *out = static_cast<Encoded *>(png_get_io_ptr(ctx));
    // Doubling the needed size keeps reallocations few: a first write of 8 bytes allocates 16. If
    // realloc fails, png_error does not return and out->bytes still holds the old block for its
    // owner.
    if (out->size + n > out->capacity) {
        size_t grown = (out->size + n) * 2;
        auto *block = static_cast<uint8_t *>(std::realloc(out->bytes, grown));
        if (block == nullptr) png_error(ctx, "out of memory");
        out->bytes = block;
        out->capacity = grown;
    }
    std::memcpy(out->bytes + out->size, data, n);
    out->size += n;
}
void sink_flush(png_context *) {}

bool write_image(const Image &img, uint8_t settings, uint8_t extras, Encoded &out) {
    // Static because longjmp leaves automatic variables changed after setjmp indeterminate, and
    // the cleanup below needs these after an error. They persist between inputs, so each call
    // resets them.
    static png_context *ctx;
    static png_info_record *info;
    static uint8_t **rows;
    static bool ok;
    ok = false;
    info = nullptr;
    rows = static_cast<uint8_t **>(std::malloc(sizeof(uint8_t *) * img.height));
    ctx = png_create_write_struct("1.4.2", nullptr, on_error, on_warning);
    if (ctx != nullptr && rows != nullptr && setjmp(failure) == 0) {
        info = png_create_info_struct(ctx);
        png_set_write_fn(ctx, &out, sink_write, sink_flush);
        png_set_IHDR(ctx, info, img.width, img.height, img.format.bit_depth, img.format.color_type,
                     img.interlaced ? 1 : 0, 0, 0);
        png_rgb_triple palette[256];
        for (int i = 0; i < 256; ++i) palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i * 7)};
        // The palette gets one entry for each value a pixel can hold, such as 16 at depth 4, so no
        // pixel indexes past it.
        if (img.format.color_type == PNG_COLOR_TYPE_PALETTE)
            png_set_PLTE(ctx, info, palette, 1 << img.format.bit_depth);
        if (extras & 1) {
            uint8_t alpha[4] = {0, 128, 255, 7};
            // Gray is 1 so that the key fits even one-bit samples. Colour types with an alpha
            // channel get no tRNS, as PNG forbids it there.
            png_color16_value key{0, 1, 2, 3, 1};
            if (img.format.color_type == PNG_COLOR_TYPE_PALETTE)
                png_set_tRNS(ctx, info, alpha, 4, nullptr);
            else if (!(img.format.color_type & PNG_COLOR_MASK_ALPHA))
                png_set_tRNS(ctx, info, nullptr, 0, &key);
        }
        char key[] = "Comment", text[] = "", lang[] = "en";
        png_text_entry entry{};
        entry.key = key;
        entry.text = text;
        entry.lang = lang;
        entry.lang_key = key;
        // Bit 1 picks iTXt over tEXt but matters only when bit 2 adds the entry: extras 6 writes
        // iTXt, 4 writes tEXt, 2 writes neither.
        entry.compression =
            (extras >> 1) & 1 ? PNG_ITXT_COMPRESSION_NONE : PNG_TEXT_COMPRESSION_NONE;
        if (extras & 4) png_set_text(ctx, info, &entry, 1);
        if (extras & 8) png_set_gAMA(ctx, info, 0.45455);
        // The low five bits shift onto the PNG_FILTER_SEL flags: 0x01 gives 0x08 (none), 0x1F
        // gives 0xF8 (all). Zero would select no filter, so it falls back to none.
        png_set_filter(ctx, 0,
                       (settings & 0x1F) << 3 ? (settings & 0x1F) << 3 : PNG_FILTER_SEL_NONE);
        // The top three bits give levels 2 to 9.
        png_set_compression_level(ctx, (settings >> 5) + 2);
        // Rows point straight into the source pixels, which are also the reference for the final
        // comparison.
        for (uint32_t y = 0; y < img.height; ++y) rows[y] = img.pixels + size_t(y) * img.rowbytes;
        png_write_info(ctx, info);
        png_write_image(ctx, rows);
        png_write_end(ctx, info);
        ok = true;
    }
    // Reached after success and after a longjmp alike; the encoded bytes stay with the caller.
    png_destroy_write_struct(&ctx, &info);
    std::free(rows);
    return ok;
}

// Sequential reading of the stored rows; the rows into `out`.
void read_back(const Encoded &png, uint8_t *out, const Image &img) {
    static png_context *ctx;
    static png_info_record *info;
    static size_t pos;
    // The read callback is a captureless lambda, so it can reach the stream and position only
    // through statics.
    static const Encoded *source;
    static uint8_t **rows;
    source = &png;
    pos = 0;
    info = nullptr;
    rows = static_cast<uint8_t **>(std::malloc(sizeof(uint8_t *) * img.height));
    ctx = png_create_read_struct("1.4.2", nullptr, on_error, on_warning);
    if (ctx == nullptr || rows == nullptr) std::abort();
    if (setjmp(failure) != 0) std::abort();  // a written image must read back
    info = png_create_info_struct(ctx);
    png_set_read_fn(ctx, nullptr, [](png_context *c, uint8_t *o, uint32_t n) {
        if (source->size - pos < n) png_error(c, "Read Error");
        std::memcpy(o, source->bytes + pos, n);
        pos += n;
    });
    png_read_info(ctx, info);
    png_set_interlace_handling(ctx);
    png_read_update_info(ctx, info);
    // The output buffer was sized from img.rowbytes, so a different decoded row size must stop
    // here before rows are stored.
    if (png_get_rowbytes(ctx, info) != img.rowbytes) std::abort();
    for (uint32_t y = 0; y < img.height; ++y) rows[y] = out + size_t(y) * img.rowbytes;
    png_read_image(ctx, rows);
    png_read_end(ctx, info);
    png_destroy_read_struct(&ctx, &info, nullptr);
    std::free(rows);
}

// The push reader, a byte at a time.
struct Pushed {
    uint8_t *out;
    uint32_t rowbytes;
    bool ended;
};
void push_row(png_context *ctx, uint8_t *row, uint32_t y, int) {
    auto *p = static_cast<Pushed *>(png_get_progressive_ptr(ctx));
    // A null row means this pass brought nothing new. Otherwise the pass's pixels merge into the
    // output row, which must keep what earlier passes left.
    if (row != nullptr) png_progressive_combine_row(ctx, p->out + size_t(y) * p->rowbytes, row);
}
// Runs before any row arrives, and does the setup that read_back does between png_read_info and
// the first row.
void push_info(png_context *ctx, png_info_record *info) {
    png_set_interlace_handling(ctx);
    png_read_update_info(ctx, info);
}
void push_end(png_context *ctx, png_info_record *) {
    static_cast<Pushed *>(png_get_progressive_ptr(ctx))->ended = true;
}

void push_back(const Encoded &png, uint8_t *out, const Image &img) {
    static png_context *ctx;
    static png_info_record *info;
    static Pushed p;
    p = Pushed{out, img.rowbytes, false};
    ctx = png_create_read_struct("1.4.2", nullptr, on_error, on_warning);
    if (ctx == nullptr) std::abort();
    if (setjmp(failure) != 0) std::abort();
    info = png_create_info_struct(ctx);
    png_set_progressive_read_fn(ctx, &p, push_info, push_row, push_end);
    // Slices are seven bytes, so the eight-byte signature and every eight-byte chunk header
    // straddle two calls and exercise the reader's buffering.
    for (size_t at = 0; at < png.size; at += 7) {
        size_t n = png.size - at < 7 ? png.size - at : 7;
        png_process_data(ctx, info, png.bytes + at, uint32_t(n));
    }
    // Catches a stream that raised no error yet never reached IEND.
    if (!p.ended) std::abort();
    png_destroy_read_struct(&ctx, &info, nullptr);
}

// Bits past the last pixel of a row carry nothing, and readers differ in
// what they leave there: zeroed before comparing.
void clear_padding(uint8_t *pixels, const Image &img, uint32_t bits) {
    // Pixels fill a byte from its high bits: width 5 at 1 bit uses 5 bits, so the mask is 0xF8.
    // Zero means the row ends on a byte boundary.
    const uint32_t used = (img.width * bits) % 8;
    if (used == 0) return;
    for (uint32_t y = 0; y < img.height; ++y)
        pixels[size_t(y) * img.rowbytes + img.rowbytes - 1] &= uint8_t(0xFF << (8 - used));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    // Five settings bytes plus at least one pixel byte; with size 5 the modulo below would divide
    // by zero.
    if (size < 6) return 0;
    Image img;
    img.format = formats[(data[0] & 0x7F) % 15];
    img.interlaced = (data[0] & 0x80) != 0;
    img.width = 1 + data[1] % 64;
    img.height = 1 + data[2] % 64;
    const uint32_t bits = uint32_t(img.format.bit_depth) * img.format.channels;
    // Rounds up to whole bytes: 5 pixels of 4 bits are 20 bits, giving 3 bytes.
    img.rowbytes = (img.width * bits + 7) / 8;
    const size_t total = size_t(img.rowbytes) * img.height;
    img.pixels = static_cast<uint8_t *>(std::malloc(total));
    for (size_t i = 0; i < total; ++i) img.pixels[i] = data[5 + i % (size - 5)];
    clear_padding(img.pixels, img, bits);
    Encoded png{nullptr, 0, 0};
    if (!write_image(img, data[3], data[4], png)) std::abort();  // valid images are written
    // Zero-filled so that pixels a reader never delivers have a fixed value when compared.
    auto *seq = static_cast<uint8_t *>(std::calloc(total, 1));
    auto *push = static_cast<uint8_t *>(std::calloc(total, 1));
    read_back(png, seq, img);
    push_back(png, push, img);
    clear_padding(seq, img, bits);
    clear_padding(push, img, bits);
    if (std::memcmp(seq, img.pixels, total) != 0) std::abort();
    if (std::memcmp(push, img.pixels, total) != 0) std::abort();
    std::free(seq);
    std::free(push);
    std::free(png.bytes);
    std::free(img.pixels);
    return 0;
}
