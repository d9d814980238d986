// SPDX-License-Identifier: Zlib
// Chunk values for `zpng info`: a table from chunk type to the function that
// reads its fields.  A new chunk kind is one function and one table row.
#include "info_chunks.hpp"

#include <zlib.h>

#include <cstdio>
#include <cstring>

#include "json.hpp"

namespace zpng {
namespace {

// ---- reading the bytes ----

class Reader {
public:
    // The pointer is kept, not the bytes, so they must outlive the reader. The cursor only moves
    // forward; a field once read can't be read again.
    Reader(const uint8_t *data, uint32_t length) : p_(data), n_(length) {}
    // This subtraction is unsigned, so it holds only while at_ stays at or below n_. Reading past
    // the end would wrap it to a huge count, and has() would then say yes to anything.
    uint32_t left() const { return n_ - at_; }
    bool has(uint32_t k) const { return left() >= k; }
    // None of the fixed-size reads checks the length. The caller asks has() first, once for the
    // whole group it is about to read.
    uint8_t u8() { return p_[at_++]; }
    uint16_t u16() {
        // PNG stores its integers with the high byte first: 0x01 0x2C gives 1 << 8 | 44 = 300.
        uint16_t v = uint16_t(p_[at_] << 8 | p_[at_ + 1]);
        at_ += 2;
        return v;
    }
    uint32_t u32() {
        // Each byte is widened before its shift; a plain uint8_t would become a signed int, and a
        // top byte of 0x80 or more would not fit it after << 24.
        uint32_t v = uint32_t(p_[at_]) << 24 | uint32_t(p_[at_ + 1]) << 16 |
                     uint32_t(p_[at_ + 2]) << 8 | p_[at_ + 3];
        at_ += 4;
        return v;
    }
    // The same four bytes read as two's complement: FF FF FF FF gives -1.
    int32_t s32() { return int32_t(u32()); }
    // Bytes up to the next NUL (consumed), or false when there is none.
    bool until_nul(std::string &out) {
        // The search stops at the chunk's end, so a missing NUL fails without moving the cursor,
        // and the caller can still use what is left.
        const void *z = std::memchr(p_ + at_, 0, left());
        if (z == nullptr) return false;
        size_t k = size_t(static_cast<const uint8_t *>(z) - (p_ + at_));
        out.assign(reinterpret_cast<const char *>(p_ + at_), k);
        // The extra 1 steps over the NUL, so the next read starts at the byte after it.
        at_ += uint32_t(k) + 1;
        return true;
    }
    // Takes whatever is left, NULs included, and leaves the cursor at the end. With nothing left
    // the result is an empty string, not an error.
    std::string rest() {
        std::string out(reinterpret_cast<const char *>(p_ + at_), left());
        at_ = n_;
        return out;
    }

private:
    const uint8_t *p_;
    uint32_t n_, at_ = 0;
};

// ---- building fields ----

using Fields = std::vector<Field>;

void add_int(Fields &f, const char *key, long long v) {
    f.push_back({key, std::to_string(v), std::to_string(v)});
}

// The same characters serve as JSON and as text, so the format must print a plain JSON number.
// Output longer than the buffer would be cut by snprintf.
void add_real(Fields &f, const char *key, double v, const char *format = "%.5f") {
    char buf[64];
    std::snprintf(buf, sizeof buf, format, v);
    f.push_back({key, buf, buf});
}

// A word or a name, shown bare.
void add_word(Fields &f, const char *key, const std::string &utf8) {
    // Only the JSON side is escaped; the text side carries the string as it stands.
    f.push_back({key, json_string(utf8), utf8});
}

// A name from the file, shown in quotes.
void add_quoted(Fields &f, const char *key, const std::string &utf8) {
    f.push_back({key, json_string(utf8), "\"" + utf8 + "\""});
}

// Callers return straight after this, but the fields they added earlier stay in the list. An iTXt
// with a good keyword and a broken rest shows both the keyword and the problem.
void add_problem(Fields &f, const std::string &what) { add_word(f, "problem", what); }

// The bound check lets bytes straight from the file be used as an index: a value past the table
// gives "unknown".
const char *name_in(const char *const *names, size_t count, unsigned v) {
    return v < count ? names[v] : "unknown";
}
// The array's length is deduced, so adding a name to a table needs no count changed beside it.
template <size_t N>
const char *name_in(const char *const (&names)[N], unsigned v) {
    return name_in(names, N, v);
}

// Indexed by the colour type itself. PNG leaves 1 and 5 undefined, and the "?" entries hold their
// places so that 6 still lands on RGBA.
constexpr const char *color_type_names[] = {"gray",       "?", "RGB", "palette",
                                            "gray+alpha", "?", "RGBA"};

// Inflates at most `limit` bytes; false when the data are not a complete
// zlib stream within the limit.
bool inflate_limited(const std::string &z, uint32_t limit, std::string &out, bool &over_limit) {
    over_limit = false;
    // Zeroing the struct leaves the allocator hooks null, which tells zlib to use its own.
    z_stream zs{};
    if (inflateInit(&zs) != Z_OK) return false;
    // next_in is not a const pointer by default in zlib, though inflate does not write through it;
    // hence the cast.
    zs.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(z.data()));
    zs.avail_in = uInt(z.size());
    char buf[16384];
    int ret = Z_OK;
    while (ret == Z_OK) {
        zs.next_out = reinterpret_cast<Bytef *>(buf);
        zs.avail_out = sizeof buf;
        ret = inflate(&zs, Z_NO_FLUSH);
        out.append(buf, sizeof buf - zs.avail_out);
        // Tested after each buffer, so out can pass the limit by at most one buffer (16384 bytes)
        // before the loop stops. This is what keeps a small chunk from growing without bound in
        // memory.
        if (out.size() > limit) {
            over_limit = true;
            break;
        }
        if (ret == Z_BUF_ERROR && zs.avail_in == 0) break;
    }
    inflateEnd(&zs);
    // Data that end too early leave inflate unable to go on, so ret is something other than
    // Z_STREAM_END and the result is false.
    return ret == Z_STREAM_END;
}

// A text value: cut to one short line unless -v, its full length beside it.
void add_text(Fields &f, const std::string &utf8, size_t bytes, const ChunkScope &scope) {
    constexpr size_t shown_max = 60;
    // The length is the caller's count, taken before any conversion to UTF-8: a Latin-1 e-acute
    // counts as 1 here though it takes 2 bytes in utf8.
    add_int(f, "length", (long long)bytes);
    size_t newline = utf8.find('\n');
    // A newline forces a cut even in a short text, so that the value stays on one line.
    bool cut = !scope.verbose && (newline != std::string::npos || utf8.size() > shown_max);
    std::string shown = utf8;
    if (cut) {
        // With no newline, find gives npos, which is larger than 60, so the limit applies. A
        // newline at 12 cuts at 12, one at 80 cuts at 60.
        shown = utf8.substr(0, newline < shown_max ? newline : shown_max);
        // never inside a UTF-8 sequence
        while (!shown.empty() && (static_cast<unsigned char>(shown.back()) & 0xC0) == 0x80)
            shown.pop_back();
        // The continuation bytes are gone by now, so a lead byte at the end would stand alone and
        // has to go as well.
        if (!shown.empty() && static_cast<unsigned char>(shown.back()) >= 0xC0) shown.pop_back();
    }
    add_quoted(f, "text", shown);
    if (cut) {
        // Relies on add_quoted having just pushed the field. The note goes outside the quotes and
        // into the text only; in JSON the separate "cut" member says it.
        f.back().text += "... (cut; -v shows all)";
        f.push_back({"cut", "true", ""});
    }
}

// ---- one function per chunk kind ----

void ihdr(Reader &r, const ChunkScope &, Fields &f) {
    // 13 is two 4-byte sizes and five single bytes. One check up front covers the reads below,
    // which must stay in this order because each moves the cursor.
    if (!r.has(13)) return add_problem(f, "shorter than 13 bytes");
    add_int(f, "width", r.u32());
    add_int(f, "height", r.u32());
    add_int(f, "bit_depth", r.u8());
    unsigned ct = r.u8();
    add_int(f, "color_type", ct);
    add_word(f, "color_type_name", name_in(color_type_names, ct));
    // PNG defines just method 0 for compression and for filter, so these tables have one entry and
    // another value reads "unknown".
    static const char *const compression[] = {"deflate"}, *const filter[] = {"adaptive"},
                             *const interlace[] = {"none", "Adam7"};
    add_word(f, "compression", name_in(compression, r.u8()));
    add_word(f, "filter", name_in(filter, r.u8()));
    add_word(f, "interlace", name_in(interlace, r.u8()));
}

void plte(Reader &r, const ChunkScope &, Fields &f) {
    // A palette entry is 3 bytes. Division rounds down, so 10 bytes give 3 entries and the problem
    // line below.
    add_int(f, "entries", r.left() / 3);
    if (r.left() % 3 != 0) add_problem(f, "length not a multiple of 3");
}

void trns(Reader &r, const ChunkScope &s, Fields &f) {
    // The layout depends on the header's colour type: one alpha byte per palette entry, one 16-bit
    // gray, or three 16-bit samples. Types with their own alpha, and a missing header (-1), fall
    // through to the problem.
    if (s.color_type == 3) return add_int(f, "entries", r.left());
    if (s.color_type == 0 && r.has(2)) return add_int(f, "gray", r.u16());
    if (s.color_type == 2 && r.has(6)) {
        add_int(f, "red", r.u16());
        add_int(f, "green", r.u16());
        add_int(f, "blue", r.u16());
        return;
    }
    add_problem(f, "does not fit the colour type");
}

void gama(Reader &r, const ChunkScope &, Fields &f) {
    if (!r.has(4)) return add_problem(f, "shorter than 4 bytes");
    // gAMA stores the value times 100000: 45455 becomes 0.45455.
    add_real(f, "gamma", r.u32() / 100000.0);
}

void chrm(Reader &r, const ChunkScope &, Fields &f) {
    // Eight 4-byte values, white point first. mDCV has the white point last, so the two key lists
    // are not interchangeable.
    if (!r.has(32)) return add_problem(f, "shorter than 32 bytes");
    for (const char *key :
         {"white_x", "white_y", "red_x", "red_y", "green_x", "green_y", "blue_x", "blue_y"})
        add_real(f, key, r.u32() / 100000.0);
}

void srgb(Reader &r, const ChunkScope &, Fields &f) {
    if (!r.has(1)) return add_problem(f, "empty");
    static const char *const intents[] = {"perceptual", "relative colorimetric", "saturation",
                                          "absolute colorimetric"};
    unsigned v = r.u8();
    add_int(f, "intent", v);
    add_word(f, "intent_name", name_in(intents, v));
}

void iccp(Reader &r, const ChunkScope &s, Fields &f) {
    std::string name;
    // The order matters: until_nul moves the cursor past the name, and has(1) then asks for the
    // method byte after it.
    if (!r.until_nul(name) || !r.has(1)) return add_problem(f, "no profile name");
    add_quoted(f, "name", latin1_to_utf8(name));
    r.u8();  // compression method
    std::string z = r.rest(), profile;
    add_int(f, "compressed_size", (long long)z.size());
    bool over = false;
    // The profile is inflated just to learn its size; its content is not looked at.
    if (inflate_limited(z, s.inflate_limit, profile, over))
        add_int(f, "profile_size", (long long)profile.size());
    else
        add_problem(
            f, over ? "the profile inflates beyond the chunk memory limit" : "bad compressed data");
}

void sbit(Reader &r, const ChunkScope &s, Fields &f) {
    static const char *const gray[] = {"gray"}, *const rgb[] = {"red", "green", "blue"},
                             *const gray_alpha[] = {"gray", "alpha"},
                             *const rgba[] = {"red", "green", "blue", "alpha"};
    struct Layout {
        const char *const *names;
        uint32_t count;
    };
    const Layout layouts[7] = {{gray, 1},       {nullptr, 0}, {rgb, 3}, {rgb, 3},
                               {gray_alpha, 2}, {nullptr, 0}, {rgba, 4}};
    // The range is tested before the lookup because color_type is -1 until a header has been seen.
    // The null entries stand for types 1 and 5.
    if (s.color_type < 0 || s.color_type > 6 || layouts[s.color_type].names == nullptr)
        return add_problem(f, "no header before it");
    // A palette image (3) gets three values, since sBIT describes the palette's RGB colours and
    // not the indices.
    const Layout &l = layouts[s.color_type];
    if (!r.has(l.count)) return add_problem(f, "too short for the colour type");
    for (uint32_t i = 0; i < l.count; ++i) add_int(f, l.names[i], r.u8());
}

void bkgd(Reader &r, const ChunkScope &s, Fields &f) {
    // Gray with alpha shares the gray layout and RGBA the RGB one: a background has no alpha of
    // its own.
    if (s.color_type == 3 && r.has(1)) return add_int(f, "index", r.u8());
    if ((s.color_type == 0 || s.color_type == 4) && r.has(2)) return add_int(f, "gray", r.u16());
    if ((s.color_type == 2 || s.color_type == 6) && r.has(6)) {
        add_int(f, "red", r.u16());
        add_int(f, "green", r.u16());
        add_int(f, "blue", r.u16());
        return;
    }
    add_problem(f, "does not fit the colour type");
}

void phys(Reader &r, const ChunkScope &, Fields &f) {
    if (!r.has(9)) return add_problem(f, "shorter than 9 bytes");
    uint32_t x = r.u32(), y = r.u32();
    unsigned unit = r.u8();
    add_int(f, "x", x);
    add_int(f, "y", y);
    static const char *const units[] = {"unknown (aspect ratio)", "metre"};
    add_word(f, "unit", name_in(units, unit));
    // An inch is 0.0254 m, so 2835 pixels per metre gives 72.01 dpi. With the unit unknown the
    // numbers are just a ratio, and dpi would mean nothing.
    if (unit == 1) {
        add_real(f, "x_dpi", x * 0.0254, "%.2f");
        add_real(f, "y_dpi", y * 0.0254, "%.2f");
    }
}

void offs(Reader &r, const ChunkScope &, Fields &f) {
    if (!r.has(9)) return add_problem(f, "shorter than 9 bytes");
    // Offsets are signed, unlike the sizes in pHYs, so s32 is needed to show -1 as -1.
    add_int(f, "x", r.s32());
    add_int(f, "y", r.s32());
    static const char *const units[] = {"pixel", "micrometre"};
    add_word(f, "unit", name_in(units, r.u8()));
}

void pcal(Reader &r, const ChunkScope &, Fields &f) {
    std::string purpose, unit;
    // After the purpose come two 4-byte limits, the equation and the parameter count: 10 bytes.
    if (!r.until_nul(purpose) || !r.has(10)) return add_problem(f, "truncated");
    add_quoted(f, "purpose", latin1_to_utf8(purpose));
    add_int(f, "x0", r.s32());
    add_int(f, "x1", r.s32());
    static const char *const equations[] = {"linear", "base-e exponential",
                                            "arbitrary-base exponential", "hyperbolic"};
    unsigned eq = r.u8();
    add_word(f, "equation", name_in(equations, eq));
    add_int(f, "parameters", r.u8());
    // A missing NUL here just leaves the unit out; the fields above still stand. The parameter
    // strings after the unit are counted, not shown.
    if (r.until_nul(unit)) add_quoted(f, "unit", latin1_to_utf8(unit));
}

void scal(Reader &r, const ChunkScope &, Fields &f) {
    if (!r.has(1)) return add_problem(f, "empty");
    static const char *const units[] = {"?", "metre", "radian"};
    add_word(f, "unit", name_in(units, r.u8()));
    std::string width, height;
    // The width ends at a NUL but the height runs to the end of the chunk. Both are ASCII numbers
    // in the file and are shown as written, with no parsing.
    if (!r.until_nul(width)) return add_problem(f, "no height");
    height = r.rest();
    add_word(f, "width", width);
    add_word(f, "height", height);
}

void time_chunk(Reader &r, const ChunkScope &, Fields &f) {
    if (!r.has(7)) return add_problem(f, "shorter than 7 bytes");
    // Declarators are evaluated from left to right, so the reads follow the file's order. As
    // arguments of one call they would have no fixed order.
    unsigned year = r.u16(), month = r.u8(), day = r.u8(), hour = r.u8(), minute = r.u8(),
             second = r.u8();
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04u-%02u-%02u %02u:%02u:%02u UTC", year, month, day, hour,
                  minute, second);
    add_word(f, "date", buf);
}

