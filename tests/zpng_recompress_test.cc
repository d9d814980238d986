// SPDX-License-Identifier: Zlib
// zpng recompress: never larger, its trials, the chunks it keeps, and the
// optimizer's lossless reductions, --strip, --interlace and many files.
#include "support/zpng_harness.hpp"

namespace {

// ---- recompress ----

// The settings of each "trial k/N" line, in order, and the sizes.
struct TrialLine {
    // `k` counts from 1 up to `n`, the number of trials announced, and `bytes` is the size that
    // trial came to. All three are scanned from the text of the line.
    size_t k, n, bytes;
    // The words between the counter and the arrow, such as "filter sub, level 6, strategy
    // default".
    std::string settings;
};
// Picks the trial lines out of a run's stderr and skips other lines without complaint. If the
// tool's wording changes, the result is a short or empty list and not an error here, so callers
// have to check the count or compare two lists.
std::vector<TrialLine> trial_lines(const std::string &err) {
    std::vector<TrialLine> out;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
        // The arrow's three UTF-8 bytes with a space on each side, five bytes in all. The size of
        // this string is what the second scan below steps over to reach the number.
        const std::string arrow = " \xE2\x86\x92 ";
        // The search for the colon starts at 12, the length of "zpng: trial ", to pass over the
        // colon after "zpng". In "zpng: trial 1/8: filter sub" it is found at 15.
        size_t colon = line.find(": ", 12), at = line.find(arrow);
        TrialLine t{};
        // The order of these tests matters: `at` has to be a real position before the last scan
        // adds it to the line's address. A line shorter than 12 characters gives no colon and is
        // dropped as well.
        if (line.rfind("zpng: trial ", 0) != 0 || colon == std::string::npos ||
            at == std::string::npos ||
            std::sscanf(line.c_str(), "zpng: trial %zu/%zu:", &t.k, &t.n) != 2 ||
            std::sscanf(line.c_str() + at + arrow.size(), "%zu bytes", &t.bytes) != 1)
            continue;
        // With the colon at 15 the settings start at 17, and the length leaves out the colon, its
        // space and all before them.
        t.settings = line.substr(colon + 2, at - colon - 2);
        out.push_back(t);
    }
    return out;
}

// The tool is run on its own output, because the winner of the default trials leaves a second run
// with the same trials nothing to gain. The later runs start from that same first.png, whose bytes
// are the yardstick for the whole test.
TEST_F(Zpng, RecompressNeverMakesAFileLarger) {
    const fs::path first = dir_ / "first.png", again = dir_ / "again.png",
                   forced = dir_ / "forced.png";
    ToolRun r = run("ZPNG recompress " + suite("basn2c08.png") + " -o " + first.string() + " -j 1");
    ASSERT_EQ(r.status, 0) << r.err;
    // the best of these trials is what the file already is
    r = run("ZPNG recompress " + first.string() + " -o " + again.string());
    EXPECT_EQ(r.status, 0) << r.err;
    // A kept input still has to arrive at the -o path, byte for byte; a rewritten file of equal
    // size would not do.
    EXPECT_EQ(read_bytes(again), read_bytes(first));
    EXPECT_NE(r.err.find("no trial was smaller than the input's"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("kept unchanged"), std::string::npos) << r.err;
    // settings that can only lose: the input is kept, unless --force
    const std::string worse = " --filter none --level 0 --strategy huffman";
    // Level 0 stores the data without compressing it, so this one trial must come out larger than
    // first.png.
    r = run("ZPNG recompress " + first.string() + " -o " + again.string() + worse);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(read_bytes(again), read_bytes(first));
    r = run("ZPNG recompress " + first.string() + " -o " + forced.string() + worse + " --force");
    EXPECT_EQ(r.status, 0) << r.err;
    // --force writes the losing trial, which has to be a valid PNG all the same; the message must
    // own up to the growth.
    EXPECT_GT(fs::file_size(forced), fs::file_size(first));
    EXPECT_NE(r.err.find("larger, written because of --force"), std::string::npos) << r.err;
    EXPECT_TRUE(pngcheck_ok(forced));
    // the output may be the input itself
    r = run("ZPNG recompress " + first.string() + " -o " + first.string() + " -q");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "");
    // again.png is still a copy of first.png as it was before the run onto itself, so this catches
    // both a change and a file cut short by being opened for writing while it was read.
    EXPECT_EQ(read_bytes(first), read_bytes(again));
}

