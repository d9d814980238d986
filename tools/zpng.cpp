// zpng: a command-line tool on the zedara library.
//
//   zpng demo                  decode the PNG carried inside the tool with each
//                              reader, write it again and read that back
//   zpng info FILE...          header, chunks, text, warnings, pixel checksum
//   zpng decode FILE -o OUT    write OUT as PAM, PPM or PGM, chosen by extension
//   zpng encode IN -o OUT.png  a PAM, PPM or PGM file as PNG
//   zpng recompress IN.png -o OUT.png
//                              the smallest of several filter and compression
//                              settings, every chunk kept
#include <zedara/png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <new>
#include <string>
#include <vector>

#include "zpng_decode.hpp"
#include "zpng_encode.hpp"
#include "zpng_pnm.hpp"

namespace zpng {
namespace {

const uint8_t demo_png[] = {
#include "demo_png.inc"
};

bool read_file(const char *path, Bytes &out) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    out.assign(std::istreambuf_iterator<char>(in), {});
    return true;
}

bool write_file(const char *path, const Bytes &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()), std::streamsize(bytes.size()));
    return bool(out.flush());
}

std::string chunk_names(const Bytes &png) {
    std::vector<ChunkEntry> chunks;
    walk_chunks(png, chunks);
    std::string out;
    for (const ChunkEntry &c : chunks) {
        if (c.type == "IDAT" && !out.empty() && out.compare(out.size() - 4, 4, "IDAT") == 0) continue;
        if (!out.empty()) out += ' ';
        out += c.type;
    }
    return out;
}

void print_header(const Decoded &d) {
    std::printf("  header: %u x %u, %d-bit %s (colour type %d), %s\n", d.width, d.height,
                d.bit_depth, color_type_name(d.color_type), d.color_type,
                d.interlace ? "Adam7 interlaced" : "not interlaced");
}

void print_chunks(const Bytes &png) {
    std::vector<ChunkEntry> chunks;
    if (!walk_chunks(png, chunks)) {
        std::printf("  no PNG signature\n");
        return;
    }
    for (const ChunkEntry &c : chunks) {
        if (c.truncated)
            std::printf("  chunk %-4s length %10u  truncated\n", c.type.c_str(), c.length);
        else
            std::printf("  chunk %-4s length %10u  crc %s\n", c.type.c_str(), c.length,
                        c.crc_ok ? "ok" : "BAD");
    }
}

// Later lines of a text are indented under the first.
std::string indented(const std::string &text) {
    std::string out;
    for (char c : text) {
        out += c;
        if (c == '\n') out += "      ";
    }
    return out;
}

void print_messages(const Decoded &d) {
    for (const TextEntry &t : d.texts)
        std::printf("  text %s \"%s\": %s\n", t.chunk.c_str(), t.key.c_str(),
                    indented(t.text).c_str());
    for (const std::string &w : d.warnings) std::printf("  warning: %s\n", w.c_str());
    if (!d.error.empty()) std::printf("  error: %s\n", d.error.c_str());
}

// Everything zpng knows about one datastream; false when it does not decode.
bool report(const char *name, const Bytes &png) {
    std::printf("%s (%zu bytes)\n", name, png.size());
    Decoded d = decode_sequential(png, Form::native);
    if (d.width != 0) print_header(d);
    print_chunks(png);
    print_messages(d);
    if (!d.error.empty()) return false;
    std::printf("  pixels: %u bytes per row, crc32 %08x\n", d.rowbytes, pixel_checksum(d));
    return true;
}

// The push reader is handed the datastream in pieces this small, so that
// chunks and rows are split across calls.
constexpr size_t demo_push_piece = 7;

Decoded decode_pushed_in_pieces(const Bytes &png, Form form) {
    return decode_progressive(png, form, demo_push_piece);
}

// The readers `demo` runs over the carried image; every one must deliver
// the same pixels.
struct DemoReader {
    const char *name;
    Decoded (*decode)(const Bytes &png, Form form);
};
constexpr DemoReader demo_readers[] = {
    {"sequential", decode_sequential},
    {"progressive", decode_pushed_in_pieces},
};

void print_rows(const char *label, const Decoded &d, uint32_t sum, bool same) {
    std::printf("  %s: %u x %u, %d channels of %d bits, crc32 %08x%s\n", label, d.width,
                d.height, d.out_channels, d.out_bit_depth, sum, same ? "" : "  (differs)");
}

