// SPDX-License-Identifier: Zlib
// Keyword cleaning, payload compression and the tEXt, zTXt and iTXt writers.
#include "core/context.hpp"
#include "platform/zlib_routes.hpp"
#include "write/ancillary.hpp"

#include <cstdio>
#include <cstring>

namespace zedara {

namespace {

constexpr uint32_t keyword_max = 79;
// Serves as the separator byte in iTXt and as a non-null address for an empty stored payload.
constexpr uint8_t zero_byte[1] = {0};

// Latin-1 printable: 0x20-0x7E and 0xA1-0xFF.
constexpr bool is_keyword_byte(uint8_t c) { return (c >= 0x20 && c <= 0x7E) || c >= 0xA1; }

// The text takes 31 bytes with its terminator, so it fits the buffer.
void warn_invalid_character(png_context *ctx, uint8_t c) {
    char message[40];
    std::snprintf(message, sizeof message, "invalid keyword character 0x%02X", c);
    png_warning(ctx, message);
}

// Trailing, leading and repeated interior spaces of a copy of `length` bytes;
// returns the cleaned length, the cleaned text at the front of `copy`.
uint32_t squeeze_spaces(png_context *ctx, char *copy, uint32_t length) {
    // length must be at least 1 here, or this would read before the copy; png_check_keyword turns
    // empty keys away first. As an example, "  a  b " goes from 7 to 6 without the trailing space,
    // to 4 without the leading ones, and to 3 as "a b".
    if (copy[length - 1] == ' ') {
        png_warning(ctx, "trailing spaces removed from keyword");
        while (length > 0 && copy[length - 1] == ' ') copy[--length] = '\0';
    }
    const char *src = copy;
    if (*src == ' ') {
        png_warning(ctx, "leading spaces removed from keyword");
        while (*src == ' ') {
            ++src;
            --length;
        }
    }
    // dst never passes src, so the text can be closed up in place. Of a run of spaces only the
    // first is kept.
    char *dst = copy;
    bool after_space = false;
    bool removed_interior = false;
    for (; *src != '\0'; ++src) {
        if (*src == ' ' && after_space) {
            --length;
            removed_interior = true;
            continue;
        }
        after_space = *src == ' ';
        *dst++ = *src;
    }
    *dst = '\0';
    if (removed_interior) png_warning(ctx, "extra interior spaces removed from keyword");
    return length;
}

// The block array is also parked on the context while it exists, so that
// destruction frees it when the caller's sink raises an error mid-chunk.
void park_blocks(png_context *ctx, const png_deflate_output *out) {
    ctx->pending_text_blocks = out->blocks;
    ctx->pending_text_block_count = out->block_count;
}

// Frees the saved blocks and their array, then parks the emptied record, so that the context does
// not keep pointers to freed memory. It also runs on a record that has no blocks.
void free_blocks(png_context *ctx, png_deflate_output *out) {
    for (int i = 0; i < out->block_count; ++i) free_and_null(ctx, out->blocks[i]);
    free_and_null(ctx, out->blocks);
    out->block_count = 0;
    out->block_capacity = 0;
    park_blocks(ctx, out);
}

// Blocks are released before the jump: the record lives in the writer's frame.
[[noreturn]] void fail(png_context *ctx, png_deflate_output *out, const char *message) {
    free_blocks(ctx, out);
    png_error(ctx, message);
}

[[noreturn]] void fail_zlib(png_context *ctx, png_deflate_output *out) {
    fail(ctx, out, ctx->zstream.msg != nullptr ? ctx->zstream.msg : "zlib error");
}

// Whatever the buffer held is overwritten by the next deflate call, so it must have been copied or
// written out before.
void restart_output(png_context *ctx) {
    ctx->zstream.next_out = ctx->compression_buffer;
    ctx->zstream.avail_out = ctx->compression_buffer_size;
}

// The buffer is full: keep a copy of it and start it over.
void save_full_buffer(png_context *ctx, png_deflate_output *out) {
    // The array grows by four entries at a time, from 0 to 4 to 8. The allocations here report
    // failure as null instead of raising an error, which lets fail() release the earlier blocks
    // first.
    if (out->block_count == out->block_capacity) {
        int capacity = out->block_count + 4;
        auto **grown = static_cast<uint8_t **>(
            malloc_null_ok(ctx, uint32_t(capacity) * uint32_t(sizeof(uint8_t *))));
        if (grown == nullptr) fail(ctx, out, "Out of Memory");
        if (out->blocks != nullptr) {
            std::memcpy(grown, out->blocks, size_t(out->block_count) * sizeof(uint8_t *));
            png_free(ctx, out->blocks);
        }
        out->blocks = grown;
        out->block_capacity = capacity;
    }
    // Every saved block is exactly one full buffer long, so no lengths are recorded; the size sum
    // and the writer both count on that.
    auto *block = static_cast<uint8_t *>(malloc_null_ok(ctx, ctx->compression_buffer_size));
    if (block == nullptr) fail(ctx, out, "Out of Memory");
    std::memcpy(block, ctx->compression_buffer, ctx->compression_buffer_size);
    out->blocks[out->block_count++] = block;
    // Parked again after each block, since the count has grown and the array may have moved.
    park_blocks(ctx, out);
    restart_output(ctx);
}

}  // namespace

uint32_t text_length(const char *text) { return text == nullptr ? 0 : uint32_t(std::strlen(text)); }

// Cleans a keyword into a fixed record and frees the heap copy at once, so callers have nothing to
// release. On failure the record is left as an empty string of length 0, which png_write_iTXt goes
// on to use for a missing language.
bool take_keyword(png_context *ctx, const char *keyword, CleanKeyword *out) {
    out->text[0] = '\0';
    out->length = 0;
    char *copy = nullptr;
    int length = png_check_keyword(ctx, keyword, &copy);
    if (length <= 0 || copy == nullptr) {
        png_free(ctx, copy);
        return false;
    }
    // png_check_keyword returns at most 79, so the text and its terminator need 80 bytes.
    std::memcpy(out->text, copy, uint32_t(length));
    out->text[length] = '\0';
    out->length = uint32_t(length);
    png_free(ctx, copy);
    return true;
}

}  // namespace zedara

