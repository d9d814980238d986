// SPDX-License-Identifier: Zlib
// Chunk-level rewriting for the optimizer: new colour chunks and image data
// in place of the old, everything else copied byte for byte.
#include "png_rebuild.hpp"

#include <zedara/png.h>
#include <zlib.h>

#include <algorithm>
#include <cstring>

namespace zpng {
namespace {

// Takes a parsed PNG apart into chunks and puts it together again around new image data, working
// on bytes and decoding no pixels. read_original fills an Original, colour_chunks_for turns a
// target format into chunk payloads, and rebuilt_png walks the old chunk list and swaps those
// payloads in. The steps must run in that order, since the later two read the IHDR payload and the
// chunk offsets found by the first. The Original holds a pointer to the input bytes, so those must
// outlive it. stripped_png stands apart and just drops chunks.
constexpr const char *safe_kept[] = {"gAMA", "cHRM", "sRGB", "iCCP", "cICP",
                                     "mDCV", "cLLI", "sBIT", "pHYs"};
// Without tRNS the pixels would lose their alpha or key, and without the other three an animation
// would lose its frames, so even Strip::all leaves these in.
constexpr const char *always_kept[] = {"tRNS", "acTL", "fcTL", "fdAT"};

bool listed(const std::string &type, const char *const *begin, const char *const *end) {
    return std::any_of(begin, end, [&](const char *t) { return type == t; });
}

uint16_t u16(const uint8_t *p) { return uint16_t(p[0] << 8 | p[1]); }
void put16(Bytes &b, uint32_t v) {
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}
void put32(Bytes &b, uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(uint8_t(v >> s));
}

// The CRC covers the type and the payload but not the length, so start is taken after the length
// is written and the sum runs over n + 4 bytes.
void put_chunk(Bytes &out, const char *type, const uint8_t *data, size_t n) {
    put32(out, uint32_t(n));
    const size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data, data + n);
    put32(out, uint32_t(crc32(0, out.data() + start, uInt(n + 4))));
}

// A chunk's offset is that of its length field, so the payload begins 8 bytes on, after 4 bytes of
// length and 4 of type.
const uint8_t *data_of(const Original &o, const ChunkEntry &c) {
    return o.png->data() + c.offset + 8;
}

// Gives the first chunk of that type. The pointer leads into o.chunks and is good while that
// vector is left alone.
const ChunkEntry *find(const Original &o, const char *type) {
    for (const ChunkEntry &c : o.chunks)
        if (c.type == type) return &c;
    return nullptr;
}

// A sample of `depth` bits widened to 16.
uint32_t to16(uint32_t v, int depth) { return v * (65535u / ((1u << depth) - 1)); }

// The original's bKGD as 16-bit RGB; false when there is none.
bool background16(const Original &o, uint32_t rgb[3]) {
    const ChunkEntry *c = find(o, "bKGD");
    if (c == nullptr) return false;
    const uint8_t *p = data_of(o, *c);
    const Format &f = o.format;
    if (f.color_type == PNG_COLOR_TYPE_PALETTE) {
        // A palette image's bKGD is an index. One past the end of PLTE names no colour and counts
        // as no background.
        if (c->length < 1 || p[0] >= f.palette.size()) return false;
        const PaletteColour &e = f.palette[p[0]];
        rgb[0] = e.red * 257u, rgb[1] = e.green * 257u, rgb[2] = e.blue * 257u;
    } else if (!(f.color_type & PNG_COLOR_MASK_COLOR)) {
        if (c->length < 2) return false;
        // The value is stored in 16 bits whatever the depth, so the bits above the depth are
        // masked off first. At 4 bits a stored 5 becomes 5 * 4369 = 21845.
        rgb[0] = rgb[1] = rgb[2] = to16(u16(p) & ((1u << f.bit_depth) - 1), f.bit_depth);
    } else {
        if (c->length < 6) return false;
        for (int i = 0; i < 3; ++i)
            rgb[i] = to16(u16(p + 2 * i) & ((1u << f.bit_depth) - 1), f.bit_depth);
    }
    return true;
}

bool background_in(const Format &f, const uint32_t rgb[3], Bytes &out) {
    if (f.color_type == PNG_COLOR_TYPE_PALETTE) {
        // The first entry with the same red, green and blue is taken. Alpha is not compared, as
        // bKGD has none.
        for (size_t i = 0; i < f.palette.size(); ++i) {
            const PaletteColour &e = f.palette[i];
            if (e.red * 257u == rgb[0] && e.green * 257u == rgb[1] && e.blue * 257u == rgb[2]) {
                out.push_back(uint8_t(i));
                return true;
            }
        }
        return false;
    }
    const uint32_t unit = 65535u / ((1u << f.bit_depth) - 1);
    const bool gray = !(f.color_type & PNG_COLOR_MASK_COLOR);
    for (int i = 0; i < (gray ? 1 : 3); ++i) {
        // The colour fits if it is a multiple of the new depth's step. 21845 is 85 * 257, so it
        // becomes 85 at 8 bits; at 1 bit the step is 65535, there is a rest, and the format is
        // refused. Gray also needs three equal channels.
        if (rgb[i] % unit != 0 || (gray && (rgb[1] != rgb[0] || rgb[2] != rgb[0]))) return false;
        put16(out, rgb[i] / unit);
    }
    return true;
}

// The original's sBIT carried over: colour bits as the most of the
// original's colour channels, alpha's own or the full depth, each at most
// the new sample depth.
Bytes significant_bits_in(const Original &o, const Format &f) {
    const ChunkEntry *c = find(o, "sBIT");
    if (c == nullptr || c->length == 0) return {};
    const uint8_t *p = data_of(o, *c);
    const int old_type = o.format.color_type;
    // The palette type carries the colour bit too, so its sBIT is read as three values, like RGB.
    const bool old_colour = (old_type & PNG_COLOR_MASK_COLOR) != 0;
    const int colour_values = old_colour ? 3 : 1;
    if (c->length < uint32_t(colour_values)) return {};
    uint8_t colour = 0;
    for (int i = 0; i < colour_values; ++i) colour = std::max(colour, p[i]);
    const bool old_alpha =
        (old_type & PNG_COLOR_MASK_ALPHA) != 0 && c->length > uint32_t(colour_values);
    // A palette's entries are 8-bit samples even when its indices take 1, 2 or 4 bits.
    const int depth = f.color_type == PNG_COLOR_TYPE_PALETTE ? 8 : f.bit_depth;
    auto clamp = [depth](int v) { return uint8_t(std::clamp(v, 1, depth)); };
    Bytes out;
    const bool gray = !(f.color_type & PNG_COLOR_MASK_COLOR);
    // From colour to colour each channel keeps its own value. The maximum serves where channels
    // merge into gray, or where one gray value must fill three.
    for (int i = 0; i < (gray ? 1 : 3); ++i)
        out.push_back(clamp(old_colour && !gray ? p[i] : colour));
    if (f.color_type & PNG_COLOR_MASK_ALPHA)
        out.push_back(clamp(old_alpha ? p[colour_values] : depth));
    return out;
}

}  // namespace

