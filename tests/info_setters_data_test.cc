// SPDX-License-Identifier: Zlib
// The setters that copy variable-length chunk data: iCCP, pCAL, sPLT and
// unknown chunks, their replacement, freeing and memory failures.
#include "support/harness.hpp"
#include "support/setters_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

using ztest::Messages;
using Texts = std::vector<std::string>;

namespace {

using ztest::Setters;

// ---- iCCP, pCAL ----

TEST_F(Setters, ICCProfileCopiesAndReplaces) {
    const uint8_t profile[5] = {1, 2, 3, 4, 5};
    // A null name or null data makes the setter return without storing, whatever the length says,
    // so the valid mask stays at 0.
    png_set_iCCP(ctx, info, nullptr, 0, profile, 5);
    png_set_iCCP(ctx, info, "name", 0, nullptr, 5);
    EXPECT_EQ(info->valid, 0u);

    // The name sits in a writable array so that it can be changed after the call: had the record
    // kept the pointer, icc_name would read "xCC one".
    char name[] = "ICC one";
    png_set_iCCP(ctx, info, name, 0, profile, 5);
    name[0] = 'x';
    EXPECT_STREQ(info->icc_name, "ICC one");
    EXPECT_NE(info->icc_profile, profile);
    EXPECT_EQ(std::memcmp(info->icc_profile, profile, 5), 0);
    EXPECT_EQ(info->icc_length, 5u);
    EXPECT_EQ(info->valid, INFO_iCCP);
    EXPECT_EQ(info->free_mask & FREE_ICCP, FREE_ICCP);

    char *old_name = info->icc_name;
    uint8_t *old_profile = info->icc_profile;
    // Passing profile + 1 with length 2 copies {2, 3}, so icc_profile[1] is 3 below. The old
    // addresses are saved first because the record no longer holds them after this call.
    png_set_iCCP(ctx, info, "two", 0, profile + 1, 2);
    EXPECT_TRUE(a.was_freed(old_name) && a.was_freed(old_profile));
    EXPECT_STREQ(info->icc_name, "two");
    EXPECT_EQ(info->icc_profile[1], 3);
}

TEST_F(Setters, ICCProfileMemoryFailuresStoreNothing) {
    const uint8_t profile[3] = {9, 8, 7};
    struct Case {
        // How many allocations still succeed once armed; the name comes first (0), then the
        // profile (1). With -1 memory is available, and the profile fails on its zero length
        // alone.
        int fail_from;
        uint32_t length;
        const char *warning;
    } cases[] = {
        {0, 3, "Insufficient memory to process iCCP chunk"},
        {1, 3, "Insufficient memory to process iCCP profile"},
        // A profile of no bytes cannot be allocated either.
        {-1, 0, "Insufficient memory to process iCCP profile"},
    };
    for (const Case &c : cases) {
        remake(false);
        a.arm(c.fail_from);
        png_set_iCCP(ctx, info, "n", 0, profile, c.length);
        a.disarm();
        EXPECT_EQ(m.warnings, Texts{c.warning});
        EXPECT_EQ(info->valid, 0u);
        // With fail_from 1 the name has already been copied when the profile fails. It must not
        // reach the record, because a name without a profile would be half a chunk.
        EXPECT_EQ(info->icc_name, nullptr);
    }
}

TEST_F(Setters, PCALCopiesEverything) {
    char p0[] = "1.5", p1[] = "-2e3";
    char *params[] = {p0, p1};
    png_set_pCAL(ctx, info, "temperature", -5, 70000, 1, 2, "K", params);
    p0[0] = 'x';
    EXPECT_EQ(info->valid, INFO_pCAL);
    EXPECT_EQ(info->free_mask & FREE_PCAL, FREE_PCAL);
    EXPECT_STREQ(info->pcal_purpose, "temperature");
    EXPECT_EQ(info->pcal_x0, -5);
    EXPECT_EQ(info->pcal_x1, 70000);
    EXPECT_EQ(info->pcal_type, 1);
    EXPECT_EQ(info->pcal_nparams, 2);
    EXPECT_STREQ(info->pcal_units, "K");
    EXPECT_STREQ(info->pcal_params[0], "1.5");
    EXPECT_STREQ(info->pcal_params[1], "-2e3");
    // The copied array has one slot more than pcal_nparams: the two parameters take indexes 0 and
    // 1, and a null pointer at index 2 ends the list.
    EXPECT_EQ(info->pcal_params[2], nullptr);

    // Replacing releases the earlier copies.
    char *old_purpose = info->pcal_purpose;
    char **old_params = info->pcal_params;
    png_set_pCAL(ctx, info, "depth", 0, 1, 0, 0, "m", nullptr);
    EXPECT_TRUE(a.was_freed(old_purpose) && a.was_freed(old_params));
    EXPECT_STREQ(info->pcal_purpose, "depth");
    EXPECT_EQ(info->pcal_nparams, 0);
}

TEST_F(Setters, PCALFailuresTable) {
    char p0[] = "1", p1[] = "2";
    char *params[] = {p0, p1};
    struct Case {
        // Allocations count from the arming: 0 is the purpose, 1 the units, 2 the parameter array,
        // 3 and 4 the strings "1" and "2". With -1 memory is available and the count itself is
        // refused.
        int fail_from;
        int nparams;
        const char *warning;
    } cases[] = {
        {0, 2, "Insufficient memory for pCAL purpose"},
        {1, 2, "Insufficient memory for pCAL units"},
        {2, 2, "Insufficient memory for pCAL params"},
        {3, 2, "Insufficient memory for pCAL parameter"},
        {4, 2, "Insufficient memory for pCAL parameter"},
        {-1, 256, "Insufficient memory for pCAL params"},  // more than the record can count
        {-1, -2, "Insufficient memory for pCAL params"},
    };
    for (const Case &c : cases) {
        remake(false);
        // Stored before arming, so its own allocations do not shift the numbering. It also gives
        // the failing call something to damage: the setter has to finish its copies before it
        // touches the old values.
        png_set_pCAL(ctx, info, "old", 1, 2, 0, 0, "u", nullptr);
        a.arm(c.fail_from);
        png_set_pCAL(ctx, info, "new", 3, 4, 2, c.nparams, "v", params);
        a.disarm();
        // Memory stays exhausted after the first failure, yet a single warning is expected: the
        // setter gives up at once instead of trying the next block.
        EXPECT_EQ(m.warnings, Texts{c.warning}) << c.fail_from;
        // The earlier pCAL is left whole.
        EXPECT_EQ(info->valid, INFO_pCAL);
        EXPECT_STREQ(info->pcal_purpose, "old");
        EXPECT_EQ(info->pcal_x0, 1);
        EXPECT_EQ(info->pcal_nparams, 0);
    }
}

// ---- sPLT, unknown chunks ----

TEST_F(Setters, SuggestedPalettesAppend) {
    png_suggested_entry e1[2] = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}};
    // Both palettes draw on e1. The first takes both entries; the second starts at e1 + 1, so its
    // one entry has red 6.
    png_suggested_palette in[2] = {{const_cast<char *>("one"), 8, e1, 2},
                                   {const_cast<char *>("two"), 16, e1 + 1, 1}};
    png_set_sPLT(ctx, info, in, 1);
    png_set_sPLT(ctx, info, in + 1, 1);
    ASSERT_EQ(info->suggested_palettes_count, 2u);
    EXPECT_EQ(info->valid, INFO_sPLT);
    EXPECT_EQ(info->free_mask & FREE_SPLT, FREE_SPLT);
    // These references point into the current array. The next append moves the list to a new one,
    // so they must not be used after it.
    const png_suggested_palette &p0 = info->suggested_palettes[0];
    const png_suggested_palette &p1 = info->suggested_palettes[1];
    EXPECT_STREQ(p0.name, "one");
    EXPECT_NE(p0.entries, e1);
    EXPECT_EQ(p0.nentries, 2);
    EXPECT_EQ(p0.depth, 8);
    EXPECT_EQ(p0.entries[1].frequency, 10);
    EXPECT_STREQ(p1.name, "two");
    EXPECT_EQ(p1.depth, 16);
    EXPECT_EQ(p1.entries[0].red, 6);

    // Handing the record's own list back in copies it before the old array goes.
    png_suggested_palette *own = info->suggested_palettes;
    // Two stored palettes plus two copies make four, and index 3 is the copy of index 1, "two".
    png_set_sPLT(ctx, info, own, 2);
    ASSERT_EQ(info->suggested_palettes_count, 4u);
    EXPECT_STREQ(info->suggested_palettes[3].name, "two");

    // Single entries, then all of them.
    char *name0 = info->suggested_palettes[0].name;
    // An index empties one slot but leaves the slot in the list, so the others do not shift. The
    // ownership bit stays set because the remaining palettes still have to be released.
    png_free_data(ctx, info, FREE_SPLT, 0);
    EXPECT_TRUE(a.was_freed(name0));
    EXPECT_EQ(info->suggested_palettes[0].entries, nullptr);
    EXPECT_EQ(info->free_mask & FREE_SPLT, FREE_SPLT);
    // Index -1 stands for the whole list, including slot 0, which is already empty and must not be
    // released a second time.
    png_free_data(ctx, info, FREE_SPLT, -1);
    EXPECT_EQ(info->suggested_palettes_count, 0u);
    EXPECT_EQ(info->valid, 0u);
}

