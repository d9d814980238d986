// SPDX-License-Identifier: Zlib
// Round trip over the PngSuite: every image the reader accepts is read in its
// stored form with all its chunks, written back from the very same records
// (chunks before the image from the info record, chunks after it from the end
// record), and read again.  The second reading must give the same pixels and
// the same contents through every getter; the written files must pass
// pngcheck and decode in Pillow to what the originals decode to.  Skips when
// the suite is absent, and the oracle checks when their tools are.
#include "write_fixture.hpp"
#include "support/pngsuite_files.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

using Bytes = std::vector<uint8_t>;
using Lines = std::vector<std::string>;

// Reads each image into info records, writes it back from those same records, reads the result,
// and compares the two readings. StoredImage does the reading and rewriting, and the describe
// functions turn a record into text lines so that chunk contents compare as plain strings. The
// fixture runs all round trips once, before the first test, and stores the outcome in trips_; the
// tests then only examine that list and the files saved along the way. Two images built here
// supply chunks that the suite does not have.
std::string hex(const uint8_t *data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (size_t i = 0; i < size; ++i) {
        out += digits[data[i] >> 4];
        out += digits[data[i] & 15];
    }
    return out;
}

// Quotes set an empty string apart from a missing one, so a pointer that turns from null to ""
// counts as a difference.
std::string text_or_null(const char *s) { return s ? "\"" + std::string(s) + "\"" : "null"; }

// Prints all the fields whatever the colour type, so a change in a field the image does not use is
// noticed too.
std::string color16(const png_color16_value &c) {
    std::ostringstream s;
    s << "index " << int(c.index) << " rgb " << c.red << "," << c.green << "," << c.blue << " gray "
      << c.gray;
    return s.str();
}

// ---- every chunk a record holds, one line per chunk or list entry ----

// The header getter checks what it hands out, so only the record that holds
// the header is asked for it.
void describe_header(png_context *ctx, png_info_record *info, bool has_header, Lines &out) {
    uint32_t w = 0, h = 0;
    int depth = 0, color = 0, interlace = 0, compression = 0, filter = 0;
    if (has_header &&
        png_get_IHDR(ctx, info, &w, &h, &depth, &color, &interlace, &compression, &filter))
        out.push_back("IHDR " + std::to_string(w) + "x" + std::to_string(h) + " depth " +
                      std::to_string(depth) + " color " + std::to_string(color) + " interlace " +
                      std::to_string(interlace) + " compression " + std::to_string(compression) +
                      " filter " + std::to_string(filter));
    png_rgb_triple *palette = nullptr;
    // Filled by the PLTE getter and used again as the length of the histogram, whose getter
    // reports no count. The palette must therefore be asked for first; without one, the hIST line
    // carries no values.
    int entries = 0;
    if (png_get_PLTE(ctx, info, &palette, &entries))
        out.push_back("PLTE " + hex(reinterpret_cast<uint8_t *>(palette),
                                    size_t(entries) * sizeof(png_rgb_triple)));
    uint16_t *hist = nullptr;
    if (png_get_hIST(ctx, info, &hist)) {
        std::string line = "hIST";
        for (int i = 0; i < entries; ++i) line += " " + std::to_string(hist[i]);
        out.push_back(line);
    }
}

