// SPDX-License-Identifier: Zlib
#include "support/png_builder.hpp"

#include <zlib.h>

#include <cstring>
#include <stdexcept>

namespace ztest {

namespace {
// Assembles PNG datastreams in memory and reads them back for tests. The builder's shorthands all
// go through chunk(), which appends to one growing buffer, while the payload functions return
// chunk data alone, ready to pass to it. Chunks land in the order of the calls and nothing checks
// that order or the values, so malformed streams can be built too. ReadSession then points a read
// context at such a stream; call read_info() before read_end().
void append(Bytes &out, const Bytes &b) { out.insert(out.end(), b.begin(), b.end()); }
// A type of another size would shift the data and CRC behind it, so it is refused by exception.
Bytes type_bytes(const std::string &type) {
    if (type.size() != 4) throw std::invalid_argument("chunk type must have 4 bytes");
    return Bytes(type.begin(), type.end());
}
}  // namespace

// Shifts make the result independent of host byte order: 0x01020304 gives 01 02 03 04.
Bytes be32(uint32_t v) { return {uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }
Bytes be16(uint16_t v) { return {uint8_t(v >> 8), uint8_t(v)}; }
Bytes bytes(const char *s, size_t n) { return Bytes(s, s + n); }
Bytes bytes(const std::string &s) { return Bytes(s.begin(), s.end()); }
Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts) append(out, p);
    return out;
}

uint32_t chunk_crc(const std::string &type, const Bytes &data) {
    Bytes t = type_bytes(type);
    uLong crc = crc32(0, nullptr, 0);
    crc = crc32(crc, t.data(), uInt(t.size()));
    // An empty vector may hand out a null pointer, and zlib's crc32 answers null with its start
    // value, which would drop the type bytes already summed.
    if (!data.empty()) crc = crc32(crc, data.data(), uInt(data.size()));
    return uint32_t(crc);
}

PngBuilder &PngBuilder::signature() {
    append(out_, {137, 80, 78, 71, 13, 10, 26, 10});
    return *this;
}

PngBuilder &PngBuilder::raw(const Bytes &b) {
    append(out_, b);
    return *this;
}

PngBuilder &PngBuilder::chunk(const std::string &type, const Bytes &data, ChunkFault fault) {
    // An override changes this field alone: length 100 with 3 data bytes still appends 15 bytes,
    // and the CRC still covers the 3 real ones.
    append(out_, be32(fault.override_length ? fault.length : uint32_t(data.size())));
    append(out_, type_bytes(type));
    append(out_, data);
    uint32_t crc = chunk_crc(type, data);
    append(out_, be32(fault.bad_crc ? crc ^ 1u : crc));
    return *this;
}

PngBuilder &PngBuilder::chunk(const std::string &type, const Bytes &data, BadCrc) {
    return chunk(type, data, bad_crc());
}

PngBuilder &PngBuilder::ihdr(uint32_t width, uint32_t height, int bit_depth, int color_type,
                             int interlace) {
    return chunk("IHDR", ihdr_payload(width, height, bit_depth, color_type, interlace));
}

PngBuilder &PngBuilder::plte(int entries) {
    Bytes data;
    // Entries past 255 wrap, so entry 256 is (0, 0, 0) again; a count of zero or less gives an
    // empty PLTE.
    for (int i = 0; i < entries; ++i) append(data, {uint8_t(i), uint8_t(i), uint8_t(i)});
    return chunk("PLTE", data);
}

PngBuilder &PngBuilder::idat(const Bytes &filtered_rows) {
    return chunk("IDAT", zlib_compress(filtered_rows));
}

PngBuilder &PngBuilder::iend() { return chunk("IEND", {}); }

Bytes ihdr_payload(uint32_t width, uint32_t height, int bit_depth, int color_type, int interlace,
                   int compression, int filter) {
    return concat({be32(width),
                   be32(height),
                   {uint8_t(bit_depth), uint8_t(color_type), uint8_t(compression), uint8_t(filter),
                    uint8_t(interlace)}});
}

Bytes zlib_compress(const Bytes &raw) {
    // compress() takes the capacity in size and replaces it with the length written, hence the
    // resize after it.
    uLongf size = compressBound(uLong(raw.size()));
    Bytes out(size);
    if (compress(out.data(), &size, raw.data(), uLong(raw.size())) != Z_OK)
        throw std::runtime_error("zlib compress failed");
    out.resize(size);
    return out;
}

// A row takes width + 1 bytes. For 2x2 the result is 0 0 1, then 0 1 2.
Bytes gray8_rows(uint32_t width, uint32_t height) {
    Bytes rows;
    for (uint32_t y = 0; y < height; ++y) {
        rows.push_back(0);
        for (uint32_t x = 0; x < width; ++x) rows.push_back(uint8_t(x + y));
    }
    return rows;
}

// The method argument changes only the stored byte; the text is a zlib stream whatever it says.
Bytes ztxt_payload(const std::string &keyword, const std::string &text, uint8_t method) {
    return concat({bytes(keyword), {0, method}, zlib_compress(bytes(text))});
}

// Empty language and translated strings still leave their separators: keyword "A" with plain text
// "b" gives 41 00 00 00 00 00 62.
Bytes itxt_payload(const std::string &keyword, const std::string &text, bool compressed,
                   const std::string &language, const std::string &translated) {
    return concat({bytes(keyword),
                   {0, uint8_t(compressed ? 1 : 0), 0},
                   bytes(language),
                   {0},
                   bytes(translated),
                   {0},
                   compressed ? zlib_compress(bytes(text)) : bytes(text)});
}

Bytes tiny_gray_png(uint32_t width, uint32_t height) {
    return PngBuilder()
        .signature()
        .ihdr(width, height, 8, COLOR_TYPE_GRAY)
        .idat(gray8_rows(width, height))
        .iend()
        .bytes();
}

ReadSession::ReadSession(const Bytes &png) {
    source.bytes = png;
    // The context keeps the address of messages, so the session must stay where it was built;
    // copying is deleted for that reason.
    ctx = png_create_read_struct("1.4.2", &messages, record_error, record_warning);
    info = png_create_info_struct(ctx);
    end_info = png_create_info_struct(ctx);
    use_memory_source(ctx, &source);
}

// Runs before the members are destroyed, so messages and source outlive the context that refers to
// them.
ReadSession::~ReadSession() { png_destroy_read_struct(&ctx, &info, &end_info); }

bool ReadSession::read_info() {
    return raises(ctx, [&] { png_read_info(ctx, info); });
}

bool ReadSession::read_end() {
    return raises(ctx, [&] { png_read_end(ctx, end_info); });
}

}  // namespace ztest