// Two filters and two levels are named but no strategy. The expected eight trials therefore come
// from two strategies tried by default, 2 x 2 x 2, and the first and last lines checked below name
// them: default and filtered.
TEST_F(Zpng, RecompressReportsEachTrialOnStandardError) {
    const fs::path out = dir_ / "o.png";
    ToolRun r = run("ZPNG recompress " + suite("basn2c08.png") + " -o " + out.string() +
                    " --filter sub,paeth --level 6,9 -j 1");
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "");  // stdout is a file here, and gets nothing
    std::vector<TrialLine> lines = trial_lines(r.err);
    // An assertion that stops the test, since lines[0], lines[7] and the dereferenced minimum
    // below need the entries to exist.
    ASSERT_EQ(lines.size(), 8u) << r.err;
    // With -j 1 the lines come in the order of the counter, so position i carries number i + 1. A
    // run on several threads could not be checked this way.
    for (size_t i = 0; i < lines.size(); ++i) {
        EXPECT_EQ(lines[i].k, i + 1);
        EXPECT_EQ(lines[i].n, 8u);
    }
    EXPECT_EQ(lines[0].settings, "filter sub, level 6, strategy default");
    EXPECT_EQ(lines[7].settings, "filter paeth, level 9, strategy filtered");
    size_t smallest = std::min_element(lines.begin(), lines.end(), [](auto &a, auto &b) {
                          return a.bytes < b.bytes;
                      })->bytes;
    // Holds because the best trial beats the input for this image. If the input were kept, the
    // file would have the input's size and not that of a trial.
    EXPECT_EQ(fs::file_size(out), smallest);
    EXPECT_NE(r.err.find("pixels match"), std::string::npos);
    r = run("ZPNG recompress -q " + suite("basn2c08.png") + " -o " + out.string());
    EXPECT_EQ(r.err, "");
}

// The inputs differ in colour type, depth and interlacing, so the trials differ in cost and can
// finish in another order on seven threads. The winner must not depend on which one finishes
// first, even where two sizes tie.
TEST_F(Zpng, ParallelTrialsPickTheSameWinner) {
    for (const char *name :
         {"basn2c08.png", "basi6a16.png", "ps2n2c16.png", "basn3p02.png", "f99n0g04.png"}) {
        const fs::path serial = dir_ / "serial.png", parallel = dir_ / "parallel.png";
        ToolRun a = run("ZPNG recompress " + suite(name) + " -o " + serial.string() + " -j 1");
        ToolRun b = run("ZPNG recompress " + suite(name) + " -o " + parallel.string() + " -j 7");
        ASSERT_EQ(a.status, 0) << a.err;
        ASSERT_EQ(b.status, 0) << b.err;
        EXPECT_EQ(read_bytes(serial), read_bytes(parallel)) << name;
        // the same chosen settings are named, and every trial ran once
        auto verdict = [](const std::string &err) { return err.substr(err.rfind(".png: ")); };
        // The verdict is cut from the last ".png: " on, so the path before it does not count in
        // the comparison. If the text is absent, substr() throws and the test fails.
        EXPECT_EQ(verdict(a.err), verdict(b.err)) << name;
        std::vector<TrialLine> la = trial_lines(a.err), lb = trial_lines(b.err);
        // Reduces a run to its set of "settings size" strings. They are sorted because the order
        // of the lines may vary between threads, and the counter is left out for the same reason.
        // A trial that ran twice or not at all makes the lists unequal.
        auto settings = [](std::vector<TrialLine> v) {
            std::vector<std::string> s;
            for (auto &t : v) s.push_back(t.settings + " " + std::to_string(t.bytes));
            std::sort(s.begin(), s.end());
            return s;
        };
        EXPECT_EQ(settings(la), settings(lb)) << name;
    }
}

// ---- recompress keeps the chunks ----

// ---- chunks, for comparing what recompress keeps ----

