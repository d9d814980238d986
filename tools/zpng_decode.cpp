// SPDX-License-Identifier: Zlib
// Whole-image decoding through the public API, and the chunk walk.
#include "zpng_decode.hpp"

#include <zedara/png.h>
#include <zlib.h>

#include <cstring>

#include "zpng_protect.hpp"

namespace zpng {

// Decodes whole PNGs into rows of a requested form, by two routes that share their helpers, and
// walks a file's chunks without decoding it. Both routes create a read context, ask for the form's
// transformations, check the resulting size against `limits` before making room for the rows, then
// read the pixels. decode_sequential pulls bytes through a read callback, while decode_progressive
// pushes pieces in and is driven by header, row and end callbacks. Library errors reach on_error,
// which stores the text in the Decoded and leaves to the enclosing protect call; cleanup follows
// in either case.
Limits limits;

std::string limit_refusal(uint32_t width, uint32_t height, uint32_t rowbytes) {
    // Widened before multiplying: 100000 x 100000 is 10000000000 pixels, which 32 bits would wrap
    // to 1410065408. A size equal to a limit passes.
    const uint64_t pixels = uint64_t(width) * height;
    const uint64_t bytes = uint64_t(rowbytes) * height;
    const std::string size = std::to_string(width) + " x " + std::to_string(height);
    if (pixels > limits.max_pixels)
        return "the image is " + size + ", " + std::to_string(pixels) +
               " pixels, above the limit of " + std::to_string(limits.max_pixels) +
               " (raise it with --max-pixels)";
    if (bytes > limits.max_memory)
        return "the image is " + size + ", " + std::to_string(bytes) +
               " bytes of decoded rows, above the limit of " + std::to_string(limits.max_memory) +
               " (raise it with --max-memory)";
    return "";
}

void apply_read_limits(png_context *ctx) { png_set_chunk_malloc_max(ctx, limits.chunk_memory); }

namespace {

// The error and warning callbacks use `out`; `png` and `pos` serve read_bytes, which only the
// sequential route installs.
struct Session {
    const Bytes *png;
    size_t pos;
    Decoded *out;
};

void on_error(png_context *ctx, const char *message) {
    Decoded &d = *static_cast<Session *>(png_get_error_ptr(ctx))->out;
    // When the limit was the reason, `error` already holds the full explanation, and the short
    // text given to png_error must not replace it.
    if (!d.over_limit) d.error = library_message(message);
    leave_to_return_point(ctx);
}

void on_warning(png_context *ctx, const char *message) {
    static_cast<Session *>(png_get_error_ptr(ctx))
        ->out->warnings.push_back(library_message(message));
}

void read_bytes(png_context *ctx, uint8_t *data, uint32_t length) {
    auto *s = static_cast<Session *>(png_get_io_ptr(ctx));
    read_held_bytes(ctx, data, length, *s->png, s->pos);
}

// The requests that turn stored rows into the rows of `form`.  `unpacked`:
// low-depth gray moved into bytes with its values kept (not scaled).  The
// result is the reason the form cannot be had, or null.  A constant text,
// so that it can be raised from inside a callback.
const char *request_form(png_context *ctx, png_info_record *info, Form form, bool &unpacked) {
    unpacked = false;
    int ct = png_get_color_type(ctx, info);
    int depth = png_get_bit_depth(ctx, info);
    bool trns = png_get_valid(ctx, info, PNG_INFO_tRNS) != 0;
    // No form reduces 16-bit samples, so callers must expect two bytes per sample when
    // out_bit_depth is 16.
    switch (form) {
        case Form::native: break;
        case Form::pam:
            // Transparency needs an alpha channel, so these images are expanded, which also scales
            // low depths to 8 bits. Gray without it is only unpacked: a 4-bit 9 stays 9 out of 15,
            // where expansion would make it 153 out of 255.
            if (ct == PNG_COLOR_TYPE_PALETTE || trns)
                png_set_expand(ctx);
            else if (depth < 8)
                png_set_packing(ctx), unpacked = true;
            break;
        case Form::ppm:
            // palette to RGB without its transparency, gray to 8 bits
            if (ct == PNG_COLOR_TYPE_PALETTE || depth < 8) png_set_expand_gray_1_2_4_to_8(ctx);
            if (!(ct & PNG_COLOR_MASK_COLOR)) png_set_gray_to_rgb(ctx);
            if (ct & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(ctx);
            break;
        case Form::pgm:
            // The palette colour type includes the colour bit, so palette images are refused here
            // even if all their entries are gray.
            if (ct & PNG_COLOR_MASK_COLOR)
                return "a colour image cannot be written as PGM; use .ppm or .pam";
            if (depth < 8) png_set_packing(ctx), unpacked = true;
            if (ct & PNG_COLOR_MASK_ALPHA) png_set_strip_alpha(ctx);
            break;
    }
    return nullptr;
}

void take_header(png_context *ctx, png_info_record *info, Decoded &d) {
    d.width = png_get_image_width(ctx, info);
    d.height = png_get_image_height(ctx, info);
    d.bit_depth = png_get_bit_depth(ctx, info);
    d.color_type = png_get_color_type(ctx, info);
    d.interlace = png_get_interlace_type(ctx, info);
    d.has_transparency = png_get_valid(ctx, info, PNG_INFO_tRNS) != 0;
}

// The row format after png_read_update_info, and room for the rows.
void take_row_format(png_context *ctx, png_info_record *info, bool unpacked, Decoded &d) {
    d.out_bit_depth = png_get_bit_depth(ctx, info);
    d.out_channels = png_get_channels(ctx, info);
    d.out_color_type = png_get_color_type(ctx, info);
    d.rowbytes = png_get_rowbytes(ctx, info);
    // Unpacked bytes hold unscaled values, so their maximum follows d.bit_depth: 2 gives 3,
    // although out_bit_depth is 8. Otherwise 8 gives 255 and 16 gives 65535.
    d.sample_max = (1u << (unpacked ? d.bit_depth : d.out_bit_depth)) - 1;
    // Must come after the limit check, because this allocation is as large as the header asks for.
    d.pixels.assign(size_t(d.rowbytes) * d.height, 0);
}

void collect_texts(png_context *ctx, png_info_record *info, std::vector<TextEntry> &out) {
    png_text_entry *entries = nullptr;
    int count = 0;
    png_get_text(ctx, info, &entries, &count);
    for (int i = 0; i < count; ++i) {
        const png_text_entry &e = entries[i];
        // The zTXt value is tested first; the >= then takes in iTXt both plain and compressed, and
        // what is left is tEXt.
        const char *chunk = e.compression == PNG_TEXT_COMPRESSION_zTXt   ? "zTXt"
                            : e.compression >= PNG_ITXT_COMPRESSION_NONE ? "iTXt"
                                                                         : "tEXt";
        out.push_back({chunk, e.key ? e.key : "", e.text ? e.text : ""});
    }
}

}  // namespace

Decoded decode_sequential(const Bytes &png, Form form) {
    Decoded d;
    // The library keeps this address for its callbacks, so `s` and `d` must live until the context
    // is destroyed.
    Session s{&png, 0, &d};
    png_context *ctx = png_create_read_struct(ZEDARA_VERSION_TEXT, &s, on_error, on_warning);
    if (ctx == nullptr) {
        d.error = "cannot create a read context";
        return d;
    }
    png_info_record *info = png_create_info_struct(ctx);
    png_info_record *end_info = png_create_info_struct(ctx);
    png_set_read_fn(ctx, &s, read_bytes);
    apply_read_limits(ctx);

    bool unpacked = false;
    bool ok = protect(ctx, [&] { png_read_info(ctx, info); });
    if (ok) {
        // Taken before png_read_update_info, after which the getters describe the transformed rows
        // instead of the stored ones.
        take_header(ctx, info, d);
        const char *refused = request_form(ctx, info, form, unpacked);
        if (refused != nullptr) d.error = refused;
        ok = refused == nullptr && protect(ctx, [&] { png_read_update_info(ctx, info); });
    }
    if (ok) {
        // Measured on the transformed rows, which can be wider than the stored ones: a 1000-pixel
        // 8-bit palette row takes 1000 bytes in the file and 3000 as RGB.
        d.error = limit_refusal(d.width, d.height, png_get_rowbytes(ctx, info));
        ok = d.error.empty();
        d.over_limit = !ok;
    }
    // Declared outside the protected call, since an error leaves from inside it; the vector is
    // then released on the normal return.
    std::vector<uint8_t *> rows;
    if (ok) {
        take_row_format(ctx, info, unpacked, d);
        rows.resize(d.height);
        for (uint32_t y = 0; y < d.height; ++y) rows[y] = d.pixels.data() + size_t(y) * d.rowbytes;
        ok = protect(ctx, [&] {
            png_read_image(ctx, rows.data());
            // Reads on to IEND, so damage after the pixels fails the decode too; text chunks found
            // there land in `end_info`.
            png_read_end(ctx, end_info);
        });
    }
    // Done after a failure as well, so texts read before the error are still reported.
    collect_texts(ctx, info, d.texts);
    collect_texts(ctx, end_info, d.texts);
    if (!ok && d.error.empty()) d.error = "decoding failed";
    // Rows may be partly filled at the point of failure; an empty `pixels` keeps them from being
    // taken for an image. Header fields and warnings stay.
    if (!ok) d.pixels.clear();
    png_destroy_read_struct(&ctx, &info, &end_info);
    return d;
}

namespace {

struct PushSession {
    Decoded *out;
    Form form;
    bool unpacked;
    bool interlaced;
    bool ended;
};

PushSession &push_session(png_context *ctx) {
    return *static_cast<PushSession *>(png_get_progressive_ptr(ctx));
}

// The header callback: the library calls come first, since an error leaves
// from inside them; the bookkeeping after.
void on_push_info(png_context *ctx, png_info_record *info) {
    PushSession &s = push_session(ctx);
    const char *refused = request_form(ctx, info, s.form, s.unpacked);
    // Does not return: on_error records the text and leaves to the protect call in
    // decode_progressive.
    if (refused != nullptr) png_error(ctx, refused);
    s.interlaced = png_get_interlace_type(ctx, info) != 0;
    // Has to be requested before png_read_update_info, which fixes the row transformations.
    if (s.interlaced) png_set_interlace_handling(ctx);
    png_read_update_info(ctx, info);
    take_header(ctx, info, *s.out);
    if (!limit_refusal(s.out->width, s.out->height, png_get_rowbytes(ctx, info)).empty()) {
        // The text is stored and `over_limit` set before png_error, because on_error reads the
        // flag and nothing after that call runs. The string temporaries are gone by then too.
        s.out->error = limit_refusal(s.out->width, s.out->height, png_get_rowbytes(ctx, info));
        s.out->over_limit = true;
        png_error(ctx, "over the limit");
    }
    take_row_format(ctx, info, s.unpacked, *s.out);
}

void on_push_row(png_context *ctx, uint8_t *row, uint32_t row_number, int) {
    PushSession &s = push_session(ctx);
    Decoded &d = *s.out;
    // For interlaced images the library passes a null row where a pass brings nothing new; the row
    // built up so far must then stay as it is.
    if (row == nullptr || row_number >= d.height || d.pixels.empty()) return;
    uint8_t *dst = d.pixels.data() + size_t(row_number) * d.rowbytes;
    if (s.interlaced)
        png_progressive_combine_row(ctx, dst, row);  // this pass's pixels only
    else
        std::memcpy(dst, row, d.rowbytes);
}

void on_push_end(png_context *ctx, png_info_record *) { push_session(ctx).ended = true; }

}  // namespace

Decoded decode_progressive(const Bytes &png, Form form, size_t piece) {
    Decoded d;
    // Two user pointers are in play: on_error and on_warning get this Session, the progressive
    // callbacks the PushSession, and both lead to the same `d`.
    Session errors{&png, 0, &d};
    PushSession s{&d, form, false, false, false};
    png_context *ctx = png_create_read_struct(ZEDARA_VERSION_TEXT, &errors, on_error, on_warning);
    if (ctx == nullptr) {
        d.error = "cannot create a read context";
        return d;
    }
    png_info_record *info = png_create_info_struct(ctx);
    apply_read_limits(ctx);
    // A step of 0 would never advance the loop below.
    if (piece == 0) piece = 1;
    // Each piece is copied into a buffer of its own, as arriving data would be.
    Bytes slice(piece);
    bool ok = protect(ctx, [&] {
        png_set_progressive_read_fn(ctx, &s, on_push_info, on_push_row, on_push_end);
        // A 10-byte input with piece 4 goes in as 4, 4 and 2 bytes. Feeding stops once on_push_end
        // has run, so pieces after IEND are not processed.
        for (size_t at = 0; at < png.size() && !s.ended; at += piece) {
            size_t n = png.size() - at < piece ? png.size() - at : piece;
            std::memcpy(slice.data(), png.data() + at, n);
            png_process_data(ctx, info, slice.data(), uint32_t(n));
        }
    });
    // Running out of input raises no library error here, so the missing end has to be noticed by
    // the flag.
    if (ok && !s.ended) {
        d.error = "the datastream ends before IEND";
        ok = false;
    }
    collect_texts(ctx, info, d.texts);
    if (!ok && d.error.empty()) d.error = "decoding failed";
    if (!ok) d.pixels.clear();
    png_destroy_read_struct(&ctx, &info, nullptr);
    return d;
}

// Appends to `chunks` without clearing it. True means only that the signature is there; damage
// shows in the entries' `truncated` and `crc_ok`. `*end` is the offset after the last whole chunk,
// which is where a truncated chunk or a leftover of under 8 bytes begins, and 0 without a
// signature.
bool walk_chunks(const Bytes &png, std::vector<ChunkEntry> &chunks, size_t *end) {
    static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (end != nullptr) *end = 0;
    if (png.size() < 8 || std::memcmp(png.data(), signature, 8) != 0) return false;
    size_t at = 8;
    while (at + 8 <= png.size()) {
        const uint8_t *p = png.data() + at;
        ChunkEntry c;
        c.offset = at;
        c.length = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        // Unprintable bytes become '?', so a type is always four characters that can go into a
        // message.
        for (int i = 4; i < 8; ++i) c.type += (p[i] >= 32 && p[i] < 127) ? char(p[i]) : '?';
        // The data and the 4-byte CRC must both fit. The sum is 64-bit because a length near
        // 4294967295 would wrap and look small; the left side cannot go negative, thanks to the
        // loop condition.
        if (png.size() - at - 8 < uint64_t(c.length) + 4) {
            c.truncated = true;
            chunks.push_back(c);
            break;
        }
        // A PNG CRC covers the type and the data but not the length, hence the start at p + 4 and
        // the 4 extra bytes.
        uint32_t crc = uint32_t(crc32(0, p + 4, uInt(c.length + 4)));
        const uint8_t *stored = p + 8 + c.length;
        uint32_t want = (uint32_t(stored[0]) << 24) | (uint32_t(stored[1]) << 16) |
                        (uint32_t(stored[2]) << 8) | stored[3];
        c.crc_ok = crc == want;
        c.crc_stored = want;
        c.crc_computed = crc;
        chunks.push_back(c);
        // Length, type and CRC take 12 bytes beside the data: an IHDR of 13 bytes at offset 8 puts
        // the next chunk at 33.
        at += 12 + size_t(c.length);
        if (c.type == "IEND") break;
    }
    if (end != nullptr) *end = at;
    return true;
}

// Covers the row bytes alone, not the size or format, so sums are comparable only between decodes
// of the same form. After a failed decode `pixels` is empty and the result is 0.
uint32_t pixel_checksum(const Decoded &d) {
    return uint32_t(crc32(0, d.pixels.data(), uInt(d.pixels.size())));
}

const char *color_type_name(int color_type) {
    switch (color_type) {
        case PNG_COLOR_TYPE_GRAY: return "gray";
        case PNG_COLOR_TYPE_RGB: return "RGB";
        case PNG_COLOR_TYPE_PALETTE: return "palette";
        case PNG_COLOR_TYPE_GRAY_ALPHA: return "gray+alpha";
        case PNG_COLOR_TYPE_RGB_ALPHA: return "RGBA";
        default: return "unknown";
    }
}

}  // namespace zpng
