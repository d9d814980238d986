// SPDX-License-Identifier: Zlib
// Row unfiltering: every fast path against the scalar reference, and the
// public entry's handling of filter types.
#include "kernels/paeth.hpp"
#include "kernels/unfilter.hpp"
#include "support/harness.hpp"

#include <gtest/gtest.h>

#include <random>
#include <vector>

using zedara::UnfilterIsa;

namespace {

// Returns the paths to test, slowest set first. The tests match on exact values, so a processor
// whose best is ssse3 yields scalar, sse2 and ssse3. A new value above avx2 must be added to these
// conditions too, or the lower paths would drop out of every loop that uses this list.
std::vector<UnfilterIsa> isas_here() {
    std::vector<UnfilterIsa> isas{UnfilterIsa::scalar};
    UnfilterIsa best = zedara::unfilter_best_isa();
    // every path the processor can run, each forced in turn
    if (best != UnfilterIsa::scalar) isas.push_back(UnfilterIsa::sse2);
    if (best == UnfilterIsa::ssse3 || best == UnfilterIsa::avx2) isas.push_back(UnfilterIsa::ssse3);
    if (best == UnfilterIsa::avx2) isas.push_back(UnfilterIsa::avx2);
    return isas;
}

const char *isa_name(UnfilterIsa isa) {
    switch (isa) {
        case UnfilterIsa::scalar: return "scalar";
        case UnfilterIsa::sse2: return "sse2";
        case UnfilterIsa::ssse3: return "ssse3";
        case UnfilterIsa::avx2: return "avx2";
    }
    // Reached only for a value outside the four enumerators. With no default label, compilers can
    // warn when a new one lacks a case.
    return "?";
}

TEST(Unfilter, EveryPathMatchesReferenceOnRandomRows) {
    std::mt19937 rng(20240611);
    std::uniform_int_distribution<int> byte(0, 255);
    // Guard bytes on both sides catch reads or writes outside the row.
    const size_t guard = 32;
    // Bytes over the whole range, and the small differences of smooth
    // images, where the Paeth neighbours tie and sit close together.
    for (int spread : {256, 5}) {
        for (UnfilterIsa isa : isas_here()) {
            for (uint32_t bpp = 1; bpp <= 8; ++bpp) {
                for (uint32_t pixels :
                     {0u, 1u, 2u, 3u, 5u, 7u, 16u, 17u, 33u, 64u, 65u, 100u, 257u, 1000u}) {
                    for (int filter = 1; filter <= 4; ++filter) {
                        // whole pixels, and once with a ragged end
                        for (uint32_t extra : {0u, bpp > 1 ? 1u : 0u}) {
                            uint32_t n = pixels * bpp + extra;
                            std::vector<uint8_t> prev(n + 2 * guard), row(n + 2 * guard);
                            uint8_t base = uint8_t(byte(rng));
                            for (auto &b : prev) b = uint8_t(base + byte(rng) % spread);
                            for (auto &b : row) b = uint8_t(byte(rng) % spread - spread / 2);
                            std::vector<uint8_t> want = row;
                            zedara::unfilter_reference(filter, bpp, n, want.data() + guard,
                                                       prev.data() + guard);
                            std::vector<uint8_t> prev_before = prev;
                            zedara::unfilter_with(isa, filter, bpp, n, row.data() + guard,
                                                  prev.data() + guard);
                            ASSERT_EQ(row, want) << isa_name(isa) << " filter " << filter << " bpp "
                                                 << bpp << " bytes " << n;
                            ASSERT_EQ(prev, prev_before);
                        }
                    }
                }
            }
        }
    }
}

TEST(Unfilter, ExtremeValuesMatchReference) {
    // All 0 and all 255 rows stress the carries and the Paeth distances.
    for (UnfilterIsa isa : isas_here()) {
        for (uint32_t bpp : {1u, 2u, 3u, 4u, 6u, 8u}) {
            for (uint8_t xv : {uint8_t(0), uint8_t(255)}) {
                for (uint8_t pv : {uint8_t(0), uint8_t(255)}) {
                    for (int filter = 1; filter <= 4; ++filter) {
                        uint32_t n = bpp * 40;
                        std::vector<uint8_t> prev(n, pv), row(n, xv);
                        // Flips every seventh byte to the opposite extreme. Since 7 shares no
                        // factor with any bpp listed, the flips land on every byte position within
                        // a pixel.
                        for (uint32_t i = 0; i < n; i += 7) prev[i] = uint8_t(255 - pv);
                        std::vector<uint8_t> want = row;
                        zedara::unfilter_reference(filter, bpp, n, want.data(), prev.data());
                        zedara::unfilter_with(isa, filter, bpp, n, row.data(), prev.data());
                        ASSERT_EQ(row, want) << isa_name(isa) << " filter " << filter;
                    }
                }
            }
        }
    }
}

// Pins the reference itself to hand-worked results, since the other tests trust it as the answer.
// In the average case, byte 2 has left 5 and above 255: the sum 260 must keep its ninth bit to
// halve to 130, and adding 1 gives 131.
TEST(Unfilter, ReferenceDefinitions) {
    struct Case {
        int filter;
        std::vector<uint8_t> row, prev, want;
    } cases[] = {
        {1, {10, 20, 250, 10}, {0, 0, 0, 0}, {10, 20, 4, 30}},  // bpp 2
        {2, {1, 2, 3, 4}, {255, 1, 1, 1}, {0, 3, 4, 5}},
        {3, {1, 1, 1, 1}, {9, 8, 255, 7}, {5, 5, 131, 7}},
        // Paeth with a = b = c: the predictor is a
        {4, {0, 0, 3, 4}, {7, 7, 7, 7}, {7, 7, 10, 11}},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> row = c.row;
        zedara::unfilter_reference(c.filter, 2, uint32_t(row.size()), row.data(), c.prev.data());
        EXPECT_EQ(row, c.want) << "filter " << c.filter;
    }
}

TEST(Unfilter, PaethTieOrder) {
    // a = 10, b = 20, c = 15: pa = 5, pb = 5, pc = 0 -> c.
    // a = 10, b = 20, c = 10: pa = 10, pb = 0 -> b.
    // a = 20, b = 10, c = 10: pa = 0 -> a.
    struct Case {
        // The last two rows are real ties. For 10, 40, 20 the distances are 20, 10, 10 and b wins
        // over c; for 30, 60, 50 they are 10, 20, 10 and a wins over c.
        uint8_t a, b, c, predicted;
    } cases[] = {{10, 20, 15, 15}, {10, 20, 10, 20}, {20, 10, 10, 20},
                 {9, 9, 9, 9},     {10, 40, 20, 40}, {30, 60, 50, 30}};
    for (UnfilterIsa isa : isas_here()) {
        for (const Case &k : cases) {
            // pixel 0 decodes to a (row 0 byte), pixel 1 gets the predictor
            std::vector<uint8_t> prev = {k.c, k.c, k.c, k.b, k.b, k.b};
            // The first pixel has nothing to its left, so its predictor is the byte above, c.
            // Storing a - c therefore decodes to a, modulo 256: 10 - 15 is stored as 251, and 251
            // + 15 wraps to 10. The zeros after it decode to the bare predictor.
            std::vector<uint8_t> row = {
                uint8_t(k.a - k.c), uint8_t(k.a - k.c), uint8_t(k.a - k.c), 0, 0, 0};
            zedara::unfilter_with(isa, 4, 3, 6, row.data(), prev.data());
            EXPECT_EQ(row[3], k.predicted) << isa_name(isa);
        }
    }
}

// Every (left, above, upper left) triple through every Paeth path.  Pixel
// 2k of a row is made to decode to a = k >> 8 in every byte, and pixel
// 2k + 1 then sees a on its left, b = k & 255 above and, in byte j, the
// upper left c of that row's share of the 256 values.
TEST(Unfilter, PaethEveryTripleMatchesReference) {
    for (uint32_t bpp : {1u, 2u, 3u, 4u, 6u, 8u}) {
        const uint32_t n = 2 * 256 * 256 * bpp;
        std::vector<uint8_t> prev(n), filtered(n), want(n);
        for (uint32_t first_c = 0; first_c < 256; first_c += bpp) {
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t pixel = i / bpp, k = pixel / 2;
                prev[i] = pixel % 2 == 0 ? uint8_t(first_c + i % bpp) : uint8_t(k & 255);
            }
            for (uint32_t i = 0; i < n; ++i) {
                uint32_t pixel = i / bpp;
                uint8_t predicted =
                    i < bpp ? prev[i]
                            : zedara::paeth_predictor(want[i - bpp], prev[i], prev[i - bpp]);
                filtered[i] =
                    pixel % 2 == 0 ? uint8_t(((pixel / 2) >> 8) - predicted) : uint8_t(i * 7);
                want[i] = uint8_t(filtered[i] + predicted);
            }
            for (UnfilterIsa isa : isas_here()) {
                std::vector<uint8_t> row = filtered;
                zedara::unfilter_with(isa, 4, bpp, n, row.data(), prev.data());
                ASSERT_EQ(row, want) << isa_name(isa) << " bpp " << bpp << " c from " << first_c;
            }
        }
    }
}

