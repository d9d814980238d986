// SPDX-License-Identifier: Zlib
// What an image's pixels allow (gray, opacity, a colour key, 8 bits, few
// colours), and its rows in each format that follows from it.
#include "reduce.hpp"

#include <zedara/png.h>

#include <algorithm>
#include <memory>

#include "zpng_frames.hpp"

namespace zpng {
namespace {

// Finds the PNG formats that can hold an image without loss and converts pixels to and from them.
// The common form is 16-bit RGBA, where a sample of fewer bits is widened by a factor that makes
// its maximum 65535. reduced_formats surveys such an image once and derives the candidate formats
// from what it found; rows_in then packs the image into one of them, and rgba16_of goes the other
// way. rows_in divides without checking for a rest, so its format must be one the image is known
// to fit.
constexpr uint16_t opaque = 0xFFFF;

// Red takes the top 16 bits and alpha the lowest. palette() takes the value apart by the same
// shifts, so the two must change together.
uint64_t pack(const uint16_t *p) {
    return uint64_t(p[0]) << 48 | uint64_t(p[1]) << 32 | uint64_t(p[2]) << 16 | p[3];
}

// Up to 256 colours with a number each (a count, or a palette index): open
// addressing in a table four times that size, since this runs per pixel.
class ColourTable {
public:
    // The colour's number, added (as 0) when new; null when the table is full.
    uint32_t *at(uint64_t colour) {
        // Steps on from the colour's slot until it meets the colour or a free slot. With at most
        // 256 of 1024 slots in use there is always a free one, so the loop ends.
        for (size_t i = slot(colour);; i = (i + 1) % slots) {
            if (used_[i] && keys_[i] == colour) return &values_[i];
            if (!used_[i]) {
                // Full concerns new colours only: those already held are still found, because the
                // check comes after the match above.
                if (size_ == capacity) return nullptr;
                used_[i] = true, keys_[i] = colour, values_[i] = 0, ++size_;
                return &values_[i];
            }
        }
    }
    size_t size() const { return size_; }
    template <typename Visit>
    void each(Visit visit) const {
        for (size_t i = 0; i < slots; ++i)
            if (used_[i]) visit(keys_[i], values_[i]);
    }

private:
    static constexpr size_t capacity = 256, slots = 1024;
    // The shift by 54 leaves ten bits, 0 to 1023, which is exactly the range of slots. A change to
    // slots needs a change here.
    static size_t slot(uint64_t c) { return size_t((c * 0x9E3779B97F4A7C15ull) >> 54); }
    uint64_t keys_[slots] = {};
    uint32_t values_[slots] = {};
    // A separate flag is needed because the key 0 is a real colour, transparent black.
    bool used_[slots] = {};
    size_t size_ = 0;
};

// What one pass over the pixels finds.
struct Survey {
    // The flags start true and one pixel is enough to clear them, so the survey needs no special
    // case for the first pixel.
    bool gray = true, opaque_only = true, eight = true, binary_alpha = true;
    bool one_clear_colour = true;  // every alpha-0 pixel has the same colour
    bool key_free = true;          // and no opaque pixel has it
    uint16_t clear[3] = {0, 0, 0};
    bool seen_clear = false;
    int gray_bits = 1;    // fewest bits the gray values fit (8-bit ones)
    ColourTable colours;  // up to 256, with their counts
    bool few_colours = true;
};

int gray_bits_of(uint16_t v8) {
    // Tests whether the value is a multiple of the step between levels: 0 and 255 fit 1 bit, 85
    // and 170 need 2, 136 = 8 * 17 needs 4, and 100 needs all 8.
    if (v8 % 255 == 0) return 1;
    if (v8 % 85 == 0) return 2;
    if (v8 % 17 == 0) return 4;
    return 8;
}

Survey survey(const Rgba16 &image) {
    Survey s;
    const std::vector<uint16_t> &px = image.samples;
    for (size_t i = 0; i < px.size(); i += 4) {
        const uint16_t *p = &px[i];
        const uint16_t a = p[3];
        if (p[0] != p[1] || p[1] != p[2]) s.gray = false;
        if (a != opaque) s.opaque_only = false;
        if (a != 0 && a != opaque) s.binary_alpha = false;
        // A 16-bit sample stands for an 8-bit one exactly when its two bytes are equal, that is
        // when 257 divides it: 0xABAB passes, 0x1234 does not.
        if (p[0] % 257 || p[1] % 257 || p[2] % 257 || a % 257) s.eight = false;
        if (a == 0) {
            if (!s.seen_clear) {
                // The first clear pixel sets the candidate for the key colour, and later ones are
                // held against it.
                std::copy(p, p + 3, s.clear), s.seen_clear = true;
            } else if (!std::equal(p, p + 3, s.clear)) {
                s.one_clear_colour = false;
            }
        }
        // Comes after the flags are brought up to date for this pixel, so the division by 257 is
        // exact. The value means something only if gray and eight still hold at the end, which
        // truecolour() checks again.
        if (s.gray && s.eight && s.gray_bits < 8)
            s.gray_bits = std::max(s.gray_bits, gray_bits_of(uint16_t(p[0] / 257)));
        // The 257th colour ends the counting for good. The counts are then incomplete, and no
        // palette is made from them.
        if (s.few_colours) {
            uint32_t *count = s.colours.at(pack(p));
            if (count == nullptr)
                s.few_colours = false;
            else
                ++*count;
        }
    }
    // the key colour must not also be an opaque pixel's
    if (s.seen_clear && s.binary_alpha && s.one_clear_colour)
        for (size_t i = 0; i < px.size(); i += 4)
            if (px[i + 3] == opaque && std::equal(&px[i], &px[i] + 3, s.clear)) {
                // Such a pixel would turn transparent under the key. It takes a second pass to
                // find, since opaque pixels may come before the first clear one.
                s.key_free = false;
                break;
            }
    return s;
}

// Gray or RGB, with alpha, a key or neither, at the fewest bits.
Format truecolour(const Survey &s) {
    Format f;
    // A key can replace the alpha channel when pixels are fully clear or fully opaque, the clear
    // ones share one colour, and no opaque pixel has it.
    const bool key = !s.opaque_only && s.binary_alpha && s.one_clear_colour && s.key_free;
    const bool alpha = !s.opaque_only && !key;
    f.color_type =
        (s.gray ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB) | (alpha ? PNG_COLOR_MASK_ALPHA : 0);
    f.bit_depth = s.eight ? 8 : 16;
    // PNG allows depths below 8 for gray without alpha but not for gray with alpha or RGB. Clear
    // pixels were counted in gray_bits too, so the key fits the same depth.
    if (s.gray && !alpha && s.eight) f.bit_depth = s.gray_bits;
    if (key) {
        f.keyed = true;
        // The key is stored at the format's own depth: at 4 bits a clear gray of 0x8888 is 34952 /
        // 4369 = 8.
        const uint16_t unit = uint16_t(65535 / ((1u << f.bit_depth) - 1));
        for (int c = 0; c < 3; ++c) f.key[c] = uint16_t(s.clear[c] / unit);
    }
    return f;
}

double luma(const PaletteColour &c) { return 0.299 * c.red + 0.587 * c.green + 0.114 * c.blue; }

// The colours as a palette: the transparent ones first (so tRNS stays
// short), then by luma or by use.
Format palette(const Survey &s, bool by_use) {
    struct Entry {
        PaletteColour c;
        uint32_t count;
    };
    std::vector<Entry> entries;
    // The table must hold all the colours, and each must fit 8 bits, or the divisions by 257 would
    // lose something. reduced_formats checks both before it calls this.
    s.colours.each([&](uint64_t rgba, uint32_t count) {
        entries.push_back({{uint8_t((rgba >> 48) / 257), uint8_t((rgba >> 32 & 0xFFFF) / 257),
                            uint8_t((rgba >> 16 & 0xFFFF) / 257), uint8_t((rgba & 0xFFFF) / 257)},
                           count});
    });
    std::sort(entries.begin(), entries.end(), [by_use](const Entry &a, const Entry &b) {
        const bool ta = a.c.alpha != 255, tb = b.c.alpha != 255;
        if (ta != tb) return ta;
        if (by_use && a.count != b.count) return a.count > b.count;
        const double la = luma(a.c), lb = luma(b.c);
        if (la != lb) return la < lb;
        // a total order, so that the palette does not depend on the map's
        return std::tie(a.c.red, a.c.green, a.c.blue, a.c.alpha) <
               std::tie(b.c.red, b.c.green, b.c.blue, b.c.alpha);
    });
    Format f;
    f.color_type = PNG_COLOR_TYPE_PALETTE;
    const size_t n = entries.size();
    // The fewest index bits that PNG offers for n entries: 13 colours take 4 bits, 17 take 8.
    f.bit_depth = n <= 2 ? 1 : n <= 4 ? 2 : n <= 16 ? 4 : 8;
    for (const Entry &e : entries) f.palette.push_back(e.c);
    return f;
}

template <typename Value>
void pack_rows(const Rgba16 &image, const Format &f, Rows &r, Value value) {
    const int bits = r.pixel_bits;
    for (uint32_t y = 0; y < image.height; ++y) {
        uint8_t *row = r.pixels.data() + size_t(y) * r.rowbytes;
        const uint16_t *p = image.samples.data() + size_t(y) * image.width * 4;
        for (uint32_t x = 0; x < image.width; ++x, p += 4) {
            // Below 8 bits a pixel is a single sample, placed from the high end of the byte. With
            // 2 bits and x = 5 it starts at bit 10, so it goes into byte 1, shifted left by 4. The
            // bits are ORed in, so the rows must start as zeros and a value must not exceed its
            // width.
            if (bits < 8) {
                const uint32_t v = value(p, 0);
                const uint32_t bit = x * uint32_t(bits);
                row[bit / 8] = uint8_t(row[bit / 8] | v << (8 - bits - int(bit % 8)));
                continue;
            }
            const int channels = bits / f.bit_depth;
            for (int c = 0; c < channels; ++c) {
                const uint32_t v = value(p, c);
                if (f.bit_depth == 16) {
                    *row++ = uint8_t(v >> 8);
                    *row++ = uint8_t(v);
                } else {
                    *row++ = uint8_t(v);
                }
            }
        }
    }
}

}  // namespace

bool decode_rgba16(const Bytes &png, Rgba16 &out, std::string &error) {
    // Stays false if the decoder never delivers a canvas, which is reported as an error of its own
    // below.
    bool got = false;
    FrameRead r = decode_frames(png, [&](uint32_t, const Decoded &canvas) {
        out.width = canvas.width;
        out.height = canvas.height;
        out.samples.resize(size_t(canvas.width) * canvas.height * 4);
        const bool wide = canvas.out_bit_depth == 16;
        const uint8_t *p = canvas.pixels.data();
        for (uint16_t &s : out.samples) {
            // Multiplying by 257 repeats the byte, 0xAB to 0xABAB, the form that survey()
            // recognises as 8-bit.
            s = wide ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[0] * 257);
            p += wide ? 2 : 1;
        }
        got = true;
        return false;
    });
    if (!r.error.empty())
        error = r.error;
    else if (r.animated)
        error = "an animation is not reduced";
    else if (!got)
        error = "no image was decoded";
    // Success is read from the error text, so the caller must pass it in empty. On failure out may
    // already have been filled.
    return error.empty();
}

