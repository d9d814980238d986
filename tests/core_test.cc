// SPDX-License-Identifier: Zlib
// The library frame: errors, memory, records, creation, I/O, CRC, versions.
#include "support/harness.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <map>

using ztest::Messages;

namespace {

// The version text equals the library's, so creation neither warns nor sets the mismatch flag. m
// is kept as the error pointer and must outlive the context.
png_context *make_read_context(Messages *m) {
    return png_create_read_struct("1.4.2", m, ztest::record_error, ztest::record_warning);
}
png_context *make_write_context(Messages *m) {
    return png_create_write_struct("1.4.2", m, ztest::record_error, ztest::record_warning);
}

// ---- errors and warnings ----

TEST(Warning, NumberPrefixIsSkipped) {
    // The prefix runs from a leading '#' up to the first space, which is kept. With no space, at
    // most 15 characters go: '#' and 14 digits, leaving "5678". "#12" ends sooner and becomes
    // empty, and a '#' further in has no meaning.
    struct Case {
        const char *message;
        const char *handed_on;
        // clang-format off
    } cases[] = {
        {"#123 text", " text"},
        {"#123456789012345678", "5678"},
        {"#12", ""},
        {"plain # text", "plain # text"},
    };
    // clang-format on
    for (const Case &c : cases) {
        // A fresh record and context for each message, so the count of one warning is exact.
        Messages m;
        png_context *ctx = make_read_context(&m);
        png_warning(ctx, c.message);
        ASSERT_EQ(m.warnings.size(), 1u);
        EXPECT_EQ(m.warnings[0], c.handed_on) << c.message;
        png_destroy_read_struct(&ctx, nullptr, nullptr);
    }
}

TEST(Warning, DefaultReportGoesToStderr) {
    ztest::StderrCapture cap;
    // Without a context the text is printed as it is; with one, the number is cut even when no
    // callback is set.
    png_warning(nullptr, "#12 kept whole");
    png_context *ctx = png_create_read_struct("1.4.2", nullptr, nullptr, nullptr);
    png_warning(ctx, "#12 cut");
    png_destroy_read_struct(&ctx, nullptr, nullptr);
    EXPECT_EQ(cap.take(), "Zozedaz warning: #12 kept whole\nZozedaz warning:  cut\n");
}

// A callback that returns does not end the error: the default report is still printed and the jump
// still taken, so png_error never comes back to its caller.
TEST(Error, ReturningCallbackStillReportsAndJumps) {
    Messages m;
    png_context *ctx = make_read_context(&m);
    ztest::StderrCapture cap;
    bool jumped = ztest::raises(ctx, [&] { png_error(ctx, "#1 boom"); });
    EXPECT_TRUE(jumped);
    EXPECT_EQ(cap.take(), "Zozedaz error: #1 boom\n");
    ASSERT_EQ(m.errors.size(), 1u);
    EXPECT_EQ(m.errors[0], "#1 boom");  // no '#' handling for errors
    png_destroy_read_struct(&ctx, nullptr, nullptr);
}

TEST(ErrorDeathTest, NullContextAborts) {
    // The statement runs in a child process and the text is matched against its stderr. A null
    // context offers no return point, so the process has to end.
    EXPECT_DEATH(png_error(nullptr, "fatal"), "Zozedaz error: fatal");
}

TEST(ErrorDeathTest, NoLiveReturnPointAborts) {
    // Creation's own return point is gone once creation has returned.
    EXPECT_DEATH(
        {
            png_context *ctx = png_create_read_struct("1.4.2", nullptr, nullptr, nullptr);
            png_error(ctx, "after creation");
        },
        "Zozedaz error: after creation");
}

// Letters of the chunk type are printed as they are and other bytes as two hex digits in brackets.
// The table probes the edges: '@' and '[' enclose the capitals, '`' and '{' the small letters. A
// null message gives the bare type without a colon, and a long one is cut to 63 characters.
TEST(ChunkMessage, TypeRenderingAndCut) {
    // Static, because the table keeps a pointer to its characters.
    static const std::string long_text(100, 'a');
    struct Case {
        uint8_t name[4];
        const char *message;
        std::string expected;
        // clang-format off
    } cases[] = {
        {{'g', 'A', 0x01, 'M'}, "CRC error", "gA[01]M: CRC error"},
        {{'I', 'D', 'A', 'T'}, "x", "IDAT: x"},
        {{0x5B, 0x60, 'Z', 'a'}, "m", "[5B][60]Za: m"},
        {{0xFF, 0x00, '@', '{'}, nullptr, "[FF][00][40][7B]"},
        {{'t', 'E', 'X', 't'}, "#1 not skipped", "tEXt: #1 not skipped"},
        {{'t', 'E', 'X', 't'}, long_text.c_str(), "tEXt: " + std::string(63, 'a')},
    };
    // clang-format on
    for (const Case &c : cases) {
        Messages m;
        png_context *ctx = make_read_context(&m);
        // Setting the name directly stands in for having read such a chunk; both message functions
        // take the type from here.
        std::memcpy(ctx->chunk_name, c.name, 4);
        png_chunk_warning(ctx, c.message);
        ASSERT_EQ(m.warnings.size(), 1u);
        EXPECT_EQ(m.warnings[0], c.expected);
        // The error must carry exactly the text of the warning. The type comes first, so a '#' in
        // the message is not at the start and is kept.
        EXPECT_TRUE(ztest::raises(ctx, [&] { png_chunk_error(ctx, c.message); }));
        ASSERT_EQ(m.errors.size(), 1u);
        EXPECT_EQ(m.errors[0], c.expected);
        png_destroy_read_struct(&ctx, nullptr, nullptr);
    }
}

// The size lets the library notice a caller built with a different jmp_buf. A mismatch returns
// null and leaves the old function in place; a match returns the context's own buffer, ready for
// setjmp.
TEST(Longjmp, SizeMustMatch) {
    png_context *ctx = png_create_read_struct("1.4.2", nullptr, nullptr, nullptr);
    png_longjmp_cb before = ctx->longjmp_fn;
    // This function returns instead of jumping, so no error may be raised once it is installed;
    // only the destroy call follows.
    auto other = [](jmp_buf, int) {};
    EXPECT_EQ(png_set_longjmp_fn(ctx, other, 0), nullptr);
    EXPECT_EQ(png_set_longjmp_fn(ctx, other, sizeof(jmp_buf) + 1), nullptr);
    EXPECT_EQ(ctx->longjmp_fn, before);
    EXPECT_EQ(png_set_longjmp_fn(ctx, other, sizeof(jmp_buf)), &ctx->error_return_point);
    // The plus turns the captureless lambda into a function pointer that can be compared.
    EXPECT_EQ(ctx->longjmp_fn, +other);
    EXPECT_EQ(png_set_longjmp_fn(nullptr, other, sizeof(jmp_buf)), nullptr);
    png_destroy_read_struct(&ctx, nullptr, nullptr);
}

// ---- memory ----

struct CountingAllocator {
    // Blocks handed out and not yet returned, with their sizes; an empty map means that nothing
    // leaked.
    std::map<void *, uint32_t> live;
    int record_allocations = 0;
    int fail_after = -1;  // fail the n-th allocation (0-based)
    // Advances only while fail_after is set, because the test in counting_malloc stops early
    // otherwise.
    int calls = 0;
};

void *counting_malloc(png_context *ctx, uint32_t size) {
    // The allocator's state is found through the context's memory pointer. Even the block for the
    // context itself is requested this way, so the ctx passed during creation must already carry
    // it.
    auto *a = static_cast<CountingAllocator *>(png_get_mem_ptr(ctx));
    // Once the limit is reached, every later call fails too: with fail_after = 2, calls 0 and 1
    // succeed and the rest return null.
    if (a->fail_after >= 0 && a->calls++ >= a->fail_after) return nullptr;
    void *p = std::malloc(size);
    a->live[p] = size;
    return p;
}
void counting_free(png_context *ctx, void *p) {
    auto *a = static_cast<CountingAllocator *>(png_get_mem_ptr(ctx));
    // erase gives 0 for an unknown or already freed block, and ASSERT then returns before
    // std::free can touch it.
    ASSERT_EQ(a->live.erase(p), 1u) << "freed a block it did not allocate";
    std::free(p);
}

TEST(Memory, CallerAllocatorSeesItsPointerAndEverythingIsReturned) {
    CountingAllocator a;
    png_context *ctx = png_create_read_struct_2("1.4.2", nullptr, nullptr, nullptr, &a,
                                                counting_malloc, counting_free);
    ASSERT_NE(ctx, nullptr);
    // The context is itself one of the counted blocks, recorded with its full size.
    EXPECT_TRUE(a.live.count(ctx));
    EXPECT_EQ(a.live[ctx], sizeof(png_context));
    png_info_record *info = png_create_info_struct(ctx);
    png_info_record *end = png_create_info_struct(ctx);
    EXPECT_TRUE(a.live.count(info));
    // One call frees the context and both records and nulls the three pointers; the map then shows
    // whether every block went back through counting_free.
    png_destroy_read_struct(&ctx, &info, &end);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(info, nullptr);
    EXPECT_EQ(end, nullptr);
    EXPECT_TRUE(a.live.empty());

    // The same allocator state is reused, which works because the reader left the map empty.
    png_context *w = png_create_write_struct_2("1.4.2", nullptr, nullptr, nullptr, &a,
                                               counting_malloc, counting_free);
    png_info_record *winfo = png_create_info_struct(w);
    png_destroy_write_struct(&w, &winfo);
    EXPECT_TRUE(a.live.empty());
}

TEST(Memory, AllocationFailuresDuringCreationLeaveNothing) {
    // Moves the first failing allocation from 0 to 7, so creation is interrupted at successive
    // stages. Whether it gives up or still succeeds, nothing may stay allocated.
    for (int fail = 0; fail < 8; ++fail) {
        CountingAllocator a;
        a.fail_after = fail;
        Messages m;
        png_context *ctx = png_create_read_struct_2("1.4.2", &m, nullptr, ztest::record_warning, &a,
                                                    counting_malloc, counting_free);
        // When creation fails from index 2 on, the one warning must be zlib's; earlier failures
        // are not checked for a message.
        if (ctx == nullptr && fail >= 2) {
            EXPECT_EQ(m.warnings, std::vector<std::string>{"zlib memory error"});
        }
        if (ctx != nullptr) png_destroy_read_struct(&ctx, nullptr, nullptr);
        EXPECT_TRUE(a.live.empty()) << "failing allocation " << fail;
    }
}

// Zero sizes and null contexts yield null without an error, and freeing null is accepted.
TEST(Memory, MallocRules) {
    Messages m;
    png_context *ctx = make_read_context(&m);
    EXPECT_EQ(png_malloc(ctx, 0), nullptr);
    EXPECT_EQ(png_malloc(nullptr, 16), nullptr);
    EXPECT_EQ(png_malloc_default(ctx, 0), nullptr);

    // png_malloc_warn must leave the flags as it found them, whether the null-allowed flag was set
    // before or not. The extra bits would expose a call that overwrites the whole word.
    ctx->flags = FLAG_MALLOC_NULL_MEM_OK | 0x1234;
    void *p = png_malloc_warn(ctx, 10);
    EXPECT_EQ(ctx->flags, FLAG_MALLOC_NULL_MEM_OK | 0x1234);
    png_free(ctx, p);
    ctx->flags = 0x1234;
    p = png_malloc_warn(ctx, 10);
    EXPECT_EQ(ctx->flags, 0x1234u);
    png_free(ctx, p);

    auto *z = static_cast<uint8_t *>(png_calloc(ctx, 64));
    for (int i = 0; i < 64; ++i) EXPECT_EQ(z[i], 0);
    png_free(ctx, z);

    // The default pair is used together, bypassing any allocator set on the context.
    p = png_malloc_default(ctx, 8);
    EXPECT_NE(p, nullptr);
    png_free_default(ctx, p);
    png_free(ctx, nullptr);
    png_free(nullptr, nullptr);
    png_destroy_read_struct(&ctx, nullptr, nullptr);
}

void *failing_malloc(png_context *, uint32_t) { return nullptr; }

TEST(Memory, OutOfMemoryIsAnErrorUnlessNullIsAllowed) {
    Messages m;
    png_context *ctx = make_read_context(&m);
    // Installed after creation, so that creation itself has working memory.
    png_set_mem_fn(ctx, nullptr, failing_malloc, nullptr);
    // The warn variant hands null back to its caller, whereas png_malloc and png_calloc below turn
    // the same failure into an error.
    EXPECT_EQ(png_malloc_warn(ctx, 10), nullptr);
    EXPECT_TRUE(m.errors.empty());
    {
        ztest::StderrCapture cap;
        EXPECT_TRUE(ztest::raises(ctx, [&] { png_malloc(ctx, 10); }));
        EXPECT_TRUE(ztest::raises(ctx, [&] { png_calloc(ctx, 10); }));
    }
    ASSERT_EQ(m.errors.size(), 2u);
    EXPECT_EQ(m.errors[0], "Out of Memory");
    // The context's blocks came from the default allocator, so the defaults are restored before it
    // is destroyed.
    png_set_mem_fn(ctx, nullptr, nullptr, nullptr);
    png_destroy_read_struct(&ctx, nullptr, nullptr);
}

TEST(Memory, ZallocOverflowCheck) {
    Messages m;
    png_context *ctx = make_read_context(&m);
    uint32_t asked = 0;
    struct Probe {
        uint32_t *asked;
    };
    // 65536 * 65536 is 2^32, one more than 32 bits can hold, so the request is refused with a
    // warning before an allocator is asked.
    EXPECT_EQ(png_zalloc(ctx, 65536, 65536), nullptr);
    ASSERT_EQ(m.warnings.size(), 1u);
    EXPECT_EQ(m.warnings[0], "Potential overflow in png_zalloc()");

    // Records the requested size through the memory pointer and returns null, so the large request
    // below takes no real memory.
    png_set_mem_fn(
        ctx, &asked,
        [](png_context *c, uint32_t size) -> void * {
            *static_cast<uint32_t *>(png_get_mem_ptr(c)) = size;
            return nullptr;
        },
        nullptr);
    // 65535 * 65537 is 2^32 - 1, the largest product that fits, and has to reach the allocator
    // unchanged. The null that comes back raises neither a warning nor an error.
    EXPECT_EQ(png_zalloc(ctx, 65535, 65537), nullptr);
    EXPECT_EQ(asked, 4294967295u);
    EXPECT_EQ(m.warnings.size(), 1u);
    EXPECT_TRUE(m.errors.empty());
    png_set_mem_fn(ctx, nullptr, nullptr, nullptr);
    png_destroy_read_struct(&ctx, nullptr, nullptr);
}

TEST(Memory, RecordKinds) {
    int calls = 0;
    // A captureless lambda can serve as the callback; it reaches the counter through the memory
    // pointer.
    auto counter = [](png_context *c, uint32_t size) -> void * {
        ++*static_cast<int *>(png_get_mem_ptr(c));
        return std::malloc(size);
    };
    // An unknown record kind is turned down before the allocator is called, so the count stays 0.
    EXPECT_EQ(png_create_struct_2(3, counter, &calls), nullptr);
    EXPECT_EQ(calls, 0);
    void *info = png_create_struct_2(STRUCT_TYPE_INFO, counter, &calls);
    EXPECT_EQ(calls, 1);
    // The block came from std::malloc and no free function is given, so the platform free releases
    // it.
    png_destroy_struct(info);
    png_destroy_struct(nullptr);
}

// ---- creation and destruction ----

TEST(Create, Defaults) {
    png_context *r = png_create_read_struct("1.4.2", nullptr, nullptr, nullptr);
    png_context *w = png_create_write_struct("1.4.2", nullptr, nullptr, nullptr);
    // These defaults are common to both directions; the ones after the loop belong to one of them.
    for (png_context *ctx : {r, w}) {
        EXPECT_EQ(ctx->compression_buffer_size, 8192u);
        EXPECT_NE(ctx->compression_buffer, nullptr);
        EXPECT_EQ(ctx->user_width_max, 1000000u);
        EXPECT_EQ(ctx->user_height_max, 1000000u);
        EXPECT_EQ(ctx->user_chunk_cache_max, 0u);
        EXPECT_EQ(ctx->user_chunk_malloc_max, 0u);
        // The fields are joined with OR, so the result is 0 only if each of them is 0.
        EXPECT_EQ(ctx->mode | ctx->flags | ctx->transformations | ctx->io_state | ctx->mng_features,
                  0u);
        EXPECT_EQ(ctx->io_ptr, nullptr);
    }
    EXPECT_EQ(r->read_data_fn, png_default_read_data);
    // A reader gets no write function, which keeps the two directions apart from the start.
    EXPECT_EQ(r->write_data_fn, nullptr);
    // The stream begins with the whole buffer as free output space.
    EXPECT_EQ(r->zstream.next_out, r->compression_buffer);
    EXPECT_EQ(r->zstream.avail_out, 8192u);
    // zlib passes opaque to its allocation callbacks, which is how they find the context.
    EXPECT_EQ(r->zstream.opaque, r);
    EXPECT_EQ(w->write_data_fn, png_default_write_data);
    EXPECT_EQ(w->output_flush_fn, png_default_flush);
    EXPECT_EQ(w->filter_heuristic, 1);
    EXPECT_EQ(w->filter_history_len, 0);
    EXPECT_EQ(w->filter_history, nullptr);
    ASSERT_NE(w->filter_costs, nullptr);
    // The five entries start out equal in both tables, so no filter is favoured by default.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(w->filter_costs[i], 8);
        EXPECT_EQ(w->filter_costs_inv[i], 8);
    }
    png_destroy_read_struct(&r, nullptr, nullptr);
    png_destroy_write_struct(&w, nullptr);
}

