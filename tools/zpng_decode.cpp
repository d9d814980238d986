// Whole-image decoding through the public API, and the chunk walk.
#include "zpng_decode.hpp"

#include <zedara/png.h>
#include <zlib.h>

#include <csetjmp>
#include <cstring>

namespace zpng {
namespace {

struct Session {
    const Bytes *png;
    size_t pos;
    Decoded *out;
};

void on_error(png_context *ctx, const char *message) {
    static_cast<Session *>(png_get_error_ptr(ctx))->out->error = message;
}

void on_warning(png_context *ctx, const char *message) {
    static_cast<Session *>(png_get_error_ptr(ctx))->out->warnings.emplace_back(message);
}

void read_bytes(png_context *ctx, uint8_t *data, uint32_t length) {
    auto *s = static_cast<Session *>(png_get_io_ptr(ctx));
    if (s->png->size() - s->pos < length) png_error(ctx, "Read Error: the file ends early");
    std::memcpy(data, s->png->data() + s->pos, length);
    s->pos += length;
}

// Runs library calls under a return point; false when they raised an error.
// Only references live in this frame, so nothing is jumped over.
template <typename Steps>
bool protect(png_context *ctx, Steps &&steps) {
    if (setjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)))) return false;
    steps();
    return true;
}

// The requests that turn stored rows into the rows of `form`.  `unpacked`:
// low-depth gray moved into bytes with its values kept (not scaled).
bool request_form(png_context *ctx, png_info_record *info, Form form, bool &unpacked,
                  std::string &error) {
    unpacked = false;
    int ct = png_get_color_type(ctx, info);
    int depth = png_get_bit_depth(ctx, info);
    bool trns = png_get_valid(ctx, info, INFO_tRNS) != 0;
    switch (form) {
    case Form::native:
        break;
    case Form::pam:
        if (ct == COLOR_TYPE_PALETTE || trns) png_set_expand(ctx);
        else if (depth < 8) png_set_packing(ctx), unpacked = true;
        break;
    case Form::ppm:
        // palette to RGB without its transparency, gray to 8 bits
        if (ct == COLOR_TYPE_PALETTE || depth < 8) png_set_expand_gray_1_2_4_to_8(ctx);
        if (!(ct & COLOR_MASK_COLOR)) png_set_gray_to_rgb(ctx);
        if (ct & COLOR_MASK_ALPHA) png_set_strip_alpha(ctx);
        break;
    case Form::pgm:
        if (ct & COLOR_MASK_COLOR) {
            error = "a colour image cannot be written as PGM; use .ppm or .pam";
            return false;
        }
        if (depth < 8) png_set_packing(ctx), unpacked = true;
        if (ct & COLOR_MASK_ALPHA) png_set_strip_alpha(ctx);
        break;
    }
    return true;
}

void collect_texts(png_context *ctx, png_info_record *info, std::vector<TextEntry> &out) {
    png_text_entry *entries = nullptr;
    int count = 0;
    png_get_text(ctx, info, &entries, &count);
    for (int i = 0; i < count; ++i) {
        const png_text_entry &e = entries[i];
        const char *chunk = e.compression == TEXT_COMPRESSION_zTXt ? "zTXt"
                            : e.compression >= ITXT_COMPRESSION_NONE ? "iTXt"
                                                                     : "tEXt";
        out.push_back({chunk, e.key ? e.key : "", e.text ? e.text : ""});
    }
}

}  // namespace

Decoded decode_sequential(const Bytes &png, Form form) {
    Decoded d;
    Session s{&png, 0, &d};
    png_context *ctx = png_create_read_struct(ZEDARA_VERSION_TEXT, &s, on_error, on_warning);
    if (ctx == nullptr) {
        d.error = "cannot create a read context";
        return d;
    }
    png_info_record *info = png_create_info_struct(ctx);
    png_info_record *end_info = png_create_info_struct(ctx);
    png_set_read_fn(ctx, &s, read_bytes);

    bool unpacked = false;
    bool ok = protect(ctx, [&] { png_read_info(ctx, info); });
    if (ok) {
        d.width = png_get_image_width(ctx, info);
        d.height = png_get_image_height(ctx, info);
        d.bit_depth = png_get_bit_depth(ctx, info);
        d.color_type = png_get_color_type(ctx, info);
        d.interlace = png_get_interlace_type(ctx, info);
        ok = request_form(ctx, info, form, unpacked, d.error) &&
             protect(ctx, [&] { png_read_update_info(ctx, info); });
    }
    std::vector<uint8_t *> rows;
    if (ok) {
        d.out_bit_depth = png_get_bit_depth(ctx, info);
        d.out_channels = png_get_channels(ctx, info);
        d.out_color_type = png_get_color_type(ctx, info);
        d.rowbytes = png_get_rowbytes(ctx, info);
        d.sample_max = (1u << (unpacked ? d.bit_depth : d.out_bit_depth)) - 1;
        d.pixels.assign(size_t(d.rowbytes) * d.height, 0);
        rows.resize(d.height);
        for (uint32_t y = 0; y < d.height; ++y) rows[y] = d.pixels.data() + size_t(y) * d.rowbytes;
        ok = protect(ctx, [&] {
            png_read_image(ctx, rows.data());
            png_read_end(ctx, end_info);
        });
    }
    collect_texts(ctx, info, d.texts);
    collect_texts(ctx, end_info, d.texts);
    if (!ok && d.error.empty()) d.error = "decoding failed";
    if (!ok) d.pixels.clear();
    png_destroy_read_struct(&ctx, &info, &end_info);
    return d;
}

bool walk_chunks(const Bytes &png, std::vector<ChunkEntry> &chunks) {
    static const uint8_t signature[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    if (png.size() < 8 || std::memcmp(png.data(), signature, 8) != 0) return false;
    size_t at = 8;
    while (at + 8 <= png.size()) {
        const uint8_t *p = png.data() + at;
        ChunkEntry c;
        c.length = (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
        for (int i = 4; i < 8; ++i)
            c.type += (p[i] >= 32 && p[i] < 127) ? char(p[i]) : '?';
        if (png.size() - at - 8 < uint64_t(c.length) + 4) {
            c.truncated = true;
            chunks.push_back(c);
            break;
        }
        uint32_t crc = uint32_t(crc32(0, p + 4, uInt(c.length + 4)));
        const uint8_t *stored = p + 8 + c.length;
        uint32_t want = (uint32_t(stored[0]) << 24) | (uint32_t(stored[1]) << 16) |
                        (uint32_t(stored[2]) << 8) | stored[3];
        c.crc_ok = crc == want;
        chunks.push_back(c);
        at += 12 + size_t(c.length);
        if (c.type == "IEND") break;
    }
    return true;
}

uint32_t pixel_checksum(const Decoded &d) {
    return uint32_t(crc32(0, d.pixels.data(), uInt(d.pixels.size())));
}

const char *color_type_name(int color_type) {
    switch (color_type) {
    case COLOR_TYPE_GRAY: return "gray";
    case COLOR_TYPE_RGB: return "RGB";
    case COLOR_TYPE_PALETTE: return "palette";
    case COLOR_TYPE_GRAY_ALPHA: return "gray+alpha";
    case COLOR_TYPE_RGB_ALPHA: return "RGBA";
    default: return "unknown";
    }
}

}  // namespace zpng
