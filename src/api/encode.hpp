// SPDX-License-Identifier: Zlib
// The write steps one-call encodes and animation encodes share.
#pragma once

#include "api/session.hpp"

namespace zedara::api {

// Where the PNG bytes go: a growing block, or a file.
struct Sink {
    uint8_t *data;
    size_t size;
    size_t capacity;
    FILE *file;
    const char *path;  // removed again when the encode fails
};

struct Encode {
    Session s;
    zedara_encode_options options;
    Sink sink;
    uint8_t *converted;  // straight-alpha copy of premultiplied pixels
    uint8_t **rows;
    void *texts;
};
static_assert(std::is_trivially_destructible_v<Encode>);

// Checks the image a caller passes; false with the session's message.
bool image_is_valid(Session *s, const zedara_image *image);

// Creates the write context for images like `image` (header, options,
// metadata, acTL when `frames` is not 0) and writes the chunks before the
// image data.
void begin_write(Encode *e, const zedara_image *image, uint32_t frames = 0, uint32_t plays = 0);

// Writes the image's rows (all passes) through the whole-image encoder.
void write_rows(Encode *e, const zedara_image *image);

// A new call's state with the resolved options; null when out of memory.
Encode *new_encode(const zedara_encode_options *options);

// Frees the call; on success hands the bytes to the caller (memory sinks).
int finish_encode(Encode *e, int status, void **png, size_t *png_size);

// Opens path for writing as the sink.
int open_sink_file(Encode *e, const char *path);

}  // namespace zedara::api
