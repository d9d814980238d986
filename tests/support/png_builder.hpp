// SPDX-License-Identifier: Zlib
// Fixture builder: PNG datastreams assembled chunk by chunk, with correct or
// deliberately wrong CRCs and lengths, and a reading session around them.
//
//   auto png = ztest::PngBuilder()
//                  .signature()
//                  .chunk("IHDR", ztest::ihdr_payload(2, 2, 8, COLOR_TYPE_GRAY))
//                  .chunk("IDAT", ztest::zlib_compress(ztest::gray8_rows(2, 2)))
//                  .chunk("tEXt", ztest::bytes("Title\0x", 7), ztest::BadCrc{})
//                  .chunk("IEND", {})
//                  .bytes();
//   ztest::ReadSession s(png);          // context + info records + memory source
//   bool failed = s.read_info();        // png_read_info under a return point
//   s.messages.warnings / s.messages.errors
#pragma once

#include "core/records.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include "support/harness.hpp"

namespace ztest {

using Bytes = std::vector<uint8_t>;

// Options of PngBuilder::chunk.
struct BadCrc {};  // store the correct CRC with its lowest bit flipped
struct ChunkFault {
    bool bad_crc = false;
    bool override_length = false;
    uint32_t length = 0;  // length field written instead of the data's size
};
inline ChunkFault bad_crc() { return ChunkFault{true, false, 0}; }
inline ChunkFault length_field(uint32_t length) { return ChunkFault{false, true, length}; }

class PngBuilder {
public:
    PngBuilder &signature();          // the 8 PNG signature bytes
    PngBuilder &raw(const Bytes &b);  // arbitrary bytes as they are
    // A chunk: length, type (4 bytes, taken as given), data, CRC over type and data.
    PngBuilder &chunk(const std::string &type, const Bytes &data, ChunkFault fault = {});
    PngBuilder &chunk(const std::string &type, const Bytes &data, BadCrc);
    // Shorthands for the usual critical chunks.
    PngBuilder &ihdr(uint32_t width, uint32_t height, int bit_depth, int color_type,
                     int interlace = 0);
    PngBuilder &plte(int entries);                 // entries of (i, i, i)
    PngBuilder &idat(const Bytes &filtered_rows);  // zlib-compressed
    PngBuilder &iend();

    const Bytes &bytes() const { return out_; }

private:
    Bytes out_;
};

// Big-endian encodings and byte strings.
Bytes be32(uint32_t v);
Bytes be16(uint16_t v);
Bytes bytes(const char *s, size_t n);  // n bytes, embedded zeros allowed
Bytes bytes(const std::string &s);
Bytes concat(std::initializer_list<Bytes> parts);

// CRC-32 of a chunk's type and data, as stored after the data.
uint32_t chunk_crc(const std::string &type, const Bytes &data);

// The 13 IHDR data bytes.
Bytes ihdr_payload(uint32_t width, uint32_t height, int bit_depth, int color_type,
                   int interlace = 0, int compression = 0, int filter = 0);

// A zlib datastream of `raw` (zlib's compress at the default level).
Bytes zlib_compress(const Bytes &raw);

// Filtered rows of an 8-bit gray image: each row a 0 filter byte and `width`
// pixel bytes (x + y) & 0xff.  Feed to zlib_compress / idat.
Bytes gray8_rows(uint32_t width, uint32_t height);

// zTXt data: keyword, 0, method byte, compressed text.
Bytes ztxt_payload(const std::string &keyword, const std::string &text, uint8_t method = 0);
// iTXt data: keyword, 0, flag, method, language, 0, translated keyword, 0,
// text (compressed when `compressed`).
Bytes itxt_payload(const std::string &keyword, const std::string &text, bool compressed,
                   const std::string &language = "", const std::string &translated = "");

// A complete valid 8-bit gray image, signature to IEND.
Bytes tiny_gray_png(uint32_t width = 2, uint32_t height = 2);

// A read context whose warnings and errors land in `messages`, an info record
// and an end info record, reading from `source`.  Destroys all at scope end.
struct ReadSession {
    explicit ReadSession(const Bytes &png);
    ~ReadSession();
    ReadSession(const ReadSession &) = delete;
    ReadSession &operator=(const ReadSession &) = delete;

    // Operations under a return point; each returns true when it raised an error.
    bool read_info();
    bool read_end();  // into end_info; rows must have been read, or the image data be empty

    Messages messages;
    MemorySource source;
    png_context *ctx = nullptr;
    png_info_record *info = nullptr;
    png_info_record *end_info = nullptr;
};

}  // namespace ztest
