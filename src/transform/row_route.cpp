// SPDX-License-Identifier: Zlib
// Fused row passes.  A pass is taken only when the steps the requests make
// run are exactly those of one rule (besides steps that change nothing on
// its rows), so the rows are the chain's byte for byte; anything else, and
// any request made after the choice, runs the chain.
#include "transform/row_route.hpp"

#include <cstring>

#include "kernels/expand.hpp"
#include "kernels/filler.hpp"
#include "transform/pipeline.hpp"
#include "transform/steps.hpp"

namespace zedara {
namespace {

enum class Pass : uint8_t { lookup, gray, gray_alpha, rgb_filler, rgb16_filler, rgb_key };
enum class Alpha : uint8_t { none, from_tRNS, either };

// Steps that do nothing on rows of eight bits or more.
constexpr uint32_t low_depth_steps = STEP_PACK | STEP_PACKSWAP;

// Rows of one stored colour type and one of the bit depths (each depth its
// own bit); whether the expansion makes alpha of tRNS; the requests and
// steps that must be there, and the steps that may run as well because
// they change nothing on these rows at that point.
struct Rule {
    uint8_t color_type;
    uint8_t depths;
    Alpha tRNS;
    uint32_t requested;
    uint32_t steps;
    uint32_t idle;
    Pass pass;
    uint8_t leaves;  // the colour type the steps leave
};

constexpr uint8_t low = 1 | 2 | 4;

constexpr Rule rules[] = {
    // Palette colours with tRNS as alpha, or with the filler the expansion writes.
    {COLOR_TYPE_PALETTE, low | 8, Alpha::from_tRNS, 0, STEP_EXPAND,
     STEP_GRAY_TO_RGB | STEP_16_TO_8 | STEP_FILLER, Pass::lookup, COLOR_TYPE_RGB_ALPHA},
    {COLOR_TYPE_PALETTE, low | 8, Alpha::none, XFORM_FILLER, STEP_EXPAND,
     STEP_GRAY_TO_RGB | STEP_16_TO_8, Pass::lookup, COLOR_TYPE_RGB},
    // Gray: scaled levels or tRNS through a table, 8 and 16 bits by shuffles.
    {COLOR_TYPE_GRAY, low, Alpha::none, 0, STEP_EXPAND | STEP_GRAY_TO_RGB | STEP_FILLER,
     STEP_16_TO_8, Pass::lookup, COLOR_TYPE_RGB},
    {COLOR_TYPE_GRAY, low | 8, Alpha::from_tRNS, 0, STEP_EXPAND | STEP_GRAY_TO_RGB,
     STEP_16_TO_8 | STEP_FILLER, Pass::lookup, COLOR_TYPE_RGB_ALPHA},
    {COLOR_TYPE_GRAY, 8, Alpha::none, 0, STEP_GRAY_TO_RGB | STEP_FILLER, STEP_EXPAND | STEP_16_TO_8,
     Pass::gray, COLOR_TYPE_RGB},
    {COLOR_TYPE_GRAY, 16, Alpha::none, 0, STEP_GRAY_TO_RGB | STEP_16_TO_8 | STEP_FILLER,
     STEP_EXPAND, Pass::gray, COLOR_TYPE_RGB},
    {COLOR_TYPE_GRAY_ALPHA, 8, Alpha::either, 0, STEP_GRAY_TO_RGB,
     STEP_EXPAND | STEP_16_TO_8 | STEP_FILLER, Pass::gray_alpha, COLOR_TYPE_RGB_ALPHA},
    {COLOR_TYPE_GRAY_ALPHA, 16, Alpha::either, 0, STEP_GRAY_TO_RGB | STEP_16_TO_8,
     STEP_EXPAND | STEP_FILLER, Pass::gray_alpha, COLOR_TYPE_RGB_ALPHA},
    // RGB with a filler, or with tRNS as alpha.
    {COLOR_TYPE_RGB, 8, Alpha::none, 0, STEP_FILLER, STEP_EXPAND | STEP_GRAY_TO_RGB | STEP_16_TO_8,
     Pass::rgb_filler, COLOR_TYPE_RGB},
    {COLOR_TYPE_RGB, 16, Alpha::none, 0, STEP_16_TO_8 | STEP_FILLER, STEP_EXPAND | STEP_GRAY_TO_RGB,
     Pass::rgb_filler, COLOR_TYPE_RGB},
    {COLOR_TYPE_RGB, 16, Alpha::none, 0, STEP_FILLER, STEP_EXPAND | STEP_GRAY_TO_RGB,
     Pass::rgb16_filler, COLOR_TYPE_RGB},
    {COLOR_TYPE_RGB, 8, Alpha::from_tRNS, 0, STEP_EXPAND,
     STEP_GRAY_TO_RGB | STEP_16_TO_8 | STEP_FILLER, Pass::rgb_key, COLOR_TYPE_RGB_ALPHA},
};
constexpr uint8_t rule_count = sizeof rules / sizeof rules[0];

constexpr uint32_t filler_flags = FLAG_FILLER_AFTER | FLAG_STRIP_ALPHA;

// The requests a pass depends on: de-interlacing is none of the row steps
// (png_read_image asks for it after the setup).
uint32_t row_requests(const png_context *ctx) { return ctx->transformations & ~XFORM_INTERLACE; }

bool matches(const Rule &rule, const png_context *ctx, uint32_t steps, bool tRNS) {
    if (rule.color_type != ctx->color_type || !(rule.depths & ctx->bit_depth)) return false;
    if (rule.tRNS != Alpha::either && tRNS != (rule.tRNS == Alpha::from_tRNS)) return false;
    if ((ctx->transformations & rule.requested) != rule.requested) return false;
    return (steps & ~(rule.idle | low_depth_steps)) == rule.steps;
}

void set_entry(uint8_t (&entry)[4], uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    entry[0] = a;
    entry[1] = b;
    entry[2] = c;
    entry[3] = d;
}

// Palette entries as the expansion writes them: the colour and its tRNS
// alpha (opaque past the alpha bytes), or the colour and the filler.  The
// palette array always has room for 256 entries, the alpha array for 256
// bytes.
bool fill_palette_entries(png_context *ctx, bool tRNS) {
    if (ctx->palette == nullptr) return false;
    png_row_route &r = ctx->row_route;
    const uint32_t alphas = !tRNS || ctx->palette_alpha == nullptr ? 0
                            : ctx->trans_count < 256               ? ctx->trans_count
                                                                   : 256;
    r.alphas = uint16_t(alphas);
    std::memcpy(r.palette, ctx->palette, sizeof r.palette);
    if (alphas != 0) std::memcpy(r.palette_alpha, ctx->palette_alpha, alphas);
    for (uint32_t k = 0; k < 256; ++k) {
        const png_rgb_triple &p = ctx->palette[k];
        if (tRNS)
            set_entry(r.table.entries[k], p.red, p.green, p.blue,
                      k < alphas ? ctx->palette_alpha[k] : 255);
        else if (r.fill_after)
            set_entry(r.table.entries[k], p.red, p.green, p.blue, r.fill);
        else
            set_entry(r.table.entries[k], r.fill, p.red, p.green, p.blue);
    }
    return true;
}

// Gray entries: the level scaled to 8 bits three times, then the filler or
// the alpha the tRNS gray gives (compared, as the expansion compares, on the
// scaled levels).
void fill_gray_entries(png_context *ctx, bool tRNS) {
    png_row_route &r = ctx->row_route;
    const unsigned depth = ctx->bit_depth;
    const uint8_t *levels = depth == 1   ? scaled_levels_1
                            : depth == 2 ? scaled_levels_2
                            : depth == 4 ? scaled_levels_4
                                         : nullptr;
    const unsigned count = 1u << depth;
    const unsigned gray = ctx->transparent_color.gray;
    const uint8_t key = levels != nullptr ? levels[gray & (count - 1)] : uint8_t(gray);
    for (unsigned k = 0; k < count; ++k) {
        const uint8_t level = levels != nullptr ? levels[k] : uint8_t(k);
        if (tRNS)
            set_entry(r.table.entries[k], level, level, level, level == key ? 0 : 255);
        else if (r.fill_after)
            set_entry(r.table.entries[k], level, level, level, r.fill);
        else
            set_entry(r.table.entries[k], r.fill, level, level, level);
    }
}

bool build_pass(png_context *ctx, const Rule &rule, bool tRNS) {
    png_row_route &r = ctx->row_route;
    r.fill = uint8_t(ctx->filler);
    r.fill_after = (ctx->flags & FLAG_FILLER_AFTER) != 0;
    r.unpack_depth = ctx->bit_depth < 8 ? ctx->bit_depth : 0;
    const png_color16_value &t = ctx->transparent_color;
    r.key[0] = uint8_t(t.red);
    r.key[1] = uint8_t(t.green);
    r.key[2] = uint8_t(t.blue);
    if (rule.pass != Pass::lookup) return true;
    if (ctx->color_type == COLOR_TYPE_PALETTE) {
        if (!fill_palette_entries(ctx, tRNS)) return false;
    } else {
        fill_gray_entries(ctx, tRNS);
    }
    fill_planes(r.table);
    return true;
}

void unpack(uint8_t *row, uint32_t width, unsigned depth) {
    switch (depth) {
        case 1: unpack_backwards<1>(row, width, identity_levels); break;
        case 2: unpack_backwards<2>(row, width, identity_levels); break;
        case 4: unpack_backwards<4>(row, width, identity_levels); break;
        default: break;
    }
}

// The tRNS colour and the palette the key and table were made of: a caller
// may change them between rows (png_set_tRNS, png_set_PLTE, or through the
// arrays png_get_PLTE and png_get_tRNS hand out), and the steps would show it.
bool same_colours(const png_row_route &r, const png_context *ctx) {
    const png_color16_value &a = r.transparent_color, &b = ctx->transparent_color;
    if (a.red != b.red || a.green != b.green || a.blue != b.blue || a.gray != b.gray) return false;
    if (ctx->color_type != COLOR_TYPE_PALETTE) return true;
    return ctx->palette != nullptr && std::memcmp(r.palette, ctx->palette, sizeof r.palette) == 0 &&
           (r.alphas == 0 || (ctx->palette_alpha != nullptr &&
                              std::memcmp(r.palette_alpha, ctx->palette_alpha, r.alphas) == 0));
}

}  // namespace

uint8_t row_route_rule_count() { return rule_count; }

void choose_row_route(png_context *ctx) {
    png_row_route &r = ctx->row_route;
    r.kind = 0;
    const uint32_t steps = wanted_steps(ctx);
    const bool tRNS = (steps & STEP_EXPAND) && ctx->trans_count != 0 &&
                      (ctx->transformations & XFORM_EXPAND_tRNS);
    for (uint8_t i = 0; i < rule_count; ++i) {
        if (!matches(rules[i], ctx, steps, tRNS)) continue;
        if (!build_pass(ctx, rules[i], tRNS)) return;
        r.transformations = row_requests(ctx);
        r.flags = ctx->flags & filler_flags;
        r.filler = ctx->filler;
        r.trans_count = ctx->trans_count;
        r.transparent_color = ctx->transparent_color;
        r.kind = uint8_t(i + 1);
        return;
    }
}

bool row_route_applies(const png_context *ctx, const png_row_desc &row_info) {
    const png_row_route &r = ctx->row_route;
    return r.kind != 0 && r.transformations == row_requests(ctx) &&
           r.flags == (ctx->flags & filler_flags) && r.filler == ctx->filler &&
           r.trans_count == ctx->trans_count && same_colours(r, ctx) &&
           row_info.color_type == ctx->color_type && row_info.bit_depth == ctx->bit_depth;
}

uint8_t row_route_pixel_bytes(const png_context *ctx) {
    return rules[ctx->row_route.kind - 1].pass == Pass::rgb16_filler ? 8 : 4;
}

void run_row_route(png_context *ctx, png_row_desc *row_info, uint8_t *row) {
    const png_row_route &r = ctx->row_route;
    const Rule &rule = rules[r.kind - 1];
    const ExpandPaths &paths = expand_paths();
    const uint32_t width = row_info->width;
    if (rule.steps & STEP_16_TO_8) paths.high_bytes(row, size_t(width) * row_info->channels);
    switch (rule.pass) {
        case Pass::lookup:
            unpack(row, width, r.unpack_depth);
            paths.lookup(row, width, r.table);
            break;
        case Pass::gray: paths.gray(row, width, r.fill, r.fill_after); break;
        case Pass::gray_alpha: paths.gray_alpha(row, width); break;
        case Pass::rgb_filler: add_filler_rgb8(row, width, r.fill, r.fill_after); break;
        case Pass::rgb16_filler: {
            // As the filler step writes a 16-bit filler: low byte first.
            const uint8_t fill[2] = {uint8_t(r.filler), uint8_t(r.filler >> 8)};
            paths.rgb16_filler(row, width, fill, r.fill_after);
            row_info->color_type = rule.leaves;
            return set_row_layout(row_info, 4, 16);
        }
        case Pass::rgb_key: paths.rgb_key(row, width, r.key); break;
    }
    row_info->color_type = rule.leaves;
    set_row_layout(row_info, 4, 8);
}

}  // namespace zedara