Rgba16 rgba16_of(const Format &f, const Rows &rows) {
    Rgba16 out;
    out.width = rows.width;
    out.height = rows.height;
    out.samples.resize(size_t(rows.width) * rows.height * 4);
    const int depth = f.bit_depth, bits = rows.pixel_bits;
    const bool palette = f.color_type == PNG_COLOR_TYPE_PALETTE;
    const bool colour = (f.color_type & PNG_COLOR_MASK_COLOR) != 0;
    const bool alpha = (f.color_type & PNG_COLOR_MASK_ALPHA) != 0;
    const uint32_t unit = 65535u / ((1u << depth) - 1);
    uint16_t *o = out.samples.data();
    for (uint32_t y = 0; y < rows.height; ++y) {
        const uint8_t *row = rows.pixels.data() + size_t(y) * rows.rowbytes;
        auto sample = [&](uint32_t index) -> uint32_t {  // the index-th sample of the row
            if (depth == 16) return uint32_t(row[2 * index] << 8 | row[2 * index + 1]);
            if (depth == 8) return row[index];
            const uint32_t bit = index * uint32_t(depth);
            // With depth 4 and index 3 the sample starts at bit 12, which is the low half of byte
            // 1, so the shift is 0.
            return uint32_t(row[bit / 8] >> (8 - depth - int(bit % 8))) & ((1u << depth) - 1);
        };
        const uint32_t per_pixel = uint32_t(bits / depth);
        for (uint32_t x = 0; x < rows.width; ++x, o += 4) {
            const uint32_t first = x * per_pixel;
            if (palette) {
                // An index past the end of the palette gives opaque black instead of a read
                // outside it.
                const uint32_t i = sample(first);
                const PaletteColour c =
                    i < f.palette.size() ? f.palette[i] : PaletteColour{0, 0, 0, 255};
                o[0] = uint16_t(c.red * 257), o[1] = uint16_t(c.green * 257);
                o[2] = uint16_t(c.blue * 257), o[3] = uint16_t(c.alpha * 257);
                continue;
            }
            uint32_t v[3];
            // A gray image has one colour sample, which is read for all three channels.
            for (int c = 0; c < 3; ++c) v[c] = sample(first + (colour ? uint32_t(c) : 0));
            for (int c = 0; c < 3; ++c) o[c] = uint16_t(v[c] * unit);
            o[3] = alpha ? uint16_t(sample(first + per_pixel - 1) * unit) : 0xFFFF;
            // The key is compared with the samples as stored, before widening, since that is how
            // it is kept. An RGB pixel must match in all three channels to turn clear.
            if (f.keyed && v[0] == f.key[0] && (!colour || (v[1] == f.key[1] && v[2] == f.key[2])))
                o[3] = 0;
        }
    }
    return out;
}