// A chunk as type and contents, its compressed part inflated: the writer
// compresses text and profiles again, so only what they hold must agree.
std::string comparable(const std::string &type, const std::string &data) {
    // The first NUL ends the keyword or profile name. In zTXt and iCCP one byte for the
    // compression method follows it, so the compressed stream starts at key_end + 2.
    size_t key_end = data.find('\0');
    if ((type == "zTXt" || type == "iCCP") && key_end != std::string::npos)
        return type + data.substr(0, key_end + 2) + "|" + inflated(data.substr(key_end + 2));
    // In iTXt the byte after the keyword's NUL is the compression flag. When it is not 1 the text
    // is stored plain and the chunk is compared as it stands.
    if (type == "iTXt" && key_end != std::string::npos && key_end + 2 < data.size() &&
        data[key_end + 1] == 1) {
        // Past the NUL come the flag and the method, so the language starts at key_end + 3. For
        // the "Note" chunk made below, the keyword ends at 4, the language "de" runs from 7 to its
        // NUL at 9, the translated keyword ends at 15 and the stream starts at 16.
        size_t lang_end = data.find('\0', key_end + 3);
        // A missing NUL is passed on as npos. Adding 1 to npos would wrap to 0 and start the
        // search over at the keyword.
        size_t translated_end =
            lang_end == std::string::npos ? lang_end : data.find('\0', lang_end + 1);
        if (translated_end != std::string::npos)
            return type + data.substr(0, translated_end + 1) + "|" +
                   inflated(data.substr(translated_end + 1));
    }
    // Plain chunks and those whose fields are cut short are compared byte for byte.
    return type + data;
}

// The chunks before and after the image data, each group sorted (the writer
// has an order of its own within a group).
struct ChunkGroups {
    // Each entry is the output of comparable(), type first. IHDR and PLTE land in `before` and
    // IEND in `after`, so equality also covers the image's format and its palette.
    std::vector<std::string> before, after;
    bool operator==(const ChunkGroups &o) const { return before == o.before && after == o.after; }
};

// Walks the datastream from the end of the 8-byte signature. The 12 bytes around each chunk's data
// are its length, type and CRC; the CRC is not compared, as compressing a text again changes it.
ChunkGroups chunk_groups(const std::string &png) {
    ChunkGroups g;
    bool seen_idat = false;
    for (size_t at = 8; at + 12 <= png.size();) {
        // The step through uint8_t keeps bytes of 0x80 and above from being sign-extended into the
        // higher bits. `at` is captured by reference, so the lambda follows the walk.
        auto byte = [&](size_t i) { return uint32_t(uint8_t(png[at + i])); };
        uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        // The loop condition leaves at least 12 bytes here, so the subtraction cannot wrap. A
        // length that points past the end stops the walk, and the chunks found so far are
        // returned.
        if (png.size() - at - 12 < length) break;
        std::string type = png.substr(at + 4, 4), data = png.substr(at + 8, length);
        // The cast comes first so that the sum is not made in 32 bits where size_t is wider.
        at += 12 + size_t(length);
        // Image data is left out, since filters and levels change its bytes and its split into
        // chunks. It marks the border between the groups, and the pixels are compared by other
        // means.
        if (type == "IDAT") {
            seen_idat = true;
            continue;
        }
        (seen_idat ? g.after : g.before).push_back(comparable(type, data));
    }
    std::sort(g.before.begin(), g.before.end());
    std::sort(g.after.begin(), g.after.end());
    return g;
}

// For failure messages: each chunk is cut to its first 60 bytes to keep a profile or long text
// from flooding the log.
std::string joined(const std::vector<std::string> &v) {
    std::string out;
    for (const std::string &s : v) out += "  " + s.substr(0, 60) + "\n";
    return out;
}

