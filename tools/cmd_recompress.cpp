// SPDX-License-Identifier: Zlib
// zpng recompress: the same image and chunks written with each filter,
// level and strategy asked for; the smallest result is kept, and never one
// larger than the input unless --force.
#include <zedara/png.h>

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <new>
#include <thread>

#include "cli.hpp"
#include "commands.hpp"
#include "settings.hpp"
#include "zpng_decode.hpp"
#include "zpng_encode.hpp"

namespace zpng {
namespace {

const Command recompress_command = {
    "recompress", "[options] IN -o OUT",
    "Writes the PNG file IN again with each combination of the filters, levels and strategies "
    "given,\n"
    "keeping every chunk, and keeps the smallest result.",
    "Defaults: --filter none,sub,up,avg,paeth,all --level 6,9 --strategy default,filtered.\n"
    "When no trial is smaller than IN, OUT receives IN's bytes unchanged (exit 0) unless --force.\n"
    "Each trial is reported on standard error (\"trial k/N: ...\") unless -q.  Trials run on -j\n"
    "threads; the result does not depend on their number.  IN or OUT may be \"-\".\n"};

struct Trial {
    WriteSettings settings;
};

struct Outcome {
    size_t index = SIZE_MAX;  // of the trial, SIZE_MAX for none yet
    Bytes png;
    std::string error;
    std::vector<std::string> warnings;
};

// Smaller wins; among equals, the earlier trial, so that the winner does
// not depend on the order the threads finish in.
bool better(const Written &w, size_t index, const Outcome &than) {
    if (than.index == SIZE_MAX) return true;
    return w.png.size() < than.png.size() ||
           (w.png.size() == than.png.size() && index < than.index);
}

struct Progress {
    std::mutex lock;
    size_t done = 0;
    size_t total = 0;