bool chunk_kept(const std::string &type, Strip strip) {
    // A capital first letter, with bit 0x20 clear, marks a critical chunk: IDAT stays under every
    // setting, while tEXt goes on to the lists below.
    if (strip == Strip::none || (type.size() == 4 && !(type[0] & 0x20))) return true;
    if (listed(type, std::begin(always_kept), std::end(always_kept))) return true;
    return strip == Strip::safe && listed(type, std::begin(safe_kept), std::end(safe_kept));
}

bool read_original(const Bytes &png, Original &o, std::string &error) {
    o.png = &png;
    size_t end = 0;
    if (!walk_chunks(png, o.chunks, &end)) {
        error = "not a PNG file";
        return false;
    }
    // The rest of the code reads 13 bytes at chunks[0] without asking again, so the header's place
    // and length are settled here.
    if (o.chunks.empty() || o.chunks[0].type != "IHDR" || o.chunks[0].length != 13 ||
        o.chunks.back().type != "IEND" || o.chunks.back().truncated) {
        error = "the chunk stream is not whole";
        return false;
    }
    const uint8_t *h = data_of(o, o.chunks[0]);
    o.format.bit_depth = h[8];
    o.format.color_type = h[9];
    o.interlace = h[12];
    // Entries are read three bytes at a time and a remainder is ignored. They start opaque; tRNS
    // lowers their alpha below.
    if (const ChunkEntry *plte = find(o, "PLTE"))
        for (uint32_t i = 0; i + 3 <= plte->length; i += 3) {
            const uint8_t *e = data_of(o, *plte) + i;
            o.format.palette.push_back({e[0], e[1], e[2], 255});
        }
    const ChunkEntry *trns = find(o, "tRNS");
    const int ct = o.format.color_type;
    // tRNS may be shorter than the palette, and the entries it does not reach keep alpha 255.
    // Values beyond the palette are ignored.
    if (trns != nullptr && ct == PNG_COLOR_TYPE_PALETTE)
        for (uint32_t i = 0; i < trns->length && i < o.format.palette.size(); ++i)
            o.format.palette[i].alpha = data_of(o, *trns)[i];
    // For gray and RGB, tRNS is a colour key of one or three 16-bit samples. The types with an
    // alpha channel have none, hence 0.
    const uint32_t key_bytes = ct == PNG_COLOR_TYPE_GRAY ? 2 : ct == PNG_COLOR_TYPE_RGB ? 6 : 0;
    if (trns != nullptr && key_bytes != 0 && trns->length >= key_bytes) {
        o.format.keyed = true;
        for (uint32_t i = 0; i < key_bytes / 2; ++i)
            o.format.key[i] = u16(data_of(o, *trns) + 2 * i);
    }
    return true;
}

