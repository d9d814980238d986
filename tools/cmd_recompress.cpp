// SPDX-License-Identifier: Zlib
// zpng recompress: each PNG file made as small as the effort asked for
// allows, losslessly, and never larger than it was unless --force.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <mutex>
#include <thread>

#include "cli.hpp"
#include "commands.hpp"
#include "optimize.hpp"
#include "parallel.hpp"
#include "recompress_trials.hpp"
#include "settings.hpp"

namespace zpng {
namespace {

// Takes a command line from options to exit code. The option callbacks fill a Request,
// check_request refuses combinations that do not fit, and from then on the Request is only read.
// Files run in parallel through recompress_one, which gets a candidate from best_of and writes
// either that or the input's own bytes. A worker stores its results in the FileOutcome of its own
// file, so summaries need no lock and come out in command-line order after the parallel part; only
// the trial lines, written as work goes on, share a mutex.
const Command recompress_command = {
    "recompress", "[options] IN -o OUT | IN... --in-place | IN... --out-dir DIR",
    "Makes each PNG file smaller without changing its pixels: the lossless reductions (alpha\n"
    "dropped when all opaque or one transparent colour as tRNS, gray when R = G = B, 8 bits\n"
    "when every sample allows, a sorted palette for at most 256 colours, fewer bits where the\n"
    "values allow), every row filter and libdeflate up to its level 12, or zopfli.  Every chunk\n"
    "is kept unless --strip.",
    "The result is read back and compared with the input, pixel for pixel, before it is kept.\n"
    "When nothing is smaller than IN, IN's bytes are kept unchanged (exit 0) unless --force.\n"
    "Each trial is reported on standard error (\"trial k/N: ...\") unless -q, then one line per\n"
    "file and, for several files, a total.  Files and trials run on -j threads; the result does\n"
    "not depend on their number.  IN or OUT may be \"-\".\n"
    "With --filter, --level or --strategy, and for animations, the library's writer runs the\n"
    "trials instead: each combination of the filters, levels and strategies (defaults: --filter\n"
    "none,sub,up,avg,paeth,all --level 6,9 --strategy default,filtered), every chunk kept.\n"
    "Strategies huffman, rle and fixed go to zlib's streaming compressor, which is slower.\n"
    "\n"};

enum class Destination { output, in_place, out_dir };

struct Request {
    // -o leaves this as it is and fills just `out`, which is how check_request can tell that -o
    // was given along with --in-place or --out-dir.
    Destination destination = Destination::output;
    std::string out, out_dir;
    bool force = false;
    bool writer_settings = false;  // --filter, --level or --strategy named
    SettingLists lists;
    OptimizeSettings optimize;
    size_t jobs = 1;
};

std::string percent_of(size_t part, size_t whole) {
    char buf[32];
    // An empty whole gives "0.0%" instead of a division by zero; 750 of 1000 gives "75.0%".
    std::snprintf(buf, sizeof buf, "%.1f%%",
                  whole == 0 ? 0.0 : 100.0 * double(part) / double(whole));
    return buf;
}

// One file's outcome, said once every file is done.
struct FileOutcome {
    std::vector<std::string> messages;  // warnings and the error, always shown
    std::vector<std::string> notes;     // the summary, unless -q
    // Both stay 0 when the file could not be read, so such a file adds nothing to the total.
    size_t in = 0, out = 0;
    bool failed = false;
};

std::string destination_of(const Request &r, const std::string &in) {
    if (r.destination == Destination::output) return r.out;
    if (r.destination == Destination::in_place) return in;
    // Only the last part of the input's path is kept: "a/b.png" with DIR "d" becomes "d/b.png".
    return (std::filesystem::path(r.out_dir) / std::filesystem::path(in).filename()).string();
}

// `bytes` to `path` by way of a temporary file beside it and a rename, so
// that the file is whole or untouched.
void replace_file(const std::string &path, const Bytes &bytes) {
    // A rename cannot cross file systems, so the temporary file has to be in the target's own
    // folder. The process id keeps two runs on the same file from sharing a temporary name.
    const std::string temporary = path + ".zpng-" + std::to_string(getpid()) + ".tmp";
    try {
        write_output(temporary, bytes);
    } catch (...) {
        // Whatever went wrong, the partial file is removed and the same exception goes on to the
        // caller.
        std::remove(temporary.c_str());
        throw;
    }
    // Until this succeeds the old file is still in place. A failure becomes a FileError, which
    // recompress_one reports for this file while the others go on.
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        std::remove(temporary.c_str());
        throw FileError(path + ": cannot replace the file");
    }
}

// `png` counts only while `error` is empty. `other_interlace` is a size in bytes, with 0 for
// nothing to report.
struct Result {
    Bytes png;
    std::string chosen, error;
    size_t other_interlace = 0;
};

// There are two ways to a result: the optimizer, or the writer's trials. The second is taken when
// a writer setting was named, and also when the optimizer reports that the input is animated.
Result best_of(const Bytes &input, const Request &r, size_t threads, const TrialLines &lines,
               FileOutcome &outcome, const std::string &name) {
    Result result;
    Optimized o;
    if (!r.writer_settings) {
        // The Request is shared by all workers, so the thread count goes into a copy.
        OptimizeSettings s = r.optimize;
        s.threads = threads;
        o = optimize_png(input, s, lines);
        // Animation is known only from the optimizer's answer. In that case its result is dropped
        // and control falls through to the writer's trials below.
        if (!o.animated) {
            result.png = std::move(o.png);
            result.chosen = o.chosen;
            result.error = o.error;
            result.other_interlace = o.other_interlace;
            return result;
        }
    }
    WriterTrials w = writer_trials(input, r.lists, threads, lines);
    for (const std::string &m : w.warnings) outcome.messages.push_back(name + ": warning: " + m);
    for (const std::string &m : w.write_warnings)
        outcome.messages.push_back(name + ": warning: " + m);
    // The writer's trials are not told about --strip, so it is applied to their result. The size
    // that recompress_one compares with the input is therefore the stripped one.
    result.png = stripped_png(w.png, r.optimize.strip);
    result.chosen = w.chosen;
    result.error = w.error;
    return result;
}

// A FileError ends this file only: it becomes a message and the failed flag, and the other files
// still run. Other exceptions are not caught here.
FileOutcome recompress_one(const std::string &in, const Request &r, size_t threads,
                           const TrialLines &lines) {
    FileOutcome outcome;
    const std::string name = display_name(in);
    const std::string out = destination_of(r, in);
    const std::string out_name = out == "-" ? "(standard output)" : out;
    try {
        // Checked before reading and trials, so that an output that cannot be written is reported
        // without the long work first.
        if (r.destination != Destination::in_place) check_writable(out);
        const Bytes input = read_input(in);
        // Output starts equal to input, so a file that fails after this point counts as unchanged
        // in the total.
        outcome.in = outcome.out = input.size();
        Result best = best_of(input, r, threads, lines, outcome, name);
        if (!best.error.empty()) {
            outcome.messages.push_back(name + ": " + best.error);
            outcome.failed = true;
            return outcome;
        }
        // Equal size is not smaller: a 1000-byte result for a 1000-byte input leaves the input's
        // bytes in use unless --force.
        const bool smaller = best.png.size() < input.size();
        // Both arms are existing objects, so this binds to one of them without a copy. The address
        // comparison below depends on that.
        const Bytes &kept = smaller || r.force ? best.png : input;
        if (r.destination == Destination::in_place) {
            // Keeping the input in place means no write at all, so the file is not even replaced
            // by an identical one. The other destinations need the write in both cases, or there
            // would be no output file.
            if (&kept != &input) replace_file(out, kept);
        } else {
            write_output(out, kept);
        }
        // Set only after the write has succeeded, so the total counts no saving that did not reach
        // the disk.
        outcome.out = kept.size();
        std::string line;
        if (!smaller && !r.force)
            line = out_name + ": no trial was smaller than the input's " +
                   std::to_string(input.size()) + " bytes (best " +
                   std::to_string(best.png.size()) + ", " + best.chosen +
                   "); the input's bytes are kept unchanged (--force writes the best trial)";
        else
            line = out_name + ": " + std::to_string(best.png.size()) + " bytes, " +
                   percent_of(best.png.size(), input.size()) + " of the input" +
                   (smaller ? "" : ": larger, written because of --force") + " (" + best.chosen +
                   "); pixels match";
        outcome.notes.push_back(line);
        if (best.other_interlace != 0)
            outcome.notes.push_back(out_name + ": without interlacing it would be " +
                                    std::to_string(best.other_interlace) + " bytes, " +
                                    percent_of(best.other_interlace, input.size()) +
                                    " of the input (--interlace 0)");
    } catch (const FileError &e) {
        outcome.messages.push_back(e.what());
        outcome.failed = true;
    }
    return outcome;
}

// "-O3" is "-O 3".
Args split_effort_words(const Args &args) {
    Args out;
    for (const std::string &a : args)
        if (a.size() == 3 && a[0] == '-' && a[1] == 'O') {
            // Only words of exactly three characters are split; "-O" alone and "-Omax" pass
            // through whole.
            out.push_back("-O");
            out.push_back(a.substr(2));
        } else {
            out.push_back(a);
        }
    return out;
}

// The callbacks hold `r` by reference, so it must outlive the returned list.
std::vector<Option> recompress_options(Request &r) {
    unsigned hardware = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number is not known, and at least one job is
    // needed. -j overrides this default.
    r.jobs = hardware == 0 ? 1 : hardware;
    std::vector<Option> options = {
        {{"-o", "--output"},
         "OUT",
         "the PNG file to write, for one IN; \"-\" for standard output",
         [&r](const std::string &v) { r.out = v; }},
        {{"--in-place"},
         nullptr,
         "replace each IN (through a temporary file; only when smaller)",
         [&r](const std::string &) { r.destination = Destination::in_place; }},
        {{"--out-dir"},
         "DIR",
         "write each IN to DIR under its own name",
         [&r](const std::string &v) { r.destination = Destination::out_dir, r.out_dir = v; }},
        {{"-O", "--effort"},
         "N|max",
         "effort 0-4 (default 2; max is 4); -O3 is -O 3",
         [&r](const std::string &v) {
             r.optimize.effort =
                 v == "max" ? effort_max : int(parse_number(v, 0, effort_max, "effort"));
         }},
        {{"--interlace"},
         "keep|0|1",
         "keep the input's interlacing (default), remove it (0) or write Adam7 (1)",
         [&r](const std::string &v) {
             if (v != "keep" && v != "0" && v != "1")
                 throw UsageError("interlace must be keep, 0 or 1, not '" + v + "'");
             // -1 stands for keep, so that 0 and 1 can both be explicit requests; check_request
             // tests for >= 0 to find them.
             r.optimize.interlace = v == "keep" ? -1 : v == "1";
         }},
        {{"--strip"},
         "none|safe|all",
         "drop chunks: safe keeps gAMA cHRM sRGB iCCP cICP mDCV cLLI sBIT pHYs (default none)",
         [&r](const std::string &v) {
             if (v == "none")
                 r.optimize.strip = Strip::none;
             else if (v == "safe")
                 r.optimize.strip = Strip::safe;
             else if (v == "all")
                 r.optimize.strip = Strip::all;
             else
                 throw UsageError("strip must be none, safe or all, not '" + v + "'");
         }},
        {{"--no-reduce"},
         nullptr,
         "keep the input's colour type and bit depth",
         [&r](const std::string &) { r.optimize.reduce = false; }},
        {{"-j", "--jobs"},
         "N",
         "files and trials run at once (default: the number of cores)",
         [&r](const std::string &v) { r.jobs = size_t(parse_number(v, 1, 1024, "jobs")); }},
        {{"--force"},
         nullptr,
         "write the best result even when it is larger than IN",
         [&r](const std::string &) { r.force = true; }},
    };
    for (Option &o : setting_options(r.lists, true)) {
        // The original callback is copied out before o.take is overwritten, since the wrapper has
        // to call it. The flag is raised after the call, so a value refused by an exception does
        // not set it.
        auto take = o.take;
        o.take = [&r, take](const std::string &v) {
            take(v);
            r.writer_settings = true;
        };
        options.push_back(std::move(o));
    }
    return options;
}

void check_request(const Request &r, const std::vector<std::string> &files) {
    // This also guarantees at least one file, without which cmd_recompress would divide by zero
    // workers.
    if (files.empty()) throw UsageError("recompress needs an input file");
    // An empty OUT counts as no -o.
    const bool has_output = !r.out.empty();
    if (r.destination != Destination::output && has_output)
        throw UsageError("-o names one output; it goes with neither --in-place nor --out-dir");
    if (r.destination == Destination::output) {
        if (!has_output)
            throw UsageError("recompress needs an output: -o OUT, --in-place or --out-dir DIR");
        if (files.size() > 1)
            throw UsageError("-o takes one input file, not " + std::to_string(files.size()) +
                             "; use --in-place or --out-dir DIR");
    }
    // "-" has no file to replace and no name to use inside DIR.
    if (r.destination != Destination::output)
        for (const std::string &f : files)
            if (f == "-") throw UsageError("standard input goes with -o OUT only");
    // The folder must exist already; it is not created.
    if (r.destination == Destination::out_dir && !std::filesystem::is_directory(r.out_dir))
        throw FileError(r.out_dir + ": not a folder");
    // An explicit "--interlace keep" is -1 and so passes together with writer settings.
    if (r.optimize.interlace >= 0 && r.writer_settings)
        throw UsageError(
            "--interlace goes with the optimizer, not with --filter, --level or --strategy");
}

}  // namespace

