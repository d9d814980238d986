// SPDX-License-Identifier: Zlib
// zpng: a command-line tool on the zedara library.
//
//   zpng demo                       the carried sample through every reader and the writer
//   zpng info FILE...               header, chunks and their values, image data, problems
//   zpng decode FILE -o OUT         PAM, PPM or PGM; --frame N / --frames DIR of an animation
//   zpng encode IN... -o OUT.png    from Netpbm or PNG; several inputs: an animated PNG
//   zpng recompress IN... ...       lossless optimizer, never larger than IN
//
// Exit status: 0 success, 1 a file failed, 2 a wrong command line.
#include <zedara/png.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <new>
#include <string>

#include "cli.hpp"
#include "commands.hpp"

namespace zpng {
namespace {

struct Entry {
    const char *name;
    int (*run)(const Args &);
    const char *synopsis;
};

constexpr Entry commands[] = {
    {"demo", cmd_demo,
     "demo                          decode, write and read back the carried sample"},
    {"info", cmd_info,
     "info [-v] [-s] [--palette] [--json | --json-array] FILE...\n"
     "                 chunks with their values, image data, every problem found"},
    {"decode", cmd_decode,
     "decode FILE -o OUT [--format pam|ppm|pgm] [--frame N]\n"
     "                 (or FILE --frames DIR: every frame of an animation)"},
    {"encode", cmd_encode,
     "encode IN... -o OUT [--no-reduce] [--filter LIST] [--level N] [--strategy NAME]\n"
     "                 [--interlace] [--delay MS] [--loops N] [--text KEY=VALUE]\n"
     "                 [--srgb INTENT] [--gamma G] [--dpi N] [--icc FILE]"},
    {"recompress", cmd_recompress,
     "recompress IN -o OUT | IN... --in-place | IN... --out-dir DIR [-O N|--effort max]\n"
     "                 [--interlace keep|0|1] [--strip none|safe|all] [--no-reduce] [-j N]\n"
     "                 [--force] [--filter LIST] [--level LIST] [--strategy LIST]"},
};

void print_usage(std::FILE *to) {
    std::fprintf(to, "usage: zpng COMMAND [options] ...\n\ncommands:\n");
    for (const Entry &e : commands) std::fprintf(to, "  zpng %s\n", e.synopsis);
    std::fprintf(
        to,
        "\n\"-\" is standard input or output.  Every command takes -h/--help, -q/--quiet,\n"
        "--max-pixels N and --max-memory SIZE.  Exit status: 0 ok, 1 a file failed, 2 usage.\n"
        "The manual: man zpng (doc/zpng.1).\n");
}

int run(int argc, char **argv) {
    if (argc < 2) {
        message("a command is needed");
        print_usage(stderr);
        return exit_usage;
    }
    const std::string word = argv[1];
    if (word == "-h" || word == "--help" || word == "help") {
        print_usage(stdout);
        return exit_ok;
    }
    if (word == "--version" || word == "-V") {
        print_version();
        return exit_ok;
    }
    for (const Entry &e : commands)
        if (word == e.name) {
            Args args(argv + 2, argv + argc);
            try {
                return e.run(args);
            } catch (const UsageError &err) {
                message(std::string(e.name) + ": " + err.what() + " (see zpng " + e.name +
                        " --help)");
                return exit_usage;
            }
        }
    message(word[0] == '-' ? "unknown option '" + word + "' (see zpng --help)"
                           : "unknown command '" + word + "' (see zpng --help)");
    return exit_usage;
}

}  // namespace
}  // namespace zpng

int main(int argc, char **argv) {
    // Nothing escapes: a file error or a failed allocation ends the run
    // with a message, never an abort.
    try {
        return zpng::run(argc, argv);
    } catch (const zpng::FileError &e) {
        zpng::message(e.what());
    } catch (const std::bad_alloc &) {
        zpng::message("not enough memory");
    } catch (const std::exception &e) {
        zpng::message(e.what());
    } catch (...) {
        zpng::message("unexpected failure");
    }
    return zpng::exit_failed;
}
