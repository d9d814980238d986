// SPDX-License-Identifier: Zlib
// zpng encode: a PAM, PPM or PGM file to PNG.
#include <algorithm>

#include "cli.hpp"
#include "commands.hpp"
#include "settings.hpp"
#include "zpng_encode.hpp"
#include "zpng_pnm.hpp"

namespace zpng {
namespace {

const Command encode_command = {
    "encode", "[options] IN... -o OUT",
    "Encodes a PAM (P7), PPM (P6) or PGM (P5) file (\"-\": standard input) as PNG (OUT \"-\":\n"
    "standard output); several files as the frames of an animated PNG.",
    "The input's format is read from its first bytes.  MAXVAL 255 and 65535 give 8 and 16 bits; "
    "gray\n"
    "with MAXVAL 1, 3 or 15 gives 1, 2 or 4 bits; other MAXVALs are scaled, with sBIT when MAXVAL "
    "is\n"
    "one less than a power of two.\n"
    "Several inputs, all of one size and format, become an animation: frame 0 is also the still\n"
    "image, each frame shows for --delay (default 100 ms) and the whole plays --loops times\n"
    "(default 0: forever).\n"};

std::string header_text(const Raster &r, bool interlaced) {
    return std::to_string(r.width) + " x " + std::to_string(r.height) + ", " +
           std::to_string(r.bit_depth) + "-bit " + color_type_name(r.color_type) +
           (interlaced ? ", Adam7 interlaced" : "");
}

// --delay: milliseconds, or a fraction of a second NUM/DEN.
Timing parse_delay(const std::string &text, Timing timing) {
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

// One input file as a raster; false after a message.
bool read_raster(const std::string &file, Raster &raster) {
    const std::string name = display_name(file);
    Bytes bytes = read_input(file);
    Netpbm image;
    std::string error;
    if (!parse_pnm(bytes, image, error)) {
        message(name + ": " + error);
        return false;
    }
    bytes = Bytes();
    const std::string refusal =
        limit_refusal(image.width, image.height,
                      image.width * uint32_t(image.channels) * (image.maxval > 255 ? 2 : 1));
    if (!refusal.empty()) {
        message(name + ": " + refusal);
        return false;
    }
    raster = raster_from_netpbm(image);
    return true;
}

// Why `r` cannot follow `first` in one animation, or "".
std::string frame_mismatch(const Raster &first, const Raster &r) {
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
    bool interlace = false, timed = false;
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
             timing.plays = uint32_t(parse_number(v, 0, 0x7FFFFFFF, "loops")), timed = true;
         }},
    };
    for (Option &o : setting_options(lists, false)) options.push_back(std::move(o));
    std::vector<std::string> files;
    if (!parse_command_line(encode_command, options, args, files)) return exit_ok;
    if (files.empty()) throw UsageError("encode needs an input file");
    if (out.empty()) throw UsageError("encode needs an output: -o OUT");
    if (std::count(files.begin(), files.end(), "-") > 1)
        throw UsageError("standard input (\"-\") can be only one of the inputs");
    WriteSettings settings;
    if (!lists.filters.empty()) settings.filter_mask = lists.filters[0];
    if (!lists.levels.empty()) settings.level = lists.levels[0];
    if (!lists.strategies.empty()) settings.strategy = lists.strategies[0];

    check_writable(out);
    std::vector<Raster> rasters(files.size());
    for (size_t i = 0; i < files.size(); ++i) {
        if (!read_raster(files[i], rasters[i])) return exit_failed;
        const std::string mismatch = frame_mismatch(rasters[0], rasters[i]);
        if (!mismatch.empty()) {
            message(display_name(files[i]) + ": " + mismatch);
            return exit_failed;
        }
    }
    if (files.size() == 1 && timed)
        note("one input makes a still PNG; --delay and --loops are for animations");
    const Raster &raster = rasters[0];
    Written w = files.size() == 1 ? encode_raster(raster, settings, interlace)
                                  : encode_animation(rasters, timing, settings, interlace);
    const std::string out_name = out == "-" ? "(standard output)" : out;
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
