// SPDX-License-Identifier: Zlib
// The optimizer: formats x filters x interlacing tried at a quick level,
// the best few compressed again at the preset's strongest.
#include "optimize.hpp"

#include <zedara/png.h>

#include <algorithm>
#include <mutex>

#include "deflate_idat.hpp"
#include "filter_rows.hpp"
#include "parallel.hpp"
#include "reduce.hpp"

namespace zpng {
namespace {

using F = RowFilter;

struct Effort {
    std::vector<RowFilter> filters;
    int trial_level;   // libdeflate level the trials are scored with
    size_t finalists;  // best trials compressed again
    int final_level;   // libdeflate level of the finalists (0: the trial's result stands)
    bool zopfli;       // and zopfli on the finalists
    int palette_orders;
    bool stored_too;  // the input's own format tried beside a reduction of fewer bits
};

// Defined above the table that copies it: both are built at start-up in the order they stand in
// this file.
const std::vector<RowFilter> every_filter = {F::none,  F::sub,    F::up,      F::avg,
                                             F::paeth, F::minsum, F::entropy, F::brute};

// The row number is the effort, so the order of the rows is part of the command line's meaning.
const Effort efforts[effort_max + 1] = {
    {{F::none, F::minsum}, 6, 1, 0, false, 1, false},
    {{F::none, F::minsum, F::entropy}, 6, 1, 0, false, 1, false},
    {{F::none, F::sub, F::up, F::avg, F::paeth, F::minsum, F::entropy}, 2, 1, 12, false, 1, false},
    {every_filter, 4, 2, 12, false, 2, true},
    {every_filter, 12, 2, 0, true, 2, true},
};

}  // namespace

// The figures in this text are written by hand. Those on filters, levels and finalists repeat the
// efforts table, and zopfli's iterations repeat optimize_png, so they must change together.
const char *effort_text() {
    return "Efforts (-O N or --effort N, max for 4), each after the lossless reductions:\n"
           "  0  filters none and minsum (per row: the smallest sum of signed bytes), at\n"
           "     libdeflate 6\n"
           "  1  filters none, minsum and entropy (per row: the fewest bits by its own\n"
           "     histogram), at libdeflate 6\n"
           "  2  (default) the five filters, minsum and entropy, scored at libdeflate 2; the\n"
           "     best again at libdeflate 12\n"
           "  3  every filter: none, sub, up, avg, paeth, minsum, entropy and brute (per row:\n"
           "     what libdeflate makes of it after the rows before), at libdeflate 4; the best\n"
           "     two again at 12; palettes ordered by luma and by use; the input's own format\n"
           "     beside a reduction (below 3 a reduction of fewer bits a pixel replaces it)\n"
           "  4  (max) every filter scored at libdeflate 12, then zopfli on the best two (15\n"
           "     iterations, 5 above 200 KB of image data); the smaller result is kept\n";
}

namespace {

struct Variant {
    // Points at the original's format or at an element of the list of reductions, so neither may
    // move or go away while variants are in use.
    const Format *format;
    ColourChunks colour;
    Rows rows;
    size_t overhead = 0;  // the file's bytes besides the image data
};

struct Trial {
    // An index into the variants.
    size_t variant;
    RowFilter filter;
    bool interlace;
};

struct Scored {
    // size is the estimated whole file, index the trial's place in the list of trials.
    size_t size, index;
    Bytes filtered;
    bool operator<(const Scored &o) const {
        // Equal sizes are settled by the trial's index, so the choice does not depend on which
        // thread finished first.
        return size != o.size ? size < o.size : index < o.index;
    }
};

// The best `keep` trials of one interlacing state, whatever order they end in.
struct Leaders {
    std::mutex lock;
    std::vector<Scored> best;
    size_t keep = 1;
    // Called from several threads at once. Trimming after each offer frees the filtered bytes of
    // the losers, so about `keep` images are held and not one per trial.
    void offer(Scored s) {
        std::lock_guard<std::mutex> hold(lock);
        best.push_back(std::move(s));
        std::sort(best.begin(), best.end());
        if (best.size() > keep) best.resize(keep);
    }
};

std::string trial_text(const Variant &v, const Trial &t) {
    return (v.colour.same_as_original ? "as stored, " : "") + v.format->text() + ", filter " +
           row_filter_name(t.filter) + (t.interlace ? ", interlaced" : "");
}

// Compares size and samples at 16 bits, so the two files may store their pixels in different
// formats.
bool same_pixels(const Bytes &png, const Rgba16 &image) {
    Rgba16 back;
    std::string error;
    return decode_rgba16(png, back, error) && back.width == image.width &&
           back.height == image.height && back.samples == image.samples;
}

}  // namespace

Optimized optimize_png(const Bytes &input, const OptimizeSettings &s, const TrialLines &lines) {
    Optimized out;
    Original original;
    if (!read_original(input, original, out.error)) return out;
    for (const ChunkEntry &c : original.chunks)
        if (c.type == "acTL") {
            // Animations are left alone: the caller gets the flag, with no error and no PNG.
            out.animated = true;
            return out;
        }
    Rgba16 image;
    if (!decode_rgba16(input, image, out.error)) return out;
    const Effort &effort = efforts[std::clamp(s.effort, 0, effort_max)];

    // the formats: the input's own, then its reductions
    std::vector<Format> reduced;
    if (s.reduce) reduced = reduced_formats(image, effort.palette_orders);
    std::vector<Variant> variants;
    // Below 0 keeps the input's interlacing, 1 turns it on, and other values turn it off.
    const bool interlaced_out = s.interlace < 0 ? original.interlace != 0 : s.interlace == 1;
    // A format that can't carry the original's colour chunks is dropped quietly. The address of f
    // is stored, so callers must pass the lasting object and not a copy.
    auto add_variant = [&](const Format &f) {
        Variant v{&f, {}, {}};
        std::string why;
        if (!colour_chunks_for(original, f, interlaced_out, v.colour, why)) return;
        variants.push_back(std::move(v));
    };
    const Format &o = original.format;
    const int stored_bits = bits_per_pixel(o.color_type, o.bit_depth);
    // An 8-bit RGB input has 24 bits a pixel; an 8-bit palette needs 8, so it sets this and, below
    // effort 3, the input's own format is not tried.
    bool fewer_bits = false;
    for (const Format &f : reduced)
        fewer_bits = fewer_bits || bits_per_pixel(f.color_type, f.bit_depth) < stored_bits;
    // Below effort 3 a reduction of fewer bits stands for the input's own format.
    if (effort.stored_too || !fewer_bits) add_variant(o);
    for (const Format &f : reduced) {
        if (f.color_type == o.color_type && f.bit_depth == o.bit_depth && !f.keyed &&
            f.palette.empty() && o.palette.empty())
            continue;  // the input's own format again
        if (bits_per_pixel(f.color_type, f.bit_depth) > stored_bits)
            continue;  // a palette's colours spelled out
        add_variant(f);
    }
    // This second try matters when the stored format was skipped for a smaller one and then none
    // of the reductions was accepted.
    if (variants.empty()) add_variant(o);  // the reductions could not carry its bKGD
    if (variants.empty()) {
        out.error = "the header does not describe the image as stored";
        return out;
    }
    for (Variant &v : variants) {
        // The address tells the stored format from a reduction. The stored one takes its rows from
        // the input itself, the others are made from the decoded pixels.
        if (v.format != &o)
            v.rows = rows_in(image, *v.format);
        else if (!native_rows(input, o, v.rows, out.error))
            return out;
    }
    // Trials are judged by the whole file, palettes and all.
    for (Variant &v : variants)
        v.overhead = rebuilt_png(original, v.colour, Bytes(), s.strip).size();

    // the trials, with interlacing removed as well when it is kept, to say what that would save
    std::vector<Trial> trials;
    // When this is set the input is interlaced and so is the output, so the two values of the loop
    // below differ.
    const bool compare_interlace = s.interlace < 0 && original.interlace != 0;
    for (bool il : {interlaced_out, false}) {
        if (il != interlaced_out && !compare_interlace) continue;
        for (size_t v = 0; v < variants.size(); ++v)
            for (RowFilter f : effort.filters) trials.push_back({v, f, il});
        // Without a comparison the second round could repeat the first, as when both values are
        // false; the trials must go in once.
        if (!compare_interlace) break;
    }
    Leaders leaders[2];  // [0] the output's interlacing, [1] the other
    leaders[0].keep = effort.finalists;
    leaders[1].keep = 1;
    std::mutex report_lock;
    size_t done = 0;
    // Calls run in parallel and share the variants and trials, which they only read. What they
    // write goes through a lock.
    parallel_for(trials.size(), s.threads, [&](size_t i) {
        const Trial &t = trials[i];
        const Variant &v = variants[t.variant];
        Bytes filtered = filtered_data(v.rows, t.interlace, t.filter);
        const size_t size = v.overhead + libdeflate_stream(filtered, effort.trial_level).size();
        {
            // Held across the callback as well, so progress lines come one at a time with a rising
            // count, though the trials themselves finish in any order.
            std::lock_guard<std::mutex> hold(report_lock);
            lines(++done, trials.size(),
                  trial_text(v, t) + ", libdeflate " + std::to_string(effort.trial_level) +
                      " \xE2\x86\x92 " + std::to_string(size) + " bytes");
        }
        // The filtered bytes go along with the score, so a finalist need not be filtered again.
        leaders[t.interlace == interlaced_out ? 0 : 1].offer({size, i, std::move(filtered)});
    });

    // the finalists compressed at the preset's strongest
    struct Final {
        Bytes zlib;
        std::string how;
    };
    std::vector<Scored> &finalists = leaders[0].best;
    // Finals are laid out finalist by finalist, libdeflate first. With two finalists and zopfli, k
    // = 3 is finalist 3 / 2 = 1 and way 3 % 2 = 1, its zopfli run.
    const size_t ways = effort.zopfli ? 2 : 1;
    // Sized before the threads start, so each call writes its own slot and no lock is needed.
    std::vector<Final> finals(finalists.size() * ways);
    parallel_for(finals.size(), s.threads, [&](size_t k) {
        const Scored &f = finalists[k / ways];
        Final &r = finals[k];
        if (k % ways == 1) {
            const int iterations = f.filtered.size() > 200000 ? 5 : 15;
            r.zlib = zopfli_stream(f.filtered, iterations);
            r.how = "zopfli " + std::to_string(iterations) + " iterations";
        } else {
            // A final level of 0 falls back to the trial's level, which makes the same kind of
            // stream again, because trials keep their size but not their compressed bytes.
            const int level = effort.final_level != 0 ? effort.final_level : effort.trial_level;
            r.zlib = libdeflate_stream(f.filtered, level);
            r.how = "libdeflate " + std::to_string(level);
        }
    });
    // The overhead is counted in because finalists may differ in format: a smaller stream can lose
    // to one whose palette costs less.
    auto total = [&](size_t k) {
        return variants[trials[finalists[k / ways].index].variant].overhead + finals[k].zlib.size();
    };
    size_t best = 0;
    // A tie keeps the earlier entry, so the better trial wins, and libdeflate before zopfli.
    for (size_t k = 1; k < finals.size(); ++k)
        if (total(k) < total(best)) best = k;
    const Trial &winner = trials[finalists[best / ways].index];
    const Variant &v = variants[winner.variant];
    out.png = rebuilt_png(original, v.colour, finals[best].zlib, s.strip);
    out.chosen = trial_text(v, winner) + ", " + finals[best].how;
    if (compare_interlace && !leaders[1].best.empty()) {
        const Scored &plain = leaders[1].best[0];
        const Variant &pv = variants[trials[plain.index].variant];
        // The variant's own chunks were made for the output's interlacing, so the plain file needs
        // a set of its own.
        ColourChunks colour;
        std::string why;
        colour_chunks_for(original, *pv.format, false, colour, why);
        // Only libdeflate is used for this comparison, even at the effort where finalists also go
        // through zopfli.
        const int level = effort.final_level != 0 ? effort.final_level : effort.trial_level;
        out.other_interlace =
            rebuilt_png(original, colour, libdeflate_stream(plain.filtered, level), s.strip).size();
    }
    // The last step decodes the finished file. On a mismatch the bytes are cleared, so the caller
    // can't write out a picture that differs.
    if (!same_pixels(out.png, image)) {
        out.error = "the written image does not read back to the same pixels (" + out.chosen + ")";
        out.png.clear();
    }
    return out;
}

}  // namespace zpng