void describe_colour(png_context *ctx, png_info_record *info, Lines &out) {
    uint8_t *alpha = nullptr;
    int count = 0;
    png_color16_value *transparent = nullptr;
    // Transparency comes as an alpha list or as a single colour, and a dash stands for the part
    // that is absent.
    if (png_get_tRNS(ctx, info, &alpha, &count, &transparent))
        out.push_back("tRNS count " + std::to_string(count) + " alpha " +
                      (alpha && count > 0 ? hex(alpha, size_t(count)) : "-") + " colour " +
                      (transparent ? color16(*transparent) : "-"));
    png_color16_value *background = nullptr;
    if (png_get_bKGD(ctx, info, &background)) out.push_back("bKGD " + color16(*background));
    png_color8_bits *sbit = nullptr;
    if (png_get_sBIT(ctx, info, &sbit))
        out.push_back("sBIT " + std::to_string(sbit->red) + " " + std::to_string(sbit->green) +
                      " " + std::to_string(sbit->blue) + " " + std::to_string(sbit->gray) + " " +
                      std::to_string(sbit->alpha));
    // The fixed-point getters give integers, so gamma and chromaticities compare exactly, with no
    // rounding from floating point.
    int32_t gamma = 0;
    if (png_get_gAMA_fixed(ctx, info, &gamma)) out.push_back("gAMA " + std::to_string(gamma));
    int32_t c[8] = {};
    if (png_get_cHRM_fixed(ctx, info, &c[0], &c[1], &c[2], &c[3], &c[4], &c[5], &c[6], &c[7])) {
        std::string line = "cHRM";
        for (int32_t v : c) line += " " + std::to_string(v);
        out.push_back(line);
    }
    int intent = 0;
    if (png_get_sRGB(ctx, info, &intent)) out.push_back("sRGB " + std::to_string(intent));
    char *name = nullptr;
    int compression = 0;
    uint8_t *profile = nullptr;
    uint32_t length = 0;
    if (png_get_iCCP(ctx, info, &name, &compression, &profile, &length))
        out.push_back("iCCP " + text_or_null(name) + " compression " + std::to_string(compression) +
                      " profile " + hex(profile, length));
}

void describe_geometry(png_context *ctx, png_info_record *info, Lines &out) {
    uint32_t px = 0, py = 0;
    // Shared by pHYs, oFFs and sCAL. Each line is built right after its own getter succeeded, so a
    // value left from an earlier chunk is not printed.
    int unit = 0;
    if (png_get_pHYs(ctx, info, &px, &py, &unit))
        out.push_back("pHYs " + std::to_string(px) + " " + std::to_string(py) + " unit " +
                      std::to_string(unit));
    int32_t ox = 0, oy = 0;
    if (png_get_oFFs(ctx, info, &ox, &oy, &unit))
        out.push_back("oFFs " + std::to_string(ox) + " " + std::to_string(oy) + " unit " +
                      std::to_string(unit));
    char *purpose = nullptr, *units = nullptr;
    char **params = nullptr;
    int32_t x0 = 0, x1 = 0;
    int type = 0, nparams = 0;
    if (png_get_pCAL(ctx, info, &purpose, &x0, &x1, &type, &nparams, &units, &params)) {
        std::string line = "pCAL " + text_or_null(purpose) + " " + std::to_string(x0) + " " +
                           std::to_string(x1) + " type " + std::to_string(type) + " units " +
                           text_or_null(units);
        // The parameters stay text, so "1.5" coming back as "1.50" would count as a change.
        for (int i = 0; i < nparams; ++i) line += " " + text_or_null(params[i]);
        out.push_back(line);
    }
    double sw = 0, sh = 0;
    if (png_get_sCAL(ctx, info, &unit, &sw, &sh)) {
        char line[96];
        // Seventeen significant digits identify a double exactly, so two equal lines mean two
        // equal values. The longest possible line stays well within the 96 bytes.
        std::snprintf(line, sizeof line, "sCAL unit %d %.17g %.17g", unit, sw, sh);
        out.push_back(line);
    }
    png_timestamp *t = nullptr;
    if (png_get_tIME(ctx, info, &t))
        out.push_back("tIME " + std::to_string(t->year) + "-" + std::to_string(t->month) + "-" +
                      std::to_string(t->day) + " " + std::to_string(t->hour) + ":" +
                      std::to_string(t->minute) + ":" + std::to_string(t->second));
    // Third-edition chunks.
    uint8_t cicp[4];
    if (png_get_cICP(ctx, info, &cicp[0], &cicp[1], &cicp[2], &cicp[3]))
        out.push_back("cICP " + hex(cicp, 4));
    uint32_t m[10];
    if (png_get_mDCV_fixed(ctx, info, &m[0], &m[1], &m[2], &m[3], &m[4], &m[5], &m[6], &m[7], &m[8],
                           &m[9])) {
        std::string line = "mDCV";
        for (uint32_t v : m) line += " " + std::to_string(v);
        out.push_back(line);
    }
    uint32_t cll, fall;
    if (png_get_cLLI_fixed(ctx, info, &cll, &fall))
        out.push_back("cLLI " + std::to_string(cll) + " " + std::to_string(fall));
    uint8_t *exif = nullptr;
    uint32_t exif_length = 0;
    if (png_get_eXIf(ctx, info, &exif, &exif_length))
        out.push_back("eXIf " + hex(exif, exif_length));
}

