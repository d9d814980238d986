// SPDX-License-Identifier: Zlib
// Option parsing, messages and file access for every zpng command.
#include "cli.hpp"

#include <zedara/png.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace zpng {

// Turns the words of a command line into option settings and operands, and moves whole files
// between descriptors and memory. parse_command_line adds the shared options to a command's own
// and runs an option's `take` as soon as it meets it, so settings land in `quiet`, `limits` or the
// command's variables while the walk is still going. Nothing here prints an error and exits: bad
// words leave as UsageError, file trouble as FileError. Parsing has to come first, since note()
// reads `quiet` when called; a command may then try its output with check_writable before
// read_input and write_output do the real work.
bool quiet = false;

namespace {

// The callbacks capture nothing because they write namespace variables, so the list can be rebuilt
// at each parse. The defaults named in the help are only text: a change to the real ones in
// `limits` must be repeated here.
std::vector<Option> shared_options() {
    return {
        {{"-q", "--quiet"},
         nullptr,
         "no progress lines and no notes on standard error",
         [](const std::string &) { quiet = true; }},
        {{"--max-pixels"},
         "N",
         "refuse images of more pixels (default 268435456)",
         [](const std::string &v) { limits.max_pixels = parse_size(v, "--max-pixels"); }},
        {{"--max-memory"},
         "SIZE",
         "refuse images whose rows take more memory (default 1G)",
         [](const std::string &v) { limits.max_memory = parse_size(v, "--max-memory"); }},
    };
}

// The first match wins, and a command's own options stand before the shared ones, so a command
// that reuses a shared spelling overrides it. The pointer leads into `options` and holds only
// while that vector is unchanged.
const Option *find_option(const std::vector<Option> &options, const std::string &name) {
    for (const Option &o : options)
        for (const std::string &n : o.names)
            if (n == name) return &o;
    return nullptr;
}

bool is_help(const std::string &a) { return a == "-h" || a == "--help"; }

}  // namespace

bool parse_command_line(const Command &command, std::vector<Option> options,
                        const std::vector<std::string> &args, std::vector<std::string> &operands) {
    for (Option &o : shared_options()) options.push_back(std::move(o));
    bool only_operands = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string &a = args[i];
        // After "--" even "-x" is an operand. An empty word counts as one too.
        if (only_operands || a == "-" || a.empty() || a[0] != '-') {
            operands.push_back(a);
            continue;
        }
        if (a == "--") {
            only_operands = true;
            continue;
        }
        // Help and version answer at once: words after them are not looked at, while options
        // before them have already run or thrown.
        if (is_help(a)) {
            print_command_help(command, options);
            return false;
        }
        if (a == "--version") {
            print_version();
            return false;
        }
        std::string name = a, value;
        bool inline_value = false;
        size_t eq = a.find('=');
        // Only long options split at "=": "--format=pam" gives the name "--format" and the value
        // "pam", while "-o=x" is looked up whole. The first "=" decides, so a value may hold more
        // of them.
        if (a.rfind("--", 0) == 0 && eq != std::string::npos) {
            name = a.substr(0, eq);
            value = a.substr(eq + 1);
            inline_value = true;
        }
        const Option *o = find_option(options, name);
        if (o == nullptr) throw UsageError("unknown option '" + name + "'");
        if (o->value == nullptr) {
            if (inline_value) throw UsageError("option '" + name + "' takes no value");
        } else if (!inline_value) {
            if (i + 1 >= args.size())
                throw UsageError("option '" + name + "' needs a value (" + o->value + ")");
            // Takes the next word whatever it looks like, so "-o -" passes "-" as the value; the
            // increment keeps the loop from reading that word again.
            value = args[++i];
        }
        o->take(value);
    }
    return true;
}

void print_version() {
    std::printf("zpng %s (zedara %s)\n", ZEDARA_VERSION_TEXT, png_get_header_ver(nullptr));
    std::printf("inflate: %s, deflate: %s\n", png_get_inflate_back_end(),
                png_get_deflate_back_end());
}

// Lists -h and --version by hand, since parse_command_line answers them before any lookup and no
// Option describes them. `details` is printed as it stands, so it has to bring its own final
// newline.
void print_command_help(const Command &command, const std::vector<Option> &options) {
    std::printf("usage: zpng %s %s\n\n%s\n", command.name, command.synopsis, command.summary);
    std::printf("\noptions:\n");
    for (const Option &o : options) {
        std::string left;
        for (const std::string &n : o.names) left += (left.empty() ? "" : ", ") + n;
        if (o.value != nullptr) left += std::string(" ") + o.value;
        std::printf("  %-26s %s\n", left.c_str(), o.help);
    }
    std::printf("  %-26s %s\n  %-26s %s\n", "-h, --help", "this help", "--version",
                "the version of zpng");
    if (command.details != nullptr && command.details[0] != '\0')
        std::printf("\n%s", command.details);
}