// basn3p08 with chunks the library has no reader for (one unsafe to copy,
// one empty) before and after PLTE, and text, time and another unknown chunk
// after the image data.
std::string with_extra_chunks(const std::string &png) {
    std::string out = png.substr(0, 8);
    for (size_t at = 8; at + 12 <= png.size();) {
        auto byte = [&](size_t i) { return uint32_t(uint8_t(png[at + i])); };
        uint32_t length = byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3);
        // `whole` includes the length and the CRC, so the original chunks are copied without being
        // made again.
        std::string type = png.substr(at + 4, 4), whole = png.substr(at, 12 + size_t(length));
        at += whole.size();
        // The tail is added before IEND itself is copied further down, because nothing may follow
        // IEND.
        if (type == "IEND") {
            std::string note(60, 'n');
            // compressBound() gives the largest size the result can have; compress() then sets
            // `zlen` to the real one, and the resize drops the unused end.
            uLongf zlen = compressBound(uLong(note.size()));
            std::string z(zlen, '\0');
            compress(reinterpret_cast<Bytef *>(z.data()), &zlen,
                     reinterpret_cast<const Bytef *>(note.data()), uLong(note.size()));
            z.resize(zlen);
            // The length is given because a string made from the bare literal would end at the
            // NUL: five letters, the NUL and ten more make 16.
            out += chunk("tEXt", std::string("After\0the pixels", 16));
            out += chunk("tIME", std::string("\x07\xe8\x02\x1d\x17\x3b\x3a", 7));
            out += chunk("iTXt", std::string("Note\0\1\0de\0Notiz\0", 16) + z);
            out += chunk("zeDc", "tail data");
        }
        out += whole;
        // The last letter of a type tells whether an editor that does not know the chunk may copy
        // it: the capital A of zeDA says no, the small letters of the others say yes.
        if (type == "IHDR") out += chunk("zeDA", "\x01\x02\x03");
        if (type == "PLTE") out += chunk("zeDb", "") + chunk("zeDd", "after the palette");
    }
    return out;
}

// The inputs cover texts, times, histograms, suggested palettes, chromaticities, physical sizes,
// transparency and Exif data, along with interlaced images. A missing Pillow or pngcheck fails the
// test; it is not skipped.
TEST_F(Zpng, RecompressKeepsEveryChunkAndThePixels) {
    ASSERT_TRUE(have_command(python + " -c 'import PIL'")) << "Pillow (python3-pil) is needed";
    ASSERT_TRUE(have_command("command -v pngcheck")) << "pngcheck is needed";
    write_bytes(dir_ / "extra.png", with_extra_chunks(read_bytes(suite("basn3p08.png"))));
    std::vector<fs::path> inputs = {dir_ / "extra.png"};
    for (const char *name : {"ctzn0g04.png", "cten0g04.png", "ps2n2c16.png", "ch1n3p04.png",
                             "ccwn2c08.png", "cdun2c08.png", "tbbn3p08.png", "exif2c08.png",
                             "cm9n0g04.png", "basi6a16.png", "basi0g01.png"})
        inputs.push_back(suite(name));
    std::string pairs;
    for (const fs::path &in : inputs) {
        fs::path out = dir_ / ("re_" + in.filename().string());
        // --force: the chunks are checked on a file the writer made
        ToolRun r = run("ZPNG recompress " + in.string() + " -o " + out.string() +
                        " --filter all,paeth --level 9 --strategy filtered --force");
        ASSERT_EQ(r.status, 0) << in << "\n" << r.err;
        EXPECT_NE(r.err.find("pixels match"), std::string::npos) << r.err;
        // IHDR takes part in this comparison, so these images must also keep their depth, colour
        // type and interlacing. An input added here that the tool can reduce would fail.
        ChunkGroups want = chunk_groups(read_bytes(in)), got = chunk_groups(read_bytes(out));
        EXPECT_TRUE(want == got) << in.filename() << "\nbefore the image data:\n"
                                 << joined(want.before) << "written:\n"
                                 << joined(got.before) << "after:\n"
                                 << joined(want.after) << "written:\n"
                                 << joined(got.after);
        EXPECT_TRUE(pngcheck_ok(out)) << out;
        // Builds the items of a Python list of tuples; the comma after the last one is allowed
        // there.
        pairs += "('" + in.string() + "', '" + out.string() + "'),";
    }
    // Four added chunks and IEND make five. Without this check an input that lost its tail would
    // still equal its output, and the test would prove less than it seems to.
    EXPECT_EQ(chunk_groups(read_bytes(inputs[0])).after.size(), 5u);  // the fixture has its tail
    std::string code =
        "from PIL import Image\n"
        "for a, b in [" +
        pairs +
        "]:\n"
        "    x, y = Image.open(a), Image.open(b)\n"
        "    if (x.mode, x.size, x.tobytes()) != (y.mode, y.size, y.tobytes()):\n"
        "        raise SystemExit(a)\n";
    // The script exits with the path of the first input whose mode, size or pixels differ, which
    // Python reports as a failure status.
    EXPECT_TRUE(python_passes(dir_, code));
    // a damaged input is refused and nothing is written
    fs::path bad = dir_ / "bad.png";
    ToolRun r = run("ZPNG recompress " + suite("xcsn0g01.png") + " -o " + bad.string());
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("IDAT: CRC error"), std::string::npos) << r.err;
    EXPECT_FALSE(fs::exists(bad));
}

