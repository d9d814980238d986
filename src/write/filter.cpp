// SPDX-License-Identifier: Zlib
// Filter selection: which filter types the writer may use, the weighting of
// the choice, and the choice itself for each row.
#include "write/filter.hpp"

#include "core/context.hpp"
#include "write/whole_image_deflate.hpp"

#include <cstring>

namespace {

using zedara::FilterType;

constexpr int filter_type_count = 5;
// Stands for a weight of 1.0, because weighted_filter_sum shifts each product right by 8: a sum
// times 256 comes back unchanged.
constexpr uint16_t weight_unit = 256;  // 8 fraction bits
constexpr uint16_t cost_unit = 8;      // 3 fraction bits
// Equals no FilterType value, so an unfilled history entry matches no type and its weight is not
// applied.
constexpr uint8_t no_filter_yet = 0xFF;

// Ties one filter to its selection bit, its trial buffer in png_context (as a member pointer) and
// the warning given when it is enabled too late.
struct TrialSlot {
    uint8_t bit;
    FilterType type;
    uint8_t *png_context::*buffer;
    const char *late_warning;
};

// The order decides ties: png_write_find_filter walks this table and replaces its best row only on
// a strictly lower score, so the earlier entry wins. Sub has no warning text because it needs no
// previous row and skips the branch that warns.
constexpr TrialSlot trial_slots[4] = {
    {FILTER_SEL_SUB, zedara::filter_sub, &png_context::trial_sub, nullptr},
    {FILTER_SEL_UP, zedara::filter_up, &png_context::trial_up,
     "Can't add Up filter after starting"},
    {FILTER_SEL_AVERAGE, zedara::filter_avg, &png_context::trial_avg,
     "Can't add Average filter after starting"},
    {FILTER_SEL_PAETH, zedara::filter_paeth, &png_context::trial_paeth,
     "Can't add Paeth filter after starting"},
};

// Maps a plain filter type number to its selection bit. The entries for 5 to 7 keep the lookup in
// range and fall back to None after png_set_filter has warned.
constexpr uint8_t selection_of_type[8] = {
    FILTER_SEL_NONE,  FILTER_SEL_SUB,  FILTER_SEL_UP,   FILTER_SEL_AVERAGE,
    FILTER_SEL_PAETH, FILTER_SEL_NONE, FILTER_SEL_NONE, FILTER_SEL_NONE,
};

// The extra byte in front holds the filter type. It is set once here, since the trials write from
// buffer + 1, and so a trial buffer can be handed over whole as the row to write.
uint8_t *new_trial_buffer(png_context *ctx, FilterType type) {
    auto *buffer = static_cast<uint8_t *>(png_malloc(ctx, ctx->rowbytes + 1));
    buffer[0] = type;
    return buffer;
}

// Adds the trial buffers of filters allowed after the rows began.
void add_late_trial_buffers(png_context *ctx) {
    for (const TrialSlot &slot : trial_slots) {
        if (!(ctx->filter_mask & slot.bit) || ctx->*slot.buffer != nullptr) continue;
        // Up, Average and Paeth read the row above. Without one stored, the filter's bit is
        // cleared again so that the mask names no filter lacking its buffer.
        if (slot.type != zedara::filter_sub && ctx->prev_row == nullptr) {
            png_warning(ctx, slot.late_warning);
            ctx->filter_mask = uint8_t(ctx->filter_mask & ~slot.bit);
            continue;
        }
        ctx->*slot.buffer = new_trial_buffer(ctx, slot.type);
    }
    // Clearing bits may have emptied the mask. If Up was the sole selection and there is no
    // previous row, the mask ends as None.
    if (ctx->filter_mask == 0) ctx->filter_mask = FILTER_SEL_NONE;
}

// Rounds to nearest by adding a half and truncating: 256.0 / 1.5 is 170.67 and gives 171. The
// value must not be negative and must stay below 65536, or its high bits are lost.
uint16_t fixed_point(double value) { return uint16_t(uint32_t(value + 0.5)); }

// The history and weight arrays always hold exactly filter_history_len
// entries, so the heuristic never reads past them; a new count remakes them,
// keeping the entries the old and the new count share.
template <typename T>
void resize_array(png_context *ctx, T *&array, uint32_t old_len, uint32_t new_len, T fill) {
    if (array != nullptr && old_len == new_len) return;
    T *fresh = nullptr;
    if (new_len > 0) {
        fresh = static_cast<T *>(png_malloc(ctx, uint32_t(new_len * sizeof(T))));
        // Growing from 2 to 5 entries keeps entries 0 and 1 and fills 2 to 4; shrinking from 5 to
        // 2 keeps the first two.
        uint32_t keep = array != nullptr ? (old_len < new_len ? old_len : new_len) : 0;
        for (uint32_t i = 0; i < new_len; ++i) fresh[i] = i < keep ? array[i] : fill;
    }
    // The old array must live until the copy above is done. With new_len 0 the caller's pointer
    // becomes null.
    png_free(ctx, array);
    array = fresh;
}

void set_weights(png_context *ctx, uint32_t count, const double *weights) {
    // All three arrays share this one length, so it is read before the resizes and updated after
    // them. With a count of 0, weights is not read and may be null.
    uint32_t old_len = ctx->filter_history_len;
    resize_array<uint8_t>(ctx, ctx->filter_history, old_len, count, no_filter_yet);
    resize_array<uint16_t>(ctx, ctx->filter_weights, old_len, count, weight_unit);
    resize_array<uint16_t>(ctx, ctx->filter_weights_inv, old_len, count, weight_unit);
    ctx->filter_history_len = uint8_t(count);
    for (uint32_t i = 0; i < count; ++i) {
        if (weights[i] < 0.0) {
            ctx->filter_weights[i] = ctx->filter_weights_inv[i] = weight_unit;
        } else {
            // The two arrays hold reciprocal factors. A weight of 2.0 stores 512 here and 128
            // below, so a type found in that history entry has its sum halved and its bound
            // doubled.
            ctx->filter_weights_inv[i] = fixed_point(256.0 * weights[i]);
            ctx->filter_weights[i] = fixed_point(256.0 / weights[i]);
        }
    }
}

void ensure_cost_array(png_context *ctx, uint16_t *&array) {
    if (array != nullptr) return;
    array = static_cast<uint16_t *>(png_malloc(ctx, filter_type_count * sizeof(uint16_t)));
    for (int i = 0; i < filter_type_count; ++i) array[i] = cost_unit;
}

void set_costs(png_context *ctx, const double *costs) {
    ensure_cost_array(ctx, ctx->filter_costs);
    ensure_cost_array(ctx, ctx->filter_costs_inv);
    for (int i = 0; i < filter_type_count; ++i) {
        // A null costs array puts each type back to a cost of 1.0, as a negative entry does for
        // its own type.
        if (costs == nullptr || costs[i] < 0.0) {
            ctx->filter_costs[i] = ctx->filter_costs_inv[i] = cost_unit;
        } else if (costs[i] >= 1.0) {
            // A cost of 2.0 stores 4 here and 16 below: the sum is doubled for scoring and the
            // bound halved.
            ctx->filter_costs_inv[i] = fixed_point(8.0 / costs[i]);
            ctx->filter_costs[i] = fixed_point(8.0 * costs[i]);
        }
    }
}

// Both pointers are already past the filter type byte. prior is null when the context has no
// previous row, and bpp is at least 1.
struct RowView {
    const uint8_t *raw;
    const uint8_t *prior;
    uint32_t n;
    uint32_t bpp;
};

// Converts between raw magnitude sums and comparable scores. Under any heuristic but the weighted
// one, both directions return their input.
class Chooser {
public:
    Chooser(png_context *ctx)
        : ctx_(ctx), weighted_(ctx->filter_heuristic == FILTER_HEURISTIC_WEIGHTED) {}

