// SPDX-License-Identifier: Zlib
// Filtering rows for the optimizer.  Rows are filtered on a byte's
// neighbours one pixel (at least one byte) to the left and one row up.
#include "filter_rows.hpp"

#include <libdeflate.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

namespace zpng {
namespace {

// Produces the byte sequence that is to be compressed: for each row a filter byte, then the
// filtered row. filtered_data gives the whole image, or the seven Adam7 passes cut out by pass_of,
// to one Filterer that appends to a shared output. A fixed filter needs one filter_row call a row;
// otherwise all five candidates are made and choose scores them. Filters read the unfiltered row
// above, so a choice does not alter later candidates, though brute does look back at the output
// when scoring.
constexpr int filter_count = 5;

// The order of ties, left, then above, then upper left, is part of the PNG format, and a decoder
// repeats it. For a = 10, b = 20, c = 12, p is 18 and the distances are 8, 2 and 6, so b is taken.
uint8_t paeth(int a, int b, int c) {
    const int p = a + b - c, pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    return uint8_t(pa <= pb && pa <= pc ? a : pb <= pc ? b : c);
}

// `row` filtered with `filter` into `out` (rowbytes bytes; the filter byte
// is the caller's).  `prior` is the row above, or zeros.  One loop per
// filter, with the first pixel apart, so that each runs straight.
void filter_row(int filter, const uint8_t *row, const uint8_t *prior, uint32_t n, uint32_t bpp,
                uint8_t *out) {
    // The first pixel has no left neighbour, and these bytes must not read row[i - bpp].
    const uint32_t lead = bpp < n ? bpp : n;
    switch (filter) {
        case 1:
            std::memcpy(out, row, lead);
            // Differences wrap modulo 256, which the decoder's addition undoes: 5 - 10 is stored
            // as 251.
            for (uint32_t i = lead; i < n; ++i) out[i] = uint8_t(row[i] - row[i - bpp]);
            break;
        case 2:
            for (uint32_t i = 0; i < n; ++i) out[i] = uint8_t(row[i] - prior[i]);
            break;
        case 3:
            // The missing left neighbour counts as 0, leaving half of the byte above. In the loop
            // after it the sum is an int and does not wrap: 200 and 100 average to 150.
            for (uint32_t i = 0; i < lead; ++i) out[i] = uint8_t(row[i] - prior[i] / 2);
            for (uint32_t i = lead; i < n; ++i)
                out[i] = uint8_t(row[i] - (row[i - bpp] + prior[i]) / 2);
            break;
        case 4:
            // With left and upper left both 0 the Paeth predictor always comes to the byte above,
            // so this is plain subtraction.
            for (uint32_t i = 0; i < lead; ++i) out[i] = uint8_t(row[i] - prior[i]);
            for (uint32_t i = lead; i < n; ++i)
                out[i] = uint8_t(row[i] - paeth(row[i - bpp], prior[i], prior[i - bpp]));
            break;
        default: std::memcpy(out, row, n); break;
    }
}

uint64_t signed_sum(const uint8_t *p, uint32_t n) {
    uint64_t sum = 0;
    // Bytes count by their distance from 0 as signed values: 255 is -1 and adds 1, 128 adds 128.
    for (uint32_t i = 0; i < n; ++i) sum += p[i] < 128 ? p[i] : 256 - p[i];
    return sum;
}

// The row's Shannon entropy times its length: four bytes made of two values, twice each, come to 4
// bits. Unused values are skipped because log2(0) is not finite.
double entropy_bits(const uint8_t *p, uint32_t n) {
    uint32_t counts[256] = {};
    for (uint32_t i = 0; i < n; ++i) ++counts[p[i]];
    double bits = 0;
    for (uint32_t c : counts)
        if (c != 0) bits -= c * std::log2(double(c) / n);
    return bits;
}

// Rows filtered one by one, each choice made by `choose` (candidate rows
// for all five filters in, the filter out).
struct Filterer {
    RowFilter how;
    libdeflate_compressor *scorer = nullptr;
    Bytes window, scratch;  // for brute: the rows before and the candidate
    static constexpr uint32_t window_rows = 2;

    explicit Filterer(RowFilter h) : how(h) {
        // Only brute compresses to score. Otherwise the pointer stays null, which
        // libdeflate_free_compressor accepts.
        if (how == RowFilter::brute) scorer = libdeflate_alloc_compressor(3);
    }
    ~Filterer() { libdeflate_free_compressor(scorer); }
    // A copy would free the same compressor a second time.
    Filterer(const Filterer &) = delete;
    Filterer &operator=(const Filterer &) = delete;

    size_t compressed(const Bytes &data) {
        scratch.resize(libdeflate_deflate_compress_bound(scorer, data.size()));
        return libdeflate_deflate_compress(scorer, data.data(), data.size(), scratch.data(),
                                           scratch.size());
    }

    int choose(const uint8_t *const candidates[filter_count], uint32_t n, const Bytes &out) {
        int best = 0;
        double best_score = 0;
        for (int f = 0; f < filter_count; ++f) {
            double score = 0;
            if (how == RowFilter::minsum)
                score = double(signed_sum(candidates[f], n));
            else if (how == RowFilter::entropy)
                score = entropy_bits(candidates[f], n);
            else {
                // A row takes n + 1 bytes with its filter byte, so for n = 300 up to 602 bytes of
                // earlier output go before the candidate. This lets the score include matches with
                // previous rows. Near the start there is less, and under Adam7 the bytes may come
                // from an earlier pass.
                const size_t keep = size_t(n + 1) * window_rows;
                const size_t from = out.size() > keep ? out.size() - keep : 0;
                window.assign(out.begin() + long(from), out.end());
                window.push_back(uint8_t(f));
                window.insert(window.end(), candidates[f], candidates[f] + n);
                score = double(compressed(window));
            }
            // The strict comparison gives ties to the lower filter number; f == 0 sets the first
            // score.
            if (f == 0 || score < best_score) best = f, best_score = score;
        }
        return best;
    }