TEST_F(Setters, SuggestedPaletteFailuresTable) {
    png_suggested_entry e[1] = {{1, 2, 3, 4, 5}};
    png_suggested_palette in[2] = {{const_cast<char *>("a"), 8, e, 1},
                                   {const_cast<char *>("b"), 8, e, 1}};
    const char *const oom = "Out of memory while processing sPLT chunk";
    struct Case {
        // For two palettes, allocation 0 is the list, 1 the first name, 2 the first entries and 3
        // the second name. Once memory runs out it stays out, so a failure in the first palette is
        // followed by another warning for the second.
        int fail_from;
        Texts warnings;
        // A palette that could not be copied still takes up an empty slot, so the count is 2 even
        // when both fail. It is 0 when the list itself could not be allocated.
        uint32_t count;
        bool first_stored;
    } cases[] = {
        {0, {"No memory for sPLT palettes"}, 0, false},
        {1, {oom, oom}, 2, false},  // names fail
        {2, {oom, oom}, 2, false},  // first entries fail, then everything
        {3, {oom}, 2, true},        // second name fails
    };
    for (const Case &c : cases) {
        remake(false);
        a.arm(c.fail_from);
        png_set_sPLT(ctx, info, in, 2);
        a.disarm();
        EXPECT_EQ(m.warnings, c.warnings) << c.fail_from;
        ASSERT_EQ(info->suggested_palettes_count, c.count);
        if (c.count == 0) continue;
        const png_suggested_palette &first = info->suggested_palettes[0];
        const png_suggested_palette &second = info->suggested_palettes[1];
        // With fail_from 2 the first name was copied before its entries failed, and it has to be
        // gone again: a slot is either complete or empty.
        EXPECT_EQ(first.name != nullptr, c.first_stored);
        EXPECT_EQ(second.name, nullptr);
        EXPECT_EQ(second.entries, nullptr);
        // The entry count has to drop along with the pointer, or a loop over the entries would
        // read through null.
        EXPECT_EQ(second.nentries, 0);
    }
}

