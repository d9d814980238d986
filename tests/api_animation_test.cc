// SPDX-License-Identifier: Zlib
// The door's animations: frames composed as the classic frame reader composes them, still files as
// one frame, writing.
#include <zedara/zedara.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "support/apng.hpp"
#include "support/door_reference.hpp"
#include "support/pngsuite_files.hpp"

namespace {

using ztest::Bytes;

// Plays an APNG or still PNG through the C animation calls and compares the frames with a
// reference reader, with the still decoder or with pixels the test wrote itself. `iterate` turns
// file bytes into a `Frames`, where `canvases[i]` and `frames[i]` describe the same frame, so the
// tests can index both together. Reference canvases hold 16-bit samples high byte first, so
// `host_order` and `rounded` convert them before a comparison. The animation handle lives only
// inside `iterate`; later checks use the copied canvases.
struct Frames {
    int status = 0;
    std::vector<Bytes> canvases;
    std::vector<zedara_frame> frames;
    uint32_t header_count = 0, plays = 0;
};

// Opens the file, steps through it until `zedara_animation_next` stops returning 1, and closes the
// handle on success and failure alike. Frame count and play count are read right after opening,
// before any frame is asked for.
Frames iterate(const Bytes &png, zedara_format format) {
    Frames out;
    zedara_decode_options o;
    zedara_decode_options_init(&o);
    o.format = format;
    zedara_animation *a = nullptr;
    out.status = zedara_animation_open_memory(png.data(), png.size(), &o, &a);
    if (out.status == ZEDARA_OK) {
        out.header_count = zedara_animation_header(a)->frame_count;
        out.plays = zedara_animation_plays(a);
        zedara_frame f;
        // 1 means a frame was delivered, 0 the normal end, and other values end the loop as
        // errors. The last value stays in `out.status`, so the check after the loop can tell a
        // clean end from a broken frame.
        while ((out.status = zedara_animation_next(a, &f)) == 1) {
            const auto *p = static_cast<const uint8_t *>(f.pixels);
            // The canvas is copied, `stride * height` bytes, before the next call. The
            // `zedara_frame` saved beside it still holds its `pixels` pointer, which must not be
            // read once the animation is closed.
            out.canvases.emplace_back(p, p + f.stride * f.height);
            out.frames.push_back(f);
        }
    }
    EXPECT_EQ(out.status, 0) << zedara_animation_message(a);
    zedara_animation_close(a);
    return out;
}

// A big-endian 16-bit canvas in the host's order, or rounded to 8 bits.
Bytes host_order(const Bytes &be) {
    Bytes out(be.size());
    for (size_t i = 0; i < be.size(); i += 2) {
        // The high byte comes first in a PNG sample: bytes 0x12 0x34 give 0x1234. The copy back
        // then stores that value in whatever order the host uses. The input must have an even
        // length.
        uint16_t v = uint16_t(be[i] << 8 | be[i + 1]);
        std::memcpy(&out[i], &v, 2);
    }
    return out;
}
Bytes rounded(const Bytes &be) {
    // Two input bytes make one output byte. Adding 128 before dividing by 257 rounds to nearest:
    // 0x8000 is 32768, and 32896 / 257 gives 128, while 65535 gives 255 and never overflows the
    // byte.
    Bytes out(be.size() / 2);
    for (size_t i = 0; i < out.size(); ++i)
        out[i] = uint8_t(((be[2 * i] << 8 | be[2 * i + 1]) + 128) / 257);
    return out;
}

TEST(ApiAnimation, FramesEqualTheClassicComposedCanvases) {
    struct Case {
        int depth, color;
    };
    // Pairs of PNG bit depth and colour type, each run both plain and interlaced.
    const Case cases[] = {{8, 6}, {8, 2}, {8, 3}, {4, 0}, {16, 6}, {16, 4}, {8, 4}, {16, 2}};
    uint32_t seed = 7;
    for (const Case &c : cases) {
        for (int variant = 0; variant < 2; ++variant, ++seed) {
            // Seeds run from 7 to 22. Those divisible by 3 (9, 12, 15, 18 and 21) make a file
            // whose IDAT image is not part of the animation, so the reader has to leave it out of
            // the frames.
            const bool interlaced = variant == 1, idat_is_frame = seed % 3 != 0;
            ztest::Animation anim =
                ztest::random_animation(13, 11, c.depth, c.color, interlaced, idat_is_frame, seed);
            Bytes file;
            ASSERT_TRUE(ztest::write_animation(anim, file, nullptr));
            // The reference is read at 16 bits only for 16-bit files. The 4-bit grey and palette
            // cases are compared at 8 bits.
            const int depth = c.depth == 16 ? 16 : 8;
            ztest::ReadAnimation classic = ztest::read_animation_sequential(file, depth);
            ASSERT_FALSE(classic.failed);
            std::string how = "depth " + std::to_string(c.depth) + " colour " +
                              std::to_string(c.color) + (interlaced ? " interlaced" : "") +
                              (idat_is_frame ? "" : " with a default image");
            Frames rgba8 = iterate(file, ZEDARA_FORMAT_RGBA8),
                   rgba16 = iterate(file, ZEDARA_FORMAT_RGBA16);
            // Equal counts are asserted first because the loop below indexes both results with the
            // reference's count.
            ASSERT_EQ(rgba8.canvases.size(), classic.canvases.size()) << how;
            ASSERT_EQ(rgba16.canvases.size(), classic.canvases.size()) << how;
            EXPECT_EQ(rgba8.header_count, classic.num_frames) << how;
            EXPECT_EQ(rgba8.plays, classic.num_plays) << how;
            for (size_t i = 0; i < classic.canvases.size(); ++i) {
                const Bytes &want = classic.canvases[i];
                if (depth == 8) {
                    EXPECT_EQ(rgba8.canvases[i], want) << how << " frame " << i;
                    // An 8-bit sample widens by 257, which repeats the byte: 0x80 becomes 0x8080
                    // and 255 becomes 65535, so both ends of the range are kept.
                    Bytes widened(want.size() * 2);
                    for (size_t k = 0; k < want.size(); ++k) {
                        uint16_t v = uint16_t(want[k] * 257);
                        std::memcpy(&widened[2 * k], &v, 2);
                    }
                    EXPECT_EQ(rgba16.canvases[i], widened) << how << " frame " << i;
                } else {
                    EXPECT_EQ(rgba16.canvases[i], host_order(want)) << how << " frame " << i;
                    EXPECT_EQ(rgba8.canvases[i], rounded(want)) << how << " frame " << i;
                }
                // Pixels alone would not show a wrong region, delay, dispose or blend value, so
                // the frame's fields are checked against the reference's frame control with the
                // same index.
                const png_frame_control &fc = classic.fcs[i];
                const zedara_frame &f = rgba8.frames[i];
                EXPECT_EQ(f.index, i);
                EXPECT_EQ(f.x, fc.x_offset) << how;
                EXPECT_EQ(f.y, fc.y_offset) << how;
                EXPECT_EQ(f.region_width, fc.width) << how;
                EXPECT_EQ(f.region_height, fc.height) << how;
                EXPECT_EQ(f.delay_num, fc.delay_num) << how;
                EXPECT_EQ(f.delay_den, fc.delay_den) << how;
                EXPECT_EQ(f.dispose_op, fc.dispose_op) << how;
                EXPECT_EQ(f.blend_op, fc.blend_op) << how;
            }
        }
    }
}

TEST(ApiAnimation, AStillFileIsOneFrame) {
    // The three files cover RGBA, interlaced 4-bit grey, and a palette with transparency. None is
    // an animation.
    for (const char *name : {"basn6a08", "basi0g04", "tbbn3p08"}) {
        const Bytes png = ztest::read_file(ztest::pngsuite_dir() + "/" + name + ".png");
        ASSERT_FALSE(png.empty()) << name;
        zedara_image still;
        // Null options decode to RGBA8 here, the same format `iterate` asks for, so the bytes can
        // be compared directly.
        ASSERT_EQ(zedara_decode_memory(png.data(), png.size(), nullptr, &still), ZEDARA_OK);
        Frames f = iterate(png, ZEDARA_FORMAT_RGBA8);
        ASSERT_EQ(f.canvases.size(), 1u) << name;
        EXPECT_EQ(f.header_count, 1u);
        EXPECT_EQ(f.canvases[0],
                  Bytes(static_cast<uint8_t *>(still.pixels),
                        static_cast<uint8_t *>(still.pixels) + still.stride * still.height))
            << name;
        // The single frame's region spans the full image width and its delay is zero, as there is
        // no frame control to take them from.
        EXPECT_EQ(f.frames[0].region_width, still.width);
        EXPECT_EQ(f.frames[0].delay_num, 0);
        zedara_image_free(&still);
    }
}

TEST(ApiAnimation, WrittenFramesComeBackWithTheirDelays) {
    const uint32_t w = 9, h = 6;
    std::vector<Bytes> pixels(3, Bytes(w * h * 4));
    std::vector<zedara_image> frames(3);
    for (size_t i = 0; i < 3; ++i) {
        // The multipliers 3, 4 and 5 make the frames differ from the second byte on, so swapped or
        // repeated frames are noticed. Alpha varies too (9, 12 and 15 in the first pixel), so
        // blending a frame over the one before would change the result.
        for (size_t k = 0; k < pixels[i].size(); ++k) pixels[i][k] = uint8_t(k * (i + 3));
        frames[i] = zedara_image{};
        frames[i].width = w, frames[i].height = h, frames[i].format = ZEDARA_FORMAT_RGBA8;
        // The images only point into `pixels`, which must stay alive and must not grow until
        // encoding is done.
        frames[i].stride = w * 4, frames[i].pixels = pixels[i].data();
    }
    // Milliseconds. 70000 does not fit the 16-bit numerator of an APNG delay, so it cannot be
    // written as 70000/1000 and needs another fraction that still reads back as 70 seconds.
    const uint32_t delays[3] = {40, 1000, 70000};
    void *png = nullptr;
    size_t size = 0;
    ASSERT_EQ(zedara_encode_animation_memory(frames.data(), delays, 3, 2, nullptr, &png, &size),
              ZEDARA_OK);
    // The encoder's buffer is copied before `zedara_free` releases it.
    Bytes file(static_cast<uint8_t *>(png), static_cast<uint8_t *>(png) + size);
    zedara_free(png);
    // An independent tool checks the file as well, because an error shared by the library's writer
    // and reader would survive a plain round trip.
    EXPECT_EQ(ztest::run_on_file(file, "pngcheck -q \"$F\"", nullptr), 0)
        << "pngcheck rejects the file";
    Frames back = iterate(file, ZEDARA_FORMAT_RGBA8);
    ASSERT_EQ(back.canvases.size(), 3u);
    EXPECT_EQ(back.plays, 2u);
    const double seconds[3] = {0.04, 1.0, 70.0};
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(back.canvases[i], pixels[i]) << i;
        EXPECT_DOUBLE_EQ(back.frames[i].delay_seconds, seconds[i]) << i;
    }
    // Frames of different sizes are refused.
    frames[1].height = 5;
    // Only the second frame's height changes, from 6 to 5. Its stride and pixels would still do,
    // so the mismatch between frames is what gets refused.
    EXPECT_EQ(zedara_encode_animation_memory(frames.data(), delays, 3, 0, nullptr, &png, &size),
              ZEDARA_ERROR_INVALID_ARGUMENT);
}

