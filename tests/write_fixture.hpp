// SPDX-License-Identifier: Zlib
// Writer test helpers: sample images, a writer run into memory, a chunk
// parser, and the independent oracles (pypng or Pillow, pngcheck).
#pragma once

#include "support/harness.hpp"

#include <gtest/gtest.h>

#include <unistd.h>
#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace wtest {

using Rows = std::vector<std::vector<uint8_t>>;
using Samples = std::vector<std::vector<int>>;

// Builds sample images, writes them into memory through the png_* calls, and takes the written
// bytes apart again for checking. Samples go from make_samples through pack_rows into write_image,
// whose result parse_chunks splits and image_data inflates back to filtered rows. The second half
// hands files to outside programs: run_command captures their output, and OracleBatch saves files
// as they come and decodes them together at the end. The interpreter found and the temporary
// directory are kept in function statics, so the whole process shares one of each.
inline int channels_of(int color_type) {
    switch (color_type) {
        case 2: return 3;
        case 4: return 2;
        case 6: return 4;
        default: return 1;
    }
}

// Samples with both smooth runs (which filters shrink) and noise.
inline Samples make_samples(uint32_t w, uint32_t h, int color_type, int depth, uint32_t seed = 1) {
    int ch = channels_of(color_type);
    uint32_t max = depth == 16 ? 0xFFFF : (1u << depth) - 1;
    Samples rows(h);
    // Unsigned arithmetic wraps by definition, so equal arguments give equal samples on every run
    // and a test can build its expected image a second time.
    uint32_t state = seed * 2654435761u + 12345;
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            for (int c = 0; c < ch; ++c) {
                state = state * 1103515245u + 12345u;
                // The factor spreads the ramp over the depth: 255 / 31 + 1 = 9 at 8 bits makes
                // neighbours differ by 63, while depths up to 4 get a factor of 1.
                uint32_t smooth = (x * 7 + y * 3 + uint32_t(c) * 50) * (max / 31 + 1);
                // Every fifth diagonal is noise. The shift skips the low bits of the generator,
                // which repeat after short periods.
                uint32_t v = ((x + y) % 5 == 0) ? (state >> 8) : smooth;
                // The mask wraps the ramp and trims the noise, so each sample fits its depth, as
                // pack_samples needs.
                rows[y].push_back(int(v & max));
            }
        }
    }
    return rows;
}

// Packs one row as PNG stores it: 16-bit samples high byte first, samples below 8 bits with the
// leftmost in the highest bits.
inline std::vector<uint8_t> pack_samples(const std::vector<int> &samples, int depth) {
    std::vector<uint8_t> out;
    if (depth == 16) {
        for (int s : samples) {
            out.push_back(uint8_t(s >> 8));
            out.push_back(uint8_t(s));
        }
    } else if (depth == 8) {
        for (int s : samples) out.push_back(uint8_t(s));
    } else {
        int per_byte = 8 / depth;
        // Rounds up to whole bytes: 13 samples at depth 4 take (13 + 1) / 2 = 7. The zero fill
        // leaves the unused low bits of the last byte clear.
        out.assign((samples.size() + per_byte - 1) / per_byte, 0);
        // At depth 2 the samples 1, 2, 3, 0 shift by 6, 4, 2, 0 and give 0x6C. Nothing is masked
        // here, so a sample too large for the depth would spill into its neighbour.
        for (size_t i = 0; i < samples.size(); ++i)
            out[i / per_byte] |= uint8_t(samples[i] << ((per_byte - 1 - i % per_byte) * depth));
    }
    return out;
}

// Rows are packed one by one because each PNG row starts on a byte boundary.
inline Rows pack_rows(const Samples &samples, int depth) {
    Rows rows;
    for (const auto &r : samples) rows.push_back(pack_samples(r, depth));
    return rows;
}

// Blue falls by one per entry, so up to 256 entries are all distinct and a wrong index shows up as
// a wrong colour. Entry 1 is 37, 96, 254.
inline std::vector<png_rgb_triple> test_palette(int entries) {
    std::vector<png_rgb_triple> pal(entries);
    for (int i = 0; i < entries; ++i)
        pal[i] = {uint8_t(i * 37), uint8_t(i * 91 + 5), uint8_t(255 - i)};
    return pal;
}

struct Image {
    uint32_t width = 8;
    uint32_t height = 8;
    int depth = 8;
    int color_type = 0;
    int interlace = 0;
};