    uint32_t weighted(uint32_t sum, FilterType type) const {
        if (!weighted_) return sum;
        return zedara::weighted_filter_sum(sum, type, ctx_->filter_history,
                                           ctx_->filter_history_len, ctx_->filter_weights,
                                           ctx_->filter_costs);
    }
    // Turns the best score so far into a limit on this type's raw sum by applying the inverse
    // factors, so a trial can stop without weighting each partial sum. With a cost of 2.0 and no
    // matching history, a best score of 1000 gives a limit of 500.
    uint32_t bound(uint32_t mins, FilterType type) const {
        if (!weighted_) return mins;
        return zedara::weighted_filter_sum(mins, type, ctx_->filter_history,
                                           ctx_->filter_history_len, ctx_->filter_weights_inv,
                                           ctx_->filter_costs_inv);
    }

private:
    png_context *ctx_;
    bool weighted_;
};

void remember_choice(png_context *ctx, uint8_t type) {
    uint32_t len = ctx->filter_history_len;
    // A length of 0 would make len - 1 wrap to a huge move size.
    if (len == 0 || ctx->filter_history == nullptr) return;
    // The newest choice sits at index 0, so weight 0 applies to the row just written. The ranges
    // overlap, hence memmove.
    std::memmove(ctx->filter_history + 1, ctx->filter_history, len - 1);
    ctx->filter_history[0] = type;
}

}  // namespace

