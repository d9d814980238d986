// SPDX-License-Identifier: Zlib
// A small JSON writer for `zpng info --json`: one object per file.
#pragma once

#include <string>

namespace zpng {

// `text` as a JSON string literal; bytes that are not UTF-8 become U+FFFD.
std::string json_string(const std::string &text);

// Latin-1 (tEXt, zTXt, keywords) as UTF-8.
std::string latin1_to_utf8(const std::string &text);

// Builds one object; members in the order they are added.
class JsonObject {
public:
    JsonObject &raw(const std::string &key, const std::string &json);
    JsonObject &text(const std::string &key, const std::string &value) {
        return raw(key, json_string(value));
    }
    JsonObject &number(const std::string &key, double value);
    JsonObject &integer(const std::string &key, long long value) {
        return raw(key, std::to_string(value));
    }
    JsonObject &boolean(const std::string &key, bool value) {
        return raw(key, value ? "true" : "false");
    }
    std::string str() const { return body_.empty() ? "{}" : "{" + body_ + "}"; }

private:
    std::string body_;
};

}  // namespace zpng
