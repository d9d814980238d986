// SPDX-License-Identifier: Zlib
// Conformance over the PngSuite images: every valid image decodes to the
// pixels Pillow (an independent decoder) gives, in the stored form and as
// 8-bit RGBA; interlaced images both de-interlaced and pass by pass; every
// corrupt x* image ends in an error.  Skips when the suite or Pillow is absent.
#include "support/pngsuite_files.hpp"
#include "support/harness.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace fs = std::filesystem;
using Bytes = std::vector<uint8_t>;

namespace {

// Pillow's view of every valid image: its mode, the pixels in that mode
// (16-bit gray as big-endian 16-bit values, 1-bit gray as 0/255 bytes) and
// the pixels converted to RGBA.
const char *const reference_script = R"PY(
import os, struct, sys
from PIL import Image
suite, out = sys.argv[1], sys.argv[2]
with open(out, "wb") as f:
    for name in sorted(os.listdir(suite)):
        if not name.endswith(".png") or name.startswith("x") or name == "PngSuite.png":
            continue
        im = Image.open(os.path.join(suite, name))
        im.load()
        mode = im.mode
        if mode == "I":
            values = list(im.getdata())
            t = im.info.get("transparency")
            native = b"".join(struct.pack(">H", v) for v in values)
            rgba = b"".join(bytes((v >> 8, v >> 8, v >> 8, 0 if v == t else 255)) for v in values)
        elif mode == "1":
            native = im.convert("L").tobytes()
            rgba = im.convert("L").convert("RGBA").tobytes()
            if "transparency" in im.info:
                t = 255 if im.info["transparency"] else 0
                rgba = bytes(b if i % 4 != 3 or native[i // 4] != t else 0 for i, b in enumerate(rgba))
        elif mode == "L" and "transparency" in im.info:
            # Pillow compares the scaled samples with the unscaled tRNS gray
            # of 2- and 4-bit images; scale it the same way first.
            depth = open(os.path.join(suite, name), "rb").read()[24]
            t = im.info["transparency"] * 255 // ((1 << depth) - 1)
            native = im.tobytes()
            rgba = b"".join(bytes((v, v, v, 0 if v == t else 255)) for v in native)
        else:
            native = im.tobytes()
            rgba = im.convert("RGBA").tobytes()
        f.write(("%s %s %d %d %d %d\n" % (name, mode, im.size[0], im.size[1], len(native), len(rgba))).encode())
        f.write(native)
        f.write(rgba)
)PY";

// One record of the script's output: a text line with name, mode, size and two byte counts, then
// that many native bytes and that many RGBA bytes. Neither block has padding between rows, so a
// pixel's offset follows from the width alone.
struct Reference {
    std::string mode;
    uint32_t width = 0, height = 0;
    Bytes native, rgba;
};

// Tries the system interpreter first, then whatever python3 the PATH gives. Importing PIL in a
// child process is the check, so an interpreter without Pillow is passed over; an empty result
// means that neither can run the script.
std::string python_with_pillow() {
    for (const char *py : {"/usr/bin/python3", "python3"}) {
        std::string cmd = std::string(py) + " -c 'import PIL' >/dev/null 2>&1";
        if (std::system(cmd.c_str()) == 0) return py;
    }
    return "";
}

// Both early returns hand back an empty map and set why_not, which the tests print as their
// failure message.
std::map<std::string, Reference> load_references(const std::string &suite, std::string &why_not) {
    std::map<std::string, Reference> refs;
    std::string py = python_with_pillow();
    if (py.empty()) {
        why_not = "Pillow (python3-pil) is not installed";
        return refs;
    }
    // The process id in the name keeps test processes that run at the same time out of each
    // other's files.
    fs::path tmp = fs::temp_directory_path() / ("zedara_pngsuite_" + std::to_string(getpid()));
    fs::create_directories(tmp);
    // The stream is a temporary that is destroyed at the end of this statement, so the script is
    // flushed and closed before the shell command below reads it.
    std::ofstream(tmp / "refs.py") << reference_script;
    std::string cmd =
        py + " " + (tmp / "refs.py").string() + " '" + suite + "' " + (tmp / "refs.bin").string();
    if (std::system(cmd.c_str()) != 0) {
        why_not = "the reference script failed";
        fs::remove_all(tmp);
        return refs;
    }
    Bytes all = ztest::read_file(tmp / "refs.bin");
    fs::remove_all(tmp);
    size_t at = 0;
    while (at < all.size()) {
        // Pixel data may contain newline bytes, so a newline is searched for only from the start
        // of a record; the pixel blocks are stepped over by their counts. A 32x32 image in mode L
        // gives 1024 native and 4096 RGBA bytes, so the next record begins 5120 bytes after this
        // newline's successor.
        size_t eol = std::find(all.begin() + long(at), all.end(), uint8_t('\n')) - all.begin();
        std::istringstream line(std::string(all.begin() + long(at), all.begin() + long(eol)));
        std::string name;
        Reference r;
        size_t n_native = 0, n_rgba = 0;
        line >> name >> r.mode >> r.width >> r.height >> n_native >> n_rgba;
        at = eol + 1;
        r.native.assign(all.begin() + long(at), all.begin() + long(at + n_native));
        at += n_native;
        r.rgba.assign(all.begin() + long(at), all.begin() + long(at + n_rgba));
        at += n_rgba;
        refs[name] = r;
    }
    return refs;
}

// ---- decoding with zedara ----

struct Decoded {
    // Set by whichever stage fails first; the later reading stages then do not run.
    bool failed = false;
    std::string error;
    // rowbytes is read after png_read_update_info, so it is the size of a row as delivered, with
    // the transformations applied.
    uint32_t width = 0, height = 0, rowbytes = 0;
    // Read before the transformations are requested, so in rgba8 mode too they describe the stored
    // format and not the delivered pixels.
    int bit_depth = 0, color_type = 0, interlace = 0;
    Bytes pixels;                  // whole image, rowbytes per row
    std::vector<Bytes> pass_rows;  // without interlace handling: every row read, in order
    // Runs parallel to pass_rows: entry i is the pass that row i was read in.
    std::vector<int> pass_of_row;
};

enum class Mode { native, rgba8, passes };

// Works in stages: header, transformations, rows, trailing chunks. m and src are handed to the
// context by address and so must outlive it; the context is destroyed before they go out of scope,
// whether decoding failed or not.
Decoded decode(const Bytes &png, Mode mode) {
    Decoded d;
    ztest::Messages m;
    ztest::MemorySource src;
    src.bytes = png;
    png_context *ctx =
        png_create_read_struct("1.4.2", &m, ztest::record_error, ztest::record_warning);
    png_info_record *info = png_create_info_struct(ctx);
    ztest::use_memory_source(ctx, &src);
    d.failed = ztest::raises(ctx, [&] { png_read_info(ctx, info); });
    if (!d.failed) {
        d.width = png_get_image_width(ctx, info);
        d.height = png_get_image_height(ctx, info);
        d.bit_depth = png_get_bit_depth(ctx, info);
        d.color_type = png_get_color_type(ctx, info);
        d.interlace = png_get_interlace_type(ctx, info);
        // Expanding turns palette entries into RGB, low-depth gray into 8 bits and tRNS into an
        // alpha channel. What is still missing is then added: gray becomes RGB, and an opaque
        // filler follows the colour samples unless the image has alpha or tRNS supplies it. Opaque
        // 16-bit gray thus goes from 2 bytes a pixel to 1, then 3, then 4. Dropping the low byte
        // agrees with the script's v >> 8.
        if (mode == Mode::rgba8) {
            png_set_expand(ctx);
            png_set_strip_16(ctx);
            if (!(d.color_type & COLOR_MASK_COLOR)) png_set_gray_to_rgb(ctx);
            if (!(d.color_type & COLOR_MASK_ALPHA) && !png_get_valid(ctx, info, INFO_tRNS))
                png_set_add_alpha(ctx, 0xff, 1);
        }
        d.failed = ztest::raises(ctx, [&] { png_read_update_info(ctx, info); });
    }
    if (!d.failed) {
        d.rowbytes = png_get_rowbytes(ctx, info);
        if (mode == Mode::passes) {
            // each row read into a fresh full-width buffer, pass by pass
            uint32_t rows_left = d.interlace ? 0xFFFFFFFFu : d.height;
            // An interlaced image ends when the reader's pass counter reaches 7, so its row total
            // need not be known here; a plain image is bounded by its height.
            while (!d.failed && rows_left-- > 0 && ctx->pass < 7) {
                Bytes row(d.rowbytes, 0);
                // Taken before the read, because reading the last row of a pass moves ctx->pass
                // on.
                int pass = ctx->pass;
                d.failed = ztest::raises(ctx, [&] { png_read_row(ctx, row.data(), nullptr); });
                d.pass_rows.push_back(row);
                d.pass_of_row.push_back(pass);
            }
        } else {
            // png_read_image goes over the image once per pass when it is interlaced, so it needs
            // pointers to the whole set of rows at once.
            d.pixels.assign(size_t(d.rowbytes) * d.height, 0);
            std::vector<uint8_t *> rows(d.height);
            for (uint32_t y = 0; y < d.height; ++y)
                rows[y] = d.pixels.data() + size_t(y) * d.rowbytes;
            d.failed = ztest::raises(ctx, [&] { png_read_image(ctx, rows.data()); });
        }
    }
    // Reads on to the end of the file, so damage behind the image data also counts as a failure.
    if (!d.failed) d.failed = ztest::raises(ctx, [&] { png_read_end(ctx, info); });
    if (!m.errors.empty()) d.error = m.errors.back();
    png_destroy_read_struct(&ctx, &info, nullptr);
    return d;
}

// One stored pixel in Pillow's terms: low-depth gray scaled to 8 bits,
// palette indices as bytes, 16-bit samples as their high byte (except
// 16-bit gray, which Pillow keeps whole), 16-bit gray+alpha as RGBA.
Bytes pixel_as_pillow(const uint8_t *row, uint32_t x, int depth, int color) {
    // Indexed by PNG colour type: 0 gray, 2 RGB, 3 palette, 4 gray with alpha, 6 RGBA. Types 1 and
    // 5 do not exist and hold 0.
    static const int channels_of[7] = {1, 0, 3, 1, 2, 0, 4};
    int channels = channels_of[color];
    if (depth < 8) {
        // Depths below 8 have a single channel, packed with the leftmost pixel in the high bits.
        // At depth 2, pixel 5 starts at bit 10: byte 1, shifted right by 8 - 2 - 2 = 4, masked
        // with 3.
        uint32_t bit = x * uint32_t(depth);
        unsigned v = (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
        // Stretches the range to 0..255: at depth 2 the value 2 becomes 2 * 255 / 3 = 170. Palette
        // indices must stay as they are.
        if (color == COLOR_TYPE_GRAY) v = v * 255 / ((1u << depth) - 1);
        return {uint8_t(v)};
    }
    // For 16-bit RGB, pixel 2 starts at byte 2 * 3 * 16 / 8 = 12.
    const uint8_t *px = row + size_t(x) * channels * depth / 8;
    if (depth == 8) return Bytes(px, px + channels);
    if (color == COLOR_TYPE_GRAY) return {px[0], px[1]};
    Bytes high;
    // PNG stores 16-bit samples with the high byte first, so even offsets hold the bytes wanted.
    for (int c = 0; c < channels; ++c) high.push_back(px[2 * c]);
    if (color == COLOR_TYPE_GRAY_ALPHA) return {high[0], high[0], high[0], high[1]};
    return high;
}

// Takes exactly width pixels from each row, which leaves out the unused bits at the end of
// low-depth rows: a 1-bit row 9 pixels wide has 2 stored bytes and gives 9 bytes here.
Bytes image_as_pillow(const Decoded &d) {
    Bytes out;
    for (uint32_t y = 0; y < d.height; ++y)
        for (uint32_t x = 0; x < d.width; ++x) {
            Bytes px = pixel_as_pillow(d.pixels.data() + size_t(y) * d.rowbytes, x, d.bit_depth,
                                       d.color_type);
            out.insert(out.end(), px.begin(), px.end());
        }
    return out;
}

// The Adam7 pattern with passes counted from 0: pass p samples the columns kStartX[p] + c *
// kIncX[p], and rows likewise. Pass 3 takes columns 2, 6, 10 and rows 0, 4, 8.
constexpr uint32_t kStartX[7] = {0, 4, 0, 2, 0, 1, 0}, kIncX[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr uint32_t kStartY[7] = {0, 0, 4, 0, 2, 0, 1}, kIncY[7] = {8, 8, 8, 4, 4, 2, 2};

// Checks every pass row against the reference pixels it samples.
void expect_passes_match(const Decoded &d, const Reference &r, const std::string &name) {
    // The native block is unpadded, so this division is exact: 2 bytes for 16-bit gray, 3 for RGB.
    size_t px_bytes = r.native.size() / (size_t(r.width) * r.height);
    std::vector<uint32_t> row_in_pass(7, 0);
    size_t expected_rows = 0;
    for (int p = 0; p < 7; ++p) {
        // Rounds up, so a partly covered last step still counts: width 5 in pass 1 gives (5 - 4 +
        // 7) / 8 = 1. The comparison must come first, since the unsigned subtraction would wrap
        // for a narrower image.
        uint32_t cols = d.width > kStartX[p] ? (d.width - kStartX[p] + kIncX[p] - 1) / kIncX[p] : 0;
        uint32_t lines =
            d.height > kStartY[p] ? (d.height - kStartY[p] + kIncY[p] - 1) / kIncY[p] : 0;
        // A pass without columns has no rows in the file, even if lines is not 0. A 1x1 image has
        // one line in passes 1, 3 and 5 but no column there, so only the row of pass 0 is
        // expected.
        if (cols != 0) expected_rows += lines;
    }
    ASSERT_EQ(d.pass_rows.size(), expected_rows) << name;
    for (size_t i = 0; i < d.pass_rows.size(); ++i) {
        int p = d.pass_of_row[i];
        // The counter turns a row's position within its pass into an image row: pass 4 yields rows
        // 2, 6, 10.
        uint32_t y = kStartY[p] + row_in_pass[p]++ * kIncY[p];
        uint32_t cols = (d.width - kStartX[p] + kIncX[p] - 1) / kIncX[p];
        for (uint32_t c = 0; c < cols; ++c) {
            uint32_t x = kStartX[p] + c * kIncX[p];
            // A pass row is packed from its start, so the sample is found at index c, while the
            // reference holds the same pixel at column x of the full image.
            Bytes got = pixel_as_pillow(d.pass_rows[i].data(), c, d.bit_depth, d.color_type);
            Bytes want(r.native.begin() + long((size_t(y) * r.width + x) * px_bytes),
                       r.native.begin() + long((size_t(y) * r.width + x + 1) * px_bytes));
            ASSERT_EQ(got, want) << name << " pass " << p << " pixel " << x << "," << y;
        }
    }
}

class PngSuite : public ::testing::Test {
protected:
    // Runs once for the whole fixture, so the Python script is not started again for each test.
    static void SetUpTestSuite() {
        suite_ = ztest::pngsuite_dir();
        if (!suite_.empty()) refs_ = load_references(suite_, why_not_);
    }
    // A fatal failure in SetUp keeps the test body from running.
    void SetUp() override {
        ASSERT_FALSE(suite_.empty())
            << "PngSuite not found (tests/data/pngsuite or ZEDARA_PNGSUITE)";
    }
    static std::string suite_, why_not_;
    static std::map<std::string, Reference> refs_;
};
std::string PngSuite::suite_, PngSuite::why_not_;
std::map<std::string, Reference> PngSuite::refs_;

TEST_F(PngSuite, NativePixelsMatchPillow) {
    if (refs_.empty()) FAIL() << why_not_;
    for (const auto &[name, ref] : refs_) {
        Decoded d = decode(ztest::read_file(fs::path(suite_) / name), Mode::native);
        ASSERT_FALSE(d.failed) << name << ": " << d.error;
        // Height needs no check of its own: a wrong one changes the length of the converted image
        // and fails the comparison below.
        ASSERT_EQ(d.width, ref.width) << name;
        EXPECT_EQ(image_as_pillow(d), ref.native) << name << " (" << ref.mode << ")";
    }
}

TEST_F(PngSuite, Rgba8PixelsMatchPillow) {
    if (refs_.empty()) FAIL() << why_not_;
    for (const auto &[name, ref] : refs_) {
        Decoded d = decode(ztest::read_file(fs::path(suite_) / name), Mode::rgba8);
        ASSERT_FALSE(d.failed) << name << ": " << d.error;
        // With exactly 4 bytes a pixel the rows have no padding, and the decoded buffer can be
        // compared with the reference as it is.
        ASSERT_EQ(d.rowbytes, d.width * 4) << name;
        EXPECT_EQ(d.pixels, ref.rgba) << name << " (" << ref.mode << ")";
    }
}

TEST_F(PngSuite, InterlacedPassByPass) {
    if (refs_.empty()) FAIL() << why_not_;
    int interlaced = 0;
    for (const auto &[name, ref] : refs_) {
        Decoded d = decode(ztest::read_file(fs::path(suite_) / name), Mode::passes);
        ASSERT_FALSE(d.failed) << name << ": " << d.error;
        // Plain images are still read row by row and must decode without an error; only the
        // comparison by pass is left out for them.
        if (!d.interlace) continue;
        ++interlaced;
        expect_passes_match(d, ref, name);
    }
    // Without this bound the test would also pass if no image had been compared by pass.
    EXPECT_GT(interlaced, 10);
}

// Works from the directory listing and not from refs_, so it does not depend on Pillow.
TEST_F(PngSuite, CorruptImagesEndInAnError) {
    int corrupt = 0;
    for (const auto &entry : fs::directory_iterator(suite_)) {
        std::string name = entry.path().filename().string();
        if (name[0] != 'x' || entry.path().extension() != ".png") continue;
        ++corrupt;
        for (Mode mode : {Mode::native, Mode::rgba8}) {
            Decoded d = decode(ztest::read_file(entry.path()), mode);
            EXPECT_TRUE(d.failed) << name;
            EXPECT_FALSE(d.error.empty()) << name;
        }
    }
    EXPECT_GT(corrupt, 10);
}

}  // namespace