// Writes one line per list entry in stored order, so entries that merely swap places also count as
// a difference.
void describe_lists(png_context *ctx, png_info_record *info, Lines &out) {
    png_suggested_palette *palettes = nullptr;
    uint32_t n = png_get_sPLT(ctx, info, &palettes);
    for (uint32_t i = 0; i < n; ++i) {
        const png_suggested_palette &p = palettes[i];
        std::ostringstream line;
        line << "sPLT " << text_or_null(p.name) << " depth " << int(p.depth);
        for (int32_t e = 0; e < p.nentries; ++e) {
            const png_suggested_entry &s = p.entries[e];
            line << " " << s.red << "," << s.green << "," << s.blue << "," << s.alpha << "/"
                 << s.frequency;
        }
        out.push_back(line.str());
    }
    png_text_entry *texts = nullptr;
    int count = 0;
    // The result is ignored because count starts at 0: a record without text leaves the loop with
    // nothing to do.
    png_get_text(ctx, info, &texts, &count);
    for (int i = 0; i < count; ++i) {
        const png_text_entry &t = texts[i];
        out.push_back("text compression " + std::to_string(t.compression) + " key " +
                      text_or_null(t.key) + " lang " + text_or_null(t.lang) + " lang_key " +
                      text_or_null(t.lang_key) + " text " + text_or_null(t.text));
    }
    png_unknown_record *unknown = nullptr;
    n = png_get_unknown_chunks(ctx, info, &unknown);
    // Exactly four characters are taken from the name. The location is part of the line, so a
    // chunk that moves to the other side of PLTE is caught even if its data is unchanged.
    for (uint32_t i = 0; i < n; ++i)
        out.push_back("unknown " + std::string(reinterpret_cast<char *>(unknown[i].name), 4) +
                      " location " + std::to_string(unknown[i].location) + " data " +
                      hex(unknown[i].data, unknown[i].size));
}

// The fixed order of the four parts matters, since first_difference compares two descriptions line
// by line at equal positions.
Lines describe(png_context *ctx, png_info_record *info, bool has_header) {
    Lines out;
    describe_header(ctx, info, has_header, out);
    describe_colour(ctx, info, out);
    describe_geometry(ctx, info, out);
    describe_lists(ctx, info, out);
    return out;
}

// ---- one image read natively with every chunk kept ----

