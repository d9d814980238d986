// SPDX-License-Identifier: Zlib
// Hostile datastreams: floods of small chunks, limits that must hold in
// both readers, length fields that promise far more than the file holds.
// Speed is measured in bench/ (bench/run.sh floods); here the
// floods only have to complete.
#include <gtest/gtest.h>
#include "core/records.hpp"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "support/harness.hpp"
#include "support/png_builder.hpp"

namespace {

using ztest::Bytes;
using ztest::concat;
using Strings = std::vector<std::string>;

// ---- datastreams ----

Bytes image_with(const std::vector<std::pair<std::string, Bytes>> &chunks) {
    // The extra chunks go between IHDR and IDAT, so png_read_info meets them before it stops at
    // the image data, and the push reader meets them before its header callback. The 2x2 gray
    // image around them is complete, so a failed read points at the chunks.
    ztest::PngBuilder b;
    b.signature().ihdr(2, 2, 8, COLOR_TYPE_GRAY);
    for (const auto &[type, data] : chunks) b.chunk(type, data);
    b.idat(ztest::gray8_rows(2, 2));
    return b.iend().bytes();
}

// Repeats one chunk count times. The outer parentheses pick the vector's count-and-value
// constructor, and the braces build the pair that is copied.
Bytes flood(const std::string &type, const Bytes &data, int count) {
    return image_with(std::vector<std::pair<std::string, Bytes>>(size_t(count), {type, data}));
}

// The length 4 takes in the NUL that ends the name "pal". Then come the sample depth 8, one entry
// of four one-byte samples (1, 2, 3, 4) and its two-byte frequency 7: 4 + 5 + 2 = 11 bytes.
Bytes splt_payload() { return concat({ztest::bytes("pal", 4), {8, 1, 2, 3, 4}, ztest::be16(7)}); }

Bytes zlib_of_zeros(size_t n) { return ztest::zlib_compress(Bytes(n, 0)); }

// Profile name with its NUL, compression method 0, then the zlib stream. profile_size is the size
// after inflating; the chunk itself is far smaller when that size is large.
Bytes iccp_payload(size_t profile_size) {
    return concat({ztest::bytes("icc", 4), {0}, zlib_of_zeros(profile_size)});
}

// ---- both readers ----

struct Outcome {
    // What one read left behind, in a form that two readers can be compared by. The reader's error
    // pointer is set to m, so an Outcome has to outlive the context that reports into it.
    bool failed = false;
    ztest::Messages m;
    int texts = 0, unknowns = 0, palettes = 0;
    bool has_iccp = false;
    std::string first_text;
    // Messages are compared in full and in order, so a reader that stores the same chunks but
    // warns once more, or in another order, counts as different.
    bool operator==(const Outcome &o) const {
        return failed == o.failed && m.warnings == o.m.warnings && m.errors == o.m.errors &&
               texts == o.texts && unknowns == o.unknowns && palettes == o.palettes &&
               has_iccp == o.has_iccp && first_text == o.first_text;
    }
};

// GoogleTest finds this by argument-dependent lookup, which is why it sits in the same namespace
// as Outcome. It prints the size of the first text, not the text, to keep failures short.
void PrintTo(const Outcome &o, std::ostream *os) {
    *os << (o.failed ? "failed" : "ok") << " texts " << o.texts << " unknowns " << o.unknowns
        << " palettes " << o.palettes << (o.has_iccp ? " iCCP" : "") << " first text size "
        << o.first_text.size() << " warnings " << o.m.warnings.size();
    // Three warnings at most: a flood could otherwise fill the log with thousands of lines.
    for (size_t i = 0; i < std::min<size_t>(o.m.warnings.size(), 3); ++i)
        *os << " [" << o.m.warnings[i] << "]";
    for (const std::string &e : o.m.errors) *os << " error [" << e << "]";
}

using Configure = void (*)(png_context *);

void keep_everything(png_context *ctx) {
    // No chunk types are listed (null, count 0), so the setting is a general one and covers the
    // private prIv chunks used below.
    png_set_keep_unknown_chunks(ctx, PNG_HANDLE_CHUNK_ALWAYS, nullptr, 0);
}

// Fills in the counts from the info record. It runs before the context is destroyed, since the
// arrays fetched here are reached through ctx and info.
void tally(png_context *ctx, png_info_record *info, Outcome &o) {
    png_text_entry *text = nullptr;
    o.texts = int(png_get_text(ctx, info, &text, nullptr));
    // A null text leaves first_text empty, just as an empty text does, so tests that care look at
    // texts as well.
    if (o.texts > 0 && text[0].text != nullptr) o.first_text = text[0].text;
    png_unknown_record *unknown = nullptr;
    o.unknowns = int(png_get_unknown_chunks(ctx, info, &unknown));
    png_suggested_palette *palettes = nullptr;
    o.palettes = int(png_get_sPLT(ctx, info, &palettes));
    o.has_iccp = png_get_valid(ctx, info, PNG_INFO_iCCP) != 0;
}

Outcome read_sequential(const Bytes &png, Configure configure) {
    Outcome o;
    png_context *ctx = png_create_read_struct(ZEDARA_VERSION_TEXT, &o.m, ztest::record_error,
                                              ztest::record_warning);
    png_info_record *info = png_create_info_struct(ctx);
    ztest::MemorySource source{png, 0};
    ztest::use_memory_source(ctx, &source);
    if (configure != nullptr) configure(ctx);
    // raises() turns a reader error into a bool, so control comes back here and the context can
    // still be destroyed below. After an error the counts stay at zero.
    o.failed = ztest::raises(ctx, [&] { png_read_info(ctx, info); });
    if (!o.failed) tally(ctx, info, o);
    png_destroy_read_struct(&ctx, &info, nullptr);
    return o;
}

// The header callback sees what the sequential reader has after png_read_info.
void push_header(png_context *ctx, png_info_record *info) {
    // The progressive pointer is the Outcome given to png_set_progressive_read_fn. If an error
    // comes before the header is complete, this never runs and the counts stay at zero, as in
    // read_sequential.
    auto *o = static_cast<Outcome *>(png_get_progressive_ptr(ctx));
    tally(ctx, info, *o);
}

// Unlike read_sequential, this goes on through the image data to the end of the file, so failed
// and the messages cover that part too. The slice size sets how the bytes are cut up between
// calls.
Outcome read_pushed(const Bytes &png, Configure configure, size_t slice = 65536) {
    Outcome o;
    png_context *ctx = png_create_read_struct(ZEDARA_VERSION_TEXT, &o.m, ztest::record_error,
                                              ztest::record_warning);
    png_info_record *info = png_create_info_struct(ctx);
    png_set_progressive_read_fn(ctx, &o, push_header, nullptr, nullptr);
    if (configure != nullptr) configure(ctx);
    // png is const, while png_process_data gets a pointer to writable bytes, so it works on a
    // private copy.
    Bytes copy = png;
    o.failed = ztest::raises(ctx, [&] {
        // The last slice is cut to what is left: 12 bytes in slices of 5 go in as 5, 5 and 2.
        for (size_t at = 0; at < copy.size(); at += slice)
            png_process_data(ctx, info, copy.data() + at,
                             uint32_t(std::min(slice, copy.size() - at)));
    });
    png_destroy_read_struct(&ctx, &info, nullptr);
    return o;
}

// ---- floods ----

TEST(ChunkFloods, HundredThousandChunksOfEachKindInBothReaders) {
    // A tEXt chunk here takes 12 bytes of framing and 7 of data, so the flood is about 1.9 MB, or
    // some 29 slices for the push reader.
    constexpr int n = 100000;
    struct Case {
        const char *name;
        std::string type;
        Bytes data;
        Configure configure;
        int texts, unknowns, palettes;
    };
    // The explicit length 7 covers "Title", the NUL and "x"; without it the literal would end at
    // the NUL. Each kind raises one of the three counters and must leave the others at zero.
    const Case cases[] = {
        {"tEXt", "tEXt", ztest::bytes("Title\0x", 7), nullptr, n, 0, 0},
        {"zTXt", "zTXt", ztest::ztxt_payload("Title", "x"), nullptr, n, 0, 0},
        {"iTXt", "iTXt", ztest::itxt_payload("Title", "x", false), nullptr, n, 0, 0},
        {"kept private chunks", "prIv", {1, 2, 3}, keep_everything, 0, n, 0},
        {"sPLT", "sPLT", splt_payload(), nullptr, 0, 0, n},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes png = flood(c.type, c.data, n);
        const Outcome seq = read_sequential(png, c.configure);
        // The sequential result is checked against fixed numbers first. The push result then needs
        // just the comparison with it, which takes in the messages too.
        EXPECT_FALSE(seq.failed);
        EXPECT_EQ(seq.texts, c.texts);
        EXPECT_EQ(seq.unknowns, c.unknowns);
        EXPECT_EQ(seq.palettes, c.palettes);
        EXPECT_EQ(read_pushed(png, c.configure), seq);
    }
}

// ---- the same limits in both readers ----

void budget_1000(png_context *ctx) { png_set_chunk_cache_max(ctx, 1000); }
void budget_1000_keep(png_context *ctx) {
    // The budget counts chunks, not bytes: the payloads in this test are tiny and run out of it
    // all the same.
    png_set_chunk_cache_max(ctx, 1000);
    keep_everything(ctx);
}
void malloc_1mib(png_context *ctx) { png_set_chunk_malloc_max(ctx, 1 << 20); }
void malloc_1mib_keep(png_context *ctx) {
    png_set_chunk_malloc_max(ctx, 1 << 20);
    keep_everything(ctx);
}

TEST(PushLimits, ChunkBudgetAsInSequentialReading) {
    struct Case {
        const char *type;
        Bytes data;
        Configure configure;
        const char *warning;
    };
    const Case cases[] = {
        {"tEXt", ztest::bytes("Title\0x", 7), budget_1000, "No space in chunk cache for tEXt"},
        {"zTXt", ztest::ztxt_payload("Title", "x"), budget_1000,
         "No space in chunk cache for zTXt"},
        {"iTXt", ztest::itxt_payload("Title", "x", false), budget_1000,
         "No space in chunk cache for iTXt"},
        {"sPLT", splt_payload(), budget_1000, "No space in chunk cache for sPLT"},
        {"prIv", {1, 2, 3}, budget_1000_keep, "No space in chunk cache for unknown chunk"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.type);
        const Bytes png = flood(c.type, c.data, 5000);
        const Outcome seq = read_sequential(png, c.configure);
        // One warning stands for all the dropped chunks, so a flood of chunks does not become a
        // flood of messages.
        EXPECT_EQ(seq.m.warnings, Strings{c.warning});
        // A budget of 1000 keeps 998 chunks, and the other 4002 of the 5000 are dropped. Each case
        // fills one of the three counters, so the sum serves them all.
        EXPECT_EQ(seq.texts + seq.unknowns + seq.palettes, 998);
        EXPECT_EQ(read_pushed(png, c.configure), seq);
    }
}

TEST(PushLimits, MemoryLimitAsInSequentialReading) {
    // 1 MiB of compressed zeros inflates to about 1 GiB; 16 MiB is enough to
    // pass the limit and quick to inflate.
    const size_t expanded = 16u << 20;
    // Zeros shrink about a thousandfold, to some 16 KiB. The chunk therefore passes the 1 MiB
    // limit when read and breaks it when expanded, which are two different warnings.
    const Bytes z = zlib_of_zeros(expanded);
    struct Case {
        const char *name;
        std::vector<std::pair<std::string, Bytes>> chunks;
        Configure configure;
        Strings warnings;
        int texts;
        bool has_iccp;
    };
    const std::string limit = "Exceeded size limit while expanding chunk";
    const std::string too_large = "Exceeded size limit while reading chunk";
    // After "Big" and its NUL, zTXt has one method byte. iTXt has four bytes: compressed flag 1,
    // method 0, then an empty language and an empty translated keyword. Text that expands too far
    // still leaves an entry (texts is 1), while a chunk too long to read leaves none.
    const Case cases[] = {
        {"zTXt",
         {{"zTXt", concat({ztest::bytes("Big", 4), {0}, z})}},
         malloc_1mib,
         {limit},
         1,
         false},
        {"iTXt",
         {{"iTXt", concat({ztest::bytes("Big", 4), {1, 0, 0, 0}, z})}},
         malloc_1mib,
         {limit},
         1,
         false},
        {"iCCP",
         {{"iCCP", iccp_payload(expanded)}},
         malloc_1mib,
         {limit, "Profile size field missing from iCCP chunk"},
         0,
         false},
        // The chunk itself is past the limit: skipped before it is read.
        {"long tEXt",
         {{"tEXt", concat({ztest::bytes("Big", 4), Bytes(2u << 20, 'x')})}},
         malloc_1mib,
         {too_large},
         0,
         false},
        {"long private chunk",
         {{"prIv", Bytes(2u << 20, 7)}},
         malloc_1mib_keep,
         {too_large},
         0,
         false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes png = image_with(c.chunks);
        const Outcome seq = read_sequential(png, c.configure);
        // Breaking a limit costs the chunk or its text, not the image: the read carries on with
        // warnings.
        EXPECT_FALSE(seq.failed);
        EXPECT_EQ(seq.m.warnings, c.warnings);
        EXPECT_EQ(seq.texts, c.texts);
        EXPECT_EQ(seq.unknowns, 0);
        EXPECT_EQ(seq.has_iccp, c.has_iccp);
        EXPECT_EQ(seq.first_text, "");  // the keyword alone is kept
        EXPECT_EQ(read_pushed(png, c.configure), seq);
    }
}

// ---- a length field promising 2 GiB in a short file ----

struct CountingAllocator {
    // largest is the biggest single request, not a total. live counts blocks handed out and not
    // yet freed, so it has to be back at 0 once the context is destroyed.
    size_t largest = 0;
    size_t live = 0;
};

void *counting_malloc(png_context *ctx, uint32_t size) {
    auto *a = static_cast<CountingAllocator *>(png_get_mem_ptr(ctx));
    // Noted before malloc is called, so a huge request shows up even if the system refuses it.
    a->largest = std::max<size_t>(a->largest, size);
    ++a->live;
    return std::malloc(size);
}
void counting_free(png_context *ctx, void *p) {
    auto *a = static_cast<CountingAllocator *>(png_get_mem_ptr(ctx));
    // Freeing null is allowed and matches no allocation, so it must not lower live, which is
    // unsigned and would wrap below 0.
    if (p != nullptr) --a->live;
    std::free(p);
}

// The largest block the reader takes for a tiny valid image: its fixed
// working blocks (inflate state, buffers).
size_t largest_block_of_a_plain_read() {
    // Declared ahead of the context, because the allocator callbacks write to it until the context
    // is destroyed.
    CountingAllocator counts;
    png_context *ctx = png_create_read_struct_2(ZEDARA_VERSION_TEXT, nullptr, nullptr, nullptr,
                                                &counts, counting_malloc, counting_free);
    png_info_record *info = png_create_info_struct(ctx);
    ztest::MemorySource source{ztest::tiny_gray_png(), 0};
    ztest::use_memory_source(ctx, &source);
    EXPECT_FALSE(ztest::raises(ctx, [&] { png_read_info(ctx, info); }));
    png_destroy_read_struct(&ctx, &info, nullptr);
    return counts.largest;
}

TEST(LengthFields, TwoGigabytesPromisedInAShortFileAllocateNothingLarge) {
    // A chunk read whole starts in a block of 8 KiB and doubles only once
    // that is filled: nothing larger may appear.
    const size_t allowed = std::max<size_t>(largest_block_of_a_plain_read(), 8192 + 1);
    struct Case {
        const char *name;
        std::string type;
        Bytes start;  // the bytes that follow the header before the file ends
        bool keep, with_limit;
        Strings warnings;
    };
    const Strings none;
    // With the limit set, the promised length alone is enough for refusal. The read still ends in
    // an error, because the file stops before the chunk does.
    const Strings refused{"Exceeded size limit while reading chunk"};
    const Case cases[] = {
        {"tEXt", "tEXt", ztest::bytes("Title\0text", 10), false, false, none},
        {"zTXt", "zTXt", ztest::ztxt_payload("Title", "text"), false, false, none},
        {"iCCP", "iCCP", iccp_payload(100), false, false, none},
        {"kept private chunk", "prIv", Bytes(40, 1), true, false, none},
        {"tEXt under a memory limit", "tEXt", ztest::bytes("Title\0text", 10), false, true,
         refused},
        {"zTXt under a memory limit", "zTXt", ztest::ztxt_payload("Title", "text"), false, true,
         refused},
        {"iCCP under a memory limit", "iCCP", iccp_payload(100), false, true, refused},
        {"kept private chunk under a memory limit", "prIv", Bytes(40, 1), true, true, refused},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Bytes png = ztest::PngBuilder().signature().ihdr(1, 1, 8, COLOR_TYPE_GRAY).bytes();
        // 0x7FFFFFFF is 2147483647, the largest length PNG permits, so the field is not invalid in
        // itself. Neither the rest of the data nor a CRC follows.
        const Bytes header = concat({ztest::be32(0x7FFFFFFFu), ztest::bytes(c.type)});
        png.insert(png.end(), header.begin(), header.end());
        png.insert(png.end(), c.start.begin(), c.start.end());
        // Signature and IHDR take 33 bytes and the chunk header 8, so the private chunk case with
        // its 40 data bytes makes 81. The check comes before the context exists, so leaving the
        // test here leaks nothing.
        ASSERT_LT(png.size(), 200u);

        CountingAllocator counts;
        ztest::Messages m;
        png_context *ctx = png_create_read_struct_2(ZEDARA_VERSION_TEXT, &m, ztest::record_error,
                                                    ztest::record_warning, &counts, counting_malloc,
                                                    counting_free);
        png_info_record *info = png_create_info_struct(ctx);
        ztest::MemorySource source{png, 0};
        ztest::use_memory_source(ctx, &source);
        if (c.keep) keep_everything(ctx);
        if (c.with_limit) png_set_chunk_malloc_max(ctx, 1 << 20);
        // An error callback that returns hands over to the default report.
        ztest::StderrCapture report;
        EXPECT_TRUE(ztest::raises(ctx, [&] { png_read_info(ctx, info); }));
        EXPECT_EQ(report.take(), "Zozedaz error: Read Error\n");
        EXPECT_EQ(m.errors, Strings{"Read Error"});
        EXPECT_EQ(m.warnings, c.warnings);
        // Covers each request since the context was created, its own working blocks included,
        // which is why allowed starts from a plain read.
        EXPECT_LE(counts.largest, allowed);
        png_destroy_read_struct(&ctx, &info, nullptr);
        // Checked after destruction: a chunk buffer left half filled by the error must have been
        // given back too.
        EXPECT_EQ(counts.live, 0u);
    }
}

// ---- an empty iTXt text survives writing and reading ----

TEST(EmptyText, ItxtRoundTrip) {
    ztest::Messages wm;
    png_context *w = png_create_write_struct(ZEDARA_VERSION_TEXT, &wm, ztest::record_error,
                                             ztest::record_warning);
    png_info_record *winfo = png_create_info_struct(w);
    ztest::MemorySink sink;
    ztest::use_memory_sink(w, &sink);
    // Arrays instead of literals, since the entry's fields take pointers to writable characters.
    char key[] = "Title", empty[] = "", lang[] = "en", lang_key[] = "Titel";
    png_text_entry entry{};
    entry.compression = PNG_ITXT_COMPRESSION_NONE;
    entry.key = key;
    entry.text = empty;
    entry.lang = lang;
    entry.lang_key = lang_key;
    uint8_t row[2] = {1, 2};
    uint8_t *rows[1] = {row};
    // The text is set before png_write_info, which puts its chunk ahead of the image data, where
    // both readers collect their counts.
    ASSERT_FALSE(ztest::raises(w, [&] {
        png_set_IHDR(w, winfo, 2, 1, 8, PNG_COLOR_TYPE_GRAY, 0, 0, 0);
        png_set_text(w, winfo, &entry, 1);
        png_write_info(w, winfo);
        png_write_image(w, rows);
        png_write_end(w, winfo);
    }));
    png_destroy_write_struct(&w, &winfo);

    for (bool pushed : {false, true}) {
        SCOPED_TRACE(pushed ? "push" : "sequential");
        // Slices of 5 bytes cut each 8-byte chunk header across at least two calls, so the push
        // reader has to resume in the middle of fields.
        const Outcome o =
            pushed ? read_pushed(sink.bytes, nullptr, 5) : read_sequential(sink.bytes, nullptr);
        EXPECT_FALSE(o.failed);
        EXPECT_EQ(o.m.warnings, Strings{});
        // Needed beside the next check, as first_text would also be empty if the chunk had been
        // lost.
        EXPECT_EQ(o.texts, 1);
        EXPECT_EQ(o.first_text, "");
    }
    // Outcome holds no keyword or language, so a third read looks at the entry itself.
    ztest::ReadSession s(sink.bytes);
    ASSERT_FALSE(s.read_info());
    png_text_entry *text = nullptr;
    // ASSERT rather than EXPECT, because text[0] is dereferenced right after.
    ASSERT_EQ(png_get_text(s.ctx, s.info, &text, nullptr), 1u);
    EXPECT_STREQ(text[0].key, "Title");
    EXPECT_STREQ(text[0].text, "");
    EXPECT_STREQ(text[0].lang, "en");
    EXPECT_STREQ(text[0].lang_key, "Titel");
    EXPECT_EQ(text[0].compression, PNG_ITXT_COMPRESSION_NONE);
}

}  // namespace
