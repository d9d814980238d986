// SPDX-License-Identifier: Zlib
// zpng demo: the PNG carried inside the tool decoded with each reader,
// written again by the writer and read back; every result must agree.
#include <cstdio>
#include <string>

#include "cli.hpp"
#include "commands.hpp"
#include "zpng_decode.hpp"
#include "zpng_encode.hpp"

namespace zpng {
namespace {

// Runs two readers over one embedded PNG and compares CRC-32 sums of the pixels instead of the
// pixels themselves. cmd_demo decodes it once for the header and texts, then walks demo_readers;
// the first reader's sum becomes the reference for the second and for the copy that
// demo_write_and_read_back encodes and decodes. A failed reader clears a flag but does not stop
// the later steps, so their results still print before the exit status is chosen.
const uint8_t demo_png[] = {
#include "demo_png.inc"
};

const Command demo_command = {
    "demo", "",
    "Decodes the small interlaced PNG carried inside zpng with the sequential and the\n"
    "progressive reader, writes it again and reads that back; exit 0 when all agree.",
    ""};

std::string chunk_names(const Bytes &png) {
    std::vector<ChunkEntry> chunks;
    walk_chunks(png, chunks);
    std::string out;
    for (const ChunkEntry &c : chunks) {
        // An IDAT after an IDAT is dropped, so IHDR IDAT IDAT IEND reads "IHDR IDAT IEND". The
        // emptiness test must come first: with an empty string, size() - 4 would wrap and compare
        // would throw.
        if (c.type == "IDAT" && !out.empty() && out.compare(out.size() - 4, 4, "IDAT") == 0)
            continue;
        if (!out.empty()) out += ' ';
        out += c.type;
    }
    return out;
}

// The push reader is handed the datastream in pieces this small, so that
// chunks and rows are split across calls.
constexpr size_t demo_push_piece = 7;

// Fixes the piece size so that the push reader fits the two-argument pointer in DemoReader.
Decoded decode_pushed_in_pieces(const Bytes &png, Form form) {
    return decode_progressive(png, form, demo_push_piece);
}

// The readers `demo` runs over the carried image; every one must deliver
// the same pixels.
struct DemoReader {
    const char *name;
    Decoded (*decode)(const Bytes &png, Form form);
};
// Order matters: cmd_demo takes the sum of the entry at index 0 as the reference.
constexpr DemoReader demo_readers[] = {
    {"sequential", decode_sequential},
    {"progressive", decode_pushed_in_pieces},
};

void print_rows(const char *label, const Decoded &d, uint32_t sum, bool same) {
    std::printf("  %s: %u x %u, %d channel%s of %d bits, crc32 %08x%s\n", label, d.width, d.height,
                d.out_channels, d.out_channels == 1 ? "" : "s", d.out_bit_depth, sum,
                same ? "" : "  (differs)");
}

void print_header(const Decoded &d) {
    std::printf("  header: %u x %u, %d-bit %s (colour type %d), %s\n", d.width, d.height,
                d.bit_depth, color_type_name(d.color_type), d.color_type,
                d.interlace ? "Adam7 interlaced" : "not interlaced");
}

void print_texts(const Decoded &d) {
    for (const TextEntry &t : d.texts)
        std::printf("  text %s \"%s\": %s\n", t.chunk.c_str(), t.key.c_str(), t.text.c_str());
}

// The carried image written again by the library's writer (its chunks
// kept), and that datastream read back.
bool demo_write_and_read_back(const Bytes &png, uint32_t expected) {
    StoredPng stored(png);
    Written w = stored.write(WriteSettings{});
    if (!w.error.empty()) {
        message("demo: writer: " + w.error);
        return false;
    }
    std::printf("  written by the writer: %zu bytes, chunks %s\n", w.png.size(),
                chunk_names(w.png).c_str());
    Decoded back = decode_sequential(w.png, Form::native);
    if (!back.error.empty()) {
        message("demo: read back: " + back.error);
        return false;
    }
    uint32_t sum = pixel_checksum(back);
    print_rows("read back", back, sum, sum == expected);
    std::printf("  %s\n", sum == expected ? "pixels match" : "pixels differ");
    return sum == expected;
}

}  // namespace

int cmd_demo(const Args &args) {
    std::vector<std::string> operands;
    if (!parse_command_line(demo_command, {}, args, operands)) return exit_ok;
    if (!operands.empty()) throw UsageError("demo takes no operands, not '" + operands[0] + "'");
    Bytes png(demo_png, demo_png + sizeof demo_png);
    std::printf("demo image carried inside zpng (%zu bytes)\n", png.size());
    Decoded first_pass = decode_sequential(png, Form::native);
    bool ok = first_pass.error.empty();
    if (first_pass.width != 0) print_header(first_pass);
    std::printf("  chunks %s\n", chunk_names(png).c_str());
    print_texts(first_pass);
    // Stays 0 if the first reader fails; ok is false by then, so comparing later sums with 0
    // cannot turn the result into success.
    uint32_t first = 0;
    for (const DemoReader &r : demo_readers) {
        Decoded d = r.decode(png, Form::native);
        if (!d.error.empty()) {
            message(std::string("demo: ") + r.name + " reader: " + d.error);
            ok = false;
            continue;
        }
        uint32_t sum = pixel_checksum(d);
        // Compares addresses to recognise the first table entry, which is why the loop variable
        // must be a reference.
        if (&r == demo_readers) first = sum;
        bool same = sum == first;
        ok = ok && same;
        std::string label = std::string(r.name) + " reader";
        if (r.decode == decode_pushed_in_pieces)
            label += " (" + std::to_string(demo_push_piece) + "-byte pieces)";
        print_rows(label.c_str(), d, sum, same);
    }
    // The write and read-back stands left of && so that it runs, and prints, even after a reader
    // has failed.
    return demo_write_and_read_back(png, first) && ok ? exit_ok : exit_failed;
}

}  // namespace zpng