void splt(Reader &r, const ChunkScope &, Fields &f) {
    std::string name;
    if (!r.until_nul(name) || !r.has(1)) return add_problem(f, "truncated");
    add_quoted(f, "name", latin1_to_utf8(name));
    unsigned depth = r.u8();
    add_int(f, "sample_depth", depth);
    // An entry is four samples and a 2-byte frequency: 4 x 2 + 2 = 10 at depth 16, 4 x 1 + 2 = 6
    // at depth 8.
    uint32_t entry = depth == 16 ? 10 : 6;
    add_int(f, "entries", r.left() / entry);
}

void hist(Reader &r, const ChunkScope &, Fields &f) { add_int(f, "entries", r.left() / 2); }

void text_chunk(Reader &r, const ChunkScope &s, Fields &f) {
    std::string key;
    if (!r.until_nul(key)) return add_problem(f, "no keyword");
    add_quoted(f, "keyword", latin1_to_utf8(key));
    std::string text = r.rest();
    add_text(f, latin1_to_utf8(text), text.size(), s);
}

void ztxt(Reader &r, const ChunkScope &s, Fields &f) {
    std::string key, text;
    if (!r.until_nul(key) || !r.has(1)) return add_problem(f, "no keyword");
    add_quoted(f, "keyword", latin1_to_utf8(key));
    // The compression method byte is skipped and not checked; data that are no zlib stream fail in
    // the inflating below.
    r.u8();
    bool over = false;
    if (!inflate_limited(r.rest(), s.inflate_limit, text, over))
        return add_problem(
            f, over ? "the text inflates beyond the chunk memory limit" : "bad compressed data");
    add_text(f, latin1_to_utf8(text), text.size(), s);
}

