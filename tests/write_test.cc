// SPDX-License-Identifier: Zlib
// The write driver, the chunk writer and the critical chunks.
#include "write_fixture.hpp"

#include <gtest/gtest.h>

using wtest::Image;
using wtest::Rows;
using wtest::Written;
using ztest::Messages;
using Strings = std::vector<std::string>;

namespace {

// Passes m as the error pointer with record_error and record_warning as the callbacks, so a test
// can compare the text of errors and warnings afterwards. The collector has to outlive the
// returned context, and the caller destroys that context with png_destroy_write_struct.
png_context *make_write_context(Messages *m) {
    return png_create_write_struct("1.4.2", m, ztest::record_error, ztest::record_warning);
}

// A write context with a memory sink, destroyed with the fixture.
struct Writer {
    // The destructor body runs before members are destroyed, so the context is released while
    // messages and sink, which it points to, still exist.
    Messages messages;
    ztest::MemorySink sink;
    png_context *ctx = nullptr;
    png_info_record *info = nullptr;
    Writer() {
        ctx = make_write_context(&messages);
        info = png_create_info_struct(ctx);
        ztest::use_memory_sink(ctx, &sink);
    }
    // Releases both structures through their addresses. The struct owns the two raw pointers, so
    // tests keep a Writer as a local and do not copy it.
    ~Writer() { png_destroy_write_struct(&ctx, &info); }
    // The default offset of 8 steps over the PNG signature. Tests that call a chunk writer
    // directly have no signature in the sink and pass 0 instead.
    std::vector<wtest::Chunk> chunks(size_t from = 8) const {
        return wtest::parse_chunks(sink.bytes, from);
    }
};

// The signature that opens a PNG stream. The Signature test also compares against sig + n when n
// bytes were declared as already written.
constexpr uint8_t sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};

// ---- round trips through independent decoders ----