using Hook = std::function<void(png_context *, png_info_record *)>;

// What one write_image call left behind. The bytes and messages are filled in even when the write
// failed, so a test can look at partial output.
struct Written {
    std::vector<uint8_t> bytes;
    ztest::Messages messages;
    int flushes = 0;
    bool failed = false;
};

// Writes an image with png_write_info / png_write_image / png_write_end.
// `before` runs after the header is set, `between` after png_write_info.
inline void write_image(Written &out, const Image &img, const Rows &rows, const Hook &before = {},
                        const Hook &between = {}, const Hook &after = {}) {
    png_context *ctx =
        png_create_write_struct("1.4.2", &out.messages, ztest::record_error, ztest::record_warning);
    png_info_record *info = png_create_info_struct(ctx);
    // The context is given the address of this local, so the sink must stay in scope until the
    // context is destroyed below.
    ztest::MemorySink sink;
    ztest::use_memory_sink(ctx, &sink);
    std::vector<uint8_t *> pointers;
    // The write call takes mutable row pointers, hence the cast. They point into the caller's
    // rows, which must stay unchanged in size until the write is over.
    for (const auto &r : rows) pointers.push_back(const_cast<uint8_t *>(r.data()));
    // A palette image gets the full 1 << depth entries, 16 at depth 4, so each index that
    // make_samples can produce has a colour.
    std::vector<png_rgb_triple> palette = test_palette(img.color_type == 3 ? 1 << img.depth : 0);

    // The hooks run inside the guarded body along with the library calls, so an error raised in a
    // hook also counts as a failed write.
    out.failed = ztest::raises(ctx, [&] {
        png_set_IHDR(ctx, info, img.width, img.height, img.depth, img.color_type, img.interlace, 0,
                     0);
        // Set ahead of the first hook, which can therefore rely on the palette being there or
        // replace it.
        if (img.color_type == 3) png_set_PLTE(ctx, info, palette.data(), int(palette.size()));
        if (before) before(ctx, info);
        png_write_info(ctx, info);
        if (between) between(ctx, info);
        png_write_image(ctx, pointers.data());
        png_write_end(ctx, info);
        if (after) after(ctx, info);
    });
    out.bytes = sink.bytes;
    out.flushes = sink.flushes;
    png_destroy_write_struct(&ctx, &info);
}

struct Chunk {
    std::string type;
    std::vector<uint8_t> data;
    bool crc_ok = false;
};

// The casts come before the shifts so that a top byte of 128 or more does not shift into the sign
// bit of an int.
inline uint32_t be32(const uint8_t *p) {
    return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | p[3];
}

// Starts at 8 by default to step over the PNG signature, which is not checked. A bad CRC is
// recorded in the chunk and does not stop the walk.
inline std::vector<Chunk> parse_chunks(const std::vector<uint8_t> &png, size_t pos = 8) {
    std::vector<Chunk> chunks;
    // Length, type and CRC take 4 bytes each, so 12 bytes is the smallest chunk, one without data.
    while (pos + 12 <= png.size()) {
        uint32_t len = be32(&png[pos]);
        // A chunk that runs past the end finishes the walk, and the complete chunks before it are
        // still returned.
        if (pos + 12 + len > png.size()) break;
        Chunk c;
        c.type.assign(reinterpret_cast<const char *>(&png[pos + 4]), 4);
        c.data.assign(png.begin() + long(pos + 8), png.begin() + long(pos + 8 + len));
        // The CRC covers the type and the data but not the length field, hence the start at pos +
        // 4 and the count len + 4.
        uint32_t crc = uint32_t(crc32(0, &png[pos + 4], len + 4));
        c.crc_ok = crc == be32(&png[pos + 8 + len]);
        chunks.push_back(c);
        // An IHDR at 8 with 13 data bytes moves the position by 25, to 33.
        pos += 12 + len;
    }
    return chunks;
}

inline std::vector<std::string> chunk_types(const std::vector<Chunk> &chunks) {
    std::vector<std::string> types;
    for (const auto &c : chunks) types.push_back(c.type);
    return types;
}

// Chunk types with runs of IDAT folded into one entry.
inline std::vector<std::string> chunk_order(const std::vector<uint8_t> &png) {
    std::vector<std::string> types;
    for (const auto &c : parse_chunks(png))
        if (c.type != "IDAT" || types.empty() || types.back() != "IDAT") types.push_back(c.type);
    return types;
}