void itxt(Reader &r, const ChunkScope &s, Fields &f) {
    std::string key, language, translated, text;
    if (!r.until_nul(key) || !r.has(2)) return add_problem(f, "no keyword");
    add_quoted(f, "keyword", latin1_to_utf8(key));
    bool compressed = r.u8() != 0;
    r.u8();
    if (!r.until_nul(language) || !r.until_nul(translated)) return add_problem(f, "truncated");
    // iTXt is UTF-8 already, so these strings and the text skip the Latin-1 conversion that the
    // keyword gets. Converting them would encode them twice.
    if (!language.empty()) add_quoted(f, "language", language);
    if (!translated.empty()) add_quoted(f, "translated_keyword", translated);
    f.push_back({"compressed", compressed ? "true" : "false", ""});
    bool over = false;
    if (!compressed)
        text = r.rest();
    else if (!inflate_limited(r.rest(), s.inflate_limit, text, over))
        return add_problem(
            f, over ? "the text inflates beyond the chunk memory limit" : "bad compressed data");
    add_text(f, text, text.size(), s);
}

// ---- animation ----

void actl(Reader &r, const ChunkScope &, Fields &f) {
    if (!r.has(8)) return add_problem(f, "shorter than 8 bytes");
    add_int(f, "frames", r.u32());
    uint32_t plays = r.u32();
    add_int(f, "plays", plays);
    // A count of 0 means endless looping, which the bare number would not tell.
    if (plays == 0) add_word(f, "plays_name", "forever");
}

