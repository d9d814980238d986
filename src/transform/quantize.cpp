// SPDX-License-Identifier: Zlib
// Palette quantization: reducing a palette to a number of colours, the map
// from old to new indices, the RGB lookup cube, and the row step.
#include "transform/quantize.hpp"

#include "core/context.hpp"

#include <cstring>

namespace zedara {
namespace {

constexpr int max_palette = 256;
constexpr uint32_t cube_cells = 32768;      // 32 levels of red, green and blue
constexpr unsigned distance_buckets = 769;  // distances 0..768
constexpr unsigned limit_step = 96;

// A pair of palette entries close enough to be merged.
struct PairNode {
    PairNode *next;
    uint8_t left;
    uint8_t right;
};

// Working storage that cannot be had ends the request with the allocator's
// error, after the request's own scratch arrays are released.
void *scratch_alloc(png_context *ctx, uint32_t size) {
    void *p = malloc_null_ok(ctx, size);
    if (p == nullptr) {
        release_quantize_scratch(ctx);
        png_error(ctx, "Out of Memory");
    }
    return p;
}

unsigned nearest_entry(const png_rgb_triple *palette, int count, const png_rgb_triple &e) {
    unsigned best = 0, best_d = colour_distance(e, palette[0]);
    for (int k = 1; k < count; ++k) {
        unsigned d = colour_distance(e, palette[k]);
        if (d < best_d) best_d = d, best = (unsigned)k;
    }
    return best;
}

// Map entries left pointing past the kept entries go to the nearest kept one.
void remap_surplus(png_rgb_triple *palette, int num_palette, int maximum_colors, uint8_t *map) {
    for (int i = 0; i < num_palette; ++i)
        if (map[i] >= maximum_colors)
            map[i] = (uint8_t)nearest_entry(palette, maximum_colors, palette[map[i]]);
}

// ---- histogram method ----

void reduce_by_histogram(png_context *ctx, png_rgb_triple *palette, int num_palette,
                         int maximum_colors, const uint16_t *histogram, bool full) {
    uint8_t *order = ctx->quantize_sort_work =
        static_cast<uint8_t *>(scratch_alloc(ctx, (uint32_t)num_palette));
    for (int i = 0; i < num_palette; ++i) order[i] = (uint8_t)i;

    // Bubble the most used indices into the first maximum_colors slots.
    for (int i = num_palette - 1; i >= maximum_colors; --i) {
        bool swapped = false;
        for (int j = 0; j < i; ++j)
            if (histogram[order[j]] < histogram[order[j + 1]]) {
                uint8_t t = order[j];
                order[j] = order[j + 1];
                order[j + 1] = t;
                swapped = true;
            }
        if (!swapped) break;
    }

    // As many kept slots hold an index >= maximum_colors as dropped slots
    // hold one below it, so j never runs below maximum_colors.
    uint8_t *map = ctx->quantize_map;
    int j = num_palette;
    for (int i = 0; i < maximum_colors; ++i) {
        if (order[i] < maximum_colors) continue;
        do --j;
        while (order[j] >= maximum_colors);
        if (full) {
            palette[i] = palette[j];
        } else {
            png_rgb_triple t = palette[i];
            palette[i] = palette[j];
            palette[j] = t;
            map[j] = (uint8_t)i;
            map[i] = (uint8_t)j;
        }
    }
    if (!full) remap_surplus(palette, num_palette, maximum_colors, map);
    release_quantize_scratch(ctx);
}

// ---- merging method ----

struct MergeState {
    png_rgb_triple *palette;
    uint8_t *map;       // null for full quantization
    uint8_t *position;  // input index -> slot
    uint8_t *origin;    // slot -> input index
    int num_palette;
    int n;  // live slots
};

// Records every pair within `limit` at the head of its distance's bucket.
// False when nothing usable was recorded.
bool record_pairs(png_context *ctx, const MergeState &s, PairNode **buckets, unsigned limit) {
    bool found = false;
    for (int i = 0; i < s.n - 1; ++i) {
        for (int j = i + 1; j < s.n; ++j) {
            unsigned d = colour_distance(s.palette[i], s.palette[j]);
            if (d > limit) continue;
            auto *node = static_cast<PairNode *>(png_malloc_warn(ctx, sizeof(PairNode)));
            if (node == nullptr) return false;
            node->left = (uint8_t)i;
            node->right = (uint8_t)j;
            node->next = buckets[d];
            buckets[d] = node;
            found = true;
        }
        if (!found) return false;
    }
    return found;
}

void merge_pair(MergeState &s, unsigned left, unsigned right) {
    unsigned j = (s.n & 1) ? left : right;
    unsigned k = (s.n & 1) ? right : left;
    int n = --s.n;
    uint8_t *pos = s.position, *org = s.origin;
    s.palette[pos[j]] = s.palette[n];
    if (s.map != nullptr)
        for (int x = 0; x < s.num_palette; ++x) {
            if (s.map[x] == pos[j]) s.map[x] = pos[k];
            if (s.map[x] == n) s.map[x] = pos[j];
        }
    pos[org[n]] = pos[j];
    org[pos[j]] = org[n];
    pos[j] = (uint8_t)n;
    org[n] = (uint8_t)j;
}

// Merges recorded pairs, closest first; returns whether any merged.
bool merge_recorded(MergeState &s, PairNode *const *buckets, unsigned limit, int maximum_colors) {
    bool merged = false;
    for (unsigned d = 0; d <= limit && d < distance_buckets; ++d)
        for (const PairNode *p = buckets[d]; p != nullptr; p = p->next) {
            if (s.position[p->left] < s.n && s.position[p->right] < s.n) {
                merge_pair(s, p->left, p->right);
                merged = true;
            }
            if (s.n <= maximum_colors) return merged;
        }
    return merged;
}

void free_pairs(png_context *ctx, PairNode **buckets) {
    for (unsigned d = 0; d < distance_buckets; ++d) {
        for (PairNode *p = buckets[d]; p != nullptr;) {
            PairNode *next = p->next;
            png_free(ctx, p);
            p = next;
        }
        buckets[d] = nullptr;
    }
}

void reduce_by_merging(png_context *ctx, png_rgb_triple *palette, int num_palette,
                       int maximum_colors, bool full) {
    MergeState s{palette,    full ? nullptr : ctx->quantize_map, nullptr, nullptr, num_palette,
                 num_palette};
    s.position = ctx->quantize_index_to_slot =
        static_cast<uint8_t *>(scratch_alloc(ctx, (uint32_t)num_palette));
    s.origin = ctx->quantize_slot_to_index =
        static_cast<uint8_t *>(scratch_alloc(ctx, (uint32_t)num_palette));
    for (int i = 0; i < num_palette; ++i) s.position[i] = s.origin[i] = (uint8_t)i;
    auto **buckets = static_cast<PairNode **>(
        scratch_alloc(ctx, distance_buckets * (uint32_t)sizeof(PairNode *)));
    for (unsigned d = 0; d < distance_buckets; ++d) buckets[d] = nullptr;

    for (unsigned limit = limit_step; s.n > maximum_colors; limit += limit_step) {
        bool merged = false;
        if (record_pairs(ctx, s, buckets, limit))
            merged = merge_recorded(s, buckets, limit, maximum_colors);
        free_pairs(ctx, buckets);
        // Once every pair is within the limit, a cycle that merges nothing
        // would repeat for ever: the surplus entries are mapped instead.
        if (!merged && limit >= distance_buckets - 1) break;
    }
    if (s.map != nullptr && s.n > maximum_colors)
        remap_surplus(palette, num_palette, maximum_colors, s.map);

    png_free(ctx, buckets);
    release_quantize_scratch(ctx);
}

// ---- full quantization: the RGB cube ----

void build_cube(png_context *ctx, const png_rgb_triple *palette, int num_palette) {
    uint8_t *cube = ctx->quantize_cube = static_cast<uint8_t *>(png_calloc(ctx, cube_cells));
    auto *distance = static_cast<uint8_t *>(scratch_alloc(ctx, cube_cells));
    std::memset(distance, 0xFF, cube_cells);
    for (int i = 0; i < num_palette; ++i) {
        int r = palette[i].red >> 3, g = palette[i].green >> 3, b = palette[i].blue >> 3;
        for (int ir = 0; ir < 32; ++ir) {
            int dr = ir > r ? ir - r : r - ir;
            for (int ig = 0; ig < 32; ++ig) {
                int dg = ig > g ? ig - g : g - ig;
                int max_rg = dr > dg ? dr : dg;
                uint8_t *dist_row = distance + (ir << 10 | ig << 5);
                uint8_t *cube_row = cube + (ir << 10 | ig << 5);
                for (int ib = 0; ib < 32; ++ib) {
                    int db = ib > b ? ib - b : b - ib;
                    int d = (max_rg > db ? max_rg : db) + dr + dg + db;
                    // Strictly closer only: on a tie the earlier entry keeps the cell.
                    if (d < dist_row[ib]) {
                        dist_row[ib] = (uint8_t)d;
                        cube_row[ib] = (uint8_t)i;
                    }
                }
            }
        }
    }
    png_free(ctx, distance);
}

template <unsigned Step>
void quantize_rgb(uint8_t *row, uint32_t width, const uint8_t *cube) {
    const uint8_t *sp = row;
    for (uint32_t x = 0; x < width; ++x, sp += Step)
        row[x] = cube[(sp[0] >> 3) << 10 | (sp[1] >> 3) << 5 | (sp[2] >> 3)];
}

}  // namespace

void release_quantize_scratch(png_context *ctx) {
    free_and_null(ctx, ctx->quantize_sort_work);
    free_and_null(ctx, ctx->quantize_index_to_slot);
    free_and_null(ctx, ctx->quantize_slot_to_index);
}

}  // namespace zedara

