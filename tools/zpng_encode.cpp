// SPDX-License-Identifier: Zlib
// Writing through the public API: rasters to PNG, and stored PNGs again.
#include "zpng_encode.hpp"

#include <zedara/png.h>

#include <cstring>

#include "encode_metadata.hpp"
#include "zpng_protect.hpp"

namespace zpng {
namespace {

constexpr int interlace_adam7 = 1;

// One table serves both directions: parse_filter_names turns a name into its mask,
// filter_mask_name a mask into its name.
struct FilterName {
    const char *name;
    int mask;
};
// No mask here may be 0, since parse_filter_names takes 0 for an unknown name. The order of the
// entries is also the order of the names in a joined list.
constexpr FilterName filter_names[] = {
    {"none", PNG_FILTER_SEL_NONE},   {"sub", PNG_FILTER_SEL_SUB},     {"up", PNG_FILTER_SEL_UP},
    {"avg", PNG_FILTER_SEL_AVERAGE}, {"paeth", PNG_FILTER_SEL_PAETH}, {"all", PNG_FILTER_SEL_ALL},
};

struct StrategyName {
    int strategy;
    const char *name;
};
// -1 is the default of WriteSettings::strategy and stands for leaving the library's own setting
// alone, so it needs a name too.
constexpr StrategyName strategy_names[] = {
    {-1, "auto"}, {0, "default"}, {1, "filtered"}, {2, "huffman"}, {3, "rle"}, {4, "fixed"},
};

// ---- a write into memory ----

void write_error(png_context *ctx, const char *message) {
    // The message must be stored before control leaves for the return point, because nothing after
    // that call in this handler can be relied on to run.
    static_cast<Written *>(png_get_error_ptr(ctx))->error = library_message(message);
    leave_to_return_point(ctx);
}

void write_warning(png_context *ctx, const char *message) {
    // Unlike write_error this returns, so the write goes on and several warnings can pile up.
    static_cast<Written *>(png_get_error_ptr(ctx))->warnings.push_back(library_message(message));
}

// Each call appends, so the pieces line up in the order in which the library hands them over.
void write_bytes(png_context *ctx, uint8_t *data, uint32_t length) {
    Bytes &png = static_cast<Written *>(png_get_io_ptr(ctx))->png;
    png.insert(png.end(), data, data + length);
}

// The bytes are already in the vector, so there is nothing to push further.
void flush_nothing(png_context *) {}

// Every write context zpng makes passes here: the one place for settings
// that all its writes share.
void apply_encoder_settings(png_context *ctx, const WriteSettings &settings) {
    // The tool holds whole images: it compresses them on every core (0)
    // unless trials already run side by side.
    png_set_compression_threads(ctx, settings.threads);
    // Only the settings really chosen are passed on. The filter mask uses 0 for "not chosen", but
    // level 0 and strategy 0 are real choices, so those two use a negative value instead.
    if (settings.filter_mask != 0) png_set_filter(ctx, 0, settings.filter_mask);
    if (settings.level >= 0) png_set_compression_level(ctx, settings.level);
    if (settings.strategy >= 0) png_set_compression_strategy(ctx, settings.strategy);
}

// Runs `steps` (context, info) on a fresh write context whose datastream is
// collected in memory.
template <typename Steps>
Written run_writer(const WriteSettings &settings, Steps &&steps) {
    // The context holds the address of `w` both as error pointer and as output pointer, so `w`
    // must stay in place until the context is destroyed.
    Written w;
    png_context *ctx = png_create_write_struct(ZEDARA_VERSION_TEXT, &w, write_error, write_warning);
    if (ctx == nullptr) {
        w.error = "cannot create a write context";
        return w;
    }
    png_info_record *info = png_create_info_struct(ctx);
    // An error raised by any library call in here ends the lambda early and makes `ok` false, so
    // `steps` needs no error checks of its own.
    bool ok = protect(ctx, [&] {
        png_set_write_fn(ctx, &w, write_bytes, flush_nothing);
        apply_encoder_settings(ctx, settings);
        steps(ctx, info);
    });
    // Reached after success and failure alike, so the context and its info record are released on
    // both paths.
    png_destroy_write_struct(&ctx, &info);
    if (!ok) {
        // A failed write may have delivered some bytes already. They are dropped so that a caller
        // never gets half a datastream together with an error.
        w.png.clear();
        if (w.error.empty()) w.error = "encoding failed";
    }
    return w;
}

// The pointers lead into `pixels` and hold only while that vector is neither resized nor
// destroyed. The offset is computed as size_t because a product such as 50000 rows x 100000 bytes
// does not fit in 32 bits.
std::vector<uint8_t *> row_pointers(Bytes &pixels, uint32_t rowbytes, uint32_t height) {
    std::vector<uint8_t *> rows(height);
    for (uint32_t y = 0; y < height; ++y) rows[y] = pixels.data() + size_t(y) * rowbytes;
    return rows;
}

// ---- Netpbm samples to PNG rows ----

int color_type_of_channels(int channels) {
    // Indexed by channel count, which must be 1 to 4; entry 0 is only a filler.
    static const int types[5] = {0, PNG_COLOR_TYPE_GRAY, PNG_COLOR_TYPE_GRAY_ALPHA,
                                 PNG_COLOR_TYPE_RGB, PNG_COLOR_TYPE_RGB_ALPHA};
    return types[channels];
}

// Bits k when maxval is 2^k - 1, else 0.
int bits_of_maxval(uint32_t maxval) {
    // For example, 255 gives 8 and 1023 gives 10, while 100 gives 0.
    for (int k = 1; k <= 16; ++k)
        if (maxval == (1u << k) - 1) return k;
    return 0;
}

// Packs samples with the leftmost one in the highest bits: at depth 2, the samples 1, 2, 3, 0
// become 01 10 11 00, or 0x6C. Bits are only ORed in, so the row must be zeroed beforehand, and a
// sample above the depth's maximum would spill into its neighbours.
template <int Depth>
void pack_row(const uint16_t *samples, uint32_t count, uint8_t *row) {
    constexpr int per_byte = 8 / Depth;
    for (uint32_t i = 0; i < count; ++i)
        row[i / per_byte] =
            uint8_t(row[i / per_byte] | samples[i] << ((per_byte - 1 - int(i % per_byte)) * Depth));
}

void pack_low_depth(const Netpbm &image, int depth, Raster &r) {
    // Samples per row equal the width because only single-channel images come here.
    uint32_t per_row = image.width;
    for (uint32_t y = 0; y < image.height; ++y) {
        const uint16_t *in = image.samples.data() + size_t(y) * per_row;
        // Every row starts on a fresh byte. With width 10 at depth 1 a row takes 2 bytes, and the
        // last 6 bits stay 0.
        uint8_t *row = r.pixels.data() + size_t(y) * r.rowbytes;
        if (depth == 1)
            pack_row<1>(in, per_row, row);
        else if (depth == 2)
            pack_row<2>(in, per_row, row);
        else
            pack_row<4>(in, per_row, row);
    }
}

// Samples of `maxval` carried to the full range of `target_max`, rounded.
void store_scaled(const Netpbm &image, uint32_t target_max, Raster &r) {
    // 64 bits are needed: 65535 x 65535 x 2 overflows 32. The value must not be 0, as it is the
    // divisor below.
    const uint64_t maxval = image.maxval;
    // One running pointer is enough, since rows of 8-bit and 16-bit samples have no padding
    // between them.
    uint8_t *out = r.pixels.data();
    bool wide = r.bit_depth == 16;
    for (uint16_t s : image.samples) {
        // Adding half the divisor rounds to nearest: sample 50 of maxval 100 becomes (50 x 255 x 2
        // + 100) / 200 = 128 for a target of 255. When maxval equals the target, the sample comes
        // out unchanged.
        uint32_t v = uint32_t((uint64_t(s) * target_max * 2 + maxval) / (2 * maxval));
        if (wide) *out++ = uint8_t(v >> 8);
        *out++ = uint8_t(v);
    }
}

}  // namespace

Raster raster_from_netpbm(const Netpbm &image) {
    Raster r;
    r.width = image.width;
    r.height = image.height;
    r.color_type = color_type_of_channels(image.channels);
    int bits = bits_of_maxval(image.maxval);
    // Only gray can be stored below 8 bits here. Gray with maxval 7 has 3 bits, which is no PNG
    // depth, so it is scaled to 8 bits with 3 recorded as significant; RGB with maxval 15 likewise
    // becomes 8 bits with 4 significant.
    bool low_gray = image.channels == 1 && (bits == 1 || bits == 2 || bits == 4);
    r.bit_depth = low_gray ? bits : image.maxval > 0xFF ? 16 : 8;
    if (!low_gray && bits != r.bit_depth) r.significant_bits = bits;  // 0 unless 2^k - 1
    uint32_t pixel_bits = uint32_t(r.bit_depth) * uint32_t(image.channels);
    r.rowbytes = PNG_ROWBYTES(pixel_bits, r.width);
    // The zero fill is required by pack_row, which only sets bits.
    r.pixels.assign(size_t(r.rowbytes) * r.height, 0);
    if (low_gray)
        pack_low_depth(image, bits, r);
    else
        store_scaled(image, r.bit_depth == 16 ? 0xFFFF : 0xFF, r);
    return r;
}

// Splits at commas and ORs the masks together. An empty name counts as unknown, so "" and "sub,"
// both give false: `<=` in the loop condition lets the empty piece after a final comma be looked
// at. After a false return, `mask` may still hold the names parsed so far.
bool parse_filter_names(const std::string &names, int &mask) {
    mask = 0;
    size_t at = 0;
    while (at <= names.size()) {
        size_t comma = names.find(',', at);
        std::string one =
            names.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
        // Accepted as a second spelling; filter_mask_name answers with "avg".
        if (one == "average") one = "avg";
        int bit = 0;
        for (const FilterName &f : filter_names)
            if (one == f.name) bit = f.mask;
        if (bit == 0) return false;
        mask |= bit;
        if (comma == std::string::npos) break;
        at = comma + 1;
    }
    return mask != 0;
}

std::string filter_mask_name(int mask) {
    if (mask == 0) return "auto";
    // A whole match is tried first, so the full mask reads "all" and not a list of every filter.
    for (const FilterName &f : filter_names)
        if (mask == f.mask) return f.name;
    std::string out;
    for (const FilterName &f : filter_names) {
        // "all" shares bits with each single filter and would otherwise be added to every joined
        // list, such as "sub,up".
        if (f.mask == PNG_FILTER_SEL_ALL || !(mask & f.mask)) continue;
        if (!out.empty()) out += ',';
        out += f.name;
    }
    return out;
}

const char *strategy_name(int strategy) {
    for (const StrategyName &s : strategy_names)
        if (s.strategy == strategy) return s.name;
    return "other";
}

namespace {

// The header's companions: sBIT, PLTE, tRNS, and what `meta` asks for.
void set_colour_chunks(png_context *ctx, png_info_record *info, const Raster &raster,
                       const png_color8_bits &sbit, const Metadata *meta) {
    // These calls only fill the info record; the chunks go out when the caller then runs
    // png_write_info.
    if (raster.significant_bits != 0) png_set_sBIT(ctx, info, &sbit);
    if (!raster.palette.empty())
        png_set_PLTE(ctx, info, raster.palette.data(), int(raster.palette.size()));
    if (!raster.alphas.empty())
        png_set_tRNS(ctx, info, raster.alphas.data(), int(raster.alphas.size()), nullptr);
    if (raster.keyed) png_set_tRNS(ctx, info, nullptr, 0, &raster.key);
    if (meta != nullptr) apply_metadata(ctx, info, *meta);
}

}  // namespace

Written encode_raster(const Raster &raster, const WriteSettings &settings, bool interlace,
                      const Metadata *meta) {
    // The writer copies each row before it transforms or filters it.
    Bytes &pixels = const_cast<Bytes &>(raster.pixels);
    // The pointers lead into the raster's own pixels, which is enough because the write is
    // finished when this function returns.
    std::vector<uint8_t *> rows = row_pointers(pixels, raster.rowbytes, raster.height);
    png_color8_bits sbit{};
    // All channels get the same value; the colour type decides which of them the chunk carries.
    sbit.red = sbit.green = sbit.blue = sbit.gray = sbit.alpha = uint8_t(raster.significant_bits);
    return run_writer(settings, [&](png_context *ctx, png_info_record *info) {
        png_set_IHDR(ctx, info, raster.width, raster.height, raster.bit_depth, raster.color_type,
                     interlace ? interlace_adam7 : 0, 0, 0);
        set_colour_chunks(ctx, info, raster, sbit, meta);
        png_write_info(ctx, info);
        png_write_image(ctx, rows.data());
        png_write_end(ctx, info);
    });
}

Written encode_animation(const std::vector<Raster> &frames, const Timing &timing,
                         const WriteSettings &settings, bool interlace, const Metadata *meta) {
    // `frames` must not be empty. The header, palette, transparency and significant bits of the
    // first raster stand for all frames, so those of later rasters are not looked at.
    const Raster &first = frames.front();
    std::vector<std::vector<uint8_t *>> rows;
    for (const Raster &r : frames)
        rows.push_back(row_pointers(const_cast<Bytes &>(r.pixels), r.rowbytes, r.height));
    png_color8_bits sbit{};
    sbit.red = sbit.green = sbit.blue = sbit.gray = sbit.alpha = uint8_t(first.significant_bits);
    // One control record is shared by all frames. Each covers the canvas from its origin and
    // replaces what was there, so no frame depends on the one before.
    const png_frame_control fc = {0,
                                  first.width,
                                  first.height,
                                  0,
                                  0,
                                  timing.delay_num,
                                  timing.delay_den,
                                  PNG_DISPOSE_OP_NONE,
                                  PNG_BLEND_OP_SOURCE};
    return run_writer(settings, [&](png_context *ctx, png_info_record *info) {
        png_set_IHDR(ctx, info, first.width, first.height, first.bit_depth, first.color_type,
                     interlace ? interlace_adam7 : 0, 0, 0);
        set_colour_chunks(ctx, info, first, sbit, meta);
        // The count announced here has to match the number of head and tail rounds below.
        png_set_acTL(ctx, info, uint32_t(frames.size()), timing.plays);
        png_write_info(ctx, info);
        for (std::vector<uint8_t *> &frame_rows : rows) {
            png_write_frame_head(ctx, info, &fc);
            png_write_image(ctx, frame_rows.data());
            png_write_frame_tail(ctx, info);
        }
        png_write_end(ctx, info);
    });
}

// ---- a stored PNG ----

void StoredPng::on_read(png_context *ctx, uint8_t *data, uint32_t length) {
    auto *self = static_cast<StoredPng *>(png_get_io_ptr(ctx));
    read_held_bytes(ctx, data, length, *self->png_, self->pos_);
}

void StoredPng::on_error(png_context *ctx, const char *message) {
    static_cast<StoredPng *>(png_get_error_ptr(ctx))->error_ = library_message(message);
    leave_to_return_point(ctx);
}

void StoredPng::on_warning(png_context *ctx, const char *message) {
    static_cast<StoredPng *>(png_get_error_ptr(ctx))->warnings_.push_back(library_message(message));
}

// Reads the whole datastream at once. The caller's bytes are kept by pointer, not copied, so they
// must stay alive while they are read. Failure is reported through error(), which write() checks
// before anything else.
StoredPng::StoredPng(const Bytes &png) : png_(&png) {
    ctx_ = png_create_read_struct(ZEDARA_VERSION_TEXT, this, on_error, on_warning);
    if (ctx_ == nullptr) {
        error_ = "cannot create a read context";
        return;
    }
    info_ = png_create_info_struct(ctx_);
    end_info_ = png_create_info_struct(ctx_);
    png_set_read_fn(ctx_, this, on_read);
    apply_read_limits(ctx_);
    bool ok = protect(ctx_, [&] {
        // Chunks without a reader of their own are kept, unsafe ones too.
        png_set_keep_unknown_chunks(ctx_, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
        // The limits and the handling of unknown chunks are set by now, so they apply from the
        // first chunk on.
        png_read_info(ctx_, info_);
        png_read_update_info(ctx_, info_);
    });
    if (ok) {
        error_ = limit_refusal(png_get_image_width(ctx_, info_), png_get_image_height(ctx_, info_),
                               png_get_rowbytes(ctx_, info_));
        ok = error_.empty();
    }
    if (ok) {
        Decoded &d = image_;
        d.width = png_get_image_width(ctx_, info_);
        d.height = png_get_image_height(ctx_, info_);
        // No transformation was requested, so the delivered format is the stored one and the
        // `out_` fields repeat the header.
        d.bit_depth = d.out_bit_depth = png_get_bit_depth(ctx_, info_);
        d.color_type = d.out_color_type = png_get_color_type(ctx_, info_);
        d.interlace = png_get_interlace_type(ctx_, info_);
        d.out_channels = png_get_channels(ctx_, info_);
        d.rowbytes = png_get_rowbytes(ctx_, info_);
        d.sample_max = (1u << d.bit_depth) - 1;
        d.pixels.assign(size_t(d.rowbytes) * d.height, 0);
        rows_ = row_pointers(d.pixels, d.rowbytes, d.height);
        uint32_t frames = 0, plays = 0;
        animated_ = png_get_acTL(ctx_, info_, &frames, &plays) != 0;
        idat_is_frame_ = animated_ && png_get_idat_is_frame(ctx_, info_) != 0;
        // The IDAT image is read here unless it is frame 0, which the frame reader gives.
        if (!idat_is_frame_) ok = protect(ctx_, [&] { png_read_image(ctx_, rows_.data()); });
        if (ok && animated_) ok = read_frames();
        // Comes after all image and frame data, and collects what follows them in end_info_.
        if (ok) ok = protect(ctx_, [&] { png_read_end(ctx_, end_info_); });
    }
    if (!ok) {
        if (error_.empty()) error_ = "decoding failed";
        image_.pixels.clear();
        return;
    }
    // Index 0 is the record before the image data, index 1 the one after it; restore_text_codes
    // relies on the same order.
    png_info_record *records[2] = {info_, end_info_};
    for (int r = 0; r < 2; ++r) {
        png_text_entry *entries = nullptr;
        int count = 0;
        png_get_text(ctx_, records[r], &entries, &count);
        for (int i = 0; i < count; ++i) text_codes_[r].push_back(entries[i].compression);
    }
}

// Every frame's rows as stored; false when the animation is broken, since
// writing it again would lose frames.
bool StoredPng::read_frames() {
    for (;;) {
        StoredFrame f;
        int got = 0;
        // Two outcomes are kept apart: a false from protect is an error, while `got` left at 0
        // means there is no further frame.
        if (!protect(ctx_, [&] { got = png_read_frame_head(ctx_, info_, &f.fc); })) return false;
        if (got == 0) break;
        // A frame may be smaller than the canvas, so its row length and height are its own and not
        // those of image_.
        f.rowbytes = png_get_frame_rowbytes(ctx_, info_);
        f.pixels.assign(size_t(f.rowbytes) * f.fc.height, 0);
        f.rows = row_pointers(f.pixels, f.rowbytes, f.fc.height);
        if (!protect(ctx_, [&] { png_read_image(ctx_, f.rows.data()); })) return false;
        // Moving keeps the pixel buffer where it is, so the pointers in f.rows stay valid, also
        // when frames_ grows. A copy would leave them pointing into the old buffer.
        frames_.push_back(std::move(f));
    }
    // The loop ending does not prove that the animation was complete, so the library is asked
    // before the frames are accepted.
    const char *broken = png_get_animation_error(ctx_);
    if (broken != nullptr) {
        error_ = std::string("the animation is broken after ") + std::to_string(frames_.size()) +
                 " frames (" + broken + "); recompress keeps animations whole";
        return false;
    }
    // The constructor skipped the IDAT image in this case, so image() gets its pixels from frame
    // 0. The assignment may move the buffer under rows_, which does no harm because write() uses
    // rows_ only when the IDAT image is not a frame.
    if (idat_is_frame_ && !frames_.empty()) image_.pixels = frames_[0].pixels;
    return true;
}

StoredPng::~StoredPng() {
    // The context is null when the constructor could not create it.
    if (ctx_ != nullptr) png_destroy_read_struct(&ctx_, &info_, &end_info_);
}

// Writing marks each text entry as written; every write starts from the
// codes as read, so that each one carries all the text.
void StoredPng::restore_text_codes() {
    png_info_record *records[2] = {info_, end_info_};
    for (int r = 0; r < 2; ++r) {
        png_text_entry *entries = nullptr;
        int count = 0;
        png_get_text(ctx_, records[r], &entries, &count);
        for (int i = 0; i < count && size_t(i) < text_codes_[r].size(); ++i)
            entries[i].compression = text_codes_[r][size_t(i)];
    }
}

Written StoredPng::write(const WriteSettings &settings) {
    if (!error_.empty()) {
        Written w;
        w.error = error_;
        return w;
    }
    // This changes the records that all writes of this object share, so two writes on one
    // StoredPng must not overlap.
    restore_text_codes();
    // The reader's records are handed to the write context directly, which is how the kept chunks
    // reach the output; the fresh record that run_writer supplies is left unused.
    png_info_record *info = info_, *end_info = end_info_;
    uint8_t **rows = rows_.data();
    // True for a still image, and also for an animation whose IDAT image is not one of its frames.
    // That image is then written ahead of them.
    const bool still_apart = !idat_is_frame_;
    std::vector<StoredFrame> &frames = frames_;
    return run_writer(settings, [&](png_context *ctx, png_info_record *) {
        png_set_keep_unknown_chunks(ctx, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
        // The writer asks for the animation itself: acTL from the reader's
        // record alone makes a still image.
        uint32_t num_frames = 0, num_plays = 0;
        if (!frames.empty() && png_get_acTL(ctx, info, &num_frames, &num_plays))
            png_set_acTL(ctx, info, num_frames, num_plays);
        png_write_info(ctx, info);
        if (still_apart) png_write_image(ctx, rows);
        for (StoredFrame &f : frames) {
            png_write_frame_head(ctx, info, &f.fc);
            png_write_image(ctx, f.rows.data());
            png_write_frame_tail(ctx, info);
        }
        // Passing the second record puts the text and time found after the image data behind it
        // again.
        png_write_end(ctx, end_info);
    });
}

}  // namespace zpng
