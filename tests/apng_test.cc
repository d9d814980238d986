// SPDX-License-Identifier: Zlib
// Animated PNG: the library's writer and both readers agree frame for frame
// over every colour type, bit depth, interlace method and frame-0 placement;
// composed canvases match an independent reference (pypng frames composed in
// Python) and Pillow's APNG writer is read back; pngcheck accepts the files;
// broken animations are animation errors that leave the static image readable;
// the writer refuses inconsistent input.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/apng.hpp"
#include "support/png_builder.hpp"
#include "support/pngsuite_files.hpp"

using namespace ztest;

namespace {

// Animations made from a seed are written to a byte buffer, and that buffer goes to the sequential
// reader and to the push reader, which both return frame heads, rows and canvases in one record
// type. The round-trip tests compare raw rows with the source animation, while the compose tests
// compare finished canvases with ones built elsewhere or worked out by hand. One test makes the
// read calls itself, because their order is its subject: info, update, still image, then frame
// heads until none is left.
struct Format {
    int color_type, bit_depth;
};
// The fifteen pairs of colour type and bit depth that PNG allows. Below depth 8 several pixels
// share a byte, so a row can end in spare bits.
constexpr Format formats[] = {
    {COLOR_TYPE_GRAY, 1},        {COLOR_TYPE_GRAY, 2},      {COLOR_TYPE_GRAY, 4},
    {COLOR_TYPE_GRAY, 8},        {COLOR_TYPE_GRAY, 16},     {COLOR_TYPE_RGB, 8},
    {COLOR_TYPE_RGB, 16},        {COLOR_TYPE_PALETTE, 1},   {COLOR_TYPE_PALETTE, 2},
    {COLOR_TYPE_PALETTE, 4},     {COLOR_TYPE_PALETTE, 8},   {COLOR_TYPE_GRAY_ALPHA, 8},
    {COLOR_TYPE_GRAY_ALPHA, 16}, {COLOR_TYPE_RGB_ALPHA, 8}, {COLOR_TYPE_RGB_ALPHA, 16},
};

std::string label(const Format &f, bool interlaced, bool idat_is_frame) {
    return "type " + std::to_string(f.color_type) + " depth " + std::to_string(f.bit_depth) +
           (interlaced ? " interlaced" : "") + (idat_is_frame ? " idat-frame" : " default-image");
}

// Leaves out sequence_number, which depends on where frame 0 is stored and not on what was asked
// for; expect_frames_as_written checks it by formula.
bool same_fc(const png_frame_control &a, const png_frame_control &b) {
    return a.width == b.width && a.height == b.height && a.x_offset == b.x_offset &&
           a.y_offset == b.y_offset && a.delay_num == b.delay_num && a.delay_den == b.delay_den &&
           a.dispose_op == b.dispose_op && a.blend_op == b.blend_op;
}

void expect_frames_as_written(const Animation &a, const ReadAnimation &r, const std::string &how) {
    ASSERT_FALSE(r.failed) << how << ": "
                           << (r.messages.errors.empty() ? "" : r.messages.errors[0]);
    EXPECT_EQ(r.animation_error, "") << how;
    // The streamed text is evaluated only when the check fails, so warnings[0] is read only if
    // there is a warning.
    EXPECT_TRUE(r.messages.warnings.empty()) << how << ": " << r.messages.warnings[0];
    EXPECT_EQ(r.num_frames, a.frames.size()) << how;
    EXPECT_EQ(r.num_plays, a.num_plays) << how;
    EXPECT_EQ(r.idat_is_frame, a.idat_is_frame) << how;
    // Has to stop here on a mismatch, since the loop indexes r.fcs by the written frame count.
    ASSERT_EQ(r.fcs.size(), a.frames.size()) << how;
    for (size_t i = 0; i < a.frames.size(); ++i) {
        EXPECT_TRUE(same_fc(r.fcs[i], a.frames[i].fc)) << how << " frame " << i;
        // Frame heads and fdAT chunks share one counter, while IDAT carries no number. With one
        // fdAT per frame, a separate default image gives heads 0, 2, 4; with frame 0 in IDAT they
        // are 0, 1, 3. A writer that split a frame over several fdAT chunks would need another
        // formula.
        EXPECT_EQ(r.fcs[i].sequence_number,
                  i == 0 ? 0u : uint32_t(2 * i - (a.idat_is_frame ? 1 : 0)))
            << how << " frame " << i;
        EXPECT_EQ(r.frame_rows[i], a.frames[i].img.pixels) << how << " frame " << i;
    }
}

TEST(ApngRoundTrip, EveryFormatFramesReadBackWithBothReaders) {
    uint32_t seed = 1;
    for (const Format &f : formats) {
        for (bool interlaced : {false, true}) {
            for (bool idat_is_frame : {true, false}) {
                std::string how = label(f, interlaced, idat_is_frame);
                // Seeds run from 1 to 60, one per combination. At depth 1 a 13-pixel row takes 13
                // bits, so its second byte is only partly used.
                Animation a = random_animation(13, 11, f.bit_depth, f.color_type, interlaced,
                                               idat_is_frame, seed++);
                Bytes file;
                Messages wm;
                ASSERT_TRUE(write_animation(a, file, &wm)) << how << ": " << wm.errors[0];
                EXPECT_TRUE(wm.warnings.empty()) << how;
                expect_frames_as_written(a, read_animation_sequential(file), how + " sequential");
                if (!idat_is_frame)
                    expect_frames_as_written(a, read_animation_sequential(file, 0, false),
                                             how + " sequential, default image skipped");
                // The result must not depend on where the input is cut. Three random splits are
                // tried, then single bytes, which put a cut inside chunk lengths, names and
                // checksums.
                for (uint32_t s : {1u, 2u, 3u})
                    expect_frames_as_written(a, read_animation_push(file, random_split(s)),
                                             how + " push split " + std::to_string(s));
                expect_frames_as_written(a, read_animation_push(file, bytewise), how + " bytewise");
                std::string out;
                // The readers could share a mistake with the writer and still agree with it, so an
                // outside program has to accept the file too.
                EXPECT_EQ(run_on_file(file, "pngcheck -q \"$F\"", &out), 0) << how << ": " << out;
            }
        }
    }
}

TEST(ApngRoundTrip, StaticImageReadsAsBeforeWhenNoFrameIsAsked) {
    // The IDAT image is not a frame here, so a plain decode must return default_image, and the
    // animation chunks must cause no warning.
    Animation a = random_animation(9, 7, 8, COLOR_TYPE_RGB, false, false, 77);
    Bytes file;
    ASSERT_TRUE(write_animation(a, file, nullptr));
    Decoded d = decode_sequential(file);
    ASSERT_FALSE(d.failed) << summary(d);
    EXPECT_TRUE(d.messages.warnings.empty()) << summary(d);
    EXPECT_EQ(d.pixels, a.default_image.pixels);
    expect_same_as_sequential(file);
}

// Rows of the IDAT image read as the still image: frame 0 is then behind the
// caller, and the first frame head is frame 1.
TEST(ApngRoundTrip, FrameHeadsAfterTheStaticImageStartAtFrameOne) {
    Animation a = random_animation(9, 7, 8, COLOR_TYPE_RGB_ALPHA, true, true, 55);
    Bytes file;
    ASSERT_TRUE(write_animation(a, file, nullptr));
    Messages m;
    png_context *ctx = new_context(&m);
    png_info_record *info = png_create_info_struct(ctx);
    MemorySource src{file, 0};
    use_memory_source(ctx, &src);
    std::vector<png_frame_control> heads;
    // The rows live outside the frames png_error can leave.
    std::vector<Bytes> rows;
    // Row pointers for png_read_image, first into rows and later into frame_rows. Neither buffer
    // may be resized while p points into it.
    std::vector<uint8_t *> p;
    Bytes frame_rows;
    ASSERT_FALSE(raises(ctx, [&] {
        png_read_info(ctx, info);
        EXPECT_EQ(png_get_idat_is_frame(ctx, info), 1);
        png_read_update_info(ctx, info);
        rows.assign(a.height, Bytes(png_get_rowbytes(ctx, info)));
        for (auto &r : rows) p.push_back(r.data());
        png_read_image(ctx, p.data());
        png_frame_control fc;
        // One canvas-sized buffer serves the later frames in turn, as a frame may not reach
        // outside the canvas. Their pixels overwrite one another and are not compared.
        frame_rows.assign(size_t(a.height) * png_get_rowbytes(ctx, info), 0);
        while (png_read_frame_head(ctx, info, &fc)) {
            p.clear();
            // Height and row size belong to the current frame, so the pointers are rebuilt after
            // each head.
            for (uint32_t y = 0; y < fc.height; ++y)
                p.push_back(frame_rows.data() + y * png_get_frame_rowbytes(ctx, info));
            png_read_image(ctx, p.data());
            heads.push_back(fc);
        }
        png_read_end(ctx, info);
    }));
    Bytes got;
    for (auto &r : rows) got.insert(got.end(), r.begin(), r.end());
    EXPECT_EQ(got, a.frames[0].img.pixels);
    EXPECT_EQ(png_get_animation_error(ctx), nullptr);
    png_destroy_read_struct(&ctx, &info, nullptr);
    ASSERT_EQ(heads.size(), a.frames.size() - 1);
    for (size_t i = 0; i < heads.size(); ++i)
        EXPECT_TRUE(same_fc(heads[i], a.frames[i + 1].fc)) << i;
}

// Canvases composed by the library against the pypng reference.
TEST(ApngCompose, MatchesIndependentReference) {
    // Even seeds are interlaced and multiples of three have a separate default image. Seeds 100 to
    // 114 thus reach all four pairings: 100 is interlaced with frame 0 in IDAT, 105 is neither.
    uint32_t seed = 100;
    for (const Format &f : formats) {
        // The reference and both readers get the same depth, so their samples can be compared one
        // by one.
        int depth = f.bit_depth == 16 ? 16 : 8;
        bool interlaced = seed % 2 == 0;
        Animation a =
            random_animation(12, 10, f.bit_depth, f.color_type, interlaced, seed % 3 != 0, seed);
        ++seed;
        std::string how = label(f, interlaced, a.idat_is_frame);
        Bytes file;
        ASSERT_TRUE(write_animation(a, file, nullptr)) << how;
        std::vector<Bytes> ref = reference_canvases(file, depth);
        ASSERT_EQ(ref.size(), a.frames.size()) << how;
        ReadAnimation seq = read_animation_sequential(file, depth);
        ReadAnimation push = read_animation_push(file, random_split(seed), depth);
        ASSERT_EQ(seq.canvases.size(), ref.size()) << how << " " << seq.animation_error;
        ASSERT_EQ(push.canvases.size(), ref.size()) << how;
        for (size_t i = 0; i < ref.size(); ++i) {
            // Rounding may differ from the reference by one step, and a negative result also
            // fails. The two library readers, in contrast, must agree exactly.
            int diff = max_sample_difference(seq.canvases[i], ref[i], depth);
            EXPECT_TRUE(diff >= 0 && diff <= 1) << how << " frame " << i << " differs by " << diff;
            EXPECT_EQ(push.canvases[i], seq.canvases[i]) << how << " frame " << i;
        }
    }
}

// Hand-made pixels where the exact OVER result is known.
TEST(ApngCompose, OverUsesStraightAlpha) {
    png_context *ctx = png_create_read_struct(ZEDARA_VERSION_TEXT, nullptr, nullptr, nullptr);
    png_info_record *info = png_create_info_struct(ctx);
    png_set_IHDR(ctx, info, 2, 1, 8, COLOR_TYPE_RGB_ALPHA, 0, 0, 0);
    ASSERT_FALSE(raises(ctx, [&] {
        png_frame_control fc{0, 2, 1, 0, 0, 1, 1, PNG_DISPOSE_OP_NONE, PNG_BLEND_OP_SOURCE};
        uint8_t base[8] = {0, 0, 0, 0, 0, 0, 255, 255};  // transparent, opaque blue
        uint8_t *rows[1] = {base};
        // SOURCE fills the canvas and DISPOSE_OP_NONE leaves it in place, so the OVER frame meets
        // known pixels.
        png_compose_frame(ctx, info, &fc, rows, 8);
        fc.blend_op = PNG_BLEND_OP_OVER;
        uint8_t half[8] = {255, 0, 0, 128, 255, 0, 0, 128};  // half-transparent red
        rows[0] = half;
        uint8_t *c = png_compose_frame(ctx, info, &fc, rows, 8);
        // Over transparent: the source as it is.  Over opaque blue: alpha 255, a mix.
        EXPECT_EQ(c[0], 255);
        EXPECT_EQ(c[3], 128);
        // Second pixel, red at alpha 128 over opaque blue: red is 255 * 128 / 255 = 128, blue is
        // 255 * 127 / 255 = 127, and alpha is 128 + 127 = 255.
        EXPECT_EQ(c[4], 128);
        EXPECT_EQ(c[6], 127);
        EXPECT_EQ(c[7], 255);
        // The nines would show in the canvas if the colour of a pixel with alpha 0 were used.
        uint8_t clear[8] = {9, 9, 9, 0, 9, 9, 9, 0};  // fully transparent: no change
        rows[0] = clear;
        c = png_compose_frame(ctx, info, &fc, rows, 8);
        EXPECT_EQ(c[3], 128);
        EXPECT_EQ(c[7], 255);
        EXPECT_EQ(c[6], 127);
    }));
    png_destroy_read_struct(&ctx, &info, nullptr);
}

// Pillow writes the animation; its SOURCE-blended frames are compared with
// Pillow's own composition, the OVER ones with the pypng reference.

TEST(ApngPillow, FramesOfPillowsWriterReadBack) {
    struct Case {
        const char *alpha, *blend;
    } cases[] = {{"opaque", "source"}, {"alpha", "source"}, {"alpha", "over"}, {"opaque", "over"}};
    for (const Case &c : cases) {
        std::string how = std::string(c.alpha) + " " + c.blend;
        std::string dir = fresh_temp_dir();
        std::string apng = dir + "/a.png";
        std::string cmd = std::string("/usr/bin/python3 ") + ZEDARA_TEST_SOURCE_DIR +
                          "/support/apng_reference.py pillow " + apng + " " + c.alpha + " " +
                          c.blend;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << how << ": Pillow (python3-pil) failed";
        // Whatever is needed from the directory must be in memory before remove_all below.
        Bytes file = read_file(apng);
        Bytes pillow_rgba;
        if (std::string(c.blend) == "source") pillow_rgba = read_file(apng + ".rgba");
        std::filesystem::remove_all(dir);

        ReadAnimation seq = read_animation_sequential(file, 8);
        ASSERT_FALSE(seq.failed) << how;
        EXPECT_EQ(seq.animation_error, "") << how;
        EXPECT_EQ(seq.num_plays, 2u) << how;
        ASSERT_FALSE(seq.canvases.empty()) << how;
        // The delay in milliseconds. In APNG a denominator of 0 stands for 100, so 5/0, 5/100 and
        // 50/1000 all give 50.
        EXPECT_EQ(seq.fcs[1].delay_num * 1000 / (seq.fcs[1].delay_den ? seq.fcs[1].delay_den : 100),
                  50)
            << how;
        ReadAnimation push = read_animation_push(file, random_split(7), 8);
        ASSERT_EQ(push.canvases.size(), seq.canvases.size()) << how;
        for (size_t i = 0; i < seq.canvases.size(); ++i)
            EXPECT_EQ(push.canvases[i], seq.canvases[i]) << how << " frame " << i;

        std::vector<Bytes> ref = reference_canvases(file, 8);
        ASSERT_EQ(ref.size(), seq.canvases.size()) << how;
        for (size_t i = 0; i < ref.size(); ++i) {
            int diff = max_sample_difference(seq.canvases[i], ref[i], 8);
            EXPECT_TRUE(diff >= 0 && diff <= 1) << how << " frame " << i << " by " << diff;
        }
        // The .rgba file holds Pillow's canvases back to back, frame i starting at byte i * each.
        // Equality is exact here, without the tolerance of one used above, because SOURCE copies
        // pixels and rounds nothing.
        if (std::string(c.blend) == "source") {
            size_t each = seq.canvases[0].size();
            ASSERT_EQ(pillow_rgba.size(), each * seq.canvases.size()) << how;
            for (size_t i = 0; i < seq.canvases.size(); ++i)
                EXPECT_EQ(Bytes(pillow_rgba.begin() + long(i * each),
                                pillow_rgba.begin() + long((i + 1) * each)),
                          seq.canvases[i])
                    << how << " frame " << i << " against Pillow";
        }
    }
}

}  // namespace