// The carried image written again by the library's writer (its chunks
// kept), and that datastream read back.
bool demo_write_and_read_back(const Bytes &png, uint32_t expected) {
    StoredPng stored(png);
    Written w = stored.write(WriteSettings{});
    if (!w.error.empty()) {
        std::printf("  writer: error: %s\n", w.error.c_str());
        return false;
    }
    std::printf("  written by the writer: %zu bytes, chunks %s\n", w.png.size(),
                chunk_names(w.png).c_str());
    Decoded back = decode_sequential(w.png, Form::native);
    if (!back.error.empty()) {
        std::printf("  read back: error: %s\n", back.error.c_str());
        return false;
    }
    uint32_t sum = pixel_checksum(back);
    print_rows("read back", back, sum, sum == expected);
    std::printf("  %s\n", sum == expected ? "pixels match" : "pixels differ");
    return sum == expected;
}

int cmd_demo() {
    Bytes png(demo_png, demo_png + sizeof demo_png);
    bool ok = report("demo image carried inside zpng", png);
    uint32_t first = 0;
    for (const DemoReader &r : demo_readers) {
        Decoded d = r.decode(png, Form::native);
        if (!d.error.empty()) {
            std::printf("  %s reader: error: %s\n", r.name, d.error.c_str());
            ok = false;
            continue;
        }
        uint32_t sum = pixel_checksum(d);
        if (&r == demo_readers) first = sum;
        bool same = sum == first;
        ok = ok && same;
        std::string label = std::string(r.name) + " reader";
        if (r.decode == decode_pushed_in_pieces)
            label += " (" + std::to_string(demo_push_piece) + "-byte pieces)";
        print_rows(label.c_str(), d, sum, same);
    }
    return demo_write_and_read_back(png, first) && ok ? 0 : 1;
}

int cmd_info(int argc, char **argv) {
    if (argc < 1) {
        std::fprintf(stderr, "usage: zpng info FILE...\n");
        return 2;
    }
    int failures = 0;
    for (int i = 0; i < argc; ++i) {
        Bytes png;
        if (!read_file(argv[i], png)) {
            std::printf("%s\n  error: cannot read the file\n", argv[i]);
            ++failures;
            continue;
        }
        if (!report(argv[i], png)) ++failures;
    }
    return failures == 0 ? 0 : 1;
}

int cmd_decode(int argc, char **argv) {
    const char *in = nullptr, *out = nullptr;
    for (int i = 0; i < argc; ++i) {
        if (std::strcmp(argv[i], "-o") == 0 && i + 1 < argc) out = argv[++i];
        else if (in == nullptr) in = argv[i];
        else in = nullptr, i = argc;  // more than one input
    }
    if (in == nullptr || out == nullptr) {
        std::fprintf(stderr, "usage: zpng decode FILE -o OUT.pam|OUT.ppm|OUT.pgm\n");
        return 2;
    }
    Form form;
    if (!form_for_path(out, form)) {
        std::fprintf(stderr, "zpng: %s: the output name must end in .pam, .ppm or .pgm\n", out);
        return 2;
    }
    Bytes png;
    if (!read_file(in, png)) {
        std::fprintf(stderr, "zpng: %s: cannot read the file\n", in);
        return 1;
    }
    Decoded d = decode_sequential(png, form);
    for (const std::string &w : d.warnings) std::fprintf(stderr, "zpng: %s: warning: %s\n", in, w.c_str());
    if (!d.error.empty()) {
        std::fprintf(stderr, "zpng: %s: %s\n", in, d.error.c_str());
        return 1;
    }
    std::string error;
    if (!write_pnm(out, form, d, error)) {
        std::fprintf(stderr, "zpng: %s: %s\n", out, error.c_str());
        return 1;
    }
    std::printf("%s: %u x %u, %d channels of %d bits\n", out, d.width, d.height, d.out_channels,
                d.out_bit_depth);
    return 0;
}

// ---- encode and recompress ----

const char *encode_usage =
    "usage: zpng encode IN.pam|IN.ppm|IN.pgm -o OUT.png [--level 0-9]\n"
    "                   [--filter none|sub|up|avg|paeth|all[,...]] [--strategy NAME] [--interlace]\n";
const char *recompress_usage =
    "usage: zpng recompress IN.png -o OUT.png [--filters LIST] [--levels LIST] [--strategies LIST]\n"
    "       LIST: words joined by commas (filters none,sub,up,avg,paeth,all, each tried alone;\n"
    "       levels 0-9; strategies default,filtered,huffman,rle,fixed)\n";