class StoredImage {
public:
    // Reads the whole image at once and keeps contexts, records and pixels alive for write().
    // Errors do not leave the constructor; they end up in failed_ and messages_, so callers must
    // ask failed() before using the contents.
    explicit StoredImage(const Bytes &png) {
        // The source keeps its own copy of the bytes, so the caller's buffer need not outlive this
        // object.
        source_.bytes = png;
        ctx_ =
            png_create_read_struct("1.4.2", &messages_, ztest::record_error, ztest::record_warning);
        info_ = png_create_info_struct(ctx_);
        end_info_ = png_create_info_struct(ctx_);
        ztest::use_memory_source(ctx_, &source_);
        // Reading is split into two guarded steps because the row buffer can be allocated only
        // once the header has given its size.
        failed_ = ztest::raises(ctx_, [&] {
            // Must come before png_read_info, which already meets the unknown chunks that stand
            // ahead of the image.
            png_set_keep_unknown_chunks(ctx_, HANDLE_CHUNK_ALWAYS, nullptr, 0);
            png_read_info(ctx_, info_);
            // No transformation was requested, so the row size read below is that of the stored
            // form: 13 samples of 4 bits take 7 bytes.
            png_read_update_info(ctx_, info_);
        });
        if (!failed_) {
            rowbytes_ = png_get_rowbytes(ctx_, info_);
            uint32_t height = png_get_image_height(ctx_, info_);
            // One block holds all the rows, which lets two readings be compared as single vectors.
            // It must not be resized once rows_ points into it.
            pixels_.assign(size_t(rowbytes_) * height, 0);
            for (uint32_t y = 0; y < height; ++y)
                rows_.push_back(pixels_.data() + size_t(y) * rowbytes_);
            failed_ = ztest::raises(ctx_, [&] {
                png_read_image(ctx_, rows_.data());
                // The separate end record keeps chunks found after the image apart from those
                // before it, so that write() can put them back on the right side.
                png_read_end(ctx_, end_info_);
            });
        }
        // Descriptions are made only when both steps succeeded, so a failed image has empty ones.
        if (!failed_) {
            before_ = describe(ctx_, info_, true);
            after_ = describe(ctx_, end_info_, false);
        }
    }
    ~StoredImage() { png_destroy_read_struct(&ctx_, &info_, &end_info_); }
    // The contexts hold the addresses of messages_ and source_, and rows_ points into pixels_. A
    // copy would share these and free the same contexts twice.
    StoredImage(const StoredImage &) = delete;
    StoredImage &operator=(const StoredImage &) = delete;

    bool failed() const { return failed_; }
    // Gives the latest recorded error, or an empty string when nothing was recorded.
    std::string error() const { return messages_.errors.empty() ? "" : messages_.errors.back(); }
    const Bytes &pixels() const { return pixels_; }
    const Lines &before() const { return before_; }
    const Lines &after() const { return after_; }

    // The same records written back: returns false with `error` set on failure.
    bool write(Bytes &out, ztest::Messages &messages) {
        png_context *w =
            png_create_write_struct("1.4.2", &messages, ztest::record_error, ztest::record_warning);
        // The info records belong to the reading side and are freed by the destructor, so the
        // writer is destroyed with a null record.
        png_info_record *unused = nullptr;
        ztest::MemorySink sink;
        ztest::use_memory_sink(w, &sink);
        bool failed = ztest::raises(w, [&] {
            // The setting belongs to a context and not to the info records, so the writer has to
            // be told as well.
            png_set_keep_unknown_chunks(w, HANDLE_CHUNK_ALWAYS, nullptr, 0);
            // The record filled before the image goes out first and the end record last, which
            // keeps the chunks on their original side of the image data.
            png_write_info(w, info_);
            png_write_image(w, rows_.data());
            png_write_end(w, end_info_);
        });
        png_destroy_write_struct(&w, &unused);
        // Copied on failure too, so the caller must look at the return value before using the
        // bytes.
        out = sink.bytes;
        return !failed;
    }

private:
    ztest::Messages messages_;
    ztest::MemorySource source_;
    png_context *ctx_ = nullptr;
    png_info_record *info_ = nullptr, *end_info_ = nullptr;
    bool failed_ = false;
    uint32_t rowbytes_ = 0;
    Bytes pixels_;
    std::vector<uint8_t *> rows_;
    Lines before_, after_;
};

// ---- oracles over all written files at once ----

// Per pair "NAME same" or "NAME differ: what"; Pillow's mode, size, samples,
// palette and transparency of the written file against the original's.
const char pillow_compare_script[] = R"PY(
import sys
from PIL import Image
def view(path):
    im = Image.open(path)
    im.load()
    pal = im.getpalette() if im.mode == "P" else None
    return {"mode": im.mode, "size": im.size, "samples": im.tobytes(), "palette": pal,
            "transparency": im.info.get("transparency")}
args = sys.argv[1:]
for i in range(0, len(args), 3):
    name, original, written = args[i:i + 3]
    try:
        a, b = view(original), view(written)
        diff = [k for k in a if a[k] != b[k]]
        print(name, "same" if not diff else "differ: " + ", ".join(diff))
    except Exception as e:
        print(name, "differ: " + type(e).__name__ + " " + str(e).replace("\n", " "))
)PY";