// Long rows, cut by the fast paths into parts decoded side by side from
// guessed left pixels and then redone: lengths around the sizes of those
// parts, and rows where the guess never stops mattering to Paeth (a flat
// row above makes every predictor the left pixel) or always matters at
// once; Average and Sub alike.
TEST(Unfilter, LongRowsMatchReference) {
    std::mt19937 rng(4242);
    std::uniform_int_distribution<int> byte(0, 255);
    enum Kind { noisy, smooth, flat_above, zero_filtered };
    const size_t guard = 32;
    for (UnfilterIsa isa : isas_here()) {
        for (uint32_t bpp = 1; bpp <= 8; ++bpp) {
            for (uint32_t pixels : {79u, 80u, 81u, 85u, 100u, 257u, 1023u, 1024u, 1025u, 1029u,
                                    1040u, 2047u, 2048u, 2069u, 3001u}) {
                for (int filter = 1; filter <= 4; ++filter)
                    for (Kind kind : {noisy, smooth, flat_above, zero_filtered}) {
                        const uint32_t n = pixels * bpp;
                        std::vector<uint8_t> prev(n + 2 * guard), row(n + 2 * guard);
                        uint8_t base = uint8_t(byte(rng));
                        for (size_t i = 0; i < prev.size(); ++i) {
                            switch (kind) {
                                case noisy: prev[i] = uint8_t(byte(rng)); break;
                                case smooth:
                                    prev[i] = uint8_t(base + i / 16 + byte(rng) % 3);
                                    break;
                                case flat_above: prev[i] = base; break;
                                case zero_filtered: prev[i] = uint8_t(i * 5 + byte(rng) % 7); break;
                            }
                            row[i] = kind == zero_filtered ? 0
                                     : kind == noisy       ? uint8_t(byte(rng))
                                                           : uint8_t(byte(rng) % 5 - 2);
                        }
                        std::vector<uint8_t> want = row, prev_before = prev;
                        zedara::unfilter_reference(filter, bpp, n, want.data() + guard,
                                                   prev.data() + guard);
                        zedara::unfilter_with(isa, filter, bpp, n, row.data() + guard,
                                              prev.data() + guard);
                        ASSERT_EQ(row, want) << isa_name(isa) << " filter " << filter << " bpp "
                                             << bpp << " pixels " << pixels << " kind " << kind;
                        ASSERT_EQ(prev, prev_before);
                    }
            }
        }
    }
}

