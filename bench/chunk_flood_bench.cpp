// SPDX-License-Identifier: Zlib
// Chunk floods: files of 25,000, 50,000 and 100,000 small chunks of one
// kind (tEXt, zTXt, iTXt, kept private chunks, sPLT), read by both readers.
// Time per chunk should stay flat as the count doubles: reading is linear.
//   chunk_flood_bench [--runs N]
#include <zedara/png.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "bench_common.hpp"

namespace {

using bench::Bytes;

// Writes the value big-endian, as PNG stores its lengths and checksums: 13 becomes 00 00 00 0D.
// The shift counter is signed so that it can pass zero, to -8, and end the loop.
void put32(Bytes &out, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) out.push_back(uint8_t(v >> s));
}

void chunk(Bytes &out, const char *type, const Bytes &data) {
    put32(out, uint32_t(data.size()));
    // The CRC covers the type and the data but not the length, so its start is marked after the
    // length. It is an index because the inserts may move the buffer, which would leave a pointer
    // dangling.
    const size_t at = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    put32(out, uint32_t(crc32(0, out.data() + at, uInt(out.size() - at))));
}

Bytes of(const std::string &s) { return Bytes(s.begin(), s.end()); }

Bytes compressed(const std::string &s) {
    // compressBound gives the worst-case size; compress then writes the real size back into n, and
    // the buffer is cut to it.
    uLongf n = compressBound(uLong(s.size()));
    Bytes out(n);
    compress(out.data(), &n, reinterpret_cast<const Bytef *>(s.data()), uLong(s.size()));
    out.resize(n);
    return out;
}

Bytes flood(const char *type, const Bytes &data, int count) {
    Bytes out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // A 1x1 8-bit gray image: its single row is a filter byte and one sample, hence the two zero
    // bytes compressed below. The flood goes before IDAT, so that reading the info alone meets all
    // of it.
    chunk(out, "IHDR", {0, 0, 0, 1, 0, 0, 0, 1, 8, 0, 0, 0, 0});
    for (int i = 0; i < count; ++i) chunk(out, type, data);
    const Bytes row = {0, 0};
    uLongf n = 64;
    Bytes z(n);
    compress(z.data(), &n, row.data(), uLong(row.size()));
    z.resize(n);
    chunk(out, "IDAT", z);
    chunk(out, "IEND", {});
    return out;
}

void keep_all(png_context *ctx) {
    png_set_keep_unknown_chunks(ctx, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
}

// Chunks stored, or 0 when the read failed.
uint32_t read_sequential(const Bytes &png, bool keep) {
    png_context *ctx = png_create_read_struct(ZEDARA_VERSION_TEXT, nullptr, nullptr, bench::quiet);
    png_info_record *info = png_create_info_struct(ctx);
    static bench::MemoryReader src;
    src = {&png, 0};
    png_set_read_fn(ctx, &src, bench::read_memory);
    if (keep) keep_all(ctx);
    // Static, so that its value is defined after a longjmp back into this frame; an error before
    // the count is assigned leaves it at 0.
    static uint32_t stored;
    stored = 0;
    if (setjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf))) == 0) {
        png_read_info(ctx, info);
        png_text_entry *t;
        png_unknown_record *u;
        png_suggested_palette *p;
        stored = png_get_text(ctx, info, &t, nullptr) + png_get_unknown_chunks(ctx, info, &u) +
                 png_get_sPLT(ctx, info, &p);
    }
    png_destroy_read_struct(&ctx, &info, nullptr);
    return stored;
}

uint32_t read_pushed(const Bytes &png, bool keep) {
    png_context *ctx = png_create_read_struct(ZEDARA_VERSION_TEXT, nullptr, nullptr, bench::quiet);
    png_info_record *info = png_create_info_struct(ctx);
    static uint32_t stored;
    stored = 0;
    // Only the last callback is given, which in libpng's order is the one for the end of the
    // image. A lambda passed as a plain function pointer cannot capture, so it hands the count
    // back through the static.
    png_set_progressive_read_fn(
        ctx, nullptr, nullptr, nullptr, [](png_context *c, png_info_record *i) {
            png_text_entry *t;
            png_unknown_record *u;
            png_suggested_palette *p;
            stored = png_get_text(c, i, &t, nullptr) + png_get_unknown_chunks(c, i, &u) +
                     png_get_sPLT(c, i, &p);
        });
    if (keep) keep_all(ctx);
    // png_process_data takes a writable pointer while the input is const, so the pieces of up to
    // 65,536 bytes come from a copy.
    static Bytes copy;
    copy = png;
    if (setjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf))) == 0)
        for (size_t at = 0; at < copy.size(); at += 65536)
            png_process_data(ctx, info, copy.data() + at,
                             uint32_t(std::min<size_t>(65536, copy.size() - at)));
    png_destroy_read_struct(&ctx, &info, nullptr);
    return stored;
}

}  // namespace

int main(int argc, char **argv) {
    int runs = 3;
    for (int i = 1; i + 1 < argc; ++i)
        if (std::string(argv[i]) == "--runs") runs = std::max(1, std::atoi(argv[i + 1]));
    struct Kind {
        const char *name, *type;
        Bytes data;
        bool keep;
    };
    // The text and palette payloads hold NUL bytes, so their strings carry explicit lengths; a
    // plain literal would end at the first NUL. The 11 bytes of sPLT, for instance, are the name
    // and its NUL (4), the sample depth 8, one RGBA entry (4) and its 16-bit frequency 7.
    const Kind kinds[] = {
        {"tEXt", "tEXt", of(std::string("Title\0x", 7)), false},
        {"zTXt", "zTXt",
         [] {
             Bytes b = of(std::string("Title\0\0", 7));
             Bytes z = compressed("x");
             b.insert(b.end(), z.begin(), z.end());
             return b;
         }(),
         false},
        {"iTXt", "iTXt", of(std::string("Title\0\0\0\0\0x", 11)), false},
        {"private", "prIv", {1, 2, 3}, true},
        {"sPLT", "sPLT", of(std::string("pal\0\x08\x01\x02\x03\x04\x00\x07", 11)), false},
    };
    std::printf("%-8s %8s %10s %12s %10s %12s\n", "kind", "chunks", "seq s", "seq us/chunk",
                "push s", "push us/chunk");
    int status = 0;
    for (const Kind &k : kinds)
        for (int count : {25000, 50000, 100000}) {
            const Bytes png = flood(k.type, k.data, count);
            uint32_t seq = 0, push = 0;
            // The result is a plain number without empty(), so median_seconds makes all its runs
            // even when a read gives 0.
            const double ts = bench::median_seconds(
                runs, [&] { return read_sequential(png, k.keep); }, seq);
            const double tp = bench::median_seconds(
                runs, [&] { return read_pushed(png, k.keep); }, push);
            // Both counts are those of the last run; one mismatch in any row makes the exit status
            // 1.
            if (seq != uint32_t(count) || push != uint32_t(count)) status = 1;
            std::printf("%-8s %8d %10.3f %12.3f %10.3f %12.3f%s\n", k.name, count, ts,
                        ts * 1e6 / count, tp, tp * 1e6 / count,
                        seq == uint32_t(count) && push == uint32_t(count) ? "" : "  (chunks lost)");
        }
    return status;
}