bool colour_chunks_for(const Original &o, const Format &f, bool interlace, ColourChunks &out,
                       std::string &why) {
    out = ColourChunks{};
    const uint8_t *h = data_of(o, o.chunks[0]);
    out.ihdr.assign(h, h + 13);
    out.ihdr[8] = uint8_t(f.bit_depth);
    out.ihdr[9] = uint8_t(f.color_type);
    out.ihdr[12] = interlace ? 1 : 0;
    // The test is on the address, not the value: the caller must pass o.format itself to have the
    // old colour chunks copied. An equal copy would have them built anew.
    if (&f == &o.format) {
        out.same_as_original = true;
        return true;
    }
    for (const PaletteColour &e : f.palette)
        out.plte.insert(out.plte.end(), {e.red, e.green, e.blue});
    // alphas ends one past the last entry that is not opaque, so trailing 255s are left out.
    // Alphas 0, 128, 255, 255 give a tRNS of two bytes, and a fully opaque palette gives none.
    size_t alphas = 0;
    for (size_t i = 0; i < f.palette.size(); ++i)
        if (f.palette[i].alpha != 255) alphas = i + 1;
    for (size_t i = 0; i < alphas; ++i) out.trns.push_back(f.palette[i].alpha);
    if (f.keyed)
        for (int i = 0; i < ((f.color_type & PNG_COLOR_MASK_COLOR) ? 3 : 1); ++i)
            put16(out.trns, f.key[i]);
    uint32_t background[3];
    // No background at all is fine and leaves bkgd empty; a background that the format cannot
    // express makes the whole format unusable.
    if (background16(o, background) && !background_in(f, background, out.bkgd)) {
        why = "its bKGD colour has no place in " + f.text();
        return false;
    }
    out.sbit = significant_bits_in(o, f);
    return true;
}

Bytes rebuilt_png(const Original &o, const ColourChunks &colour, const Bytes &zlib, Strip strip) {
    Bytes out(o.png->begin(), o.png->begin() + 8);
    const bool keep_colour = colour.same_as_original;
    bool palette_written = false, data_written = false;
    auto put = [&](const char *type, const Bytes &b) {
        if (!b.empty() || std::strcmp(type, "IEND") == 0) put_chunk(out, type, b.data(), b.size());
    };
    // Runs at the old PLTE or, if there was none, right before the image data, whichever comes
    // first. The flag keeps a second call from writing the chunks twice.
    auto palette_group = [&] {  // PLTE, then what must follow it
        if (palette_written) return;
        palette_written = true;
        put("PLTE", colour.plte);
        put("tRNS", colour.trns);
        if (chunk_kept("bKGD", strip)) put("bKGD", colour.bkgd);
    };
    for (const ChunkEntry &c : o.chunks) {
        const std::string &t = c.type;
        if (t == "IHDR") {
            put("IHDR", colour.ihdr);
            continue;
        }
        if (t == "IDAT") {
            // The new data goes where the first IDAT stood, and the later ones are dropped.
            if (data_written) continue;
            if (!keep_colour) palette_group();
            // Data is cut into pieces of at most 1 GiB, since a PNG chunk length must stay below
            // 2^31. Empty data still makes one empty IDAT.
            for (size_t at = 0; at < zlib.size() || at == 0; at += size_t(1) << 30) {
                const size_t n = std::min(zlib.size() - at, size_t(1) << 30);
                put_chunk(out, "IDAT", zlib.data() + at, n);
                if (zlib.empty()) break;
            }
            data_written = true;
            continue;
        }
        if (!chunk_kept(t, strip)) continue;
        if (!keep_colour) {
            if (t == "PLTE") {
                palette_group();
                continue;
            }
            // These three belong to the old format. tRNS and bKGD come from palette_group instead,
            // and hIST counts the uses of old palette entries, which no longer hold.
            if (t == "tRNS" || t == "bKGD" || t == "hIST") continue;
            if (t == "sBIT") {
                put("sBIT", colour.sbit);
                continue;
            }
        }
        put_chunk(out, t.c_str(), data_of(o, c), c.length);
    }
    return out;
}

Bytes stripped_png(const Bytes &png, Strip strip) {
    if (strip == Strip::none) return png;
    std::vector<ChunkEntry> chunks;
    // Input that cannot be walked is handed back unchanged, as it is under Strip::none.
    if (!walk_chunks(png, chunks)) return png;
    Bytes out(png.begin(), png.begin() + 8);
    // Kept chunks are copied raw with their old CRC; the 12 is length, type and CRC together.
    // put_chunk, by contrast, computes the CRC again.
    for (const ChunkEntry &c : chunks)
        if (!c.truncated && chunk_kept(c.type, strip))
            out.insert(out.end(), png.begin() + long(c.offset),
                       png.begin() + long(c.offset + 12 + c.length));
    return out;
}

}  // namespace zpng