// Asks the same fixed interpreter path that the Pillow test later runs; the two must stay the same
// for the answer to mean anything.
bool python_has_pillow() {
    int status = -1;
    wtest::run_command("/usr/bin/python3 -c 'import PIL' >/dev/null 2>&1", &status);
    return status == 0;
}

// Holds plain copies of everything the tests need, because the StoredImage objects are gone by the
// time the tests run.
struct RoundTrip {
    std::string name;
    std::string original_path, written_path;
    std::string failure;  // empty when the write and the second reading succeeded
    std::vector<std::string> write_warnings;
    Bytes pixels, pixels_again;
    Lines before, before_again, after, after_again;
};

// The first differing line of two descriptions, shortened for the message.
std::string first_difference(const Lines &want, const Lines &got) {
    auto clip = [](const std::string &s) { return s.size() > 160 ? s.substr(0, 160) + "..." : s; };
    // Walking the longer list makes a lost or added line show up as "(none)" on one side.
    size_t n = std::max(want.size(), got.size());
    for (size_t i = 0; i < n; ++i) {
        std::string a = i < want.size() ? want[i] : "(none)";
        std::string b = i < got.size() ? got[i] : "(none)";
        if (a != b) return "\n  read:    " + clip(a) + "\n  reread:  " + clip(b);
    }
    return "";
}

// ---- images that carry what the suite lacks ----

// The suite holds no sRGB, iCCP, oFFs, pCAL or sCAL chunk and no unknown chunk
// before PLTE or after the image; two images written here carry them (sRGB
// and iCCP exclude each other) and go round like the suite's own.
void add_rare_chunks(png_context *ctx, png_info_record *info, bool with_profile) {
    if (with_profile) {
        Bytes profile(300);
        // Starts at 4 to leave the length field alone. For 300 bytes that field becomes 0, 0, 1,
        // 44, since 300 = 1 * 256 + 44.
        for (size_t i = 4; i < profile.size(); ++i) profile[i] = uint8_t(i * 7 % 251);
        profile[2] = uint8_t(profile.size() >> 8);  // a profile begins with its own length
        profile[3] = uint8_t(profile.size());
        png_set_iCCP(ctx, info, "round trip profile", 0, profile.data(), uint32_t(profile.size()));
    } else {
        png_set_sRGB(ctx, info, 1);
    }
    png_set_oFFs(ctx, info, 10, -20, 1);
    char p0[] = "0", p1[] = "1.5";
    // The count of 2 passed to png_set_pCAL must match this array.
    char *params[] = {p0, p1};
    png_set_pCAL(ctx, info, "calibration", 0, 255, 0, 2, "m", params);
    png_set_sCAL(ctx, info, 1, 0.25, 1.5);
    // Static storage keeps the chunk data valid after this function returns, since the image is
    // written later.
    static uint8_t before_plte[] = {1, 2, 3}, after_plte[] = {4, 5}, after_idat[] = {6};
    png_unknown_record unknown[3] = {};
    // Five bytes take in the terminating zero after the four letters.
    std::memcpy(unknown[0].name, "prVa", 5);
    unknown[0].data = before_plte;
    unknown[0].size = sizeof before_plte;
    std::memcpy(unknown[1].name, "prVb", 5);
    unknown[1].data = after_plte;
    unknown[1].size = sizeof after_plte;
    std::memcpy(unknown[2].name, "prVc", 5);
    unknown[2].data = after_idat;
    unknown[2].size = sizeof after_idat;
    png_set_unknown_chunks(ctx, info, unknown, 3);
    // The indexes follow the order of the array above, so the locations can be set only after the
    // chunks have been added.
    png_set_unknown_chunk_location(ctx, info, 0, MODE_HAVE_IHDR);
    png_set_unknown_chunk_location(ctx, info, 1, MODE_HAVE_IHDR | MODE_HAVE_PLTE);
    // as a reader records it: after the image data means MODE_HAVE_IDAT too,
    // since MODE_AFTER_IDAT alone also passes the position tests before IDAT
    png_set_unknown_chunk_location(
        ctx, info, 2, MODE_HAVE_IHDR | MODE_HAVE_PLTE | MODE_HAVE_IDAT | MODE_AFTER_IDAT);
}

