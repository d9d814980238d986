// SPDX-License-Identifier: Zlib
// Filtering the rows of a whole-image write after they are all in: the
// rows wait unfiltered in the gathering buffer (type byte 0), and the
// filter choice of every row, which depends only on that row and the one
// above, runs on the compression threads.  Each thread takes a band of
// rows and works from the bottom up, so that the row above is still raw
// when a row is filtered; the raw row above each band is copied first.
#include "write/whole_image_filter.hpp"

#include "core/adam7.hpp"
#include "core/context.hpp"
#include "write/filter.hpp"

#include <cstring>
#include <pthread.h>

namespace {

using zedara::FilterType;

constexpr unsigned max_bands = 64;
// Rows filtered per band at least: fewer do not pay for a thread.
constexpr uint32_t min_band_rows = 64;

// The rows of one pass: `rows` rows of `length` bytes (type byte included) from `offset`.
struct Segment {
    size_t offset;
    uint32_t length;
    uint32_t rows;
    uint32_t first_row;  // global index of its first row
};

struct Layout {
    Segment segments[7];
    unsigned count = 0;
    uint32_t rows = 0;
    uint32_t longest = 0;
    size_t bytes = 0;
};

Layout layout_of(const png_context *ctx) {
    Layout l;
    auto add = [&l, ctx](uint32_t width, uint32_t rows) {
        if (width == 0 || rows == 0) return;
        uint32_t length = uint32_t(PNG_ROWBYTES(uint64_t(ctx->pixel_depth), uint64_t(width))) + 1;
        l.segments[l.count++] = {l.bytes, length, rows, l.rows};
        l.rows += rows;
        l.bytes += size_t(length) * rows;
        if (length > l.longest) l.longest = length;
    };
    if (!ctx->interlaced) {
        add(ctx->width, ctx->height);
    } else {
        for (int p = 0; p < 7; ++p)
            add(zedara::adam7_pass_width(ctx->width, p), zedara::adam7_pass_rows(ctx->height, p));
    }
    return l;
}

struct Band {
    uint8_t *data;
    const Layout *layout;
    uint32_t first, end;  // global rows [first, end)
    uint8_t mask;
    uint32_t bpp;
    uint8_t *scratch;        // four trials, a zero row and the raw row above the band
    uint8_t *const *source;  // the caller's rows, when they were not gathered
};

struct RowRef {
    uint8_t *row;
    uint32_t length;
    bool first_in_pass;
};

RowRef row_at(const Band &band, uint32_t index) {
    const Layout &l = *band.layout;
    unsigned s = 0;
    while (s + 1 < l.count && l.segments[s + 1].first_row <= index) ++s;
    const Segment &seg = l.segments[s];
    uint32_t local = index - seg.first_row;
    return {band.data + seg.offset + size_t(local) * seg.length, seg.length, local == 0};
}

struct TrialKind {
    uint8_t bit;
    FilterType type;
};
constexpr TrialKind trial_kinds[4] = {
    {FILTER_SEL_SUB, zedara::filter_sub},
    {FILTER_SEL_UP, zedara::filter_up},
    {FILTER_SEL_AVERAGE, zedara::filter_avg},
    {FILTER_SEL_PAETH, zedara::filter_paeth},
};

// The row writer's unweighted choice: the smallest sum of magnitudes, ties
// to the earlier filter, None first when it is one of several.
void filter_row(const Band &band, uint8_t *row, uint32_t length, const uint8_t *raw,
                const uint8_t *prior) {
    const uint32_t n = length - 1;
    const uint8_t mask = band.mask;
    uint32_t longest = band.layout->longest;
    uint8_t *best = nullptr;
    uint8_t best_type = 0;
    uint32_t mins = zedara::filter_sum_max;
    if ((mask & FILTER_SEL_NONE) && mask != FILTER_SEL_NONE) mins = zedara::magnitude_sum(raw, n);
    for (unsigned k = 0; k < 4; ++k) {
        const TrialKind &kind = trial_kinds[k];
        if (!(mask & kind.bit)) continue;
        uint8_t *out = band.scratch + size_t(k) * longest;
        if (mask == kind.bit) {
            zedara::filter_range(kind.type, raw, prior, out, 0, n, band.bpp);
            best = out, best_type = kind.type;
            continue;
        }
        uint32_t sum = 0;
        if (zedara::filter_trial(kind.type, raw, prior, out, n, band.bpp, mins, sum) && sum < mins)
            mins = sum, best = out, best_type = kind.type;
    }
    if (best == nullptr) best = const_cast<uint8_t *>(raw);  // None
    if (best != row + 1) std::memcpy(row + 1, best, n);
    row[0] = best_type;
}

void filter_band(Band &band) {
    uint32_t longest = band.layout->longest;
    const uint8_t *zeros = band.scratch + 4 * size_t(longest);
    const uint8_t *above_band = zeros + longest;
    for (uint32_t i = band.end; i-- > band.first;) {
        RowRef r = row_at(band, i);
        if (band.source != nullptr) {
            filter_row(band, r.row, r.length, band.source[i], i == 0 ? zeros : band.source[i - 1]);
            continue;
        }
        const uint8_t *prior = r.first_in_pass   ? zeros
                               : i == band.first ? above_band
                                                 : row_at(band, i - 1).row + 1;
        filter_row(band, r.row, r.length, r.row + 1, prior);
    }
}

void *band_thread(void *arg) {
    filter_band(*static_cast<Band *>(arg));
    return nullptr;
}

}  // namespace