TEST(Create, VersionCheck) {
    // A caller with the same major and minor version is accepted, and any difference after that
    // merely sets the mismatch flag. Another major or minor version, or a text too short to tell,
    // is refused with three warnings.
    struct Case {
        const char *version;
        bool read_ok;
        bool write_ok;
        bool mismatch;
        std::vector<std::string> warnings;
        // clang-format off
    } cases[] = {
        {"1.4.2", true, true, false, {}},
        {"1.4.0", true, true, true, {}},
        {"1.4.9", true, true, true, {}},
        {"1.4.2.1", true, true, true, {}},
        {"1.2.5", false, false, true,
         {"Application was compiled with png from Zozedaz-1.2.5",
          "Application  is  running with png from Zozedaz-1.4.2",
          "Incompatible Zozedaz version in application and library"}},
        {"1.", false, false, true,
         {"Application was compiled with png from Zozedaz-1.",
          "Application  is  running with png from Zozedaz-1.4.2",
          "Incompatible Zozedaz version in application and library"}},
        {"2.4.2", false, false, true,
         {"Application was compiled with png from Zozedaz-2.4.2",
          "Application  is  running with png from Zozedaz-1.4.2",
          "Incompatible Zozedaz version in application and library"}},
        {"1.4.2-a-very-long-version-text-indeed", true, true, true, {}},
    };
    // clang-format on
    for (const Case &c : cases) {
        // Reader and writer are created from the same text and must agree with their own column.
        for (bool read : {true, false}) {
            Messages m;
            png_context *ctx = read ? png_create_read_struct(c.version, &m, ztest::record_error,
                                                             ztest::record_warning)
                                    : png_create_write_struct(c.version, &m, ztest::record_error,
                                                              ztest::record_warning);
            EXPECT_EQ(ctx != nullptr, read ? c.read_ok : c.write_ok) << c.version;
            EXPECT_EQ(m.warnings, c.warnings) << c.version;
            if (ctx != nullptr) {
                EXPECT_EQ((ctx->flags & FLAG_LIBRARY_MISMATCH) != 0, c.mismatch) << c.version;
                // The destroy function has to match the direction the context was created for.
                if (read)
                    png_destroy_read_struct(&ctx, nullptr, nullptr);
                else
                    png_destroy_write_struct(&ctx, nullptr);
            }
        }
    }
}

