// SPDX-License-Identifier: Zlib
// The writer settings that encode and recompress take from the command
// line, with one spelling for each option in both.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "cli.hpp"
#include "zpng_encode.hpp"

namespace zpng {

// --filter LIST: filter names (none, sub, up, avg, paeth, all) joined by
// commas.  encode lets the writer choose among them row by row; recompress
// tries each alone.
std::vector<int> parse_filters(const std::string &text);
// --level LIST: levels 0-9 joined by commas.
std::vector<int> parse_levels(const std::string &text);
// --strategy LIST: default, filtered, huffman, rle, fixed joined by commas.
std::vector<int> parse_strategies(const std::string &text);

// "filter paeth, level 9, strategy filtered", or "default settings".
std::string settings_text(const WriteSettings &s);

// The options both commands take; each writes what it parsed into `out`.
struct SettingLists {
    std::vector<int> filters, levels, strategies;
};
std::vector<Option> setting_options(SettingLists &out, bool lists);

// Hears of recompress's trials as they end: trial k of n, and what it was
// ("filter sub, level 6, strategy default → 1234 bytes").  Called one at a
// time.
using TrialLines = std::function<void(size_t k, size_t n, const std::string &text)>;

}  // namespace zpng