constexpr const char *dispose_names[] = {"none", "background", "previous"};
constexpr const char *blend_names[] = {"source", "over"};

void fctl(Reader &r, const ChunkScope &, Fields &f) {
    if (!r.has(26)) return add_problem(f, "shorter than 26 bytes");
    add_int(f, "sequence", r.u32());
    add_int(f, "width", r.u32());
    add_int(f, "height", r.u32());
    add_int(f, "x_offset", r.u32());
    add_int(f, "y_offset", r.u32());
    unsigned num = r.u16(), den = r.u16();
    // A delay of 1/0 is thus 10 ms: the text says "1/100 s (10.0 ms)", while the JSON pair keeps
    // the stored [1, 0].
    const unsigned shown_den = den == 0 ? 100 : den;  // 0 stands for 1/100 s
    const double ms = 1000.0 * num / shown_den;
    char json[32], text[64], ms_text[32];
    std::snprintf(json, sizeof json, "[%u, %u]", num, den);
    std::snprintf(text, sizeof text, "%u/%u s (%.1f ms)", num, shown_den, ms);
    std::snprintf(ms_text, sizeof ms_text, "%.1f", ms);
    f.push_back({"delay", json, text});
    f.push_back({"delay_ms", ms_text, ""});
    unsigned dispose = r.u8(), blend = r.u8();
    add_word(f, "dispose", name_in(dispose_names, dispose));
    add_word(f, "blend", name_in(blend_names, blend));
}