// Text of each kind given after the header, so it is written after the image.
void add_closing_text(png_context *ctx, png_info_record *info) {
    char k0[] = "Comment", t0[] = "plain", k1[] = "Description",
         t1[] = "squeezed squeezed squeezed";
    // The title is "été" as five bytes of UTF-8, the encoding iTXt uses, so a conversion anywhere
    // on the way would change the bytes.
    char k2[] = "Title", t2[] = "\xc3\xa9t\xc3\xa9", lang[] = "fr", lang_key[] = "Titre";
    png_text_entry text[3] = {};
    // The three entries cover uncompressed text, compressed text, and compressed international
    // text with a language and a translated keyword.
    text[0] = {TEXT_COMPRESSION_NONE, k0, t0, 0, 0, nullptr, nullptr};
    text[1] = {TEXT_COMPRESSION_zTXt, k1, t1, 0, 0, nullptr, nullptr};
    text[2] = {ITXT_COMPRESSION_zTXt, k2, t2, 0, 0, lang, lang_key};
    png_set_text(ctx, info, text, 3);
}

Bytes rich_image(bool with_profile) {
    wtest::Image img;
    // Thirteen 4-bit samples fill six and a half bytes, so every full row ends in a partly used
    // byte.
    img.width = 13;
    img.height = 7;
    img.color_type = 3;
    img.depth = 4;
    // The two variants also differ in interlacing, so both row orders go round.
    img.interlace = with_profile ? 1 : 0;
    wtest::Written out;
    wtest::write_image(
        out, img, wtest::pack_rows(wtest::make_samples(13, 7, 3, 4), 4),
        [&](png_context *ctx, png_info_record *info) { add_rare_chunks(ctx, info, with_profile); },
        [](png_context *ctx, png_info_record *info) { add_closing_text(ctx, info); });
    // A failed write is reported to the caller as an empty image and raises no test failure here.
    return out.failed ? Bytes() : out.bytes;
}

// The expensive work happens once for the whole suite. The tests read the shared results and do
// not change them, so they can run in any order.
class WriteRoundTrip : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        suite_ = ztest::pngsuite_dir();
        // Leaves suite_ empty; SetUp then fails each test with a message saying where the images
        // are expected.
        if (suite_.empty()) return;
        std::vector<fs::path> files;
        for (const auto &entry : fs::directory_iterator(suite_)) {
            std::string name = entry.path().filename().string();
            // In PngSuite a leading x marks the deliberately corrupt files, which are not meant to
            // be readable.
            if (entry.path().extension() == ".png" && name[0] != 'x') files.push_back(entry.path());
        }
        // Directory order is unspecified, so sorting keeps the order of results and messages the
        // same between runs.
        std::sort(files.begin(), files.end());
        for (const fs::path &path : files)
            round_trip(path.filename().string(), path.string(), ztest::read_file(path));
        for (bool with_profile : {false, true}) {
            std::string name = with_profile ? "rich_iccp.png" : "rich_srgb.png";
            Bytes png = rich_image(with_profile);
            // The built image is saved as well, because pngcheck and Pillow need an original on
            // disk to compare with.
            round_trip(name, wtest::save("original_" + name, png), png);
        }
    }

    // Records what happened without asserting anything, so one bad image does not keep the
    // remaining ones from being tried.
    static void round_trip(const std::string &name, const std::string &path, const Bytes &png) {
        StoredImage original(png);
        if (original.failed()) return;  // only what the reader accepts goes round
        RoundTrip r;
        r.name = name;
        r.original_path = path;
        r.pixels = original.pixels();
        r.before = original.before();
        r.after = original.after();
        Bytes written;
        ztest::Messages messages;
        if (!original.write(written, messages)) {
            r.failure = "write failed: " + (messages.errors.empty() ? "" : messages.errors.back());
        } else {
            r.write_warnings = messages.warnings;
            // Saved before the second reading, so the outside tools still judge a file that this
            // reader then refuses. The prefix keeps it from overwriting a saved original.
            r.written_path = wtest::save("written_" + fs::path(path).filename().string(), written);
            StoredImage again(written);
            if (again.failed()) {
                r.failure = "written file unreadable: " + again.error();
            } else {
                r.pixels_again = again.pixels();
                r.before_again = again.before();
                r.after_again = again.after();
            }
        }
        trips_.push_back(r);
    }

    // A fatal assertion in SetUp keeps the test body from running, so no test passes by looping
    // over an empty list.
    void SetUp() override {
        ASSERT_FALSE(suite_.empty())
            << "PngSuite not found (tests/data/pngsuite or ZEDARA_PNGSUITE)";
        ASSERT_FALSE(trips_.empty()) << "the reader accepted no PngSuite image";
    }

    static std::string suite_;
    static std::vector<RoundTrip> trips_;
};
std::string WriteRoundTrip::suite_;
std::vector<RoundTrip> WriteRoundTrip::trips_;

