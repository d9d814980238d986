// SPDX-License-Identifier: Zlib
// The defaults of the options and the texts of the statuses.
#include <zedara/zedara.h>

#include <cstring>

namespace {

// Safe for untrusted files: 65535 x 65535 is refused at its header.  The
// dimension is the engine's own ceiling, which no option lifts.
constexpr uint32_t default_max_dimension = 1000000;
constexpr uint64_t default_max_pixels = 1ull << 28;  // 16384 x 16384
constexpr uint64_t default_max_bytes = 1ull << 30;
constexpr uint32_t default_max_chunk_bytes = 16u << 20;

struct StatusText {
    int status;
    const char *text;
};
constexpr StatusText status_texts[] = {
    {ZEDARA_OK, "success"},
    {ZEDARA_ERROR_INVALID_ARGUMENT, "invalid argument"},
    {ZEDARA_ERROR_NOT_PNG, "not a PNG"},
    {ZEDARA_ERROR_BROKEN_DATA, "broken PNG data"},
    {ZEDARA_ERROR_LIMIT, "over a limit"},
    {ZEDARA_ERROR_OUT_OF_MEMORY, "out of memory"},
    {ZEDARA_ERROR_IO, "input/output error"},
    {ZEDARA_ERROR_UNSUPPORTED, "unsupported"},
};

// The defaults into the caller's struct, as much of it as the caller knows.
template <typename Options>
void give(Options *given, size_t size, Options &full) {
    if (given == nullptr || size < sizeof(size_t)) return;
    full.size = size < sizeof full ? size : sizeof full;
    std::memcpy(static_cast<void *>(given), &full, full.size);
    given->size = size;
}

}  // namespace

extern "C" {

void zedara_decode_options_init_size(zedara_decode_options *given, size_t size) {
    zedara_decode_options full;
    zedara_decode_options *options = &full;
    std::memset(options, 0, sizeof *options);
    options->format = ZEDARA_FORMAT_RGBA8;
    options->max_width = default_max_dimension;
    options->max_height = default_max_dimension;
    options->max_pixels = default_max_pixels;
    options->max_bytes = default_max_bytes;
    options->max_chunk_bytes = default_max_chunk_bytes;
    options->threads = 1;
    give(given, size, full);
}

void zedara_encode_options_init_size(zedara_encode_options *given, size_t size) {
    zedara_encode_options full;
    std::memset(&full, 0, sizeof full);
    full.level = 6;
    full.filter = ZEDARA_FILTER_DEFAULT;
    full.threads = 1;
    give(given, size, full);
}

const char *zedara_status_text(int status) {
    for (const StatusText &s : status_texts)
        if (s.status == status) return s.text;
    return "unknown status";
}

}  // extern "C"
