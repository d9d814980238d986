// SPDX-License-Identifier: Zlib
// One datastream decoded with either reader: sequentially, and pushed in
// slices cut in several ways.  Each decode is reduced to its rows, its
// callbacks and a description of its information records, so that any two
// can be compared.
#pragma once

#include "core/records.hpp"

#include <cstddef>
#include <cstdint>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "support/harness.hpp"
#include "support/png_builder.hpp"

namespace ztest {

// ---- the information record, chunk by chunk ----

// Everything stored about the image, keyed by chunk, with the text and
// unknown-chunk entries in the order they were met.
struct Record {
    std::map<std::string, std::string> chunks;
    std::vector<std::string> texts;
    std::vector<std::string> unknowns;

    bool operator==(const Record &o) const {
        return chunks == o.chunks && texts == o.texts && unknowns == o.unknowns;
    }
};

std::ostream &operator<<(std::ostream &os, const Record &r);

// Adds what `info` holds to `r`.
void describe(png_context *ctx, png_info_record *info, Record &r);

// ---- decoding with either reader ----

struct Options {
    void (*configure)(png_context *) = nullptr;                   // before the first byte
    void (*request)(png_context *, png_info_record *) = nullptr;  // at the header
    bool expand_interlace = true;  // png_set_interlace_handling for interlaced images
    bool header_setup = true;      // the header callback calls png_read_update_info
    size_t skip_signature = 0;     // leading bytes consumed by the caller (png_set_sig_bytes)
};

struct Report {
    uint32_t row;
    int pass;
    bool real;
    bool operator==(const Report &o) const {
        return row == o.row && pass == o.pass && real == o.real;
    }
};

struct Decoded {
    bool failed = false;
    ztest::Messages messages;
    uint32_t width = 0, height = 0, rowbytes = 0, out_bits = 0;
    Bytes pixels;                     // final rows (padding bits cleared)
    std::vector<Bytes> pass_rows[7];  // rows reported without interlace expansion
    Record record;
    // push only
    std::vector<Report> reports;
    int info_calls = 0, end_calls = 0;
    bool row_before_info = false, row_after_end = false, row_out_of_range = false;
};

// One line: outcome, size, row size, errors and warnings.
std::string summary(const Decoded &d);

// A read context whose messages land in `m`.
png_context *new_context(Messages *m);

Decoded decode_sequential(const Bytes &png, const Options &opt = {});

// How the datastream is cut into slices.
struct Split {
    const char *name;
    int kind;  // 0 whole, 1 one byte per call, 2 random, 3 the given sizes, then the rest
    uint32_t seed = 0;
    std::vector<size_t> sizes = {};
};
extern const Split whole, bytewise;
Split random_split(uint32_t seed);

// Pushes `png` slice by slice.  Every slice lives in a buffer that is
// overwritten once png_process_data returns, so the decode only succeeds if
// nothing was kept pointing into it.
Decoded decode_push(const Bytes &png, const Split &split, const Options &opt = {});

// The callbacks of a push decode that succeeded: the header once before any
// row, the end once after the last row, no row outside the image.
void expect_sound_callbacks(const Decoded &d, const char *how);

// Decodes `png` sequentially and pushed with every split; all must agree.
Decoded expect_same_as_sequential(const Bytes &png, const Options &opt = {},
                                  const std::string &label = "");

// Decodes `png` pushed with every split; all splits must agree exactly.
Decoded expect_split_independent(const Bytes &png, const Options &opt = {});

// A request at the header: every image to 8-bit RGBA.
void request_rgba8(png_context *ctx, png_info_record *);

// A push reading context without callbacks, and its records.
struct PushContext {
    ztest::Messages m;
    png_context *ctx = nullptr;
    png_info_record *info = nullptr;
    PushContext() {
        ctx = new_context(&m);
        info = png_create_info_struct(ctx);
        png_set_progressive_read_fn(ctx, nullptr, nullptr, nullptr, nullptr);
    }
    ~PushContext() { png_destroy_read_struct(&ctx, &info, nullptr); }
    bool push(const Bytes &b, size_t from, size_t n) {
        return ztest::raises(ctx, [&] {
            png_process_data(ctx, info, const_cast<uint8_t *>(b.data()) + from, uint32_t(n));
        });
    }
};

}  // namespace ztest
