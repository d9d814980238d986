// SPDX-License-Identifier: Zlib
// encode's metadata options and the chunks they become.
#include "encode_metadata.hpp"

#include <zedara/png.h>

#include <cstdlib>

namespace zpng {
namespace {

// Carries metadata from the command line to the writer in three steps. The callbacks of
// metadata_options check values and store them in a Metadata, prepare_metadata reads the profile
// and builds the text entries, and apply_metadata passes on whatever was set. The entries point
// into the strings of `texts`, so the texts must not change between the last two steps, and a
// copied Metadata would still point into the first one.
struct Intent {
    const char *name;
    int value;
};
constexpr Intent intents[] = {{"perceptual", PNG_sRGB_INTENT_PERCEPTUAL},
                              {"relative", PNG_sRGB_INTENT_RELATIVE},
                              {"saturation", PNG_sRGB_INTENT_SATURATION},
                              {"absolute", PNG_sRGB_INTENT_ABSOLUTE}};

int parse_intent(const std::string &v) {
    // The name and the number are both accepted.
    for (const Intent &i : intents)
        if (v == i.name || v == std::to_string(i.value)) return i.value;
    throw UsageError(
        "sRGB intent must be perceptual, relative, saturation or absolute (0-3), not '" + v + "'");
}

// A gamma as the file's (0.45455) or as the display exponent (2.2).
double parse_gamma(const std::string &v) {
    char *end = nullptr;
    const double g = std::strtod(v.c_str(), &end);
    // Written as !(g > 0) so that NaN is refused too; g <= 0 would let it pass. The test of *end
    // refuses text after the number.
    if (v.empty() || *end != '\0' || !(g > 0) || g > 100)
        throw UsageError("gamma must be a number above 0, such as 2.2 or 0.45455, not '" + v + "'");
    // Above 1 the value is a display exponent and is inverted: 2.2 becomes about 0.4545, while
    // 0.45455 and 1 stay as they are.
    return g > 1 ? 1 / g : g;
}

// UTF-8 `s` as Latin-1 (tEXt's character set); false when it holds a
// character beyond it.
bool as_latin1(const std::string &s, std::string &out) {
    out.clear();
    for (size_t i = 0; i < s.size(); ++i) {
        const unsigned char c = (unsigned char)s[i];
        if (c < 0x80) {
            out += char(c);
        } else if ((c == 0xC2 || c == 0xC3) && i + 1 < s.size() &&
                   ((unsigned char)s[i + 1] & 0xC0) == 0x80) {
            // Lead bytes C2 and C3 cover exactly U+0080 to U+00FF. For C3 A9 the lead gives C0 and
            // the second byte 29, which together make E9.
            out += char(((c & 0x03) << 6) | ((unsigned char)s[++i] & 0x3F));
        } else {
            // `out` may hold the beginning of the text here, so it is of use only after true.
            return false;
        }
    }
    return true;
}

}  // namespace

std::vector<Option> metadata_options(Metadata &m) {
    return {
        {{"--text"},
         "KEY=VALUE",
         "a text chunk (tEXt; iTXt beyond Latin-1); may be repeated",
         [&m](const std::string &v) {
             // The first "=" divides, so "a=b=c" has key "a" and value "b=c". Its position is also
             // the key's length in bytes, which the next test uses.
             const size_t eq = v.find('=');
             if (eq == std::string::npos || eq == 0 || eq > 79)
                 throw UsageError("text must be KEY=VALUE with a key of 1-79 bytes, not '" + v +
                                  "'");
             m.texts.emplace_back(v.substr(0, eq), v.substr(eq + 1));
         }},
        {{"--srgb"},
         "INTENT",
         "an sRGB chunk: perceptual, relative, saturation or absolute",
         [&m](const std::string &v) { m.srgb_intent = parse_intent(v); }},
        {{"--gamma"},
         "G",
         "a gAMA chunk: the file gamma (0.45455) or the display exponent (2.2)",
         [&m](const std::string &v) { m.gamma = parse_gamma(v); }},
        {{"--dpi"},
         "N",
         "a pHYs chunk of N pixels per inch (stored per metre)",
         [&m](const std::string &v) { m.dpi = uint32_t(parse_number(v, 1, 1000000, "dpi")); }},
        {{"--icc"},
         "FILE",
         "an iCCP chunk holding the ICC profile in FILE",
         [&m](const std::string &v) { m.icc_file = v; }},
    };
}

void prepare_metadata(Metadata &m) {
    if (!m.icc_file.empty()) {
        m.icc = read_input(m.icc_file);
    }
    m.entries.assign(m.texts.size(), png_text_entry{});
    for (size_t i = 0; i < m.texts.size(); ++i) {
        png_text_entry &e = m.entries[i];
        auto &[key, text] = m.texts[i];
        std::string key1, text1;
        const bool plain = as_latin1(key, key1) && as_latin1(text, text1);
        // Both must fit Latin-1, or both stay UTF-8 and go to iTXt. The strings are replaced
        // before c_str() is taken, since assignment can move their storage.
        if (plain) key = key1, text = text1;
        e.compression = plain ? PNG_TEXT_COMPRESSION_NONE : PNG_ITXT_COMPRESSION_NONE;
        e.key = const_cast<char *>(key.c_str());
        e.text = const_cast<char *>(text.c_str());
        e.text_length = plain ? uint32_t(text.size()) : 0;
        e.itxt_length = plain ? 0 : uint32_t(text.size());
        // Static, because the entries keep pointing to it after this function returns.
        static char none[] = "";  // iTXt's language and translated key: not given
        e.lang = e.lang_key = none;
    }
}

void apply_metadata(png_context *ctx, png_info_record *info, const Metadata &m) {
    if (!m.entries.empty()) png_set_text(ctx, info, m.entries.data(), int(m.entries.size()));
    // 0 is a valid intent, so -1 marks "not given".
    if (m.srgb_intent >= 0) png_set_sRGB(ctx, info, m.srgb_intent);
    if (m.gamma > 0) png_set_gAMA(ctx, info, m.gamma);
    if (m.dpi != 0) {
        // An inch is 0.0254 m, and adding 0.5 rounds to nearest: 300 per inch is 11811.02 and
        // becomes 11811, 72 is 2834.6 and becomes 2835.
        const uint32_t per_metre = uint32_t(m.dpi / 0.0254 + 0.5);
        png_set_pHYs(ctx, info, per_metre, per_metre, PNG_RESOLUTION_METER);
    }
    if (!m.icc.empty())
        png_set_iCCP(ctx, info, "ICC profile", 0, m.icc.data(), uint32_t(m.icc.size()));
}

}  // namespace zpng