TEST_F(Setters, SuggestedPaletteWithoutEntriesKeepsItsName) {
    // Here null entries are a normal result and bring no warning, unlike an ICC profile of no
    // bytes, which is reported as a memory failure.
    png_suggested_palette in{const_cast<char *>("empty"), 8, nullptr, 0};
    png_set_sPLT(ctx, info, &in, 1);
    EXPECT_TRUE(m.warnings.empty());
    ASSERT_EQ(info->suggested_palettes_count, 1u);
    EXPECT_STREQ(info->suggested_palettes[0].name, "empty");
    EXPECT_EQ(info->suggested_palettes[0].entries, nullptr);
    png_set_sPLT(ctx, info, &in, 0);
    EXPECT_TRUE(m.warnings.empty());
    EXPECT_EQ(info->suggested_palettes_count, 1u);
}

TEST_F(Setters, UnknownChunksRecordWhereTheyStood) {
    uint8_t data[3] = {7, 8, 9};
    // The fifth name byte of the first record is 'X' where the terminator belongs. The setter has
    // to put a zero there, which is why five bytes are compared below. The location of 0 is not
    // what gets stored; that comes from ctx->mode.
    png_unknown_record in[2] = {{{'v', 'p', 'A', 'g', 'X'}, data, 3, 0},
                                {{'z', 'e', 'R', 'o', 0}, nullptr, 0, 0}};
    ctx->mode = MODE_HAVE_IHDR | MODE_HAVE_PLTE | MODE_HAVE_SIGNATURE;
    png_set_unknown_chunks(ctx, info, in, 2);
    ctx->mode = MODE_HAVE_IHDR | MODE_HAVE_IDAT | MODE_AFTER_IDAT | MODE_HAVE_SIGNATURE;
    png_set_unknown_chunks(ctx, info, in, 1);
    ASSERT_EQ(info->unknown_chunks_count, 3u);
    EXPECT_EQ(info->free_mask & FREE_UNKN, FREE_UNKN);
    const png_unknown_record *u = info->unknown_chunks;
    EXPECT_EQ(std::memcmp(u[0].name, "vpAg\0", 5), 0);
    EXPECT_NE(u[0].data, data);
    EXPECT_EQ(u[0].data[2], 9);
    EXPECT_EQ(u[0].size, 3u);
    // MODE_HAVE_SIGNATURE was set in the mode too, but it is masked out of the stored location.
    EXPECT_EQ(u[0].location, MODE_HAVE_IHDR | MODE_HAVE_PLTE);
    EXPECT_EQ(u[1].data, nullptr);
    EXPECT_EQ(u[1].size, 0u);
    EXPECT_EQ(u[2].location, MODE_HAVE_IHDR | MODE_HAVE_IDAT | MODE_AFTER_IDAT);

    png_set_unknown_chunk_location(ctx, info, 1, MODE_AFTER_IDAT);
    // Three chunks have indexes 0 to 2, so 3 and -1 are out of range and must change nothing.
    png_set_unknown_chunk_location(ctx, info, 3, 0x77);
    png_set_unknown_chunk_location(ctx, info, -1, 0x77);
    EXPECT_EQ(info->unknown_chunks[1].location, MODE_AFTER_IDAT);
    EXPECT_EQ(info->unknown_chunks[2].location, MODE_HAVE_IHDR | MODE_HAVE_IDAT | MODE_AFTER_IDAT);

    uint8_t *first_data = info->unknown_chunks[0].data;
    png_free_data(ctx, info, FREE_UNKN, 0);
    EXPECT_TRUE(a.was_freed(first_data));
    EXPECT_EQ(info->unknown_chunks_count, 3u);
    png_set_unknown_chunks(ctx, info, in, 0);
    EXPECT_EQ(info->unknown_chunks_count, 3u);
}

TEST_F(Setters, UnknownChunkFailures) {
    uint8_t data[2] = {1, 2};
    png_unknown_record in{{'a', 'b', 'c', 'd', 0}, data, 2, 0};
    a.arm(0);
    png_set_unknown_chunks(ctx, info, &in, 1);
    a.disarm();
    EXPECT_EQ(m.warnings, Texts{"Out of memory while processing unknown chunk"});
    EXPECT_EQ(info->unknown_chunks_count, 0u);

    // The record is reused without a remake, so the warning from the first half has to be cleared
    // by hand.
    m = Messages{};
    // Now the list is allocated and the copy of the data fails. The chunk is still counted, but
    // with size 0 and null data: keeping the input's size of 2 would promise bytes that are not
    // there.
    a.arm(1);
    png_set_unknown_chunks(ctx, info, &in, 1);
    a.disarm();
    EXPECT_EQ(m.warnings, Texts{"Out of memory while processing unknown chunk"});
    ASSERT_EQ(info->unknown_chunks_count, 1u);
    EXPECT_EQ(info->unknown_chunks[0].size, 0u);
    EXPECT_EQ(info->unknown_chunks[0].data, nullptr);
}

}  // namespace