namespace zedara {

bool whole_image_may_defer_filtering(const png_context *ctx) {
    return ctx->filter_heuristic != FILTER_HEURISTIC_WEIGHTED &&
           !(ctx->transformations & XFORM_USER_TRANSFORM) && layout_of(ctx).bytes <= 0x7FFFFFFFu;
}

bool whole_image_filter(png_context *ctx, unsigned threads, uint8_t *const *source) {
    Layout layout = layout_of(ctx);
    // Rows of another length than the image's (a transform the row writer
    // would have refused) leave the data unfiltered, which is still valid.
    if (layout.bytes != ctx->whole_image_used || layout.rows == 0) return false;
    if (source != nullptr && (ctx->interlaced || layout.count != 1)) return false;
    if (ctx->filter_mask == FILTER_SEL_NONE && source == nullptr) return true;

    uint32_t bands = threads;
    if (bands > max_bands) bands = max_bands;
    if (bands > layout.rows / min_band_rows) bands = layout.rows / min_band_rows;
    if (bands == 0) bands = 1;

    size_t per_band = 6 * size_t(layout.longest);
    ctx->whole_image_scratch = static_cast<uint8_t *>(png_calloc(ctx, uint32_t(per_band * bands)));

    Band band_of[max_bands];
    for (uint32_t b = 0; b < bands; ++b) {
        Band &band = band_of[b];
        band.data = ctx->whole_image;
        band.layout = &layout;
        band.first = uint32_t(uint64_t(layout.rows) * b / bands);
        band.end = uint32_t(uint64_t(layout.rows) * (b + 1) / bands);
        band.mask = ctx->filter_mask;
        band.bpp = (uint32_t(ctx->pixel_depth) + 7) >> 3;
        band.scratch = ctx->whole_image_scratch + per_band * b;
        band.source = source;
        RowRef first = row_at(band, band.first);
        if (!first.first_in_pass && source == nullptr) {
            RowRef above = row_at(band, band.first - 1);
            std::memcpy(band.scratch + 5 * size_t(layout.longest), above.row + 1, above.length - 1);
        }
    }

    pthread_t ids[max_bands];
    bool started[max_bands] = {};
    for (uint32_t b = 1; b < bands; ++b)
        started[b] = pthread_create(&ids[b], nullptr, band_thread, &band_of[b]) == 0;
    filter_band(band_of[0]);
    for (uint32_t b = 1; b < bands; ++b) {
        if (started[b])
            pthread_join(ids[b], nullptr);
        else
            filter_band(band_of[b]);
    }

    png_free(ctx, ctx->whole_image_scratch);
    ctx->whole_image_scratch = nullptr;
    return true;
}

}  // namespace zedara