// The overlong version is cut inside the warning, so the message stays bounded whatever the caller
// passes.
TEST(Create, LongCallerVersionIsCutInWarning) {
    Messages m;
    png_context *ctx = png_create_read_struct("9.99999999999999999999999999", &m,
                                              ztest::record_error, ztest::record_warning);
    EXPECT_EQ(ctx, nullptr);
    ASSERT_EQ(m.warnings.size(), 3u);
    EXPECT_EQ(m.warnings[0], "Application was compiled with png from Zozedaz-9.999999999999999999");
}

// The two directions differ here. A reader without a version is refused, and the line naming the
// caller's version is left out because there is none to print; a writer is accepted silently with
// no mismatch flag.
TEST(Create, NullVersion) {
    Messages m;
    EXPECT_EQ(png_create_read_struct(nullptr, &m, ztest::record_error, ztest::record_warning),
              nullptr);
    EXPECT_EQ(m.warnings, (std::vector<std::string>{
                              "Application  is  running with png from Zozedaz-1.4.2",
                              "Incompatible Zozedaz version in application and library"}));
    // The record is shared by both halves, so the reader's warnings are removed before the writer
    // is checked.
    m.warnings.clear();
    png_context *w =
        png_create_write_struct(nullptr, &m, ztest::record_error, ztest::record_warning);
    ASSERT_NE(w, nullptr);
    EXPECT_TRUE(m.warnings.empty());
    EXPECT_EQ(w->flags & FLAG_LIBRARY_MISMATCH, 0u);
    png_destroy_write_struct(&w, nullptr);
}