// Every kind of chunk content is compared on some image, so a getter that
// came back empty everywhere would not pass unnoticed.
TEST_F(WriteRoundTrip, EveryChunkKindGoesRound) {
    // Collects the first word of each line, so "gAMA 45455" counts as "gAMA"; a line without a
    // space counts whole.
    std::set<std::string> seen;
    for (const RoundTrip &r : trips_)
        for (const Lines *lines : {&r.before, &r.after})
            for (const std::string &line : *lines) seen.insert(line.substr(0, line.find(' ')));
    // The cICP, mDCV, cLLI and eXIf lines are compared wherever they occur, but no image is
    // required to carry them.
    for (const char *kind :
         {"IHDR", "PLTE", "tRNS", "bKGD", "gAMA", "cHRM", "sRGB", "iCCP", "sBIT", "hIST", "pHYs",
          "oFFs", "pCAL", "sCAL", "tIME", "sPLT", "text", "unknown"})
        EXPECT_TRUE(seen.count(kind)) << "no image carried " << kind;
    // Looks at the end records alone, to show that chunks behind the image are really found there
    // and not just in the first record.
    std::set<std::string> closing;
    for (const RoundTrip &r : trips_)
        for (const std::string &line : r.after) closing.insert(line.substr(0, line.find(' ')));
    EXPECT_TRUE(closing.count("text") && closing.count("unknown"))
        << "no text or unknown chunk after the image";
}

TEST_F(WriteRoundTrip, RereadGivesSamePixelsAndChunks) {
    for (const RoundTrip &r : trips_) {
        // After a failure the reread fields are empty, and comparing them would only add
        // misleading messages.
        if (!r.failure.empty()) {
            ADD_FAILURE() << r.name << ": " << r.failure;
            continue;
        }
        // The streamed message is evaluated only when the check fails, that is, when there is a
        // first warning to show.
        EXPECT_TRUE(r.write_warnings.empty())
            << r.name << ": writing warned \"" << r.write_warnings.front() << "\"";
        // Compared inside EXPECT_TRUE because EXPECT_EQ would try to print both pixel buffers on a
        // mismatch.
        EXPECT_TRUE(r.pixels == r.pixels_again) << r.name << ": pixels differ after the round trip";
        EXPECT_TRUE(r.before == r.before_again) << r.name << ": chunks before the image differ"
                                                << first_difference(r.before, r.before_again);
        EXPECT_TRUE(r.after == r.after_again) << r.name << ": chunks after the image differ"
                                              << first_difference(r.after, r.after_again);
    }
}

