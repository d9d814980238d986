// SPDX-License-Identifier: Zlib
// JSON text for `zpng info --json`.
#include "json.hpp"

#include <cmath>
#include <cstdio>

namespace zpng {
namespace {

// Length of the valid UTF-8 sequence at `p` (of `left` bytes), or 0.
size_t utf8_sequence(const unsigned char *p, size_t left) {
    const unsigned c = p[0];
    // The lead byte's high bits give the length: 110 two bytes, 1110 three, 11110 four. A
    // continuation byte (10) can't start a sequence and gives 0.
    size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
    if (n == 0 || n > left) return 0;
    for (size_t i = 1; i < n; ++i)
        if ((p[i] & 0xC0) != 0x80) return 0;
    if (n == 2 && c < 0xC2) return 0;  // overlong
    return n;
}

}  // namespace

std::string json_string(const std::string &text) {
    std::string out = "\"";
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = p[i];
        if (c == '"' || c == '\\') {
            out += '\\';
            out += char(c);
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\t') {
            out += "\\t";
        } else if (c < 0x20 || c == 0x7F) {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\u%04x", c);
            out += buf;
        } else if (c >= 0x80) {
            size_t n = utf8_sequence(p + i, text.size() - i);
            // Just one byte is skipped, so a good sequence right after a bad byte is still found.
            if (n == 0) {
                out += "\xEF\xBF\xBD";
                ++i;
                continue;
            }
            out.append(text, i, n);
            i += n;
            continue;
        } else {
            out += char(c);
        }
        ++i;
    }
    return out + "\"";
}

std::string latin1_to_utf8(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += char(c);
        } else {
            // The top two bits go in the first byte and the low six in the second: E9 becomes C3
            // A9.
            out += char(0xC0 | (c >> 6));
            out += char(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The key is escaped but the value goes in as it stands, so it must already be valid JSON. Adding
// a key twice writes it twice.
JsonObject &JsonObject::raw(const std::string &key, const std::string &json) {
    if (!body_.empty()) body_ += ", ";
    body_ += json_string(key) + ": " + json;
    return *this;
}

JsonObject &JsonObject::number(const std::string &key, double value) {
    // JSON has no form for infinity or NaN, so null takes their place.
    if (!std::isfinite(value)) return raw(key, "null");
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.10g", value);
    return raw(key, buf);
}

}  // namespace zpng
