// Info setters: the header and cHRM checks, owned copies, replacement and
// freeing, and the context setters.
#include "support/harness.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

using ztest::Messages;
using Texts = std::vector<std::string>;

namespace {

// An allocator that knows every live block and can be told to fail.
struct Allocator {
    std::map<void *, uint32_t> live;
    std::vector<void *> freed;  // in order; an address may come back from malloc
    int fail_from = -1;  // calls counted from arm(); this one and later ones fail
    int calls = 0;
    void arm(int n) {
        calls = 0;
        fail_from = n;
    }
    void disarm() { fail_from = -1; }
    bool was_freed(const void *p) const {
        for (void *f : freed)
            if (f == p) return true;
        return false;
    }
};

void *tracking_malloc(png_context *ctx, uint32_t size) {
    auto *a = static_cast<Allocator *>(png_get_mem_ptr(ctx));
    if (a->fail_from >= 0 && a->calls++ >= a->fail_from) return nullptr;
    void *p = std::malloc(size);
    a->live[p] = size;
    return p;
}

void tracking_free(png_context *ctx, void *p) {
    auto *a = static_cast<Allocator *>(png_get_mem_ptr(ctx));
    EXPECT_EQ(a->live.erase(p), 1u) << "freed a block it did not allocate (or twice)";
    a->freed.push_back(p);
    std::free(p);
}

// One read (or write) context with one record, both torn down at the end
// with a check that nothing the allocator handed out is still live.
class Setters : public ::testing::Test {
protected:
    void SetUp() override { make(false); }
    void TearDown() override { destroy(); }

    void make(bool write) {
        write_ = write;
        ctx = write ? png_create_write_struct_2("1.4.2", &m, ztest::record_error,
                                                ztest::record_warning, &a, tracking_malloc,
                                                tracking_free)
                    : png_create_read_struct_2("1.4.2", &m, ztest::record_error,
                                               ztest::record_warning, &a, tracking_malloc,
                                               tracking_free);
        ASSERT_NE(ctx, nullptr);
        info = png_create_info_struct(ctx);
        ASSERT_NE(info, nullptr);
    }
    void destroy() {
        if (ctx == nullptr) return;
        a.disarm();
        if (write_)
            png_destroy_write_struct(&ctx, &info);
        else
            png_destroy_read_struct(&ctx, &info, nullptr);
        EXPECT_TRUE(a.live.empty()) << a.live.size() << " blocks leaked";
    }
    void remake(bool write) {
        destroy();
        m = Messages{};
        make(write);
    }
    template <typename Body>
    bool raises(Body &&body) {
        return ztest::raises(ctx, body);
    }
    Texts take_warnings() {
        Texts w = m.warnings;
        m.warnings.clear();
        return w;
    }