extern "C" {

void png_set_quantize(png_context *ctx, png_rgb_triple *palette, int num_palette,
                      int maximum_colors, const uint16_t *histogram, int full_quantize) {
    using namespace zedara;
    if (ctx == nullptr) return;
    ctx->transformations |= XFORM_QUANTIZE;
    // Indices are bytes: at most 256 entries can be addressed, and a
    // palette needs at least one colour for the reduction to end.
    if (palette == nullptr || num_palette < 0) num_palette = 0;
    if (num_palette > max_palette) num_palette = max_palette;
    if (maximum_colors < 1) maximum_colors = 1;
    bool full = full_quantize != 0;

    // A repeated request replaces the earlier map and cube.
    free_and_null(ctx, ctx->quantize_map);
    free_and_null(ctx, ctx->quantize_cube);
    if (!full) {
        // Every byte value has an entry, so indices past the palette that a
        // file may hold map to themselves instead of reading past the map.
        ctx->quantize_map = static_cast<uint8_t *>(png_malloc(ctx, max_palette));
        for (int i = 0; i < max_palette; ++i) ctx->quantize_map[i] = (uint8_t)i;
    }

    if (num_palette > maximum_colors) {
        if (histogram != nullptr)
            reduce_by_histogram(ctx, palette, num_palette, maximum_colors, histogram, full);
        else
            reduce_by_merging(ctx, palette, num_palette, maximum_colors, full);
        num_palette = maximum_colors;
    }

    if (ctx->palette == nullptr) ctx->palette = palette;
    ctx->num_palette = (uint16_t)num_palette;
    if (full) build_cube(ctx, palette, num_palette);
}

void png_do_quantize(png_row_desc *row_info, uint8_t *row, const uint8_t *quantize_cube,
                     const uint8_t *quantize_map) {
    if (row_info == nullptr || row == nullptr || row_info->bit_depth != 8) return;
    uint32_t width = row_info->width;
    switch (row_info->color_type) {
        case COLOR_TYPE_RGB:
        case COLOR_TYPE_RGB_ALPHA:
            if (quantize_cube == nullptr) return;
            if (row_info->color_type == COLOR_TYPE_RGB)
                zedara::quantize_rgb<3>(row, width, quantize_cube);
            else
                zedara::quantize_rgb<4>(row, width, quantize_cube);
            row_info->color_type = COLOR_TYPE_PALETTE;
            row_info->channels = 1;
            row_info->pixel_depth = 8;
            row_info->rowbytes = width;
            return;
        case COLOR_TYPE_PALETTE:
            if (quantize_map == nullptr) return;
            for (uint32_t x = 0; x < width; ++x) row[x] = quantize_map[row[x]];
            return;
        default: return;
    }
}

}  // extern "C"
