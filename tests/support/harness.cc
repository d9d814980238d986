// SPDX-License-Identifier: Zlib
#include "support/harness.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace ztest {

// Connects the library's callbacks to plain objects that a test can inspect. Messages go to the
// Messages object set as the context's error pointer, while reads and writes go to the source or
// sink set as its I/O pointer; these objects must outlive their use by the context. Stderr is
// captured by swapping its file descriptor.
void record_warning(png_context *ctx, const char *msg) {
    static_cast<Messages *>(png_get_error_ptr(ctx))->warnings.emplace_back(msg);
}

void record_error(png_context *ctx, const char *msg) {
    static_cast<Messages *>(png_get_error_ptr(ctx))->errors.emplace_back(msg);
}

StderrCapture::StderrCapture() {
    // Flushes earlier output to the real stderr before the swap, or it would land in the capture.
    std::fflush(stderr);
    file_ = std::tmpfile();
    saved_fd_ = dup(fileno(stderr));
    dup2(fileno(file_), fileno(stderr));
}

std::string StderrCapture::take() {
    // Later calls return an empty string, so the destructor can call take() again without closing
    // anything twice.
    if (taken_) return {};
    taken_ = true;
    std::fflush(stderr);
    dup2(saved_fd_, fileno(stderr));
    close(saved_fd_);
    std::string out;
    std::rewind(file_);
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, file_)) > 0) out.append(buf, n);
    std::fclose(file_);
    return out;
}

StderrCapture::~StderrCapture() { take(); }

namespace {
void memory_read(png_context *ctx, uint8_t *data, uint32_t length) {
    auto *src = static_cast<MemorySource *>(png_get_io_ptr(ctx));
    // Subtracting avoids the overflow that pos + length could have.
    if (src->bytes.size() - src->pos < length) png_error(ctx, "Read Error");
    std::memcpy(data, src->bytes.data() + src->pos, length);
    src->pos += length;
}
void memory_write(png_context *ctx, uint8_t *data, uint32_t length) {
    auto *sink = static_cast<MemorySink *>(png_get_io_ptr(ctx));
    sink->bytes.insert(sink->bytes.end(), data, data + length);
}
void memory_flush(png_context *ctx) { static_cast<MemorySink *>(png_get_io_ptr(ctx))->flushes++; }
}  // namespace

void use_memory_source(png_context *ctx, MemorySource *src) {
    png_set_read_fn(ctx, src, memory_read);
}
void use_memory_sink(png_context *ctx, MemorySink *sink) {
    png_set_write_fn(ctx, sink, memory_write, memory_flush);
}

}  // namespace ztest
