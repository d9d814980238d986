// SPDX-License-Identifier: Zlib
// zpng encode: a PAM, PPM or PGM file to PNG.
#include <algorithm>

#include "cli.hpp"
#include "commands.hpp"
#include "encode_input.hpp"
#include "encode_metadata.hpp"
#include "settings.hpp"
#include "zpng_encode.hpp"

namespace zpng {
namespace {

// Turns one raster into a still PNG, or several into an animated one. Option callbacks fill local
// variables while parse_command_line runs; then the output path and metadata are dealt with, and
// the inputs are read in order into one vector, each compared with the first. The encoder returns
// its bytes, warnings and error together in Written, and the output is written only when that
// error is empty. Wrong usage is thrown as UsageError, while input and encoder errors are printed
// and return exit_failed.
const Command encode_command = {
    "encode", "[options] IN... -o OUT",
    "Encodes a Netpbm file (PAM P7, PPM P6/P3, PGM P5/P2, PBM P4/P1) or a still PNG file (\"-\":\n"
    "standard input) as PNG (OUT \"-\": standard output); several files as the frames of an\n"
    "animated PNG.",
    "The input's format is read from its first bytes.  MAXVAL 255 and 65535 give 8 and 16 bits; "
    "gray\n"
    "with MAXVAL 1, 3 or 15 gives 1, 2 or 4 bits (PBM: 1 bit, black 0); other MAXVALs are scaled,\n"
    "with sBIT when MAXVAL is one less than a power of two.  A PNG input gives its pixels; its\n"
    "chunks are not carried over (recompress keeps them).\n"
    "With one input the pixels are stored in the format of fewest bits that holds them exactly\n"
    "(gray for R = G = B, no alpha when all opaque, 8 bits, a palette, 1-4 bits) unless\n"
    "--no-reduce.\n"
    "Several inputs, all of one size and format, become an animation: frame 0 is also the still\n"
    "image, each frame shows for --delay (default 100 ms) and the whole plays --loops times\n"
    "(default 0: forever).\n"
    "Speed: --level 1-9 and --strategy default or filtered stay on the library's whole-image\n"
    "compressor (libdeflate, on every core).  --level 0 and --strategy huffman, rle or fixed\n"
    "only zlib honours: the write then goes through zlib's streaming compressor, many times\n"
    "slower.\n"};

std::string header_text(const Raster &r, bool interlaced) {
    return std::to_string(r.width) + " x " + std::to_string(r.height) + ", " +
           std::to_string(r.bit_depth) + "-bit " + color_type_name(r.color_type) +
           (interlaced ? ", Adam7 interlaced" : "");
}

// --delay: milliseconds, or a fraction of a second NUM/DEN.
Timing parse_delay(const std::string &text, Timing timing) {
    // Changes only the delay in the copy it was given and returns it, so a --loops value parsed
    // earlier survives. "40" becomes 40/1000 and "1/25" becomes 1/25 of a second. The ranges
    // passed to parse_number stop at 65535, so the casts to uint16_t lose nothing, and a
    // denominator starts at 1.
    const size_t slash = text.find('/');
    if (slash == std::string::npos) {
        timing.delay_num = uint16_t(parse_number(text, 0, 65535, "delay (milliseconds)"));
        timing.delay_den = 1000;
    } else {
        timing.delay_num =
            uint16_t(parse_number(text.substr(0, slash), 0, 65535, "delay numerator"));
        timing.delay_den =
            uint16_t(parse_number(text.substr(slash + 1), 1, 65535, "delay denominator"));
    }
    return timing;
}

// Why `r` cannot follow `first` in one animation, or "".
std::string frame_mismatch(const Raster &first, const Raster &r) {
    // The result continues a sentence the caller begins with the file's name, as in "b.pam: is 16
    // x 16; every frame must be the size of the first, 32 x 32". Size is tested before format, so
    // a frame wrong in both reports its size.
    if (r.width != first.width || r.height != first.height)
        return "is " + std::to_string(r.width) + " x " + std::to_string(r.height) +
               "; every frame must be the size of the first, " + std::to_string(first.width) +
               " x " + std::to_string(first.height);
    if (r.bit_depth != first.bit_depth || r.color_type != first.color_type ||
        r.significant_bits != first.significant_bits)
        return "is " + header_text(r, false) + "; every frame must have the format of the first, " +
               header_text(first, false);
    return "";
}

}  // namespace

int cmd_encode(const Args &args) {
    std::string out, format;
    // reduce is on by default, so reduce_named separately records that --reduce was typed; without
    // it the note about animations would appear whenever several files are given.
    bool interlace = false, timed = false, reduce = true, reduce_named = false;
    Metadata meta;
    Timing timing;
    SettingLists lists;
    std::vector<Option> options = {
        {{"-o", "--output"},
         "OUT",
         "the PNG file to write; \"-\" for standard output",
         [&](const std::string &v) { out = v; }},
        {{"--format"},
         "png",
         "the output format (PNG is the only one)",
         [&](const std::string &v) {
             if (v != "png") throw UsageError("encode writes png only, not '" + v + "'");
             format = v;
         }},
        {{"--interlace"},
         nullptr,
         "write Adam7-interlaced rows",
         [&](const std::string &) { interlace = true; }},
        {{"--delay"},
         "MS|NUM/DEN",
         "with several inputs: each frame's delay, in milliseconds or as a fraction of a second",
         [&](const std::string &v) { timing = parse_delay(v, timing), timed = true; }},
        {{"--loops"},
         "N",
         "with several inputs: how many times the animation plays (0: forever)",
         [&](const std::string &v) {
             // The upper bound is 2^31 - 1, the largest value PNG allows in a four-byte integer.
             timing.plays = uint32_t(parse_number(v, 0, 0x7FFFFFFF, "loops")), timed = true;
         }},
    };
    options.push_back({{"--reduce"},
                       nullptr,
                       "store the pixels in the format of fewest bits that holds them (default)",
                       [&](const std::string &) { reduce = true, reduce_named = true; }});
    options.push_back(
        {{"--no-reduce"}, nullptr, "keep the input's own format", [&](const std::string &) {
             reduce = false;
         }});
    for (Option &o : setting_options(lists, false)) options.push_back(std::move(o));
    for (Option &o : metadata_options(meta)) options.push_back(std::move(o));
    std::vector<std::string> files;
    // The callbacks hold references to the locals above, which get the user's values only during
    // this call; the checks on them have to come after it.
    if (!parse_command_line(encode_command, options, args, files)) return exit_ok;
    if (files.empty()) throw UsageError("encode needs an input file");
    if (out.empty()) throw UsageError("encode needs an output: -o OUT");
    // Standard input can be read to its end only once, so a second "-" would find nothing left.
    if (std::count(files.begin(), files.end(), "-") > 1)
        throw UsageError("standard input (\"-\") can be only one of the inputs");
    WriteSettings settings;
    // These options collect lists, of which encode uses the first value; an empty list leaves the
    // WriteSettings default.
    if (!lists.filters.empty()) settings.filter_mask = lists.filters[0];
    if (!lists.levels.empty()) settings.level = lists.levels[0];
    if (!lists.strategies.empty()) settings.strategy = lists.strategies[0];

    check_writable(out);
    prepare_metadata(meta);
    // The frames of an animation share one format: the one they are given in.
    if (files.size() > 1 && reduce_named)
        note("the frames of an animation keep their format; --reduce is for one input");
    // Sized once before the loop, so rasters[0] does not move while later frames are compared with
    // it. The inputs are in memory together until the encoder has run.
    std::vector<Raster> rasters(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        std::string error;
        // Reduction is asked for only with a single input. Reduced one by one, a gray frame and a
        // colour frame of the same input format could end in different formats, and frame_mismatch
        // would refuse them.
        if (!read_encode_input(files[i], reduce && files.size() == 1, rasters[i], error)) {
            message(display_name(files[i]) + ": " + error);
            return exit_failed;
        }
        const std::string mismatch = frame_mismatch(rasters[0], rasters[i]);
        if (!mismatch.empty()) {
            message(display_name(files[i]) + ": " + mismatch);
            return exit_failed;
        }
    }
    if (files.size() == 1 && timed)
        note("one input makes a still PNG; --delay and --loops are for animations");
    const Raster &raster = rasters[0];
    Written w = files.size() == 1 ? encode_raster(raster, settings, interlace, &meta)
                                  : encode_animation(rasters, timing, settings, interlace, &meta);
    const std::string out_name = out == "-" ? "(standard output)" : out;
    // Warnings come out before the error test, so a failed encode still shows them.
    for (const std::string &warning : w.warnings) message(out_name + ": warning: " + warning);
    if (!w.error.empty()) {
        message(out_name + ": " + w.error);
        return exit_failed;
    }
    write_output(out, w.png);
    const std::string frames =
        files.size() == 1 ? "" : ", " + std::to_string(files.size()) + " frames";
    note(out_name + ": " + header_text(raster, interlace) + frames + ", " +
         std::to_string(w.png.size()) + " bytes (" + settings_text(settings) + ")");
    return exit_ok;
}

}  // namespace zpng