int cmd_recompress(const Args &args) {
    Request r;
    std::vector<std::string> files;
    // Command holds a plain pointer to its details, so this string has to live as long as
    // `command` is used.
    const std::string details = std::string(recompress_command.details) + effort_text();
    Command command = recompress_command;
    command.details = details.c_str();
    // A false return means there is nothing left to do, and the command ends with success before
    // any request is checked.
    if (!parse_command_line(command, recompress_options(r), split_effort_words(args), files))
        return exit_ok;
    check_request(r, files);

    // Files side by side when there are several; a file's trials share the rest.
    const size_t workers = std::min(r.jobs, files.size());
    const size_t threads = std::max<size_t>(1, r.jobs / workers);
    std::mutex say;
    // Sized in advance, so workers write to separate elements and the vector never moves under
    // them.
    std::vector<FileOutcome> outcomes(files.size());
    parallel_for(files.size(), workers, [&](size_t i) {
        const std::string prefix = files.size() > 1 ? display_name(files[i]) + ": " : "";
        TrialLines lines = [&, prefix](size_t k, size_t n, const std::string &text) {
            if (quiet) return;
            // Trials of several files may report at once; the lock keeps their lines whole.
            std::lock_guard<std::mutex> hold(say);
            message(prefix + "trial " + std::to_string(k) + "/" + std::to_string(n) + ": " + text);
        };
        outcomes[i] = recompress_one(files[i], r, threads, lines);
    });
    size_t in = 0, out = 0, failed = 0;
    for (const FileOutcome &o : outcomes) {
        for (const std::string &m : o.messages) message(m);
        for (const std::string &n : o.notes) note(n);
        in += o.in;
        out += o.out;
        // The flag adds 1 for a failed file. One failure is enough for exit_failed, even though
        // the other files were written.
        failed += o.failed;
    }
    if (files.size() > 1)
        note("total: " + std::to_string(files.size()) + " files, " + std::to_string(in) +
             " bytes \xE2\x86\x92 " + std::to_string(out) + " bytes, " + percent_of(out, in) +
             (failed ? ", " + std::to_string(failed) + " failed" : ""));
    return failed == 0 ? exit_ok : exit_failed;
}

}  // namespace zpng