    Messages m;
    Allocator a;
    png_context *ctx = nullptr;
    png_info_record *info = nullptr;
    bool write_ = false;
};

// ---- IHDR ----

struct HeaderCase {
    const char *what;
    uint32_t width, height;
    int bit_depth, color_type, interlace, compression, filter;
    uint32_t mng_features;
    bool have_signature;
    Texts warnings;
    bool raises;
};

const char *const zero_width = "Image width is zero in IHDR";
const char *const zero_height = "Image height is zero in IHDR";
const char *const width_limit = "Image width exceeds user limit in IHDR";
const char *const height_limit = "Image height exceeds user limit in IHDR";
const char *const too_wide = "Width is too large for Zozedaz to process pixels";
const char *const bad_filter = "Unknown filter method in IHDR";
const char *const filter_in_png = "Invalid filter method in IHDR";
const char *const combination = "Invalid color type/bit depth combination in IHDR";

TEST_F(Setters, CheckIHDRTable) {
    const HeaderCase cases[] = {
        {"plain gray", 1, 1, 8, 0, 0, 0, 0, 0, false, {}, false},
        {"palette 1-bit interlaced", 1000000, 1000000, 1, 3, 1, 0, 0, 0, true, {}, false},
        {"width zero", 0, 5, 8, 0, 0, 0, 0, 0, false, {zero_width}, true},
        {"height zero", 5, 0, 8, 0, 0, 0, 0, 0, false, {zero_height}, true},
        {"both zero", 0, 0, 8, 0, 0, 0, 0, 0, false, {zero_width, zero_height}, true},
        {"width over fixed limit", 1000001, 1, 8, 0, 0, 0, 0, 0, false, {width_limit}, true},
        {"height over fixed limit", 1, 1000001, 8, 0, 0, 0, 0, 0, false, {height_limit}, true},
        {"width 600000000", 600000000, 1, 8, 0, 0, 0, 0, 0, false, {width_limit, too_wide}, true},
        {"width 2^31", 0x80000000u, 1, 8, 0, 0, 0, 0, 0, false,
         {width_limit, "Invalid image width in IHDR", too_wide}, true},
        {"height 2^31", 1, 0x80000000u, 8, 0, 0, 0, 0, 0, false,
         {height_limit, "Invalid image height in IHDR"}, true},
        {"bit depth 3", 1, 1, 3, 0, 0, 0, 0, 0, false, {"Invalid bit depth in IHDR"}, true},
        {"bit depth 32", 1, 1, 32, 0, 0, 0, 0, 0, false, {"Invalid bit depth in IHDR"}, true},
        {"color type 1", 1, 1, 8, 1, 0, 0, 0, 0, false, {"Invalid color type in IHDR"}, true},
        {"color type 5", 1, 1, 8, 5, 0, 0, 0, 0, false, {"Invalid color type in IHDR"}, true},
        {"color type 7", 1, 1, 8, 7, 0, 0, 0, 0, false, {"Invalid color type in IHDR"}, true},
        {"color type -1", 1, 1, 8, -1, 0, 0, 0, 0, false, {"Invalid color type in IHDR"}, true},
        {"rgba depth 4", 1, 1, 4, 6, 0, 0, 0, 0, false, {combination}, true},
        {"palette depth 16", 1, 1, 16, 3, 0, 0, 0, 0, false, {combination}, true},
        {"rgb depth 1", 1, 1, 1, 2, 0, 0, 0, 0, false, {combination}, true},
        {"gray-alpha depth 2", 1, 1, 2, 4, 0, 0, 0, 0, false, {combination}, true},
        {"gray depth 1", 1, 1, 1, 0, 0, 0, 0, 0, false, {}, false},
        {"interlace 2", 1, 1, 8, 0, 2, 0, 0, 0, false, {"Unknown interlace method in IHDR"}, true},
        {"compression 1", 1, 1, 8, 0, 0, 1, 0, 0, false, {"Unknown compression method in IHDR"},
         true},
        {"filter 64 in MNG, rgb", 1, 1, 8, 2, 0, 0, 64, MNG_ALLOW_FILTER_64, false, {}, false},
        {"filter 64 in MNG, rgba", 1, 1, 8, 6, 0, 0, 64, MNG_ALLOW_FILTER_64, false, {}, false},
        {"filter 64 in MNG, gray", 1, 1, 8, 0, 0, 0, 64, MNG_ALLOW_FILTER_64, false, {bad_filter},
         true},
        {"filter 64 without the feature", 1, 1, 8, 2, 0, 0, 64, MNG_ALLOW_EMPTY_PLTE, false,
         {bad_filter}, true},
        {"filter 65 in MNG", 1, 1, 8, 2, 0, 0, 65, MNG_ALLOW_FILTER_64, false, {bad_filter}, true},
        {"filter 64 after a PNG signature", 1, 1, 8, 2, 0, 0, 64, MNG_ALLOW_FILTER_64, true,
         {"MNG features are not allowed in a PNG datastream", bad_filter, filter_in_png}, true},
        {"filter 1 after a PNG signature", 1, 1, 8, 2, 0, 0, 1, 0, true,
         {bad_filter, filter_in_png}, true},
        {"MNG features after a PNG signature, filter 0", 1, 1, 8, 2, 0, 0, 0, MNG_ALLOW_EMPTY_PLTE,
         true, {"MNG features are not allowed in a PNG datastream"}, false},
    };
    for (const HeaderCase &c : cases) {
        ctx->mng_features = c.mng_features;
        ctx->mode = c.have_signature ? MODE_HAVE_SIGNATURE : 0;
        m = Messages{};
        bool raised = raises([&] {
            png_check_IHDR(ctx, c.width, c.height, c.bit_depth, c.color_type, c.interlace,
                           c.compression, c.filter);
        });
        EXPECT_EQ(raised, c.raises) << c.what;
        EXPECT_EQ(m.warnings, c.warnings) << c.what;
        EXPECT_EQ(m.errors, c.raises ? Texts{"Invalid IHDR data"} : Texts{}) << c.what;
    }
}

TEST_F(Setters, UserLimitsTightenButNeverLoosenTheFixedOne) {
    png_set_user_limits(ctx, 100, 50);
    EXPECT_TRUE(raises([&] { png_check_IHDR(ctx, 101, 50, 8, 0, 0, 0, 0); }));
    EXPECT_EQ(m.warnings, Texts{width_limit});
    m = Messages{};
    EXPECT_TRUE(raises([&] { png_check_IHDR(ctx, 100, 51, 8, 0, 0, 0, 0); }));
    EXPECT_EQ(m.warnings, Texts{height_limit});
    m = Messages{};
    EXPECT_FALSE(raises([&] { png_check_IHDR(ctx, 100, 50, 8, 0, 0, 0, 0); }));

    png_set_user_limits(ctx, 2000000, 2000000);
    m = Messages{};
    EXPECT_TRUE(raises([&] { png_check_IHDR(ctx, 1000001, 1, 8, 0, 0, 0, 0); }));
    EXPECT_EQ(m.warnings, Texts{width_limit});
}

TEST_F(Setters, SetIHDRDerivesChannelsDepthAndRowBytes) {
    struct Case {
        uint32_t width;
        int bit_depth, color_type;
        uint8_t channels, pixel_depth;
        uint32_t rowbytes;
    } cases[] = {
        {7, 1, 0, 1, 1, 1},    {9, 1, 0, 1, 1, 2},     {3, 2, 3, 1, 2, 1},
        {5, 4, 3, 1, 4, 3},    {5, 8, 3, 1, 8, 5},     {5, 16, 0, 1, 16, 10},
        {5, 8, 2, 3, 24, 15},  {5, 16, 2, 3, 48, 30},  {5, 8, 4, 2, 16, 10},
        {5, 16, 6, 4, 64, 40}, {1000000, 8, 6, 4, 32, 4000000},
    };
    for (const Case &c : cases) {
        png_set_IHDR(ctx, info, c.width, 2, c.bit_depth, c.color_type, 1, 0, 0);
        EXPECT_EQ(info->width, c.width);
        EXPECT_EQ(info->height, 2u);
        EXPECT_EQ(info->bit_depth, c.bit_depth);
        EXPECT_EQ(info->color_type, c.color_type);
        EXPECT_EQ(info->interlace_type, 1);
        EXPECT_EQ(info->channels, c.channels) << c.color_type;
        EXPECT_EQ(info->pixel_depth, c.pixel_depth) << c.color_type << "/" << c.bit_depth;
        EXPECT_EQ(info->rowbytes, c.rowbytes) << c.width << " " << c.bit_depth;
    }
    EXPECT_TRUE(m.warnings.empty());
}

TEST_F(Setters, SetIHDRStoresBeforeItFails) {
    png_set_IHDR(ctx, info, 10, 10, 8, 0, 0, 0, 0);
    EXPECT_TRUE(raises([&] { png_set_IHDR(ctx, info, 0, 33, 4, 6, 0, 0, 0); }));
    EXPECT_EQ(m.warnings, (Texts{zero_width, combination}));
    EXPECT_EQ(m.errors, Texts{"Invalid IHDR data"});
    EXPECT_EQ(info->width, 0u);
    EXPECT_EQ(info->height, 33u);
    EXPECT_EQ(info->bit_depth, 4);
    EXPECT_EQ(info->color_type, 6);
}

// ---- cHRM, gAMA, sRGB ----

TEST(Product64, HalvesAndTheDroppedMiddleCarry) {
    struct Case {
        uint32_t a, b, high, low;
    } cases[] = {
        {0, 0xFFFFFFFFu, 0, 0},
        {3, 5, 0, 15},
        {0x10000, 0x10000, 1, 0},
        {0x12345678, 0x9ABC, 0x0B00, 0xDA73B020},
        {0xFFFFFFFFu, 2, 1, 0xFFFFFFFEu},
        {0x7FFFFFFF, 0x7FFFFFFF, 0x3FFFFFFF, 0x00000001},
        // Both middle products are large enough that their sum passes 32
        // bits; the carry is dropped, so the high word is short by 0x10000.
        {0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFEFFFEu, 0x00000001},
    };
    for (const Case &c : cases) {
        uint32_t high = 0xDEAD, low = 0xBEEF;
        png_64bit_product(c.a, c.b, &high, &low);
        EXPECT_EQ(high, c.high) << std::hex << c.a << " * " << c.b;
        EXPECT_EQ(low, c.low) << std::hex << c.a << " * " << c.b;
    }
}

TEST_F(Setters, CheckCHRMTable) {
    const char *const negative = "Ignoring attempt to set negative chromaticity value";
    const char *const flat = "Ignoring attempt to set cHRM RGB triangle with zero area";
    struct Case {
        const char *what;
        int32_t v[8];
        Texts warnings;
    } cases[] = {
        {"sRGB", {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000}, {}},
        {"negative red x", {31270, 32900, -1, 33000, 30000, 60000, 15000, 6000}, {negative}},
        {"white y zero", {31270, 0, 64000, 33000, 30000, 60000, 15000, 6000}, {negative}},
        {"white beyond 1", {50001, 50000, 64000, 33000, 30000, 60000, 15000, 6000},
         {"Invalid cHRM white point"}},
        {"red beyond 1", {31270, 32900, 64000, 36001, 30000, 60000, 15000, 6000},
         {"Invalid cHRM red point"}},
        {"green beyond 1", {31270, 32900, 64000, 33000, 40001, 60000, 15000, 6000},
         {"Invalid cHRM green point"}},
        {"blue beyond 1", {31270, 32900, 64000, 33000, 30000, 60000, 94001, 6000},
         {"Invalid cHRM blue point"}},
        {"on one line", {31270, 32900, 10000, 10000, 20000, 20000, 30000, 30000}, {flat}},
        {"all at one point", {31270, 32900, 0, 0, 0, 0, 0, 0}, {flat}},
        {"several at once", {100000, 1, -1, 33000, 30000, 60000, 15000, 6000},
         {negative, "Invalid cHRM white point"}},
        // 100000 - white y would overflow 32 bits here; the white point is fine.
        {"extremes do not overflow", {INT32_MAX, INT32_MIN, 0, 0, 1, 0, 0, 1}, {negative}},
    };
    for (const Case &c : cases) {
        m = Messages{};
        const int32_t *v = c.v;
        int32_t r = png_check_cHRM_fixed(ctx, v[0], v[1], v[2], v[3], v[4], v[5], v[6], v[7]);
        EXPECT_EQ(r, c.warnings.empty() ? 1 : 0) << c.what;
        EXPECT_EQ(m.warnings, c.warnings) << c.what;
    }
    EXPECT_EQ(png_check_cHRM_fixed(nullptr, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000),
              0);
}

TEST_F(Setters, CHRMFixedStoresOnlyWhatPassesTheCheck) {
    png_set_cHRM_fixed(ctx, info, 31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
    EXPECT_EQ(info->valid, INFO_cHRM);
    EXPECT_EQ(info->chrm_fixed[2], 64000);
    EXPECT_FLOAT_EQ(info->chrm[2], 0.64f);
    EXPECT_FLOAT_EQ(info->chrm[7], 0.06f);

    png_set_cHRM_fixed(ctx, info, 31270, 32900, 1, 1, 2, 2, 3, 3);
    EXPECT_EQ(m.warnings, Texts{"Ignoring attempt to set cHRM RGB triangle with zero area"});
    EXPECT_EQ(info->chrm_fixed[2], 64000);  // the earlier values stay

    png_info_record *fresh = png_create_info_struct(ctx);
    png_set_cHRM_fixed(ctx, fresh, -1, 32900, 64000, 33000, 30000, 60000, 15000, 6000);
    EXPECT_EQ(fresh->valid, 0u);
    png_destroy_info_struct(ctx, &fresh);
}

TEST_F(Setters, CHRMFromDoublesIsUnchecked) {
    png_set_cHRM(ctx, info, 0.3127, 0.329, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0);
    EXPECT_TRUE(m.warnings.empty());
    EXPECT_EQ(info->valid, INFO_cHRM);
    EXPECT_EQ(info->chrm_fixed[0], 31270);
    EXPECT_EQ(info->chrm_fixed[1], 32900);
    EXPECT_FLOAT_EQ(info->chrm[0], 0.3127f);
    // Out-of-range doubles saturate instead of overflowing the conversion.
    png_set_cHRM(ctx, info, 1e30, -1e30, 0, 0, 0, 0, 0, 0);
    EXPECT_EQ(info->chrm_fixed[0], INT32_MAX);
    EXPECT_EQ(info->chrm_fixed[1], INT32_MIN);
}

TEST_F(Setters, GammaTable) {
    struct Case {
        const char *what;
        bool fixed;
        double value;
        int32_t value_fixed;
        float gamma;
        int32_t gamma_fixed;
        Texts warnings;
    } cases[] = {
        {"limited", false, 30000.0, 0, 21474.83f, 2147483000, {"Limiting gamma to 21474.83"}},
        {"limit itself", false, 21474.83, 0, 21474.83f, 2147483000, {}},
        {"zero", false, 0.0, 0, 0.0f, 0, {"Setting gamma=0"}},
        {"rounded", false, 0.454556, 0, 0.454556f, 45456, {}},
        {"one", false, 1.0, 0, 1.0f, 100000, {}},
        {"fixed", true, 0, 45455, 0.45455f, 45455, {}},
        {"fixed zero", true, 0, 0, 0.0f, 0, {"Setting gamma=0"}},
        {"fixed negative", true, 0, -7, 0.0f, 0,
         {"Setting negative gamma to zero", "Setting gamma=0"}},
    };
    for (const Case &c : cases) {
        m = Messages{};
        info->valid = 0;
        if (c.fixed)
            png_set_gAMA_fixed(ctx, info, c.value_fixed);
        else
            png_set_gAMA(ctx, info, c.value);
        EXPECT_EQ(info->valid, INFO_gAMA) << c.what;
        EXPECT_FLOAT_EQ(info->gamma, c.gamma) << c.what;
        EXPECT_EQ(info->gamma_fixed, c.gamma_fixed) << c.what;
        EXPECT_EQ(m.warnings, c.warnings) << c.what;
    }
}

TEST_F(Setters, SRGBWithGammaAndChromaticities) {
    png_set_sRGB_gAMA_and_cHRM(ctx, info, 2);
    EXPECT_TRUE(m.warnings.empty());
    EXPECT_EQ(info->valid, INFO_sRGB | INFO_gAMA | INFO_cHRM);
    EXPECT_EQ(info->srgb_intent, 2);
    EXPECT_EQ(info->gamma_fixed, 45455);
    EXPECT_FLOAT_EQ(info->gamma, 0.45455f);
    const int32_t fixed[8] = {31270, 32900, 64000, 33000, 30000, 60000, 15000, 6000};
    const float floats[8] = {0.3127f, 0.3290f, 0.64f, 0.33f, 0.30f, 0.60f, 0.15f, 0.06f};
    for (int i = 0; i < 8; ++i) {
        EXPECT_EQ(info->chrm_fixed[i], fixed[i]) << i;
        EXPECT_EQ(info->chrm[i], floats[i]) << i;
    }
}

// ---- PLTE, tRNS, hIST ----

std::vector<png_rgb_triple> ramp(int n) {
    std::vector<png_rgb_triple> p(size_t(n > 0 ? n : 1));
    for (int i = 0; i < n; ++i) p[size_t(i)] = {uint8_t(i), uint8_t(2 * i), uint8_t(255 - i)};
    return p;
}

TEST_F(Setters, PaletteLengthTable) {
    struct Case {
        int color_type;
        int count;
        bool raises;
        bool warns;
    } cases[] = {
        {3, 257, true, false}, {3, -1, true, false},  {2, 257, false, true},
        {0, -1, false, true},  {3, 256, false, false}, {3, 0, false, false},
    };
    for (const Case &c : cases) {
        remake(false);
        info->color_type = uint8_t(c.color_type);
        std::vector<png_rgb_triple> p = ramp(300);
        bool raised = raises([&] { png_set_PLTE(ctx, info, p.data(), c.count); });
        EXPECT_EQ(raised, c.raises) << c.count;
        EXPECT_EQ(m.errors, c.raises ? Texts{"Invalid palette length"} : Texts{});
        EXPECT_EQ(m.warnings, c.warns ? Texts{"Invalid palette length"} : Texts{});
        bool stored = !c.raises && !c.warns;
        EXPECT_EQ(info->valid, stored ? INFO_PLTE : 0u) << c.count;
        if (stored) {
            EXPECT_EQ(info->num_palette, c.count);
        }
    }
}

TEST_F(Setters, PaletteIsAFullSharedArrayAndReplacementFreesTheOld) {
    std::vector<png_rgb_triple> p = ramp(3);
    png_set_PLTE(ctx, info, p.data(), 3);
    ASSERT_NE(info->palette, nullptr);
    EXPECT_EQ(ctx->palette, info->palette);
    EXPECT_EQ(ctx->num_palette, 3);
    EXPECT_EQ(a.live[info->palette], 256 * sizeof(png_rgb_triple));
    EXPECT_EQ(info->palette[2].green, 4);
    for (int i = 3; i < 256; ++i)
        EXPECT_EQ(info->palette[i].red | info->palette[i].green | info->palette[i].blue, 0) << i;
    EXPECT_EQ(info->free_mask & FREE_PLTE, FREE_PLTE);

    png_rgb_triple *first = info->palette;
    std::vector<png_rgb_triple> q = ramp(200);
    png_set_PLTE(ctx, info, q.data(), 200);
    EXPECT_TRUE(a.was_freed(first));  // released, not leaked
    EXPECT_EQ(info->num_palette, 200);
    EXPECT_EQ(ctx->palette, info->palette);

    // An empty palette (allowed in MNG) still gets the full array.
    png_set_PLTE(ctx, info, nullptr, 0);
    EXPECT_EQ(info->num_palette, 0);
    EXPECT_EQ(info->valid, INFO_PLTE);
}

TEST_F(Setters, PaletteHandedToTheCallerIsNotFreed) {
    std::vector<png_rgb_triple> p = ramp(4);
    png_set_PLTE(ctx, info, p.data(), 4);
    png_rgb_triple *kept = info->palette;
    png_data_freer(ctx, info, USER_WILL_FREE_DATA, FREE_PLTE);
    png_set_PLTE(ctx, info, p.data(), 2);  // replaces without freeing the caller's array
    EXPECT_EQ(a.live.count(kept), 1u);
    png_free_data(ctx, info, FREE_ALL, -1);
    EXPECT_EQ(a.live.count(kept), 1u);
    png_free(ctx, kept);
}

TEST_F(Setters, TransparencySampleRangeTable) {
    struct Case {
        int color_type, bit_depth;
        png_color16_value color;
        bool warns;
    } cases[] = {
        {0, 8, {0, 0, 0, 0, 255}, false},    {0, 8, {0, 0, 0, 0, 256}, true},
        {0, 1, {0, 0, 0, 0, 1}, false},      {0, 1, {0, 0, 0, 0, 2}, true},
        {0, 16, {0, 0, 0, 0, 65535}, false}, {2, 4, {0, 15, 15, 15, 0}, false},
        {2, 4, {0, 0, 16, 0, 0}, true},      {2, 8, {0, 0, 0, 256, 0}, true},
        {2, 8, {0, 0, 0, 0, 999}, false},  // gray is not a sample of RGB
        {3, 1, {9, 500, 500, 500, 500}, false},  // palette colours are not checked
    };
    for (const Case &c : cases) {
        m = Messages{};
        info->color_type = uint8_t(c.color_type);
        info->bit_depth = uint8_t(c.bit_depth);
        png_set_tRNS(ctx, info, nullptr, 0, &c.color);
        EXPECT_EQ(m.warnings, c.warns ? Texts{"tRNS chunk has out-of-range samples for bit_depth"}
                                      : Texts{})
            << c.color_type << "/" << c.bit_depth;
        // Stored even when out of range; a count of 0 becomes 1.
        EXPECT_EQ(std::memcmp(&info->transparent_color, &c.color, sizeof c.color), 0);
        EXPECT_EQ(info->trans_count, 1);
        EXPECT_EQ(info->valid, INFO_tRNS);
    }
}

TEST_F(Setters, TransparencyAlphaArray) {
    info->color_type = 3;
    const uint8_t alpha[3] = {0, 128, 255};
    png_set_tRNS(ctx, info, alpha, 3, nullptr);
    ASSERT_NE(info->palette_alpha, nullptr);
    EXPECT_EQ(ctx->palette_alpha, info->palette_alpha);
    EXPECT_EQ(a.live[info->palette_alpha], 256u);
    EXPECT_EQ(info->palette_alpha[1], 128);
    EXPECT_EQ(info->trans_count, 3);
    EXPECT_EQ(info->valid, INFO_tRNS);
    EXPECT_EQ(info->free_mask & FREE_TRNS, FREE_TRNS);

    uint8_t *first = info->palette_alpha;
    png_set_tRNS(ctx, info, alpha + 1, 2, nullptr);
    EXPECT_TRUE(a.was_freed(first));
    EXPECT_EQ(info->palette_alpha[0], 128);
    EXPECT_EQ(info->trans_count, 2);

    // An array with no entries: nothing valid, but the array is still owned.
    remake(false);
    png_set_tRNS(ctx, info, alpha, 0, nullptr);
    EXPECT_EQ(info->valid, 0u);
    EXPECT_EQ(info->trans_count, 0);
    EXPECT_EQ(info->free_mask & FREE_TRNS, FREE_TRNS);  // released at destruction

    // A count the 256-entry array cannot hold copies nothing and counts nothing.
    remake(false);
    std::vector<uint8_t> many(400, 7);
    png_set_tRNS(ctx, info, many.data(), 300, nullptr);
    EXPECT_EQ(info->trans_count, 0);
    EXPECT_EQ(info->valid, 0u);
    png_set_tRNS(ctx, info, many.data(), -2, nullptr);
    EXPECT_EQ(info->trans_count, 0);
}

TEST_F(Setters, TransparencyArrayHandedOverIsNotTakenBack) {
    info->color_type = 3;
    const uint8_t alpha[2] = {1, 2};
    png_set_tRNS(ctx, info, alpha, 2, nullptr);
    uint8_t *kept = info->palette_alpha;
    png_data_freer(ctx, info, USER_WILL_FREE_DATA, FREE_TRNS);
    png_color16_value color{1, 0, 0, 0, 0};
    png_set_tRNS(ctx, info, nullptr, 2, &color);  // the caller's array stays the caller's
    EXPECT_EQ(info->free_mask & FREE_TRNS, 0u);
    png_free_data(ctx, info, FREE_ALL, -1);
    EXPECT_EQ(a.live.count(kept), 1u);
    png_free(ctx, kept);
}

TEST_F(Setters, Histogram) {
    const uint16_t hist[4] = {10, 20, 30, 40};
    png_set_hIST(ctx, info, hist);
    EXPECT_EQ(m.warnings, Texts{"Invalid palette size, hIST allocation skipped"});
    EXPECT_EQ(info->valid, 0u);

    std::vector<png_rgb_triple> p = ramp(4);
    png_set_PLTE(ctx, info, p.data(), 4);
    m = Messages{};
    png_set_hIST(ctx, info, hist);
    EXPECT_TRUE(m.warnings.empty());
    ASSERT_NE(info->hist, nullptr);
    EXPECT_EQ(ctx->palette_hist, info->hist);
    EXPECT_EQ(a.live[info->hist], 512u);
    EXPECT_EQ(info->hist[3], 40);
    EXPECT_EQ(info->valid, INFO_PLTE | INFO_hIST);
    EXPECT_EQ(info->free_mask & FREE_HIST, FREE_HIST);

    uint16_t *first = info->hist;
    png_set_hIST(ctx, info, hist);
    EXPECT_TRUE(a.was_freed(first));

    first = info->hist;
    a.arm(0);
    png_set_hIST(ctx, info, hist);
    a.disarm();
    EXPECT_EQ(m.warnings, Texts{"Insufficient memory for hIST chunk data"});
    EXPECT_TRUE(a.was_freed(first));
    EXPECT_EQ(info->valid & INFO_hIST, 0u);
}

// ---- iCCP, pCAL ----

TEST_F(Setters, ICCProfileCopiesAndReplaces) {
    const uint8_t profile[5] = {1, 2, 3, 4, 5};
    png_set_iCCP(ctx, info, nullptr, 0, profile, 5);
    png_set_iCCP(ctx, info, "name", 0, nullptr, 5);
    EXPECT_EQ(info->valid, 0u);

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
    png_set_iCCP(ctx, info, "two", 0, profile + 1, 2);
    EXPECT_TRUE(a.was_freed(old_name) && a.was_freed(old_profile));
    EXPECT_STREQ(info->icc_name, "two");
    EXPECT_EQ(info->icc_profile[1], 3);
}

TEST_F(Setters, ICCProfileMemoryFailuresStoreNothing) {
    const uint8_t profile[3] = {9, 8, 7};
    struct Case {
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
        png_set_pCAL(ctx, info, "old", 1, 2, 0, 0, "u", nullptr);
        a.arm(c.fail_from);
        png_set_pCAL(ctx, info, "new", 3, 4, 2, c.nparams, "v", params);
        a.disarm();
        EXPECT_EQ(m.warnings, Texts{c.warning}) << c.fail_from;
        // The earlier pCAL is left whole.
        EXPECT_EQ(info->valid, INFO_pCAL);
        EXPECT_STREQ(info->pcal_purpose, "old");
        EXPECT_EQ(info->pcal_x0, 1);
        EXPECT_EQ(info->pcal_nparams, 0);
    }
}

// ---- text ----

png_text_entry entry(int compression, const char *key, const char *text,
                     const char *lang = nullptr, const char *lang_key = nullptr) {
    return png_text_entry{compression, const_cast<char *>(key), const_cast<char *>(text),
                          0, 0, const_cast<char *>(lang), const_cast<char *>(lang_key)};
}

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
    EXPECT_EQ(info->text_capacity, 11 + 9 + 8);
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
    EXPECT_EQ(a.live.size(), context_blocks);  // every text block went with the array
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

// ---- sPLT, unknown chunks ----

TEST_F(Setters, SuggestedPalettesAppend) {
    png_suggested_entry e1[2] = {{1, 2, 3, 4, 5}, {6, 7, 8, 9, 10}};
    png_suggested_palette in[2] = {{const_cast<char *>("one"), 8, e1, 2},
                                   {const_cast<char *>("two"), 16, e1 + 1, 1}};
    png_set_sPLT(ctx, info, in, 1);
    png_set_sPLT(ctx, info, in + 1, 1);
    ASSERT_EQ(info->suggested_palettes_count, 2u);
    EXPECT_EQ(info->valid, INFO_sPLT);
    EXPECT_EQ(info->free_mask & FREE_SPLT, FREE_SPLT);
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
    png_set_sPLT(ctx, info, own, 2);
    ASSERT_EQ(info->suggested_palettes_count, 4u);
    EXPECT_STREQ(info->suggested_palettes[3].name, "two");

    // Single entries, then all of them.
    char *name0 = info->suggested_palettes[0].name;
    png_free_data(ctx, info, FREE_SPLT, 0);
    EXPECT_TRUE(a.was_freed(name0));
    EXPECT_EQ(info->suggested_palettes[0].entries, nullptr);
    EXPECT_EQ(info->free_mask & FREE_SPLT, FREE_SPLT);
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
        int fail_from;
        Texts warnings;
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
        EXPECT_EQ(first.name != nullptr, c.first_stored);
        EXPECT_EQ(second.name, nullptr);
        EXPECT_EQ(second.entries, nullptr);
        EXPECT_EQ(second.nentries, 0);
    }
}

TEST_F(Setters, SuggestedPaletteWithoutEntriesKeepsItsName) {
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
    EXPECT_EQ(u[0].location, MODE_HAVE_IHDR | MODE_HAVE_PLTE);
    EXPECT_EQ(u[1].data, nullptr);
    EXPECT_EQ(u[1].size, 0u);
    EXPECT_EQ(u[2].location, MODE_HAVE_IHDR | MODE_HAVE_IDAT | MODE_AFTER_IDAT);

    png_set_unknown_chunk_location(ctx, info, 1, MODE_AFTER_IDAT);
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

    m = Messages{};
    a.arm(1);
    png_set_unknown_chunks(ctx, info, &in, 1);
    a.disarm();
    EXPECT_EQ(m.warnings, Texts{"Out of memory while processing unknown chunk"});
    ASSERT_EQ(info->unknown_chunks_count, 1u);
    EXPECT_EQ(info->unknown_chunks[0].size, 0u);
    EXPECT_EQ(info->unknown_chunks[0].data, nullptr);
}

// ---- rows, validity, simple setters ----

TEST_F(Setters, RowsOfTheCallerStayTheCallers) {
    info->height = 2;
    std::vector<uint8_t> r0(4), r1(4);
    uint8_t *rows[2] = {r0.data(), r1.data()};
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
    auto **owned = static_cast<uint8_t **>(png_malloc(ctx, 2 * sizeof(uint8_t *)));
    owned[0] = static_cast<uint8_t *>(png_malloc(ctx, 4));
    owned[1] = static_cast<uint8_t *>(png_malloc(ctx, 4));
    png_set_rows(ctx, info, owned);
    png_data_freer(ctx, info, DESTROY_WILL_FREE_DATA, FREE_ROWS);
    png_set_rows(ctx, info, owned);  // the same rows: kept
    EXPECT_EQ(a.live.count(owned), 1u);

    std::vector<uint8_t> r0(4), r1(4);
    uint8_t *mine[2] = {r0.data(), r1.data()};
    png_set_rows(ctx, info, mine);
    EXPECT_TRUE(a.was_freed(owned));
    EXPECT_EQ(info->free_mask & FREE_ROWS, 0u);
    EXPECT_EQ(info->rows, mine);
}

TEST_F(Setters, SimpleSettersTable) {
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
    EXPECT_EQ(info->valid, INFO_bKGD | INFO_oFFs | INFO_pHYs | INFO_sBIT | INFO_sRGB | INFO_sCAL |
                               INFO_tIME);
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
    ctx->mode |= MODE_WROTE_tIME;
    png_set_tIME(ctx, info, &second);
    EXPECT_EQ(info->time_stamp.year, 2001);
    png_set_invalid(ctx, info, INFO_tIME);
    png_set_tIME(ctx, info, &second);
    EXPECT_EQ(info->valid, 0u);
}

TEST_F(Setters, NullRecordsAreIgnored) {
    uint8_t byte = 0;
    png_color16_value c{};
    png_rgb_triple p[1] = {};
    png_set_IHDR(ctx, nullptr, 1, 1, 8, 0, 0, 0, 0);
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
            png_set_sPLT(ctx, info, &sp, 1);
            png_set_unknown_chunks(ctx, info, &u, 1);
        }
        png_free_data(ctx, info, FREE_TEXT, 1);
        png_free_data(ctx, info, FREE_UNKN, 0);
        png_free_data(ctx, info, FREE_SPLT, 1);
        png_free_data(ctx, info, FREE_PCAL | FREE_HIST, -1);
        EXPECT_EQ(info->valid & (INFO_pCAL | INFO_hIST), 0u);
        // Handed over and back again: freed by the library, once.
        png_data_freer(ctx, info, USER_WILL_FREE_DATA, FREE_ICCP);
        png_data_freer(ctx, info, DESTROY_WILL_FREE_DATA, FREE_ICCP);
        EXPECT_TRUE(m.warnings.empty()) << m.warnings[0];
        // destroy() checks that every block was returned exactly once
    }
}

