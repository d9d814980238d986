// SPDX-License-Identifier: Zlib
// Row filtering, filter selection and its heuristics, flushing.
#include "write_fixture.hpp"

#include "write/filter.hpp"

#include <gtest/gtest.h>

#include <random>

using wtest::Image;
using wtest::Rows;
using wtest::Written;
using ztest::Messages;
using Strings = std::vector<std::string>;

namespace {

// Errors and warnings raised by the context are collected in the given object, which must
// therefore outlive it. The caller destroys the context.
png_context *make_write_context(Messages *m) {
    return png_create_write_struct("1.4.2", m, ztest::record_error, ztest::record_warning);
}

// ---- kernels ----

// Every instruction set this processor has, the chosen one among them.
std::vector<zedara::FilterIsa> filter_isas_here() {
    using zedara::FilterIsa;
    // The list is built from the best set upward: scalar is always in it, sse2 joins when anything
    // better than scalar is available, and avx2 when it is the best. A processor with avx2
    // therefore tests all three paths, not just the one normally chosen.
    std::vector<FilterIsa> isas{FilterIsa::scalar};
    FilterIsa best = zedara::filter_best_isa();
    if (best != FilterIsa::scalar) isas.push_back(FilterIsa::sse2);
    if (best == FilterIsa::avx2) isas.push_back(FilterIsa::avx2);
    return isas;
}

TEST(FilterKernels, EveryPathMatchesTheReference) {
    // The fixed seed gives the same bytes and the same cuts on each run, so a failure can be
    // repeated.
    std::mt19937 rng(5);
    for (zedara::FilterIsa isa : filter_isas_here()) {
        for (uint32_t bpp = 1; bpp <= 8; ++bpp) {
            // Lengths lie just below, at and above 8, on both sides of 32 and just past 64, so
            // that vector loops also meet short tails; 600 and 1500 make long runs.
            for (uint32_t n : {1u, 2u, 7u, 8u, 9u, 31u, 33u, 65u, 600u, 1500u}) {
                // A row holds at least one whole pixel, so a length below bpp is not a valid
                // input. A length equal to bpp is kept: no byte then has a left neighbour.
                if (n < bpp) continue;
                std::vector<uint8_t> raw(n), prior(n), fast(n), ref(n);
                for (auto &b : raw) b = uint8_t(rng());
                for (auto &b : prior) b = uint8_t(rng());
                for (int t = 0; t <= 4; ++t) {
                    SCOPED_TRACE("isa " + std::to_string(int(isa)) + " type " + std::to_string(t) +
                                 " bpp " + std::to_string(bpp) + " n " + std::to_string(n));
                    // whole rows, and the same rows in uneven pieces
                    uint32_t ref_sum = zedara::filter_range_reference(t, raw.data(), prior.data(),
                                                                      ref.data(), 0, n, bpp);
                    uint32_t sum = 0;
                    for (uint32_t pos = 0; pos < n;) {
                        // Each piece is 1 to 97 bytes long, capped at the row's end, so pieces
                        // begin at uneven offsets. The kernel gets the whole row plus a range,
                        // because Sub, Average and Paeth need bytes to the left of where a piece
                        // starts.
                        uint32_t end = std::min(n, pos + 1 + uint32_t(rng() % 97));
                        sum += zedara::filter_range_with(isa, t, raw.data(), prior.data(),
                                                         fast.data(), pos, end, bpp);
                        pos = end;
                    }
                    // The sums of the pieces must add up to the sum of the whole row. A caller may
                    // therefore stop between pieces and still hold an exact partial total.
                    EXPECT_EQ(sum, ref_sum);
                    EXPECT_EQ(fast, ref);
                    EXPECT_EQ(
                        zedara::filter_range(t, raw.data(), prior.data(), fast.data(), 0, n, bpp),
                        ref_sum);
                    EXPECT_EQ(fast, ref);
                }
                // Type 0 leaves the bytes as they are, so its reference sum is also the right
                // answer for the function that only adds magnitudes.
                uint32_t magnitudes = zedara::filter_range_reference(0, raw.data(), prior.data(),
                                                                     ref.data(), 0, n, bpp);
                EXPECT_EQ(zedara::magnitude_sum_with(isa, raw.data(), n), magnitudes);
            }
        }
    }
}

TEST(FilterKernels, PaethTiesPredictTheLeftByteAndMagnitudesAreSigned) {
    // The first byte has no left neighbour, so a = 0, b = 7, c = 0 and the estimate is 0 + 7 - 0 =
    // 7. The predictor is b, and 7 - 7 leaves 0. The second byte is 9 - 7 = 2, which makes the sum
    // 2.
    const uint8_t raw[2] = {7, 9};
    const uint8_t prior[2] = {7, 7};
    uint8_t out[2];
    EXPECT_EQ(zedara::filter_range(zedara::filter_paeth, raw, prior, out, 0, 2, 1), 2u);  // 0 and 2
    EXPECT_EQ(out[1], 2);  // a = b = c = 7: the predictor is a
    // Bytes count by their distance from zero as signed values: 0x80 is -128 and adds 128, 0xFF is
    // -1 and adds 1. The total is 257.
    const uint8_t bytes[4] = {0x01, 0x7F, 0x80, 0xFF};
    EXPECT_EQ(zedara::magnitude_sum(bytes, 4), 1u + 127 + 128 + 1);
}

TEST(FilterWeighting, AdjustScalesBySameFilterHistoryAndCost) {
    // Entry 0 is the most recent row. Type 1 is Sub, and 0xFF matches no filter, so the weight 256
    // beside it is never applied.
    const uint8_t history[3] = {1, 0xFF, 1};
    // Weights are fixed point with 256 as 1.0, costs with 8 as 1.0. For Sub over all three
    // entries, 1000 * 128 / 256 = 500 and then 500 * 512 / 256 = 1000.
    const uint16_t weights[3] = {128, 256, 512};
    const uint16_t unit_costs[5] = {8, 8, 8, 8, 8};
    const uint16_t costs[5] = {8, 16, 8, 8, 8};
    // Sub: halved by entry 0, doubled by entry 2
    EXPECT_EQ(
        zedara::weighted_filter_sum(1000, zedara::filter_sub, history, 3, weights, unit_costs),
        1000u);
    // With a history of one entry only the halving applies. The next check adds a cost of 16,
    // which is 2.0, and brings 500 back to 1000.
    EXPECT_EQ(
        zedara::weighted_filter_sum(1000, zedara::filter_sub, history, 1, weights, unit_costs),
        500u);
    EXPECT_EQ(zedara::weighted_filter_sum(1000, zedara::filter_sub, history, 1, weights, costs),
              1000u);
    // Up appears nowhere in the history and its cost is 8, so the sum comes back unchanged.
    // Weights apply only to a filter that recent rows have used.
    EXPECT_EQ(zedara::weighted_filter_sum(1000, zedara::filter_up, history, 3, weights, costs),
              1000u);
    // the high part saturates
    const uint16_t triple[5] = {8, 24, 8, 8, 8};
    EXPECT_EQ(
        zedara::weighted_filter_sum(0x7FFFFFFF, zedara::filter_sub, history, 0, weights, triple),
        0x7FFFFFFFu);
    // Unit factors must return the value bit for bit. It has bits in both its upper and lower
    // parts, so a loss where the parts are joined would show.
    EXPECT_EQ(zedara::weighted_filter_sum(0x00123456, zedara::filter_none, history, 0, weights,
                                          unit_costs),
              0x00123456u);
}

// ---- png_set_filter ----

TEST(SetFilter, ValuesAndMasks) {
    // Values below 8 are read as a filter number, larger ones as a mask. Only the low byte counts:
    // 0x0118 becomes the mask 0x18, and 0x0103 becomes 3, the number for Average. The number 6
    // names no filter, so it warns and falls back to None.
    struct Case {
        int method, filters;
        uint8_t mask;
        const char *warning;
    } cases[] = {
        {0, 0, FILTER_SEL_NONE, nullptr},
        {0, 1, FILTER_SEL_SUB, nullptr},
        {0, 2, FILTER_SEL_UP, nullptr},
        {0, 3, FILTER_SEL_AVERAGE, nullptr},
        {0, 4, FILTER_SEL_PAETH, nullptr},
        {0, 6, FILTER_SEL_NONE, "Unknown row filter for method 0"},
        {0, 0xF8, FILTER_SEL_ALL, nullptr},
        {0, 0x0118, 0x18, nullptr},
        {0, 0x0103, FILTER_SEL_AVERAGE, nullptr},
    };
    for (const Case &c : cases) {
        Messages m;
        png_context *ctx = make_write_context(&m);
        png_set_filter(ctx, c.method, c.filters);
        EXPECT_EQ(ctx->filter_mask, c.mask) << c.filters;
        EXPECT_EQ(m.warnings, c.warning ? Strings{c.warning} : Strings{});
        png_destroy_write_struct(&ctx, nullptr);
    }
    Messages m;
    png_context *ctx = make_write_context(&m);
    // Method 64 belongs to MNG. Without permission it is an error that ends the call, not a
    // warning.
    EXPECT_TRUE(ztest::raises(ctx, [&] { png_set_filter(ctx, 64, 0xF8); }));
    EXPECT_EQ(m.errors, Strings{"Unknown custom filter method"});
    png_destroy_write_struct(&ctx, nullptr);

    ctx = make_write_context(&m);
    // Once permitted, method 64 reads its filter argument in the same way as method 0, so 2
    // selects Up.
    png_permit_mng_features(ctx, MNG_ALLOW_FILTER_64);
    EXPECT_FALSE(ztest::raises(ctx, [&] { png_set_filter(ctx, 64, 2); }));
    EXPECT_EQ(ctx->filter_mask, FILTER_SEL_UP);
    png_destroy_write_struct(&ctx, nullptr);
}

TEST(SetFilter, FiltersAddedAfterTheFirstRow) {
    Messages m;
    png_context *ctx = make_write_context(&m);
    png_info_record *info = png_create_info_struct(ctx);
    ztest::MemorySink sink;
    ztest::use_memory_sink(ctx, &sink);
    uint8_t row[4] = {1, 2, 3, 4};
    ASSERT_FALSE(ztest::raises(ctx, [&] {
        png_set_IHDR(ctx, info, 4, 3, 8, 0, 0, 0, 0);
        // Neither None nor Sub looks at the row above, so no copy of the previous row is kept.
        // That is why Up and Paeth cannot be added later on.
        png_set_filter(ctx, 0, FILTER_SEL_NONE | FILTER_SEL_SUB);
        png_write_info(ctx, info);
        png_write_row(ctx, row);
        // Each refused filter gets its own warning and is taken out of the mask. Sub needs no
        // previous row and was in use already, so it stays.
        png_set_filter(ctx, 0, FILTER_SEL_UP | FILTER_SEL_PAETH | FILTER_SEL_SUB);
    }));
    EXPECT_EQ(m.warnings, (Strings{"Can't add Up filter after starting",
                                   "Can't add Paeth filter after starting"}));
    EXPECT_EQ(ctx->filter_mask, FILTER_SEL_SUB);
    // A refused filter must not leave a trial buffer behind, nor a previous row that was never
    // filled from the row already written.
    EXPECT_EQ(ctx->trial_up, nullptr);
    EXPECT_EQ(ctx->prev_row, nullptr);

    m.warnings.clear();
    ASSERT_FALSE(ztest::raises(ctx, [&] {
        png_set_filter(ctx, 0, FILTER_SEL_UP);  // nothing left: None
        png_write_row(ctx, row);
        png_write_row(ctx, row);
        png_write_end(ctx, info);
    }));
    EXPECT_EQ(m.warnings, Strings{"Can't add Up filter after starting"});
    EXPECT_EQ(ctx->filter_mask, FILTER_SEL_NONE);
    // Row 0 sums 1 + 2 + 3 + 4 = 10 as None and 1 + 1 + 1 + 1 = 4 as Sub, so it carries type 1.
    // The other two rows were written after the mask fell back to None.
    EXPECT_EQ(wtest::filter_bytes(sink.bytes, 4), (std::vector<int>{1, 0, 0}));
    png_destroy_write_struct(&ctx, &info);
}

TEST(SetFilter, SubCanBeAddedAfterStartingUpWhenThePreviousRowIsKept) {
    Messages m;
    png_context *ctx = make_write_context(&m);
    png_info_record *info = png_create_info_struct(ctx);
    ztest::MemorySink sink;
    ztest::use_memory_sink(ctx, &sink);
    uint8_t row[4] = {9, 9, 9, 9};
    ASSERT_FALSE(ztest::raises(ctx, [&] {
        png_set_IHDR(ctx, info, 4, 2, 8, 0, 0, 0, 0);
        // Having Up in the mask from the start makes the context keep the previous row, and that
        // row is what lets Average be added after row 0.
        png_set_filter(ctx, 0, FILTER_SEL_NONE | FILTER_SEL_UP);
        png_write_info(ctx, info);
        png_write_row(ctx, row);
        png_set_filter(ctx, 0, FILTER_SEL_NONE | FILTER_SEL_SUB | FILTER_SEL_AVERAGE);
        png_write_row(ctx, row);
        png_write_end(ctx, info);
    }));
    EXPECT_TRUE(m.warnings.empty());
    // The trial buffers for the added filters have to be made at the time of the change, since
    // none was needed when the first row was written.
    EXPECT_NE(ctx->trial_sub, nullptr);
    EXPECT_NE(ctx->trial_avg, nullptr);
    // row 0: Up of a zero row ties with None, which wins; row 1: Average gives 5,0,0,0
    // and beats Sub's 9,0,0,0
    EXPECT_EQ(wtest::filter_bytes(sink.bytes, 4), (std::vector<int>{0, 3}));
    png_destroy_write_struct(&ctx, &info);
}

// ---- selection ----

TEST(Selection, PaletteImageWithDefaultMaskUsesNoneAndNoTrials) {
    Image img{16, 6, 8, 3, 0};
    auto samples = wtest::make_samples(16, 6, 3, 8);
    Written out;
    // The buffers are inspected from inside the callback, where the context is at hand, and the
    // result is carried out in this flag.
    bool no_trials = false;
    wtest::write_image(out, img, wtest::pack_rows(samples, 8), {}, {},
                       [&](png_context *ctx, png_info_record *) {
                           no_trials = ctx->trial_sub == nullptr && ctx->trial_up == nullptr &&
                                       ctx->trial_avg == nullptr && ctx->trial_paeth == nullptr &&
                                       ctx->prev_row == nullptr;
                       });
    ASSERT_FALSE(out.failed);
    EXPECT_TRUE(no_trials);
    // Palette indexes are not magnitudes, so differences between them say little. With no filter
    // set by the caller, each of the six rows is type 0.
    EXPECT_EQ(wtest::filter_bytes(out.bytes, 16), std::vector<int>(6, 0));
}

TEST(Selection, RepeatedByteRowChoosesSubOverTheTiedPaeth) {
    // In row 0 Sub gives one 5 and then zeros, a sum of 5. With no row above, Paeth gives the same
    // bytes, so they tie and the earlier filter wins: a later one has to be strictly lower. None
    // and Up both sum 80.
    Rows rows = {std::vector<uint8_t>(16, 5), std::vector<uint8_t>(16, 5)};
    Written out;
    wtest::write_image(out, Image{16, 2, 8, 0, 0}, rows);
    ASSERT_FALSE(out.failed);
    // row 1: Up gives all zeros
    EXPECT_EQ(wtest::filter_bytes(out.bytes, 16), (std::vector<int>{1, 2}));
}

TEST(Selection, NothingBelowTheStartLeavesFilterNone) {
    // Costs so high that their inverses round to 0: every trial's bound is 0,
    // so every trial stops and no allowed filter gets below the start value.
    Rows rows = {std::vector<uint8_t>(64, 0x80)};
    Written out;
    wtest::write_image(out, Image{64, 1, 8, 0, 0}, rows, [](png_context *ctx, png_info_record *) {
        // None is not in this mask, yet it is what the row carries when no trial wins. The costs
        // below are indexed by filter type, so the two of 1000 belong to Sub and Up.
        png_set_filter(ctx, 0, FILTER_SEL_SUB | FILTER_SEL_UP);
        const double costs[5] = {1, 1000, 1000, 1, 1};
        png_set_filter_heuristics(ctx, FILTER_HEURISTIC_WEIGHTED, 0, nullptr, costs);
    });
    ASSERT_FALSE(out.failed);
    EXPECT_EQ(wtest::filter_bytes(out.bytes, 64), std::vector<int>{0});
}

TEST(Selection, WeightedHistoryHalvesTheSumOfTheRecentFilter) {
    Rows rows = {std::vector<uint8_t>(16, 5), {}};
    // The second row alternates 0 and 40. As None it sums 8 * 40 = 320. Under Sub the first byte
    // is 0 and the 15 others are +40 or -40, which makes 600.
    for (int i = 0; i < 16; ++i) rows[1].push_back(i % 2 ? 40 : 0);
    // None sums 320, Sub 600: halved to 300 when the previous row used Sub
    for (bool weighted : {false, true}) {
        Written out;
        wtest::write_image(
            out, Image{16, 2, 8, 0, 0}, rows, [&](png_context *ctx, png_info_record *) {
                png_set_filter(ctx, 0, FILTER_SEL_NONE | FILTER_SEL_SUB);
                // A weight of 2.0 divides by two, so the history entry left by row 0, which Sub
                // wins by 5 to 80, turns 600 into 300. The unweighted run has the same filters and
                // picks None, which shows that the history alone makes the difference.
                const double weights[1] = {2.0};
                if (weighted)
                    png_set_filter_heuristics(ctx, FILTER_HEURISTIC_WEIGHTED, 1, weights, nullptr);
            });
        ASSERT_FALSE(out.failed);
        EXPECT_EQ(wtest::filter_bytes(out.bytes, 16), (std::vector<int>{1, weighted ? 1 : 0}))
            << weighted;
    }
}

TEST(Selection, OnePixelRowsNeverStopEarly) {
    // RGB, one pixel: n equals bpp.  Average costs 2.5 (20 and 3 in fixed point):
    // its bound 336 * 3 / 8 = 126 is passed by its sum 132, yet its weighted sum
    // 132 * 20 / 8 = 330 beats None's 336, so it wins because it is not stopped.
    Rows rows = {{200, 200, 200}, {144, 144, 144}};
    Written out;
    wtest::write_image(out, Image{1, 2, 8, 2, 0}, rows, [](png_context *ctx, png_info_record *) {
        // In row 0 each byte of 200 has magnitude 56, and Average has only zeros to predict from,
        // so both filters sum 168. The cost of 2.5 then raises Average to 420 and None wins. The
        // row under test is the second, where Average predicts 100 and leaves 44 per byte.
        png_set_filter(ctx, 0, FILTER_SEL_NONE | FILTER_SEL_AVERAGE);
        const double costs[5] = {1.0, 1.0, 1.0, 2.5, 1.0};
        png_set_filter_heuristics(ctx, FILTER_HEURISTIC_WEIGHTED, 0, nullptr, costs);
    });
    ASSERT_FALSE(out.failed);
    EXPECT_EQ(wtest::filter_bytes(out.bytes, 3), (std::vector<int>{0, 3}));
}

TEST(Selection, EachFilterAloneAndTheHeuristicsDecodeIndependently) {
    // As with other outside checkers, a missing decoder is a failure and not a skip.
    if (wtest::oracle_python().empty()) FAIL() << "no pypng or Pillow";
    struct Format {
        int color_type, depth;
    } formats[] = {{0, 2}, {0, 8}, {2, 8}, {0, 16}, {6, 16}, {4, 8}};
    // Filters 0 to 4 are single filter numbers and 0xF8 is the mask of all five. Heuristic 1
    // compares plain sums, 2 weighted ones.
    struct Choice {
        const char *name;
        int filters;
        int heuristic;
        int single;  // the only filter type the rows may carry, or -1
    } choices[] = {
        {"none", 0, 1, 0},  {"sub", 1, 1, 1},     {"up", 2, 1, 2},           {"avg", 3, 1, 3},
        {"paeth", 4, 1, 4}, {"all", 0xF8, 1, -1}, {"weighted", 0xF8, 2, -1},
    };
    // Images are collected and handed to the outside decoder together at the end, each with the
    // samples it should decode to.
    wtest::OracleBatch batch;
    for (const Format &f : formats) {
        for (const Choice &c : choices) {
            // The odd width leaves a partly used last byte at depth 2: 37 * 2 = 74 bits, which
            // take 10 bytes.
            const uint32_t w = 37, h = 9;
            auto samples =
                wtest::make_samples(w, h, f.color_type, f.depth, uint32_t(c.filters + f.depth));
            Written out;
            wtest::write_image(out, Image{w, h, f.depth, f.color_type, 0},
                               wtest::pack_rows(samples, f.depth),
                               [&](png_context *ctx, png_info_record *) {
                                   png_set_filter(ctx, 0, c.filters);
                                   const double weights[3] = {1.5, 1.2, 1.0};
                                   const double costs[5] = {1.0, 1.3, 1.1, 1.7, 2.0};
                                   png_set_filter_heuristics(ctx, c.heuristic, 3, weights, costs);
                               });
            std::string name = std::string("filter_") + c.name + "_" +
                               std::to_string(f.color_type) + "_" + std::to_string(f.depth) +
                               ".png";
            ASSERT_FALSE(out.failed) << name;
            // Bits are rounded up to whole bytes: (74 + 7) / 8 = 10 for 2-bit gray, and 37 * 4 *
            // 16 / 8 = 296 for 16-bit rgba. The filter byte is not included. A wrong figure would
            // make the next call read filter types out of pixel data.
            uint32_t rowbytes = (w * uint32_t(wtest::channels_of(f.color_type) * f.depth) + 7) / 8;
            std::vector<int> types = wtest::filter_bytes(out.bytes, rowbytes);
            ASSERT_EQ(types.size(), h) << name;
            if (c.single >= 0) {
                EXPECT_EQ(types, std::vector<int>(h, c.single)) << name;
            } else if (c.heuristic == FILTER_HEURISTIC_UNWEIGHTED) {
                std::vector<int> distinct = types;
                // unique removes only neighbouring duplicates, so the types are sorted first. The
                // weighted choice has no expected types here and is judged by decoding alone.
                std::sort(distinct.begin(), distinct.end());
                distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
                EXPECT_GT(distinct.size(), 1u) << name;  // the choice varies with the rows
            }
            batch.add(name, out.bytes, f.depth, samples);
        }
    }
    batch.expect_oracle_agrees();
}

// ---- heuristics settings ----

TEST(Heuristics, WeightsAndCostsInFixedPoint) {
    Messages m;
    png_context *ctx = make_write_context(&m);
    // Before any setting, costs and their inverses are all 1.0, which is 8 in fixed point.
    for (int i = 0; i < 5; ++i) {
        EXPECT_EQ(ctx->filter_costs[i], 8);
        EXPECT_EQ(ctx->filter_costs_inv[i], 8);
    }
    // A weight is stored as 256 divided by it and its inverse as 256 times it. So 0.5 gives 512
    // and 128, and 2.0 gives 128 and 512.
    const double weights[3] = {1.0, 0.5, 2.0};
    png_set_filter_heuristics(ctx, 2, 3, weights, nullptr);
    EXPECT_EQ(ctx->filter_heuristic, 2);
    ASSERT_EQ(ctx->filter_history_len, 3);
    // A new history is filled with 0xFF, which matches no filter type, so weights have no effect
    // until rows have been written.
    EXPECT_EQ(std::vector<uint8_t>(ctx->filter_history, ctx->filter_history + 3),
              std::vector<uint8_t>(3, 0xFF));
    EXPECT_EQ(std::vector<uint16_t>(ctx->filter_weights, ctx->filter_weights + 3),
              (std::vector<uint16_t>{256, 512, 128}));
    EXPECT_EQ(std::vector<uint16_t>(ctx->filter_weights_inv, ctx->filter_weights_inv + 3),
              (std::vector<uint16_t>{256, 128, 512}));

    // Costs are stored as 8 times the value and inverses as 8 divided by it, rounded: 3.0 gives 24
    // and 8 / 3 = 2.67, kept as 3. The entries 0.5 and -1.0 are below 1.0 and are skipped. The
    // planted 77 shows that skipping keeps the old value instead of resetting it to 8.
    const double costs[5] = {0.5, 2.0, -1.0, 1.0, 3.0};
    ctx->filter_costs[0] = 77;  // a cost below 1.0 leaves its entries alone
    png_set_filter_heuristics(ctx, 2, 3, weights, costs);
    EXPECT_EQ(std::vector<uint16_t>(ctx->filter_costs, ctx->filter_costs + 5),
              (std::vector<uint16_t>{77, 16, 8, 8, 24}));
    EXPECT_EQ(std::vector<uint16_t>(ctx->filter_costs_inv, ctx->filter_costs_inv + 5),
              (std::vector<uint16_t>{8, 4, 8, 8, 3}));

    // An unknown method is refused as a whole: the heuristic stays at 2, and the history length
    // stays at 3 although this call passes 1.
    png_set_filter_heuristics(ctx, 3, 1, weights, nullptr);
    EXPECT_EQ(m.warnings, Strings{"Unknown filter heuristic method"});
    EXPECT_EQ(ctx->filter_heuristic, 2);
    EXPECT_EQ(ctx->filter_history_len, 3);

    png_set_filter_heuristics(ctx, 0, 3, weights, nullptr);  // default: unweighted, no history
    EXPECT_EQ(ctx->filter_heuristic, 1);
    EXPECT_EQ(ctx->filter_history_len, 0);
    png_destroy_write_struct(&ctx, nullptr);
}

TEST(Heuristics, MoreWeightsLaterNeverOverrunTheHistory) {
    Messages m;
    png_context *ctx = make_write_context(&m);
    const double few[2] = {2.0, 2.0};
    png_set_filter_heuristics(ctx, 2, 2, few, nullptr);
    std::vector<double> many(200, 0.5);
    // The second call asks for far more entries than the first made room for, so the history and
    // weight arrays have to grow. Reusing the arrays made for 2 would put entry 199 out of bounds.
    png_set_filter_heuristics(ctx, 2, 200, many.data(), nullptr);
    ASSERT_EQ(ctx->filter_history_len, 200);
    EXPECT_EQ(ctx->filter_weights[199], 512);
    EXPECT_EQ(ctx->filter_history[199], 0xFF);
    png_destroy_write_struct(&ctx, nullptr);

    // and the rows written with it (the sanitizer build watches the reads)
    Rows rows(12, std::vector<uint8_t>(30, 3));
    Written out;
    // The same two calls in the same order, this time followed by real rows. Twelve rows cannot
    // fill 200 history entries, so the unused ones must hold readable values too.
    wtest::write_image(out, Image{30, 12, 8, 0, 0}, rows, [&](png_context *c, png_info_record *) {
        png_set_filter_heuristics(c, 2, 2, few, nullptr);
        png_set_filter_heuristics(c, 2, 200, many.data(), nullptr);
    });
    EXPECT_FALSE(out.failed);
}

// ---- flushing ----

TEST(Flush, IntervalOfOneGivesAChunkPerRow) {
    Rows rows(5, std::vector<uint8_t>(10, 1));
    Written out;
    wtest::write_image(out, Image{10, 5, 8, 0, 0}, rows,
                       [](png_context *ctx, png_info_record *) { png_set_flush(ctx, 1); });
    ASSERT_FALSE(out.failed);
    int idats = 0;
    for (const auto &c : wtest::parse_chunks(out.bytes)) idats += c.type == "IDAT";
    // Only a lower limit is tested, since the data of one row may be spread over more than one
    // chunk.
    EXPECT_GE(idats, 5);
    EXPECT_EQ(out.flushes, 4);  // the last row has finished the data: nothing to flush
    // Five rows of one filter byte and ten pixels make 55 bytes. Flushing may change how the data
    // is split but not what it inflates to.
    EXPECT_EQ(wtest::image_data(out.bytes).size(), 55u);
}

TEST(Flush, InterlacedLastRowDoesNotFlush) {
    Rows rows(2, std::vector<uint8_t>(2, 1));
    Written out;
    // The last Image field turns interlacing on. The final row has to be recognised by pass as
    // well as by row number, or a flush would follow the end of the data.
    wtest::write_image(out, Image{2, 2, 8, 0, 1}, rows,
                       [](png_context *ctx, png_info_record *) { png_set_flush(ctx, 1); });
    ASSERT_FALSE(out.failed);
    // rows written: pass 0 row 0, pass 5 row 0, pass 6 row 1; the last one finishes the data
    EXPECT_EQ(out.flushes, 2);
}

TEST(Flush, NegativeIntervalAndNothingToFlush) {
    Messages m;
    png_context *ctx = make_write_context(&m);
    png_info_record *info = png_create_info_struct(ctx);
    ztest::MemorySink sink;
    ztest::use_memory_sink(ctx, &sink);
    // A negative interval is stored as 0, which turns automatic flushing off.
    png_set_flush(ctx, -5);
    EXPECT_EQ(ctx->flush_interval, 0u);
    uint8_t row[2] = {1, 2};
    size_t before_rows = 0;
    ASSERT_FALSE(ztest::raises(ctx, [&] {
        png_set_IHDR(ctx, info, 2, 1, 8, 0, 0, 0, 0);
        png_write_info(ctx, info);
        // The size is taken once the header is out, so the comparison below sees only what the
        // flush call adds.
        before_rows = sink.bytes.size();
        png_write_flush(ctx);  // before the first row
    }));
    EXPECT_EQ(sink.bytes.size(), before_rows);
    EXPECT_EQ(sink.flushes, 0);
    ASSERT_FALSE(ztest::raises(ctx, [&] {
        png_write_row(ctx, row);
        // The image has one row, so writing it finishes the compressed data. The flush that
        // follows has nothing pending and must add no bytes and no call to the sink's flush.
        size_t after_rows = sink.bytes.size();
        png_write_flush(ctx);  // after the last row
        EXPECT_EQ(sink.bytes.size(), after_rows);
        png_write_end(ctx, info);
    }));
    EXPECT_EQ(sink.flushes, 0);
    png_destroy_write_struct(&ctx, &info);
}

TEST(Flush, ExplicitFlushMidImageEndsOnAByteBoundary) {
    Messages m;
    png_context *ctx = make_write_context(&m);
    png_info_record *info = png_create_info_struct(ctx);
    ztest::MemorySink sink;
    ztest::use_memory_sink(ctx, &sink);
    std::vector<uint8_t> row(100, 7);
    ASSERT_FALSE(ztest::raises(ctx, [&] {
        png_set_IHDR(ctx, info, 100, 3, 8, 0, 0, 0, 0);
        png_write_info(ctx, info);
        png_write_row(ctx, row.data());
        png_write_flush(ctx);
    }));
    EXPECT_EQ(sink.flushes, 1);
    // An explicit flush restarts the row count used by the automatic interval.
    EXPECT_EQ(ctx->rows_since_flush, 0u);
    // everything so far inflates to the first row
    EXPECT_EQ(wtest::image_data(sink.bytes).size(), 101u);
    // Writing goes on in the same compressed stream after the flush. The final size is 3 * (1 +
    // 100) = 303 bytes, so nothing was lost or sent twice around the flush point.
    ASSERT_FALSE(ztest::raises(ctx, [&] {
        png_write_row(ctx, row.data());
        png_write_row(ctx, row.data());
        png_write_end(ctx, info);
    }));
    EXPECT_EQ(wtest::image_data(sink.bytes).size(), 303u);
    png_destroy_write_struct(&ctx, &info);
}

// ---- interlace reduction ----

TEST(WriteInterlace, GathersThePixelsOfAPass) {
    // Pixels narrower than a byte are packed from the high bits down, and unused low bits are
    // expected to be zero. At 2 bits, column 4 is the top pair of 0xE4, binary 11, which moves to
    // the top of the output as 0xC0. At 4 bits, columns 2 and 6 hold 2 and 6 and join as 0x26.
    struct Case {
        int depth;
        int pass;
        std::vector<uint8_t> row;
        uint32_t width;
        std::vector<uint8_t> expected;
        uint32_t new_width;
    } cases[] = {
        // 1 bit, 10 pixels 1011001110, pass 5 takes columns 1,3,5,7,9: 0 1 0 1 0
        {1, 5, {0xB3, 0x80}, 10, {0x50}, 5},
        // 2 bits, pass 1 takes column 4 of 0..7
        {2, 1, {0x1B, 0xE4}, 8, {0xC0}, 1},
        // 4 bits, pass 3 takes columns 2 and 6
        {4, 3, {0x01, 0x23, 0x45, 0x67}, 8, {0x26}, 2},
        // 8 bits, pass 0 on 9 pixels: columns 0 and 8
        {8, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9}, 9, {1, 9}, 2},
        // 16 bits, pass 4: columns 0, 2
        {16, 4, {1, 2, 3, 4, 5, 6}, 3, {1, 2, 5, 6}, 2},
        // pass 6 takes every pixel
        {8, 6, {1, 2, 3}, 3, {1, 2, 3}, 3},
    };
    for (const Case &c : cases) {
        png_row_desc desc{c.width,         PNG_ROWBYTES(c.depth, c.width), 0, uint8_t(c.depth), 1,
                          uint8_t(c.depth)};
        // The reduction works in place, so it is given a copy and the table row stays as it was.
        std::vector<uint8_t> row = c.row;
        png_do_write_interlace(&desc, row.data(), c.pass);
        EXPECT_EQ(desc.width, c.new_width) << c.depth << "/" << c.pass;
        // Width and rowbytes must be updated together, because later steps take the length of the
        // row from the descriptor.
        EXPECT_EQ(desc.rowbytes, PNG_ROWBYTES(c.depth, c.new_width));
        // Only the first rowbytes bytes are compared. What the shorter row leaves behind it in the
        // buffer is not specified.
        EXPECT_EQ(std::vector<uint8_t>(row.begin(), row.begin() + desc.rowbytes), c.expected)
            << c.depth << "/" << c.pass;
    }
}

}  // namespace