// f must be the format png is stored in: the row size comes from the decoder, but the bits per
// pixel are worked out from f. On failure out is left as it was.
bool native_rows(const Bytes &png, const Format &f, Rows &out, std::string &error) {
    Decoded d = decode_sequential(png, Form::native);
    if (!d.error.empty()) {
        error = d.error;
        return false;
    }
    out.width = d.width;
    out.height = d.height;
    out.rowbytes = d.rowbytes;
    out.pixel_bits = bits_per_pixel(f.color_type, f.bit_depth);
    out.pixels = std::move(d.pixels);
    return true;
}

int bits_per_pixel(int color_type, int bit_depth) {
    // Indexed by PNG colour type, 0 to 6; types 1 and 5 do not exist and have 0 channels.
    static const int channels[7] = {1, 0, 3, 1, 2, 0, 4};
    return channels[color_type] * bit_depth;
}

std::string Format::text() const {
    std::string out =
        (color_type == PNG_COLOR_TYPE_PALETTE ? std::string("palette ")
                                              : color_type_name(color_type) + std::string(" ")) +
        std::to_string(bit_depth) + "-bit";
    if (color_type == PNG_COLOR_TYPE_PALETTE)
        out += ", " + std::to_string(palette.size()) + " colours";
    if (keyed) out += ", tRNS key";
    return out;
}

