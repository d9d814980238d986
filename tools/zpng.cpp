// zpng: a command-line tool on the zedara library.
//
//   zpng demo                  decode the PNG carried inside the tool
//   zpng info FILE...          header, chunks, text, warnings, pixel checksum
//   zpng decode FILE -o OUT    write OUT as PAM, PPM or PGM, chosen by extension
#include <zedara/png.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "zpng_decode.hpp"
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

// The readers `demo` runs over the carried image; every one must deliver
// the same pixels.  The progressive (push) reader joins this table once it
// exists.
struct DemoReader {
    const char *name;
    Decoded (*decode)(const Bytes &png, Form form);
};
constexpr DemoReader demo_readers[] = {
    {"sequential", decode_sequential},
};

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
        std::printf("  %s reader: %u x %u, %d channels of %d bits, crc32 %08x%s\n", r.name,
                    d.width, d.height, d.out_channels, d.out_bit_depth, sum,
                    same ? "" : "  (differs)");
    }
    return ok ? 0 : 1;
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

int usage() {
    std::fprintf(stderr,
                 "usage: zpng demo\n"
                 "       zpng info FILE...\n"
                 "       zpng decode FILE -o OUT.pam|OUT.ppm|OUT.pgm\n");
    return 2;
}

}  // namespace
}  // namespace zpng

int main(int argc, char **argv) {
    if (argc < 2) return zpng::usage();
    std::string cmd = argv[1];
    if (cmd == "demo") return zpng::cmd_demo();
    if (cmd == "info") return zpng::cmd_info(argc - 2, argv + 2);
    if (cmd == "decode") return zpng::cmd_decode(argc - 2, argv + 2);
    return zpng::usage();
}