// ---- context setters ----

TEST_F(Setters, ContextLimits) {
    png_set_user_limits(ctx, 640, 480);
    png_set_chunk_cache_max(ctx, 12);
    png_set_chunk_malloc_max(ctx, 4096);
    EXPECT_EQ(ctx->user_width_max, 640u);
    EXPECT_EQ(ctx->user_height_max, 480u);
    EXPECT_EQ(ctx->user_chunk_cache_max, 12u);
    EXPECT_EQ(ctx->user_chunk_malloc_max, 4096u);
}

TEST_F(Setters, CompressionBufferIsReallocated) {
    for (bool write : {false, true}) {
        remake(write);
        uint8_t *old = ctx->compression_buffer;
        png_set_compression_buffer_size(ctx, 100);
        EXPECT_TRUE(a.was_freed(old));
        ASSERT_NE(ctx->compression_buffer, nullptr);
        EXPECT_EQ(a.live[ctx->compression_buffer], 100u);
        EXPECT_EQ(ctx->compression_buffer_size, 100u);
        EXPECT_EQ(ctx->zstream.next_out, ctx->compression_buffer);
        EXPECT_EQ(ctx->zstream.avail_out, 100u);

        // No room at all would stall zlib: the buffer stays as it is.
        uint8_t *kept = ctx->compression_buffer;
        png_set_compression_buffer_size(ctx, 0);
        EXPECT_EQ(ctx->compression_buffer, kept);
        EXPECT_EQ(ctx->compression_buffer_size, 100u);

        a.arm(0);
        bool raised = raises([&] { png_set_compression_buffer_size(ctx, 64); });
        a.disarm();
        EXPECT_TRUE(raised);
        EXPECT_EQ(m.errors, Texts{"Out of Memory"});
        EXPECT_EQ(ctx->compression_buffer, nullptr);  // destruction does not free it twice
    }
}

TEST_F(Setters, MngFeaturesKeepOnlyThePermittedBits) {
    struct Case {
        uint32_t asked, kept;
    } cases[] = {{0xFF, 0x05}, {0x01, 0x01}, {0x04, 0x04}, {0x02, 0}, {0, 0}};
    for (const Case &c : cases) {
        EXPECT_EQ(png_permit_mng_features(ctx, c.asked), c.kept);
        EXPECT_EQ(ctx->mng_features, c.kept);
    }
    EXPECT_EQ(png_permit_mng_features(nullptr, 0xFF), 0u);
}

}  // namespace
