// SPDX-License-Identifier: Zlib
// The critical chunks: IHDR (which also opens the deflate stream), PLTE,
// IDAT (with the first zlib header narrowed to the data's size) and IEND.
#include "animation/animation.hpp"
#include "core/context.hpp"
#include "platform/zlib_routes.hpp"

namespace {

constexpr uint8_t type_IHDR[4] = {'I', 'H', 'D', 'R'};
constexpr uint8_t type_PLTE[4] = {'P', 'L', 'T', 'E'};
constexpr uint8_t type_IDAT[4] = {'I', 'D', 'A', 'T'};
constexpr uint8_t type_IEND[4] = {'I', 'E', 'N', 'D'};

constexpr int filter_method_base = 0;
constexpr int filter_method_intrapixel = 64;

struct ColorTypeRule {
    uint32_t depths;  // bit d set: bit depth d allowed
    uint8_t channels;
    const char *bad_depth;
};

constexpr uint32_t depth(int d) { return 1u << d; }
constexpr uint32_t depths_all = depth(1) | depth(2) | depth(4) | depth(8) | depth(16);
constexpr uint32_t depths_8_16 = depth(8) | depth(16);
constexpr uint32_t depths_to_8 = depth(1) | depth(2) | depth(4) | depth(8);

// Indexed by colour type 0 to 6; a rule with no depths marks an invalid type.
constexpr ColorTypeRule color_type_rules[7] = {
    {depths_all, 1, "Invalid bit depth for grayscale image"},
    {0, 0, nullptr},
    {depths_8_16, 3, "Invalid bit depth for RGB image"},
    {depths_to_8, 1, "Invalid bit depth for paletted image"},
    {depths_8_16, 2, "Invalid bit depth for grayscale+alpha image"},
    {0, 0, nullptr},
    {depths_8_16, 4, "Invalid bit depth for RGBA image"},
};

// Returns the channel count, raising the table's error for a bad pair.
uint8_t check_color_and_depth(png_context *ctx, int bit_depth, int color_type) {
    // As unsigned, a negative type becomes a huge number, so the single comparison with 6 covers
    // both ends. It must come before the table is indexed.
    unsigned type = static_cast<unsigned>(color_type);
    if (type > 6 || color_type_rules[type].channels == 0)
        png_error(ctx, "Invalid image color type specified");
    const ColorTypeRule &rule = color_type_rules[type];
    // The range test comes first because shifting by a negative or too large amount is undefined.
    // RGB at depth 4 asks for bit 4, which is not in its mask of bits 8 and 16, and is rejected.
    bool allowed = bit_depth >= 0 && bit_depth <= 16 && (rule.depths & depth(bit_depth)) != 0;
    if (!allowed) png_error(ctx, rule.bad_depth);
    return rule.channels;
}

// Method 64 survives only with the MNG feature on, an RGB or RGBA type and no signature recorded
// in mode, which png_write_sig leaves unset for embedded streams. Any other non-zero method warns
// and becomes 0.
int checked_filter_method(png_context *ctx, int filter_type, int color_type) {
    bool intrapixel_allowed = (ctx->mng_features & MNG_ALLOW_FILTER_64) &&
                              !(ctx->mode & MODE_HAVE_SIGNATURE) &&
                              (color_type == COLOR_TYPE_RGB || color_type == COLOR_TYPE_RGB_ALPHA);
    if (intrapixel_allowed && filter_type == filter_method_intrapixel) return filter_type;
    if (filter_type != filter_method_base) png_warning(ctx, "Invalid filter type specified");
    return filter_method_base;
}

// A setting whose custom flag is set keeps the caller's value. The strategy is derived from
// filter_mask, so png_write_IHDR must settle that mask before calling this.
void apply_compression_defaults(png_context *ctx) {
    if (!(ctx->flags & FLAG_ZLIB_CUSTOM_STRATEGY))
        ctx->comp_strategy = ctx->filter_mask != FILTER_SEL_NONE ? Z_FILTERED : Z_DEFAULT_STRATEGY;
    if (!(ctx->flags & FLAG_ZLIB_CUSTOM_LEVEL)) ctx->comp_level = Z_DEFAULT_COMPRESSION;
    if (!(ctx->flags & FLAG_ZLIB_CUSTOM_MEM_LEVEL)) ctx->comp_mem_level = 8;
    if (!(ctx->flags & FLAG_ZLIB_CUSTOM_WINDOW_BITS)) ctx->comp_window_bits = 15;
    if (!(ctx->flags & FLAG_ZLIB_CUSTOM_METHOD)) ctx->comp_method = Z_DEFLATED;
}

void open_deflate_stream(png_context *ctx) {
    // zlib reads the allocator fields during initialization, so they must be set before
    // z_deflate_init2. The opaque pointer is what hands the context to png_zalloc and png_zfree.
    ctx->zstream.zalloc = png_zalloc;
    ctx->zstream.zfree = png_zfree;
    ctx->zstream.opaque = ctx;
    // A second IHDR on the same context would otherwise lose the first stream's state.
    if (ctx->zstream.state != nullptr) zedara::z_deflate_end(&ctx->zstream);

    int result =
        zedara::z_deflate_init2(&ctx->zstream, ctx->comp_level, ctx->comp_method,
                                ctx->comp_window_bits, ctx->comp_mem_level, ctx->comp_strategy);
    // The error cases have no break because png_error does not return.
    switch (result) {
        case Z_OK: break;
        case Z_VERSION_ERROR:
            png_error(ctx, "zlib failed to initialize compressor -- version error");
        case Z_STREAM_ERROR: png_error(ctx, "zlib failed to initialize compressor -- stream error");
        case Z_MEM_ERROR: png_error(ctx, "zlib failed to initialize compressor -- mem error");
        default: png_error(ctx, "zlib failed to initialize compressor");
    }
    // Initialization does not set an output area, so the stream is pointed at the whole, empty
    // compression buffer here.
    ctx->zstream.next_out = ctx->compression_buffer;
    ctx->zstream.avail_out = ctx->compression_buffer_size;
    ctx->zstream.data_type = Z_BINARY;
}

// Narrows the window declared by the first zlib header to the smallest one
// that covers the whole (non-interlaced) filtered image data.
void narrow_zlib_header(png_context *ctx, uint8_t *data, uint32_t length) {
    // The first byte is read before the length test, so the caller must pass at least one byte.
    // Its low four bits are the method, 8 for deflate, and the high four give a window of 2^(cinfo
    // + 8) bytes.
    uint8_t cmf = data[0];
    if ((cmf & 0x0F) != 8 || (cmf >> 4) > 7)
        png_error(ctx, "Invalid zlib compression method or flags in IDAT");
    // The second header byte is needed below. The limits on width and height keep the size within
    // 32 bits even for 16-bit RGBA; a larger image keeps its header as it is.
    if (length < 2 || ctx->height > 16383 || ctx->width > 16383) return;

    // Of the 15 added bits, 7 round the row up to whole bytes and 8 add the filter byte. An 8-bit
    // RGB row of 100 pixels gives 2415 >> 3 = 301, and 50 such rows give 15050.
    uint32_t size = ctx->height * ((ctx->width * ctx->channels * ctx->bit_depth + 15) >> 3);
    unsigned cinfo = cmf >> 4;
    uint32_t half = 1u << (cinfo + 7);
    // Here half is half the window now declared. For 15050 bytes and cinfo 7, it is 16384, so
    // cinfo drops to 6; the next half, 8192, is too small and the loop stops. The 256 bound keeps
    // cinfo from going below 0.
    while (size <= half && half >= 256) {
        --cinfo;
        half >>= 1;
    }
    uint8_t new_cmf = uint8_t(cinfo * 16 + 8);
    if (new_cmf == cmf) return;
    data[0] = new_cmf;
    // The top three bits keep the level and dictionary flags; the low five are recomputed so that
    // the 16-bit header is a multiple of 31. From 0x78 0x9C with cinfo 6, the new pair is 0x68
    // 0x81, or 26753 = 31 × 863.
    unsigned keep = data[1] & 0xE0u;
    data[1] = uint8_t(keep + 31 - ((new_cmf * 256u + keep) % 31));
}

}  // namespace