namespace zedara {

// Trials stop early only at these boundaries; the running sum only grows, so
// checking at the end of each chunk stops exactly the trials a byte-by-byte
// check would stop.
constexpr uint32_t trial_chunk = 512;

bool filter_trial(FilterType type, const uint8_t *raw, const uint8_t *prior, uint8_t *out,
                  uint32_t n, uint32_t bpp, uint32_t bound, uint32_t &sum) {
    // The first bpp bytes have no left neighbour, and a trial may not stop within them. Up uses no
    // left neighbour and may stop anywhere.
    uint32_t first_checked = type == filter_up ? 0 : bpp;
    sum = 0;
    for (uint32_t pos = 0; pos < n;) {
        // Comparing n - pos avoids the overflow that pos + trial_chunk could have near the top of
        // the range. A row of 1200 bytes is cut at 512, 1024 and 1200.
        uint32_t end = n - pos > trial_chunk ? pos + trial_chunk : n;
        sum += filter_range(type, raw, prior, out, pos, end, bpp);
        pos = end;
        // After a false return, out is filled just up to end and sum is partial, so neither may be
        // used. A sum equal to bound goes on.
        if (end > first_checked && sum > bound) return false;
    }
    return true;
}

uint32_t weighted_filter_sum(uint32_t sum, FilterType type, const uint8_t *history,
                             uint32_t history_len, const uint16_t *weights, const uint16_t *costs) {
    // The sum is scaled in two parts to keep the products small. The high 16 bits sit 6 places up
    // in hi, leaving room for a fraction. For 100000, lo is 34464 and hi is 64; a weight of 128
    // makes them 17232 and 32, which rejoin as 50000.
    uint32_t lo = sum & 0xFFFFu;
    uint32_t hi = (sum >> 10) & 0x3FFFC0u;
    for (uint32_t j = 0; j < history_len; ++j) {
        // Factors multiply: a type used in two remembered rows is scaled by both weights.
        if (history[j] != type) continue;
        lo = (lo * weights[j]) >> 8;
        hi = (hi * weights[j]) >> 8;
    }
    lo = (lo * costs[type]) >> 3;
    hi = (hi * costs[type]) >> 3;
    // Above this limit, the shifted high part plus the low part could exceed 32 bits.
    if (hi > 0x3FFFC0u) return filter_sum_max;
    return (hi << 10) + lo;
}

}  // namespace zedara

