// SPDX-License-Identifier: Zlib
// zpng info: the header, every chunk with its decoded values, where the
// image data are, the messages of a full decode, and a pixel checksum.
#include <algorithm>
#include <cstdio>

#include "cli.hpp"
#include "commands.hpp"
#include "info_chunks.hpp"
#include "json.hpp"
#include "validate.hpp"
#include "zpng_decode.hpp"
#include "zpng_frames.hpp"

namespace zpng {
namespace {

// Examines a file completely before printing its report. examine walks the chunks, derives the
// header, IDAT totals, frames and inflated size from them, then decodes the image, leaving it all
// in a Report with one list of problems. info_one hands that Report to one of three printers:
// JSON, one line, or full text; palette and chunk values are worked out from the raw bytes while
// printing. Report only points at the file's bytes, so they must stay alive until the printer
// returns. cmd_info goes on after an unreadable or broken file and turns the number of failures
// into the exit status.
const Command info_command = {
    "info", "[options] FILE...",
    "Describes and checks each PNG file: its header, every chunk with its values, the image\n"
    "data, and every problem a reader would meet.  FILE \"-\" is standard input.",
    "Long texts are cut to one line unless -v.  --json writes JSON Lines (one object per file, "
    "one\n"
    "per line); --json-array writes one array of the same objects.\n"
    "Every problem a reader would meet is reported, in text on standard error and in JSON in\n"
    "\"problems\": bad CRCs (stored and computed), truncated chunks, no IEND, data after IEND\n"
    "(a warning), broken animation sequences, frames outside the canvas, image data that do not\n"
    "inflate to the size the header announces, and what the decoder says.  The raw size and ratio\n"
    "are those of the data as inflated, or unknown.\n"
    "Exit status: 0 when no file has an error (warnings allowed), 1 when one has, 2 for a wrong\n"
    "command line.\n"};

// json_array is never set without json, so testing json alone covers both JSON forms. cmd_info
// refuses short_form together with json.
struct InfoOptions {
    bool verbose = false;
    bool json = false, json_array = false;
    bool short_form = false;
    bool palette = false;
};

struct ImageData {
    uint32_t chunks = 0;
    // First the sum of the IDAT lengths; examine replaces it with the inflater's count when there
    // is a usable header.
    uint64_t compressed = 0;
    // Means something only when chunks is not 0.
    size_t first_offset = 0;
    bool contiguous = true;
};

ImageData image_data_of(const std::vector<ChunkEntry> &chunks) {
    ImageData d;
    // Set by the first other chunk after an IDAT. For IDAT, tEXt, IDAT the tEXt sets it and the
    // second IDAT then clears contiguous; chunks before the first IDAT have no effect.
    bool run_ended = false;
    for (const ChunkEntry &c : chunks) {
        if (c.type != "IDAT") {
            if (d.chunks != 0) run_ended = true;
            continue;
        }
        if (d.chunks == 0) d.first_offset = c.offset;
        if (run_ended) d.contiguous = false;
        ++d.chunks;
        d.compressed += c.length;
    }
    return d;
}

// One frame of an animation: its fcTL and the image data that follow it.
struct FrameData {
    size_t fctl_offset = 0;
    bool from_idat = false;  // the IDAT image is this frame
    uint32_t chunks = 0;
    uint64_t bytes = 0;  // IDAT payloads, or fdAT payloads less their sequence numbers
};

// Every fcTL in file order with the IDAT or fdAT chunks up to the next one.
std::vector<FrameData> frames_of(const std::vector<ChunkEntry> &chunks) {
    std::vector<FrameData> frames;
    for (const ChunkEntry &c : chunks) {
        if (c.type == "fcTL") {
            frames.push_back({c.offset});
            continue;
        }
        const bool idat = c.type == "IDAT", fdat = c.type == "fdAT";
        // Data before the first fcTL belong to no frame: an IDAT there is a still image outside
        // the animation. Other chunk types are passed over without closing the frame.
        if (frames.empty() || !(idat || fdat)) continue;
        FrameData &f = frames.back();
        if (idat) f.from_idat = true;
        ++f.chunks;
        // An fdAT payload starts with a four-byte sequence number, so a length of 104 adds 100. A
        // length below 4 adds 0, since the unsigned subtraction would wrap to a huge count.
        f.bytes += fdat ? (c.length < 4 ? 0 : c.length - 4) : c.length;
    }
    return frames;
}

const char *crc_word(const ChunkEntry &c) {
    return c.truncated ? "truncated" : c.crc_ok ? "ok" : "bad";
}

std::string label_of(const std::string &key) {
    std::string out = key;
    for (char &ch : out)
        if (ch == '_') ch = ' ';
    return out;
}

// "width 32, height 32, color type 0 (gray), ..."
std::string fields_text(const std::vector<Field> &fields) {
    std::string out;
    for (const Field &f : fields) {
        if (f.text.empty()) continue;
        // A key ending in _name is put in parentheses after what is already in the line, so it
        // must directly follow the field it names: color_type 0 then color_type_name gray gives
        // "color type 0 (gray)". A key that is only "_name" is not long enough to count.
        const bool is_name = f.key.size() > 5 && f.key.compare(f.key.size() - 5, 5, "_name") == 0;
        if (is_name) {
            out += " (" + f.text + ")";
            continue;
        }
        if (!out.empty()) out += ", ";
        out += f.key == "problem" ? "problem: " + f.text : label_of(f.key) + " " + f.text;
    }
    return out;
}

std::string fields_json(const std::vector<Field> &fields) {
    JsonObject o;
    for (const Field &f : fields) o.raw(f.key, f.json);
    return o.str();
}

struct Header {
    uint32_t width = 0, height = 0;
    // -1 marks an unknown colour type, because 0 is a real one (gray).
    int bit_depth = 0, color_type = -1, interlace = 0;
    bool present = false;
};

Header header_of(const Bytes &png, const std::vector<ChunkEntry> &chunks) {
    Header h;
    // Only a whole IHDR at the head of the list counts; its fixed fields take 13 bytes, so the
    // reads below stay inside the chunk. Otherwise the defaults are returned with present false.
    if (chunks.empty() || chunks[0].type != "IHDR" || chunks[0].truncated || chunks[0].length < 13)
        return h;
    // A chunk's payload starts 8 bytes after its offset, behind the four-byte length and four-byte
    // type.
    const uint8_t *p = png.data() + chunks[0].offset + 8;
    auto u32 = [](const uint8_t *q) {
        // Big-endian, as PNG stores integers: 00 00 01 00 is 256. The casts come before the shifts
        // because a byte promoted to int could overflow when shifted by 24.
        return uint32_t(q[0]) << 24 | uint32_t(q[1]) << 16 | uint32_t(q[2]) << 8 | q[3];
    };
    h.width = u32(p);
    h.height = u32(p + 4);
    h.bit_depth = p[8];
    h.color_type = p[9];
    h.interlace = p[12];
    h.present = true;
    return h;
}

std::string ratio_text(uint64_t raw, uint64_t compressed) {
    char buf[64];
    // 6176 raw bytes from 1544 give "4.00:1"; a compressed size of 0 gives "0.00:1" instead of a
    // division by zero.
    std::snprintf(buf, sizeof buf, "%.2f:1",
                  compressed == 0 ? 0.0 : double(raw) / double(compressed));
    return buf;
}

std::vector<Field> chunk_values(const Bytes &png, const ChunkEntry &c, const ChunkScope &scope) {
    // For a truncated chunk, counts the payload bytes the file does hold: an offset of 100 in a
    // 150-byte file leaves 42. This relies on the chunk's 8-byte head being complete, or the
    // subtraction would wrap.
    uint32_t available = c.truncated ? uint32_t(png.size() - c.offset - 8) : c.length;
    // When the cut falls inside the CRC, the rest of the file is longer than the payload: a length
    // of 40 with 42 bytes left is held to 40.
    if (available > c.length) available = c.length;
    return describe_chunk(c.type, png.data() + c.offset + 8, available, scope);
}

std::string crc_hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

// PLTE's entries with tRNS's alpha, for --palette.
struct PaletteEntry {
    uint8_t red, green, blue, alpha;
};

std::vector<PaletteEntry> palette_of(const Bytes &png, const std::vector<ChunkEntry> &chunks) {
    std::vector<PaletteEntry> out;
    // Works in file order, so a tRNS takes effect only after the PLTE it extends, which is the
    // order PNG requires. Entries without a tRNS byte keep alpha 255.
    for (const ChunkEntry &c : chunks) {
        if (c.truncated) continue;
        const uint8_t *p = png.data() + c.offset + 8;
        // Once a PLTE has given entries, later ones are ignored. Stopping at 768 bytes keeps at
        // most 256 colours, and the i + 3 test drops an incomplete last entry: 8 bytes give 2
        // colours.
        if (c.type == "PLTE" && out.empty())
            for (uint32_t i = 0; i + 3 <= c.length && i < 768; i += 3)
                out.push_back({p[i], p[i + 1], p[i + 2], 255});
        if (c.type == "tRNS")
            for (uint32_t i = 0; i < c.length && i < out.size(); ++i) out[i].alpha = p[i];
    }
    return out;
}

// Everything info says about one file.
struct Report {
    std::string name;
    // Borrowed, not owned; the Bytes passed to examine must outlive the report.
    const Bytes *png;
    std::vector<ChunkEntry> chunks;
    bool signature = false;
    Header header;
    ImageData idat;
    InflatedSize data;
    std::vector<FrameData> frames;
    Decoded decoded;
    std::vector<Problem> problems;  // the structure's, then the decoder's
    bool failed = false;            // an error among the problems

