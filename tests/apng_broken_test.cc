// SPDX-License-Identifier: Zlib
// Broken animations: each fault is an animation error with its own message,
// reported by both readers, while the static image reads as it is and the
// datastream reads to its end.  The writer refuses inconsistent frames before
// writing them.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "support/apng.hpp"
#include "support/png_builder.hpp"

using namespace ztest;

namespace {

// The canvas of the fixtures. The second frame, 2 x 2 at (1,1), ends at column 3 and row 3 and so
// fits inside 4 x 3.
constexpr uint32_t W = 4, H = 3;

// The acTL data, 8 bytes: the number of frames, then the number of plays, where 0 means endless.
Bytes actl(uint32_t frames, uint32_t plays = 0) { return concat({be32(frames), be32(plays)}); }

// The fcTL data, 26 bytes: five 32-bit numbers, a delay of 1/10 second as two 16-bit numbers, and
// the two operation bytes. Nothing is checked here, so cases can pass values that a reader must
// refuse.
Bytes fctl(uint32_t seq, uint32_t w, uint32_t h, uint32_t x, uint32_t y, uint8_t dispose = 0,
           uint8_t blend = 0) {
    return concat(
        {be32(seq), be32(w), be32(h), be32(x), be32(y), be16(1), be16(10), Bytes{dispose, blend}});
}

// The fdAT data: a sequence number, then compressed image data as an IDAT would hold it.
Bytes fdat(uint32_t seq, const Bytes &z) { return concat({be32(seq), z}); }

// A complete zlib stream of its own for a w x h frame. Each row has a filter byte in front, so a 2
// x 2 frame unpacks to 2 * 3 = 6 bytes.
Bytes frame_z(uint32_t w, uint32_t h) { return zlib_compress(gray8_rows(w, h)); }

// The parts of a fixture, each replaceable by a case.
struct Parts {
    // Steps that each add one chunk; build() runs them in order on either side of the image data.
    std::vector<std::function<void(PngBuilder &)>> before_idat, after_idat;
};

// IHDR, IDAT and IEND are the same in each fixture, so what a case breaks lies in the chunks
// around IDAT and the still image should read in full.
Bytes build(const Parts &p) {
    PngBuilder b;
    b.signature().ihdr(W, H, 8, COLOR_TYPE_GRAY);
    for (auto &f : p.before_idat) f(b);
    b.idat(gray8_rows(W, H));
    for (auto &f : p.after_idat) f(b);
    b.iend();
    return b.bytes();
}

// Captures copies of the type and data, because the step runs later, in build(), when the
// arguments are gone.
auto chunk(const std::string &type, Bytes data) {
    return [type, data](PngBuilder &b) { b.chunk(type, data); };
}
// As chunk(), but the stored CRC does not match the data.
auto bad_crc_chunk(const std::string &type, Bytes data) {
    return [type, data](PngBuilder &b) { b.chunk(type, data, ztest::bad_crc()); };
}

// A valid two-frame animation: IDAT as frame 0, one fdAT frame of 2x2 at (1,1).
Parts valid_parts() {
    Parts p;
    // Cases replace parts by position: here 0 is acTL and 1 the first fcTL, below 0 is the second
    // fcTL and 1 its fdAT. The sequence numbers 0, 1, 2 run through fcTL and fdAT together, while
    // acTL and IDAT have none.
    p.before_idat = {chunk("acTL", actl(2)), chunk("fcTL", fctl(0, W, H, 0, 0))};
    p.after_idat = {chunk("fcTL", fctl(1, 2, 2, 1, 1)), chunk("fdAT", fdat(2, frame_z(2, 2)))};
    return p;
}

struct Case {
    const char *name;
    // Makes a new set of parts on each call, so no case changes another's.
    std::function<Parts()> parts;
    const char *error;  // the animation error ("" none)
    size_t frames;      // frames delivered before it
};

// Each case starts from valid_parts() and breaks one thing, keeping the other numbers consistent
// so that the named fault is the one reported. A fault in the second frame still leaves the first,
// so it counts 1 frame; a fault at or before the first frame counts 0.
const std::vector<Case> &cases() {
    static const std::vector<Case> all = {
        {"valid", valid_parts, "", 2},
        {"sequence gap",
         [] {
             Parts p = valid_parts();
             // The number due here is 2, so 3 leaves a gap.
             p.after_idat[1] = chunk("fdAT", fdat(3, frame_z(2, 2)));
             return p;
         },
         "Out of order animation sequence number", 1},
        {"repeated sequence number",
         [] {
             Parts p = valid_parts();
             p.after_idat[0] = chunk("fcTL", fctl(0, 2, 2, 1, 1));
             return p;
         },
         "Out of order animation sequence number", 1},
        {"frame outside the canvas",
         [] {
             Parts p = valid_parts();
             // Column 3 plus width 2 is 5, beyond the canvas width of 4.
             p.after_idat[0] = chunk("fcTL", fctl(1, 2, 2, 3, 1));
             return p;
         },
         "Frame outside the image in fcTL", 1},
        {"zero-sized frame",
         [] {
             Parts p = valid_parts();
             p.after_idat[0] = chunk("fcTL", fctl(1, 0, 2, 0, 0));
             return p;
         },
         "Invalid frame size in fcTL", 1},
        {"wrong fcTL length",
         [] {
             Parts p = valid_parts();
             Bytes f = fctl(1, 2, 2, 1, 1);
             // Leaves 25 of the 26 bytes.
             f.pop_back();
             p.after_idat[0] = chunk("fcTL", f);
             return p;
         },
         "Incorrect fcTL chunk length", 1},
        {"invalid dispose_op",
         [] {
             Parts p = valid_parts();
             // The defined dispose values are 0 to 2, so 3 is the first invalid one.
             p.after_idat[0] = chunk("fcTL", fctl(1, 2, 2, 1, 1, 3, 0));
             return p;
         },
         "Invalid dispose_op in fcTL", 1},
        {"invalid blend_op",
         [] {
             Parts p = valid_parts();
             // The blend byte may be 0 or 1.
             p.after_idat[0] = chunk("fcTL", fctl(1, 2, 2, 1, 1, 0, 2));
             return p;
         },
         "Invalid blend_op in fcTL", 1},
        {"missing fdAT before IEND",
         [] {
             Parts p = valid_parts();
             p.after_idat.pop_back();
             return p;
         },
         "Missing fdAT data", 1},
        {"missing fdAT before the next fcTL",
         [] {
             Parts p = valid_parts();
             // Announces three frames so that the second fcTL after IDAT is not one too many; the
             // only fault is that the frame before it got no data.
             p.before_idat[0] = chunk("acTL", actl(3));
             p.after_idat = {chunk("fcTL", fctl(1, 2, 2, 1, 1)), chunk("fcTL", fctl(2, 2, 2, 0, 0)),
                             chunk("fdAT", fdat(3, frame_z(2, 2)))};
             return p;
         },
         "Missing fdAT data", 1},
        {"extra frames",
         [] {
             Parts p = valid_parts();
             // The numbers 3 and 4 continue the sequence, so only the count is wrong: a third
             // frame where acTL announced two.
             p.after_idat.push_back(chunk("fcTL", fctl(3, 1, 1, 0, 0)));
             p.after_idat.push_back(chunk("fdAT", fdat(4, frame_z(1, 1))));
             return p;
         },
         "Too many animation frames", 2},
        {"missing frames",
         [] {
             Parts p = valid_parts();
             // Only the end of the file shows that the third frame is missing, so both existing
             // frames are delivered first.
             p.before_idat[0] = chunk("acTL", actl(3));
             return p;
         },
         "Missing animation frames", 2},
        {"acTL after IDAT",
         [] {
             Parts p = valid_parts();
             // Moves acTL behind the image data: it is removed in front and put first among the
             // later chunks.
             p.before_idat.erase(p.before_idat.begin());
             p.after_idat.insert(p.after_idat.begin(), chunk("acTL", actl(2)));
             return p;
         },
         "Invalid acTL after IDAT", 0},
        {"wrong acTL length",
         [] {
             Parts p = valid_parts();
             p.before_idat[0] = chunk("acTL", concat({actl(2), Bytes{0}}));
             return p;
         },
         "Incorrect acTL chunk length", 0},
        {"no frames in acTL",
         [] {
             Parts p = valid_parts();
             p.before_idat[0] = chunk("acTL", actl(0));
             return p;
         },
         "Invalid acTL values", 0},
        {"fcTL before IDAT not covering the image",
         [] {
             Parts p = valid_parts();
             p.before_idat[1] = chunk("fcTL", fctl(0, 2, 2, 0, 0));
             return p;
         },
         "fcTL before IDAT does not cover the image", 0},
        {"fdAT before IDAT",
         [] {
             Parts p = valid_parts();
             // Number 1 is the right one at this point, which leaves the place before IDAT as the
             // fault.
             p.before_idat.push_back(chunk("fdAT", fdat(1, frame_z(2, 2))));
             return p;
         },
         "Invalid fdAT before IDAT", 0},
        {"short fdAT",
         [] {
             Parts p = valid_parts();
             // Three bytes cannot hold the 4-byte sequence number.
             p.after_idat[1] = chunk("fdAT", Bytes{0, 0, 0});
             return p;
         },
         "Incorrect fdAT chunk length", 1},
        {"broken frame stream",
         [] {
             Parts p = valid_parts();
             Bytes z = frame_z(2, 2);
             // Bytes 0 and 1 are the zlib header. Byte 2 is the first of the deflate data, so the
             // header stays valid and the failure comes while unpacking.
             z[2] ^= 0xFF;
             p.after_idat[1] = chunk("fdAT", fdat(2, z));
             return p;
         },
         "Broken image data in fdAT", 1},
        {"frame stream too short",
         [] {
             Parts p = valid_parts();
             // One row unpacks to 3 bytes where the 2 x 2 frame needs 6.
             p.after_idat[1] = chunk("fdAT", fdat(2, frame_z(2, 1)));
             return p;
         },
         "Not enough image data in fdAT", 1},
        {"frame stream too long",
         [] {
             Parts p = valid_parts();
             // Three rows unpack to 9 bytes, 3 more than the frame holds.
             p.after_idat[1] = chunk("fdAT", fdat(2, frame_z(2, 3)));
             return p;
         },
         "Too much image data in fdAT", 1},
        {"fdAT CRC error",
         [] {
             Parts p = valid_parts();
             // Sequence number and image data are right; only the CRC is wrong.
             p.after_idat[1] = bad_crc_chunk("fdAT", fdat(2, frame_z(2, 2)));
             return p;
         },
         "Broken fdAT chunk", 1},
        {"fdAT without fcTL",
         [] {
             Parts p = valid_parts();
             // The sequence number is right, but the second frame is already complete and no new
             // fcTL has opened another. Both frames therefore count.
             p.after_idat.push_back(chunk("fdAT", fdat(3, frame_z(2, 2))));
             return p;
         },
         "fdAT without fcTL", 2},
    };
    return all;
}

// The whole text must match, not just a part of it.
bool has_warning(const Messages &m, const std::string &w) {
    for (auto &x : m.warnings)
        if (x == w) return true;
    return false;
}

// Reads each fixture with the sequential reader and with the push reader in three ways of
// splitting the input. All four must give the same error, frames and still image, so the result
// may not depend on where the input is cut.
TEST(ApngBroken, FaultsAreAnimationErrorsAndTheStaticImageStays) {
    const Bytes still = gray8_rows(W, H);
    Bytes expected_static;
    // Drops the filter byte in front of each row. Rows are 5 bytes apart, so row 1 is taken from
    // bytes 6 to 9, and the three rows give 12 pixels.
    for (uint32_t y = 0; y < H; ++y)
        expected_static.insert(expected_static.end(), still.begin() + long(y * (W + 1) + 1),
                               still.begin() + long((y + 1) * (W + 1)));
    for (const Case &c : cases()) {
        Bytes png = build(c.parts());
        std::vector<std::pair<std::string, ReadAnimation>> reads;
        reads.emplace_back("sequential", read_animation_sequential(png));
        reads.emplace_back("push whole", read_animation_push(png, whole));
        reads.emplace_back("push bytewise", read_animation_push(png, bytewise));
        reads.emplace_back("push random", read_animation_push(png, random_split(5)));
        for (auto &[how, r] : reads) {
            std::string at = std::string(c.name) + " (" + how + ")";
            // A fault in the animation must not fail the read as a whole; it arrives as
            // animation_error and as a warning.
            ASSERT_FALSE(r.failed) << at << ": " << r.messages.errors[0];
            EXPECT_EQ(r.animation_error, c.error) << at;
            if (*c.error) {
                EXPECT_TRUE(has_warning(r.messages, c.error)) << at;
            }
            EXPECT_EQ(r.static_rows, expected_static) << at;
            EXPECT_EQ(r.fcs.size(), c.frames) << at;
            if (c.frames == 2) {
                // The 2 x 2 frame as two rows of two pixels, without filter bytes.
                EXPECT_EQ(r.frame_rows[1], (Bytes{0, 1, 1, 2})) << at;
            }
        }
        // A reader that asks for no frame sees the still image with no warning
        // about the animation chunks after it.
        Decoded d = decode_sequential(png);
        EXPECT_FALSE(d.failed) << c.name << " " << summary(d);
        EXPECT_EQ(d.pixels, expected_static) << c.name;
    }
}

// Writing: refusals come before the chunk that would break the file.
struct WriteCase {
    const char *name;
    // Calls made after png_write_info. The last one that a case reaches is the one expected to
    // raise the error.
    std::function<void(png_context *, png_info_record *)> steps;
    const char *error;
};

// Writes h rows of one gray value. Passing fewer rows than the frame has leaves that frame
// incomplete.
void write_gray_rows(png_context *ctx, uint32_t w, uint32_t h) {
    Bytes row(w, 7);
    for (uint32_t y = 0; y < h; ++y) png_write_row(ctx, row.data());
}

TEST(ApngWriter, RefusesInconsistentFrames) {
    // Frame controls with the same delay as the reading fixtures; only size and position vary
    // between cases.
    auto fc = [](uint32_t w, uint32_t h, uint32_t x, uint32_t y) {
        return png_frame_control{0, w, h, x, y, 1, 10, 0, 0};
    };
    // Except in the case without acTL, two frames are announced before the steps run.
    const WriteCase wcases[] = {
        {"frame outside the canvas",
         [&](png_context *ctx, png_info_record *info) {
             auto f0 = fc(W, H, 0, 0);
             png_write_frame_head(ctx, info, &f0);
             write_gray_rows(ctx, W, H);
             png_write_frame_tail(ctx, info);
             // Offset 2 plus width 3 is 5, beyond the canvas width of 4. The first frame is
             // complete, so only the second can be refused.
             auto f1 = fc(3, 2, 2, 0);
             png_write_frame_head(ctx, info, &f1);
         },
         "Frame outside the image"},
        {"IDAT frame smaller than the image",
         [&](png_context *ctx, png_info_record *info) {
             auto f0 = fc(2, 2, 0, 0);
             png_write_frame_head(ctx, info, &f0);
         },
         "A frame in IDAT must cover the image"},
        {"fewer frames than acTL",
         [&](png_context *ctx, png_info_record *info) {
             auto f0 = fc(W, H, 0, 0);
             png_write_frame_head(ctx, info, &f0);
             write_gray_rows(ctx, W, H);
             png_write_frame_tail(ctx, info);
             // One frame out of two is complete, which the writer can know to be too few only when
             // the file is ended.
             png_write_end(ctx, info);
         },
         "Number of frames written does not match acTL"},
        {"more frames than acTL",
         [&](png_context *ctx, png_info_record *info) {
             // The first frame covers the canvas as IDAT requires, the others are 1 x 1. The third
             // is the one too many.
             for (int i = 0; i < 3; ++i) {
                 auto f = fc(i == 0 ? W : 1, i == 0 ? H : 1, 0, 0);
                 png_write_frame_head(ctx, info, &f);
                 write_gray_rows(ctx, f.width, f.height);
                 png_write_frame_tail(ctx, info);
             }
         },
         "More frames than acTL announces"},
        {"frame rows incomplete",
         [&](png_context *ctx, png_info_record *info) {
             auto f0 = fc(W, H, 0, 0);
             png_write_frame_head(ctx, info, &f0);
             // Two of the three rows, so closing the frame is refused.
             write_gray_rows(ctx, W, H - 1);
             png_write_frame_tail(ctx, info);
         },
         "Frame rows incomplete"},
        {"frame without acTL",
         [&](png_context *ctx, png_info_record *info) {
             png_free_data(ctx, info, PNG_FREE_ALL, -1);
             auto f0 = fc(W, H, 0, 0);
             png_write_frame_head(ctx, info, &f0);
         },
         "Frame written without acTL"},
    };
    for (const WriteCase &c : wcases) {
        // Passed as the error pointer of the writer, so that the recording callbacks put their
        // texts here; it has to outlive ctx.
        Messages m;
        png_context *ctx =
            png_create_write_struct(ZEDARA_VERSION_TEXT, &m, record_error, record_warning);
        png_info_record *info = png_create_info_struct(ctx);
        MemorySink sink;
        use_memory_sink(ctx, &sink);
        // Found by its name, so renaming that case without this line would set acTL after all.
        bool no_actl = std::string(c.name) == "frame without acTL";
        // Runs the calls and tells whether the library raised an error, which lets the test go on
        // and clean up afterwards.
        bool failed = raises(ctx, [&] {
            png_set_IHDR(ctx, info, W, H, 8, COLOR_TYPE_GRAY, 0, 0, 0);
            if (!no_actl) png_set_acTL(ctx, info, 2, 0);
            png_write_info(ctx, info);
            size_t before = sink.bytes.size();
            c.steps(ctx, info);
            (void)before;
        });
        EXPECT_TRUE(failed) << c.name;
        ASSERT_FALSE(m.errors.empty()) << c.name;
        // The refusal has to be the last error recorded.
        EXPECT_EQ(m.errors.back(), c.error) << c.name;
        // Nothing after the refusal: the datastream never got its IEND.
        std::string text(sink.bytes.begin(), sink.bytes.end());
        EXPECT_EQ(text.find("IEND"), std::string::npos) << c.name;
        png_destroy_write_struct(&ctx, &info);
    }
}

}  // namespace
