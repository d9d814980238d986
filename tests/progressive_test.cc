// Progressive (push) reading: the same datastreams pushed whole, one byte
// per call and in random pieces decode to the rows, callbacks and
// information records of the sequential reader; interlaced images report
// every row of every pass; the save buffer, the chunk dispatch, text
// gathering, unknown chunks, IEND and input after it; exact messages; the
// PngSuite images.
#include "progressive/push.hpp"
#include "support/harness.hpp"
#include "support/png_builder.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using ztest::Bytes;
using ztest::PngBuilder;

namespace {

// ---- test images, encoded here independently of the library ----

struct Image {
    uint32_t width = 0, height = 0;
    int bit_depth = 8, color_type = COLOR_TYPE_GRAY;
    Bytes pixels;  // packed rows

    int channels() const {
        static const int by_type[7] = {1, 0, 3, 1, 2, 0, 4};
        return by_type[color_type];
    }
    uint32_t bits() const { return uint32_t(bit_depth * channels()); }
    uint32_t rowbytes(uint32_t w) const { return (w * bits() + 7) / 8; }
    uint32_t rowbytes() const { return rowbytes(width); }
    const uint8_t *row(uint32_t y) const { return pixels.data() + size_t(y) * rowbytes(); }
};

Image random_image(uint32_t w, uint32_t h, int depth, int color, uint32_t seed) {
    Image img;
    img.width = w, img.height = h, img.bit_depth = depth, img.color_type = color;
    img.pixels.resize(size_t(img.rowbytes()) * h);
    std::mt19937 rng(seed);
    for (auto &b : img.pixels) b = uint8_t(rng() & 0xff);
    uint32_t used = (w * img.bits()) % 8;
    if (used != 0)
        for (uint32_t y = 0; y < h; ++y)
            img.pixels[size_t(y + 1) * img.rowbytes() - 1] &= uint8_t(0xff << (8 - used));
    return img;
}

void copy_pixel(uint8_t *dst, uint32_t dx, const uint8_t *src, uint32_t sx, uint32_t bits) {
    if (bits >= 8) {
        std::memcpy(dst + size_t(dx) * bits / 8, src + size_t(sx) * bits / 8, bits / 8);
        return;
    }
    uint32_t ss = 8 - bits - (sx * bits) % 8, ds = 8 - bits - (dx * bits) % 8;
    uint8_t v = uint8_t((src[sx * bits / 8] >> ss) & ((1u << bits) - 1));
    uint8_t &d = dst[dx * bits / 8];
    d = uint8_t((d & ~(((1u << bits) - 1) << ds)) | (v << ds));
}

constexpr uint32_t kStartX[7] = {0, 4, 0, 2, 0, 1, 0}, kIncX[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr uint32_t kStartY[7] = {0, 0, 4, 0, 2, 0, 1}, kIncY[7] = {8, 8, 8, 4, 4, 2, 2};

uint32_t pass_cols(uint32_t w, int p) { return w > kStartX[p] ? (w - kStartX[p] + kIncX[p] - 1) / kIncX[p] : 0; }
uint32_t pass_lines(uint32_t h, int p) { return h > kStartY[p] ? (h - kStartY[p] + kIncY[p] - 1) / kIncY[p] : 0; }

std::vector<Bytes> pass_image(const Image &img, int p) {
    std::vector<Bytes> rows;
    uint32_t cols = pass_cols(img.width, p);
    if (cols == 0) return rows;
    for (uint32_t r = 0; r < pass_lines(img.height, p); ++r) {
        Bytes row(img.rowbytes(cols), 0);
        for (uint32_t c = 0; c < cols; ++c)
            copy_pixel(row.data(), c, img.row(kStartY[p] + r * kIncY[p]), kStartX[p] + c * kIncX[p],
                       img.bits());
        rows.push_back(row);
    }
    return rows;
}

// Filter types cycle through 0..4 so that every unfilter step is used.
void append_filtered(Bytes &out, const std::vector<Bytes> &rows, uint32_t bpp) {
    Bytes prev;
    int filter = 0;
    for (const Bytes &row : rows) {
        if (prev.empty()) prev.assign(row.size(), 0);
        out.push_back(uint8_t(filter));
        for (size_t i = 0; i < row.size(); ++i) {
            int a = i >= bpp ? row[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
            int pred = 0;
            if (filter == 1) pred = a;
            if (filter == 2) pred = b;
            if (filter == 3) pred = (a + b) / 2;
            if (filter == 4) {
                int pa = std::abs(b - c), pb = std::abs(a - c), pc = std::abs(a + b - 2 * c);
                pred = (pa <= pb && pa <= pc) ? a : (pb <= pc ? b : c);
            }
            out.push_back(uint8_t(row[i] - pred));
        }
        prev = row;
        filter = (filter + 1) % 5;
    }
}

Bytes filtered_data(const Image &img, bool interlaced) {
    Bytes out;
    uint32_t bpp = (img.bits() + 7) / 8;
    if (!interlaced) {
        std::vector<Bytes> rows;
        for (uint32_t y = 0; y < img.height; ++y) rows.emplace_back(img.row(y), img.row(y) + img.rowbytes());
        append_filtered(out, rows, bpp);
    } else {
        for (int p = 0; p < 7; ++p) append_filtered(out, pass_image(img, p), bpp);
    }
    return out;
}

// Splits a zlib stream into IDAT chunks of `piece` bytes.
void add_idats(PngBuilder &b, const Bytes &z, size_t piece) {
    for (size_t at = 0; at < z.size(); at += piece)
        b.chunk("IDAT", Bytes(z.begin() + long(at), z.begin() + long(std::min(z.size(), at + piece))));
}

Bytes png_of(const Image &img, bool interlaced, size_t piece = 1 << 20) {
    PngBuilder b;
    b.signature().ihdr(img.width, img.height, img.bit_depth, img.color_type, interlaced ? 1 : 0);
    if (img.color_type == COLOR_TYPE_PALETTE) b.plte(256);
    add_idats(b, ztest::zlib_compress(filtered_data(img, interlaced)), piece);
    return b.iend().bytes();
}

// Zeroes the bits past the last pixel of every row: readers differ in what
// they leave there.
void clear_padding(Bytes &rows, uint32_t width, uint32_t bits, uint32_t rowbytes) {
    uint32_t used = (width * bits) % 8;
    if (used == 0 || rowbytes == 0) return;
    for (size_t end = rowbytes; end <= rows.size(); end += rowbytes)
        rows[end - 1] &= uint8_t(0xff << (8 - used));
}

// ---- the information record, chunk by chunk ----

std::string hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += {digits[p[i] >> 4], digits[p[i] & 15]};
    return s;
}

std::string str(const char *s) { return s ? std::string("\"") + s + "\"" : "null"; }

// Everything stored about the image, keyed by chunk, with the text and
// unknown-chunk entries in the order they were met.
struct Record {
    std::map<std::string, std::string> chunks;
    std::vector<std::string> texts;
    std::vector<std::string> unknowns;

    bool operator==(const Record &o) const {
        return chunks == o.chunks && texts == o.texts && unknowns == o.unknowns;
    }
};

std::ostream &operator<<(std::ostream &os, const Record &r) {
    for (const auto &[k, v] : r.chunks) os << k << " " << v << "\n";
    for (const auto &t : r.texts) os << "text " << t << "\n";
    for (const auto &u : r.unknowns) os << "unknown " << u << "\n";
    return os;
}

void describe(png_context *ctx, png_info_record *info, Record &r) {
    std::ostringstream o;
    auto put = [&](const char *chunk) {
        r.chunks[chunk] = o.str();
        o.str("");
    };
    uint32_t w, h;
    int depth, color, interlace, compression, filter;
    // The header getter checks what it hands out: only a record that holds
    // a header is asked.
    if (info->width != 0 &&
        png_get_IHDR(ctx, info, &w, &h, &depth, &color, &interlace, &compression, &filter)) {
        o << w << "x" << h << " " << depth << " " << color << " " << interlace << " " << compression
          << " " << filter;
        put("IHDR");
    }
    png_rgb_triple *palette;
    int n;
    if (png_get_PLTE(ctx, info, &palette, &n)) {
        o << hex(reinterpret_cast<uint8_t *>(palette), size_t(n) * 3);
        put("PLTE");
    }
    uint8_t *alpha;
    png_color16_value *tc;
    if (png_get_tRNS(ctx, info, &alpha, &n, &tc)) {
        o << n << " " << (alpha && n > 0 ? hex(alpha, size_t(n)) : "") << " " << tc->red << " "
          << tc->green << " " << tc->blue << " " << tc->gray;
        put("tRNS");
    }
    int32_t g;
    if (png_get_gAMA_fixed(ctx, info, &g)) {
        o << g;
        put("gAMA");
    }
    int32_t c[8];
    if (png_get_cHRM_fixed(ctx, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7])) {
        for (int32_t v : c) o << v << " ";
        put("cHRM");
    }
    int intent;
    if (png_get_sRGB(ctx, info, &intent)) {
        o << intent;
        put("sRGB");
    }
    char *name;
    uint8_t *profile;
    uint32_t length;
    if (png_get_iCCP(ctx, info, &name, &compression, &profile, &length)) {
        o << str(name) << " " << compression << " " << length << " "
          << (profile ? crc32(0, profile, length) : 0);
        put("iCCP");
    }
    png_color8_bits *sbit;
    if (png_get_sBIT(ctx, info, &sbit)) {
        o << int(sbit->red) << int(sbit->green) << int(sbit->blue) << int(sbit->gray)
          << int(sbit->alpha);
        put("sBIT");
    }
    png_color16_value *bkgd;
    if (png_get_bKGD(ctx, info, &bkgd)) {
        o << int(bkgd->index) << " " << bkgd->red << " " << bkgd->green << " " << bkgd->blue << " "
          << bkgd->gray;
        put("bKGD");
    }
    uint16_t *hist;
    if (png_get_hIST(ctx, info, &hist)) {
        o << crc32(0, reinterpret_cast<uint8_t *>(hist), uint32_t(info->num_palette) * 2);
        put("hIST");
    }
    uint32_t x, y;
    int unit;
    if (png_get_pHYs(ctx, info, &x, &y, &unit)) {
        o << x << " " << y << " " << unit;
        put("pHYs");
    }
    int32_t ox, oy;
    if (png_get_oFFs(ctx, info, &ox, &oy, &unit)) {
        o << ox << " " << oy << " " << unit;
        put("oFFs");
    }
    char *purpose, *units, **params;
    int32_t x0, x1;
    int type, nparams;
    if (png_get_pCAL(ctx, info, &purpose, &x0, &x1, &type, &nparams, &units, &params)) {
        o << str(purpose) << " " << x0 << " " << x1 << " " << type << " " << str(units);
        for (int i = 0; i < nparams; ++i) o << " " << str(params[i]);
        put("pCAL");
    }
    double sw, sh;
    if (png_get_sCAL(ctx, info, &unit, &sw, &sh)) {
        o << unit << " " << sw << " " << sh;
        put("sCAL");
    }
    png_timestamp *t;
    if (png_get_tIME(ctx, info, &t)) {
        o << t->year << "-" << int(t->month) << "-" << int(t->day) << " " << int(t->hour) << ":"
          << int(t->minute) << ":" << int(t->second);
        put("tIME");
    }
    png_suggested_palette *sp;
    uint32_t count = png_get_sPLT(ctx, info, &sp);
    for (uint32_t i = 0; i < count; ++i) {
        o << str(sp[i].name) << " " << int(sp[i].depth) << " " << sp[i].nentries << " "
          << crc32(0, reinterpret_cast<uint8_t *>(sp[i].entries),
                   uint32_t(sp[i].nentries) * sizeof(png_suggested_entry));
        put(("sPLT" + std::to_string(i)).c_str());
    }
    png_text_entry *text;
    if (png_get_text(ctx, info, &text, &n))
        for (int i = 0; i < n; ++i)
            r.texts.push_back(std::to_string(text[i].compression) + " " + str(text[i].key) + " " +
                              str(text[i].lang) + " " + str(text[i].lang_key) + " " +
                              str(text[i].text));
    png_unknown_record *u;
    count = png_get_unknown_chunks(ctx, info, &u);
    for (uint32_t i = 0; i < count; ++i)
        r.unknowns.push_back(std::string(reinterpret_cast<char *>(u[i].name)) + " " +
                             std::to_string(u[i].size) + " " + std::to_string(u[i].location) + " " +
                             (u[i].data ? hex(u[i].data, u[i].size) : ""));
}

// ---- decoding with either reader ----

struct Options {
    void (*configure)(png_context *) = nullptr;                   // before the first byte
    void (*request)(png_context *, png_info_record *) = nullptr;  // at the header
    bool expand_interlace = true;  // png_set_interlace_handling for interlaced images
    bool header_setup = true;      // the header callback calls png_read_update_info
    size_t skip_signature = 0;     // leading bytes consumed by the caller (png_set_sig_bytes)
};

struct Report {
    uint32_t row;
    int pass;
    bool real;
    bool operator==(const Report &o) const { return row == o.row && pass == o.pass && real == o.real; }
};

struct Decoded {
    bool failed = false;
    ztest::Messages messages;
    uint32_t width = 0, height = 0, rowbytes = 0, out_bits = 0;
    Bytes pixels;  // final rows (padding bits cleared)
    std::vector<Bytes> pass_rows[7];  // rows reported without interlace expansion
    Record record;
    // push only
    std::vector<Report> reports;
    int info_calls = 0, end_calls = 0;
    bool row_before_info = false, row_after_end = false, row_out_of_range = false;
};

std::string summary(const Decoded &d) {
    std::ostringstream o;
    o << (d.failed ? "failed" : "ok") << " " << d.width << "x" << d.height << " rb " << d.rowbytes;
    for (const auto &e : d.messages.errors) o << " E[" << e << "]";
    for (const auto &w : d.messages.warnings) o << " W[" << w << "]";
    return o.str();
}

png_context *new_context(ztest::Messages *m) {
    return png_create_read_struct(ZEDARA_VERSION_TEXT, m, ztest::record_error, ztest::record_warning);
}

Decoded decode_sequential(const Bytes &png, const Options &opt = {}) {
    Decoded d;
    png_context *ctx = new_context(&d.messages);
    png_info_record *info = png_create_info_struct(ctx);
    png_info_record *end_info = png_create_info_struct(ctx);
    ztest::MemorySource src;
    src.bytes.assign(png.begin() + long(std::min(opt.skip_signature, png.size())), png.end());
    ztest::use_memory_source(ctx, &src);
    std::vector<uint8_t *> rows;
    d.failed = ztest::raises(ctx, [&] {
        if (opt.configure) opt.configure(ctx);
        if (opt.skip_signature) png_set_sig_bytes(ctx, int32_t(opt.skip_signature));
        png_read_info(ctx, info);
        if (opt.request) opt.request(ctx, info);
        png_read_update_info(ctx, info);
    });
    if (!d.failed) {
        d.width = png_get_image_width(ctx, info);
        d.height = png_get_image_height(ctx, info);
        d.rowbytes = png_get_rowbytes(ctx, info);
        d.out_bits = uint32_t(png_get_bit_depth(ctx, info)) * png_get_channels(ctx, info);
        d.pixels.assign(size_t(d.rowbytes) * d.height, 0);
        rows.resize(d.height);
        for (uint32_t r = 0; r < d.height; ++r) rows[r] = d.pixels.data() + size_t(r) * d.rowbytes;
        d.failed = ztest::raises(ctx, [&] {
            png_read_image(ctx, rows.data());
            png_read_end(ctx, end_info);
        });
        clear_padding(d.pixels, d.width, d.out_bits, d.rowbytes);
    }
    // A failed read may have left a header that its getter refuses.
    if (!d.failed) {
        describe(ctx, info, d.record);
        describe(ctx, end_info, d.record);
    }
    png_destroy_read_struct(&ctx, &info, &end_info);
    return d;
}

struct PushRun {
    const Options *opt;
    Decoded *out;
    bool interlaced = false;
};

// The header callback: library calls first (an error leaves from inside
// them), the test's own bookkeeping after.
void on_info(png_context *ctx, png_info_record *info) {
    auto *run = static_cast<PushRun *>(png_get_progressive_ptr(ctx));
    run->interlaced = png_get_interlace_type(ctx, info) != 0;
    if (run->opt->request) run->opt->request(ctx, info);
    if (run->interlaced && run->opt->expand_interlace) png_set_interlace_handling(ctx);
    if (run->opt->header_setup) png_read_update_info(ctx, info);
    Decoded &d = *run->out;
    ++d.info_calls;
    d.width = png_get_image_width(ctx, info);
    d.height = png_get_image_height(ctx, info);
    d.rowbytes = png_get_rowbytes(ctx, info);
    d.out_bits = uint32_t(png_get_bit_depth(ctx, info)) * png_get_channels(ctx, info);
    d.pixels.assign(size_t(d.rowbytes) * d.height, 0);
}

void on_row(png_context *ctx, uint8_t *row, uint32_t row_number, int pass) {
    auto *run = static_cast<PushRun *>(png_get_progressive_ptr(ctx));
    Decoded &d = *run->out;
    d.reports.push_back({row_number, pass, row != nullptr});
    if (d.info_calls == 0) d.row_before_info = true;
    if (d.end_calls != 0) d.row_after_end = true;
    if (row == nullptr) return;
    if (run->interlaced && !run->opt->expand_interlace) {
        if (pass >= 0 && pass < 7) d.pass_rows[pass].emplace_back(row, row + ctx->row_info.rowbytes);
        return;
    }
    if (row_number >= d.height) {
        d.row_out_of_range = true;
        return;
    }
    uint8_t *dst = d.pixels.data() + size_t(row_number) * d.rowbytes;
    if (run->interlaced)
        png_progressive_combine_row(ctx, dst, row);
    else
        std::memcpy(dst, row, d.rowbytes);
}

void on_end(png_context *ctx, png_info_record *) {
    ++static_cast<PushRun *>(png_get_progressive_ptr(ctx))->out->end_calls;
}

// How the datastream is cut into slices.
struct Split {
    const char *name;
    int kind;  // 0 whole, 1 one byte per call, 2 random, 3 the given sizes, then the rest
    uint32_t seed = 0;
    std::vector<size_t> sizes = {};
};
const Split whole{"whole", 0}, bytewise{"bytewise", 1};
Split random_split(uint32_t seed) { return {"random", 2, seed}; }

std::vector<size_t> pieces_of(size_t total, const Split &split) {
    std::vector<size_t> out;
    std::mt19937 rng(split.seed);
    size_t at = 0, i = 0;
    while (at < total) {
        size_t n = total - at;
        if (split.kind == 1) n = 1;
        if (split.kind == 2) n = (rng() % 8 == 0) ? 1 + rng() % 700 : 1 + rng() % 23;
        if (split.kind == 3 && i < split.sizes.size()) n = split.sizes[i++];
        n = std::min(n, total - at);
        out.push_back(n);
        at += n;
    }
    return out;
}

// Pushes `png` slice by slice.  Every slice lives in a buffer that is
// overwritten once png_process_data returns, so the decode only succeeds if
// nothing was kept pointing into it.
Decoded decode_push(const Bytes &png, const Split &split, const Options &opt = {}) {
    Decoded d;
    PushRun run{&opt, &d};
    png_context *ctx = new_context(&d.messages);
    png_info_record *info = png_create_info_struct(ctx);
    size_t start = std::min(opt.skip_signature, png.size());
    std::vector<size_t> pieces = pieces_of(png.size() - start, split);
    Bytes slice(png.size() + 1);
    bool kept_pointer = false;
    d.failed = ztest::raises(ctx, [&] {
        if (opt.configure) opt.configure(ctx);
        if (opt.skip_signature) png_set_sig_bytes(ctx, int32_t(opt.skip_signature));
        png_set_progressive_read_fn(ctx, &run, on_info, on_row, on_end);
        size_t at = start;
        for (size_t n : pieces) {
            std::memcpy(slice.data(), png.data() + at, n);
            png_process_data(ctx, info, slice.data(), uint32_t(n));
            const uint8_t *in = ctx->zstream.next_in;
            if (ctx->input_buffer != nullptr || ctx->input_buffer_size != 0 ||
                (in >= slice.data() && in < slice.data() + n))
                kept_pointer = true;
            std::memset(slice.data(), 0xA5, n);
            at += n;
        }
    });
    EXPECT_FALSE(kept_pointer) << split.name;
    if (d.info_calls != 0) clear_padding(d.pixels, d.width, d.out_bits, d.rowbytes);
    if (!d.failed) describe(ctx, info, d.record);
    png_destroy_read_struct(&ctx, &info, nullptr);
    return d;
}

// The callbacks of a push decode that succeeded: the header once before any
// row, the end once after the last row, no row outside the image.
void expect_sound_callbacks(const Decoded &d, const char *how) {
    EXPECT_EQ(d.info_calls, 1) << how;
    EXPECT_EQ(d.end_calls, 1) << how;
    EXPECT_FALSE(d.row_before_info) << how;
    EXPECT_FALSE(d.row_after_end) << how;
    EXPECT_FALSE(d.row_out_of_range) << how;
}

// Decodes `png` sequentially and pushed with every split; all must agree.
Decoded expect_same_as_sequential(const Bytes &png, const Options &opt = {},
                                  const std::string &label = "") {
    Decoded seq = decode_sequential(png, opt);
    for (const Split &split : {whole, bytewise, random_split(7), random_split(1234)}) {
        std::string how = label + " " + split.name;
        Decoded push = decode_push(png, split, opt);
        EXPECT_EQ(push.failed, seq.failed) << how << "\n push: " << summary(push)
                                           << "\n seq:  " << summary(seq);
        if (push.failed || seq.failed) continue;
        expect_sound_callbacks(push, how.c_str());
        EXPECT_EQ(push.width, seq.width) << how;
        EXPECT_EQ(push.height, seq.height) << how;
        EXPECT_EQ(push.rowbytes, seq.rowbytes) << how;
        EXPECT_TRUE(push.pixels == seq.pixels) << how;
        EXPECT_EQ(push.record, seq.record) << how;
    }
    return seq;
}

// Decodes `png` pushed with every split; all splits must agree exactly.
Decoded expect_split_independent(const Bytes &png, const Options &opt = {}) {
    Decoded first = decode_push(png, whole, opt);
    for (const Split &split : {bytewise, random_split(3), random_split(99)}) {
        Decoded d = decode_push(png, split, opt);
        EXPECT_EQ(summary(d), summary(first)) << split.name;
        EXPECT_EQ(d.reports, first.reports) << split.name;
        EXPECT_TRUE(d.pixels == first.pixels) << split.name;
        EXPECT_EQ(d.record, first.record) << split.name;
    }
    return first;
}

Bytes gray_rows_of(uint32_t w, uint32_t h) { return ztest::gray8_rows(w, h); }

PngBuilder gray_header(uint32_t w = 4, uint32_t h = 3) {
    PngBuilder b;
    b.signature().ihdr(w, h, 8, COLOR_TYPE_GRAY);
    return b;
}

// ---- the same datastreams through both readers ----

TEST(PushDecode, RichDatastreamMatchesSequentialForEverySplit) {
    Bytes z = ztest::zlib_compress(gray_rows_of(13, 9));
    PngBuilder b = gray_header(13, 9);
    b.chunk("gAMA", ztest::be32(45455))
        .chunk("pHYs", ztest::concat({ztest::be32(2835), ztest::be32(2835), {1}}))
        .chunk("tEXt", ztest::bytes("Title\0push", 10))
        .chunk("zTXt", ztest::ztxt_payload("Comment", std::string(300, 'z') + "end"))
        .chunk("iTXt", ztest::itxt_payload("Plain", "uncompressed", false, "en", "Schlicht"))
        .chunk("iTXt", ztest::itxt_payload("Packed", "compressed international", true, "de", "Gepackt"));
    b.chunk("IDAT", Bytes(z.begin(), z.begin() + 10)).chunk("IDAT", {});
    b.chunk("IDAT", Bytes(z.begin() + 10, z.end()));
    b.chunk("tIME", {7, 218, 5, 6, 7, 8, 9})
        .chunk("zTXt", ztest::ztxt_payload("After", "text after the image data"))
        .chunk("iTXt", ztest::itxt_payload("Late", "late and packed", true))
        .chunk("tEXt", ztest::bytes("Keyword only", 12))
        .iend();
    Decoded seq = expect_same_as_sequential(b.bytes());
    ASSERT_FALSE(seq.failed) << summary(seq);
    // The entries the push reader must store like the sequential one.
    ASSERT_EQ(seq.record.texts.size(), 7u) << seq.record;
    EXPECT_EQ(seq.record.texts[2], "1 \"Plain\" \"en\" \"Schlicht\" \"uncompressed\"");
    EXPECT_EQ(seq.record.texts[3], "2 \"Packed\" \"de\" \"Gepackt\" \"compressed international\"");
    EXPECT_EQ(seq.record.texts[4], "0 \"After\" null null \"text after the image data\"");
    EXPECT_EQ(seq.record.texts[5], "2 \"Late\" \"\" \"\" \"late and packed\"");
    EXPECT_EQ(seq.record.texts[6], "-1 \"Keyword only\" null null \"\"");
}

void request_rgba8(png_context *ctx, png_info_record *) {
    png_set_expand(ctx);
    png_set_strip_16(ctx);
    png_set_gray_to_rgb(ctx);
    png_set_add_alpha(ctx, 0xff, 1);
}

TEST(PushDecode, ImagesOfEveryKindMatchSequential) {
    struct Kind {
        int depth, color;
    };
    const Kind kinds[] = {{1, 0}, {2, 0}, {4, 0}, {8, 0}, {16, 0}, {8, 2}, {16, 2}, {1, 3},
                          {4, 3}, {8, 3}, {8, 4}, {16, 4}, {8, 6}, {16, 6}};
    uint32_t seed = 1;
    for (const Kind &k : kinds) {
        for (bool interlaced : {false, true}) {
            Image img = random_image(11, 7, k.depth, k.color, seed++);
            Bytes png = png_of(img, interlaced, 37);
            std::string label = std::to_string(k.depth) + "/" + std::to_string(k.color) +
                                (interlaced ? " interlaced" : "");
            Decoded seq = expect_same_as_sequential(png, {}, label);
            ASSERT_FALSE(seq.failed) << label << summary(seq);
            Options rgba;
            rgba.request = request_rgba8;
            expect_same_as_sequential(png, rgba, label + " rgba");
        }
    }
}

TEST(PushDecode, HeaderCallbackWithoutSetupDeliversStoredRows) {
    Image img = random_image(9, 5, 8, COLOR_TYPE_RGB, 5);
    Options opt;
    opt.header_setup = false;
    Decoded seq = decode_sequential(png_of(img, false));
    Decoded push = expect_split_independent(png_of(img, false), opt);
    ASSERT_FALSE(push.failed) << summary(push);
    EXPECT_TRUE(push.pixels == img.pixels);
    EXPECT_TRUE(push.pixels == seq.pixels);
}

// ---- interlaced images: the row reports ----

TEST(PushInterlace, OneByOneImageReportsFourRows) {
    Image img = random_image(1, 1, 8, COLOR_TYPE_GRAY, 9);
    Decoded d = expect_split_independent(png_of(img, true));
    ASSERT_FALSE(d.failed) << summary(d);
    std::vector<Report> want = {{0, 0, true}, {0, 2, false}, {0, 4, false}, {0, 6, false}};
    EXPECT_EQ(d.reports, want);
    EXPECT_TRUE(d.pixels == img.pixels);
}

// With interlace handling every pass reports every row once, in order; the
// rows a pass brings nothing to are null.
bool pass_brings_nothing(int pass, uint32_t row) {
    return (pass == 2 && row % 8 < 4) || (pass == 4 && row % 4 < 2) || (pass == 6 && row % 2 == 0);
}

TEST(PushInterlace, EveryPassReportsEveryRowForAllSmallSizes) {
    for (uint32_t w = 1; w <= 17; ++w) {
        for (uint32_t h = 1; h <= 17; ++h) {
            Image img = random_image(w, h, 8, COLOR_TYPE_GRAY, w * 100 + h);
            Decoded d = decode_push(png_of(img, true), random_split(w + h));
            ASSERT_FALSE(d.failed) << w << "x" << h << " " << summary(d);
            expect_sound_callbacks(d, "interlaced");
            ASSERT_TRUE(d.pixels == img.pixels) << w << "x" << h;
            std::vector<Report> want;
            for (int p = 0; p < 7; ++p) {
                if (pass_cols(w, p) == 0) continue;  // narrow images skip passes 1, 3, 5
                for (uint32_t r = 0; r < h; ++r) want.push_back({r, p, !pass_brings_nothing(p, r)});
            }
            ASSERT_EQ(d.reports, want) << w << "x" << h;
        }
    }
}

TEST(PushInterlace, WithoutInterlaceHandlingOnlyPassRowsAreReported) {
    Options opt;
    opt.expand_interlace = false;
    for (auto [w, h, depth] : {std::tuple{1u, 1u, 8}, {3u, 10u, 4}, {9u, 2u, 16}, {13u, 11u, 1}}) {
        Image img = random_image(w, h, depth, COLOR_TYPE_GRAY, w + h);
        Decoded d = expect_split_independent(png_of(img, true, 5), opt);
        ASSERT_FALSE(d.failed) << summary(d);
        std::vector<Report> want;
        for (int p = 0; p < 7; ++p) {
            std::vector<Bytes> rows = pass_image(img, p);
            EXPECT_EQ(d.pass_rows[p], rows) << w << "x" << h << " pass " << p;
            for (uint32_t r = 0; r < rows.size(); ++r) want.push_back({r, p, true});
        }
        EXPECT_EQ(d.reports, want) << w << "x" << h;
    }
}

TEST(PushInterlace, NonInterlacedRowsAreNumberedWithinPassZero) {
    Image img = random_image(6, 12, 8, COLOR_TYPE_GRAY, 3);
    Decoded d = expect_split_independent(png_of(img, false, 3));
    ASSERT_FALSE(d.failed);
    ASSERT_EQ(d.reports.size(), 12u);
    for (uint32_t r = 0; r < 12; ++r) EXPECT_EQ(d.reports[r], (Report{r, 0, true}));
}

void expand_passes(png_context *ctx, png_info_record *info) {
    png_set_interlace_handling(ctx);
    png_read_update_info(ctx, info);
}

TEST(PushInterlace, CombineRowAfterTheLastPassTakesTheWholeRow) {
    Image img = random_image(5, 2, 8, COLOR_TYPE_GRAY, 31);
    Bytes png = png_of(img, true);
    ztest::Messages m;
    png_context *ctx = new_context(&m);
    png_info_record *info = png_create_info_struct(ctx);
    png_set_progressive_read_fn(ctx, nullptr, expand_passes, nullptr, nullptr);
    ASSERT_FALSE(ztest::raises(ctx, [&] { png_process_data(ctx, info, png.data(), uint32_t(png.size())); }));
    EXPECT_EQ(ctx->pass, 7);
    // The last decoded row is row 1, from pass 6.
    Bytes row(5, 0);
    png_progressive_combine_row(ctx, row.data(), row.data());
    EXPECT_EQ(row, Bytes(img.row(1), img.row(1) + 5));
    Bytes untouched(5, 0);
    png_progressive_combine_row(ctx, untouched.data(), nullptr);
    png_progressive_combine_row(nullptr, untouched.data(), row.data());
    EXPECT_EQ(untouched, Bytes(5, 0));
    png_destroy_read_struct(&ctx, &info, nullptr);
}

// ---- messages and outcomes, for every split ----

struct Case {
    const char *name;
    Bytes png;
    std::string error;                  // empty: the decode succeeds
    std::vector<std::string> warnings;  // exactly these
    void (*configure)(png_context *) = nullptr;
};

Bytes signature_with(size_t at, uint8_t value) {
    Bytes s = PngBuilder().signature().bytes();
    s[at] = value;
    return ztest::concat({s, Bytes(20, 0)});
}

int reject_chunk(png_context *, png_unknown_record *) { return -1; }
void with_rejecting_callback(png_context *ctx) { png_set_read_user_chunk_fn(ctx, nullptr, reject_chunk); }

std::vector<Case> outcome_cases() {
    Bytes rows = gray_rows_of(4, 3);
    Bytes z = ztest::zlib_compress(rows);
    Bytes z_short = ztest::zlib_compress(gray_rows_of(4, 2));
    Bytes z_cut_mid_row = ztest::zlib_compress(Bytes(rows.begin(), rows.end() - 2));
    Bytes z_extra_row = ztest::zlib_compress(gray_rows_of(4, 4));
    Bytes z_junk = ztest::concat({z, {1, 2, 3, 4, 5}});
    auto ok_image = [&](PngBuilder b) { return b.chunk("IDAT", z).iend().bytes(); };
    std::vector<Case> cases;
    cases.push_back({"first byte", signature_with(0, 'G'), "Not a PNG file", {}});
    cases.push_back({"byte 2", signature_with(2, 'm'), "Not a PNG file", {}});
    cases.push_back({"byte 5", signature_with(5, 0x0d), "PNG file corrupted by ASCII conversion", {}});
    cases.push_back({"IHDR length 12",
                     ztest::concat({PngBuilder().signature().bytes(), ztest::be32(12), ztest::bytes("IHDR")}),
                     "Invalid IHDR length", {}});
    for (const char *t : {"tEXt", "zTXt", "iTXt"})
        cases.push_back({t, PngBuilder().signature().chunk(t, ztest::bytes("k\0v", 3)).bytes(),
                         std::string("Out of place ") + t, {}});
    cases.push_back({"IDAT first", PngBuilder().signature().chunk("IDAT", z).iend().bytes(),
                     "Missing IHDR before IDAT", {}});
    cases.push_back({"palette without PLTE",
                     PngBuilder().signature().ihdr(4, 3, 8, COLOR_TYPE_PALETTE).chunk("IDAT", z).iend().bytes(),
                     "Missing PLTE before IDAT", {}});
    cases.push_back({"IDAT after a text chunk after IDAT",
                     gray_header().chunk("IDAT", z).chunk("tEXt", ztest::bytes("k\0v", 3)).chunk("IDAT", z).iend().bytes(),
                     "Too many IDATs found", {}});
    cases.push_back({"chunk inside the image data",
                     gray_header().chunk("IDAT", Bytes(z.begin(), z.begin() + 8))
                         .chunk("tEXt", ztest::bytes("k\0v", 3)).iend().bytes(),
                     "Not enough compressed data", {}});
    cases.push_back({"bad zlib data", gray_header().chunk("IDAT", {0x78, 0x9c, 0xff, 0xff, 0xff, 0xff}).iend().bytes(),
                     "Decompression Error", {}});
    cases.push_back({"stream ends a row early", gray_header().chunk("IDAT", z_short).iend().bytes(),
                     "Extra compressed data", {}});
    cases.push_back({"stream ends inside a row", gray_header().chunk("IDAT", z_cut_mid_row).iend().bytes(),
                     "Extra compressed data", {}});
    cases.push_back({"a row too many", gray_header().chunk("IDAT", z_extra_row).iend().bytes(), "",
                     {"Too much data in IDAT chunks"}});
    cases.push_back({"bytes after the stream", gray_header().chunk("IDAT", z_junk).iend().bytes(), "", {}});
    cases.push_back({"IDAT chunks after the stream",
                     gray_header().chunk("IDAT", z).chunk("IDAT", {9, 9, 9}).chunk("IDAT", {}).iend().bytes(),
                     "", {}});
    cases.push_back({"empty IDAT in the middle",
                     gray_header().chunk("IDAT", Bytes(z.begin(), z.begin() + 5)).chunk("IDAT", {})
                         .chunk("IDAT", Bytes(z.begin() + 5, z.end())).iend().bytes(),
                     "", {}});
    cases.push_back({"unknown critical chunk", ok_image(gray_header().chunk("ABCD", {1, 2})),
                     "ABCD: unknown critical chunk", {}});
    cases.push_back({"invalid chunk type", ok_image(gray_header().chunk("ab1c", {1})),
                     "ab[31]c: invalid chunk type", {}});
    cases.push_back({"length of 2^31",
                     ztest::concat({gray_header().bytes(), ztest::be32(0x80000000u), ztest::bytes("tEXt")}),
                     "PNG unsigned integer out of range", {}});
    cases.push_back({"IEND before IDAT", gray_header().iend().bytes(), "No image in file", {}});
    cases.push_back({"IDAT CRC", gray_header().chunk("IDAT", z, ztest::BadCrc{}).iend().bytes(),
                     "IDAT: CRC error", {}});
    cases.push_back({"text CRC", ok_image(gray_header().chunk("tEXt", ztest::bytes("k\0v", 3), ztest::BadCrc{})),
                     "", {"tEXt: CRC error"}});
    cases.push_back({"unknown chunk CRC",
                     ok_image(gray_header().chunk("vpAg", Bytes(5000, 7), ztest::BadCrc{})), "",
                     {"vpAg: CRC error"}});
    cases.push_back({"callback rejects", ok_image(gray_header().chunk("vpAg", {1, 2, 3})),
                     "vpAg: error in user chunk", {}, with_rejecting_callback});
    cases.push_back({"input after IEND",
                     ztest::concat({ok_image(gray_header()), Bytes(300, 0xEE), ztest::bytes("IEND")}), "", {}});
    return cases;
}

TEST(PushOutcomes, SameMessagesForEverySplit) {
    for (const Case &c : outcome_cases()) {
        Options opt;
        opt.configure = c.configure;
        std::vector<Split> splits = {whole, bytewise, random_split(5), random_split(77)};
        // Signature pieces that begin before byte 4 and end after it.
        splits.push_back({"3 then rest", 3, 0, {3}});
        splits.push_back({"2, 4 then rest", 3, 0, {2, 4}});
        for (const Split &split : splits) {
            Decoded d = decode_push(c.png, split, opt);
            std::string how = std::string(c.name) + " / " + split.name;
            if (c.error.empty()) {
                EXPECT_FALSE(d.failed) << how << ": " << summary(d);
                if (!d.failed) expect_sound_callbacks(d, how.c_str());
                EXPECT_TRUE(d.messages.errors.empty()) << how;
            } else {
                EXPECT_TRUE(d.failed) << how;
                EXPECT_EQ(d.messages.errors, std::vector<std::string>{c.error}) << how;
            }
            EXPECT_EQ(d.messages.warnings, c.warnings) << how;
        }
    }
}

TEST(PushOutcomes, RowTooManyIsNotReported) {
    Bytes png = gray_header(4, 3).chunk("IDAT", ztest::zlib_compress(gray_rows_of(4, 4))).iend().bytes();
    Decoded d = expect_split_independent(png);
    ASSERT_FALSE(d.failed);
    EXPECT_EQ(d.reports.size(), 3u);
    EXPECT_FALSE(d.row_out_of_range);
    EXPECT_TRUE(d.pixels == Bytes({0, 1, 2, 3, 1, 2, 3, 4, 2, 3, 4, 5}));
}

TEST(PushOutcomes, RowsBeforeTheErrorAreDelivered) {
    Bytes png = gray_header(4, 3).chunk("IDAT", ztest::zlib_compress(gray_rows_of(4, 2))).iend().bytes();
    Decoded d = decode_push(png, bytewise);
    EXPECT_TRUE(d.failed);
    EXPECT_EQ(d.reports.size(), 2u);
    EXPECT_EQ(d.end_calls, 0);
}

// ---- the signature ----

TEST(PushSignature, ThreeBytesFirstThenTheRest) {
    Bytes png = ztest::tiny_gray_png();
    ztest::Messages m;
    png_context *ctx = new_context(&m);
    png_info_record *info = png_create_info_struct(ctx);
    png_set_progressive_read_fn(ctx, nullptr, nullptr, nullptr, nullptr);
    bool failed = ztest::raises(ctx, [&] {
        png_process_data(ctx, info, const_cast<uint8_t *>(png.data()), 3);
        EXPECT_EQ(ctx->push_state, PUSH_READ_SIG);
        EXPECT_EQ(ctx->sig_bytes, 3);
        png_process_data(ctx, info, const_cast<uint8_t *>(png.data()) + 3, uint32_t(png.size() - 3));
    });
    EXPECT_FALSE(failed) << (m.errors.empty() ? "" : m.errors[0]);
    EXPECT_EQ(ctx->push_state, PUSH_DONE);
    EXPECT_EQ(Bytes(info->signature, info->signature + 8), Bytes(png.begin(), png.begin() + 8));
    png_destroy_read_struct(&ctx, &info, nullptr);
}

TEST(PushSignature, CallerConsumedSignatureGoesStraightToChunks) {
    Image img = random_image(5, 4, 8, COLOR_TYPE_RGB, 12);
    for (size_t skipped : {size_t(3), size_t(8)}) {
        Options opt;
        opt.skip_signature = skipped;
        Decoded d = expect_same_as_sequential(png_of(img, false), opt);
        EXPECT_FALSE(d.failed) << skipped << summary(d);
        EXPECT_TRUE(d.pixels == img.pixels);
    }
}

// The intrapixel step of MNG's filter method 64 applies to pushed rows too;
// in a datastream with a PNG signature the method is refused by both.
void permit_filter_64(png_context *ctx) { png_permit_mng_features(ctx, MNG_ALLOW_FILTER_64); }

TEST(PushSignature, MngFilterMethodLikeSequential) {
    Image img = random_image(6, 3, 8, COLOR_TYPE_RGB, 21);
    PngBuilder b;
    b.signature().chunk("IHDR", ztest::ihdr_payload(6, 3, 8, COLOR_TYPE_RGB, 0, 0, 64));
    Bytes png = b.idat(filtered_data(img, false)).iend().bytes();
    Options opt;
    opt.configure = permit_filter_64;
    opt.skip_signature = 8;
    Decoded seq = expect_same_as_sequential(png, opt);
    ASSERT_FALSE(seq.failed) << summary(seq);
    EXPECT_FALSE(seq.pixels == img.pixels);  // the intrapixel step changed them
    opt.skip_signature = 0;
    Decoded with_signature = decode_push(png, whole, opt);
    EXPECT_TRUE(with_signature.failed);
    EXPECT_EQ(with_signature.messages.errors, std::vector<std::string>{"Invalid IHDR data"});
    EXPECT_TRUE(decode_sequential(png, opt).failed);
}

// ---- the save buffer ----

struct PushContext {
    ztest::Messages m;
    png_context *ctx = nullptr;
    png_info_record *info = nullptr;
    PushContext() {
        ctx = new_context(&m);
        info = png_create_info_struct(ctx);
        png_set_progressive_read_fn(ctx, nullptr, nullptr, nullptr, nullptr);
    }
    ~PushContext() { png_destroy_read_struct(&ctx, &info, nullptr); }
    bool push(const Bytes &b, size_t from, size_t n) {
        return ztest::raises(ctx, [&] {
            png_process_data(ctx, info, const_cast<uint8_t *>(b.data()) + from, uint32_t(n));
        });
    }
};

TEST(PushBuffer, SavingWithBothBuffersEmpty) {
    PushContext p;
    zedara::png_push_save_buffer(p.ctx);
    EXPECT_EQ(p.ctx->save_buffer, nullptr);
    EXPECT_EQ(p.ctx->save_buffer_size, 0u);
    EXPECT_EQ(p.ctx->save_buffer_capacity, 0u);
    EXPECT_EQ(p.ctx->push_bytes_available, 0u);
}

TEST(PushBuffer, PartialHeaderIsSavedWithSlack) {
    PushContext p;
    Bytes png = ztest::tiny_gray_png();
    ASSERT_FALSE(p.push(png, 0, 13));  // signature and 5 header bytes
    EXPECT_EQ(p.ctx->push_state, PUSH_READ_CHUNK);
    EXPECT_EQ(p.ctx->save_buffer_size, 5u);
    EXPECT_EQ(p.ctx->save_buffer_capacity, 5u + 256u);
    EXPECT_EQ(Bytes(p.ctx->save_buffer, p.ctx->save_buffer + 5), Bytes(png.begin() + 8, png.begin() + 13));
    ASSERT_FALSE(p.push(png, 13, png.size() - 13));
    EXPECT_EQ(p.ctx->push_state, PUSH_DONE);
}

TEST(PushBuffer, GrowthBeyond32BitsIsRefused) {
    PushContext p;
    Bytes png = ztest::tiny_gray_png();
    ASSERT_FALSE(p.push(png, 0, 11));  // 3 header bytes saved
    uint8_t small[4] = {};
    // A slice whose length cannot be added to the saved bytes: refused
    // before any byte of it is read.
    EXPECT_TRUE(ztest::raises(p.ctx, [&] { png_process_data(p.ctx, p.info, small, 0xFFFFFFFEu); }));
    EXPECT_EQ(p.m.errors, std::vector<std::string>{"Potential overflow of save_buffer"});
}

bool g_refuse_large = false;
void *refusing_malloc(png_context *, uint32_t size) {
    return g_refuse_large && size > 20000 ? nullptr : std::malloc(size);
}
void plain_free(png_context *, void *p) { std::free(p); }

TEST(PushBuffer, AllocationFailureWhileGrowing) {
    ztest::Messages m;
    png_context *ctx = png_create_read_struct_2(ZEDARA_VERSION_TEXT, &m, ztest::record_error,
                                                ztest::record_warning, nullptr, refusing_malloc,
                                                plain_free);
    png_info_record *info = png_create_info_struct(ctx);
    png_set_progressive_read_fn(ctx, nullptr, nullptr, nullptr, nullptr);
    Bytes png = gray_header().chunk("vpAg", Bytes(50000, 1)).bytes();
    g_refuse_large = true;
    bool failed = ztest::raises(ctx, [&] {
        for (size_t at = 0; at < png.size(); at += 100)
            png_process_data(ctx, info, png.data() + at, uint32_t(std::min<size_t>(100, png.size() - at)));
    });
    g_refuse_large = false;
    EXPECT_TRUE(failed);
    EXPECT_EQ(m.errors, std::vector<std::string>{"Insufficient memory for save_buffer"});
    EXPECT_EQ(ctx->save_buffer, nullptr);
    png_destroy_read_struct(&ctx, &info, nullptr);
}

TEST(PushBuffer, FillBufferTakesSavedBytesFirst) {
    PushContext p;
    uint8_t first[3] = {1, 2, 3}, slice[4] = {4, 5, 6, 7};
    zedara::png_push_restore_buffer(p.ctx, first, 3);
    zedara::png_push_save_buffer(p.ctx);
    EXPECT_EQ(p.ctx->save_buffer_size, 3u);
    EXPECT_EQ(p.ctx->input_buffer_size, 0u);
    EXPECT_EQ(p.ctx->push_bytes_available, 0u);
    zedara::png_push_restore_buffer(p.ctx, slice, 4);
    EXPECT_EQ(p.ctx->push_bytes_available, 7u);
    uint8_t out[5] = {};
    zedara::png_push_fill_buffer(p.ctx, out, 5);
    EXPECT_EQ(Bytes(out, out + 5), Bytes({1, 2, 3, 4, 5}));
    EXPECT_EQ(p.ctx->push_bytes_available, 2u);
    EXPECT_EQ(p.ctx->save_buffer_size, 0u);
    EXPECT_EQ(p.ctx->input_buffer_size, 2u);
    zedara::png_push_fill_buffer(nullptr, out, 5);
    zedara::png_push_save_buffer(p.ctx);
    EXPECT_EQ(Bytes(p.ctx->save_buffer, p.ctx->save_buffer + p.ctx->save_buffer_size), Bytes({6, 7}));
}

// Skipping stops inside the CRC: PUSH_SKIP with nothing left to skip waits
// for the rest of the CRC, which the next slice brings.
TEST(PushBuffer, SliceEndingInsideTheCrcOfASkippedChunk) {
    for (bool bad : {false, true}) {
        PushContext p;
        Bytes data(40, 3);
        uint32_t crc = ztest::chunk_crc("vpAg", data) ^ (bad ? 1u : 0u);
        Bytes rest = ztest::concat({data, ztest::be32(crc)});
        std::memcpy(p.ctx->chunk_name, "vpAg", 5);
        png_reset_crc(p.ctx);
        png_calculate_crc(p.ctx, p.ctx->chunk_name, 4);
        ASSERT_FALSE(ztest::raises(p.ctx, [&] {
            zedara::png_push_restore_buffer(p.ctx, rest.data(), 42);
            zedara::png_push_crc_skip(p.ctx, 40);
            zedara::png_push_crc_finish(p.ctx);
        }));
        EXPECT_EQ(p.ctx->push_state, PUSH_SKIP);
        EXPECT_EQ(p.ctx->push_skip_length, 0u);
        EXPECT_EQ(p.ctx->save_buffer_size, 2u);
        EXPECT_EQ(p.ctx->push_bytes_available, 0u);
        ASSERT_FALSE(ztest::raises(p.ctx, [&] {
            zedara::png_push_restore_buffer(p.ctx, rest.data() + 42, 2);
            zedara::png_push_crc_finish(p.ctx);
        }));
        EXPECT_EQ(p.ctx->push_state, PUSH_READ_CHUNK);
        EXPECT_EQ(p.m.warnings, bad ? std::vector<std::string>{"vpAg: CRC error"}
                                    : std::vector<std::string>{});
    }
}

// ---- text chunks: the push readers against the sequential ones ----

TEST(PushText, CompressedTextsWithEveryCompressionBufferSize) {
    std::string text;
    for (int i = 0; i < 300; ++i) text += "line " + std::to_string(i * 7919 % 1000) + "\n";
    Bytes png = gray_header()
                    .chunk("zTXt", ztest::ztxt_payload("Comment", text))
                    .chunk("iTXt", ztest::itxt_payload("Intl", text, true, "fr", "Commentaire"))
                    .chunk("IDAT", ztest::zlib_compress(gray_rows_of(4, 3)))
                    .chunk("zTXt", ztest::ztxt_payload("Tail", text.substr(0, 500)))
                    .iend()
                    .bytes();
    static uint32_t buffer_size;
    for (buffer_size = 1; buffer_size <= 70; buffer_size += (buffer_size < 20 ? 1 : 7)) {
        Options opt;
        opt.configure = [](png_context *ctx) { png_set_compression_buffer_size(ctx, buffer_size); };
        Decoded d = expect_same_as_sequential(png, opt, "buffer " + std::to_string(buffer_size));
        ASSERT_EQ(d.record.texts.size(), 3u) << buffer_size;
        EXPECT_EQ(d.record.texts[0], "0 \"Comment\" null null \"" + text + "\"");
    }
}

// A text chunk whose CRC mismatch is reported as a warning is dropped, as
// the sequential reader drops it.
TEST(PushText, ChunkWithBadCrcIsDropped) {
    Bytes png = gray_header()
                    .chunk("tEXt", ztest::bytes("Bad\0crc", 7), ztest::BadCrc{})
                    .chunk("iTXt", ztest::itxt_payload("Bad", "crc", false), ztest::BadCrc{})
                    .chunk("tEXt", ztest::bytes("Good\0crc", 8))
                    .chunk("IDAT", ztest::zlib_compress(gray_rows_of(4, 3)))
                    .chunk("zTXt", ztest::ztxt_payload("Bad", "crc"), ztest::BadCrc{})
                    .iend()
                    .bytes();
    Decoded seq = expect_same_as_sequential(png);
    EXPECT_EQ(seq.record.texts, std::vector<std::string>{"-1 \"Good\" null null \"crc\""});
    Decoded push = decode_push(png, random_split(8));
    EXPECT_EQ(push.messages.warnings,
              (std::vector<std::string>{"tEXt: CRC error", "iTXt: CRC error", "zTXt: CRC error"}));
}

TEST(PushText, EntriesTheSequentialReaderWouldNotStore) {
    Bytes z = ztest::zlib_compress(gray_rows_of(4, 3));
    Bytes bad_stream = {'k', 0, 0, 0x78, 0x9c, 0xff, 0xff};
    Bytes png = gray_header()
                    .chunk("zTXt", ztest::ztxt_payload("Method", "one", 1))
                    .chunk("zTXt", bad_stream)
                    .chunk("zTXt", ztest::bytes("NoMethod\0", 9))
                    .chunk("iTXt", ztest::bytes("Short\0\1", 7))
                    .chunk("iTXt", ztest::bytes("Long keyword filling the chunk", 30))
                    .chunk("iTXt", ztest::itxt_payload("Empty", "", false))
                    .chunk("IDAT", z)
                    .iend()
                    .bytes();
    Decoded d = expect_split_independent(png);
    ASSERT_FALSE(d.failed) << summary(d);
    // Malformed zTXt chunks are dropped without a word; iTXt chunks too short
    // for all their fields keep what they have, an empty text included.
    EXPECT_TRUE(d.messages.warnings.empty()) << summary(d);
    std::vector<std::string> want = {"1 \"Short\" \"\" \"\" \"\"",
                                     "1 \"Long keyword filling the chunk\" \"\" \"\" \"\"",
                                     "1 \"Empty\" \"\" \"\" \"\""};
    EXPECT_EQ(d.record.texts, want);
}

TEST(PushText, CompressedITxtWithUnknownMethodKeepsAnEmptyText) {
    Bytes payload = ztest::itxt_payload("Odd", "text", true);
    payload[5] = 3;  // the method byte after the flag
    Bytes png = gray_header().chunk("iTXt", payload).chunk("IDAT", ztest::zlib_compress(gray_rows_of(4, 3))).iend().bytes();
    Decoded seq = expect_same_as_sequential(png);
    Decoded push = decode_push(png, random_split(4));
    EXPECT_EQ(push.messages.warnings, seq.messages.warnings);
    EXPECT_EQ(push.messages.warnings, std::vector<std::string>{"Unknown zTXt compression type 3"});
}

// ---- unknown chunks ----

void keep_all(png_context *ctx) { png_set_keep_unknown_chunks(ctx, HANDLE_CHUNK_ALWAYS, nullptr, 0); }
int count_and_store(png_context *ctx, png_unknown_record *chunk) {
    ++*static_cast<int *>(png_get_user_chunk_ptr(ctx));
    return chunk->size == 2 ? 1 : 0;  // takes two-byte chunks itself
}
int g_callback_calls;
void with_storing_callback(png_context *ctx) {
    png_set_read_user_chunk_fn(ctx, &g_callback_calls, count_and_store);
}
void route_text_as_unknown(png_context *ctx) {
    static const uint8_t list[] = "tEXt";
    png_set_keep_unknown_chunks(ctx, HANDLE_CHUNK_ALWAYS, list, 1);
    png_set_keep_unknown_chunks(ctx, HANDLE_CHUNK_ALWAYS, nullptr, 0);
}

TEST(PushUnknown, SkippedKeptOrHandedToTheCallback) {
    Bytes png = gray_header()
                    .chunk("vpAg", {1, 2, 3})
                    .chunk("prVt", {9, 9})
                    .chunk("tEXt", ztest::bytes("Title\0t", 7))
                    .chunk("IDAT", ztest::zlib_compress(gray_rows_of(4, 3)))
                    .chunk("afTr", Bytes(700, 5))
                    .iend()
                    .bytes();
    Decoded plain = expect_same_as_sequential(png);
    EXPECT_TRUE(plain.record.unknowns.empty());

    Options keep;
    keep.configure = keep_all;
    Decoded kept = expect_same_as_sequential(png, keep);
    ASSERT_EQ(kept.record.unknowns.size(), 3u) << kept.record;
    EXPECT_EQ(kept.record.unknowns[0], "vpAg 3 1 010203");  // after IHDR
    EXPECT_EQ(kept.record.unknowns[2].substr(0, 12), "afTr 700 13 ");  // after the image data

    // A callback alone sees every unknown chunk, as in sequential reading.
    Options callback;
    callback.configure = with_storing_callback;
    g_callback_calls = 0;
    Decoded seq = decode_sequential(png, callback);
    int sequential_calls = g_callback_calls;
    g_callback_calls = 0;
    Decoded push = decode_push(png, bytewise, callback);
    EXPECT_EQ(g_callback_calls, sequential_calls);
    EXPECT_EQ(g_callback_calls, 3);
    EXPECT_EQ(push.record, seq.record);
    EXPECT_EQ(push.record.unknowns.size(), 2u);

    Options routed;
    routed.configure = route_text_as_unknown;
    Decoded r = expect_same_as_sequential(png, routed);
    EXPECT_TRUE(r.record.texts.empty());
    EXPECT_EQ(r.record.unknowns.size(), 4u) << r.record;
}

TEST(PushUnknown, LongChunkSkippedAcrossSlicesChecksItsCrc) {
    for (bool bad : {false, true}) {
        PngBuilder b = gray_header();
        if (bad) b.chunk("vpAg", Bytes(20000, 0x5a), ztest::BadCrc{});
        else b.chunk("vpAg", Bytes(20000, 0x5a));
        Bytes png = b.chunk("IDAT", ztest::zlib_compress(gray_rows_of(4, 3))).iend().bytes();
        Decoded d = decode_push(png, random_split(bad));
        EXPECT_FALSE(d.failed);
        EXPECT_EQ(d.messages.warnings, bad ? std::vector<std::string>{"vpAg: CRC error"}
                                           : std::vector<std::string>{});
    }
}

// ---- IEND and after ----

TEST(PushEnd, InputAfterIendInLaterSlicesIsIgnored) {
    PushContext p;
    int ends = 0;
    Bytes png = ztest::tiny_gray_png();
    png_set_progressive_read_fn(p.ctx, &ends, nullptr, nullptr,
                                [](png_context *ctx, png_info_record *) {
                                    ++*static_cast<int *>(png_get_progressive_ptr(ctx));
                                });
    Bytes junk(1000, 0x42);
    ASSERT_FALSE(p.push(ztest::concat({png, Bytes(7, 1)}), 0, png.size() + 7));
    ASSERT_FALSE(p.push(junk, 0, junk.size()));
    ASSERT_FALSE(p.push(png, 0, png.size()));
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(p.ctx->push_state, PUSH_DONE);
    EXPECT_EQ(p.ctx->save_buffer_size, 0u);
    EXPECT_TRUE(p.m.errors.empty());
}

TEST(PushApi, NullArgumentsAndTheProgressivePointer) {
    png_set_progressive_read_fn(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(png_get_progressive_ptr(nullptr), nullptr);
    uint8_t b[1] = {137};
    png_process_data(nullptr, nullptr, b, 1);
    PushContext p;
    int marker;
    png_set_progressive_read_fn(p.ctx, &marker, nullptr, nullptr, nullptr);
    EXPECT_EQ(png_get_progressive_ptr(p.ctx), &marker);
    EXPECT_EQ(png_get_io_ptr(p.ctx), &marker);
    png_process_data(p.ctx, nullptr, b, 1);  // no information record: nothing happens
    EXPECT_EQ(p.ctx->sig_bytes, 0);
    zedara::png_process_some_data(nullptr, nullptr);
}

// ---- PngSuite ----

std::string suite_dir() {
    const char *env = std::getenv("ZEDARA_PNGSUITE");
    std::string dir = env ? env : "../shared/pngsuite";
    return fs::is_directory(dir) ? dir : "";
}

Bytes read_file(const fs::path &p) {
    std::ifstream f(p, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(PushPngSuite, EveryImageDecodesAsSequentially) {
    std::string dir = suite_dir();
    if (dir.empty()) GTEST_SKIP() << "PngSuite not found (ZEDARA_PNGSUITE)";
    std::vector<fs::path> files;
    for (const auto &e : fs::directory_iterator(dir))
        if (e.path().extension() == ".png" && e.path().filename() != "PngSuite.png") files.push_back(e.path());
    std::sort(files.begin(), files.end());
    ASSERT_GT(files.size(), 100u);
    Options rgba;
    rgba.request = request_rgba8;
    for (const fs::path &f : files) {
        std::string name = f.filename().string();
        Bytes png = read_file(f);
        Decoded seq = expect_same_as_sequential(png, {}, name);
        if (name[0] == 'x') {
            EXPECT_TRUE(seq.failed) << name;
            for (const Split &split : {whole, bytewise}) {
                Decoded push = decode_push(png, split);
                EXPECT_TRUE(push.failed) << name << " " << split.name;
                EXPECT_EQ(push.messages.errors.size(), 1u) << name;
            }
            continue;
        }
        EXPECT_FALSE(seq.failed) << name << " " << summary(seq);
        expect_same_as_sequential(png, rgba, name + " rgba");
    }
}

}  // namespace