// The first destroy nulls the caller's pointer, which is what makes a repeated call harmless; a
// null address is accepted too.
TEST(Destroy, NullPointersAndRepeats) {
    png_context *ctx = png_create_read_struct("1.4.2", nullptr, nullptr, nullptr);
    png_destroy_read_struct(&ctx, nullptr, nullptr);
    EXPECT_EQ(ctx, nullptr);
    png_destroy_read_struct(&ctx, nullptr, nullptr);
    png_destroy_read_struct(nullptr, nullptr, nullptr);

    png_context *w = png_create_write_struct("1.4.2", nullptr, nullptr, nullptr);
    png_info_record *info = png_create_info_struct(w);
    png_context *none = nullptr;
    png_destroy_write_struct(&none, &info);  // frees the record with the platform free
    EXPECT_EQ(info, nullptr);
    png_destroy_write_struct(&w, nullptr);
    // -2 is zlib's Z_STREAM_ERROR, returned because there is no stream to reset.
    EXPECT_EQ(png_reset_zstream(nullptr), -2);
}

TEST(Destroy, ClearingKeepsCallbacks) {
    Messages m;
    png_context *ctx = make_read_context(&m);
    void *mem = ctx->mem_ptr;
    // Empties the context but does not free its memory. The error and warning callbacks survive,
    // while buffers and I/O functions are cleared.
    png_read_destroy(ctx, nullptr, nullptr);
    EXPECT_EQ(ctx->error_fn, ztest::record_error);
    EXPECT_EQ(ctx->warning_fn, ztest::record_warning);
    EXPECT_EQ(ctx->error_ptr, &m);
    EXPECT_EQ(ctx->compression_buffer, nullptr);
    EXPECT_EQ(ctx->read_data_fn, nullptr);
    EXPECT_EQ(mem, nullptr);
    // Since the contents are already released, only the block itself is left to free.
    png_destroy_struct(ctx);
}