inline std::vector<uint8_t> inflate_bytes(const std::vector<uint8_t> &z) {
    std::vector<uint8_t> out;
    // Zeroed allocator fields make zlib use its own default allocator.
    z_stream s{};
    inflateInit(&s);
    s.next_in = const_cast<uint8_t *>(z.data());
    s.avail_in = uInt(z.size());
    uint8_t buf[4096];
    int r;
    do {
        s.next_out = buf;
        s.avail_out = sizeof buf;
        // The loop ends at the stream's end and on any error alike, so damaged or truncated data
        // yields the bytes decoded up to that point.
        r = inflate(&s, Z_NO_FLUSH);
        out.insert(out.end(), buf, buf + (sizeof buf - s.avail_out));
    } while (r == Z_OK);
    inflateEnd(&s);
    return out;
}

// The filtered image data: every IDAT chunk joined and inflated.
inline std::vector<uint8_t> image_data(const std::vector<uint8_t> &png, size_t first_chunk = 8) {
    // The zlib stream may be cut between IDAT chunks at any byte, so the pieces are joined before
    // inflating.
    std::vector<uint8_t> z;
    for (const auto &c : parse_chunks(png, first_chunk))
        if (c.type == "IDAT") z.insert(z.end(), c.data.begin(), c.data.end());
    return inflate_bytes(z);
}

// Filter-type bytes of a non-interlaced image of `rowbytes` bytes per row.
inline std::vector<int> filter_bytes(const std::vector<uint8_t> &png, uint32_t rowbytes) {
    std::vector<uint8_t> data = image_data(png);
    std::vector<int> types;
    // Each row is one filter byte plus its pixels: with 24 bytes per row the filter bytes sit at
    // 0, 25, 50 and so on.
    for (size_t i = 0; i < data.size(); i += rowbytes + 1) types.push_back(data[i]);
    return types;
}

// ---- independent oracles ----

inline std::string run_command(const std::string &cmd, int *status = nullptr) {
    std::string out;
    FILE *p = popen(cmd.c_str(), "r");
    if (p == nullptr) return out;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    // This is the raw status from pclose, where zero means a normal exit with code 0. It stays
    // untouched if popen fails, which is why callers start it at -1.
    int st = pclose(p);
    if (status) *status = st;
    return out;
}

// A python interpreter that has pypng or Pillow, or "" when none has.
inline const std::string &oracle_python() {
    static const std::string found = [] {
        for (const char *py : {"/usr/bin/python3", "python3"}) {
            int st = -1;
            run_command(std::string(py) + " -c 'import png' 2>/dev/null", &st);
            if (st == 0) return std::string(py);
            run_command(std::string(py) + " -c 'import PIL' 2>/dev/null", &st);
            if (st == 0) return std::string(py);
        }
        return std::string();
    }();
    return found;
}

inline bool have_pngcheck() {
    int st = -1;
    // The semicolon discards the status of the first command, so the lookup by the shell alone
    // decides.
    run_command("pngcheck -h >/dev/null 2>&1; command -v pngcheck >/dev/null", &st);
    return st == 0;
}

// Decodes each file; per file: "exact" (samples as stored) or "hi8" (16-bit
// samples known only by their high byte), then w, h and one line per row.
inline const char oracle_script[] = R"PY(
import sys
def emit(tag, w, h, rows):
    print("FILE", tag, w, h)
    for r in rows:
        print(" ".join(str(v) for v in r))
try:
    import png
    have_pypng = True
except ImportError:
    have_pypng = False
