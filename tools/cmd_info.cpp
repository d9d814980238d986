// SPDX-License-Identifier: Zlib
// zpng info: the header, every chunk with its decoded values, where the
// image data are, the messages of a full decode, and a pixel checksum.
#include <cstdio>

#include "cli.hpp"
#include "commands.hpp"
#include "info_chunks.hpp"
#include "json.hpp"
#include "zpng_decode.hpp"

namespace zpng {
namespace {

const Command info_command = {
    "info", "[options] FILE...",
    "Describes each PNG file: its header, every chunk with its values, the image data, and the\n"
    "messages of a full decode.  FILE \"-\" is standard input.",
    "Long texts are cut to one line unless -v.  With --json, one JSON object per file, one per "
    "line.\n"
    "Exit status: 0 when every file decodes, 1 when one does not, 2 for a wrong command line.\n"};

struct InfoOptions {
    bool verbose = false;
    bool json = false;
};

struct ImageData {
    uint32_t chunks = 0;
    uint64_t compressed = 0;
    size_t first_offset = 0;
    bool contiguous = true;
};

ImageData image_data_of(const std::vector<ChunkEntry> &chunks) {
    ImageData d;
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
        if (frames.empty() || !(idat || fdat)) continue;
        FrameData &f = frames.back();
        if (idat) f.from_idat = true;
        ++f.chunks;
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
    int bit_depth = 0, color_type = -1, interlace = 0;
    bool present = false;
};

Header header_of(const Bytes &png, const std::vector<ChunkEntry> &chunks) {
    Header h;
    if (chunks.empty() || chunks[0].type != "IHDR" || chunks[0].truncated || chunks[0].length < 13)
        return h;
    const uint8_t *p = png.data() + chunks[0].offset + 8;
    auto u32 = [](const uint8_t *q) {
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
    std::snprintf(buf, sizeof buf, "%.2f:1",
                  compressed == 0 ? 0.0 : double(raw) / double(compressed));
    return buf;
}

std::string crc_hex(uint32_t v) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%08x", v);
    return buf;
}

// One file's report; false when it does not decode.
bool info_one(const std::string &name, const Bytes &png, const InfoOptions &opt) {
    std::vector<ChunkEntry> chunks;
    const bool signature = walk_chunks(png, chunks);
    const Header h = header_of(png, chunks);
    ChunkScope scope;
    scope.color_type = h.color_type;
    scope.bit_depth = h.bit_depth;
    scope.verbose = opt.verbose;
    scope.inflate_limit = limits.chunk_memory;
    const ImageData idat = image_data_of(chunks);
    const std::vector<FrameData> frames = frames_of(chunks);
    const uint64_t raw =
        h.present ? raw_image_data_size(h.width, h.height, h.bit_depth, h.color_type, h.interlace)
                  : 0;
    Decoded d = decode_sequential(png, Form::native);
    const bool failed = !d.error.empty() && !d.over_limit;

    auto values_of = [&](const ChunkEntry &c) {
        uint32_t available = c.truncated ? uint32_t(png.size() - c.offset - 8) : c.length;
        if (available > c.length) available = c.length;
        return describe_chunk(c.type, png.data() + c.offset + 8, available, scope);
    };

    if (opt.json) {
        JsonObject o;
        o.text("file", name).integer("size", (long long)png.size()).boolean("signature", signature);
        if (h.present) {
            JsonObject hj;
            hj.integer("width", h.width)
                .integer("height", h.height)
                .integer("bit_depth", h.bit_depth);
            hj.integer("color_type", h.color_type)
                .text("color_type_name", color_type_name(h.color_type));
            hj.boolean("interlaced", h.interlace != 0);
            o.raw("header", hj.str());
        } else {
            o.raw("header", "null");
        }
        std::string list;
        for (const ChunkEntry &c : chunks) {
            JsonObject cj;
            cj.text("type", c.type)
                .integer("offset", (long long)c.offset)
                .integer("length", c.length);
            cj.text("crc", crc_word(c)).raw("values", fields_json(values_of(c)));
            list += (list.empty() ? "" : ", ") + cj.str();
        }
        o.raw("chunks", "[" + list + "]");
        JsonObject ij;
        ij.integer("chunks", idat.chunks).integer("offset", (long long)idat.first_offset);
        ij.integer("compressed", (long long)idat.compressed).integer("raw", (long long)raw);
        ij.number("ratio", idat.compressed == 0 ? 0.0 : double(raw) / double(idat.compressed));
        ij.boolean("contiguous", idat.contiguous);
        o.raw("image_data", ij.str());
        std::string frame_list;
        for (const FrameData &f : frames) {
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
        for (const std::string &w : d.warnings)
            warnings += (warnings.empty() ? "" : ", ") + json_string(w);
        o.raw("warnings", "[" + warnings + "]");
        if (d.over_limit) o.text("not_decoded", d.error);
        o.raw("error", failed ? json_string(d.error) : "null");
        o.boolean("ok", !failed);
        std::printf("%s\n", o.str().c_str());
        std::fflush(stdout);
        return !failed;
    }

    std::printf("%s (%zu bytes)\n", name.c_str(), png.size());
    if (h.present)
        std::printf("  header: %u x %u, %d-bit %s (colour type %d), %s\n", h.width, h.height,
                    h.bit_depth, color_type_name(h.color_type), h.color_type,
                    h.interlace ? "Adam7 interlaced" : "not interlaced");
    if (!signature) std::printf("  no PNG signature\n");
    for (size_t i = 0; i < chunks.size(); ++i) {
        const ChunkEntry &c = chunks[i];
        if (c.type == "IDAT" && !opt.verbose) {
            // a run of image data chunks on one line
            size_t end = i;
            uint64_t total = 0;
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
                i = end - 1;
                continue;
            }
        }
        std::string values = fields_text(values_of(c));
        std::printf("  chunk %-4s length %10u  crc %s%s%s\n", c.type.c_str(), c.length, crc_word(c),
                    values.empty() ? ""
                    : c.crc_ok     ? "   "
                                   : "  ",
                    values.c_str());
    }
    if (idat.chunks != 0)
        std::printf(
            "  image data: %u IDAT chunk%s from offset %zu%s, %llu bytes compressed, %llu bytes "
            "raw, "
            "ratio %s\n",
            idat.chunks, idat.chunks == 1 ? "" : "s", idat.first_offset,
            idat.contiguous ? "" : " (not contiguous)", (unsigned long long)idat.compressed,
            (unsigned long long)raw, ratio_text(raw, idat.compressed).c_str());
    for (size_t i = 0; i < frames.size(); ++i)
        std::printf("  frame %zu: fcTL at offset %zu, %llu bytes of image data in %u %s chunk%s\n",
                    i, frames[i].fctl_offset, (unsigned long long)frames[i].bytes, frames[i].chunks,
                    frames[i].from_idat ? "IDAT" : "fdAT", frames[i].chunks == 1 ? "" : "s");
    if (d.error.empty())
        std::printf("  pixels: %u bytes per row, crc32 %s\n", d.rowbytes,
                    crc_hex(pixel_checksum(d)).c_str());
    else if (d.over_limit)
        std::printf("  pixels: not decoded: %s\n", d.error.c_str());
    std::fflush(stdout);
    for (const std::string &w : d.warnings) message(name + ": warning: " + w);
    if (failed) message(name + ": " + d.error);
    return !failed;
}

}  // namespace

int cmd_info(const Args &args) {
    InfoOptions opt;
    std::vector<Option> options = {
        {{"-v", "--verbose"},
         nullptr,
         "long texts in full, every IDAT chunk on a line of its own",
         [&](const std::string &) { opt.verbose = true; }},
        {{"--json"},
         nullptr,
         "one JSON object per file, one per line",
         [&](const std::string &) { opt.json = true; }},
    };
    std::vector<std::string> files;
    if (!parse_command_line(info_command, options, args, files)) return exit_ok;
    if (files.empty()) throw UsageError("info needs at least one FILE");
    int failures = 0;
    for (const std::string &file : files) {
        const std::string name = display_name(file);
        Bytes png;
        try {
            png = read_input(file);
        } catch (const FileError &e) {
            if (opt.json) {
                JsonObject o;
                o.text("file", name).text("error", e.what()).boolean("ok", false);
                std::printf("%s\n", o.str().c_str());
            }
            std::fflush(stdout);
            message(e.what());
            ++failures;
            continue;
        }
        if (!info_one(name, png, opt)) ++failures;
    }
    return failures == 0 ? exit_ok : exit_failed;
}

}  // namespace zpng