// ---- recompress as an optimizer ----

// A PNG of `width` x 32 pixels whose rows (unfiltered) `row` makes.
std::string png_of_rows(uint32_t width, int depth, int color_type,
                        const std::function<std::string(uint32_t y)> &row,
                        const std::vector<std::pair<std::string, std::string>> &extra = {}) {
    // The caller answers for the rows: nothing here checks that `row` returns the right number of
    // bytes, which is 64 x 6 = 384 for 64 pixels of 16-bit RGB.
    ztest::PngBuilder b;
    b.signature().ihdr(width, 32, depth, color_type);
    // The extra chunks go between IHDR and the image data in the order given, so a PLTE has to
    // come ahead of chunks that depend on it.
    for (const auto &[type, data] : extra) b.chunk(type, ztest::bytes(data));
    ztest::Bytes rows;
    for (uint32_t y = 0; y < 32; ++y) {
        // Filter type 0, none, opens each row.
        rows.push_back(0);
        const std::string r = row(y);
        rows.insert(rows.end(), r.begin(), r.end());
    }
    b.idat(rows).iend();
    return as_string(b.bytes());
}

std::string pixel_bytes(std::initializer_list<int> v) {
    std::string s;
    // The conversion keeps the low eight bits, so a value such as 31 * 9 = 279 is stored as 23.
    for (int x : v) s += char(x);
    return s;
}

// `color_type` uses the codes of IHDR: 0 gray, 2 RGB, 3 palette, 4 gray with alpha, 6 RGBA.
struct ReductionCase {
    std::string name;
    std::string png;
    int color_type, bit_depth;  // expected after recompress
    bool trns;                  // and a tRNS chunk
};

