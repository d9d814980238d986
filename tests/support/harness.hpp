// SPDX-License-Identifier: Zlib
// Test harness: contexts whose warnings and errors are recorded, stderr
// capture, and an in-memory byte source and sink.
#pragma once

#include "core/records.hpp"

#include <cstdint>
#include <string>
#include <vector>

namespace ztest {

// Messages seen by the callbacks of a context made with make_*_context.
struct Messages {
    std::vector<std::string> warnings;
    std::vector<std::string> errors;
};

void record_warning(png_context *ctx, const char *msg);
void record_error(png_context *ctx, const char *msg);

// Captures everything written to the process's standard error stream
// between construction and take().
class StderrCapture {
public:
    StderrCapture();
    ~StderrCapture();
    std::string take();

private:
    int saved_fd_ = -1;
    FILE *file_ = nullptr;
    bool taken_ = false;
};

// Bytes to be read through a read callback.
struct MemorySource {
    std::vector<uint8_t> bytes;
    size_t pos = 0;
};
// Installs a reader that serves `src`; reading past the end raises "Read Error".
void use_memory_source(png_context *ctx, MemorySource *src);

struct MemorySink {
    std::vector<uint8_t> bytes;
    int flushes = 0;
};
void use_memory_sink(png_context *ctx, MemorySink *sink);

// Runs `body` under a return point; returns true when it left through png_error.
template <typename Body>
bool raises(png_context *ctx, Body &&body) {
    if (setjmp(*png_set_longjmp_fn(ctx, longjmp, sizeof(jmp_buf)))) return true;
    body();
    return false;
}

}  // namespace ztest