// pngcheck's verdict on each file: "OK" or its complaints, with the file's
// path taken out so that a written file and its original compare.
std::map<std::string, std::string> pngcheck_verdicts(const std::vector<std::string> &paths) {
    std::string cmd = "pngcheck";
    // All files go into a single run, and the combined report is then searched once for each path.
    for (const std::string &p : paths) cmd += " '" + p + "'";
    std::string report = wtest::run_command(cmd + " 2>&1");
    std::map<std::string, std::string> verdicts;
    for (const std::string &p : paths) {
        std::string complaints;
        bool ok = false;
        std::istringstream lines(report);
        for (std::string line; std::getline(lines, line);) {
            size_t at = line.find(p);
            if (at == std::string::npos) continue;
            // The space after the path keeps a longer path that begins with this one from
            // matching.
            if (line.rfind("OK: " + p + " ", 0) == 0)
                ok = true;
            else if (line.rfind("ERROR: ", 0) != 0)
                complaints += line.substr(at + p.size()) + ";";
        }
        // An OK line outweighs any complaints. A file with neither an OK line nor a complaint is
        // "rejected", so a path missing from the report does not pass.
        verdicts[p] = ok ? "OK" : complaints.empty() ? "rejected" : complaints;
    }
    return verdicts;
}

// A written file passes, unless pngcheck already objects to content that the
// copy carries over (cm7n0g04's 1970 timestamp): then the copy may draw that
// very objection and no other.  (Objections to the original's framing, such as
// oi9's one-byte IDATs, do not survive a rewrite.)
TEST_F(WriteRoundTrip, WrittenFilesPassPngcheck) {
    if (!wtest::have_pngcheck()) FAIL() << "pngcheck is not installed";
    std::vector<std::string> paths;
    for (const RoundTrip &r : trips_)
        if (!r.written_path.empty()) {
            // The original is checked alongside its copy, since its verdict is what a rejected
            // copy is measured against.
            paths.push_back(r.original_path);
            paths.push_back(r.written_path);
        }
    ASSERT_FALSE(paths.empty());
    std::map<std::string, std::string> verdicts = pngcheck_verdicts(paths);
    for (const RoundTrip &r : trips_) {
        if (r.written_path.empty()) continue;
        const std::string &original = verdicts[r.original_path];
        const std::string &written = verdicts[r.written_path];
        // A clean copy passes whatever was said about the original; the comparison matters only
        // for a copy that draws an objection.
        if (written == "OK") continue;
        EXPECT_EQ(written, original) << r.name << ": pngcheck rejects the written file";
    }
}

TEST_F(WriteRoundTrip, PillowDecodesWrittenFilesAsOriginals) {
    if (!python_has_pillow()) FAIL() << "Pillow (python3-pil) is not installed";
    std::string script = wtest::temp_dir() + "/roundtrip_compare.py";
    FILE *f = std::fopen(script.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fputs(pillow_compare_script, f);
    std::fclose(f);
    std::string cmd = "/usr/bin/python3 '" + script + "'";
    // Pointers into trips_ stay valid because the list no longer grows once the suite has been set
    // up.
    std::vector<const RoundTrip *> written;
    for (const RoundTrip &r : trips_)
        if (!r.written_path.empty()) {
            // The script reads its arguments in threes, so name, original and copy must be added
            // together and in this order.
            cmd += " '" + r.name + "' '" + r.original_path + "' '" + r.written_path + "'";
            written.push_back(&r);
        }
    ASSERT_FALSE(written.empty());
    std::map<std::string, std::string> verdicts;
    std::istringstream lines(wtest::run_command(cmd + " 2>&1"));
    for (std::string line; std::getline(lines, line);) {
        size_t space = line.find(' ');
        // Splits at the first space: "a.png differ: mode" is stored under "a.png" as "differ:
        // mode". Error output merged into the report lands under other keys and is not looked up.
        if (space != std::string::npos) verdicts[line.substr(0, space)] = line.substr(space + 1);
    }
    // Goes through the files that were sent and not the verdicts that came back, so a script that
    // stopped early shows up as missing verdicts.
    for (const RoundTrip *r : written) {
        auto it = verdicts.find(r->name);
        if (it == verdicts.end())
            ADD_FAILURE() << r->name << ": Pillow gave no verdict";
        else
            EXPECT_EQ(it->second, "same")
                << r->name << ": Pillow sees the written file differently";
    }
}

}  // namespace