using namespace zedara;

extern "C" {

// Returns the cleaned length, 1 to 79, and hands the caller a copy in *new_key that must be
// released with png_free. On every failure it returns 0 and leaves *new_key null when new_key
// itself is given. The source string is not changed.
int png_check_keyword(png_context *ctx, const char *keyword, char **new_key) {
    if (new_key == nullptr) return 0;
    *new_key = nullptr;
    if (ctx == nullptr) return 0;
    if (keyword == nullptr || keyword[0] == '\0') {
        png_warning(ctx, "zero length keyword");
        return 0;
    }
    // The copy is two bytes longer than the text, so 0xFFFFFFFD is the largest length whose
    // allocation size still fits 32 bits.
    size_t source_length = std::strlen(keyword);
    // A key too long for a 32-bit size cannot be copied at all.
    char *copy = source_length <= 0xFFFFFFFDu
                     ? static_cast<char *>(png_malloc_warn(ctx, uint32_t(source_length + 2)))
                     : nullptr;
    if (copy == nullptr) {
        png_warning(ctx, "Out of memory while procesing keyword");
        return 0;
    }
    uint32_t length = uint32_t(source_length);
    // An invalid character becomes a space and is then treated like any other by squeeze_spaces: a
    // control character between "a" and " b" first gives two spaces, then one. Each such character
    // brings its own warning.
    for (uint32_t i = 0; i < length; ++i) {
        auto c = uint8_t(keyword[i]);
        if (is_keyword_byte(c)) {
            copy[i] = char(c);
        } else {
            warn_invalid_character(ctx, c);
            copy[i] = ' ';
        }
    }
    copy[length] = '\0';
    copy[length + 1] = '\0';
    length = squeeze_spaces(ctx, copy, length);
    // Reached by a key made up only of spaces or invalid characters.
    if (length == 0) {
        png_free(ctx, copy);
        png_warning(ctx, "Zero length keyword");
        return 0;
    }
    // The limit is checked after squeezing, so spaces that were removed do not count toward it.
    if (length > keyword_max) {
        png_warning(ctx, "keyword length must be 1 - 79 characters");
        copy[keyword_max] = '\0';
        length = keyword_max;
    }
    *new_key = copy;
    return int(length);
}

// Prepares a payload and returns its size, which the chunk header needs before any data.
// Compressed output stays split: full buffers in out->blocks, the tail in compression_buffer.
// Nothing else may use the stream or that buffer until png_write_compressed_data_out has run. A
// stored payload is only pointed to, so it must stay alive until then.
uint32_t png_text_compress(png_context *ctx, const uint8_t *payload, uint32_t length,
                           int compression, png_deflate_output *out) {
    if (ctx == nullptr || out == nullptr) return 0;
    // Callers pass an uninitialized record; clearing it makes a null input stand for compressed
    // data.
    std::memset(out, 0, sizeof *out);
    if (payload == nullptr) length = 0;
    if (compression == TEXT_COMPRESSION_NONE) {
        // A stored payload is marked by a non-null input, even when empty.
        out->input = payload != nullptr ? payload : zero_byte;
        out->input_len = length;
        return length;
    }
    // An unknown type only brings a warning; the payload is still compressed.
    if (compression > ITXT_COMPRESSION_zTXt) {
        char message[50];
        std::snprintf(message, sizeof message, "Unknown compression type %d", compression);
        png_warning(ctx, message);
    }
    z_stream &zs = ctx->zstream;
    zs.next_in = const_cast<Bytef *>(payload);
    zs.avail_in = length;
    restart_output(ctx);
    // An empty payload skips this loop, and Z_FINISH below still produces a valid empty stream.
    while (zs.avail_in > 0) {
        if (z_deflate(&zs, Z_NO_FLUSH) != Z_OK) fail_zlib(ctx, out);
        if (zs.avail_out == 0) save_full_buffer(ctx, out);
    }
    // Z_OK means that the stream has not ended yet. After Z_STREAM_END the tail is left in the
    // buffer, even if it fills it exactly.
    for (;;) {
        int ret = z_deflate(&zs, Z_FINISH);
        if (ret == Z_STREAM_END) break;
        if (ret != Z_OK) fail_zlib(ctx, out);
        if (zs.avail_out == 0) save_full_buffer(ctx, out);
    }
    // Full blocks plus the tail: with a buffer of 8192 bytes, two blocks and 8000 bytes free, the
    // size is 16384 + 192 = 16576.
    uint32_t size = uint32_t(out->block_count) * ctx->compression_buffer_size;
    if (zs.avail_out < ctx->compression_buffer_size)
        size += ctx->compression_buffer_size - zs.avail_out;
    return size;
}

// Writes the payload that png_text_compress prepared, in the same order and with the same total,
// inside a chunk the caller has opened. The stored case returns early because it never touched the
// stream.
void png_write_compressed_data_out(png_context *ctx, png_deflate_output *out) {
    if (ctx == nullptr || out == nullptr) return;
    if (out->input != nullptr) {
        png_write_chunk_data(ctx, out->input, out->input_len);
        return;
    }
    // Each block is freed as soon as it is written; the array itself goes afterwards.
    for (int i = 0; i < out->block_count; ++i) {
        png_write_chunk_data(ctx, out->blocks[i], ctx->compression_buffer_size);
        free_and_null(ctx, out->blocks[i]);
    }
    free_blocks(ctx, out);
    if (ctx->zstream.avail_out < ctx->compression_buffer_size)
        png_write_chunk_data(ctx, ctx->compression_buffer,
                             ctx->compression_buffer_size - ctx->zstream.avail_out);
    // The tail size is taken from avail_out before this reset, which readies the stream for its
    // next use.
    z_deflate_reset(&ctx->zstream);
    ctx->zstream.data_type = Z_BINARY;
}

// The length is measured from the text itself; the last argument is ignored. The chunk holds the
// keyword, one separator and the text without a terminator: "Title" with "Hi" gives 5 + 1 + 2 = 8
// bytes.
void png_write_tEXt(png_context *ctx, const char *key, const char *text, uint32_t) {
    if (ctx == nullptr) return;
    CleanKeyword keyword;
    if (!take_keyword(ctx, key, &keyword)) return;
    uint32_t length = text_length(text);
    png_write_chunk_start(ctx, chunk_type("tEXt"), keyword.length + 1 + length);
    write_keyword(ctx, keyword);
    png_write_chunk_data(ctx, reinterpret_cast<const uint8_t *>(text), length);
    png_write_chunk_end(ctx);
}

void png_write_zTXt(png_context *ctx, const char *key, const char *text, uint32_t,
                    int compression) {
    if (ctx == nullptr) return;
    CleanKeyword keyword;
    if (!take_keyword(ctx, key, &keyword)) return;
    uint32_t length = text_length(text);
    // Empty text or text not to be compressed is written as a plain tEXt chunk, using the keyword
    // cleaned above.
    if (length == 0 || compression == TEXT_COMPRESSION_NONE) {
        png_write_tEXt(ctx, keyword.text, text, 0);
        return;
    }
    png_deflate_output payload;
    // Compression comes before the chunk start, because the chunk length has to be known first.
    uint32_t size = png_text_compress(ctx, reinterpret_cast<const uint8_t *>(text), length,
                                      compression, &payload);
    // The 2 covers the keyword's separator and the method byte.
    png_write_chunk_start(ctx, chunk_type("zTXt"), keyword.length + 2 + size);
    write_keyword(ctx, keyword);
    const uint8_t method = uint8_t(compression);
    png_write_chunk_data(ctx, &method, 1);
    png_write_compressed_data_out(ctx, &payload);
    png_write_chunk_end(ctx);
}

void png_write_iTXt(png_context *ctx, int compression, const char *key, const char *lang,
                    const char *lang_key, const char *text) {
    if (ctx == nullptr) return;
    CleanKeyword keyword;
    if (!take_keyword(ctx, key, &keyword)) return;
    CleanKeyword language;
    // Unlike a bad keyword, a bad or missing language does not stop the chunk; the field is
    // written empty.
    if (!take_keyword(ctx, lang, &language)) png_warning(ctx, "Empty language field in iTXt chunk");
    uint32_t translated_length = text_length(lang_key);
    uint32_t length = text_length(text);

    // The flag byte says "not compressed" for -1 as for 1, so -1 is stored
    // too; values at or below 0 all compress alike (and stay clear of overflow).
    bool stored = compression == ITXT_COMPRESSION_NONE || compression == TEXT_COMPRESSION_NONE;
    // Positive iTXt values are shifted down to the numbering png_text_compress expects, so 2
    // becomes 0.
    int payload_compression = stored
                                  ? TEXT_COMPRESSION_NONE
                                  : (compression > 0 ? compression - 2 : TEXT_COMPRESSION_zTXt_WR);
    png_deflate_output payload;
    uint32_t size = png_text_compress(ctx, reinterpret_cast<const uint8_t *>(text), length,
                                      payload_compression, &payload);

    // The 5 covers the flag, the method and the separators after the keyword, the language and the
    // translated keyword. "Title", "en", no translation and a stored "Hi" give 5 + 2 + 0 + 2 + 5 =
    // 14.
    png_write_chunk_start(ctx, chunk_type("iTXt"),
                          keyword.length + language.length + translated_length + size + 5);
    write_keyword(ctx, keyword);
    const uint8_t flag_and_method[2] = {uint8_t(stored ? 0 : 1), 0};
    png_write_chunk_data(ctx, flag_and_method, 2);
    write_keyword(ctx, language);
    png_write_chunk_data(ctx, reinterpret_cast<const uint8_t *>(lang_key), translated_length);
    // The translated keyword is written as raw data, so its separator has to follow separately.
    // The text after it runs to the chunk's end and needs none.
    png_write_chunk_data(ctx, zero_byte, 1);
    png_write_compressed_data_out(ctx, &payload);
    png_write_chunk_end(ctx);
}

}  // extern "C"