void fdat(Reader &r, const ChunkScope &, Fields &f) {
    if (!r.has(4)) return add_problem(f, "shorter than 4 bytes");
    // An fdAT is a sequence number followed by image data, so what is left after the number is the
    // data's size.
    add_int(f, "sequence", r.u32());
    add_int(f, "data", r.left());
}

// ---- colour volume and Exif ----

// H.273 code points: the ones images use, by number.
struct CodePoint {
    unsigned value;
    const char *name;
};
constexpr CodePoint primaries_names[] = {
    {1, "BT.709"},   {2, "unspecified"}, {4, "BT.470 M"},     {5, "BT.470 BG"},
    {6, "BT.601"},   {7, "SMPTE 240M"},  {8, "generic film"}, {9, "BT.2020"},
    {10, "CIE XYZ"}, {11, "DCI-P3"},     {12, "Display P3"},  {22, "EBU Tech 3213"},
};
constexpr CodePoint transfer_names[] = {
    {1, "BT.709"},
    {2, "unspecified"},
    {4, "gamma 2.2"},
    {5, "gamma 2.8"},
    {6, "BT.709"},
    {7, "SMPTE 240M"},
    {8, "linear"},
    {9, "log 100:1"},
    {10, "log 316:1"},
    {11, "IEC 61966-2-4"},
    {12, "BT.1361"},
    {13, "sRGB"},
    {14, "BT.2020 10-bit"},
    {15, "BT.2020 12-bit"},
    {16, "PQ"},
    {17, "SMPTE ST 428"},
    {18, "HLG"},
};
constexpr CodePoint matrix_names[] = {{0, "identity (RGB)"}};
constexpr CodePoint range_names[] = {{0, "narrow"}, {1, "full"}};

