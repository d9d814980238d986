// SPDX-License-Identifier: Zlib
// Filtering the rows of a whole-image write on the threads that compress
// them: the rows wait raw (in the gathering buffer with type byte 0, or in
// the caller's own rows), and each thread filters the rows of its strip
// into its own buffer, reading the row above from the raw rows, so that no
// row is written by two threads and none is filtered in place.
#include "write/whole_image_filter.hpp"

#include "core/adam7.hpp"
#include "core/context.hpp"
#include "write/filter.hpp"

#include <cstring>

namespace {

using zedara::FilterType;
using zedara::RowFilter;

void layout_of(const png_context *ctx, RowFilter &f) {
    f.count = 0, f.rows = 0, f.longest = 0, f.bytes = 0;
    auto add = [&f, ctx](uint32_t width, uint32_t rows) {
        if (width == 0 || rows == 0) return;
        uint32_t length = uint32_t(PNG_ROWBYTES(uint64_t(ctx->pixel_depth), uint64_t(width))) + 1;
        f.segments[f.count++] = {f.bytes, length, rows, f.rows};
        f.rows += rows;
        f.bytes += size_t(length) * rows;
        if (length > f.longest) f.longest = length;
    };
    if (!ctx->interlaced) {
        add(ctx->width, ctx->height);
    } else {
        for (int p = 0; p < 7; ++p)
            add(zedara::adam7_pass_width(ctx->width, p), zedara::adam7_pass_rows(ctx->height, p));
    }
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
// to the earlier filter, None first when it is one of several.  Writes the
// type byte and the n filtered bytes to row.
void filter_row(const RowFilter &f, uint8_t *scratch, uint8_t *row, uint32_t n, const uint8_t *raw,
                const uint8_t *prior) {
    const uint8_t mask = f.mask;
    const uint8_t *best = raw;
    uint8_t best_type = 0;
    uint32_t mins = zedara::filter_sum_max;
    if ((mask & FILTER_SEL_NONE) && mask != FILTER_SEL_NONE) mins = zedara::magnitude_sum(raw, n);
    for (unsigned k = 0; k < 4; ++k) {
        const TrialKind &kind = trial_kinds[k];
        if (!(mask & kind.bit)) continue;
        uint8_t *out = mask == kind.bit ? row + 1 : scratch + size_t(k) * f.longest;
        if (mask == kind.bit) {
            zedara::filter_range(kind.type, raw, prior, out, 0, n, f.bpp);
            best = out, best_type = kind.type;
            continue;
        }
        uint32_t sum = 0;
        if (zedara::filter_trial(kind.type, raw, prior, out, n, f.bpp, mins, sum) && sum < mins)
            mins = sum, best = out, best_type = kind.type;
    }
    if (best != row + 1) std::memcpy(row + 1, best, n);
    row[0] = best_type;
}

// Row `index` (global) and its raw bytes and the raw row above, or zeros.
struct RowAt {
    size_t offset;
    uint32_t length;
    const uint8_t *raw;
    const uint8_t *prior;
};

RowAt row_at(const RowFilter &f, unsigned segment, uint32_t index, const uint8_t *zeros) {
    const zedara::FilterSegment &seg = f.segments[segment];
    uint32_t local = index - seg.first_row;
    RowAt r{seg.offset + size_t(local) * seg.length, seg.length, nullptr, zeros};
    if (f.source != nullptr) {
        r.raw = f.source[index];
        if (local != 0) r.prior = f.source[index - 1];
    } else {
        r.raw = f.gathered + r.offset + 1;
        if (local != 0) r.prior = r.raw - seg.length;
    }
    return r;
}

}  // namespace

namespace zedara {

bool whole_image_may_defer_filtering(const png_context *ctx) {
    RowFilter f;
    layout_of(ctx, f);
    return ctx->filter_heuristic != FILTER_HEURISTIC_WEIGHTED &&
           !(ctx->transformations & XFORM_USER_TRANSFORM) && f.bytes <= 0x7FFFFFFFu;
}

bool row_filter_of(const png_context *ctx, uint8_t *const *source, RowFilter &f) {
    layout_of(ctx, f);
    f.gathered = source != nullptr ? nullptr : ctx->whole_image;
    f.source = source;
    f.mask = ctx->filter_mask;
    f.bpp = (uint32_t(ctx->pixel_depth) + 7) >> 3;
    if (f.rows == 0) return false;
    if (source != nullptr) return !ctx->interlaced && f.count == 1;
    return f.bytes == ctx->whole_image_used;
}

void filter_range(const RowFilter &f, size_t begin, size_t end, uint8_t *out, uint8_t *scratch) {
    const uint8_t *zeros = scratch + 4 * size_t(f.longest);
    uint8_t *whole_row = scratch + 5 * size_t(f.longest);
    unsigned s = 0;
    while (s + 1 < f.count && f.segments[s + 1].offset <= begin) ++s;
    uint32_t index =
        f.segments[s].first_row + uint32_t((begin - f.segments[s].offset) / f.segments[s].length);
    for (size_t at = begin; at < end; ++index) {
        while (s + 1 < f.count && f.segments[s + 1].first_row <= index) ++s;
        RowAt r = row_at(f, s, index, zeros);
        // A row wholly inside the range is filtered in place; one cut by
        // either end through a row of its own.
        bool whole = r.offset >= begin && r.offset + r.length <= end;
        uint8_t *row = whole ? out + (r.offset - begin) : whole_row;
        filter_row(f, scratch, row, r.length - 1, r.raw, r.prior);
        if (!whole) {
            size_t from = at - r.offset;
            size_t to = end - r.offset < r.length ? end - r.offset : r.length;
            std::memcpy(out + (at - begin), row + from, to - from);
        }
        at = r.offset + r.length;
    }
}

}  // namespace zedara