bool parse_level(const std::string &text, int &level) {
    if (text.size() != 1 || text[0] < '0' || text[0] > '9') return false;
    level = text[0] - '0';
    return true;
}

bool parse_strategy(const std::string &text, int &strategy) {
    for (int s = 0; s <= 4; ++s)
        if (text == strategy_name(s)) {
            strategy = s;
            return true;
        }
    return false;
}

std::vector<std::string> split_commas(const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t comma = text.find(',', at);
        out.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) return out;
        at = comma + 1;
    }
}

// Each word of `text` through `parse`; false if any does not parse.
template <typename Parse>
bool parse_list(const std::string &text, std::vector<int> &out, Parse parse) {
    out.clear();
    for (const std::string &word : split_commas(text)) {
        int value = 0;
        if (!parse(word, value)) return false;
        out.push_back(value);
    }
    return !out.empty();
}

std::string header_text(uint32_t width, uint32_t height, int depth, int color_type, bool interlaced) {
    char buf[128];
    std::snprintf(buf, sizeof buf, "%u x %u, %d-bit %s%s", width, height, depth,
                  color_type_name(color_type), interlaced ? ", Adam7 interlaced" : "");
    return buf;
}

std::string settings_text(const WriteSettings &s) {
    return "filters " + filter_mask_name(s.filter_mask) + ", level " +
           (s.level < 0 ? std::string("writer's") : std::to_string(s.level)) + ", strategy " +
           strategy_name(s.strategy);
}

void print_warnings(const char *name, const std::vector<std::string> &warnings) {
    for (const std::string &w : warnings) std::fprintf(stderr, "zpng: %s: warning: %s\n", name, w.c_str());
}

int cmd_encode(int argc, char **argv) {
    const char *in = nullptr, *out = nullptr;
    WriteSettings settings;
    bool interlace = false;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        bool value = i + 1 < argc;
        bool ok = true;
        if (a == "-o" && value) out = argv[++i];
        else if (a == "--level" && value) ok = parse_level(argv[++i], settings.level);
        else if (a == "--filter" && value) ok = parse_filter_names(argv[++i], settings.filter_mask);
        else if (a == "--strategy" && value) ok = parse_strategy(argv[++i], settings.strategy);
        else if (a == "--interlace") interlace = true;
        else if (in == nullptr && !a.empty() && a[0] != '-') in = argv[i];
        else ok = false;
        if (!ok) in = nullptr, i = argc;
    }
    if (in == nullptr || out == nullptr) {
        std::fputs(encode_usage, stderr);
        return 2;
    }
    Netpbm image;
    std::string error;
    if (!read_pnm(in, image, error)) {
        std::fprintf(stderr, "zpng: %s: %s\n", in, error.c_str());
        return 1;
    }
    Raster raster = raster_from_netpbm(image);
    image.samples.clear();
    image.samples.shrink_to_fit();
    Written w = encode_raster(raster, settings, interlace);
    print_warnings(out, w.warnings);
    if (!w.error.empty()) {
        std::fprintf(stderr, "zpng: %s: %s\n", out, w.error.c_str());
        return 1;
    }
    if (!write_file(out, w.png)) {
        std::fprintf(stderr, "zpng: %s: cannot write the file\n", out);
        return 1;
    }
    std::printf("%s: %s, %zu bytes (%s)\n", out,
                header_text(raster.width, raster.height, raster.bit_depth, raster.color_type, interlace).c_str(),
                w.png.size(), settings_text(settings).c_str());
    return 0;
}

struct RecompressChoices {
    std::vector<int> filters = {PNG_FILTER_SEL_NONE, PNG_FILTER_SEL_SUB,  PNG_FILTER_SEL_UP,
                                PNG_FILTER_SEL_AVERAGE, PNG_FILTER_SEL_PAETH, PNG_FILTER_SEL_ALL};
    std::vector<int> levels = {6, 9};
    std::vector<int> strategies = {0, 1};  // zlib's default and filtered
};

bool parse_recompress_option(const std::string &name, const std::string &value, RecompressChoices &c) {
    if (name == "--filters")
        return parse_list(value, c.filters, [](const std::string &w, int &v) { return parse_filter_names(w, v); });
    if (name == "--levels") return parse_list(value, c.levels, parse_level);
    if (name == "--strategies") return parse_list(value, c.strategies, parse_strategy);
    return false;
}

