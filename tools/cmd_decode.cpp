// zpng decode: a PNG file to PAM, PPM or PGM.
#include <zedara/png.h>

#include <cstdio>

#include "cli.hpp"
#include "commands.hpp"
#include "zpng_decode.hpp"
#include "zpng_pnm.hpp"

namespace zpng {
namespace {

const Command decode_command = {
    "decode", "[options] FILE -o OUT",
    "Decodes a PNG file (\"-\": standard input) to PAM, PPM or PGM (OUT \"-\": standard output).",
    "The format is OUT's extension (.pam, .ppm, .pgm) unless --format names it.  PAM keeps alpha "
    "and\n"
    "16-bit samples; PPM and PGM drop alpha (with a warning).  Gray below 8 bits keeps its values\n"
    "(MAXVAL 1, 3 or 15).\n"};

const char *form_name(Form f) { return f == Form::pam ? "PAM" : f == Form::ppm ? "PPM" : "PGM"; }

// What the chosen format loses of this image, or "".
std::string loss_of(Form form, const Decoded &d) {
    const bool alpha = (d.color_type & PNG_COLOR_MASK_ALPHA) != 0;
    if (form != Form::pam && alpha) return "the alpha channel is dropped";
    if (form != Form::pam && d.has_transparency) return "the transparency (tRNS) is dropped";
    return "";
}

}  // namespace

int cmd_decode(const Args &args) {
    std::string out, format;
    std::vector<Option> options = {
        {{"-o", "--output"},
         "OUT",
         "the output file; \"-\" for standard output",
         [&](const std::string &v) { out = v; }},
        {{"--format"},
         "pam|ppm|pgm",
         "the output format, when OUT's name does not say it",
         [&](const std::string &v) { format = v; }},
    };
    std::vector<std::string> files;
    if (!parse_command_line(decode_command, options, args, files)) return exit_ok;
    if (files.empty()) throw UsageError("decode needs an input FILE");
    if (files.size() > 1)
        throw UsageError("decode takes one input FILE, not " + std::to_string(files.size()));
    if (out.empty()) throw UsageError("decode needs an output: -o OUT");
    Form form;
    if (!format.empty()) {
        if (!form_for_name(format, form))
            throw UsageError("format must be pam, ppm or pgm, not '" + format + "'");
    } else if (!form_for_path(out, form)) {
        throw UsageError(out == "-" ? "name the output format with --format pam|ppm|pgm"
                                    : "cannot tell the format from '" + out +
                                          "'; use --format pam|ppm|pgm");
    }
    const std::string in = files[0], name = display_name(in);
    check_writable(out);
    Bytes png = read_input(in);
    Decoded d = decode_sequential(png, form);
    for (const std::string &w : d.warnings) message(name + ": warning: " + w);
    if (!d.error.empty()) {
        message(name + ": " + d.error);
        return exit_failed;
    }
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
    note(display_name(out == "-" ? "(standard output)" : out) + ": " + std::to_string(d.width) +
         " x " + std::to_string(d.height) + ", " + std::to_string(d.out_channels) +
         (d.out_channels == 1 ? " channel" : " channels") + " of " +
         std::to_string(d.out_bit_depth) + " bits");
    return exit_ok;
}

}  // namespace zpng