TEST(ApiAnimation, EveryFormatIsTheCanvasConvertedByTheStatedRules) {
    uint32_t seed = 40;
    for (int depth : {8, 16}) {
        for (int color : {6, 0}) {
            ztest::Animation anim =
                ztest::random_animation(11, 9, depth, color, false, true, seed++);
            Bytes file;
            ASSERT_TRUE(ztest::write_animation(anim, file, nullptr));
            ztest::ReadAnimation classic = ztest::read_animation_sequential(file, depth);
            ASSERT_FALSE(classic.canvases.empty());
            // Every target format is decoded from the same file, and the expected pixels are
            // computed from the reference canvas, not from another decode by the library.
            for (const ztest::Target &t : ztest::targets) {
                Frames got = iterate(file, t.format);
                ASSERT_EQ(got.canvases.size(), classic.canvases.size());
                for (size_t i = 0; i < got.canvases.size(); ++i) {
                    // The reference canvas is RGBA whatever the file's colour type, hence 4
                    // channels even for grey.
                    ztest::Reference r{11, 9, 4, depth, {}};
                    const Bytes &c = classic.canvases[i];
                    // One step per sample: 1 byte at depth 8, 2 bytes at depth 16. Either way 11 x
                    // 9 x 4 = 396 samples are collected.
                    for (size_t k = 0; k < c.size(); k += depth / 8)
                        r.samples.push_back(uint16_t(depth == 16 ? c[k] << 8 | c[k + 1] : c[k]));
                    EXPECT_EQ(got.canvases[i], ztest::expected(r, t))
                        << "depth " << depth << " colour " << color << " format " << t.format
                        << " frame " << i;
                    EXPECT_EQ(got.frames[i].format, t.format);
                }
            }
        }
    }
}

}  // namespace