struct Format {
    // PNG color types: 0 gray, 2 RGB, 3 palette, 4 gray with alpha, 6 RGBA. The depth counts bits
    // per sample, or bits per index for type 3.
    int color_type;
    int depth;
};
// The fifteen pairs that PNG allows. Depths below 8 exist just for gray and palette images, and 16
// is not allowed for a palette.
constexpr Format every_format[] = {
    {0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
    {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16},
};

// Writes 15 formats, 2 interlace settings and 4 sizes, 120 files, and has a separate decoder
// compare them with the samples they were made from. An error shared by this library's writer and
// reader would therefore still show.
TEST(WriteRoundTrip, EveryFormatAndInterlaceDecodesIndependently) {
    // A machine without a decoder fails the test instead of skipping it, so a pass means that the
    // comparison took place.
    if (wtest::oracle_python().empty()) FAIL() << "no pypng or Pillow";
    // The sizes reach the edges of packing and interlacing. At 1 bit, 13 and 33 pixels leave a
    // partly filled last byte; 1x1 has pixels in the first pass alone; 3x5 has no column 4 for the
    // second pass; 33x2 has no row 4 for the third.
    struct Size {
        uint32_t w, h;
    } sizes[] = {{13, 11}, {1, 1}, {3, 5}, {33, 2}};
    wtest::OracleBatch batch;
    for (const Format &f : every_format) {
        for (int interlace = 0; interlace <= 1; ++interlace) {
            for (const Size &s : sizes) {
                Image img{s.w, s.h, f.depth, f.color_type, interlace};
                // The last argument differs for each size, for example 13 * 100 + 11 = 1311 and 1
                // * 100 + 1 = 101.
                wtest::Samples samples =
                    wtest::make_samples(s.w, s.h, f.color_type, f.depth, s.w * 100 + s.h);
                Written out;
                wtest::write_image(out, img, wtest::pack_rows(samples, f.depth));
                // Builds a distinct name per combination, such as rt_2_8_1_13x11.png, which also
                // identifies the failing case in assertion output.
                std::string name = "rt_" + std::to_string(f.color_type) + "_" +
                                   std::to_string(f.depth) + "_" + std::to_string(interlace) + "_" +
                                   std::to_string(s.w) + "x" + std::to_string(s.h) + ".png";
                // Stops before an incomplete file can be added to the batch.
                ASSERT_FALSE(out.failed) << name;
                EXPECT_TRUE(out.messages.warnings.empty()) << name;
                batch.add(name, out.bytes, f.depth, samples);
            }
        }
    }
    // The decoder's verdict is requested once, after the loops, instead of once per image.
    batch.expect_oracle_agrees();
}

TEST(WriteRoundTrip, FilesPassPngcheckWithAncillaryChunks) {
    if (!wtest::have_pngcheck()) FAIL() << "no pngcheck";
    Image img{20, 10, 8, 2, 0};
    auto samples = wtest::make_samples(20, 10, 2, 8);
    Written out;
    wtest::write_image(out, img, wtest::pack_rows(samples, 8),
                       [](png_context *ctx, png_info_record *info) {
                           png_set_gAMA(ctx, info, 1 / 2.2);
                           // Unit 1 means pixels per metre, and 2835 per metre is about 72 per
                           // inch (2835 * 0.0254 = 72.009).
                           png_set_pHYs(ctx, info, 2835, 2835, 1);
                           png_text_entry t{};
                           // Compression -1 asks for a plain tEXt chunk; 0 would give a deflated
                           // zTXt chunk.
                           t.compression = -1;
                           t.key = const_cast<char *>("Title");
                           t.text = const_cast<char *>("round trip");
                           png_set_text(ctx, info, &t, 1);
                       });
    ASSERT_FALSE(out.failed);
    std::string report;
    // The call fills report before the message is streamed, so a failure prints what pngcheck
    // said.
    EXPECT_TRUE(wtest::pngcheck_ok(wtest::save("ancillary.png", out.bytes), &report)) << report;
}

// Covers the mode in which the caller does the interlacing: the image is declared interlaced, but
// png_write_row receives rows already reduced to the pixels of their pass.
TEST(WriteRoundTrip, CallerReducedPassRowsDecodeIndependently) {
    if (wtest::oracle_python().empty()) FAIL() << "no pypng or Pillow";
    // The Adam7 grid, indexed by pass. Pass 1, for example, takes columns 4, 12, 20 and so on from
    // rows 0, 8, 16 and so on.
    static const int first_col[7] = {0, 4, 0, 2, 0, 1, 0}, col_step[7] = {8, 8, 4, 4, 2, 2, 1};
    static const int first_row[7] = {0, 0, 4, 0, 2, 0, 1}, row_step[7] = {8, 8, 8, 4, 4, 2, 2};
    struct Case {
        uint32_t w, h;
        int color_type, depth;
    } cases[] = {{13, 11, 2, 8}, {13, 11, 0, 4}, {5, 3, 6, 16}, {2, 9, 0, 1}};
    wtest::OracleBatch batch;
    for (const Case &c : cases) {
        int ch = wtest::channels_of(c.color_type);
        wtest::Samples samples = wtest::make_samples(c.w, c.h, c.color_type, c.depth, 3);
        // The number of rows differs from the image height. The 2x9 case yields 2 + 0 + 1 + 0 + 2
        // + 5 + 4 = 14 rows.
        Rows reduced;  // the rows of every pass, in order, as the caller supplies them
        for (int p = 0; p < 7; ++p) {
            for (uint32_t y = uint32_t(first_row[p]); y < c.h; y += uint32_t(row_step[p])) {
                std::vector<int> row;
                // Samples are interleaved, so pixel x starts at x * ch and its ch channels are
                // copied together. For RGB, pixel 4 occupies samples 12 to 14.
                for (uint32_t x = uint32_t(first_col[p]); x < c.w; x += uint32_t(col_step[p]))
                    for (int k = 0; k < ch; ++k)
                        row.push_back(samples[y][x * uint32_t(ch) + uint32_t(k)]);
                // A pass without columns contributes no rows, because the writer skips that pass
                // too. Supplying an empty row would shift the later ones into the wrong pass. At
                // width 2, passes 1 and 3 start at columns 4 and 2 and so drop out.
                if (!row.empty()) reduced.push_back(wtest::pack_samples(row, c.depth));
            }
        }
        Writer w;
        // The 1 after the color type declares Adam7 interlacing. Rows are then taken as reduced
        // ones, since the test does not ask the library to split full rows.
        png_set_IHDR(w.ctx, w.info, c.w, c.h, c.depth, c.color_type, 1, 0, 0);
        ASSERT_FALSE(ztest::raises(w.ctx, [&] {
            png_write_info(w.ctx, w.info);
            for (auto &r : reduced) png_write_row(w.ctx, r.data());
            png_write_end(w.ctx, w.info);
        }));
        // Passes are numbered 0 to 6, so 7 means that the writer has moved past the last one and
        // expects no more rows.
        EXPECT_EQ(w.ctx->pass, 7);
        std::string name =
            "reduced_" + std::to_string(c.color_type) + "_" + std::to_string(c.depth) + ".png";
        // The full, uninterlaced samples are the reference: the decoder has to reassemble the
        // passes into exactly this image.
        batch.add(name, w.sink.bytes, c.depth, samples);
    }
    batch.expect_oracle_agrees();
}

// ---- chunk order ----

TEST(WriteInfo, ChunkOrderIsFixed) {
    Image img{4, 4, 8, 3, 0};
    auto rows = wtest::pack_rows(wtest::make_samples(4, 4, 3, 8), 8);
    // At depth 8 each byte is one palette index, and the mask limits it to 0 to 3; 0xA7, for
    // example, becomes 3.
    for (auto &r : rows)
        for (auto &b : r) b &= 3;
    Written out;
    std::vector<png_unknown_record> unknown(3);
    // The lowercase fourth letter marks these chunks as safe to copy in PNG's naming scheme, and
    // the uppercase third letter is what the standard requires for its reserved bit.
    const char *names[3] = {"prVa", "alPa", "enDa"};
    // A location is a set of mode bits telling how far the stream has got. The three values place
    // the chunks before PLTE, between PLTE and IDAT, and after the image data.
    const uint8_t locations[3] = {
        MODE_HAVE_IHDR, MODE_HAVE_IHDR | MODE_HAVE_PLTE,
        MODE_HAVE_IHDR | MODE_HAVE_PLTE | MODE_HAVE_IDAT | MODE_AFTER_IDAT};
    // Static storage keeps the payload valid for as long as a record may point to it.
    static uint8_t payload[2] = {1, 2};
    for (int i = 0; i < 3; ++i) {
        // Five bytes: the four letters and the terminating zero.
        std::memcpy(unknown[i].name, names[i], 5);
        unknown[i].data = payload;
        unknown[i].size = 2;
        unknown[i].location = locations[i];
    }
    wtest::write_image(out, img, rows, [&](png_context *ctx, png_info_record *info) {
        png_set_gAMA(ctx, info, 0.45455);
        png_set_sRGB(ctx, info, 0);
        static const uint8_t profile[4] = {0, 0, 0, 4};
        png_set_iCCP(ctx, info, "icc", 0, profile, 4);
        png_color8_bits sbit{8, 8, 8, 0, 0};
        png_set_sBIT(ctx, info, &sbit);
        png_set_cHRM(ctx, info, 0.3127, 0.329, 0.64, 0.33, 0.3, 0.6, 0.15, 0.06);
        static const uint8_t alpha[2] = {0, 128};
        png_set_tRNS(ctx, info, alpha, 2, nullptr);
        png_color16_value bg{1, 0, 0, 0, 0};
        png_set_bKGD(ctx, info, &bg);
        // A palette has at most 256 colors, so 256 counts are enough whatever the size of the
        // palette in use.
        std::vector<uint16_t> hist(256, 1);
        png_set_hIST(ctx, info, hist.data());
        png_set_oFFs(ctx, info, 1, 2, 0);
        const char *params[1] = {"1"};
        png_set_pCAL(ctx, info, "cal", 0, 10, 0, 1, "m", const_cast<char *const *>(params));
        png_set_sCAL(ctx, info, 1, 1.0, 2.0);
        png_set_pHYs(ctx, info, 1, 1, 0);
        png_timestamp when{2020, 1, 2, 3, 4, 5};
        png_set_tIME(ctx, info, &when);
        png_suggested_entry entries[1] = {{1, 2, 3, 4, 5}};
        png_suggested_palette splt{const_cast<char *>("sugg"), 8, entries, 1};
        png_set_sPLT(ctx, info, &splt, 1);
        png_text_entry t{};
        t.compression = -1;
        t.key = const_cast<char *>("Title");
        t.text = const_cast<char *>("x");
        png_set_text(ctx, info, &t, 1);
        png_set_keep_unknown_chunks(ctx, HANDLE_CHUNK_ALWAYS, nullptr, 0);
        png_set_unknown_chunks(ctx, info, unknown.data(), 3);
        // Sets the locations again once the records are stored, so the expected order does not
        // depend on what the storing call put there.
        for (int i = 0; i < 3; ++i) png_set_unknown_chunk_location(ctx, info, i, locations[i]);
    });
    ASSERT_FALSE(out.failed) << (out.messages.errors.empty() ? "" : out.messages.errors[0]);
    // The order keeps PNG's constraints: gAMA, sRGB, iCCP, sBIT and cHRM come before PLTE, while
    // tRNS, bKGD and hIST follow it but precede IDAT. The three unknown chunks land at the end of
    // their sections: prVa just before PLTE, alPa just before IDAT, enDa just before IEND.
    EXPECT_EQ(wtest::chunk_order(out.bytes),
              (Strings{"IHDR", "gAMA", "sRGB", "iCCP", "sBIT", "cHRM", "prVa", "PLTE",
                       "tRNS", "bKGD", "hIST", "oFFs", "pCAL", "sCAL", "pHYs", "tIME",
                       "sPLT", "tEXt", "alPa", "IDAT", "enDa", "IEND"}));
    for (const auto &c : wtest::parse_chunks(out.bytes)) EXPECT_TRUE(c.crc_ok) << c.type;
}

// Texts set before the header is written come out ahead of IDAT, and the one added later comes out
// ahead of IEND. The codes left in the records are what keeps the end from repeating the first
// two.
TEST(WriteInfo, TextEntriesComeOutOnceBeforeOrAfterTheImage) {
    Image img{2, 2, 8, 0, 0};
    Rows rows(2, std::vector<uint8_t>(2, 7));
    Written out;
    png_text_entry *entries = nullptr;
    int count = 0;
    wtest::write_image(
        out, img, rows,
        [](png_context *ctx, png_info_record *info) {
            png_text_entry t[2] = {};
            t[0].compression = -1;
            t[0].key = const_cast<char *>("Author");
            t[0].text = const_cast<char *>("me");
            // Compression 0 selects a deflated entry, which appears as zTXt in the expected order.
            t[1].compression = 0;
            t[1].key = const_cast<char *>("Comment");
            t[1].text = const_cast<char *>("compressed words");
            png_set_text(ctx, info, t, 2);
        },
        [](png_context *ctx, png_info_record *info) {
            png_timestamp when{2021, 6, 7, 8, 9, 10};
            png_set_tIME(ctx, info, &when);  // png_write_info wrote no tIME: the end does
            png_text_entry t{};
            t.compression = -1;
            t.key = const_cast<char *>("Later");
            t.text = const_cast<char *>("after");
            png_set_text(ctx, info, &t, 1);
        },
        [&](png_context *ctx, png_info_record *info) {
            png_get_text(ctx, info, &entries, &count);
            // An ASSERT in a lambda returns from the lambda alone, which is enough here to protect
            // the indexing of entries below.
            ASSERT_EQ(count, 3);
            // After writing, the code records that the entry is done: -1 has become -3 for plain
            // text, and 0 has become -2 for compressed text.
            EXPECT_EQ(entries[0].compression, -3);
            EXPECT_EQ(entries[1].compression, -2);
            EXPECT_EQ(entries[2].compression, -3);
        });
    ASSERT_FALSE(out.failed);
    // The single tEXt and zTXt before IDAT are Author and Comment. The tEXt after it is Later,
    // preceded by the tIME that was also set late.
    EXPECT_EQ(wtest::chunk_order(out.bytes),
              (Strings{"IHDR", "tEXt", "zTXt", "IDAT", "tIME", "tEXt", "IEND"}));
}

// Gives the writer entries that already carry a "written" code, or a code below the known ones,
// and expects it to pass over them.
TEST(WriteInfo, WrittenEntryCodesAreNotWrittenAgain) {
    Writer w;
    png_set_IHDR(w.ctx, w.info, 1, 1, 8, 0, 0, 0, 0);
    png_text_entry t[3] = {};
    for (auto &e : t) {
        e.key = const_cast<char *>("K");
        e.text = const_cast<char *>("v");
    }
    t[0].compression = -2;
    t[1].compression = -3;
    t[2].compression = -7;
    png_set_text(w.ctx, w.info, t, 3);
    // Puts the codes directly into the stored entries, so the writer meets exactly -2, -3 and -7
    // whatever png_set_text made of them.
    for (int i = 0; i < 3; ++i) w.info->text[i].compression = t[i].compression;
    ASSERT_FALSE(ztest::raises(w.ctx, [&] { png_write_info(w.ctx, w.info); }));
    EXPECT_EQ(wtest::chunk_types(w.chunks()), (Strings{"IHDR"}));
    // The unknown code is left as it was, not turned into one of the "written" codes.
    EXPECT_EQ(w.info->text[2].compression, -7);
}

TEST(WriteInfo, BeforePLTEThenInfoWritesSignatureAndHeaderOnce) {
    Writer w;
    png_set_IHDR(w.ctx, w.info, 2, 2, 8, 2, 0, 0, 0);
    ASSERT_FALSE(ztest::raises(w.ctx, [&] {
        png_write_info_before_PLTE(w.ctx, w.info);
        // The repeated call is intended: MODE_WROTE_INFO_BEFORE_PLTE is set by the first, and a
        // second signature or IHDR must not follow.
        png_write_info_before_PLTE(w.ctx, w.info);
        png_write_info(w.ctx, w.info);
    }));
    ASSERT_GE(w.sink.bytes.size(), 8u);
    EXPECT_TRUE(std::equal(sig, sig + 8, w.sink.bytes.begin()));
    EXPECT_EQ(wtest::chunk_types(w.chunks()), (Strings{"IHDR"}));
    // Compares the whole mode, not single bits. The signature bit that png_write_sig sets is no
    // longer there once the header has been written.
    EXPECT_EQ(w.ctx->mode, MODE_HAVE_IHDR | MODE_WROTE_INFO_BEFORE_PLTE);
}

TEST(WriteInfo, PaletteRules) {
    {
        Writer w;  // gray without palette: nothing, no complaint
        png_set_IHDR(w.ctx, w.info, 2, 2, 8, 0, 0, 0, 0);
        EXPECT_FALSE(ztest::raises(w.ctx, [&] { png_write_info(w.ctx, w.info); }));
        EXPECT_TRUE(w.messages.errors.empty());
    }
    {
        // Color type 3 without a png_set_PLTE call: the pixels would be indexes into nothing, so
        // this is an error, unlike the gray case above.
        Writer w;
        png_set_IHDR(w.ctx, w.info, 2, 2, 8, 3, 0, 0, 0);
        EXPECT_TRUE(ztest::raises(w.ctx, [&] { png_write_info(w.ctx, w.info); }));
        EXPECT_EQ(w.messages.errors, Strings{"Valid palette required for paletted images"});
    }
}

// Inversion takes place in the info record itself, so after the write the record holds the
// complemented values as well as the file.
TEST(WriteInfo, InvertAlphaComplementsPaletteAlphaInTheRecord) {
    Writer w;
    png_set_IHDR(w.ctx, w.info, 2, 2, 8, 3, 0, 0, 0);
    auto pal = wtest::test_palette(4);
    png_set_PLTE(w.ctx, w.info, pal.data(), 4);
    // Three alphas for four colors: tRNS may be shorter than the palette, and PNG treats the
    // remaining entries as opaque.
    const uint8_t alpha[3] = {0x00, 0x10, 0xFF};
    png_set_tRNS(w.ctx, w.info, alpha, 3, nullptr);
    png_set_invert_alpha(w.ctx);
    ASSERT_FALSE(ztest::raises(w.ctx, [&] { png_write_info(w.ctx, w.info); }));
    // Each alpha a becomes 255 - a, so 0x10 (16) turns into 0xEF (239).
    EXPECT_EQ(std::vector<uint8_t>(w.info->palette_alpha, w.info->palette_alpha + 3),
              (std::vector<uint8_t>{0xFF, 0xEF, 0x00}));
    for (const auto &c : w.chunks())
        if (c.type == "tRNS") {
            EXPECT_EQ(c.data, (std::vector<uint8_t>{0xFF, 0xEF, 0x00}));
        }
}

// ---- stored unknown chunks ----

TEST(WriteUnknown, KeepCodesSafetyAndPositions) {
    // The case of the fourth letter is PNG's safe-to-copy bit: abcd is safe, abcD is not. With no
    // instruction the safe chunk is written and the unsafe one dropped. HANDLE_CHUNK_NEVER drops
    // even the safe one; HANDLE_CHUNK_ALWAYS or the context flag lets the unsafe one through.
    struct Case {
        const char *name;
        // Mode bits that select the place of the chunk. Zero matches none of the places, so the
        // chunk is not written at all.
        uint8_t location;
        int keep;  // for png_set_keep_unknown_chunks on this name, -1 none
        bool keep_unsafe;
        Strings order;
    } cases[] = {
        {"abcd", MODE_HAVE_IHDR, -1, false, {"IHDR", "abcd", "IDAT", "IEND"}},
        {"abcd", MODE_HAVE_IHDR, HANDLE_CHUNK_NEVER, false, {"IHDR", "IDAT", "IEND"}},
        {"abcD", MODE_HAVE_IHDR, -1, false, {"IHDR", "IDAT", "IEND"}},
        {"abcD", MODE_HAVE_IHDR, -1, true, {"IHDR", "abcD", "IDAT", "IEND"}},
        {"abcD", MODE_HAVE_IHDR, HANDLE_CHUNK_ALWAYS, false, {"IHDR", "abcD", "IDAT", "IEND"}},
        {"abcd", 0, -1, false, {"IHDR", "IDAT", "IEND"}},
        {"abcd", MODE_HAVE_IHDR | MODE_HAVE_PLTE, -1, false, {"IHDR", "abcd", "IDAT", "IEND"}},
        // 0x08 without 0x04 passes both the before-PLTE and the after-image test
        {"abcd", MODE_AFTER_IDAT, -1, false, {"IHDR", "abcd", "IDAT", "abcd", "IEND"}},
        {"abcd", MODE_HAVE_IDAT | MODE_AFTER_IDAT, -1, false, {"IHDR", "IDAT", "abcd", "IEND"}},
    };
    for (const Case &c : cases) {
        Written out;
        Rows rows(1, std::vector<uint8_t>(1, 0));
        wtest::write_image(out, Image{1, 1, 8, 0, 0}, rows,
                           [&](png_context *ctx, png_info_record *info) {
                               // With -1 the call is left out, so the name has no entry of its own
                               // and the default rule applies.
                               if (c.keep >= 0)
                                   png_set_keep_unknown_chunks(
                                       ctx, c.keep, reinterpret_cast<const uint8_t *>(c.name), 1);
                               if (c.keep_unsafe) ctx->flags |= FLAG_KEEP_UNSAFE_CHUNKS;
                               png_unknown_record rec{};
                               // Copies the four letters and the terminating zero. The same
                               // five-byte form serves as a one-entry list in the keep call above.
                               std::memcpy(rec.name, c.name, 5);
                               // Static, because the record is written after this lambda has
                               // returned.
                               static uint8_t data[1] = {9};
                               rec.data = data;
                               rec.size = 1;
                               png_set_unknown_chunks(ctx, info, &rec, 1);
                               png_set_unknown_chunk_location(ctx, info, 0, c.location);
                               // Stores the raw location directly, so values such as 0 or
                               // MODE_AFTER_IDAT alone reach the writer unaltered by the setters.
                               info->unknown_chunks[0].location = c.location;
                           });
        ASSERT_FALSE(out.failed);
        EXPECT_EQ(wtest::chunk_order(out.bytes), c.order)
            << c.name << " location " << int(c.location);
    }
}

TEST(WriteUnknown, ZeroLengthChunkBeforePLTEWarnsAndIsWrittenEmpty) {
    Written out;
    Rows rows(1, std::vector<uint8_t>(1, 0));
    wtest::write_image(out, Image{1, 1, 8, 0, 0}, rows,
                       [](png_context *ctx, png_info_record *info) {
                           // Zero initialization leaves data null and size 0, which is the case
                           // under test.
                           png_unknown_record rec{};
                           std::memcpy(rec.name, "zerO", 5);
                           rec.location = MODE_HAVE_IHDR;
                           // The uppercase fourth letter of zerO makes the chunk unsafe to copy,
                           // so without this flag it would be dropped before the length mattered.
                           ctx->flags |= FLAG_KEEP_UNSAFE_CHUNKS;
                           png_set_unknown_chunks(ctx, info, &rec, 1);
                           info->unknown_chunks[0].location = MODE_HAVE_IHDR;
                       });
    ASSERT_FALSE(out.failed);
    EXPECT_EQ(out.messages.warnings, Strings{"Writing zero-length unknown chunk"});
    auto chunks = wtest::parse_chunks(out.bytes);
    // Guards the access to chunks[1], the place directly after IHDR.
    ASSERT_GE(chunks.size(), 2u);
    EXPECT_EQ(chunks[1].type, "zerO");
    EXPECT_TRUE(chunks[1].data.empty());
    // An empty chunk still carries a CRC, computed over its type alone.
    EXPECT_TRUE(chunks[1].crc_ok);
}

// ---- rows ----

TEST(WriteRow, ErrorsOfTheSequence) {
    {
        // No header has been written, so the writer has no row layout yet and refuses the row.
        Writer w;
        uint8_t row[4] = {};
        EXPECT_TRUE(ztest::raises(w.ctx, [&] { png_write_row(w.ctx, row); }));
        EXPECT_EQ(w.messages.errors,
                  Strings{"png_write_info was never called before png_write_row"});
    }
    {
        // Ending straight after the header would leave a PNG without image data, which is an error
        // even though IHDR itself was valid.
        Writer w;
        png_set_IHDR(w.ctx, w.info, 2, 2, 8, 0, 0, 0, 0);
        EXPECT_TRUE(ztest::raises(w.ctx, [&] {
            png_write_info(w.ctx, w.info);
            png_write_end(w.ctx, w.info);
        }));
        EXPECT_EQ(w.messages.errors, Strings{"No IDATs written into file"});
    }
}

TEST(WriteRow, StatusCallbackSeesCountedRowAndPass) {
    // Static because the callback is passed as a plain function pointer, and a lambda with
    // captures does not convert to one.
    static std::vector<std::pair<uint32_t, int>> seen;
    // Static data survives between runs in one process, so a repeated run has to start from an
    // empty list.
    seen.clear();
    Written out;
    Rows rows(3, std::vector<uint8_t>(2, 1));
    wtest::write_image(out, Image{2, 3, 8, 0, 0}, rows, [](png_context *ctx, png_info_record *) {
        png_set_write_status_fn(ctx, [](png_context *, uint32_t row, int pass) {
            seen.push_back({row, pass});
        });
    });
    ASSERT_FALSE(out.failed);
    // The last row is counted, then the image data finished.
    EXPECT_EQ(seen, (std::vector<std::pair<uint32_t, int>>{{1, 0}, {2, 0}, {3, 0}}));
}

// Rows of each pass as the filtered data holds them: (pass width, row count).
TEST(WriteRow, InterlacedThreeByThreeSkipsEmptyPasses) {
    // Nine distinct values, so the expected bytes show which pixel went into which pass.
    Rows rows = {{1, 2, 3}, {4, 5, 6}, {7, 8, 9}};
    Written out;
    wtest::write_image(out, Image{3, 3, 8, 0, 1}, rows, [](png_context *ctx, png_info_record *) {
        png_set_filter(ctx, 0, 0);  // filter None: the data shows the pixels themselves
    });
    ASSERT_FALSE(out.failed);
    // pass 0: row 0 col 0; pass 1: none; pass 2: none (no row 4); pass 3: row 0 col 2;
    // pass 4: row 2 cols 0, 2; pass 5: rows 0 and 2 col 1; pass 6: row 1 cols 0..2.
    std::vector<uint8_t> expected = {0, 1, 0, 3, 0, 7, 9, 0, 2, 0, 8, 0, 4, 5, 6};
    // Nine pixels plus one filter byte for each of the six reduced rows make 15 bytes. An empty
    // pass adds nothing, not even a filter byte.
    EXPECT_EQ(wtest::image_data(out.bytes), expected);
}

TEST(WriteRow, CallerSuppliedReducedRowsOfAOnePixelImage) {
    Writer w;
    png_set_IHDR(w.ctx, w.info, 1, 1, 8, 0, 1, 0, 0);
    uint8_t px[1] = {42};
    ASSERT_FALSE(ztest::raises(w.ctx, [&] {
        png_set_filter(w.ctx, 0, 0);
        png_write_info(w.ctx, w.info);
        png_write_row(w.ctx, px);  // pass 0; passes 1 to 6 have no pixels
        png_write_end(w.ctx, w.info);
    }));
    // One row was enough: the writer stepped over the six empty passes by itself and finished the
    // image.
    EXPECT_EQ(w.ctx->pass, 7);
    EXPECT_EQ(wtest::image_data(w.sink.bytes), (std::vector<uint8_t>{0, 42}));
}

// Checks how compressed output is cut into chunks: a full buffer becomes one IDAT, and the
// remainder goes into the last one.
TEST(WriteRow, IdatChunksCarryTheBufferSizeAndTheStreamIsComplete) {
    Image img{300, 40, 8, 6, 0};
    auto samples = wtest::make_samples(300, 40, 6, 8, 7);
    Written out;
    wtest::write_image(out, img, wtest::pack_rows(samples, 8),
                       [](png_context *ctx, png_info_record *) {
                           png_set_compression_buffer_size(ctx, 1000);
                           // Level 0 stores without compressing, so the output is at least as long
                           // as the 48040 bytes of rows. With 1000 bytes per chunk that takes at
                           // least 49 IDATs, well above the 3 asserted below.
                           png_set_compression_level(ctx, 0);
                       });
    ASSERT_FALSE(out.failed);
    std::vector<size_t> sizes;
    for (const auto &c : wtest::parse_chunks(out.bytes))
        if (c.type == "IDAT") sizes.push_back(c.data.size());
    ASSERT_GT(sizes.size(), 3u);
    // The last chunk is left out here because it holds whatever remained when the stream ended.
    for (size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 1000u);
    EXPECT_LE(sizes.back(), 1000u);
    // Each row is 300 * 4 bytes plus one filter byte, 1201 in total, and 40 rows give 48040. A
    // truncated stream would give fewer.
    EXPECT_EQ(wtest::image_data(out.bytes).size(), 40u * (300 * 4 + 1));
}

TEST(WriteRow, UserTransformRunsOnEachRow) {
    Rows rows = {{1, 2}, {3, 4}};
    Written out;
    wtest::write_image(out, Image{2, 2, 8, 0, 0}, rows, [](png_context *ctx, png_info_record *) {
        png_set_filter(ctx, 0, 0);
        png_set_write_user_transform_fn(ctx, [](png_context *, png_row_desc *d, uint8_t *row) {
            // The pointer passed in addresses the first pixel, not the filter byte, so the
            // expected data keeps its leading 0 while 1 and 2 become 11 and 12.
            for (uint32_t i = 0; i < d->rowbytes; ++i) row[i] = uint8_t(row[i] + 10);
        });
        // Installing the callback also switches the transformation on; the caller sets no separate
        // flag.
        EXPECT_TRUE(ctx->transformations & XFORM_USER_TRANSFORM);
    });
    ASSERT_FALSE(out.failed);
    EXPECT_EQ(wtest::image_data(out.bytes), (std::vector<uint8_t>{0, 11, 12, 0, 13, 14}));
}

TEST(WriteRow, TransformThatLengthensTheRowIsRefused) {
    Rows rows = {{1, 2}, {3, 4}};
    Written out;
    wtest::write_image(out, Image{2, 2, 8, 0, 0}, rows, [](png_context *ctx, png_info_record *) {
        // Raises the row from 2 bytes to a claimed 4000. The writer compares the length after the
        // callback returns and raises an error, since its buffers are laid out for the image row.
        png_set_write_user_transform_fn(
            ctx, [](png_context *, png_row_desc *d, uint8_t *) { d->rowbytes = 4000; });
    });
    EXPECT_TRUE(out.failed);
    EXPECT_EQ(out.messages.errors, Strings{"Transformed row is wider than the image row"});
}

TEST(WritePng, RequestsTransformsAndWritesTheRows) {
    Writer w;
    png_set_IHDR(w.ctx, w.info, 2, 1, 8, 2, 0, 0, 0);
    // Two pixels of four bytes each, although the header declares RGB. The 0xAA bytes are filler
    // that must not reach the file.
    std::vector<uint8_t> row = {1, 2, 3, 0xAA, 4, 5, 6, 0xAA};  // RGBX
    uint8_t *rows[1] = {row.data()};
    png_set_rows(w.ctx, w.info, rows);
    // One call does the whole sequence of header, rows and end, taking the rows from the info
    // record. The two request bits lead to filler being removed from behind the color samples.
    ASSERT_FALSE(ztest::raises(w.ctx, [&] { png_write_png(w.ctx, w.info, 0x0800 | 0x1000); }));
    EXPECT_TRUE(w.ctx->transformations & XFORM_FILLER);
    EXPECT_TRUE(w.ctx->flags & FLAG_FILLER_AFTER);
    // The caller's rows have four channels per pixel while the file has three, so the caller's
    // layout is tracked apart from the color type.
    EXPECT_EQ(w.ctx->caller_channels, 4);
    EXPECT_EQ(wtest::chunk_order(w.sink.bytes), (Strings{"IHDR", "IDAT", "IEND"}));
    std::vector<uint8_t> data = wtest::image_data(w.sink.bytes);
    // 1 + 2 * 3 = 7; with the filler kept it would have been 9.
    ASSERT_EQ(data.size(), 7u);  // filter byte + RGB RGB: the filler is gone
}

// ---- compression settings ----

TEST(Compression, WindowBitsAndMethodWarnings) {
    // A window of n bits spans 2^n bytes, so 8 means 256 and 15 means 32768. Just the value 8 is
    // changed, to 9 (512 bytes); 16 and 7 draw a warning but are stored as given.
    struct Case {
        int bits;
        int stored;
        const char *warning;
    } cases[] = {
        {8, 9, "Compression window is being reset to 512"},
        {16, 16, "Only compression windows <= 32k supported by PNG"},
        {7, 7, "Only compression windows >= 256 supported by PNG"},
        {12, 12, nullptr},
    };
    for (const Case &c : cases) {
        Messages m;
        png_context *ctx = make_write_context(&m);
        png_set_compression_window_bits(ctx, c.bits);
        EXPECT_EQ(ctx->comp_window_bits, c.stored);
        // The flag marks the setting as chosen by the caller, and it is set even when the value
        // drew a warning.
        EXPECT_TRUE(ctx->flags & FLAG_ZLIB_CUSTOM_WINDOW_BITS);
        // Comparing the whole list also proves that 12 bits gives no warning and that the others
        // give exactly one.
        EXPECT_EQ(m.warnings, c.warning ? Strings{c.warning} : Strings{}) << c.bits;
        png_destroy_write_struct(&ctx, nullptr);
    }
    Messages m;
    png_context *ctx = make_write_context(&m);
    // Method 7 is stored despite the warning, as the comp_method check below shows.
    png_set_compression_method(ctx, 7);
    png_set_compression_window_bits(ctx, 10);
    png_set_compression_level(ctx, 3);
    png_set_compression_mem_level(ctx, 5);
    png_set_compression_strategy(ctx, 2);
    EXPECT_EQ(m.warnings, Strings{"Only compression method 8 is supported by PNG"});
    EXPECT_EQ(ctx->comp_method, 7);
    EXPECT_EQ(ctx->comp_level, 3);
    EXPECT_EQ(ctx->comp_mem_level, 5);
    EXPECT_EQ(ctx->comp_strategy, 2);
    // The five setters above each mark their value as custom, and together they fill the low five
    // bits.
    EXPECT_EQ(ctx->flags & 0x1Fu, 0x1Fu);
    png_destroy_write_struct(&ctx, nullptr);
}

TEST(Compression, GzipWindowBitsFailTheFirstIdat) {
    Written out;
    Rows rows(2, std::vector<uint8_t>(2, 5));
    wtest::write_image(out, Image{2, 2, 8, 0, 0}, rows, [](png_context *ctx, png_info_record *) {
        // zlib reads 31 as 16 + 15: a 15-bit window with a gzip wrapper in place of the zlib one.
        // The setter does not stop this; the error comes once the first IDAT is about to carry a
        // header that is not zlib's.
        png_set_compression_window_bits(ctx, 31);
    });
    EXPECT_TRUE(out.failed);
    ASSERT_EQ(out.messages.errors.size(), 1u);
    EXPECT_EQ(out.messages.errors[0], "Invalid zlib compression method or flags in IDAT");
}

TEST(Compression, InitialisationFailureMessage) {
    Writer w;
    // zlib accepts memory levels 1 to 9. The setter takes 99 without complaint, and deflate
    // initialization rejects it later with a stream error.
    png_set_compression_mem_level(w.ctx, 99);
    // Calls the header writer directly, with no signature before it, which is why the chunks are
    // parsed from offset 0 below.
    EXPECT_TRUE(ztest::raises(w.ctx, [&] { png_write_IHDR(w.ctx, 1, 1, 8, 0, 0, 0, 0); }));
    EXPECT_EQ(w.messages.errors, Strings{"zlib failed to initialize compressor -- stream error"});
    EXPECT_EQ(wtest::chunk_types(w.chunks(0)), Strings{"IHDR"});  // the header is already out
}

// ---- signature and framing ----

TEST(Signature, DeclaredBytesAreSkipped) {
    // Declared bytes count as already present in the stream, so 2 declared leaves 6 to write. The
    // mode bit is set when fewer than three were declared, hence true for 0 and 2 and false for 3
    // and 8.
    struct Case {
        int declared;
        size_t written;
        bool have_signature;
    } cases[] = {{0, 8, true}, {2, 6, true}, {3, 5, false}, {8, 0, false}};
    for (const Case &c : cases) {
        Writer w;
        png_set_sig_bytes(w.ctx, c.declared);
        png_write_sig(w.ctx);
        EXPECT_EQ(w.sink.bytes.size(), c.written);
        // What was written must be the tail of the signature that starts at the declared offset;
        // with 8 declared both ranges are empty.
        EXPECT_TRUE(std::equal(w.sink.bytes.begin(), w.sink.bytes.end(), sig + c.declared));
        EXPECT_EQ((w.ctx->mode & MODE_HAVE_SIGNATURE) != 0, c.have_signature) << c.declared;
        // The I/O state is set even when no byte remained to be written.
        EXPECT_EQ(png_get_io_state(w.ctx), IO_WRITING | IO_SIGNATURE);
    }
}

TEST(ChunkFraming, CustomChunkBytesAndStates) {
    Writer w;
    const uint8_t type[4] = {'t', 'E', 's', 't'};
    const uint8_t data[3] = {1, 2, 3};
    // Writes the length and type and starts the CRC. The length is announced here, so the data
    // calls that follow have to add up to exactly 3 bytes.
    png_write_chunk_start(w.ctx, type, 3);
    EXPECT_EQ(png_get_io_state(w.ctx), IO_WRITING | IO_CHUNK_DATA);
    EXPECT_STREQ(reinterpret_cast<char *>(png_get_io_chunk_name(w.ctx)), "tEst");
    // At this point the running CRC covers the chunk type. The next two calls, a null pointer with
    // a length and a valid pointer with length 0, must leave it unchanged.
    uint32_t crc_before = w.ctx->crc;
    png_write_chunk_data(w.ctx, nullptr, 3);
    png_write_chunk_data(w.ctx, data, 0);
    EXPECT_EQ(w.ctx->crc, crc_before);
    // Data may arrive in pieces, and the CRC carries on across the calls.
    png_write_chunk_data(w.ctx, data, 1);
    png_write_chunk_data(w.ctx, data + 1, 2);
    png_write_chunk_end(w.ctx);
    EXPECT_EQ(png_get_io_state(w.ctx), IO_WRITING | IO_CHUNK_CRC);
    std::vector<uint8_t> expected = {0, 0, 0, 3, 't', 'E', 's', 't', 1, 2, 3};
    // The CRC covers type and data, 4 + 3 = 7 bytes from offset 4. The length field is not part of
    // it.
    uint32_t crc = uint32_t(crc32(0, expected.data() + 4, 7));
    // Appends the CRC with the most significant byte first, as PNG stores its integers.
    for (int s = 24; s >= 0; s -= 8) expected.push_back(uint8_t(crc >> s));
    EXPECT_EQ(w.sink.bytes, expected);

    png_write_chunk(nullptr, type, data, 3);  // no context: nothing happens
    png_write_chunk(w.ctx, type, data, 3);
    // The first chunk took 4 + 4 + 3 + 4 = 15 bytes. What follows must equal it, so the single
    // call frames like the separate ones, and the call without a context added nothing.
    EXPECT_EQ(std::vector<uint8_t>(w.sink.bytes.begin() + 15, w.sink.bytes.end()),
              std::vector<uint8_t>(expected.begin(), expected.end()));
}

// ---- IHDR ----

TEST(Ihdr, ColorTypeAndDepthErrors) {
    // A null error marks a valid pair. The message names the color type when the depth does not
    // fit it, while 5, -1 and 7 are refused as color types whatever the depth.
    struct Case {
        int depth, color_type;
        const char *error;
    } cases[] = {
        {16, 0, nullptr},
        {8, 3, nullptr},
        {3, 0, "Invalid bit depth for grayscale image"},
        {4, 2, "Invalid bit depth for RGB image"},
        {16, 3, "Invalid bit depth for paletted image"},
        {4, 4, "Invalid bit depth for grayscale+alpha image"},
        {1, 6, "Invalid bit depth for RGBA image"},
        {8, 5, "Invalid image color type specified"},
        {8, -1, "Invalid image color type specified"},
        {8, 7, "Invalid image color type specified"},
    };
    // A fresh context per case keeps messages and state of a failed header out of the next one.
    for (const Case &c : cases) {
        Writer w;
        bool failed = ztest::raises(
            w.ctx, [&] { png_write_IHDR(w.ctx, 4, 4, c.depth, c.color_type, 0, 0, 0); });
        EXPECT_EQ(failed, c.error != nullptr);
        EXPECT_EQ(w.messages.errors, c.error ? Strings{c.error} : Strings{})
            << c.depth << "/" << c.color_type;
    }
}

TEST(Ihdr, InvalidFieldsWarnAndAreReplaced) {
    Writer w;
    // The last three arguments are compression 1, filter 5 and interlace 2, none of them valid.
    // Each is reported and replaced, without stopping the write.
    ASSERT_FALSE(ztest::raises(w.ctx, [&] { png_write_IHDR(w.ctx, 5, 6, 8, 2, 1, 5, 2); }));
    EXPECT_EQ(w.messages.warnings,
              (Strings{"Invalid compression type specified", "Invalid filter type specified",
                       "Invalid interlace type specified"}));
    auto chunks = w.chunks(0);
    ASSERT_EQ(chunks.size(), 1u);
    // Width 5 and height 6 take four bytes each, then depth 8 and color type 2. Compression and
    // filter became 0, and the unknown interlace value became 1, not 0.
    EXPECT_EQ(chunks[0].data, (std::vector<uint8_t>{0, 0, 0, 5, 0, 0, 0, 6, 8, 2, 0, 0, 1}));
    EXPECT_EQ(w.ctx->mode, MODE_HAVE_IHDR);
    // Three 8-bit channels make 24 bits per pixel, so a row of 5 pixels takes 5 * 3 = 15 bytes
    // without its filter byte.
    EXPECT_EQ(w.ctx->rowbytes, 15u);
    EXPECT_EQ(w.ctx->pixel_depth, 24);
}

TEST(Ihdr, DefaultFilterMaskAndStrategy) {
    // Filtering predicts bytes from neighboring pixels, which helps little for packed samples or
    // palette indexes. Those cases default to no filter and zlib's default strategy; the others
    // get the full mask and Z_FILTERED.
    struct Case {
        int depth, color_type;
        uint8_t mask;
        int strategy;
    } cases[] = {
        {8, 2, FILTER_SEL_ALL, Z_FILTERED},
        {4, 0, FILTER_SEL_NONE, Z_DEFAULT_STRATEGY},
        {8, 3, FILTER_SEL_NONE, Z_DEFAULT_STRATEGY},
        {16, 4, FILTER_SEL_ALL, Z_FILTERED},
    };
    for (const Case &c : cases) {
        Writer w;
        ASSERT_FALSE(ztest::raises(
            w.ctx, [&] { png_write_IHDR(w.ctx, 16, 16, c.depth, c.color_type, 0, 0, 0); }));
        // The caller set nothing, so the header writer fills in the mask and the zlib settings,
        // the first two according to the format.
        EXPECT_EQ(w.ctx->filter_mask, c.mask);
        EXPECT_EQ(w.ctx->comp_strategy, c.strategy);
        EXPECT_EQ(w.ctx->comp_level, Z_DEFAULT_COMPRESSION);
        EXPECT_EQ(w.ctx->comp_mem_level, 8);
        EXPECT_EQ(w.ctx->comp_window_bits, 15);
        EXPECT_EQ(w.ctx->comp_method, 8);
    }
    Writer w;  // a chosen mask decides the strategy too
    // A mask chosen before the header is kept instead of being replaced by the default for RGB.
    png_set_filter(w.ctx, 0, 1);
    ASSERT_FALSE(ztest::raises(w.ctx, [&] { png_write_IHDR(w.ctx, 16, 16, 8, 2, 0, 0, 0); }));
    EXPECT_EQ(w.ctx->filter_mask, FILTER_SEL_SUB);
    EXPECT_EQ(w.ctx->comp_strategy, Z_FILTERED);
}

TEST(Ihdr, IntrapixelFilterMethodOnlyInsideMng) {
    {
        Writer w;  // embedded stream: method 64 kept
        // Declaring all eight signature bytes as written means no signature goes out, as for an
        // image embedded in an MNG stream. The permission for method 64 holds just in that
        // situation.
        png_set_sig_bytes(w.ctx, 8);
        png_permit_mng_features(w.ctx, MNG_ALLOW_FILTER_64);
        png_set_IHDR(w.ctx, w.info, 2, 2, 8, 2, 0, 0, 0);
        // Set on the record directly, after png_set_IHDR has stored filter method 0.
        w.info->filter_type = 64;
        ASSERT_FALSE(ztest::raises(w.ctx, [&] { png_write_info(w.ctx, w.info); }));
        EXPECT_TRUE(w.messages.warnings.empty());
        // A lone IHDR takes 4 length, 4 type, 13 data and 4 CRC bytes, 25 in total, with no
        // signature before it.
        EXPECT_EQ(w.sink.bytes.size(), 25u);
        EXPECT_EQ(w.ctx->filter_type, 64);
        // Chunk data starts at offset 8. Width, height, depth, color type and compression fill its
        // first 11 bytes, which puts the filter method at index 11.
        EXPECT_EQ(w.sink.bytes[8 + 11], 64);
        // rows go through intrapixel differencing: (200, 50, 10) becomes (150, 50, 216)
        uint8_t row[6] = {200, 50, 10, 200, 50, 10};
        // Green is subtracted from red and blue modulo 256: 200 - 50 = 150, and 10 - 50 = -40,
        // which wraps to 216.
        ASSERT_FALSE(ztest::raises(w.ctx, [&] {
            png_set_filter(w.ctx, 64, 0);
            png_write_row(w.ctx, row);
            // Writes the same buffer again. Both rows come out alike below, so the differencing
            // must leave the caller's row unmodified; otherwise the second would be differenced
            // twice.
            png_write_row(w.ctx, row);
            png_write_end(w.ctx, w.info);
        }));
        EXPECT_EQ(
            wtest::image_data(std::vector<uint8_t>(w.sink.bytes.begin(), w.sink.bytes.end()), 0),
            (std::vector<uint8_t>{0, 150, 50, 216, 150, 50, 216, 0, 150, 50, 216, 150, 50, 216}));
    }
    {
        Writer w;  // a PNG datastream: the features are dropped
        png_permit_mng_features(w.ctx, MNG_ALLOW_FILTER_64);
        png_set_IHDR(w.ctx, w.info, 2, 2, 8, 2, 0, 0, 0);
        w.info->filter_type = 64;
        ASSERT_FALSE(ztest::raises(w.ctx, [&] { png_write_info(w.ctx, w.info); }));
        // The order of the warnings follows the steps: the features are cleared first, and after
        // that method 64 is no longer acceptable and falls back to 0.
        EXPECT_EQ(w.messages.warnings, (Strings{"MNG features are not allowed in a PNG datastream",
                                                "Invalid filter type specified"}));
        EXPECT_EQ(w.ctx->mng_features, 0u);
        EXPECT_EQ(w.ctx->filter_type, 0);
    }
}

// ---- PLTE ----

TEST(Plte, CountsAndColorTypes) {
    auto pal = wtest::test_palette(256);
    // Color type 3 cannot do without a palette, so a bad count is an error there. For RGB the
    // palette is a suggestion, so the same message is a mere warning, and for the gray types the
    // request is ignored. MNG_ALLOW_EMPTY_PLTE makes a count of 0 valid.
    struct Case {
        int color_type;
        uint32_t count;
        uint32_t mng;
        const char *error;
        const char *warning;
        bool written;
    } cases[] = {
        {3, 4, 0, nullptr, nullptr, true},
        {3, 0, 0, "Invalid number of colors in palette", nullptr, false},
        {3, 257, 0, "Invalid number of colors in palette", nullptr, false},
        {2, 0, 0, nullptr, "Invalid number of colors in palette", false},
        {0, 4, 0, nullptr, "Ignoring request to write a PLTE chunk in grayscale PNG", false},
        {4, 4, 0, nullptr, "Ignoring request to write a PLTE chunk in grayscale PNG", false},
        {3, 0, MNG_ALLOW_EMPTY_PLTE, nullptr, nullptr, true},
        {6, 256, 0, nullptr, nullptr, true},
    };
    for (const Case &c : cases) {
        Writer w;
        // Sets the fields directly, so PLTE can be tested without writing a header first.
        w.ctx->color_type = uint8_t(c.color_type);
        w.ctx->mng_features = c.mng;
        // A marker unlike any count in the table, so the check below proves that a successful
        // write stored the new count.
        w.ctx->num_palette = 99;
        bool failed = ztest::raises(w.ctx, [&] { png_write_PLTE(w.ctx, pal.data(), c.count); });
        EXPECT_EQ(failed, c.error != nullptr);
        EXPECT_EQ(w.messages.errors, c.error ? Strings{c.error} : Strings{});
        EXPECT_EQ(w.messages.warnings, c.warning ? Strings{c.warning} : Strings{});
        auto chunks = w.chunks(0);
        EXPECT_EQ(chunks.size(), c.written ? 1u : 0u) << c.color_type << "/" << c.count;
        if (c.written) {
            EXPECT_EQ(chunks[0].data.size(), 3 * c.count);
            EXPECT_EQ(w.ctx->num_palette, c.count);
            EXPECT_TRUE(w.ctx->mode & MODE_HAVE_PLTE);
            // With fewer than two colors there is no data[3], the red of the second entry, as each
            // entry takes three bytes.
            if (c.count > 1) {
                EXPECT_EQ(chunks[0].data[3], pal[1].red);
            }
        }
    }
}

// ---- IDAT header narrowing ----

TEST(Idat, FirstHeaderDeclaresTheSmallestWindow) {
    // The raw size is (row bytes + filter byte) * height. For 16x16 RGB that is 49 * 16 = 784,
    // which fits a 1024-byte window, so 0x78 becomes 0x28. 64x64 gray gives 65 * 64 = 4160,
    // needing 8192 (0x58). 16384x1 gives 16385, just over 16384, so it keeps 32768.
    struct Case {
        uint32_t w, h;
        int color_type;
        uint8_t cmf, flg;
        uint8_t new_cmf, new_flg;
    } cases[] = {
        {16, 16, 2, 0x78, 0x9C, 0x28, 0x91},   {1, 1, 0, 0x78, 0x9C, 0x08, 0x99},
        {64, 64, 0, 0x78, 0xDA, 0x58, 0xC3},   {200, 200, 6, 0x78, 0x9C, 0x78, 0x9C},
        {16384, 1, 0, 0x78, 0x9C, 0x78, 0x9C},
    };
    for (const Case &c : cases) {
        Writer w;
        ASSERT_FALSE(ztest::raises(
            w.ctx, [&] { png_write_IHDR(w.ctx, c.w, c.h, 8, c.color_type, 0, 0, 0); }));
        uint8_t first[4] = {c.cmf, c.flg, 0xAB, 0xCD};
        // A separate buffer, so that a header changed in place by the first call could not affect
        // what the second one sends.
        uint8_t second[4] = {c.cmf, c.flg, 0xAB, 0xCD};
        png_write_IDAT(w.ctx, first, 4);
        png_write_IDAT(w.ctx, second, 4);
        auto chunks = w.chunks(0);
        ASSERT_EQ(chunks.size(), 3u);
        EXPECT_EQ(chunks[1].data, (std::vector<uint8_t>{c.new_cmf, c.new_flg, 0xAB, 0xCD}))
            << c.w << "x" << c.h;
        // Just the first IDAT begins with the zlib header. Later ones carry stream data that may
        // happen to look the same and must pass through unchanged.
        EXPECT_EQ(chunks[2].data, (std::vector<uint8_t>{c.cmf, c.flg, 0xAB, 0xCD}));
        // zlib requires CMF * 256 + FLG to be a multiple of 31, so narrowing the window also means
        // new check bits: 0x2891 = 10385 = 31 * 335.
        EXPECT_EQ(((c.new_cmf << 8) | c.new_flg) % 31, 0);
        EXPECT_TRUE(w.ctx->mode & MODE_HAVE_IDAT);
    }
}

TEST(Idat, GzipHeaderIsRefusedAndEmptyChunkIsNotInspected) {
    Writer w;
    ASSERT_FALSE(ztest::raises(w.ctx, [&] { png_write_IHDR(w.ctx, 4, 4, 8, 0, 0, 0, 0); }));
    // With length 0 there are no header bytes to look at, so the null pointer is acceptable.
    EXPECT_FALSE(ztest::raises(w.ctx, [&] { png_write_IDAT(w.ctx, nullptr, 0); }));
    // Sets the mode back to the state before image data, so that the next call counts as the first
    // IDAT and its header is inspected.
    w.ctx->mode = MODE_HAVE_IHDR;
    // The low four bits of the first byte name the compression method. In 0x1F they are 15, not
    // the 8 that stands for deflate.
    uint8_t gzip[4] = {0x1F, 0x8B, 8, 0};
    EXPECT_TRUE(ztest::raises(w.ctx, [&] { png_write_IDAT(w.ctx, gzip, 4); }));
    EXPECT_EQ(w.messages.errors, Strings{"Invalid zlib compression method or flags in IDAT"});
}

TEST(Iend, WritesTheEmptyChunk) {
    Writer w;
    png_write_IEND(w.ctx);
    // With no data the CRC covers just the four type letters, so these twelve bytes are the same
    // in any PNG file.
    EXPECT_EQ(w.sink.bytes,
              (std::vector<uint8_t>{0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82}));
    EXPECT_TRUE(w.ctx->mode & MODE_HAVE_IEND);
}

// The functions must check the context before they touch the other arguments, which are null here
// as well. There is nothing to compare: returning from the calls without a crash is the result.
TEST(NullContext, OperationsDoNothing) {
    png_write_info(nullptr, nullptr);
    png_write_info_before_PLTE(nullptr, nullptr);
    png_write_row(nullptr, nullptr);
    png_write_rows(nullptr, nullptr, 3);
    png_write_image(nullptr, nullptr);
    png_write_end(nullptr, nullptr);
    png_write_png(nullptr, nullptr, 0);
    png_write_sig(nullptr);
    png_write_chunk_start(nullptr, nullptr, 0);
    png_write_chunk_data(nullptr, nullptr, 0);
    png_write_chunk_end(nullptr);
    png_set_compression_level(nullptr, 1);
    png_set_write_status_fn(nullptr, nullptr);
    png_set_write_user_transform_fn(nullptr, nullptr);
    SUCCEED();
}

}  // namespace