TEST_F(Zpng, RecompressReducesLosslessly) {
    ASSERT_TRUE(have_command(python + " -c 'import png'")) << "pypng (python3-png) is needed";
    // noise, so that the smaller format is also the smaller file
    const uint32_t w = 64;
    // A fixed hash of the position: the product wraps at 32 bits and its top eight bits give a
    // value from 0 to 255. It is the same on each run, so the expected formats are stable.
    auto ramp = [](uint32_t x, uint32_t y) {
        return int(((x * 73856093u) ^ (y * 19349663u)) * 2654435761u >> 24);
    };
    std::string palette_256, trns_256;
    for (int i = 0; i < 256; ++i) palette_256 += pixel_bytes({i, 255 - i, i / 2});
    std::vector<ReductionCase> cases = {
        {"opaque-alpha",
         png_of_rows(w, 8, 6,
                     [&](uint32_t y) {
                         // Red and green alone tell all 2048 pixels apart, which is too many
                         // colours for a palette. With alpha at 255 throughout, plain RGB remains.
                         std::string r;
                         for (uint32_t x = 0; x < w; ++x)
                             r += pixel_bytes({int(x) * 4, int(y) * 8, int(x * y % 256), 255});
                         return r;
                     }),
         2, 8, false},
        {"gray-rgb",
         png_of_rows(w, 8, 2,
                     [&](uint32_t y) {
                         std::string r;
                         for (uint32_t x = 0; x < w; ++x) r += std::string(3, char(ramp(x, y)));
                         return r;
                     }),
         0, 8, false},
        {"sixteen-of-eight",
         png_of_rows(w, 16, 2,
                     [&](uint32_t y) {
                         // Writing each value twice makes a 16-bit sample v * 257, which is the
                         // exact widening of the 8-bit v, so the low byte can go without loss.
                         std::string r;
                         for (uint32_t x = 0; x < w; ++x)
                             for (int v : {ramp(x, y), int(x), int(y * 9)})
                                 r += pixel_bytes({v, v});
                         return r;
                     }),
         2, 8, false},
        {"few-colours",
         png_of_rows(w, 8, 2,
                     [&](uint32_t y) {
                         // Five reds by three blues give at most 15 colours. They fit the 16
                         // entries of a 4-bit palette but not the 4 of a 2-bit one.
                         std::string r;
                         for (uint32_t x = 0; x < w; ++x)
                             r += pixel_bytes({ramp(x, y) % 5 * 50, 10, ramp(y, x) % 3 * 90});
                         return r;
                     }),
         3, 4, false},
        {"two-grays",
         png_of_rows(w, 8, 0,
                     [&](uint32_t y) {
                         std::string r;
                         for (uint32_t x = 0; x < w; ++x) r += char(ramp(x, y) & 1 ? 255 : 0);
                         return r;
                     }),
         0, 1, false},
        {"one-clear-colour",
         png_of_rows(w, 8, 6,
                     [&](uint32_t y) {
                         // The clear pixels share one colour with blue 3, while the opaque ones
                         // have blue 100 or more. No opaque pixel can be mistaken for the clear
                         // colour, so a tRNS chunk can replace the alpha channel.
                         std::string r;
                         for (uint32_t x = 0; x < w; ++x)
                             r += ramp(x, y) % 4 == 0
                                      ? pixel_bytes({1, 2, 3, 0})
                                      : pixel_bytes({ramp(x, y), int(x), int(y) + 100, 255});
                         return r;
                     }),
         2, 8, true},
        {"palette-trimmed",
         png_of_rows(w, 8, 3,
                     [&](uint32_t y) {
                         // The pixels use just the indices 0, 100 and 200 of 256. Renumbered,
                         // three entries need 2 bits.
                         std::string r;
                         for (uint32_t x = 0; x < w; ++x) r += char(ramp(x, y) % 3 * 100);
                         return r;
                     },
                     {{"PLTE", palette_256}}),
         3, 2, false},
        {"gray-alpha-opaque-nibbles",
         png_of_rows(w, 8, 4,
                     [&](uint32_t y) {
                         // Multiples of 17 have two equal hex digits, 0x00 to 0xff, so they are
                         // the exact widening of 4-bit grays.
                         std::string r;
                         for (uint32_t x = 0; x < w; ++x)
                             r += pixel_bytes({ramp(x, y) % 16 * 17, 255});
                         return r;
                     }),
         0, 4, false},
    };
    // a background colour that no reduced format can say keeps the input's format
    const std::string coloured_background = be32(0x00070008).substr(0, 2) + be32(0x00080009);
    // The pixels are gray and opaque like those of the cases above. It is the background of red 7,
    // green 8 and blue 9 that a gray image has no way to state.
    cases.push_back(
        {"background-not-gray",
         png_of_rows(w, 8, 6,
                     [&](uint32_t y) {
                         std::string r;
                         for (uint32_t x = 0; x < w; ++x)
                             r += pixel_bytes({ramp(x, y), ramp(x, y), ramp(x, y), 255});
                         return r;
                     },
                     {{"bKGD", coloured_background}}),
         6, 8, false});
    std::string pairs;
    for (const ReductionCase &c : cases) {
        const fs::path in = dir_ / (c.name + ".png"), out = dir_ / (c.name + ".out.png");
        write_bytes(in, c.png);
        // --force makes the tool write its result even if the input happens to be smaller; a kept
        // input would show the old format.
        ToolRun r = run("ZPNG recompress -q --force " + in.string() + " -o " + out.string());
        ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
        const std::string got = read_bytes(out);
        // The signature's 8 bytes and the 25 of the IHDR chunk make 33, which covers the offsets
        // read below: bit depth at 24 and colour type at 25.
        ASSERT_GT(got.size(), 33u);
        EXPECT_EQ(int(uint8_t(got[25])), c.color_type) << c.name;
        EXPECT_EQ(int(uint8_t(got[24])), c.bit_depth) << c.name;
        bool trns = false;
        for (const auto &[type, data] : chunk_list(got)) trns = trns || type == "tRNS";
        EXPECT_EQ(trns, c.trns) << c.name;
        EXPECT_TRUE(pngcheck_ok(out)) << c.name;
        pairs += " " + in.string() + " " + out.string();
        // --no-reduce keeps the format
        r = run("ZPNG recompress -q --force --no-reduce " + in.string() + " -o " + out.string());
        ASSERT_EQ(r.status, 0) << c.name << "\n" << r.err;
        EXPECT_EQ(read_bytes(out).substr(24, 2), c.png.substr(24, 2)) << c.name;
    }
    EXPECT_TRUE(python_passes(dir_, same_rgba16, pairs));
}

