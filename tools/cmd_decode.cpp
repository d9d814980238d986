// SPDX-License-Identifier: Zlib
// zpng decode: a PNG file to PAM, PPM or PGM.
#include <zedara/png.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

#include "cli.hpp"
#include "commands.hpp"
#include "zpng_decode.hpp"
#include "zpng_frames.hpp"
#include "zpng_pnm.hpp"

namespace zpng {
namespace {

// Runs one decode in one of three ways: a still image through decode_sequential, one composed
// frame, or all frames into a folder. cmd_decode settles the options and the format before it
// touches a file, then picks the way. Both frame runs give decode_frames a callback that writes a
// canvas when it is handed over, and report_frames turns the outcome into messages and an exit
// code. Decoder trouble comes back as text in the result and is printed here, while UsageError and
// FileError pass through to the caller.
const Command decode_command = {
    "decode", "[options] FILE -o OUT | FILE --frames DIR",
    "Decodes a PNG file (\"-\": standard input) to PAM, PPM or PGM (OUT \"-\": standard output).",
    "The format is OUT's extension (.pam, .ppm, .pgm) unless --format names it.  PAM keeps alpha "
    "and\n"
    "16-bit samples; PPM and PGM drop alpha (with a warning).  Gray below 8 bits keeps its values\n"
    "(MAXVAL 1, 3 or 15).\n"
    "An animated PNG gives its still image unless --frame N (frame N composed onto the canvas,\n"
    "from 0 in animation order) or --frames DIR (every frame, DIR/frame-000.pam and on, in the\n"
    "format --format names or PAM).  A still image is one frame, frame 0.  Frames are RGBA; PPM\n"
    "drops their alpha, PGM is refused.  DIR is made for the first frame written.\n"};

const char *form_name(Form f) { return f == Form::pam ? "PAM" : f == Form::ppm ? "PPM" : "PGM"; }

// What the chosen format loses of this image, or "".
std::string loss_of(Form form, const Decoded &d) {
    // A palette image with tRNS has color type 3, which lacks the alpha bit, so it needs the
    // second test; type 6 is caught by the first. PAM loses neither, hence the empty text.
    const bool alpha = (d.color_type & PNG_COLOR_MASK_ALPHA) != 0;
    if (form != Form::pam && alpha) return "the alpha channel is dropped";
    if (form != Form::pam && d.has_transparency) return "the transparency (tRNS) is dropped";
    return "";
}

// Uses the decoded layout, not the one stored in the PNG, and reads like "640 x 480, 3 channels of
// 8 bits".
std::string size_text(const Decoded &d) {
    return std::to_string(d.width) + " x " + std::to_string(d.height) + ", " +
           std::to_string(d.out_channels) + (d.out_channels == 1 ? " channel" : " channels") +
           " of " + std::to_string(d.out_bit_depth) + " bits";
}

// A composed canvas as a file of `form`.
Bytes frame_file(Form form, const Decoded &canvas) {
    // The canvas is RGBA, so PPM needs a copy without alpha first. PGM does not get this far,
    // because cmd_decode refuses it for frames. A failure is thrown, as the callbacks that call
    // this have no other way to pass on the text.
    Bytes file;
    std::string error;
    if (!pnm_file(form, form == Form::ppm ? without_alpha(canvas) : canvas, file, error))
        throw FileError(error);
    return file;
}

// The index is padded to at least three digits: 7 gives "frame-007.pam", 1000 gives
// "frame-1000.pam". The longest name, with a ten-digit index, takes 20 characters and fits `buf`.
// An empty `dir` gives the bare file name, which the closing note relies on.
std::string frame_name(const std::string &dir, uint32_t index, Form form) {
    char buf[32];
    std::snprintf(buf, sizeof buf, "frame-%03u.%s", index,
                  form == Form::ppm   ? "ppm"
                  : form == Form::pgm ? "pgm"
                                      : "pam");
    return (std::filesystem::path(dir) / buf).string();
}

// What a frame read says when it is over; the exit code.
int report_frames(const std::string &name, const FrameRead &r, bool found) {
    for (const std::string &w : r.warnings) message(name + ": warning: " + w);
    // A decoding error decides the exit code alone, even when a frame was already written.
    if (!r.error.empty()) {
        message(name + ": " + r.error);
        return exit_failed;
    }
    if (!r.animation_error.empty()) {
        message(name + ": the animation is broken after " + std::to_string(r.frames_read) +
                " frame" + (r.frames_read == 1 ? "" : "s") + ": " + r.animation_error);
    }
    // A broken animation is reported above but does not fail the run by itself; the caller chooses
    // through `found`.
    return found ? exit_ok : exit_failed;
}

// The output is probed before the input is read, so a bad path costs no decoding. The input is
// wholly in memory before write_output truncates anything, which lets both name the same file.
// `index` must not be negative; cmd_decode calls this only for 0 to 0xFFFFFFFF.
int decode_one_frame(const std::string &in, const std::string &out, Form form, long long index) {
    const std::string name = display_name(in), out_name = out == "-" ? "(standard output)" : out;
    check_writable(out);
    Bytes png = read_input(in);
    bool found = false;
    FrameRead r = decode_frames(png, [&](uint32_t i, const Decoded &canvas) {
        // Earlier frames are let through unwritten, since a later canvas may build on them. For
        // index 2, frames 0 and 1 return true, then frame 2 is written and returns false.
        if (i < uint64_t(index)) return true;
        write_output(out, frame_file(form, canvas));
        note(out_name + ": frame " + std::to_string(i) + ", " + size_text(canvas));
        found = true;
        return false;
    });
    const int code = report_frames(name, r, found);
    // Speaks only when report_frames had no error to show, so that a failure is not explained
    // twice. With 3 frames read the range is "(0-2)"; the test for 0 keeps the subtraction from
    // going below zero.
    if (!found && r.error.empty() && r.animation_error.empty())
        message(name + ": there is no frame " + std::to_string(index) + ": " +
                (r.animated ? "the animation has " + std::to_string(r.frames_read) + " frame" +
                                  (r.frames_read == 1 ? "" : "s") + " (0-" +
                                  std::to_string(r.frames_read == 0 ? 0 : r.frames_read - 1) + ")"
                            : std::string("a still image is one frame (0)")));
    return code;
}

// Writes frames as they are decoded, so those finished before a failure stay on disk. Nothing is
// created when the input cannot be read or gives no frame.
int decode_all_frames(const std::string &in, const std::string &dir, Form form) {
    const std::string name = display_name(in);
    Bytes png = read_input(in);
    // The folder is made for the first frame, and taken away again when the
    // run leaves it empty.
    bool made = false;
    auto make_folder = [&] {
        std::error_code ec;
        // This runs for each frame. From the second on it returns here and leaves `made` as the
        // first call set it.
        if (std::filesystem::is_directory(dir, ec)) return;
        made = std::filesystem::create_directories(dir, ec);
        if (!std::filesystem::is_directory(dir, ec))
            throw FileError(dir + ": cannot make the folder" + (ec ? ": " + ec.message() : ""));
    };
    auto drop_empty_folder = [&] {
        std::error_code ec;
        // Only a folder made by this run is removed, and only when empty: one that was there
        // before, or that holds a frame, stays.
        if (made && std::filesystem::is_empty(dir, ec)) std::filesystem::remove(dir, ec);
    };
    FrameRead r;
    try {
        r = decode_frames(png, [&](uint32_t i, const Decoded &canvas) {
            make_folder();
            write_output(frame_name(dir, i, form), frame_file(form, canvas));
            return true;
        });
    } catch (...) {
        drop_empty_folder();
        throw;
    }
    drop_empty_folder();
    const bool any = r.frames_read > 0;
    // Here a broken animation counts as failure even though some frames were written, because the
    // request was for all of them.
    const int code = report_frames(name, r, any && r.animation_error.empty());
    // Success means at least one frame was read, so frames_read - 1 cannot wrap. Twelve frames are
    // shown as "frame-000.pam to frame-011.pam".
    if (code == exit_ok)
        note(dir + ": " + std::to_string(r.frames_read) + " frame" +
             (r.frames_read == 1 ? "" : "s") + " written, " + frame_name("", 0, form) + " to " +
             frame_name("", r.frames_read - 1, form));
    return code;
}

}  // namespace

int cmd_decode(const Args &args) {
    // The empty strings, and -1 for `frame`, mean that the option was not given; the checks below
    // depend on that. The option callbacks write these variables by reference, so they must
    // outlive the parse.
    std::string out, format, frames_dir;
    long long frame = -1;
    std::vector<Option> options = {
        {{"-o", "--output"},
         "OUT",
         "the output file; \"-\" for standard output",
         [&](const std::string &v) { out = v; }},
        {{"--format"},
         "pam|ppm|pgm",
         "the output format, when OUT's name does not say it",
         [&](const std::string &v) { format = v; }},
        {{"--frame"},
         "N",
         "frame N of an animation (from 0), composed onto its canvas",
         [&](const std::string &v) { frame = parse_number(v, 0, 0xFFFFFFFFll, "frame"); }},
        {{"--frames"},
         "DIR",
         "every frame of an animation, as DIR/frame-000.pam and on",
         [&](const std::string &v) { frames_dir = v; }},
    };
    std::vector<std::string> files;
    // False means that help or the version has been printed, which is a success with nothing left
    // to do.
    if (!parse_command_line(decode_command, options, args, files)) return exit_ok;
    if (files.empty()) throw UsageError("decode needs an input FILE");
    if (files.size() > 1)
        throw UsageError("decode takes one input FILE, not " + std::to_string(files.size()));
    // The test is `frame >= 0` because frame 0 is a valid request.
    if (!frames_dir.empty() && (frame >= 0 || !out.empty()))
        throw UsageError("--frames DIR names the output; it takes neither -o nor --frame");
    if (out.empty() && frames_dir.empty()) throw UsageError("decode needs an output: -o OUT");
    Form form = Form::pam;
    // --format wins over the extension of OUT. With --frames and no --format there is no file name
    // to judge by, so `form` keeps its starting value, PAM.
    if (!format.empty()) {
        if (!form_for_name(format, form))
            throw UsageError("format must be pam, ppm or pgm, not '" + format + "'");
    } else if (frames_dir.empty() && !form_for_path(out, form)) {
        throw UsageError(out == "-" ? "name the output format with --format pam|ppm|pgm"
                                    : "cannot tell the format from '" + out +
                                          "'; use --format pam|ppm|pgm");
    }
    const bool frames = frame >= 0 || !frames_dir.empty();
    // Waits until the format is known, since PGM may come from --format or from the extension of
    // OUT.
    if (frames && form == Form::pgm)
        throw UsageError("frames are composed in RGBA; write them as pam or ppm, not pgm");
    if (frame >= 0) return decode_one_frame(files[0], out, form, frame);
    if (!frames_dir.empty()) return decode_all_frames(files[0], frames_dir, form);
    const std::string in = files[0], name = display_name(in);
    // The order matters as in decode_one_frame: probe, read everything, and open the output for
    // real only once the file is complete in memory, so a decoding failure leaves an existing OUT
    // as it was.
    check_writable(out);
    Bytes png = read_input(in);
    Decoded d = decode_sequential(png, form);
    // Warnings are shown even when the decode then fails, as they may help to explain the error.
    for (const std::string &w : d.warnings) message(name + ": warning: " + w);
    if (!d.error.empty()) {
        message(name + ": " + d.error);
        return exit_failed;
    }
    // A loss is a warning only: the file is still written and the exit code stays 0.
    std::string loss = loss_of(form, d);
    if (!loss.empty())
        message(name + ": warning: " + loss + " in " + form_name(form) + "; --format pam keeps it");
    Bytes file;
    std::string error;
    if (!pnm_file(form, d, file, error)) {
        message(name + ": " + error);
        return exit_failed;
    }
    write_output(out, file);
    // display_name changes only "-", so the text for standard output passes through it untouched.
    note(display_name(out == "-" ? "(standard output)" : out) + ": " + size_text(d));
    return exit_ok;
}

}  // namespace zpng
