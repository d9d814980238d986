// zpng encode: a PAM, PPM or PGM file to PNG.
#include "cli.hpp"
#include "commands.hpp"
#include "settings.hpp"
#include "zpng_encode.hpp"
#include "zpng_pnm.hpp"

namespace zpng {
namespace {

const Command encode_command = {
    "encode", "[options] IN -o OUT",
    "Encodes a PAM (P7), PPM (P6) or PGM (P5) file (\"-\": standard input) as PNG (OUT \"-\":\n"
    "standard output).",
    "The input's format is read from its first bytes.  MAXVAL 255 and 65535 give 8 and 16 bits; "
    "gray\n"
    "with MAXVAL 1, 3 or 15 gives 1, 2 or 4 bits; other MAXVALs are scaled, with sBIT when MAXVAL "
    "is\n"
    "one less than a power of two.\n"};

std::string header_text(const Raster &r, bool interlaced) {
    return std::to_string(r.width) + " x " + std::to_string(r.height) + ", " +
           std::to_string(r.bit_depth) + "-bit " + color_type_name(r.color_type) +
           (interlaced ? ", Adam7 interlaced" : "");
}

}  // namespace

int cmd_encode(const Args &args) {
    std::string out, format;
    bool interlace = false;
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
    };
    for (Option &o : setting_options(lists, false)) options.push_back(std::move(o));
    std::vector<std::string> files;
    if (!parse_command_line(encode_command, options, args, files)) return exit_ok;
    if (files.empty()) throw UsageError("encode needs an input file");
    if (files.size() > 1)
        throw UsageError("encode takes one input file, not " + std::to_string(files.size()));
    if (out.empty()) throw UsageError("encode needs an output: -o OUT");
    WriteSettings settings;
    if (!lists.filters.empty()) settings.filter_mask = lists.filters[0];
    if (!lists.levels.empty()) settings.level = lists.levels[0];
    if (!lists.strategies.empty()) settings.strategy = lists.strategies[0];

    const std::string name = display_name(files[0]);
    check_writable(out);
    Bytes bytes = read_input(files[0]);
    Netpbm image;
    std::string error;
    if (!parse_pnm(bytes, image, error)) {
        message(name + ": " + error);
        return exit_failed;
    }
    bytes.clear();
    bytes.shrink_to_fit();
    const std::string refusal =
        limit_refusal(image.width, image.height,
                      image.width * uint32_t(image.channels) * (image.maxval > 255 ? 2 : 1));
    if (!refusal.empty()) {
        message(name + ": " + refusal);
        return exit_failed;
    }
    Raster raster = raster_from_netpbm(image);
    image.samples.clear();
    image.samples.shrink_to_fit();
    Written w = encode_raster(raster, settings, interlace);
    const std::string out_name = out == "-" ? "(standard output)" : out;
    for (const std::string &warning : w.warnings) message(out_name + ": warning: " + warning);
    if (!w.error.empty()) {
        message(out_name + ": " + w.error);
        return exit_failed;
    }
    write_output(out, w.png);
    note(out_name + ": " + header_text(raster, interlace) + ", " + std::to_string(w.png.size()) +
         " bytes (" + settings_text(settings) + ")");
    return exit_ok;
}

}  // namespace zpng