std::vector<std::string> chunk_types(const std::string &png) {
    std::vector<std::string> out;
    for (const auto &[type, data] : chunk_list(png)) out.push_back(type);
    return out;
}

TEST_F(Zpng, RecompressStripsAndInterlacesAsAsked) {
    ASSERT_TRUE(have_command(python + " -c 'import png'")) << "pypng (python3-png) is needed";
    // Holds one chunk of each sort that --strip treats differently. The background has two bytes,
    // as gray samples in bKGD are 16 bits wide whatever the image's depth; its 30 is the gray of
    // row 1.
    const std::string with_chunks =
        png_of_rows(16, 8, 0, [](uint32_t y) { return std::string(16, char(y * 30)); },
                    {{"gAMA", be32(45455)},
                     {"pHYs", be32(2835) + be32(2835) + "\x01"},
                     {"tIME", std::string("\x07\xd0\x01\x01\x00\x00\x00", 7)},
                     {"bKGD", std::string("\x00\x1e", 2)},
                     {"tEXt", std::string("Comment\0hello", 13)}});
    write_bytes(dir_ / "chunks.png", with_chunks);
    const std::string in = (dir_ / "chunks.png").string(), out = (dir_ / "out.png").string();
    using Types = std::vector<std::string>;
    // The lists are compared in order and in full, so they also state that kept chunks stay in
    // their places and that the image data come as one IDAT.
    const std::vector<std::pair<std::string, Types>> strips = {
        {"none", {"IHDR", "gAMA", "pHYs", "tIME", "bKGD", "tEXt", "IDAT", "IEND"}},
        {"safe", {"IHDR", "gAMA", "pHYs", "IDAT", "IEND"}},
        {"all", {"IHDR", "IDAT", "IEND"}},
    };
    for (const auto &[strip, types] : strips) {
        ToolRun r = run("ZPNG recompress -q --force --strip " + strip + " " + in + " -o " + out);
        ASSERT_EQ(r.status, 0) << strip << "\n" << r.err;
        EXPECT_EQ(chunk_types(read_bytes(out)), types) << strip;
    }
    // interlacing: kept (with what removing it would save), removed, added
    const std::string interlaced = suite("basi2c08.png"), plain = suite("basn2c08.png");
    // An empty `option` tests the default. An empty `note` means that stderr must not speak of
    // interlacing at all, which is the case when the output is not interlaced or when the
    // interlacing was asked for.
    struct InterlaceCase {
        std::string file, option;
        int want;
        std::string note;
    } interlace_cases[] = {
        {interlaced, "", 1, "without interlacing it would be"},
        {interlaced, "--interlace keep", 1, "without interlacing it would be"},
        {interlaced, "--interlace 0", 0, ""},
        {plain, "--interlace 1", 1, ""},
        {plain, "", 0, ""},
    };
    std::string pairs;
    int n = 0;
    for (const InterlaceCase &c : interlace_cases) {
        // Each case gets an output of its own, because the pixel check after the loop reads all
        // five.
        const std::string o = (dir_ / ("i" + std::to_string(n++) + ".png")).string();
        ToolRun r = run("ZPNG recompress --force " + c.option + " " + c.file + " -o " + o);
        ASSERT_EQ(r.status, 0) << c.option << "\n" << r.err;
        // Byte 28 is the last field of IHDR, the interlace method: 0 for none, 1 for Adam7.
        EXPECT_EQ(int(uint8_t(read_bytes(o)[28])), c.want) << c.file << " " << c.option;
        if (!c.note.empty()) {
            EXPECT_NE(r.err.find(c.note), std::string::npos) << r.err;
        } else {
            EXPECT_EQ(r.err.find("without interlacing"), std::string::npos) << r.err;
        }
        pairs += " " + c.file + " " + o;
    }
    EXPECT_TRUE(python_passes(dir_, same_rgba16, pairs));
    // Values outside the accepted set are usage errors with status 2, not failures of the work
    // with status 1.
    EXPECT_EQ(run("ZPNG recompress --interlace 2 " + in + " -o " + out).status, 2);
    EXPECT_EQ(run("ZPNG recompress --strip some " + in + " -o " + out).status, 2);
    EXPECT_EQ(run("ZPNG recompress -O5 " + in + " -o " + out).status, 2);
}