TEST(ResetZstream, ResetsInflate) {
    png_context *ctx = png_create_read_struct("1.4.2", nullptr, nullptr, nullptr);
    // Creation has already set up the reader's inflate stream, so it can be reset before any image
    // data arrives.
    EXPECT_EQ(png_reset_zstream(ctx), Z_OK);
    png_destroy_read_struct(&ctx, nullptr, nullptr);
}

// ---- information record ----

// Fills every owned item through the library's allocator.
void fill_owned(png_context *ctx, png_info_record *info) {
    // One byte more than strlen for the terminator. Going through png_malloc puts each copy under
    // the context's allocator, where the counting tests can see it.
    auto dup = [&](const char *s) {
        char *p = static_cast<char *>(png_malloc(ctx, uint32_t(std::strlen(s) + 1)));
        std::strcpy(p, s);
        return p;
    };
    info->text_count = info->text_capacity = 5;
    // Zeroed memory leaves the fields that are not set below null, so freeing an entry does not
    // follow a stray pointer.
    info->text = static_cast<png_text_entry *>(png_calloc(ctx, 5 * sizeof(png_text_entry)));
    for (int i = 0; i < 5; ++i) info->text[i].key = dup("key\0text");
    info->palette_alpha = static_cast<uint8_t *>(png_malloc(ctx, 4));
    info->pcal_purpose = dup("purpose");
    info->pcal_units = dup("units");
    info->pcal_nparams = 2;
    info->pcal_params = static_cast<char **>(png_malloc(ctx, 2 * sizeof(char *)));
    info->pcal_params[0] = dup("1");
    info->pcal_params[1] = dup("2");
    info->icc_name = dup("icc");
    info->icc_profile = static_cast<uint8_t *>(png_malloc(ctx, 10));
    info->suggested_palettes_count = 2;
    info->suggested_palettes =
        static_cast<png_suggested_palette *>(png_calloc(ctx, 2 * sizeof(png_suggested_palette)));
    for (int i = 0; i < 2; ++i) {
        info->suggested_palettes[i].name = dup("splt");
        info->suggested_palettes[i].entries =
            static_cast<png_suggested_entry *>(png_malloc(ctx, sizeof(png_suggested_entry)));
    }
    info->unknown_chunks_count = 2;
    info->unknown_chunks =
        static_cast<png_unknown_record *>(png_calloc(ctx, 2 * sizeof(png_unknown_record)));
    for (int i = 0; i < 2; ++i)
        info->unknown_chunks[i].data = static_cast<uint8_t *>(png_malloc(ctx, 3));
    info->hist = static_cast<uint16_t *>(png_malloc(ctx, 8));
    info->palette = static_cast<png_rgb_triple *>(png_malloc(ctx, 3 * 2));
    info->num_palette = 2;
    // The row array carries no count of its own; height tells how many rows there are to free, so
    // it must match the 3 allocated below.
    info->height = 3;
    info->rows = static_cast<uint8_t **>(png_malloc(ctx, 3 * sizeof(uint8_t *)));
    for (int i = 0; i < 3; ++i) info->rows[i] = static_cast<uint8_t *>(png_malloc(ctx, 4));
    // Sets bits with and without owned data behind them, so a test can see which ones freeing
    // clears.
    info->valid = 0xFFFF;
    // A set bit means the library owns that item and may free it; png_free_data passes over items
    // whose bit is clear.
    info->free_mask = FREE_ALL & ~FREE_LIST;
}

TEST(InfoRecord, FreeAllReleasesEverything) {
    CountingAllocator a;
    png_context *ctx = png_create_read_struct_2("1.4.2", nullptr, nullptr, nullptr, &a,
                                                counting_malloc, counting_free);
    png_info_record *info = png_create_info_struct(ctx);
    // The context and the empty record already hold blocks, so success means a return to this
    // count, not to zero.
    size_t baseline = a.live.size();
    fill_owned(ctx, info);
    // An index of -1 selects whole lists instead of one entry.
    png_free_data(ctx, info, FREE_ALL, -1);
    EXPECT_EQ(a.live.size(), baseline);
    // The remaining bits belong to values stored in the record itself, which have no memory to
    // free and so stay valid.
    EXPECT_EQ(info->valid, INFO_gAMA | INFO_sBIT | INFO_cHRM | INFO_bKGD | INFO_pHYs | INFO_oFFs |
                               INFO_tIME | INFO_sRGB);
    EXPECT_EQ(info->free_mask, 0u);
    EXPECT_EQ(info->text, nullptr);
    EXPECT_EQ(info->text_count, 0);
    EXPECT_EQ(info->text_capacity, 0);
    EXPECT_EQ(info->num_palette, 0);
    EXPECT_EQ(info->rows, nullptr);
    png_destroy_read_struct(&ctx, &info, nullptr);
    EXPECT_TRUE(a.live.empty());
}