    const Problem *first_problem() const {
        // An error wins over a warning listed earlier; with warnings alone the first is returned,
        // and with no problems null. The pointer refers into problems, so adding to that vector
        // can invalidate it.
        for (const Problem &p : problems)
            if (p.error) return &p;
        return problems.empty() ? nullptr : &problems.front();
    }
};

// What the decoder and the frame reader met, beyond what the structure
// check already said in its own words.
void add_reader_problems(Report &r) {
    const Decoded &d = r.decoded;
    for (const std::string &w : d.warnings) r.problems.push_back({false, w});
    // Stopping at a limit is not counted as a problem and so does not by itself fail the file; the
    // text and JSON printers say that it was not decoded instead.
    if (!d.error.empty() && !d.over_limit) r.problems.push_back({true, d.error});
    const bool animated = std::any_of(r.chunks.begin(), r.chunks.end(),
                                      [](const ChunkEntry &c) { return c.type == "acTL"; });
    // The frames are read only when the still image decoded without error, so its failure is not
    // reported a second time through them.
    if (!d.error.empty() || !animated) return;
    FrameRead frames = decode_frames(*r.png, [](uint32_t, const Decoded &) { return true; });
    if (frames.animated && !frames.animation_error.empty())
        r.problems.push_back({true, "the animation is broken after " +
                                        std::to_string(frames.frames_read) +
                                        " frames: " + frames.animation_error});
}

Report examine(const std::string &name, const Bytes &png) {
    Report r;
    r.name = name;
    r.png = &png;
    size_t end = 0;
    r.signature = walk_chunks(png, r.chunks, &end);
    r.header = header_of(png, r.chunks);
    r.idat = image_data_of(r.chunks);
    r.frames = frames_of(r.chunks);
    const Header &h = r.header;
    // Without a usable header there is no announced size to inflate towards, and r.data keeps its
    // defaults.
    if (h.present) {
        const uint64_t announced =
            raw_image_data_size(h.width, h.height, h.bit_depth, h.color_type, h.interlace);
        r.data = inflate_image_data(png, r.chunks, announced, limits.max_memory);
        r.idat.compressed = r.data.compressed;  // what the file holds, truncated chunks too
    }
    // Must run before add_reader_problems: first_problem returns the earliest error, so this order
    // puts a structural error ahead of the decoder's.
    r.problems = structure_problems(png, r.signature, r.chunks, end, r.data);
    r.decoded = decode_sequential(png, Form::native);
    add_reader_problems(r);
    for (const Problem &p : r.problems) r.failed = r.failed || p.error;
    return r;
}

std::string header_words(const Header &h) {
    return std::to_string(h.width) + " x " + std::to_string(h.height) + ", " +
           std::to_string(h.bit_depth) + "-bit " + color_type_name(h.color_type) + ", " +
           (h.interlace ? "Adam7 interlaced" : "not interlaced");
}

// "4100 of 6176 bytes raw, ratio unknown" when the data fell short.
std::string raw_words(const InflatedSize &d) {
    // 4100 bytes inflated where 6176 were announced read "raw size unknown (4100 of the 6176 bytes
    // announced inflated), ratio unknown"; a ratio from partial data would mislead.
    if (d.complete)
        return std::to_string(d.inflated) + " bytes raw, ratio " +
               ratio_text(d.inflated, d.compressed);
    return "raw size unknown (" + std::to_string(d.inflated) + " of the " +
           std::to_string(d.announced) + " bytes announced inflated), ratio unknown";
}

void print_short(const Report &r) {
    std::string line = r.name + ": " + (r.failed ? "ERROR" : "OK") + " (";
    if (r.header.present) line += header_words(r.header) + ", ";
    line += std::to_string(r.png->size()) + " bytes";
    if (r.data.complete) line += ", ratio " + ratio_text(r.data.inflated, r.data.compressed);
    line += ")";
    const Problem *p = r.first_problem();
    if (p != nullptr) line += std::string(p->error ? ": " : ": warning: ") + p->text;
    std::printf("%s\n", line.c_str());
}

std::string problems_json(const std::vector<Problem> &problems) {
    std::string list;
    for (const Problem &p : problems) {
        JsonObject pj;
        pj.text("severity", p.error ? "error" : "warning").text("text", p.text);
        // The separator is put before each element but the first, so no comma trails; the other
        // lists in the JSON report are built the same way.
        list += (list.empty() ? "" : ", ") + pj.str();
    }
    return "[" + list + "]";
}

std::string palette_json(const std::vector<PaletteEntry> &palette) {
    std::string list;
    for (const PaletteEntry &e : palette)
        list += (list.empty() ? "[" : ", [") + std::to_string(e.red) + ", " +
                std::to_string(e.green) + ", " + std::to_string(e.blue) + ", " +
                std::to_string(e.alpha) + "]";
    return "[" + list + "]";
}

std::string report_json(const Report &r, const InfoOptions &opt, const ChunkScope &scope) {
    const Bytes &png = *r.png;
    const Header &h = r.header;
    const Decoded &d = r.decoded;
    JsonObject o;
    o.text("file", r.name).integer("size", (long long)png.size()).boolean("signature", r.signature);
    if (h.present) {
        JsonObject hj;
        hj.integer("width", h.width).integer("height", h.height).integer("bit_depth", h.bit_depth);
        hj.integer("color_type", h.color_type)
            .text("color_type_name", color_type_name(h.color_type));
        hj.boolean("interlaced", h.interlace != 0);
        o.raw("header", hj.str());
    } else {
        o.raw("header", "null");
    }
    std::string list;
    for (const ChunkEntry &c : r.chunks) {
        JsonObject cj;
        cj.text("type", c.type).integer("offset", (long long)c.offset).integer("length", c.length);
        cj.text("crc", crc_word(c));
        // The two values are added only for a complete chunk whose CRC is wrong; a truncated chunk
        // gets neither.
        if (!c.truncated && !c.crc_ok)
            cj.text("crc_stored", crc_hex(c.crc_stored))
                .text("crc_computed", crc_hex(c.crc_computed));
        cj.raw("values", fields_json(chunk_values(png, c, scope)));
        list += (list.empty() ? "" : ", ") + cj.str();
    }
    o.raw("chunks", "[" + list + "]");
    if (opt.palette) o.raw("palette", palette_json(palette_of(png, r.chunks)));
    JsonObject ij;
    ij.integer("chunks", r.idat.chunks).integer("offset", (long long)r.idat.first_offset);
    ij.integer("compressed", (long long)r.idat.compressed);
    // measured: what the data inflated to; the ratio only when that is the whole image
    ij.integer("raw", (long long)r.data.inflated)
        .integer("raw_announced", (long long)r.data.announced);
    if (r.data.complete)
        ij.number("ratio", double(r.data.inflated) / double(r.data.compressed));
    else
        ij.raw("ratio", "null");
    ij.boolean("complete", r.data.complete).boolean("contiguous", r.idat.contiguous);
    o.raw("image_data", ij.str());
    std::string frame_list;
    for (const FrameData &f : r.frames) {
        JsonObject fj;
        fj.integer("fctl_offset", (long long)f.fctl_offset)
            .text("data_chunk", f.from_idat ? "IDAT" : "fdAT")
            .integer("chunks", f.chunks)
            .integer("data", (long long)f.bytes);
        frame_list += (frame_list.empty() ? "" : ", ") + fj.str();
    }
    o.raw("frames", "[" + frame_list + "]");
    if (d.error.empty()) {
        JsonObject pj;
        pj.integer("rowbytes", d.rowbytes).text("crc32", crc_hex(pixel_checksum(d)));
        o.raw("pixels", pj.str());
    } else {
        o.raw("pixels", "null");
    }
    std::string warnings;
    // Holds the decoder's warnings alone, prefixed with the file's name; problems has them without
    // the prefix, along with the structure check's findings.
    for (const std::string &w : d.warnings)
        warnings += (warnings.empty() ? "" : ", ") + json_string(r.name + ": warning: " + w);
    o.raw("warnings", "[" + warnings + "]");
    o.raw("problems", problems_json(r.problems));
    if (d.over_limit) o.text("not_decoded", d.error);
    // the decoder's own words when it failed, else the first error found
    const bool decoder_failed = !d.error.empty() && !d.over_limit;
    // first_problem cannot be null where it is dereferenced: that branch is reached only when
    // failed is set, which takes an error in problems.
    o.raw("error", !r.failed        ? "null"
                   : decoder_failed ? json_string(r.name + ": " + d.error)
                                    : json_string(r.name + ": " + r.first_problem()->text));
    o.boolean("ok", !r.failed);
    return o.str();
}

void print_text(const Report &r, const InfoOptions &opt, const ChunkScope &scope) {
    const Bytes &png = *r.png;
    const Header &h = r.header;
    const Decoded &d = r.decoded;
    std::printf("%s (%zu bytes)\n", r.name.c_str(), png.size());
    if (h.present)
        std::printf("  header: %u x %u, %d-bit %s (colour type %d), %s\n", h.width, h.height,
                    h.bit_depth, color_type_name(h.color_type), h.color_type,
                    h.interlace ? "Adam7 interlaced" : "not interlaced");
    if (!r.signature) std::printf("  no PNG signature\n");
    const std::vector<ChunkEntry> &chunks = r.chunks;
    for (size_t i = 0; i < chunks.size(); ++i) {
        const ChunkEntry &c = chunks[i];
        if (c.type == "IDAT" && !opt.verbose) {
            // a run of image data chunks on one line
            size_t end = i;
            uint64_t total = 0;
            // For a run, "bad" means that at least one of its chunks has a wrong CRC or is
            // truncated.
            bool all_ok = true;
            while (end < chunks.size() && chunks[end].type == "IDAT") {
                total += chunks[end].length;
                all_ok = all_ok && chunks[end].crc_ok && !chunks[end].truncated;
                ++end;
            }
            if (end - i > 1) {
                std::printf("  chunk IDAT length %10llu  crc %s%s%zu chunks\n",
                            (unsigned long long)total, all_ok ? "ok" : "bad", all_ok ? "   " : "  ",
                            end - i);
                // The loop's ++i then lands on the first chunk after the run: for IDATs at 2, 3
                // and 4, end is 5 and i becomes 4.
                i = end - 1;
                continue;
            }
        }
        std::string values = fields_text(chunk_values(png, c, scope));
        if (!c.truncated && !c.crc_ok)
            values = "stored " + crc_hex(c.crc_stored) + ", computed " + crc_hex(c.crc_computed) +
                     (values.empty() ? "" : "; " + values);
        std::printf("  chunk %-4s length %10u  crc %s%s%s\n", c.type.c_str(), c.length, crc_word(c),
                    values.empty() ? ""
                    : c.crc_ok     ? "   "
                                   : "  ",
                    values.c_str());
    }
    if (opt.palette) {
        const std::vector<PaletteEntry> palette = palette_of(png, chunks);
        for (size_t i = 0; i < palette.size(); ++i)
            std::printf("  palette %3zu: %3u %3u %3u  alpha %3u\n", i, palette[i].red,
                        palette[i].green, palette[i].blue, palette[i].alpha);
    }
    if (r.idat.chunks != 0)
        std::printf("  image data: %u IDAT chunk%s from offset %zu%s, %llu bytes compressed, %s\n",
                    r.idat.chunks, r.idat.chunks == 1 ? "" : "s", r.idat.first_offset,
                    r.idat.contiguous ? "" : " (not contiguous)",
                    (unsigned long long)r.idat.compressed, raw_words(r.data).c_str());
    for (size_t i = 0; i < r.frames.size(); ++i)
        std::printf("  frame %zu: fcTL at offset %zu, %llu bytes of image data in %u %s chunk%s\n",
                    i, r.frames[i].fctl_offset, (unsigned long long)r.frames[i].bytes,
                    r.frames[i].chunks, r.frames[i].from_idat ? "IDAT" : "fdAT",
                    r.frames[i].chunks == 1 ? "" : "s");
    if (d.error.empty())
        std::printf("  pixels: %u bytes per row, crc32 %s\n", d.rowbytes,
                    crc_hex(pixel_checksum(d)).c_str());
    else if (d.over_limit)
        std::printf("  pixels: not decoded: %s\n", d.error.c_str());
    // The messages below go to standard error, which is not ordered with buffered standard output;
    // flushing first keeps them after the file's report.
    std::fflush(stdout);
    for (const Problem &p : r.problems) message(r.name + (p.error ? ": " : ": warning: ") + p.text);
}

// The output of --json and --json-array: objects one per line, or the
// same objects as the elements of one array.
struct JsonOut {
    bool array = false;
    size_t written = 0;
    // In array form each object is preceded by its separator, and the first by the opening
    // bracket, so objects can be written as they come without knowing which is last: A and B come
    // out as "[", "A,", "B" and, from finish, "]" on separate lines.
    void put(const std::string &object) {
        if (array)
            std::printf("%s%s", written == 0 ? "[\n" : ",\n", object.c_str());
        else
            std::printf("%s\n", object.c_str());
        ++written;
        std::fflush(stdout);
    }
    // Call once after the last put; it closes the array, or writes an empty one if nothing was
    // put.
    void finish() {
        if (array) std::printf("%s", written == 0 ? "[]\n" : "\n]\n");
    }
};

// One file's report; false when it has an error.
bool info_one(const std::string &name, const Bytes &png, const InfoOptions &opt, JsonOut &json) {
    const Report r = examine(name, png);
    ChunkScope scope;
    scope.color_type = r.header.color_type;
    scope.bit_depth = r.header.bit_depth;
    scope.verbose = opt.verbose;
    scope.inflate_limit = limits.chunk_memory;
    if (opt.json)
        json.put(report_json(r, opt, scope));
    else if (opt.short_form)
        print_short(r);
    else
        print_text(r, opt, scope);
    std::fflush(stdout);
    return !r.failed;
}

}  // namespace

int cmd_info(const Args &args) {
    InfoOptions opt;
    std::vector<Option> options = {
        {{"-v", "--verbose"},
         nullptr,
         "long texts in full, every IDAT chunk on a line of its own",
         [&](const std::string &) { opt.verbose = true; }},
        {{"-s", "--short"},
         nullptr,
         "one line per file: OK or ERROR, the header, the size and ratio, the first problem",
         [&](const std::string &) { opt.short_form = true; }},
        {{"--palette"},
         nullptr,
         "list the palette's entries (with their alpha from tRNS)",
         [&](const std::string &) { opt.palette = true; }},
        {{"--json"},
         nullptr,
         "JSON Lines: one JSON object per file, one per line",
         [&](const std::string &) { opt.json = true; }},
        {{"--json-array"},
         nullptr,
         "the same objects as the elements of one JSON array",
         [&](const std::string &) { opt.json = opt.json_array = true; }},
    };
    std::vector<std::string> files;
    if (!parse_command_line(info_command, options, args, files)) return exit_ok;
    if (files.empty()) throw UsageError("info needs at least one FILE");
    // --json-array sets json as well, so this also refuses it beside --short.
    if (opt.json && opt.short_form) throw UsageError("--short and --json do not go together");
    JsonOut json;
    json.array = opt.json_array;
    int failures = 0;
    for (const std::string &file : files) {
        const std::string name = display_name(file);
        Bytes png;
        try {
            // Only a FileError lets the loop go on to the next file; other exceptions leave the
            // command.
            png = read_input(file);
        } catch (const FileError &e) {
            // An unreadable file still gets its JSON object or short line, so those outputs have
            // one entry for each file named; the full text form reports it only through message.
            if (opt.json) {
                JsonObject o;
                o.text("file", name).text("error", e.what()).boolean("ok", false);
                json.put(o.str());
            } else if (opt.short_form) {
                std::printf("%s: ERROR: %s\n", name.c_str(), e.what());
            }
            std::fflush(stdout);
            message(e.what());
            ++failures;
            continue;
        }
        if (!info_one(name, png, opt, json)) ++failures;
    }
    // Runs even when files failed, otherwise the JSON array would stay open.
    json.finish();
    return failures == 0 ? exit_ok : exit_failed;
}

}  // namespace zpng