// Three copies of the same inputs are made: two to be rewritten in place by one and by eight
// threads, and a third that --out-dir reads and must leave alone.
TEST_F(Zpng, RecompressManyFilesGivesTheSameBytesOnAnyNumberOfThreads) {
    const std::vector<std::string> names = {"basn2c08.png", "basi6a16.png", "tbbn3p08.png",
                                            "basn3p02.png", "f99n0g04.png", "ps2n2c16.png"};
    for (const char *d : {"one", "eight", "out1", "out8", "in"}) fs::create_directories(dir_ / d);
    std::string one, eight, in;
    for (const std::string &n : names) {
        fs::copy_file(suite(n.c_str()), dir_ / "one" / n);
        fs::copy_file(suite(n.c_str()), dir_ / "eight" / n);
        fs::copy_file(suite(n.c_str()), dir_ / "in" / n);
        // Each path brings its leading space, which is why the commands below add the lists
        // without one.
        one += " " + (dir_ / "one" / n).string();
        eight += " " + (dir_ / "eight" / n).string();
        in += " " + (dir_ / "in" / n).string();
    }
    ToolRun a = run("ZPNG recompress --in-place -j 1" + one);
    ToolRun b = run("ZPNG recompress --in-place -j 8" + eight);
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    EXPECT_NE(a.err.find("total: 6 files, "), std::string::npos) << a.err;
    ToolRun c = run("ZPNG recompress -q --out-dir " + (dir_ / "out1").string() + " -j 1" + in);
    // This run uses another -O level, so its files are held to the size limit below but not
    // compared with those of the other runs.
    ToolRun d = run("ZPNG recompress -q -O 3 --out-dir " + (dir_ / "out8").string() + " -j 8" + in);
    ASSERT_EQ(c.status, 0) << c.err;
    ASSERT_EQ(d.status, 0) << d.err;
    for (const std::string &n : names) {
        const std::string original = read_bytes(suite(n.c_str()));
        const std::string x = read_bytes(dir_ / "one" / n), y = read_bytes(dir_ / "eight" / n);
        EXPECT_EQ(x, y) << n;
        EXPECT_LE(x.size(), original.size()) << n;
        // The same settings give the same bytes whether they replace the input or go to a folder.
        EXPECT_EQ(read_bytes(dir_ / "out1" / n), x) << n;
        EXPECT_LE(read_bytes(dir_ / "out8" / n).size(), original.size()) << n;
        EXPECT_EQ(read_bytes(dir_ / "in" / n), original) << n;  // --out-dir leaves the inputs
        EXPECT_TRUE(pngcheck_ok(dir_ / "one" / n)) << n;
    }
    // no temporary file is left beside them
    size_t files = 0;
    // The iterator does not enter subfolders, and each regular file adds 1. A leftover under any
    // name would push the count above six.
    for (const auto &e : fs::directory_iterator(dir_ / "one")) files += e.is_regular_file();
    EXPECT_EQ(files, names.size());
    // the destinations are a usage question
    EXPECT_EQ(run("ZPNG recompress" + in + " -o " + (dir_ / "x.png").string()).status, 2);
    // Several inputs need a destination that can hold them all: one -o file, no destination, or
    // two at once are each refused.
    EXPECT_EQ(run("ZPNG recompress" + in).status, 2);
    EXPECT_EQ(run("ZPNG recompress --in-place -o x.png" + in).status, 2);
}

}  // namespace