TEST(InfoRecord, SingleTextEntryThenRest) {
    CountingAllocator a;
    png_context *ctx = png_create_read_struct_2("1.4.2", nullptr, nullptr, nullptr, &a,
                                                counting_malloc, counting_free);
    png_info_record *info = png_create_info_struct(ctx);
    fill_owned(ctx, info);
    // Frees entry 3 alone. The ownership bit must stay set because the other entries are still to
    // be freed.
    png_free_data(ctx, info, FREE_TEXT, 3);
    EXPECT_EQ(info->text[3].key, nullptr);
    EXPECT_NE(info->text[2].key, nullptr);
    EXPECT_TRUE(info->free_mask & FREE_TEXT);
    png_free_data(ctx, info, FREE_TEXT | FREE_PLTE, 1);  // PLTE is not a list: freed, bit cleared
    EXPECT_EQ(info->palette, nullptr);
    EXPECT_FALSE(info->free_mask & FREE_PLTE);
    EXPECT_TRUE(info->free_mask & FREE_TEXT);
    png_free_data(ctx, info, FREE_TEXT, 99);  // out of range: nothing
    // With the whole list gone, the ownership bit goes as well, so the destroy call below does not
    // free it a second time.
    png_free_data(ctx, info, FREE_TEXT, -1);
    EXPECT_EQ(info->text, nullptr);
    EXPECT_FALSE(info->free_mask & FREE_TEXT);
    png_destroy_read_struct(&ctx, &info, nullptr);
    EXPECT_TRUE(a.live.empty());
}

TEST(InfoRecord, FreerHandOver) {
    Messages m;
    png_context *ctx = make_read_context(&m);
    png_info_record *info = png_create_info_struct(ctx);
    fill_owned(ctx, info);
    png_rgb_triple *palette = info->palette;
    // 2 passes ownership to the caller: the full free below leaves both the palette and its valid
    // bit alone.
    png_data_freer(ctx, info, 2, FREE_PLTE);
    png_free_data(ctx, info, FREE_ALL, -1);
    EXPECT_EQ(info->palette, palette);
    EXPECT_TRUE(info->valid & INFO_PLTE);
    // An unknown owner gives a warning and changes nothing.
    png_data_freer(ctx, info, 3, FREE_PLTE);
    ASSERT_EQ(m.warnings.size(), 1u);
    EXPECT_EQ(m.warnings[0], "Unknown freer parameter in png_data_freer");
    // 1 returns the palette to the library, so that the next call may free it.
    png_data_freer(ctx, info, 1, FREE_PLTE);
    png_free_data(ctx, info, FREE_PLTE, -1);
    EXPECT_EQ(info->palette, nullptr);
    png_destroy_read_struct(&ctx, &info, nullptr);
}

TEST(InfoRecord, ValidBitsClearedWithoutData) {
    png_context *ctx = png_create_read_struct("1.4.2", nullptr, nullptr, nullptr);
    png_info_record *info = png_create_info_struct(ctx);
    // The bits are set although nothing was allocated: freeing has to clear them even when the
    // pointers are null. FREE_ROWS is the one that takes INFO_IDAT away.
    info->valid = INFO_sPLT | INFO_IDAT;
    info->free_mask = FREE_SPLT | FREE_ROWS;
    png_free_data(ctx, info, FREE_SPLT | FREE_ROWS, -1);
    EXPECT_EQ(info->valid, 0u);
    png_destroy_info_struct(ctx, &info);
    EXPECT_EQ(info, nullptr);
    // The pointer is null after the first call, so this one finds nothing to do.
    png_destroy_info_struct(ctx, &info);
    png_destroy_read_struct(&ctx, nullptr, nullptr);
}

TEST(InfoRecord, InitWithSmallDeclaredSizeReplacesRecord) {
    png_info_record *info = static_cast<png_info_record *>(png_create_struct(STRUCT_TYPE_INFO));
    info->width = 7;
    // The declared size of 4 is smaller than the record, so the record is replaced, not just
    // cleared. That is why its pointer goes in by address; afterwards width is back to 0 from 7.
    png_info_init_3(&info, 4);
    ASSERT_NE(info, nullptr);
    EXPECT_EQ(info->width, 0u);
    png_destroy_struct(info);
    png_info_init_3(nullptr, 0);
}

// ---- byte I/O, CRC, signature ----

TEST(Io, ReaderAndWriterExcludeEachOther) {
    Messages m;
    png_context *ctx = make_write_context(&m);
    // Choosing a read function on a writer drops the write and flush functions, with a warning
    // split over two calls. The second half of the test goes the other way.
    png_set_read_fn(ctx, nullptr, nullptr);
    EXPECT_EQ(m.warnings, (std::vector<std::string>{
                              "It's an error to set both read_data_fn and write_data_fn in the ",
                              "same structure.  Resetting write_data_fn to NULL"}));
    EXPECT_EQ(ctx->write_data_fn, nullptr);
    EXPECT_EQ(ctx->output_flush_fn, nullptr);
    m.warnings.clear();
    png_set_write_fn(ctx, nullptr, nullptr, nullptr);
    EXPECT_EQ(m.warnings,
              (std::vector<std::string>{"Attempted to set both read_data_fn and write_data_fn in",
                                        "the same structure.  Resetting read_data_fn to NULL"}));
    EXPECT_EQ(ctx->read_data_fn, nullptr);
    png_destroy_write_struct(&ctx, nullptr);
}