int cmd_recompress(int argc, char **argv) {
    const char *in = nullptr, *out = nullptr;
    RecompressChoices choices;
    for (int i = 0; i < argc; ++i) {
        std::string a = argv[i];
        bool ok = true;
        if (a == "-o" && i + 1 < argc) out = argv[++i];
        else if (a.rfind("--", 0) == 0 && i + 1 < argc) ok = parse_recompress_option(a, argv[++i], choices);
        else if (in == nullptr && !a.empty() && a[0] != '-') in = argv[i];
        else ok = false;
        if (!ok) in = nullptr, i = argc;
    }
    if (in == nullptr || out == nullptr) {
        std::fputs(recompress_usage, stderr);
        return 2;
    }
    Bytes png;
    if (!read_file(in, png)) {
        std::fprintf(stderr, "zpng: %s: cannot read the file\n", in);
        return 1;
    }
    StoredPng stored(png);
    print_warnings(in, stored.warnings());
    if (!stored.error().empty()) {
        std::fprintf(stderr, "zpng: %s: %s\n", in, stored.error().c_str());
        return 1;
    }
    const Decoded &image = stored.image();
    std::printf("%s: %zu bytes, %s\n  chunks: %s\n", in, png.size(),
                header_text(image.width, image.height, image.bit_depth, image.color_type,
                            image.interlace != 0).c_str(),
                chunk_names(png).c_str());
    std::printf("  %-16s %-8s %-9s %12s\n", "filters", "level", "strategy", "bytes");
    Written best;
    WriteSettings best_settings;
    bool warned = false;
    for (int f : choices.filters)
        for (int level : choices.levels)
            for (int strategy : choices.strategies) {
                WriteSettings s{f, level, strategy};
                Written w = stored.write(s);
                if (!warned) print_warnings(out, w.warnings), warned = true;
                if (!w.error.empty()) {
                    std::printf("  %-16s %-8d %-9s  error: %s\n", filter_mask_name(f).c_str(), level,
                                strategy_name(strategy), w.error.c_str());
                    continue;
                }
                std::printf("  %-16s %-8d %-9s %12zu\n", filter_mask_name(f).c_str(), level,
                            strategy_name(strategy), w.png.size());
                if (best.png.empty() || w.png.size() < best.png.size()) {
                    best = std::move(w);
                    best_settings = s;
                }
            }
    if (best.png.empty()) {
        std::fprintf(stderr, "zpng: %s: no setting could be written\n", out);
        return 1;
    }
    std::printf("  chosen: %s: %zu bytes, %.1f%% of the input%s\n", settings_text(best_settings).c_str(),
                best.png.size(), 100.0 * double(best.png.size()) / double(png.size()),
                best.png.size() >= png.size() ? " (no setting made it smaller)" : "");
    // The result is read back before it is kept.
    Decoded back = decode_sequential(best.png, Form::native);
    uint32_t want = pixel_checksum(image);
    if (!back.error.empty() || pixel_checksum(back) != want) {
        std::fprintf(stderr, "zpng: %s: the written image does not read back to the same pixels%s%s\n",
                     out, back.error.empty() ? "" : ": ", back.error.c_str());
        return 1;
    }
    std::printf("  pixels match (crc32 %08x)\n  chunks: %s\n", want, chunk_names(best.png).c_str());
    if (!write_file(out, best.png)) {
        std::fprintf(stderr, "zpng: %s: cannot write the file\n", out);
        return 1;
    }
    std::printf("%s: %zu bytes written\n", out, best.png.size());
    return 0;
}

int usage() {
    std::fprintf(stderr,
                 "usage: zpng demo\n"
                 "       zpng info FILE...\n"
                 "       zpng decode FILE -o OUT.pam|OUT.ppm|OUT.pgm\n");
    std::fputs(encode_usage, stderr);
    std::fputs(recompress_usage, stderr);
    return 2;
}

}  // namespace
}  // namespace zpng

int main(int argc, char **argv) {
    if (argc < 2) return zpng::usage();
    std::string cmd = argv[1];
    // A header may promise more pixels than memory holds.
    try {
        if (cmd == "demo") return zpng::cmd_demo();
        if (cmd == "info") return zpng::cmd_info(argc - 2, argv + 2);
        if (cmd == "decode") return zpng::cmd_decode(argc - 2, argv + 2);
        if (cmd == "encode") return zpng::cmd_encode(argc - 2, argv + 2);
        if (cmd == "recompress") return zpng::cmd_recompress(argc - 2, argv + 2);
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "zpng: not enough memory for this image\n");
        return 1;
    }
    return zpng::usage();
}
