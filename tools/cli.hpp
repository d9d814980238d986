// SPDX-License-Identifier: Zlib
// What every zpng command shares: its options, its messages, its files.
//
// Exit codes: 0 success, 1 a file failed, 2 the command line is wrong.
// Results go to standard output, messages to standard error, each
// prefixed "zpng: ".  "-" names standard input or standard output.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "zpng_decode.hpp"

namespace zpng {

constexpr int exit_ok = 0;
constexpr int exit_failed = 1;
constexpr int exit_usage = 2;

// A wrong command line: the message names what was wrong.
struct UsageError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A file that could not be read or written: "NAME: reason".
struct FileError : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// One option of a command.  `names` holds its spellings, the first being
// the one the help shows ("-o", "--output"); `value` names its argument
// ("FILE"), or is null for a flag.  `take` receives the argument (empty for
// a flag) and throws UsageError for a bad one.
struct Option {
    std::vector<std::string> names;
    const char *value;
    const char *help;
    std::function<void(const std::string &)> take;
};

// A command: its name, one line of synopsis, the text after the options,
// its options (the shared ones are added), and its body.
struct Command {
    const char *name;
    const char *synopsis;  // "FILE -o OUT [options]"
    const char *summary;   // one line for the tool's help
    const char *details;   // printed after the options in the command's help
};

// Walks `args`: options through `options`, every other word (and "-")
// into `operands`.  "--name=value" and "--" work as usual.  Throws
// UsageError; returns false when --help or --version was asked for (and
// answered).
bool parse_command_line(const Command &command, std::vector<Option> options,
                        const std::vector<std::string> &args, std::vector<std::string> &operands);

void print_command_help(const Command &command, const std::vector<Option> &options);
void print_version();

// ---- values ----

// A whole number in [low, high]; `what` names it in the message
// ("level must be 0-9").
long long parse_number(const std::string &text, long long low, long long high,
                       const std::string &what);
// A size with an optional K, M or G suffix (powers of 1024).
uint64_t parse_size(const std::string &text, const std::string &what);
std::vector<std::string> split_commas(const std::string &text);

// ---- messages ----

extern bool quiet;  // -q: no progress and no notes

// "zpng: TEXT" on standard error.
void message(const std::string &text);
// As message(), unless -q.
void note(const std::string &text);

// ---- files ----

// The whole of `path` ("-": standard input).  Throws FileError with the
// system's reason; a directory or a device is refused.
Bytes read_input(const std::string &path);

// Fails early (FileError) when `path` cannot be written, before any work.
void check_writable(const std::string &path);

// Writes `bytes` to `path` ("-": standard output).  Throws FileError.
void write_output(const std::string &path, const Bytes &bytes);

std::string display_name(const std::string &path);  // "-" shows as "(standard input)"

}  // namespace zpng