// The numbers have gaps (3 is absent from the primaries), so the value is searched for and not
// used as an index as in name_in.
template <size_t N>
const char *code_point_name(const CodePoint (&names)[N], unsigned v) {
    for (const CodePoint &c : names)
        if (c.value == v) return c.name;
    return "unknown";
}

void cicp(Reader &r, const ChunkScope &, Fields &f) {
    if (!r.has(4)) return add_problem(f, "shorter than 4 bytes");
    unsigned cp = r.u8(), tf = r.u8(), mc = r.u8(), range = r.u8();
    add_int(f, "primaries", cp);
    add_word(f, "primaries_name", code_point_name(primaries_names, cp));
    add_int(f, "transfer", tf);
    add_word(f, "transfer_name", code_point_name(transfer_names, tf));
    add_int(f, "matrix", mc);
    add_word(f, "matrix_name", code_point_name(matrix_names, mc));
    add_int(f, "range", range);
    add_word(f, "range_name", code_point_name(range_names, range));
}

// A luminance stored in units of 0.0001 cd/m2: cd/m2 in JSON, with the unit in text.
void add_luminance(Fields &f, const char *key, uint32_t stored) {
    add_real(f, key, stored * 0.0001, "%.4f");
    // The two bytes are the UTF-8 form of the superscript two. Only the text gets the unit; the
    // JSON value must stay a number.
    f.back().text += " cd/m\xC2\xB2";
}

void mdcv(Reader &r, const ChunkScope &, Fields &f) {
    // Eight 2-byte chromaticities and two 4-byte luminances: 16 + 8 = 24. A stored 15635 is
    // 0.31270.
    if (!r.has(24)) return add_problem(f, "shorter than 24 bytes");
    // chromaticities in units of 0.00002, luminances of 0.0001 cd/m2
    for (const char *key :
         {"red_x", "red_y", "green_x", "green_y", "blue_x", "blue_y", "white_x", "white_y"})
        add_real(f, key, r.u16() * 0.00002);
    add_luminance(f, "max_luminance", r.u32());
    add_luminance(f, "min_luminance", r.u32());
}

void clli(Reader &r, const ChunkScope &, Fields &f) {
    if (!r.has(8)) return add_problem(f, "shorter than 8 bytes");
    add_luminance(f, "max_cll", r.u32());
    add_luminance(f, "max_fall", r.u32());
}