std::vector<Format> reduced_formats(const Rgba16 &image, int orders) {
    const std::unique_ptr<Survey> held = std::make_unique<Survey>(survey(image));
    const Survey &s = *held;
    // The truecolour form always goes first, so the list is never empty, and it is the one a
    // palette is measured against.
    std::vector<Format> out = {truecolour(s)};
    // a palette only where it takes fewer bits a pixel than the truecolour form
    if (s.few_colours && s.eight && s.colours.size() != 0) {
        Format p = palette(s, false);
        // Thirteen grays that fit 4 bits gain nothing from a 4-bit palette, while the same number
        // of RGB colours drops from 24 bits a pixel to 4.
        if (bits_per_pixel(p.color_type, p.bit_depth) <
            bits_per_pixel(out[0].color_type, out[0].bit_depth)) {
            out.push_back(std::move(p));
            // The same colours in a second order, by use. It takes no fewer bits a pixel, but
            // other index values may compress differently.
            if (orders > 1) out.push_back(palette(s, true));
        }
    }
    return out;
}

Rows rows_in(const Rgba16 &image, const Format &f) {
    Rows r;
    r.width = image.width;
    r.height = image.height;
    r.pixel_bits = bits_per_pixel(f.color_type, f.bit_depth);
    // Rounded up to whole bytes: 5 pixels of 4 bits are 20 bits and take 3 bytes. The product is
    // formed in 64 bits because a wide image could overflow 32.
    r.rowbytes = uint32_t((uint64_t(image.width) * uint32_t(r.pixel_bits) + 7) / 8);
    r.pixels.assign(size_t(r.rowbytes) * r.height, 0);
    if (f.color_type == PNG_COLOR_TYPE_PALETTE) {
        // Maps each colour to its palette index. The palette must hold every colour of the image:
        // at() would add a missing one with number 0, and so silently give it the first entry.
        auto index = std::make_unique<ColourTable>();
        for (size_t i = 0; i < f.palette.size(); ++i) {
            const PaletteColour &c = f.palette[i];
            const uint16_t key[4] = {uint16_t(c.red * 257), uint16_t(c.green * 257),
                                     uint16_t(c.blue * 257), uint16_t(c.alpha * 257)};
            *index->at(pack(key)) = uint32_t(i);
        }
        pack_rows(image, f, r, [&](const uint16_t *p, int) { return *index->at(pack(p)); });
        return r;
    }
    const uint32_t unit = 65535 / ((1u << f.bit_depth) - 1);
    const bool gray = !(f.color_type & PNG_COLOR_MASK_COLOR);
    const int alpha_channel = gray ? 1 : 3;
    // A keyed format needs no special case, as its clear pixels already have the key's colour and
    // are written like the rest.
    pack_rows(image, f, r, [&](const uint16_t *p, int c) {
        // Alpha is sample 3 of the source but the second channel of a gray format, so it is
        // redirected. Without an alpha channel, c does not get that far.
        const int source = c == alpha_channel ? 3 : gray ? 0 : c;
        return uint32_t(p[source] / unit);
    });
    return r;
}

}  // namespace zpng
