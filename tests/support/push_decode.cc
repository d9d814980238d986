// SPDX-License-Identifier: Zlib
#include "support/push_decode.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <sstream>

#include "support/test_images.hpp"

namespace ztest {

namespace {

// Decodes a PNG through the sequential reader or the push reader and reduces the result to a
// Decoded that can be compared field by field. In a push decode, pieces_of() cuts the input, and
// the callbacks reach the shared PushRun through the context's progressive pointer to fill in
// rows, counts and order flags. describe() turns the information records into text. The expect
// functions run several decodes of the same bytes and report where they differ. In both readers
// the configure hook comes first, then the count of skipped signature bytes, then the header and
// the request hook.
std::string hex(const uint8_t *p, size_t n) {
    static const char digits[] = "0123456789abcdef";
    std::string s;
    for (size_t i = 0; i < n; ++i) s += {digits[p[i] >> 4], digits[p[i] & 15]};
    return s;
}

// The quotes keep a null pointer (null) apart from an empty string ("").
std::string str(const char *s) { return s ? std::string("\"") + s + "\"" : "null"; }

}  // namespace

// Lets a failed comparison of two records print their contents.
std::ostream &operator<<(std::ostream &os, const Record &r) {
    for (const auto &[k, v] : r.chunks) os << k << " " << v << "\n";
    for (const auto &t : r.texts) os << "text " << t << "\n";
    for (const auto &u : r.unknowns) os << "unknown " << u << "\n";
    return os;
}

// Adds to r without clearing it, so it can be called for several info records in turn: texts and
// unknowns pile up, while a chunk key met again takes the later value. A chunk whose getter
// returns 0 leaves no key, so a missing chunk differs from one holding zeros.
void describe(png_context *ctx, png_info_record *info, Record &r) {
    std::ostringstream o;
    auto put = [&](const char *chunk) {
        r.chunks[chunk] = o.str();
        // Empties the shared stream; otherwise the next chunk's entry would begin with this one's
        // text.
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
        // Reads the palette as n * 3 consecutive bytes, which relies on a triple being exactly
        // three bytes. Two entries give 12 hex digits.
        o << hex(reinterpret_cast<uint8_t *>(palette), size_t(n) * 3);
        put("PLTE");
    }
    uint8_t *alpha;
    png_color16_value *tc;
    if (png_get_tRNS(ctx, info, &alpha, &n, &tc)) {
        // The alpha list is dumped only when there is one with a positive count; otherwise its
        // place between the spaces stays empty.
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
        // The profile is represented by its length and CRC-32, which keeps its bytes out of
        // failure messages; a null profile counts as 0.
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
        // The getter gives no count, so the palette size supplies it, at two bytes per entry. The
        // CRC runs over the values as they lie in memory, so it is comparable only between hosts
        // of the same byte order.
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
        // An image can hold several sPLT chunks; the index gives each its own key (sPLT0, sPLT1)
        // and makes their order part of the comparison.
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
    // The location is included, so the same chunk stored at another place in the stream compares
    // as different.
    for (uint32_t i = 0; i < count; ++i)
        r.unknowns.push_back(std::string(reinterpret_cast<char *>(u[i].name)) + " " +
                             std::to_string(u[i].size) + " " + std::to_string(u[i].location) + " " +
                             (u[i].data ? hex(u[i].data, u[i].size) : ""));
}

// expect_split_independent() compares these strings, so the wording and order of errors and
// warnings count as part of a decode's result.
std::string summary(const Decoded &d) {
    std::ostringstream o;
    o << (d.failed ? "failed" : "ok") << " " << d.width << "x" << d.height << " rb " << d.rowbytes;
    for (const auto &e : d.messages.errors) o << " E[" << e << "]";
    for (const auto &w : d.messages.warnings) o << " W[" << w << "]";
    return o.str();
}

png_context *new_context(Messages *m) {
    return png_create_read_struct(ZEDARA_VERSION_TEXT, m, record_error, record_warning);
}

// Works under two return points. The pixel buffer and row pointers are set up between them,
// because their sizes are known only after the header and the requests have been processed. If the
// first part fails, the sizes stay 0 and no pixels are stored.
Decoded decode_sequential(const Bytes &png, const Options &opt) {
    Decoded d;
    png_context *ctx = new_context(&d.messages);
    png_info_record *info = png_create_info_struct(ctx);
    png_info_record *end_info = png_create_info_struct(ctx);
    MemorySource src;
    // The source starts after the skipped bytes, and png_set_sig_bytes() below tells the reader
    // how many are gone; the two must agree. The min() keeps the start inside a file shorter than
    // the skip.
    src.bytes.assign(png.begin() + long(std::min(opt.skip_signature, png.size())), png.end());
    use_memory_source(ctx, &src);
    std::vector<uint8_t *> rows;
    d.failed = raises(ctx, [&] {
        if (opt.configure) opt.configure(ctx);
        if (opt.skip_signature) png_set_sig_bytes(ctx, int32_t(opt.skip_signature));
        png_read_info(ctx, info);
        if (opt.request) opt.request(ctx, info);
        // Must follow the request hook: the row size, depth and channels read below have to
        // include the requested transformations.
        png_read_update_info(ctx, info);
    });
    if (!d.failed) {
        d.width = png_get_image_width(ctx, info);
        d.height = png_get_image_height(ctx, info);
        d.rowbytes = png_get_rowbytes(ctx, info);
        // Bits per pixel of the output, for example 4 channels of 8 bits give 32.
        d.out_bits = uint32_t(png_get_bit_depth(ctx, info)) * png_get_channels(ctx, info);
        // Widened before multiplying so that a large image does not overflow 32 bits. The zero
        // fill gives rows that are never written a fixed value.
        d.pixels.assign(size_t(d.rowbytes) * d.height, 0);
        rows.resize(d.height);
        for (uint32_t r = 0; r < d.height; ++r) rows[r] = d.pixels.data() + size_t(r) * d.rowbytes;
        d.failed = raises(ctx, [&] {
            png_read_image(ctx, rows.data());
            png_read_end(ctx, end_info);
        });
        // Bits after the last pixel carry no image data: a row of 5 one-bit pixels leaves 3 spare
        // bits in its byte. They must not decide a comparison. This also runs after a failed row
        // read.
        clear_padding(d.pixels, d.width, d.out_bits, d.rowbytes);
    }
    // A failed read may have left a header that its getter refuses.
    if (!d.failed) {
        describe(ctx, info, d.record);
        // The push reader puts chunks from before and after the image data into one info record.
        // Merging both records here gives the same description.
        describe(ctx, end_info, d.record);
    }
    png_destroy_read_struct(&ctx, &info, &end_info);
    return d;
}

namespace {

// Borrows the options and the result from decode_push(), which outlives the callbacks. The
// interlaced flag is set by on_info() and read by on_row().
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
    // Requests and interlace handling have to come before png_read_update_info(), which works them
    // into the row size that the pixel buffer is allocated from.
    if (run->opt->request) run->opt->request(ctx, info);
    if (run->interlaced && run->opt->expand_interlace) png_set_interlace_handling(ctx);
    if (run->opt->header_setup) png_read_update_info(ctx, info);
    Decoded &d = *run->out;
    // Reached only if the calls above raised no error, so a nonzero count tells decode_push() that
    // the header was accepted.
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
    // Recorded before any early return, so null rows and rows outside the image also appear in the
    // reports.
    d.reports.push_back({row_number, pass, row != nullptr});
    if (d.info_calls == 0) d.row_before_info = true;
    if (d.end_calls != 0) d.row_after_end = true;
    if (row == nullptr) return;
    // Without expansion, a row belongs to the reduced image of its pass and is shorter than a
    // final row. It is kept under its pass with its own length, and the pixel buffer stays zero.
    if (run->interlaced && !run->opt->expand_interlace) {
        if (pass >= 0 && pass < 7)
            d.pass_rows[pass].emplace_back(row, row + ctx->row_info.rowbytes);
        return;
    }
    // Checked before the destination is computed, so a wrong row number sets a flag instead of
    // writing past the buffer.
    if (row_number >= d.height) {
        d.row_out_of_range = true;
        return;
    }
    uint8_t *dst = d.pixels.data() + size_t(row_number) * d.rowbytes;
    // An interlaced row brings new pixels for its pass only and is merged over what earlier passes
    // left; a plain row is complete and replaces the whole line.
    if (run->interlaced)
        png_progressive_combine_row(ctx, dst, row);
    else
        std::memcpy(dst, row, d.rowbytes);
}

void on_end(png_context *ctx, png_info_record *) {
    ++static_cast<PushRun *>(png_get_progressive_ptr(ctx))->out->end_calls;
}

}  // namespace

const Split whole{"whole", 0}, bytewise{"bytewise", 1};
Split random_split(uint32_t seed) { return {"random", 2, seed}; }

namespace {

// The pieces add up to exactly total, and a total of 0 gives none. With kind 3, sizes {8, 25} and
// a total of 40, the result is 8, 25, 7.
std::vector<size_t> pieces_of(size_t total, const Split &split) {
    std::vector<size_t> out;
    std::mt19937 rng(split.seed);
    size_t at = 0, i = 0;
    while (at < total) {
        size_t n = total - at;
        if (split.kind == 1) n = 1;
        // Mostly 1 to 23 bytes, with about one piece in eight drawn from 1 to 700. The raw mt19937
        // output is fixed by the C++ standard, so a seed gives the same cuts on every platform.
        if (split.kind == 2) n = (rng() % 8 == 0) ? 1 + rng() % 700 : 1 + rng() % 23;
        if (split.kind == 3 && i < split.sizes.size()) n = split.sizes[i++];
        n = std::min(n, total - at);
        out.push_back(n);
        at += n;
    }
    return out;
}

}  // namespace

Decoded decode_push(const Bytes &png, const Split &split, const Options &opt) {
    Decoded d;
    PushRun run{&opt, &d};
    png_context *ctx = new_context(&d.messages);
    png_info_record *info = png_create_info_struct(ctx);
    size_t start = std::min(opt.skip_signature, png.size());
    std::vector<size_t> pieces = pieces_of(png.size() - start, split);
    // Large enough for the whole stream as one piece; the extra byte keeps the buffer non-empty
    // for empty input.
    Bytes slice(png.size() + 1);
    bool kept_pointer = false;
    d.failed = raises(ctx, [&] {
        if (opt.configure) opt.configure(ctx);
        if (opt.skip_signature) png_set_sig_bytes(ctx, int32_t(opt.skip_signature));
        png_set_progressive_read_fn(ctx, &run, on_info, on_row, on_end);
        size_t at = start;
        for (size_t n : pieces) {
            std::memcpy(slice.data(), png.data() + at, n);
            png_process_data(ctx, info, slice.data(), uint32_t(n));
            const uint8_t *in = ctx->zstream.next_in;
            // Looks for input held back by the reader or a zlib pointer still inside the slice. A
            // pointer at slice + n is accepted, since it means that everything was consumed.
            if (ctx->input_buffer != nullptr || ctx->input_buffer_size != 0 ||
                (in >= slice.data() && in < slice.data() + n))
                kept_pointer = true;
            std::memset(slice.data(), 0xA5, n);
            at += n;
        }
    });
    EXPECT_FALSE(kept_pointer) << split.name;
    // Without a header callback there are no dimensions to work with. After one, padding is
    // cleared even if the decode failed later, so partial images can be compared between splits.
    if (d.info_calls != 0) clear_padding(d.pixels, d.width, d.out_bits, d.rowbytes);
    if (!d.failed) describe(ctx, info, d.record);
    png_destroy_read_struct(&ctx, &info, nullptr);
    return d;
}

void expect_sound_callbacks(const Decoded &d, const char *how) {
    EXPECT_EQ(d.info_calls, 1) << how;
    EXPECT_EQ(d.end_calls, 1) << how;
    EXPECT_FALSE(d.row_before_info) << how;
    EXPECT_FALSE(d.row_after_end) << how;
    EXPECT_FALSE(d.row_out_of_range) << how;
}

// For a failing stream only the fact of failure has to agree, not the messages.
// decode_sequential() ignores expand_interlace; with it off, an interlaced image leaves the pushed
// pixels at zero and will not match.
Decoded expect_same_as_sequential(const Bytes &png, const Options &opt, const std::string &label) {
    Decoded seq = decode_sequential(png, opt);
    for (const Split &split : {whole, bytewise, random_split(7), random_split(1234)}) {
        std::string how = label + " " + split.name;
        Decoded push = decode_push(png, split, opt);
        EXPECT_EQ(push.failed, seq.failed)
            << how << "\n push: " << summary(push) << "\n seq:  " << summary(seq);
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

// The uncut push is the reference. Failed decodes are compared in full as well, including their
// messages, row reports and partial pixels.
Decoded expect_split_independent(const Bytes &png, const Options &opt) {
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

// Expansion brings palette and low-depth images to full samples, 16-bit samples are cut to 8, gray
// becomes RGB, and images without alpha get an opaque 0xff after the color. A row then takes 4
// bytes per pixel.
void request_rgba8(png_context *ctx, png_info_record *) {
    png_set_expand(ctx);
    png_set_strip_16(ctx);
    png_set_gray_to_rgb(ctx);
    png_set_add_alpha(ctx, 0xff, 1);
}

}  // namespace ztest