    void report(const Trial &t, const Written &w) {
        std::lock_guard<std::mutex> hold(lock);
        ++done;
        if (quiet) return;
        std::string what = settings_text(t.settings);
        if (w.error.empty())
            std::fprintf(stderr, "zpng: trial %zu/%zu: %s \xE2\x86\x92 %zu bytes\n", done, total,
                         what.c_str(), w.png.size());
        else
            std::fprintf(stderr, "zpng: trial %zu/%zu: %s \xE2\x86\x92 error: %s\n", done, total,
                         what.c_str(), w.error.c_str());
    }
};

// One thread's share: trials taken from `next` until none are left, each
// written through the thread's own copy of the stored image.
void run_trials(StoredPng *shared, const Bytes &input, const std::vector<Trial> &trials,
                std::atomic<size_t> &next, Progress &progress, Outcome &best) {
    try {
        StoredPng *stored = shared;
        std::unique_ptr<StoredPng> own;
        if (stored == nullptr) {
            own = std::make_unique<StoredPng>(input);
            stored = own.get();
        }
        for (size_t i; (i = next.fetch_add(1)) < trials.size();) {
            Written w = stored->write(trials[i].settings);
            progress.report(trials[i], w);
            if (best.warnings.empty()) best.warnings = w.warnings;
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
    for (int f : filters)
        for (int level : levels)
            for (int strategy : strategies) out.push_back({WriteSettings{f, level, strategy, 0}});
    return out;
}

std::string percent_of(size_t part, size_t whole) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.1f%%",
                  whole == 0 ? 0.0 : 100.0 * double(part) / double(whole));
    return buf;
}

bool same_control(const png_frame_control &a, const png_frame_control &b) {
    return a.width == b.width && a.height == b.height && a.x_offset == b.x_offset &&
           a.y_offset == b.y_offset && a.delay_num == b.delay_num && a.delay_den == b.delay_den &&
           a.dispose_op == b.dispose_op && a.blend_op == b.blend_op;
}

// Why `written` does not read back to `stored`'s pixels and frames, or "".
std::string read_back_difference(const Bytes &written, const StoredPng &stored) {
    if (!stored.animated()) {
        Decoded back = decode_sequential(written, Form::native);
        if (!back.error.empty()) return ": " + back.error;
        return pixel_checksum(back) == pixel_checksum(stored.image()) ? "" : " ";
    }
    StoredPng back(written);
    if (!back.error().empty()) return ": " + back.error();
    if (pixel_checksum(back.image()) != pixel_checksum(stored.image())) return " ";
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

int cmd_recompress(const Args &args) {
    std::string out;
    bool force = false;
    unsigned hardware = std::thread::hardware_concurrency();
    long long jobs = hardware == 0 ? 1 : hardware;
    SettingLists lists;
    std::vector<Option> options = {
        {{"-o", "--output"},
         "OUT",
         "the PNG file to write; \"-\" for standard output",
         [&](const std::string &v) { out = v; }},
        {{"-j", "--jobs"},
         "N",
         "trials run at once (default: the number of cores)",
         [&](const std::string &v) { jobs = parse_number(v, 1, 1024, "jobs"); }},
        {{"--force"},
         nullptr,
         "write the best trial even when it is larger than IN",
         [&](const std::string &) { force = true; }},
    };
    for (Option &o : setting_options(lists, true)) options.push_back(std::move(o));
    std::vector<std::string> files;
    if (!parse_command_line(recompress_command, options, args, files)) return exit_ok;
    if (files.empty()) throw UsageError("recompress needs an input file");
    if (files.size() > 1)
        throw UsageError("recompress takes one input file, not " + std::to_string(files.size()));
    if (out.empty()) throw UsageError("recompress needs an output: -o OUT");

    const std::string name = display_name(files[0]);
    const std::string out_name = out == "-" ? "(standard output)" : out;
    check_writable(out);
    const Bytes input = read_input(files[0]);
    StoredPng stored(input);
    for (const std::string &w : stored.warnings()) message(name + ": warning: " + w);
    if (!stored.error().empty()) {
        message(name + ": " + stored.error());
        return exit_failed;
    }

    std::vector<Trial> trials = trials_of(lists);
    const size_t threads = size_t(jobs) < trials.size() ? size_t(jobs) : trials.size();
    // Trials side by side share the cores; a single one may have them all.
    for (Trial &t : trials) t.settings.threads = threads > 1 ? 1 : 0;
    Progress progress;
    progress.total = trials.size();
    std::atomic<size_t> next{0};
    std::vector<Outcome> bests(threads);
    std::vector<std::thread> pool;
    for (size_t t = 1; t < threads; ++t)
        pool.emplace_back(run_trials, nullptr, std::cref(input), std::cref(trials), std::ref(next),
                          std::ref(progress), std::ref(bests[t]));
    run_trials(&stored, input, trials, next, progress, bests[0]);
    for (std::thread &t : pool) t.join();

    Outcome best;
    for (Outcome &o : bests) {
        for (const std::string &w : o.warnings)
            if (best.warnings.empty()) best.warnings.push_back(w);
        if (best.error.empty()) best.error = o.error;
        if (o.index == SIZE_MAX) continue;
        Written as_written;
        as_written.png = std::move(o.png);
        if (better(as_written, o.index, best)) {
            best.index = o.index;
            best.png = std::move(as_written.png);
        }
    }
    for (const std::string &w : best.warnings) message(out_name + ": warning: " + w);
    if (best.index == SIZE_MAX) {
        message(out_name + ": no trial could be written: " + best.error);
        return exit_failed;
    }
    const std::string chosen = settings_text(trials[best.index].settings);
    if (best.png.size() >= input.size() && !force) {
        write_output(out, input);
        note(out_name + ": no trial was smaller than the input's " + std::to_string(input.size()) +
             " bytes (best " + std::to_string(best.png.size()) + ", " + chosen +
             "); the input's bytes are kept unchanged (--force writes the best trial)");
        return exit_ok;
    }
    // The result is read back before it is kept.
    const std::string difference = read_back_difference(best.png, stored);
    if (!difference.empty()) {
        message(out_name + ": the written image does not read back to the same pixels" +
                (difference == " " ? "" : difference));
        return exit_failed;
    }
    write_output(out, best.png);
    if (best.png.size() >= input.size())
        note(out_name + ": " + std::to_string(best.png.size()) + " bytes, " +
             percent_of(best.png.size(), input.size()) +
             " of the input: larger, written because of --force (" + chosen + "); pixels match");
    else
        note(out_name + ": " + std::to_string(best.png.size()) + " bytes, " +
             percent_of(best.png.size(), input.size()) + " of the input (" + chosen +
             "); pixels match");
    return exit_ok;
}

}  // namespace zpng
