// SPDX-License-Identifier: Zlib
// zpng's use of the library: whole-image decoding into memory, with the
// messages met, and an independent walk over a file's chunks.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct png_context;

namespace zpng {

using Bytes = std::vector<uint8_t>;

// What the rows are turned into before they are handed over.
enum class Form {
    native,  // as stored (palette indices, packed low depths, 16-bit kept)
    pam,     // palette expanded, transparency as alpha; gray below 8 bits unpacked
    ppm,     // as pam, then gray widened to RGB and alpha dropped
    pgm,     // gray only, alpha dropped; gray below 8 bits unpacked
};

// The largest image zpng decodes, checked from the header before any
// pixel memory is taken; raised with --max-pixels and --max-memory.
struct Limits {
    uint64_t max_pixels = uint64_t(1) << 28;  // 16384 x 16384
    uint64_t max_memory = uint64_t(1) << 30;  // bytes of decoded rows
    uint32_t chunk_memory = 64u << 20;        // one chunk's decompressed data
};
extern Limits limits;

// Why an image of this size and row length is refused, or "" when it fits.
std::string limit_refusal(uint32_t width, uint32_t height, uint32_t rowbytes);

// A read context with zpng's limits (the chunk memory limit among them).
void apply_read_limits(png_context *ctx);

struct TextEntry {
    std::string chunk;  // tEXt, zTXt or iTXt
    std::string key;
    std::string text;
};

struct Decoded {
    // the header
    uint32_t width = 0, height = 0;
    int bit_depth = 0, color_type = 0, interlace = 0;
    bool has_transparency = false;  // a tRNS chunk
    // the rows as delivered
    int out_bit_depth = 0, out_channels = 0, out_color_type = 0;
    uint32_t rowbytes = 0;
    uint32_t sample_max = 0;  // largest sample value the rows can hold
    Bytes pixels;
    std::vector<TextEntry> texts;
    std::vector<std::string> warnings;
    std::string error;        // empty when the image decoded
    bool over_limit = false;  // refused by `limits` before the rows were read
};

// Decodes the whole datastream with the sequential reader.
Decoded decode_sequential(const Bytes &png, Form form);

// Decodes it with the push reader, handing it over `piece` bytes at a time.
Decoded decode_progressive(const Bytes &png, Form form, size_t piece);

// One chunk as it stands in the file.
struct ChunkEntry {
    std::string type;
    uint32_t length = 0;
    size_t offset = 0;  // of the length field in the file
    bool crc_ok = false;
    bool truncated = false;
    uint32_t crc_stored = 0, crc_computed = 0;  // when not truncated
};

// The chunks after the signature, up to IEND or the end of the bytes;
// `end` receives the offset after the last whole chunk.  False when the
// signature is not a PNG signature.
bool walk_chunks(const Bytes &png, std::vector<ChunkEntry> &chunks, size_t *end = nullptr);

// CRC-32 of the delivered rows, the pixel checksum zpng prints.
uint32_t pixel_checksum(const Decoded &d);

const char *color_type_name(int color_type);

}  // namespace zpng
