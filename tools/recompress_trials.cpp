// SPDX-License-Identifier: Zlib
// recompress with named writer settings, and for animations: the same image
// and chunks written by the library with each filter, level and strategy
// asked for; the smallest result wins.
#include "recompress_trials.hpp"

#include <zedara/png.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "zpng_decode.hpp"

namespace zpng {
namespace {

// Writes one input with many combinations of writer settings, on several threads, and keeps the
// smallest file. writer_trials lists the combinations, and its threads draw indices from one
// shared atomic counter, so a fast thread simply does more of them. Each thread keeps its best
// result in a slot of its own; progress is the other shared state and has a lock. After the
// threads are joined the slots are merged, and the winner is read back and compared with the input
// before it is returned.
struct Trial {
    WriteSettings settings;
};

// A thread's best trial so far. The index is kept beside the bytes because it decides ties and
// later leads back to the winning settings.
struct Outcome {
    size_t index = SIZE_MAX;  // of the trial, SIZE_MAX for none yet
    Bytes png;
    std::string error;
    std::vector<std::string> warnings;
};

// Smaller wins; among equals, the earlier trial, so that the winner does
// not depend on the order the threads finish in.
bool better(const Written &w, size_t index, const Outcome &than) {
    // An outcome with no trial yet has an empty png, whose size of 0 would otherwise beat every
    // real file.
    if (than.index == SIZE_MAX) return true;
    return w.png.size() < than.png.size() ||
           (w.png.size() == than.png.size() && index < than.index);
}

struct Progress {
    std::mutex lock;
    size_t done = 0;
    size_t total = 0;

    const TrialLines *lines;