    void run(const Rows &rows, Bytes &out) {
        // Rounded up to whole bytes, so 1-bit pixels use a distance of 1 and 24-bit pixels 3.
        const uint32_t n = rows.rowbytes, bpp = uint32_t(rows.pixel_bits + 7) / 8;
        // An empty pass adds nothing, not even filter bytes.
        if (n == 0 || rows.height == 0) return;
        // Stands in for the row above the first. As run is called once per pass, no pass filters
        // against the rows of another.
        const Bytes zeros(n, 0);
        Bytes trial(size_t(n) * filter_count);
        const uint8_t *candidates[filter_count];
        for (int f = 0; f < filter_count; ++f) candidates[f] = trial.data() + size_t(f) * n;
        // The first five RowFilter values are the PNG filter numbers themselves; later ones give
        // -1, meaning a choice for each row.
        const int fixed = int(how) < filter_count ? int(how) : -1;
        for (uint32_t y = 0; y < rows.height; ++y) {
            const uint8_t *row = rows.pixels.data() + size_t(y) * n;
            const uint8_t *prior = y == 0 ? zeros.data() : row - n;
            int chosen = fixed;
            if (fixed < 0) {
                for (int f = 0; f < filter_count; ++f)
                    filter_row(f, row, prior, n, bpp, trial.data() + size_t(f) * n);
                chosen = choose(candidates, n, out);
            } else {
                filter_row(fixed, row, prior, n, bpp, trial.data());
                // The single result lies at the start of `trial`, not in this filter's usual slot,
                // so the pointer is moved for the insert below.
                candidates[fixed] = trial.data();
            }
            out.push_back(uint8_t(chosen));
            out.insert(out.end(), candidates[chosen], candidates[chosen] + n);
        }
    }
};

// Adam7: where each pass starts and how far it steps, across and down.
constexpr uint32_t x0[7] = {0, 4, 0, 2, 0, 1, 0}, dx[7] = {8, 8, 4, 4, 2, 2, 1};
constexpr uint32_t y0[7] = {0, 0, 4, 0, 2, 0, 1}, dy[7] = {8, 8, 8, 4, 4, 2, 2};

Rows pass_of(const Rows &image, int p) {
    Rows r;
    r.pixel_bits = image.pixel_bits;
    // Rounded up: width 10 with start 2 and step 4 gives 11 / 4 = 2, columns 2 and 6. The test
    // first keeps the unsigned subtraction from wrapping when the image is narrower than the
    // start.
    r.width = image.width > x0[p] ? (image.width - x0[p] + dx[p] - 1) / dx[p] : 0;
    r.height = image.height > y0[p] ? (image.height - y0[p] + dy[p] - 1) / dy[p] : 0;
    if (r.width == 0 || r.height == 0) return Rows{};
    r.rowbytes = uint32_t((uint64_t(r.width) * uint32_t(r.pixel_bits) + 7) / 8);
    // The zeros are needed, since pixels under 8 bits are ORed into their byte.
    r.pixels.assign(size_t(r.rowbytes) * r.height, 0);
    const uint32_t bits = uint32_t(image.pixel_bits);
    for (uint32_t y = 0; y < r.height; ++y) {
        const uint8_t *in = image.pixels.data() + size_t(y0[p] + y * dy[p]) * image.rowbytes;
        uint8_t *out = r.pixels.data() + size_t(y) * r.rowbytes;
        for (uint32_t x = 0; x < r.width; ++x) {
            const uint32_t sx = x0[p] + x * dx[p];
            if (bits >= 8) {
                std::memcpy(out + size_t(x) * bits / 8, in + size_t(sx) * bits / 8, bits / 8);
                continue;
            }
            // The leftmost pixel sits in the highest bits. With 2 bits a pixel, source pixel 5
            // begins at bit 10, so it is in byte 1 and is shifted down by 8 - 2 - 2 = 4.
            const uint32_t from = sx * bits, to = x * bits;
            const uint32_t v = (in[from / 8] >> (8 - bits - from % 8)) & ((1u << bits) - 1);
            out[to / 8] = uint8_t(out[to / 8] | v << (8 - bits - to % 8));
        }
    }
    return r;
}

}  // namespace

const char *row_filter_name(RowFilter f) {
    // Indexed by the enum's value, so the order must be that of RowFilter.
    static const char *const names[] = {"none",  "sub",    "up",      "avg",
                                        "paeth", "minsum", "entropy", "brute"};
    return names[int(f)];
}

Bytes filtered_data(const Rows &rows, bool interlace, RowFilter how) {
    Bytes out;
    out.reserve(size_t(rows.rowbytes + 1) * rows.height + 64);
    // One Filterer for all passes, so that brute allocates its compressor and buffers once.
    Filterer filterer(how);
    if (!interlace) {
        filterer.run(rows, out);
        return out;
    }
    // The passes are appended in the order in which a PNG stores them.
    for (int p = 0; p < 7; ++p) filterer.run(pass_of(rows, p), out);
    return out;
}

}  // namespace zpng