TEST(Io, FileDefaultsAndErrors) {
    Messages m;
    png_context *w = make_write_context(&m);
    FILE *f = std::tmpfile();
    png_init_io(w, f);
    // With the default functions, the I/O pointer is the FILE itself.
    EXPECT_EQ(png_get_io_ptr(w), f);
    uint8_t data[4] = {1, 2, 3, 4};
    png_write_data(w, data, 4);
    png_flush(w);
    png_destroy_write_struct(&w, nullptr);

    // The same stream goes from writing to reading, which C allows only after a repositioning
    // call.
    std::rewind(f);
    png_context *r = make_read_context(&m);
    png_init_io(r, f);
    uint8_t got[4] = {};
    png_read_data(r, got, 4);
    EXPECT_EQ(std::memcmp(got, data, 4), 0);
    {
        ztest::StderrCapture cap;
        // The file holds 4 bytes and all were read, so one more runs into the end and becomes an
        // error.
        EXPECT_TRUE(ztest::raises(r, [&] { png_read_data(r, got, 1); }));
    }
    EXPECT_EQ(m.errors.back(), "Read Error");
    // Without a callback, the call must raise an error instead of jumping through null. The write
    // side needs no such step, because a reader has no write function.
    r->read_data_fn = nullptr;
    {
        ztest::StderrCapture cap;
        EXPECT_TRUE(ztest::raises(r, [&] { png_read_data(r, got, 1); }));
        EXPECT_TRUE(ztest::raises(r, [&] { png_write_data(r, got, 1); }));
    }
    EXPECT_EQ(m.errors[m.errors.size() - 2], "Call to NULL read function");
    EXPECT_EQ(m.errors.back(), "Call to NULL write function");
    png_destroy_read_struct(&r, nullptr, nullptr);
    // Destroying the contexts does not close the file; it stays the caller's.
    std::fclose(f);
}

TEST(Crc, PolicySkipsComputation) {
    png_context *ctx = png_create_read_struct("1.4.2", nullptr, nullptr, nullptr);
    const uint8_t bytes[] = "IEND";
    // A small first letter marks an ancillary chunk, a capital a critical one. Ancillary chunks
    // skip the sum only with both flags set, critical ones only with the ignore flag, and neither
    // kind heeds the other's flags.
    struct Case {
        const char *name;
        uint32_t flags;
        bool computed;
        // clang-format off
    } cases[] = {
        {"tEXt", 0, true},
        {"tEXt", FLAG_CRC_ANCILLARY_USE, true},
        {"tEXt", FLAG_CRC_ANCILLARY_USE | FLAG_CRC_ANCILLARY_NOWARN, false},
        {"IEND", FLAG_CRC_ANCILLARY_USE | FLAG_CRC_ANCILLARY_NOWARN, true},
        {"IEND", FLAG_CRC_CRITICAL_USE, true},
        {"IEND", FLAG_CRC_CRITICAL_IGNORE, false},
    };
    // clang-format on
    for (const Case &c : cases) {
        std::memcpy(ctx->chunk_name, c.name, 4);
        // Assigned, not added, so no case inherits flags from the one before.
        ctx->flags = c.flags;
        png_reset_crc(ctx);
        EXPECT_EQ(ctx->crc, 0u);
        png_calculate_crc(ctx, bytes, 4);
        // 0xAE426082 is the CRC of the four type bytes of IEND; a skipped computation leaves the 0
        // set by the reset.
        EXPECT_EQ(ctx->crc, c.computed ? 0xAE426082u : 0u) << c.name << " " << c.flags;
    }
    png_destroy_read_struct(&ctx, nullptr, nullptr);
}

TEST(Signature, Compare) {
    const uint8_t sig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
    uint8_t low[8], high[8], tail[8];
    std::memcpy(low, sig, 8);
    std::memcpy(high, sig, 8);
    std::memcpy(tail, sig, 8);
    low[0] = 0x88;
    high[0] = 0x8A;
    tail[5] = 0;  // differs outside bytes 6 and 7
    // A start beyond byte 7 or a count of 0 gives -1. Longer counts are cut at the end of the
    // signature, so start 6 with count 5 compares bytes 6 and 7 and misses the change in tail.
    // Otherwise the result is the difference of the first unequal bytes: 0 - 10 = -10 for tail,
    // 0x88 - 0x89 = -1 for low.
    struct Case {
        const uint8_t *bytes;
        uint32_t start, count;
        int expected;
        // clang-format off
    } cases[] = {
        {sig, 0, 8, 0}, {sig, 8, 1, -1}, {sig, 0, 0, -1}, {tail, 6, 5, 0}, {low, 0, 8, -1},
        {high, 0, 8, 1}, {sig, 0, 100, 0}, {tail, 0, 8, -10},
    };
    // clang-format on
    for (const Case &c : cases)
        EXPECT_EQ(png_sig_cmp(c.bytes, c.start, c.count), c.expected) << c.start << "," << c.count;
}