extern "C" {

void png_write_IHDR(png_context *ctx, uint32_t width, uint32_t height, int bit_depth,
                    int color_type, int compression_type, int filter_type, int interlace_type) {
    if (ctx == nullptr) return;
    uint8_t channels = check_color_and_depth(ctx, bit_depth, color_type);
    if (compression_type != 0) png_warning(ctx, "Invalid compression type specified");
    int filter_method = checked_filter_method(ctx, filter_type, color_type);
    if (static_cast<unsigned>(interlace_type) > 1) {
        png_warning(ctx, "Invalid interlace type specified");
        interlace_type = 1;
    }

    ctx->bit_depth = uint8_t(bit_depth);
    ctx->color_type = uint8_t(color_type);
    ctx->interlaced = uint8_t(interlace_type);
    ctx->filter_type = uint8_t(filter_method);
    ctx->compression_type = 0;
    ctx->width = width;
    ctx->height = height;
    ctx->channels = channels;
    ctx->pixel_depth = uint8_t(bit_depth * channels);
    ctx->rowbytes = PNG_ROWBYTES(ctx->pixel_depth, width);
    ctx->write_pass_width = width;
    ctx->caller_bit_depth = uint8_t(bit_depth);
    ctx->caller_channels = channels;

    uint8_t data[13];
    png_save_uint_32(data, width);
    png_save_uint_32(data + 4, height);
    data[8] = uint8_t(bit_depth);
    data[9] = uint8_t(color_type);
    data[10] = 0;
    data[11] = uint8_t(filter_method);
    data[12] = uint8_t(interlace_type);
    png_write_chunk(ctx, type_IHDR, data, sizeof data);

    // Zero means that no filters were chosen yet. Palette and low-depth images default to no
    // filtering, the rest to the full set.
    if (ctx->filter_mask == 0)
        ctx->filter_mask =
            (color_type == COLOR_TYPE_PALETTE || bit_depth < 8) ? FILTER_SEL_NONE : FILTER_SEL_ALL;
    apply_compression_defaults(ctx);
    open_deflate_stream(ctx);
    // This assigns instead of adding a bit, so the signature, PLTE and IDAT marks of earlier
    // output are cleared. The filter method check depends on the signature mark and so has to run
    // before this.
    ctx->mode = MODE_HAVE_IHDR;
}

void png_write_PLTE(png_context *ctx, const png_rgb_triple *palette, uint32_t count) {
    if (ctx == nullptr) return;
    bool empty_allowed = (ctx->mng_features & MNG_ALLOW_EMPTY_PLTE) != 0;
    if ((count == 0 && !empty_allowed) || count > 256) {
        // A palette image cannot be decoded without its palette, so a bad count is an error there;
        // for other types it only costs the chunk.
        if (ctx->color_type == COLOR_TYPE_PALETTE)
            png_error(ctx, "Invalid number of colors in palette");
        png_warning(ctx, "Invalid number of colors in palette");
        return;
    }
    if (!(ctx->color_type & COLOR_MASK_COLOR)) {
        png_warning(ctx, "Ignoring request to write a PLTE chunk in grayscale PNG");
        return;
    }
    // This is set only after the checks pass, and becomes the limit that the tRNS, bKGD and hIST
    // writers compare with.
    ctx->num_palette = uint16_t(count);

    uint8_t data[3 * 256];
    for (uint32_t i = 0; i < count; ++i) {
        data[3 * i] = palette[i].red;
        data[3 * i + 1] = palette[i].green;
        data[3 * i + 2] = palette[i].blue;
    }
    png_write_chunk(ctx, type_PLTE, data, 3 * count);
    ctx->mode |= MODE_HAVE_PLTE;
}

// The data is mutable because the first zlib header may be edited in place. That edit has to
// precede png_write_chunk, which sends the bytes and computes their CRC.
void png_write_IDAT(png_context *ctx, uint8_t *data, uint32_t length) {
    if (ctx == nullptr) return;
    // The image data of a frame after the IDAT image goes to fdAT chunks.
    if (zedara::write_frame_data(ctx, data, length)) return;
    // An empty chunk carries no header to inspect.
    if (!(ctx->mode & MODE_HAVE_IDAT) && ctx->compression_type == 0 && length > 0)
        narrow_zlib_header(ctx, data, length);
    png_write_chunk(ctx, type_IDAT, data, length);
    ctx->mode |= MODE_HAVE_IDAT;
}

void png_write_IEND(png_context *ctx) {
    if (ctx == nullptr) return;
    // Null data with length 0 is skipped by png_write_chunk_data, so only the header and the CRC
    // go out.
    png_write_chunk(ctx, type_IEND, nullptr, 0);
    ctx->mode |= MODE_HAVE_IEND;
}

}  // extern "C"