long long parse_number(const std::string &text, long long low, long long high,
                       const std::string &what) {
    char *end = nullptr;
    // strtoll reports overflow through errno and does not clear it on success, so a stale value
    // would reject a good number.
    errno = 0;
    long long v = std::strtoll(text.c_str(), &end, 10);
    // An empty text needs its own test: strtoll converts nothing and leaves `end` on the
    // terminator, which would pass as 0. "12x" stops at the x and is refused.
    if (text.empty() || *end != '\0' || errno != 0 || v < low || v > high)
        throw UsageError(what + " must be " + std::to_string(low) + "-" + std::to_string(high) +
                         ", not '" + text + "'");
    return v;
}

uint64_t parse_size(const std::string &text, const std::string &what) {
    static const struct {
        char suffix;
        int shift;
    } units[] = {{'K', 10}, {'k', 10}, {'M', 20}, {'m', 20}, {'G', 30}, {'g', 30}};
    std::string digits = text;
    int shift = 0;
    // Strips the suffix and keeps its power of two: "64M" becomes "64" with shift 20, and 64 << 20
    // is 67108864.
    for (const auto &u : units)
        if (!digits.empty() && digits.back() == u.suffix) {
            digits.pop_back();
            shift = u.shift;
        }
    char *end = nullptr;
    errno = 0;
    unsigned long long v = std::strtoull(digits.c_str(), &end, 10);
    // A leading minus is refused by hand because strtoull accepts "-1" and wraps it to a huge
    // value. The shift test keeps the result below 2^62: with G, v must be under 2^32, so the
    // final shift cannot overflow.
    if (digits.empty() || digits[0] == '-' || *end != '\0' || errno != 0 || v == 0 ||
        (v >> (62 - shift)) != 0)
        throw UsageError(what + " must be a positive number, optionally with K, M or G, not '" +
                         text + "'");
    return uint64_t(v) << shift;
}

// Empty fields are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty string,
// so the result has at least one element.
std::vector<std::string> split_commas(const std::string &text) {
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t comma = text.find(',', at);
        out.push_back(text.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos) return out;
        at = comma + 1;
    }
}

void message(const std::string &text) { std::fprintf(stderr, "zpng: %s\n", text.c_str()); }

void note(const std::string &text) {
    if (!quiet) message(text);
}

std::string display_name(const std::string &path) {
    return path == "-" ? "(standard input)" : path;
}

namespace {

[[noreturn]] void fail(const std::string &path, const std::string &reason) {
    throw FileError(path + ": " + reason);
}

// Has to run before another call, such as close(), can change errno.
std::string system_reason() { return std::strerror(errno); }

// A regular file or a pipe; directories and devices are refused.
void check_kind(int fd, const std::string &path) {
    struct stat st;
    // Asks about the open descriptor, not the path, so the answer concerns the very file that will
    // be read.
    if (fstat(fd, &st) != 0) fail(path, system_reason());
    if (S_ISDIR(st.st_mode)) fail(path, std::strerror(EISDIR));
    if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) fail(path, "a device, not a file");
}

}  // namespace

Bytes read_input(const std::string &path) {
    const bool from_stdin = path == "-";
    const std::string name = display_name(path);
    int fd = from_stdin ? STDIN_FILENO : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) fail(name, system_reason());
    // Closes the file on return and on a throw below, and leaves standard input open because it
    // was not opened here.
    struct Closer {
        int fd;
        bool own;
        ~Closer() {
            if (own) close(fd);
        }
    } closer{fd, !from_stdin};
    // Standard input may be a device (< /dev/null): what it holds decides.
    if (!from_stdin) check_kind(fd, name);
    Bytes bytes;
    uint8_t buf[1 << 16];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        // A signal may interrupt the read before any data came; that is retried, not reported.
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) fail(name, system_reason());
        if (n == 0) break;
        bytes.insert(bytes.end(), buf, buf + n);
    }
    // An empty named file is returned as empty bytes; only empty standard input is an error at
    // this point.
    if (from_stdin && bytes.empty()) throw FileError("standard input is empty");
    return bytes;
}

void check_writable(const std::string &path) {
    if (path == "-") return;
    struct stat st;
    if (stat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode)) fail(path, std::strerror(EISDIR));
        int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);  // no O_TRUNC: the file may be the input
        if (fd < 0) fail(path, system_reason());
        close(fd);
        return;
    }
    // O_EXCL makes the probe fail unless it created the file itself, so the unlink below does not
    // take away one that appeared after stat().
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd < 0) fail(path, system_reason());
    close(fd);
    unlink(path.c_str());
}

void write_output(const std::string &path, const Bytes &bytes) {
    const bool to_stdout = path == "-";
    const std::string name = to_stdout ? "(standard output)" : path;
    int fd = to_stdout ? STDOUT_FILENO
                       : open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) fail(name, system_reason());
    size_t at = 0;
    // write() may take fewer bytes than asked, as can happen on a pipe; `at` moves on by what was
    // taken and the rest goes in the next round.
    while (at < bytes.size()) {
        ssize_t n = write(fd, bytes.data() + at, bytes.size() - at);
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            // The reason is saved first, since close() may change errno.
            std::string reason = system_reason();
            if (!to_stdout) close(fd);
            fail(name, reason);
        }
        at += size_t(n);
    }
    // Some file systems report a failed write only at close, so its result counts as part of the
    // write.
    if (!to_stdout && close(fd) != 0) fail(name, system_reason());
}

}  // namespace zpng