// Negative counts become 0, 8 is the largest accepted because the signature has 8 bytes, and 9
// raises an error.
TEST(Signature, SigBytes) {
    Messages m;
    png_context *ctx = make_read_context(&m);
    png_set_sig_bytes(ctx, -5);
    EXPECT_EQ(ctx->sig_bytes, 0);
    png_set_sig_bytes(ctx, 8);
    EXPECT_EQ(ctx->sig_bytes, 8);
    {
        ztest::StderrCapture cap;
        EXPECT_TRUE(ztest::raises(ctx, [&] { png_set_sig_bytes(ctx, 9); }));
    }
    EXPECT_EQ(m.errors.back(), "Too many bytes for PNG signature");
    png_set_sig_bytes(nullptr, 3);
    png_destroy_read_struct(&ctx, nullptr, nullptr);
}

TEST(Integers, BigEndianWriters) {
    uint8_t b[4];
    png_save_uint_32(b, 0x12345678);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0x12, 0x34, 0x56, 0x78}));
    // -2 is written in two's complement, as 0xFFFFFFFE.
    png_save_int_32(b, -2);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 4), (std::vector<uint8_t>{0xFF, 0xFF, 0xFF, 0xFE}));
    // Just the low 16 bits are stored, so 0x12345 becomes 23 45. The other two bytes of b still
    // hold the previous value and are left out of the comparison.
    png_save_uint_16(b, 0x12345);
    EXPECT_EQ(std::vector<uint8_t>(b, b + 2), (std::vector<uint8_t>{0x23, 0x45}));
}

TEST(IoState, Getters) {
    png_context *ctx = png_create_read_struct("1.4.2", nullptr, nullptr, nullptr);
    ctx->io_state = IO_READING | IO_CHUNK_CRC;
    EXPECT_EQ(png_get_io_state(ctx), 0x81u);
    // The getter returns the address of the context's own field, not a copy, so its contents
    // change with the current chunk.
    EXPECT_EQ(png_get_io_chunk_name(ctx), ctx->chunk_name);
    EXPECT_EQ(png_get_io_state(nullptr), 0u);
    EXPECT_EQ(png_get_io_chunk_name(nullptr), nullptr);
    png_destroy_read_struct(&ctx, nullptr, nullptr);
}

// Arguments are bits per pixel and width, and the result is rounded up to whole bytes: 9 pixels of
// 1 bit need 2 bytes, 5 of 2 bits are 10 bits and also need 2, and 7 of 64 bits are exactly 56.
TEST(RowSize, Rule) {
    EXPECT_EQ(PNG_ROWBYTES(1, 1), 1u);
    EXPECT_EQ(PNG_ROWBYTES(1, 9), 2u);
    EXPECT_EQ(PNG_ROWBYTES(2, 5), 2u);
    EXPECT_EQ(PNG_ROWBYTES(64, 7), 56u);
    EXPECT_EQ(PNG_ROWBYTES(24, 3), 9u);
}

// ---- version and time ----

TEST(Version, Texts) {
    // The number form of the 1.4.2 text checked below.
    EXPECT_EQ(png_access_version_number(), 10402u);
    EXPECT_STREQ(png_get_header_ver(nullptr), "1.4.2");
    EXPECT_STREQ(png_get_Zozedaz_ver(nullptr), "1.4.2");
    EXPECT_NE(std::strstr(png_get_copyright(nullptr), "1.4.2"), nullptr);
    EXPECT_NE(std::strstr(png_get_header_version(nullptr), "zedara"), nullptr);
}

TEST(Time, Rfc1123) {
    png_context *ctx = png_create_read_struct("1.4.2", nullptr, nullptr, nullptr);
    // Values out of range wrap instead of failing: month 14 gives (14 - 1) % 12 = 1, February; day
    // 33 % 32 = 1; hour 24 % 24 = 0; minute 61 % 60 = 1. Seconds wrap at 61, so the leap second 60
    // is kept and 62 becomes 1. Month 0 has no name and prints as question marks.
    struct Case {
        png_timestamp t;
        const char *text;
        // clang-format off
    } cases[] = {
        {{2010, 5, 6, 9, 3, 60}, "6 May 2010 09:03:60 +0000"},
        {{2010, 14, 6, 9, 3, 0}, "6 Feb 2010 09:03:00 +0000"},
        {{1999, 12, 33, 24, 61, 62}, "1 Dec 1999 00:01:01 +0000"},
        {{65535, 0, 31, 23, 59, 59}, "31 ??? 65535 23:59:59 +0000"},
        {{2000, 255, 255, 255, 255, 255}, "31 Mar 2000 15:15:11 +0000"},
    };
    // clang-format on
    char *first = nullptr;
    for (Case &c : cases) {
        char *text = png_convert_to_rfc1123(ctx, &c.t);
        if (first == nullptr) first = text;
        // Every call returns the same buffer, so a text is valid only until the next conversion
        // and has to be compared right away.
        EXPECT_EQ(text, first);
        EXPECT_STREQ(text, c.text);
    }
    EXPECT_EQ(png_convert_to_rfc1123(nullptr, &cases[0].t), nullptr);
    png_destroy_read_struct(&ctx, nullptr, nullptr);
}

TEST(Time, FromTimeT) {
    png_timestamp t{};
    // The epoch shows the conventions: UTC, a full year, and months counted from 1.
    png_convert_from_time_t(&t, 0);
    EXPECT_EQ(t.year, 1970);
    EXPECT_EQ(t.month, 1);
    EXPECT_EQ(t.day, 1);
    EXPECT_EQ(t.hour + t.minute + t.second, 0);
    png_convert_from_time_t(&t, 1273136583);  // 2010-05-06 09:03:03 UTC
    EXPECT_EQ(t.year, 2010);
    EXPECT_EQ(t.month, 5);
    EXPECT_EQ(t.day, 6);
    EXPECT_EQ(t.hour, 9);
    EXPECT_EQ(t.minute, 3);
    EXPECT_EQ(t.second, 3);
}

}  // namespace
