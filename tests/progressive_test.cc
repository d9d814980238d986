// SPDX-License-Identifier: Zlib
// Progressive (push) reading against the sequential reader: the same
// datastreams pushed whole, one byte per call and in random pieces decode
// to the same rows and information records; the signature, in pieces or
// consumed by the caller; input after IEND; null arguments.
#include "progressive/push.hpp"
#include "support/harness.hpp"
#include "support/png_builder.hpp"
#include "support/push_decode.hpp"
#include "support/read_fixtures.hpp"
#include "support/test_images.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using ztest::Bytes;
using ztest::PngBuilder;

namespace {

using ztest::decode_push;
using ztest::decode_sequential;
using ztest::Decoded;
using ztest::expect_same_as_sequential;
using ztest::expect_split_independent;
using ztest::filtered_data;
using ztest::gray_header;
using ztest::Image;
using ztest::new_context;
using ztest::Options;
using ztest::png_of;
using ztest::PushContext;
using ztest::random_image;
using ztest::request_rgba8;
using ztest::summary;
using ztest::whole;

// ---- the same datastreams through both readers ----

TEST(PushDecode, RichDatastreamMatchesSequentialForEverySplit) {
    // Puts ancillary chunks on both sides of the image data, because the push reader has to store
    // those after IDAT in the same record as those before it.
    Bytes z = ztest::zlib_compress(ztest::gray8_rows(13, 9));
    PngBuilder b = gray_header(13, 9);
    // gAMA holds the gamma times 100000, so 45455 stands for 1/2.2. In pHYs, 2835 pixels per metre
    // with unit 1 is about 72 dpi.
    b.chunk("gAMA", ztest::be32(45455))
        .chunk("pHYs", ztest::concat({ztest::be32(2835), ztest::be32(2835), {1}}))
        .chunk("tEXt", ztest::bytes("Title\0push", 10))
        .chunk("zTXt", ztest::ztxt_payload("Comment", std::string(300, 'z') + "end"))
        .chunk("iTXt", ztest::itxt_payload("Plain", "uncompressed", false, "en", "Schlicht"))
        .chunk("iTXt",
               ztest::itxt_payload("Packed", "compressed international", true, "de", "Gepackt"));
    // Cuts the zlib stream after 10 bytes and puts an empty IDAT into the gap, so inflating has to
    // resume across two chunk borders.
    b.chunk("IDAT", Bytes(z.begin(), z.begin() + 10)).chunk("IDAT", {});
    b.chunk("IDAT", Bytes(z.begin() + 10, z.end()));
    // The last tEXt passes 12 bytes, exactly the length of its keyword, so the payload has no zero
    // separator.
    b.chunk("tIME", {7, 218, 5, 6, 7, 8, 9})
        .chunk("zTXt", ztest::ztxt_payload("After", "text after the image data"))
        .chunk("iTXt", ztest::itxt_payload("Late", "late and packed", true))
        .chunk("tEXt", ztest::bytes("Keyword only", 12))
        .iend();
    Decoded seq = expect_same_as_sequential(b.bytes());
    ASSERT_FALSE(seq.failed) << summary(seq);
    // The entries the push reader must store like the sequential one.
    ASSERT_EQ(seq.record.texts.size(), 7u) << seq.record;
    // An entry reads compression, keyword, language, translated keyword, text. The compression is
    // -1 for tEXt, 0 for zTXt, 1 for plain and 2 for compressed iTXt. The size check above must
    // stay an ASSERT, since these lines index the list.
    EXPECT_EQ(seq.record.texts[2], "1 \"Plain\" \"en\" \"Schlicht\" \"uncompressed\"");
    EXPECT_EQ(seq.record.texts[3], "2 \"Packed\" \"de\" \"Gepackt\" \"compressed international\"");
    // A zTXt has no language fields, so they are null. The iTXt below it has them but left them
    // blank, so they are empty strings: the two must stay distinguishable.
    EXPECT_EQ(seq.record.texts[4], "0 \"After\" null null \"text after the image data\"");
    EXPECT_EQ(seq.record.texts[5], "2 \"Late\" \"\" \"\" \"late and packed\"");
    // Without a separator the whole payload is the keyword, and the text is empty but not null.
    EXPECT_EQ(seq.record.texts[6], "-1 \"Keyword only\" null null \"\"");
}

TEST(PushDecode, ImagesOfEveryKindMatchSequential) {
    struct Kind {
        int depth, color;
    };
    // Pairs of bit depth and PNG colour type: 0 gray, 2 RGB, 3 palette, 4 gray with alpha, 6 RGB
    // with alpha.
    const Kind kinds[] = {{1, 0}, {2, 0}, {4, 0}, {8, 0}, {16, 0}, {8, 2}, {16, 2},
                          {1, 3}, {4, 3}, {8, 3}, {8, 4}, {16, 4}, {8, 6}, {16, 6}};
    // Counts up with each image, giving the 14 kinds times two layouts the seeds 1 to 28. The
    // contents differ from image to image yet are the same on each run.
    uint32_t seed = 1;
    for (const Kind &k : kinds) {
        for (bool interlaced : {false, true}) {
            // A width of 11 makes rows of low depth end inside a byte: at depth 1 a row has 11
            // bits, so 5 bits of its second byte are padding.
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

// The image is 8-bit RGB, not interlaced, and nothing is requested, so the stored rows are already
// the final ones. Leaving out the setup in the header callback must therefore not change a pixel.
TEST(PushDecode, HeaderCallbackWithoutSetupDeliversStoredRows) {
    Image img = random_image(9, 5, 8, COLOR_TYPE_RGB, 5);
    Options opt;
    opt.header_setup = false;
    // Decoded with default options, so the comparison is between a reader with the setup and a
    // pushed one without it.
    Decoded seq = decode_sequential(png_of(img, false));
    Decoded push = expect_split_independent(png_of(img, false), opt);
    ASSERT_FALSE(push.failed) << summary(push);
    EXPECT_TRUE(push.pixels == img.pixels);
    EXPECT_TRUE(push.pixels == seq.pixels);
}

// ---- the signature ----

TEST(PushSignature, ThreeBytesFirstThenTheRest) {
    Bytes png = ztest::tiny_gray_png();
    ztest::Messages m;
    png_context *ctx = new_context(&m);
    png_info_record *info = png_create_info_struct(ctx);
    // With no callbacks at all the decode must still run to its end; this test looks only at the
    // state in the context.
    png_set_progressive_read_fn(ctx, nullptr, nullptr, nullptr, nullptr);
    bool failed = ztest::raises(ctx, [&] {
        // The checks stand inside the lambda because they concern the moment between the two
        // calls. The casts are needed as png_process_data takes a pointer to non-const bytes.
        png_process_data(ctx, info, const_cast<uint8_t *>(png.data()), 3);
        // Three of the eight bytes match so far, so the reader stays in the signature state and
        // remembers the count for the next call.
        EXPECT_EQ(ctx->push_state, PUSH_READ_SIG);
        EXPECT_EQ(ctx->sig_bytes, 3);
        png_process_data(ctx, info, const_cast<uint8_t *>(png.data()) + 3,
                         uint32_t(png.size() - 3));
    });
    EXPECT_FALSE(failed) << (m.errors.empty() ? "" : m.errors[0]);
    EXPECT_EQ(ctx->push_state, PUSH_DONE);
    // The record must hold all eight bytes although they came in two calls, 3 and then 5.
    EXPECT_EQ(Bytes(info->signature, info->signature + 8), Bytes(png.begin(), png.begin() + 8));
    png_destroy_read_struct(&ctx, &info, nullptr);
}

TEST(PushSignature, CallerConsumedSignatureGoesStraightToChunks) {
    Image img = random_image(5, 4, 8, COLOR_TYPE_RGB, 12);
    // With 3 bytes consumed the reader still has five signature bytes to check; with 8 the first
    // thing it meets is a chunk.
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
    // Skipping the full signature makes the datastream look like one embedded in MNG, the only
    // place where filter method 64 is accepted. The permission set by configure is not enough by
    // itself.
    opt.skip_signature = 8;
    Decoded seq = expect_same_as_sequential(png, opt);
    ASSERT_FALSE(seq.failed) << summary(seq);
    EXPECT_FALSE(seq.pixels == img.pixels);  // the intrapixel step changed them
    // Same bytes and same permission, but now the reader sees the signature, and the IHDR must be
    // refused.
    opt.skip_signature = 0;
    Decoded with_signature = decode_push(png, whole, opt);
    EXPECT_TRUE(with_signature.failed);
    EXPECT_EQ(with_signature.messages.errors, std::vector<std::string>{"Invalid IHDR data"});
    EXPECT_TRUE(decode_sequential(png, opt).failed);
}

// ---- IEND and after ----

TEST(PushEnd, InputAfterIendInLaterSlicesIsIgnored) {
    PushContext p;
    // Counts the end callbacks. The callback below is a lambda without captures, as a plain
    // function pointer is required, so it reaches the counter through the progressive pointer.
    int ends = 0;
    Bytes png = ztest::tiny_gray_png();
    png_set_progressive_read_fn(p.ctx, &ends, nullptr, nullptr,
                                [](png_context *ctx, png_info_record *) {
                                    ++*static_cast<int *>(png_get_progressive_ptr(ctx));
                                });
    Bytes junk(1000, 0x42);
    // Three kinds of late input: seven bytes in the same slice as IEND, a slice of junk, and a
    // complete PNG that must not start a second decode.
    ASSERT_FALSE(p.push(ztest::concat({png, Bytes(7, 1)}), 0, png.size() + 7));
    ASSERT_FALSE(p.push(junk, 0, junk.size()));
    ASSERT_FALSE(p.push(png, 0, png.size()));
    EXPECT_EQ(ends, 1);
    EXPECT_EQ(p.ctx->push_state, PUSH_DONE);
    // Input that is ignored must not be saved for a later call either, or the buffer would grow
    // with each slice.
    EXPECT_EQ(p.ctx->save_buffer_size, 0u);
    EXPECT_TRUE(p.m.errors.empty());
}

TEST(PushApi, NullArgumentsAndTheProgressivePointer) {
    png_set_progressive_read_fn(nullptr, nullptr, nullptr, nullptr, nullptr);
    EXPECT_EQ(png_get_progressive_ptr(nullptr), nullptr);
    // 137 is the first byte of the PNG signature, so a call that did process it would be seen in
    // sig_bytes below.
    uint8_t b[1] = {137};
    png_process_data(nullptr, nullptr, b, 1);
    PushContext p;
    // Left uninitialised because only its address is used.
    int marker;
    png_set_progressive_read_fn(p.ctx, &marker, nullptr, nullptr, nullptr);
    EXPECT_EQ(png_get_progressive_ptr(p.ctx), &marker);
    // The progressive pointer and the I/O pointer are one and the same, so setting the first is
    // visible through the second.
    EXPECT_EQ(png_get_io_ptr(p.ctx), &marker);
    png_process_data(p.ctx, nullptr, b, 1);  // no information record: nothing happens
    EXPECT_EQ(p.ctx->sig_bytes, 0);
    // The inner step is called directly, since png_process_data turns back on null before it would
    // get there.
    zedara::png_process_some_data(nullptr, nullptr);
}

}  // namespace
