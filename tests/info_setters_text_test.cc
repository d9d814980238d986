// SPDX-License-Identifier: Zlib
// The text setters: one block per entry, capacity growth, entries without
// a key, memory failures, and freeing single entries.
#include "support/harness.hpp"
#include "support/setters_fixture.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using ztest::Messages;
using Texts = std::vector<std::string>;

namespace {

using ztest::entry;
using ztest::Setters;

// ---- text ----

TEST_F(Setters, TextCapacityGrowth) {
    std::vector<png_text_entry> three(3, entry(-1, "k", "v"));
    EXPECT_EQ(png_set_text_2(ctx, info, three.data(), 3), 0);
    EXPECT_EQ(info->text_count, 3);
    EXPECT_EQ(info->text_capacity, 11);
    EXPECT_EQ(info->free_mask & FREE_TEXT, FREE_TEXT);
    std::vector<png_text_entry> eight(8, entry(0, "z", "zz"));
    EXPECT_EQ(png_set_text_2(ctx, info, eight.data(), 8), 0);
    EXPECT_EQ(info->text_capacity, 11);
    EXPECT_EQ(info->text_count, 11);
    EXPECT_STREQ(info->text[2].key, "k");  // the old entries moved along
    std::vector<png_text_entry> nine(9, entry(1, "i", "t"));
    EXPECT_EQ(png_set_text_2(ctx, info, nine.data(), 9), 0);
    EXPECT_EQ(info->text_capacity, 20 + 10);  // grown by half again
    EXPECT_EQ(info->text_count, 20);
    EXPECT_STREQ(info->text[0].text, "v");
    EXPECT_EQ(png_set_text_2(ctx, info, nine.data(), 0), 0);
    EXPECT_EQ(png_set_text_2(nullptr, info, nine.data(), 1), 0);
    EXPECT_EQ(info->text_count, 20);
}

TEST_F(Setters, TextEntryTable) {
    struct Case {
        png_text_entry given;
        int32_t compression;
        uint32_t text_length, itxt_length;
        const char *text;
        const char *lang;
        const char *lang_key;
    } cases[] = {
        {entry(-1, "Title", "abc"), -1, 3, 0, "abc", nullptr, nullptr},
        {entry(0, "Comment", "zzz"), 0, 3, 0, "zzz", nullptr, nullptr},
        {entry(0, "Comment", ""), -1, 0, 0, "", nullptr, nullptr},
        {entry(-2, "Written", ""), -1, 0, 0, "", nullptr, nullptr},
        {entry(-1, "Nothing", nullptr), -1, 0, 0, "", nullptr, nullptr},
        {entry(1, "Intl", "txt", "en", "Int"), 1, 0, 3, "txt", "en", "Int"},
        {entry(2, "Intl", "", "de", "X"), 1, 0, 0, "", "de", "X"},
        {entry(2, "Intl", "deflate me", nullptr, nullptr), 2, 0, 10, "deflate me", "", ""},
        {entry(-1, "Plain", "t", "ignored", "ignored"), -1, 1, 0, "t", nullptr, nullptr},
    };
    for (const auto &c : cases) {
        remake(false);
        ASSERT_EQ(png_set_text_2(ctx, info, &c.given, 1), 0);
        ASSERT_EQ(info->text_count, 1);
        const png_text_entry &e = info->text[0];
        const char *key = c.given.key;
        EXPECT_EQ(e.compression, c.compression) << key;
        EXPECT_EQ(e.text_length, c.text_length) << key;
        EXPECT_EQ(e.itxt_length, c.itxt_length) << key;
        EXPECT_STREQ(e.key, key);
        EXPECT_NE(e.key, key);
        EXPECT_STREQ(e.text, c.text) << key;
        // One block: key, [language, translated key,] text, in that order.
        const size_t key_size = std::strlen(key) + 1;
        if (c.lang == nullptr) {
            EXPECT_EQ(e.lang, nullptr);
            EXPECT_EQ(e.lang_key, nullptr);
            EXPECT_EQ(e.text, e.key + key_size);
        } else {
            EXPECT_STREQ(e.lang, c.lang);
            EXPECT_STREQ(e.lang_key, c.lang_key);
            EXPECT_EQ(e.lang, e.key + key_size);
            EXPECT_EQ(e.lang_key, e.lang + std::strlen(c.lang) + 1);
            EXPECT_EQ(e.text, e.lang_key + std::strlen(c.lang_key) + 1);
        }
        EXPECT_EQ(a.live.count(e.key), 1u);
        EXPECT_EQ(a.live.count(e.text), 0u);  // inside the key's block, not a block of its own
    }
}

TEST_F(Setters, TextSkipsEntriesWithoutKey) {
    png_text_entry entries[] = {entry(-1, nullptr, "lost"), entry(-1, "a", "kept")};
    EXPECT_EQ(png_set_text_2(ctx, info, entries, 2), 0);
    ASSERT_EQ(info->text_count, 1);
    EXPECT_STREQ(info->text[0].text, "kept");
}

TEST_F(Setters, TextMemoryFailures) {
    const size_t context_blocks = a.live.size();
    png_text_entry two[] = {entry(-1, "a", "1"), entry(-1, "b", "2")};
    // A block that cannot be allocated: what was stored so far stays.
    a.arm(2);  // array, first block, then failure
    EXPECT_EQ(png_set_text_2(ctx, info, two, 2), 1);
    a.disarm();
    ASSERT_EQ(info->text_count, 1);
    EXPECT_STREQ(info->text[0].key, "a");

    // Growing fails: the old array and its entries are released.
    std::vector<png_text_entry> many(20, entry(-1, "k", "v"));
    a.arm(0);
    EXPECT_EQ(png_set_text_2(ctx, info, many.data(), 20), 1);
    a.disarm();
    EXPECT_EQ(info->text, nullptr);
    EXPECT_EQ(info->text_count, 0);
    EXPECT_EQ(info->text_capacity, 0);
    EXPECT_EQ(a.live.size(), context_blocks);         // every text block went with the array
    EXPECT_EQ(png_set_text_2(ctx, info, two, 2), 0);  // a fresh array afterwards
    EXPECT_EQ(info->text_capacity, 10);

    // png_set_text turns the failure into an error.
    a.arm(0);
    bool raised = raises([&] { png_set_text(ctx, info, many.data(), 20); });
    a.disarm();
    EXPECT_TRUE(raised);
    EXPECT_EQ(m.errors, Texts{"Insufficient memory to store text"});
}

TEST_F(Setters, TextSingleEntriesFreedThenTheRest) {
    std::vector<png_text_entry> five(5, entry(-1, "k", "v"));
    png_set_text_2(ctx, info, five.data(), 5);
    char *third = info->text[3].key;
    png_free_data(ctx, info, FREE_TEXT, 3);
    EXPECT_TRUE(a.was_freed(third));
    EXPECT_EQ(info->text[3].key, nullptr);
    EXPECT_EQ(info->free_mask & FREE_TEXT, FREE_TEXT);
    png_free_data(ctx, info, FREE_TEXT, 3);  // a second time is harmless
    png_free_data(ctx, info, FREE_TEXT, -1);
    EXPECT_EQ(info->text, nullptr);
    EXPECT_EQ(info->free_mask & FREE_TEXT, 0u);
    // Taken back by the library: a later set owns its new array.
    png_set_text_2(ctx, info, five.data(), 1);
    EXPECT_EQ(info->free_mask & FREE_TEXT, FREE_TEXT);
}

}  // namespace