extern "C" {

void png_set_filter(png_context *ctx, int method, int filters) {
    if (ctx == nullptr) return;
    bool method_ok = method == 0 || (method == 64 && (ctx->mng_features & MNG_ALLOW_FILTER_64));
    if (!method_ok) png_error(ctx, "Unknown custom filter method");

    // A low byte under 8 is a filter type number and selects that one filter, so 4 means Paeth
    // alone. From 8 up it is a mask of selection bits.
    unsigned low = unsigned(filters) & 0xFFu;
    if (low < 8) {
        if (low > 4) png_warning(ctx, "Unknown row filter for method 0");
        ctx->filter_mask = selection_of_type[low];
    } else {
        ctx->filter_mask = uint8_t(low);
    }
    // An existing row_buf means the rows have begun, so buffers for newly allowed filters have to
    // be made here.
    if (ctx->row_buf != nullptr) add_late_trial_buffers(ctx);
}

void png_set_filter_heuristics(png_context *ctx, int heuristic_method, int num_weights,
                               const double *filter_weights, const double *filter_costs) {
    if (ctx == nullptr) return;
    if (heuristic_method > FILTER_HEURISTIC_WEIGHTED) {
        png_warning(ctx, "Unknown filter heuristic method");
        return;
    }
    // Must come before the next test, so that the default method drops the weights just as the
    // unweighted one does.
    if (heuristic_method == FILTER_HEURISTIC_DEFAULT)
        heuristic_method = FILTER_HEURISTIC_UNWEIGHTED;
    if (num_weights < 0 || filter_weights == nullptr ||
        heuristic_method == FILTER_HEURISTIC_UNWEIGHTED)
        num_weights = 0;

    ctx->filter_heuristic = uint8_t(heuristic_method);
    uint32_t count = uint32_t(num_weights) & 0xFFu;
    set_weights(ctx, count, filter_weights);
    set_costs(ctx, filter_costs);
}

void png_write_find_filter(png_context *ctx, png_row_desc *row_info) {
    if (ctx == nullptr || row_info == nullptr || ctx->row_buf == nullptr) return;
    // Trial buffers hold an image row; a transform that lengthened the row
    // would make every filter below run past them.
    if (row_info->rowbytes > ctx->rowbytes)
        png_error(ctx, "Transformed row is wider than the image row");
    // A whole-image write filters its rows once they are all in, on its threads.
    if (zedara::whole_image_active(ctx) && ctx->whole_image_unfiltered) {
        png_write_filtered_row(ctx, ctx->row_buf);
        return;
    }

    // Rounds bits up to whole bytes: depth 1 gives 1 and depth 24 gives 3.
    uint32_t bpp = (uint32_t(row_info->pixel_depth) + 7) >> 3;
    RowView row{ctx->row_buf + 1, ctx->prev_row ? ctx->prev_row + 1 : nullptr, row_info->rowbytes,
                bpp ? bpp : 1};
    const uint8_t mask = ctx->filter_mask;
    Chooser chooser(ctx);

    uint8_t *best = ctx->row_buf;
    uint32_t mins = zedara::filter_sum_max;
    // When None is the sole choice its sum would decide nothing and is not computed. When None is
    // not allowed, mins stays at the maximum.
    if ((mask & FILTER_SEL_NONE) && mask != FILTER_SEL_NONE)
        mins = chooser.weighted(zedara::magnitude_sum(row.raw, row.n), zedara::filter_none);

    for (const TrialSlot &slot : trial_slots) {
        uint8_t *trial = ctx->*slot.buffer;
        if (!(mask & slot.bit) || trial == nullptr) continue;
        if (slot.type != zedara::filter_sub && row.prior == nullptr) continue;
        // With a single filter allowed there is nothing to compare, so the row is filtered without
        // a bound and its sum is dropped.
        if (mask == slot.bit) {
            zedara::filter_range(slot.type, row.raw, row.prior, trial + 1, 0, row.n, row.bpp);
            best = trial;
            continue;
        }
        uint32_t sum = 0;
        if (!zedara::filter_trial(slot.type, row.raw, row.prior, trial + 1, row.n, row.bpp,
                                  chooser.bound(mins, slot.type), sum))
            continue;
        // The bound went through rounded inverse factors, so the real decision is made on the
        // score itself.
        uint32_t score = chooser.weighted(sum, slot.type);
        if (score < mins) {
            mins = score;
            best = trial;
        }
    }

    png_write_filtered_row(ctx, best);
    remember_choice(ctx, best[0]);
}

}  // extern "C"