void exif(Reader &r, const ChunkScope &, Fields &f) {
    add_int(f, "size", r.left());
    if (!r.has(4)) return add_problem(f, "shorter than a TIFF header");
    const std::string head = r.rest().substr(0, 4);
    // The length is passed because each mark holds a NUL byte; without it the string would end
    // there and never match four bytes.
    if (head == std::string("MM\0\x2a", 4))
        add_word(f, "byte_order", "MM big-endian");
    else if (head == std::string("II\x2a\0", 4))
        add_word(f, "byte_order", "II little-endian");
    else
        add_problem(f, "no TIFF byte order mark");
}

// For chunks with no values to show. Their rows in the table keep them from being reported as
// unknown.
void nothing(Reader &, const ChunkScope &, Fields &) {}

struct ChunkKind {
    const char *type;
    void (*describe)(Reader &, const ChunkScope &, Fields &);
};

// Matched by exact letters, case included, and searched in order. A describe function may leave
// bytes unread; nobody checks the cursor afterwards.
constexpr ChunkKind chunk_kinds[] = {
    {"IHDR", ihdr},       {"PLTE", plte}, {"IDAT", nothing}, {"IEND", nothing},    {"tRNS", trns},
    {"gAMA", gama},       {"cHRM", chrm}, {"sRGB", srgb},    {"iCCP", iccp},       {"sBIT", sbit},
    {"bKGD", bkgd},       {"pHYs", phys}, {"oFFs", offs},    {"pCAL", pcal},       {"sCAL", scal},
    {"tIME", time_chunk}, {"sPLT", splt}, {"hIST", hist},    {"tEXt", text_chunk}, {"zTXt", ztxt},
    {"iTXt", itxt},       {"acTL", actl}, {"fcTL", fctl},    {"fdAT", fdat},       {"cICP", cicp},
    {"mDCV", mdcv},       {"cLLI", clli}, {"eXIf", exif},
};

// A chunk zpng has no row for: what its name's letters say.
void unknown_chunk(const std::string &type, Fields &f) {
    // PNG puts one flag in bit 5 of each letter, which is also its upper or lower case: the first
    // letter tells ancillary, the fourth safe to copy. The size test makes a short name count as
    // upper case.
    auto lower = [&](int i) { return type.size() > size_t(i) && (type[size_t(i)] & 0x20) != 0; };
    add_word(f, "kind", lower(0) ? "ancillary" : "critical");
    add_word(f, "copy", lower(3) ? "safe to copy" : "unsafe to copy");
}

}  // namespace

std::vector<Field> describe_chunk(const std::string &type, const uint8_t *data, uint32_t length,
                                  const ChunkScope &scope) {
    Fields f;
    Reader r(data, length);
    for (const ChunkKind &k : chunk_kinds)
        if (type == k.type) {
            k.describe(r, scope, f);
            return f;
        }
    unknown_chunk(type, f);
    return f;
}

uint64_t raw_image_data_size(uint32_t width, uint32_t height, int bit_depth, int color_type,
                             int interlace) {
    // Samples per pixel by colour type; the zeros mark undefined types, for which the size
    // returned is 0.
    static const int channels_of[7] = {1, 0, 3, 1, 2, 0, 4};
    if (color_type < 0 || color_type > 6 || channels_of[color_type] == 0) return 0;
    const uint64_t bits = uint64_t(bit_depth) * uint64_t(channels_of[color_type]);
    // Rows are rounded up to whole bytes and get one filter byte: 10 pixels of 1 bit make 1 + 17 /
    // 8 = 3 bytes. An empty pass has no rows at all, not even filter bytes.
    auto pass_bytes = [&](uint64_t w, uint64_t h) {
        return w == 0 || h == 0 ? 0 : h * (1 + (w * bits + 7) / 8);
    };
    if (interlace == 0) return pass_bytes(width, height);
    // Adam7: the start and step of each pass, across and down
    static const int x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
    static const int y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};
    // Each pass's size is rounded up from its start: a 1 x 1 image gives (1 + 8 - 1 - 0) / 8 = 1
    // column in the first pass and (1 + 8 - 1 - 4) / 8 = 0 in the second.
    uint64_t total = 0;
    for (int p = 0; p < 7; ++p)
        total += pass_bytes((uint64_t(width) + dx[p] - 1 - x0[p]) / dx[p],
                            (uint64_t(height) + dy[p] - 1 - y0[p]) / dy[p]);
    return total;
}

}  // namespace zpng