args = sys.argv[1:]
for i in range(0, len(args), 2):
    path, depth = args[i], int(args[i + 1])
    if have_pypng:
        w, h, rows, info = png.Reader(filename=path).read()
        emit("exact", w, h, [list(r) for r in rows])
        continue
    from PIL import Image
    im = Image.open(path)
    im.load()
    w, h = im.size
    bands = len(im.getbands())
    data = list(im.getdata())
    if bands > 1:
        data = [v for px in data for v in px]
    tag = "exact"
    color_type = open(path, "rb").read(26)[25]
    if color_type == 4 and im.mode == "RGBA":  # 16-bit gray+alpha comes back as RGBA
        data = [v for j, v in enumerate(data) if j % 4 in (0, 3)]
        bands = 2
    if im.mode == "1":
        data = [v // 255 for v in data]
    elif im.mode == "L" and depth < 8:
        data = [v // (255 // ((1 << depth) - 1)) for v in data]
    elif im.mode in ("LA", "RGB", "RGBA") and depth == 16:
        tag = "hi8"
    n = w * bands
    emit(tag, w, h, [data[y * n:(y + 1) * n] for y in range(h)])
)PY";

struct Decoded {
    std::string tag;
    uint32_t width = 0, height = 0;
    Samples rows;
};

inline std::string &temp_dir_path() {
    static std::string path;
    return path;
}

inline void remove_temp_dir() {
    if (!temp_dir_path().empty()) std::system(("rm -rf '" + temp_dir_path() + "'").c_str());
}

// A directory of this process's files, removed when the process ends.
inline std::string temp_dir() {
    if (temp_dir_path().empty()) {
        char tmpl[] = "/tmp/zedara-write-XXXXXX";
        // The fallback is not recorded in temp_dir_path, so the exit handler does not delete /tmp
        // itself and the next call tries again.
        if (mkdtemp(tmpl) == nullptr) return "/tmp";
        temp_dir_path() = tmpl;
        // The path string was constructed before this registration, so at exit the handler runs
        // before the string is destroyed.
        std::atexit(remove_temp_dir);
    }
    return temp_dir_path();
}

inline std::string save(const std::string &name, const std::vector<uint8_t> &bytes) {
    std::string path = temp_dir() + "/" + name;
    FILE *f = std::fopen(path.c_str(), "wb");
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
    return path;
}

// One interpreter run for many files: (path, bit depth) pairs.
inline std::vector<Decoded> decode_with_oracle(
    const std::vector<std::pair<std::string, int>> &files) {
    std::string script = temp_dir() + "/oracle.py";
    FILE *f = std::fopen(script.c_str(), "w");
    std::fputs(oracle_script, f);
    std::fclose(f);
    std::string cmd = oracle_python() + " " + script;
    for (const auto &[path, depth] : files) cmd += " " + path + " " + std::to_string(depth);
    // Error output is merged in. Lines ahead of the first FILE line are dropped, and stray text
    // after it turns into an extra row that makes the comparison fail.
    std::istringstream in(run_command(cmd + " 2>&1"));
    std::vector<Decoded> out;
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream ls(line);
        if (line.rfind("FILE ", 0) == 0) {
            std::string word;
            Decoded d;
            ls >> word >> d.tag >> d.width >> d.height;
            out.push_back(d);
        } else if (!out.empty()) {
            std::vector<int> row;
            int v;
            while (ls >> v) row.push_back(v);
            out.back().rows.push_back(row);
        }
    }
    return out;
}

// Rows as the oracle reports them: 16-bit colour samples reduced to their
// high byte when that is all it can tell.
inline Samples as_oracle_sees(const Samples &samples, const std::string &tag) {
    // For "hi8" a sample of 0x1234 is compared as 0x12; other tags leave the samples whole.
    if (tag != "hi8") return samples;
    Samples out = samples;
    for (auto &r : out)
        for (int &v : r) v >>= 8;
    return out;
}

inline bool pngcheck_ok(const std::string &path, std::string *report = nullptr) {
    int st = -1;
    std::string out = run_command("pngcheck " + path + " 2>&1", &st);
    if (report) *report = out;
    return st == 0;
}

// Written files checked together: each is saved and run through pngcheck as
// it comes, then all are decoded in one oracle run and compared with the
// samples they were written from.
class OracleBatch {
public:
    void add(const std::string &name, const std::vector<uint8_t> &bytes, int depth,
             const Samples &samples) {
        std::string path = save(name, bytes);
        if (have_pngcheck()) {
            std::string report;
            EXPECT_TRUE(pngcheck_ok(path, &report)) << name << ": " << report;
        }
        // Both vectors grow together, so index i names the same file in each.
        files_.push_back({path, depth});
        expected_.push_back(samples);
    }

    void expect_oracle_agrees() const {
        std::vector<Decoded> decoded = decode_with_oracle(files_);
        // Stops before the loop indexes decoded, which is shorter when the script died partway.
        ASSERT_EQ(decoded.size(), files_.size());
        for (size_t i = 0; i < files_.size(); ++i)
            EXPECT_EQ(decoded[i].rows, as_oracle_sees(expected_[i], decoded[i].tag))
                << files_[i].first;
    }

private:
    std::vector<std::pair<std::string, int>> files_;
    std::vector<Samples> expected_;
};

}  // namespace wtest
