// SPDX-License-Identifier: Zlib
// Parsing and naming of filter, level and strategy choices.
#include "settings.hpp"

namespace zpng {

// Turns comma-separated option text into the integer lists the writer settings use, and turns
// settings back into readable text. Each parser splits its text, maps every word to one value in
// the order given, and throws UsageError at the first word it does not know, so a caller gets a
// whole list or none. setting_options ties the parsers to command-line options; its `lists` flag
// decides whether several values stay separate trials or must come down to one setting.
std::vector<int> parse_filters(const std::string &text) {
    std::vector<int> out;
    for (const std::string &word : split_commas(text)) {
        int mask = 0;
        if (!parse_filter_names(word, mask))
            throw UsageError("filter must be none, sub, up, avg, paeth or all, not '" + word + "'");
        out.push_back(mask);
    }
    return out;
}

std::vector<int> parse_levels(const std::string &text) {
    std::vector<int> out;
    for (const std::string &word : split_commas(text)) {
        // One digit exactly, so "10" and "-1" are refused rather than cut short; "6,9" gives {6,
        // 9}, and a repeated level stays in the list twice.
        if (word.size() != 1 || word[0] < '0' || word[0] > '9')
            throw UsageError("level must be 0-9, not '" + word + "'");
        out.push_back(word[0] - '0');
    }
    return out;
}

std::vector<int> parse_strategies(const std::string &text) {
    std::vector<int> out;
    for (const std::string &word : split_commas(text)) {
        // The index that matches is the value stored, so the names strategy_name gives for 0 to 4
        // are the accepted spellings; -1 marks a word that matched none.
        int found = -1;
        for (int s = 0; s <= 4; ++s)
            if (word == strategy_name(s)) found = s;
        if (found < 0)
            throw UsageError("strategy must be default, filtered, huffman, rle or fixed, not '" +
                             word + "'");
        out.push_back(found);
    }
    return out;
}

std::string settings_text(const WriteSettings &s) {
    // A zero mask and negative numbers mean "not set"; one field that is set is enough to have all
    // three spelled out.
    if (s.filter_mask == 0 && s.level < 0 && s.strategy < 0) return "default settings";
    return "filter " + filter_mask_name(s.filter_mask) + ", level " +
           (s.level < 0 ? std::string("auto") : std::to_string(s.level)) + ", strategy " +
           strategy_name(s.strategy);
}

std::vector<Option> setting_options(SettingLists &out, bool lists) {
    const char *filter_help = lists
                                  ? "filters to try, each alone (none,sub,up,avg,paeth,all)"
                                  : "filters the writer may choose from, row by row (default all)";
    const char *level_help = lists ? "compression levels to try (0-9)" : "compression level 0-9";
    const char *strategy_help = lists
                                    ? "zlib strategies to try (default,filtered,huffman,rle,fixed)"
                                    : "zlib strategy: default, filtered, huffman, rle or fixed "
                                      "(zlib's compressor: see below)";
    // Captures `lists` by value, as the option callbacks copy this lambda and run after
    // setting_options has returned. With `lists` false, "6,9" is a usage error.
    auto one = [lists](const char *option, std::vector<int> v) {
        if (!lists && v.size() != 1)
            throw UsageError(std::string(option) + " takes one value here");
        return v;
    };
    return {
        {{"--filter", "--filters"},
         "LIST",
         filter_help,
         [&out, lists](const std::string &v) {
             std::vector<int> masks = parse_filters(v);
             // Without `lists`, "sub,up" becomes a single mask with both bits, from which the
             // writer chooses; with it, the two masks stay apart.
             if (!lists) {  // one mask: the union
                 int mask = 0;
                 for (int m : masks) mask |= m;
                 masks = {mask};
             }
             // Assigned, not appended: a repeated option replaces the earlier one. `out` is held
             // by reference and must outlive the returned options.
             out.filters = masks;
         }},
        {{"--level", "--levels"},
         lists ? "LIST" : "N",
         level_help,
         [&out, one](const std::string &v) { out.levels = one("--level", parse_levels(v)); }},
        {{"--strategy", "--strategies"},
         lists ? "LIST" : "NAME",
         strategy_help,
         [&out, one](const std::string &v) {
             out.strategies = one("--strategy", parse_strategies(v));
         }},
    };
}

}  // namespace zpng