png_context *make_context(ztest::Messages *m) {
    // The context keeps m as its error pointer, so m must outlive it. The caller destroys the
    // context.
    return png_create_read_struct("1.4.2", m, ztest::record_error, ztest::record_warning);
}

TEST(ReadFilterRow, BadFilterTypeWarnsAndClearsFirstByte) {
    // 5 is the first value past the defined types 0 to 4, and 255 is the largest a filter byte can
    // hold.
    for (int filter : {5, 6, 255}) {
        ztest::Messages m;
        png_context *ctx = make_context(&m);
        png_row_desc desc{4, 4, COLOR_TYPE_GRAY, 8, 1, 8};
        uint8_t row[4] = {9, 8, 7, 6};
        uint8_t prev[4] = {1, 1, 1, 1};
        png_read_filter_row(ctx, &desc, row, prev, filter);
        // Asserted, not just expected, because the next line indexes the first warning.
        ASSERT_EQ(m.warnings.size(), 1u);
        EXPECT_EQ(m.warnings[0], "Ignoring bad adaptive filter type");
        EXPECT_EQ(row[0], 0);
        // Still the input value; adding the byte above would have given 9.
        EXPECT_EQ(row[1], 8);
        EXPECT_EQ(row[3], 6);
        png_destroy_read_struct(&ctx, nullptr, nullptr);
    }
}

TEST(ReadFilterRow, PixelSizeFromDepth) {
    // 2-bit pixels unfilter byte by byte (bpp 1); 48-bit pixels with bpp 6.
    ztest::Messages m;
    png_context *ctx = make_context(&m);
    struct Case {
        uint8_t pixel_depth;
        // The depth in bits rounded up to whole bytes, so 2 bits gives 1 and 48 gives 6.
        uint32_t bpp;
    } cases[] = {{2, 1}, {8, 1}, {16, 2}, {24, 3}, {48, 6}, {64, 8}};
    for (const Case &c : cases) {
        std::vector<uint8_t> row(24), prev(24);
        for (size_t i = 0; i < row.size(); ++i)
            row[i] = uint8_t(i * 37 + 1), prev[i] = uint8_t(i * 11);
        std::vector<uint8_t> want = row;
        zedara::unfilter_reference(4, c.bpp, 24, want.data(), prev.data());
        // Only the last field changes between cases, so the differing results must follow from the
        // pixel depth.
        png_row_desc desc{0, 24, 0, 8, 1, c.pixel_depth};
        png_read_filter_row(ctx, &desc, row.data(), prev.data(), 4);
        EXPECT_EQ(row, want) << int(c.pixel_depth);
    }
    EXPECT_TRUE(m.warnings.empty());
    png_destroy_read_struct(&ctx, nullptr, nullptr);
}

}  // namespace