    void report(const Trial &t, const Written &w) {
        // The lock is held through the callback as well, so calls to it do not overlap and the
        // done count it is given rises by one each time.
        std::lock_guard<std::mutex> hold(lock);
        ++done;
        const std::string what = settings_text(t.settings);
        (*lines)(done, total,
                 w.error.empty() ? what + " \xE2\x86\x92 " + std::to_string(w.png.size()) + " bytes"
                                 : what + " \xE2\x86\x92 error: " + w.error);
    }
};

// One thread's share: trials taken from `next` until none are left, each
// written through the thread's own copy of the stored image.
void run_trials(StoredPng *shared, const Bytes &input, const std::vector<Trial> &trials,
                std::atomic<size_t> &next, Progress &progress, Outcome &best) {
    // An exception that left a thread's function would end the whole program, so it is turned into
    // an error text here. This thread then stops, but what it found before still counts and the
    // others go on with the remaining trials.
    try {
        StoredPng *stored = shared;
        std::unique_ptr<StoredPng> own;
        // Null means the thread must parse the input into a StoredPng of its own. Only the calling
        // thread is given the one already made.
        if (stored == nullptr) {
            own = std::make_unique<StoredPng>(input);
            stored = own.get();
        }
        for (size_t i; (i = next.fetch_add(1)) < trials.size();) {
            Written w = stored->write(trials[i].settings);
            progress.report(trials[i], w);
            if (best.warnings.empty()) best.warnings = w.warnings;
            // The report comes before this, because the move below empties w.png and its size
            // would be lost.
            if (w.error.empty() && better(w, i, best)) {
                best.index = i;
                best.png = std::move(w.png);
            } else if (!w.error.empty() && best.error.empty()) {
                best.error = w.error;
            }
        }
    } catch (const std::bad_alloc &) {
        best.error = "not enough memory for another trial";
    } catch (const std::exception &e) {
        best.error = e.what();
    }
}

std::vector<Trial> trials_of(const SettingLists &lists) {
    const std::vector<int> filters =
        lists.filters.empty()
            ? std::vector<int>{PNG_FILTER_SEL_NONE,    PNG_FILTER_SEL_SUB,   PNG_FILTER_SEL_UP,
                               PNG_FILTER_SEL_AVERAGE, PNG_FILTER_SEL_PAETH, PNG_FILTER_SEL_ALL}
            : lists.filters;
    const std::vector<int> levels = lists.levels.empty() ? std::vector<int>{6, 9} : lists.levels;
    const std::vector<int> strategies =
        lists.strategies.empty() ? std::vector<int>{0, 1} : lists.strategies;
    std::vector<Trial> out;
    // The nesting fixes the trial numbers, and with them which of two equal sizes wins: the
    // earlier filter, then level, then strategy. With the default lists there are 6 * 2 * 2 = 24
    // trials.
    for (int f : filters)
        for (int level : levels)
            for (int strategy : strategies) out.push_back({WriteSettings{f, level, strategy, 0}});
    return out;
}

// Delays are compared as stored, so 1/10 and 10/100 count as different although they last equally
// long.
bool same_control(const png_frame_control &a, const png_frame_control &b) {
    return a.width == b.width && a.height == b.height && a.x_offset == b.x_offset &&
           a.y_offset == b.y_offset && a.delay_num == b.delay_num && a.delay_den == b.delay_den &&
           a.dispose_op == b.dispose_op && a.blend_op == b.blend_op;
}

// Why `written` does not read back to `stored`'s pixels and frames, or "".
std::string read_back_difference(const Bytes &written, const StoredPng &stored) {
    // A still image is compared by checksum alone. A single space means the pixels differ with
    // nothing more to say; the caller leaves it out of its message.
    if (!stored.animated()) {
        Decoded back = decode_sequential(written, Form::native);
        if (!back.error.empty()) return ": " + back.error;
        return pixel_checksum(back) == pixel_checksum(stored.image()) ? "" : " ";
    }
    StoredPng back(written);
    if (!back.error().empty()) return ": " + back.error();
    if (pixel_checksum(back.image()) != pixel_checksum(stored.image())) return " ";
    // The frame counts must agree before the loop below may use one index for both lists.
    if (back.idat_is_frame() != stored.idat_is_frame() ||
        back.frames().size() != stored.frames().size())
        return ": the frames differ";
    for (size_t i = 0; i < stored.frames().size(); ++i) {
        const StoredFrame &a = stored.frames()[i], &b = back.frames()[i];
        if (!same_control(a.fc, b.fc) || a.pixels != b.pixels)
            return ": frame " + std::to_string(i) + " differs";
    }
    return "";
}

}  // namespace

WriterTrials writer_trials(const Bytes &input, const SettingLists &lists, size_t jobs,
                           const TrialLines &lines) {
    WriterTrials result;
    StoredPng stored(input);
    result.warnings = stored.warnings();
    if (!stored.error().empty()) {
        result.error = stored.error();
        return result;
    }
    std::vector<Trial> trials = trials_of(lists);
    // More threads than trials would parse the input for nothing.
    const size_t threads = jobs < trials.size() ? jobs : trials.size();
    // Trials side by side share the cores; a single one may have them all.
    for (Trial &t : trials) t.settings.threads = threads > 1 ? 1 : 0;
    Progress progress;
    progress.total = trials.size();
    progress.lines = &lines;
    std::atomic<size_t> next{0};
    // Sized before a thread starts and not resized after, so the references handed out stay valid,
    // and no two threads touch the same slot.
    std::vector<Outcome> bests(threads);
    std::vector<std::thread> pool;
    // Starts at 1 because the calling thread takes slot 0 itself, with the image it has already
    // parsed.
    for (size_t t = 1; t < threads; ++t)
        pool.emplace_back(run_trials, nullptr, std::cref(input), std::cref(trials), std::ref(next),
                          std::ref(progress), std::ref(bests[t]));
    run_trials(&stored, input, trials, next, progress, bests[0]);
    // The slots may be read only once their threads have ended.
    for (std::thread &t : pool) t.join();

    Outcome best;
    for (Outcome &o : bests) {
        for (const std::string &w : o.warnings)
            if (best.warnings.empty()) best.warnings.push_back(w);
        if (best.error.empty()) best.error = o.error;
        if (o.index == SIZE_MAX) continue;
        // Wrapped as a Written so that the same rule decides here as within a thread. If two slots
        // hold 1000 bytes from trials 3 and 7, trial 3 wins whichever slot comes first.
        Written as_written;
        as_written.png = std::move(o.png);
        if (better(as_written, o.index, best)) {
            best.index = o.index;
            best.png = std::move(as_written.png);
        }
    }
    result.write_warnings = best.warnings;
    // Errors of single trials matter here only if none succeeded; otherwise they have been seen in
    // the progress lines.
    if (best.index == SIZE_MAX) {
        result.error = "no trial could be written: " + best.error;
        return result;
    }
    result.chosen = settings_text(trials[best.index].settings);
    result.png = std::move(best.png);
    const std::string difference = read_back_difference(result.png, stored);
    if (!difference.empty()) {
        result.error = "the written image does not read back to the same pixels" +
                       (difference == " " ? std::string() : difference);
        // Cleared so that a file that failed the comparison cannot be taken for a result.
        result.png.clear();
    }
    return result;
}

}  // namespace zpng
