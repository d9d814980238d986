// SPDX-License-Identifier: Zlib
// The record as a whole: rows of the caller or owned, the simple value
// setters, null records, and every owned block released exactly once
// whatever the order of setting, replacing and freeing.
#include "support/harness.hpp"
#include "support/setters_fixture.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

using ztest::Messages;
using Texts = std::vector<std::string>;

namespace {

using ztest::entry;
using ztest::ramp;
using ztest::Setters;

// ---- rows, validity, simple setters ----

TEST_F(Setters, RowsOfTheCallerStayTheCallers) {
    info->height = 2;
    std::vector<uint8_t> r0(4), r1(4);
    uint8_t *rows[2] = {r0.data(), r1.data()};
    // The record keeps the caller's pointer itself and makes no copy, so the array has to live as
    // long as the record refers to it.
    png_set_rows(ctx, info, rows);
    EXPECT_EQ(info->rows, rows);
    EXPECT_EQ(info->valid, INFO_IDAT);
    png_free_data(ctx, info, FREE_ALL, -1);  // not owned: untouched
    EXPECT_EQ(info->rows, rows);

    png_set_rows(ctx, info, nullptr);
    EXPECT_EQ(info->rows, nullptr);
}

TEST_F(Setters, OwnedRowsAreReleasedWhenReplaced) {
    info->height = 2;
    // The array and its rows come from png_malloc because the library is going to release them
    // itself.
    auto **owned = static_cast<uint8_t **>(png_malloc(ctx, 2 * sizeof(uint8_t *)));
    owned[0] = static_cast<uint8_t *>(png_malloc(ctx, 4));
    owned[1] = static_cast<uint8_t *>(png_malloc(ctx, 4));
    png_set_rows(ctx, info, owned);
    // Setting the rows does not hand over ownership; this call does, and from here on replacing
    // them releases them.
    png_data_freer(ctx, info, DESTROY_WILL_FREE_DATA, FREE_ROWS);
    // If the setter did not notice that the pointer is the same, it would free the rows and then
    // store their dangling address.
    png_set_rows(ctx, info, owned);  // the same rows: kept
    EXPECT_EQ(a.live.count(owned), 1u);

    std::vector<uint8_t> r0(4), r1(4);
    uint8_t *mine[2] = {r0.data(), r1.data()};
    png_set_rows(ctx, info, mine);
    EXPECT_TRUE(a.was_freed(owned));
    // The ownership bit has to go together with the old rows. If it stayed, a later free would
    // pass this test's stack array to the library's allocator.
    EXPECT_EQ(info->free_mask & FREE_ROWS, 0u);
    EXPECT_EQ(info->rows, mine);
}

TEST_F(Setters, SimpleSettersTable) {
    // The fields have distinct values, so reading 5 back from gray, and from alpha below, shows
    // that the last field was not mixed up with a neighbour.
    png_color16_value bkgd{1, 2, 3, 4, 5};
    png_color8_bits sbit{1, 2, 3, 4, 5};
    png_timestamp when{2010, 5, 6, 7, 8, 9};
    png_set_bKGD(ctx, info, &bkgd);
    png_set_oFFs(ctx, info, -10, 20, 1);
    png_set_pHYs(ctx, info, 2835, 2834, 1);
    png_set_sBIT(ctx, info, &sbit);
    png_set_sRGB(ctx, info, 3);
    png_set_sCAL(ctx, info, 2, 0.25, 1.5);
    png_set_tIME(ctx, info, &when);
    EXPECT_TRUE(m.warnings.empty());
    EXPECT_EQ(info->valid,
              INFO_bKGD | INFO_oFFs | INFO_pHYs | INFO_sBIT | INFO_sRGB | INFO_sCAL | INFO_tIME);
    EXPECT_EQ(info->free_mask, 0u);  // nothing owned
    EXPECT_EQ(info->background.gray, 5);
    EXPECT_EQ(info->x_offset, -10);
    EXPECT_EQ(info->y_offset, 20);
    EXPECT_EQ(info->offset_unit, 1);
    EXPECT_EQ(info->x_pixels_per_unit, 2835u);
    EXPECT_EQ(info->y_pixels_per_unit, 2834u);
    EXPECT_EQ(info->phys_unit, 1);
    EXPECT_EQ(info->significant_bits.alpha, 5);
    EXPECT_EQ(info->srgb_intent, 3);
    EXPECT_EQ(info->scal_unit, 2);
    // 0.25 and 1.5 are exact in binary floating point, so plain equality is enough here.
    EXPECT_EQ(info->scal_width, 0.25);
    EXPECT_EQ(info->scal_height, 1.5);
    EXPECT_EQ(info->time_stamp.year, 2010);
    EXPECT_EQ(info->time_stamp.second, 9);

    png_set_invalid(ctx, info, int(INFO_oFFs | INFO_tIME));
    EXPECT_EQ(info->valid, INFO_bKGD | INFO_pHYs | INFO_sBIT | INFO_sRGB | INFO_sCAL);
}

TEST_F(Setters, TimeIsFixedOnceWritten) {
    png_timestamp first{2001, 1, 1, 0, 0, 0}, second{2002, 2, 2, 0, 0, 0};
    png_set_tIME(ctx, info, &first);
    // With this bit set the setter ignores new times; a PNG may hold just one tIME chunk.
    ctx->mode |= MODE_WROTE_tIME;
    png_set_tIME(ctx, info, &second);
    EXPECT_EQ(info->time_stamp.year, 2001);
    // Clearing the flag makes the next call visible: a setter that accepted the second time would
    // set it again, so a valid mask of 0 shows that nothing was stored.
    png_set_invalid(ctx, info, INFO_tIME);
    png_set_tIME(ctx, info, &second);
    EXPECT_EQ(info->valid, 0u);
}

TEST_F(Setters, NullRecordsAreIgnored) {
    uint8_t byte = 0;
    png_color16_value c{};
    png_rgb_triple p[1] = {};
    png_set_IHDR(ctx, nullptr, 1, 1, 8, 0, 0, 0, 0);
    // A width and height of 0 would bring warnings and an error if they were checked, and a null
    // context has nowhere to report them.
    png_set_IHDR(nullptr, info, 0, 0, 8, 0, 0, 0, 0);
    png_check_IHDR(nullptr, 0, 0, 0, 0, 0, 0, 0);
    png_set_PLTE(nullptr, info, p, 1);
    png_set_tRNS(ctx, nullptr, &byte, 1, &c);
    png_set_hIST(nullptr, info, nullptr);
    png_set_gAMA(ctx, nullptr, 1.0);
    png_set_cHRM_fixed(nullptr, info, 1, 1, 1, 1, 1, 1, 1, 1);
    png_set_iCCP(nullptr, info, "n", 0, &byte, 1);
    png_set_pCAL(ctx, nullptr, "p", 0, 0, 0, 0, "u", nullptr);
    png_set_text(nullptr, info, nullptr, 1);
    png_set_sPLT(ctx, nullptr, nullptr, 1);
    png_set_unknown_chunks(nullptr, info, nullptr, 1);
    png_set_unknown_chunk_location(ctx, nullptr, 0, 0);
    png_set_rows(nullptr, info, nullptr);
    // In these three calls the context and record are real and the value is null, which also has
    // to leave the valid mask at 0.
    png_set_bKGD(ctx, info, nullptr);
    png_set_sBIT(ctx, info, nullptr);
    png_set_tIME(ctx, info, nullptr);
    png_set_invalid(nullptr, info, -1);
    png_set_user_limits(nullptr, 1, 1);
    png_set_compression_buffer_size(nullptr, 10);
    EXPECT_EQ(info->valid, 0u);
    EXPECT_EQ(info->width, 0u);
    EXPECT_TRUE(m.warnings.empty());
    EXPECT_TRUE(m.errors.empty());
}

// ---- whole-record ownership ----

TEST_F(Setters, EverythingOwnedIsReleasedOnceWhateverTheOrder) {
    for (bool write : {false, true}) {
        remake(write);
        std::vector<png_rgb_triple> p = ramp(8);
        const uint8_t alpha[2] = {1, 2};
        // png_set_hIST takes no count, so the array has eight values to match the eight palette
        // entries.
        const uint16_t hist[8] = {};
        const uint8_t profile[4] = {1, 2, 3, 4};
        char param[] = "3";
        char *params[] = {param};
        png_text_entry text[2] = {entry(-1, "a", "b"), entry(1, "c", "d", "en", "C")};
        png_suggested_entry se[1] = {{1, 1, 1, 1, 1}};
        png_suggested_palette sp{const_cast<char *>("s"), 8, se, 1};
        uint8_t data[1] = {5};
        png_unknown_record u{{'a', 'b', 'c', 'd', 0}, data, 1, 0};
        for (int round = 0; round < 2; ++round) {  // the second round replaces the first
            png_set_IHDR(ctx, info, 8, 1, 8, 3, 0, 0, 0);
            png_set_PLTE(ctx, info, p.data(), 8);
            png_set_tRNS(ctx, info, alpha, 2, nullptr);
            png_set_hIST(ctx, info, hist);
            png_set_iCCP(ctx, info, "icc", 0, profile, 4);
            png_set_pCAL(ctx, info, "p", 0, 1, 0, 1, "u", params);
            png_set_text_2(ctx, info, text, 2);
            // Palettes and unknown chunks append while the profile and the calibration are
            // replaced. After two rounds there are two palettes, which makes index 1 below the
            // copy from the second round.
            png_set_sPLT(ctx, info, &sp, 1);
            png_set_unknown_chunks(ctx, info, &u, 1);
        }
        // Freeing single items leaves emptied slots inside the lists. Destruction has to pass over
        // these and still release their neighbours.
        png_free_data(ctx, info, FREE_TEXT, 1);
        png_free_data(ctx, info, FREE_UNKN, 0);
        png_free_data(ctx, info, FREE_SPLT, 1);
        png_free_data(ctx, info, FREE_PCAL | FREE_HIST, -1);
        EXPECT_EQ(info->valid & (INFO_pCAL | INFO_hIST), 0u);
        // Handed over and back again: freed by the library, once.
        png_data_freer(ctx, info, USER_WILL_FREE_DATA, FREE_ICCP);
        // The later call decides who frees the profile; had ownership stayed with the user,
        // destruction would leave the block behind.
        png_data_freer(ctx, info, DESTROY_WILL_FREE_DATA, FREE_ICCP);
        // The message is built only when the expectation fails, that is when there is a warning,
        // so m.warnings[0] is not read from an empty list.
        EXPECT_TRUE(m.warnings.empty()) << m.warnings[0];
        // destroy() checks that every block was returned exactly once
    }
}

}  // namespace
